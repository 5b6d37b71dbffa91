// UTF-8, one code point at a time: the one home of its byte patterns in the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What next_code_point gives for a byte that starts no well-formed sequence.
constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// The code point of the UTF-8 sequence at `at` in `text` (at < text.size()), moving `at` past
// it; kNotUtf8 for a stray, overlong, cut-off or out-of-range sequence, moving `at` past its
// first byte only. Surrogates are not UTF-8, except with `tcl_forms`: then they count as code
// points, and C0 80 as NUL, as Tcl 8.6 writes its strings.
char32_t next_code_point(std::string_view text, std::size_t& at, bool tcl_forms = false);

// Appends the UTF-8 of `code_point` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t code_point);
