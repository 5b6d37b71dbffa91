#include "tcl_text.h"

namespace {

constexpr char32_t kNotACharacter = 0xFFFFFFFF;

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c < 0xE000; }

// The code point of the byte sequence at `at`, moving `at` past it. Surrogates count as code
// points here, and C0 80 as NUL, as Tcl writes them; any other ill-formed sequence gives
// kNotACharacter and moves past its first byte.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int length = lead < 0x80 ? 1 : lead >= 0xC0 && lead < 0xE0 ? 2
                     : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (length == 0 || at + std::size_t(length) > text.size()) return ++at, kNotACharacter;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + std::size_t(k)]);
        if ((next & 0xC0) != 0x80) return ++at, kNotACharacter;
        point = point << 6 | (next & 0x3F);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool tcl_nul = length == 2 && point == 0;
    if ((point < smallest[length] && !tcl_nul) || point > 0x10FFFF) return ++at, kNotACharacter;
    at += std::size_t(length);
    return point;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

Utf8Text utf8_from_tcl(std::string_view tcl) {
    Utf8Text out;
    out.text.reserve(tcl.size());
    for (std::size_t at = 0; at < tcl.size();) {
        char32_t c = next_code_point(tcl, at);
        if (is_high_surrogate(c) && at < tcl.size()) {
            std::size_t after = at;
            const char32_t low = next_code_point(tcl, after);
            if (is_low_surrogate(low)) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                at = after;
            }
        }
        if (c == kNotACharacter || c == 0 || is_high_surrogate(c) || is_low_surrogate(c)) {
            c = 0xFFFD;
            out.well_formed = false;
        }
        append_utf8(out.text, c);
    }
    return out;
}
