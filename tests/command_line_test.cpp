/*
 * Feeds argument lists straight to parse_command_line and compares what comes back with tables of
 * expected results. Accepted lists are compared field by field, so a row also pins the default of
 * every setting it leaves out. Refused lists must throw UsageError, and only a fragment of the
 * message is matched, which leaves the words around it free to change.
 */
#include "command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Arguments = std::vector<std::string>;

// The defaults held here are level H, 1000 pixels, colour and opening on, quiet off. Among the
// values, an empty text after --text is accepted, -o takes its value joined on, and the level may
// be a small letter.
TEST(CommandLine, ReadsEachOptionInEachOfItsForms) {
    struct Case {
        Arguments arguments;
        std::string text, output, output_dir;
        qrpic::Level level;
        int size;
        bool colour, open, quiet;
        Arguments pictures;
    };
    const Case cases[] = {
        {{"--text", "hi", "a.jpg"}, "hi", "", "", qrpic::Level::H, 1000, true, true, false,
         {"a.jpg"}},
        {{"a.jpg", "--text=hi", "-oout.png", "--level=m", "--size=300", "--grey", "--quiet"},
         "hi", "out.png", "", qrpic::Level::M, 300, false, true, true, {"a.jpg"}},
        {{"--text", "", "--output", "x.gif", "--no-open", "a.gif"}, "", "x.gif", "",
         qrpic::Level::H, 1000, true, false, false, {"a.gif"}},
        // After "--" everything is a picture, options' names too; "-" alone is a name.
        {{"--text", "--text", "--output-dir", "d", "--", "--grey", "-", "b.png"}, "--text", "",
         "d", qrpic::Level::H, 1000, true, true, false, {"--grey", "-", "b.png"}},
    };
    for (const Case& c : cases) {
        const CommandLine command = parse_command_line(c.arguments);
        // front() needs a non-empty list, so every row must have at least one argument.
        SCOPED_TRACE(c.arguments.front());
        EXPECT_EQ(command.action, CommandLine::Action::make);
        EXPECT_EQ(text_of(command), c.text);
        // An output that is not set compares as "", so a row writes "" for each option it does not
        // give.
        EXPECT_EQ(command.output.value_or(""), c.output);
        EXPECT_EQ(command.output_dir.value_or(""), c.output_dir);
        EXPECT_EQ(command.options.level, c.level);
        EXPECT_EQ(command.options.min_side_px, c.size);
        EXPECT_EQ(command.options.colorized, c.colour);
        EXPECT_EQ(command.open, c.open);
        EXPECT_EQ(command.quiet, c.quiet);
        EXPECT_EQ(command.pictures, c.pictures);
    }
}

// Order decides the outcome: after --help the unknown option is never reached, but placed before
// it the same option throws.
TEST(CommandLine, HelpAndVersionEndTheReadingWhereTheyStand) {
    EXPECT_EQ(parse_command_line({"--help", "--no-such-option"}).action,
              CommandLine::Action::help);
    EXPECT_EQ(parse_command_line({"--version"}).action, CommandLine::Action::version);
    EXPECT_THROW(parse_command_line({"--no-such-option", "--help"}), UsageError);
}

TEST(CommandLine, RefusesWhatItCannotDoInOneLine) {
    const struct {
        Arguments arguments;
        const char* says;
    } cases[] = {
        {{"--text", "a", "--text", "b", "p.jpg"}, "--text is given twice"},
        {{"--grey=yes", "--text", "a", "p.jpg"}, "--grey takes no value"},
        {{"-x", "--text", "a", "p.jpg"}, "unknown option -x"},
        {{"--text", "a", "--size", "0", "p.jpg"}, "--size takes a number of pixels"},
        {{"--text", "a", "--size", "16385", "p.jpg"}, "--size takes a number of pixels"},
        {{"--text", "a", "--level", "HH", "p.jpg"}, "--level takes L, M, Q or H"},
        {{"--text", "a", "-o", "x.png", "--output-dir", "d", "p.jpg"}, "both say where"},
        {{"--text", "a", "-o", "", "p.jpg"}, "-o/--output needs a file name"},
        {{"--text", "a", "--"}, "no picture given"},
    };
    for (const auto& c : cases) {
        try {
            parse_command_line(c.arguments);
            // This records a failure without leaving the loop, so the remaining rows still run.
            ADD_FAILURE() << "no refusal; expected: " << c.says;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            // The message must hold no line break, not even at its end.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
}

}  // namespace
