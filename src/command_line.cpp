/*
 * Turns the program's arguments into a checked CommandLine, and words the failures a user sees.
 * Parsing goes in two passes: a loop sorts arguments into pictures, switches and raw option
 * values, then each raw value is converted and the combination is checked once everything has been
 * read, so the order of options doesn't matter to those checks. Whatever the user got wrong leaves
 * through one throwing helper as a UsageError. The text itself is read separately and later, from
 * the parsed result, and that step relies on parsing having made sure that a source for it was
 * given.
 */
#include "command_line.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "utf16.h"
#endif

namespace {

// Three bytes of UTF-8 for each of the 7089 digits that the largest code holds is more than any
// text a code can hold; a file larger than this is not meant as a text.
constexpr std::size_t kMaxTextFileBytes = 1 << 20;

// The largest side the picture layers write, as they read (16384 × 16384 pixels).
constexpr int kMaxSizePx = 16384;

// Being noreturn, it lets callers test an optional, call this, and dereference on the next line
// without an else.
[[noreturn]] void wrong(const std::string& what) { throw UsageError(what); }

// Exactly one letter in either case: "h" gives H, while "high" and an empty name give nothing.
std::optional<qrpic::Level> level_named(std::string_view name) {
    if (name.size() != 1) return std::nullopt;
    switch (name[0]) {
    case 'L': case 'l': return qrpic::Level::L;
    case 'M': case 'm': return qrpic::Level::M;
    case 'Q': case 'q': return qrpic::Level::Q;
    case 'H': case 'h': return qrpic::Level::H;
    default: return std::nullopt;
    }
}

// Digits only, so signs, spaces and units are refused. The limit of five characters keeps the sum
// at 99999 or less, which is why the loop needs no overflow check; it counts leading zeros too, so
// "00300" is 300 but "000300" is refused.
std::optional<int> size_named(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kMaxSizePx) return std::nullopt;
    return value;
}

// Whole names in lower case only, unlike the level letters.
std::optional<qrpic::Shape> shape_named(std::string_view name) {
    if (name == "square") return qrpic::Shape::square;
    if (name == "round") return qrpic::Shape::round;
    if (name == "dot") return qrpic::Shape::dot;
    return std::nullopt;
}

// A length with its unit: "5cm", "50mm", "2in", "2.5 cm"; in millimetres, or nothing.
std::optional<double> millimetres_named(std::string_view text) {
    std::string number;
    std::size_t i = 0;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
        number += text[i++];
    while (i < text.size() && text[i] == ' ') ++i;
    // All that is left after the spaces has to be the unit, so "5cm" passes and "5cm x" does not.
    // "2.5 cm" splits into "2.5" and "cm" and comes out as 25 mm.
    const std::string_view unit = text.substr(i);
    double per_unit = 0;
    if (unit == "mm") per_unit = 1;
    else if (unit == "cm") per_unit = 10;
    else if (unit == "in") per_unit = 25.4;
    // Zero stands for an unknown unit. Together these tests leave at most eight characters with at
    // least one digit and at most one point, which std::stod can neither reject nor overflow on,
    // so no exception has to be caught below.
    if (per_unit == 0 || number.empty() || number.size() > 8 ||
        number.find('.') != number.rfind('.') || number == ".")
        return std::nullopt;
    const double mm = std::stod(number) * per_unit;
    // From a stamp to a poster.
    if (mm < 5 || mm > 2000) return std::nullopt;
    return mm;
}

// The option that sets a Style field, as the command line names it.
std::string option_for(const std::string& field) {
    // These two fields differ from their option names. For "quiet" it matters: --quiet is a switch
    // of its own, and naming it would send the user to the wrong option.
    if (field == "finder") return "--finder-color";
    if (field == "quiet") return "--quiet-color";
    return "--" + field;
}

}  // namespace

// Only a StyleRefused is reworded, with its fields turned into the options the user typed; any
// other exception keeps its own message. Fields dark, light and shape become "--dark/--light,
// --shape".
std::string failure_said(const std::exception& failure) {
    const auto* refused = dynamic_cast<const qrpic::StyleRefused*>(&failure);
    if (refused == nullptr) return failure.what();
    std::string options;
    for (const std::string& field : refused->fields()) {
        // The two module colours are one choice.
        if (field == "light" && options.find("--dark/--light") != std::string::npos) continue;
        const std::string option =
            field == "dark" || field == "light" ? "--dark/--light" : option_for(field);
        options += (options.empty() ? "" : ", ") + option;
    }
    return "no drawing of the style over " + refused->over() +
           " reads back; change or leave out " + options;
}

namespace {

// Sets an option that takes a value once.
void set_once(std::optional<std::string>& option, const std::string& name, std::string value) {
    // The test is whether a value was set, not whether it is empty, so an empty first value still
    // makes the second one a repeat.
    if (option) wrong(name + " is given twice");
    option = std::move(value);
}

// The arguments one by one, and the values of the options that take one.
class Reader {
public:
    // Keeps a reference, so the argument vector has to outlive the reader and stay unchanged.
    explicit Reader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    bool done() const { return next_ == arguments_.size(); }
    // Does not check for the end; callers ask done() first.
    const std::string& take() { return arguments_[next_++]; }

    // The value of `name`: joined to it (`joined`), or the next argument.
    std::string value_of(const std::string& name, const std::optional<std::string>& joined) {
        // A joined value counts even when empty, so "--text=" gives an empty text. Otherwise the
        // next argument is taken whatever it looks like: in "--text --help" the text is "--help".
        if (joined) return *joined;
        if (done()) wrong(name + " needs a value");
        return take();
    }

private:
    const std::vector<std::string>& arguments_;
    std::size_t next_ = 0;
};

#ifdef _WIN32
FILE* open_text_file(const std::string& path) {
    // The wide call is needed because the narrow fopen on Windows reads a path in the active code
    // page. Binary mode, as on other systems, keeps the bytes unchanged.
    return _wfopen(qrpic::to_wide(path).c_str(), L"rb");
}
#else
FILE* open_text_file(const std::string& path) { return std::fopen(path.c_str(), "rb"); }
#endif

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    CommandLine command;
    std::optional<std::string> level, size, logo, dark, light, finder, quiet, shape, caption,
        print_size;
    bool grey = false;
    Reader reader(arguments);
    bool only_pictures = false;
    while (!reader.done()) {
        const std::string& argument = reader.take();
        // A lone "-" and an empty argument are shorter than two characters and count as pictures,
        // as does everything after "--".
        if (only_pictures || argument.size() < 2 || argument[0] != '-') {
            command.pictures.push_back(argument);
            continue;
        }
        if (argument == "--") {
            only_pictures = true;
            continue;
        }
        std::string name = argument;
        std::optional<std::string> joined;
        if (argument.rfind("--", 0) == 0) {
            // Splits at the first equals sign, so "--text=a=b" has the value "a=b".
            const std::size_t equals = argument.find('=');
            if (equals != std::string::npos) {
                name = argument.substr(0, equals);
                joined = argument.substr(equals + 1);
            }
        } else if (argument.size() > 2) {
            // A short option carries its value directly behind the letter: "-oout.png" becomes
            // "-o" and "out.png".
            name = argument.substr(0, 2);
            joined = argument.substr(2);
        }
        // The options that take a value, each with where it goes and how a repeat is named.
        const struct {
            const char* name;
            std::optional<std::string>* value;
            const char* repeated_as;
        } valued[] = {
            {"--text", &command.text, "--text"},
            {"--text-file", &command.text_file, "--text-file"},
            {"-o", &command.output, "-o/--output"},
            {"--output", &command.output, "-o/--output"},
            {"--output-dir", &command.output_dir, "--output-dir"},
            {"--level", &level, "--level"},
            {"--size", &size, "--size"},
            {"--logo", &logo, "--logo"},
            {"--dark", &dark, "--dark"},
            {"--light", &light, "--light"},
            {"--finder-color", &finder, "--finder-color"},
            {"--quiet-color", &quiet, "--quiet-color"},
            {"--shape", &shape, "--shape"},
            {"--caption", &caption, "--caption"},
            {"--print-size", &print_size, "--print-size"},
        };
        // Names have to match in full, so --quiet is not mistaken for --quiet-color. Both
        // spellings of the output option point to the same value, which makes "-o a --output b" a
        // repeat.
        const auto* option = std::find_if(std::begin(valued), std::end(valued),
                                          [&](const auto& entry) { return name == entry.name; });
        if (option != std::end(valued)) {
            set_once(*option->value, option->repeated_as, reader.value_of(name, joined));
            continue;
        }
        // What gets here is not in the table and so cannot use a joined value.
        if (joined) {
            if (name.rfind("--", 0) == 0) wrong(name + " takes no value");
            wrong("unknown option " + argument);
        }
        if (name == "--help") {
            // Returns at once, before the checks for a text and a picture, so "--help" works
            // alone; arguments after it are not looked at.
            command.action = CommandLine::Action::help;
            return command;
        } else if (name == "--version") {
            command.action = CommandLine::Action::version;
            return command;
        } else if (name == "--grey") {
            grey = true;
        } else if (name == "--no-open") {
            command.open = false;
        } else if (name == "--quiet") {
            command.quiet = true;
        } else {
            wrong("unknown option " + argument);
        }
    }

    if (level) {
        const std::optional<qrpic::Level> named = level_named(*level);
        if (!named) wrong("--level takes L, M, Q or H, not '" + *level + "'");
        command.options.level = *named;
    }
    if (size) {
        const std::optional<int> px = size_named(*size);
        if (!px)
            wrong("--size takes a number of pixels from 1 to " + std::to_string(kMaxSizePx) +
                  ", not '" + *size + "'");
        command.options.min_side_px = *px;
        command.options.animated_min_side_px = *px;
    }
    command.options.colorized = !grey;
    qrpic::Style& style = command.options.style;
    // The entries refer to the parsed values and to the style's own fields, so assigning through
    // an entry sets the style even though the table is const.
    const struct {
        const char* option;
        const std::optional<std::string>& given;
        std::optional<qrpic::Colour>& colour;
    } colours[] = {{"--dark", dark, style.dark},
                   {"--light", light, style.light},
                   {"--finder-color", finder, style.finder},
                   {"--quiet-color", quiet, style.quiet}};
    for (const auto& entry : colours) {
        if (!entry.given) continue;
        entry.colour = qrpic::colour_named(*entry.given);
        if (!entry.colour)
            wrong(std::string(entry.option) +
                  " takes a colour as #rrggbb, #rgb or a CSS name, not '" + *entry.given + "'");
    }
    // Runs after all four colours are set, because it judges the style as a whole; an empty
    // message means it has no objection.
    const qrpic::StyleCheck colour_check = qrpic::check_style_colours(style);
    if (!colour_check.message.empty()) {
        std::string change;
        for (const std::string& field : colour_check.fields)
            change += (change.empty() ? "" : " or ") + option_for(field);
        wrong(colour_check.message + "; change " + change);
    }
    if (shape) {
        const std::optional<qrpic::Shape> named = shape_named(*shape);
        if (!named) wrong("--shape takes square, round or dot, not '" + *shape + "'");
        style.shape = *named;
    }
    if (logo) {
        if (logo->empty()) wrong("--logo needs a file name");
        style.logo = *logo;
    }
    if (caption) {
        if (caption->empty()) wrong("--caption needs a text");
        if (caption->find_first_of("\r\n") != std::string::npos)
            wrong("--caption takes one line of text");
        style.caption = *caption;
    }
    if (print_size) {
        const std::optional<double> mm = millimetres_named(*print_size);
        if (!mm)
            wrong("--print-size takes a length from 5mm to 2000mm in mm, cm or in (5cm), not '" +
                  *print_size + "'");
        style.print_mm = *mm;
        // Looks at what follows the last point, ignoring case for ASCII letters: "card.PDF"
        // passes, "card.svg.png" and a name without a point do not.
        const auto print_name = [](const std::string& name) {
            const std::size_t dot = name.rfind('.');
            if (dot == std::string::npos) return false;
            std::string extension = name.substr(dot + 1);
            for (char& c : extension)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            return extension == "svg" || extension == "pdf";
        };
        if (!command.output || !print_name(*command.output))
            wrong("--print-size is the size of a print: it needs -o with a .svg or .pdf name");
    }
    // From here on the options are checked against each other. Past the next two tests exactly one
    // text source is set, which text_of depends on. Presence is what counts, so an empty --text is
    // accepted here.
    if (command.text && command.text_file) wrong("--text and --text-file both give the text");
    if (!command.text && !command.text_file)
        wrong("no text to encode: give --text TEXT or --text-file FILE");
    if (command.text_file && command.text_file->empty()) wrong("--text-file needs a file name");
    if (command.pictures.empty()) wrong("no picture given");
    if (command.output && command.output_dir) wrong("-o/--output and --output-dir both say where");
    if (command.output && command.output->empty()) wrong("-o/--output needs a file name");
    if (command.output_dir && command.output_dir->empty()) wrong("--output-dir needs a folder");
    if (command.output && command.pictures.size() > 1)
        wrong("-o/--output names one picture, and " + std::to_string(command.pictures.size()) +
              " are given; --output-dir saves several");
    return command;
}

std::string text_of(const CommandLine& command) {
    if (command.text) return *command.text;
    // Dereferenced without a test, so the command must have passed the checks above; one that
    // returned early for help or version may have neither source.
    const std::string& path = *command.text_file;
    const bool standard_input = path == "-";
    const std::string what = standard_input ? "standard input" : "the text file " + path;
    FILE* file = stdin;
    // Closes the file on every way out, including the throws below. For standard input it stays
    // null, and a null unique_ptr never calls its deleter, so stdin is left open.
    std::unique_ptr<FILE, int (*)(FILE*)> opened(nullptr, std::fclose);
    if (standard_input) {
#ifdef _WIN32
        // The bytes are the text: no CR LF turned into LF, no Ctrl+Z taken for the end.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    } else {
        opened.reset(open_text_file(path));
        if (!opened) wrong("cannot read " + what + ": " + std::strerror(errno));
        file = opened.get();
    }
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        // Checked after each block, so an endless input stops at most one buffer past the limit.
        // Exactly 1048576 bytes still pass.
        if (text.size() > kMaxTextFileBytes)
            wrong(what + " holds more than " + std::to_string(kMaxTextFileBytes >> 20) +
                  " MB, far more than a QR Code holds");
    }
    // fread returns 0 both at the end and on an error, so only this tells a complete text from one
    // cut short.
    if (std::ferror(file)) wrong("cannot read " + what + ": " + std::strerror(errno));
    // Drops the one line end that editors and echo add: "abc\r\n" becomes "abc", "abc\n\n" keeps
    // its first "\n", and a final "\r" without "\n" stays.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return text;
}
