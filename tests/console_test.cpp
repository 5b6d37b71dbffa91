/*
 * Checks that read_line gives one line of a stream without its line end, and that it tells an
 * empty line from the end of the input.
 */
#include "console.h"

#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// A carriage return goes only together with the newline behind it; one inside the line is text and
// stays.
TEST(ReadLine, RemovesOnlyTheLineEnd) {
    const struct {
        const char* input;
        const char* line;
    } cases[] = {
        {"https://example.com\n", "https://example.com"},
        {"windows line\r\nnext\n", "windows line"},
        {"  spaces kept  \n", "  spaces kept  "},
        {"\n", ""},
        {"\r\n", ""},
        {"last line without end", "last line without end"},
        {"tab\tand \r inner return\n", "tab\tand \r inner return"},
        {"中文 🎉\n", "中文 🎉"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        EXPECT_EQ(read_line(in), c.line) << c.input;
    }
}

TEST(ReadLine, FailsWhenInputEndsBeforeAnyCharacter) {
    std::istringstream empty("");
    EXPECT_THROW(read_line(empty), std::runtime_error);
    std::istringstream consumed("one\n");
    // Takes "one" and its newline, so the next call finds nothing left and must throw rather than
    // return an empty line.
    read_line(consumed);
    EXPECT_THROW(read_line(consumed), std::runtime_error);
}

}  // namespace
