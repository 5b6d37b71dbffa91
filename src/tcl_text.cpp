/*
 * Reads Tcl's string code point by code point, joins surrogate pairs and writes the result back as
 * UTF-8.
 */
#include "tcl_text.h"

#include "utf8.h"

namespace {

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c < 0xE000; }

}  // namespace

Utf8Text utf8_from_tcl(std::string_view tcl) {
    Utf8Text out;
    out.text.reserve(tcl.size());
    for (std::size_t at = 0; at < tcl.size();) {
        char32_t c = next_code_point(tcl, at, true);
        if (is_high_surrogate(c) && at < tcl.size()) {
            // Looks ahead on a copy, so a code point that is no low surrogate is read again by the
            // loop.
            std::size_t after = at;
            const char32_t low = next_code_point(tcl, after, true);
            if (is_low_surrogate(low)) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                at = after;
            }
        }
        if (c == kNotUtf8 || c == 0 || is_high_surrogate(c) || is_low_surrogate(c)) {
            c = 0xFFFD;
            out.well_formed = false;
        }
        append_utf8(out.text, c);
    }
    return out;
}
