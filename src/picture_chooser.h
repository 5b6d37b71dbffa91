// Choosing the background picture.
#pragma once

#include <string>
#include <string_view>

// Shows Tk's open-file dialog, titled "选择图片文件", listing all files, with Tk's hidden root
// window as its only other window. Returns the chosen file's path as Tk gives it (directories
// separated by slashes), in UTF-8, or the empty text when the user cancels. Nothing about the
// file is checked. Throws std::runtime_error when Tk cannot start or show the dialog, for example
// without a display, or when the path it gives is not Unicode text (a lone surrogate from a
// Windows file name).
std::string open_path();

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
