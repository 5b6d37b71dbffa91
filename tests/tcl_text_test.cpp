/*
 * Runs a table of byte strings through utf8_from_tcl and checks two results for each: the
 * converted text and the well_formed flag. Rows that need a replacement expect the flag to be
 * false, while joined surrogate pairs and plain UTF-8 expect true. The checks are EXPECT ones, so
 * a failing row does not hide the rows after it.
 */
#include "tcl_text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// U+FFFD in UTF-8. The rows expect one for a whole lone surrogate and one for C0 80, but one per
// byte for other malformed input: E0 80 AF gives three.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

struct TclCase {
    const char* tcl;
    std::string utf8;
    bool well_formed;
};

TEST(Utf8FromTcl, PairsSurrogatesAndReplacesWhatIsNoCharacter) {
    const std::string r = kReplacement;
    const TclCase cases[] = {
        {"C:/pics/cat.jpg", "C:/pics/cat.jpg", true},
        {"", "", true},
        {"/图片/猫.jpg", "/图片/猫.jpg", true},
        {"Ünïcödé ✓", "Ünïcödé ✓", true},
        // 🎉 U+1F389 as Tcl 8.6 holds it: the surrogates D83C and DF89, three bytes each.
        {"/派对/\xED\xA0\xBC\xED\xBE\x89.png", "/派对/🎉.png", true},
        {"\xED\xA0\xBD\xED\xB8\x80\xED\xA0\xBC\xED\xBE\x89", "😀🎉", true},
        {"/派对/🎉.png", "/派对/🎉.png", true},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", true},
        // Lone, reversed and cut-off surrogates.
        {"/a/\xED\xA0\xBC.png", "/a/" + r + ".png", false},
        {"/a/\xED\xBE\x89.png", "/a/" + r + ".png", false},
        {"\xED\xBE\x89\xED\xA0\xBC", r + r, false},
        {"x\xED\xA0\xBC", "x" + r, false},
        {"\xED\xA0\xBC中", r + "中", false},
        // Tcl's NUL, and byte sequences that are no UTF-8.
        {"a\xC0\x80" "b", "a" + r + "b", false},
        {"a\x80" "b", "a" + r + "b", false},
        {"\xC1\xBF", r + r, false},
        {"\xE0\x80\xAF", r + r + r, false},
        {"\xF0\x9F\x8E", r + r + r, false},
        {"\xF4\x90\x80\x80", r + r + r + r, false},
        {"\xF5\x80", r + r, false},
        {"\xFF.jpg", r + ".jpg", false},
    };
    for (const TclCase& c : cases) {
        const Utf8Text converted = utf8_from_tcl(c.tcl);
        EXPECT_EQ(converted.text, c.utf8) << c.tcl;
        EXPECT_EQ(converted.well_formed, c.well_formed) << c.tcl;
    }
}

}  // namespace
