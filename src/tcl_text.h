// Tcl's strings, as the UTF-8 that the rest of the program works in.
#pragma once

#include <string>
#include <string_view>

// Text in UTF-8, and whether it came whole.
struct Utf8Text {
    std::string text;
    bool well_formed = true;  // false when something was replaced by U+FFFD
};

// A string of Tcl's as standard UTF-8. Tcl 8.6 holds a character outside the Basic Multilingual
// Plane as its two UTF-16 surrogates, each written as three bytes, and NUL as C0 80; a pair
// becomes the character's four bytes, and four-byte sequences pass as they are. Everything that
// is not a character (a lone surrogate, NUL, a stray or overlong byte sequence) becomes U+FFFD,
// and the result is not well formed.
Utf8Text utf8_from_tcl(std::string_view tcl);
