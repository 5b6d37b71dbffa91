/*
 * Decodes and encodes single code points. The decoder takes the length from the lead byte, gathers
 * six bits from each continuation byte, then checks the value, so a caller looping on `at`
 * advances by at least one byte each time.
 */
#include "utf8.h"

char32_t next_code_point(std::string_view text, std::size_t& at, bool tcl_forms) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int length = lead < 0x80 ? 1 : lead >= 0xC0 && lead < 0xE0 ? 2
                     : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (length == 0 || at + std::size_t(length) > text.size()) return ++at, kNotUtf8;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4.
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + std::size_t(k)]);
        if ((next & 0xC0) != 0x80) return ++at, kNotUtf8;
        point = point << 6 | (next & 0x3F);
    }
    // Indexed by length, to refuse overlong forms: C1 81 decodes to 0x41, below the 0x80 that two
    // bytes must reach.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool tcl_nul = tcl_forms && length == 2 && point == 0;
    const bool surrogate = point >= 0xD800 && point < 0xE000;
    if ((point < smallest[length] && !tcl_nul) || point > 0x10FFFF || (surrogate && !tcl_forms))
        return ++at, kNotUtf8;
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
