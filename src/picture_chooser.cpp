#include "picture_chooser.h"

#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <tcl.h>
#include <tk.h>

#ifdef _WIN32
#include <windows.h>

#include "utf16.h"
#endif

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

Tcl_Obj* text(std::string_view value) {
    return Tcl_NewStringObj(value.data(), static_cast<int>(value.size()));
}

Tcl_Obj* list(std::initializer_list<Tcl_Obj*> items) {
    return Tcl_NewListObj(static_cast<int>(items.size()), items.begin());
}

// Runs one Tcl command given as a list of words, so that no word is ever parsed as Tcl source.
std::string run_command(Tcl_Interp* interp, std::initializer_list<Tcl_Obj*> words) {
    std::vector<Tcl_Obj*> objv(words);
    for (Tcl_Obj* word : objv) Tcl_IncrRefCount(word);
    const int status = Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), 0);
    for (Tcl_Obj* word : objv) Tcl_DecrRefCount(word);
    if (status != TCL_OK)
        throw std::runtime_error(std::string("the file dialog failed: ") + Tcl_GetStringResult(interp));
    return Tcl_GetStringResult(interp);
}

#ifdef _WIN32
// The folder of the running exe, with forward slashes as Tcl writes paths.
std::string exe_folder() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    std::string utf8 = to_utf8(path);
    for (char& c : utf8)
        if (c == '\\') c = '/';
    return utf8.substr(0, utf8.rfind('/'));
}
#endif

// The interpreter lives, with its hidden root window, until the process ends.
Tcl_Interp* start_tk() {
    Tcl_FindExecutable(nullptr);
#ifndef _WIN32
    // File names on the desktops we run on are UTF-8, whatever locale the console has; Tcl would
    // otherwise fall back to ISO 8859-1 and mangle every non-ASCII path.
    Tcl_SetSystemEncoding(nullptr, "utf-8");
#endif
    Tcl_Interp* interp = Tcl_CreateInterp();
#ifdef _WIN32
    // The Windows program ships Tcl's script library in lib/tcl8.6 beside the exe, where Tcl
    // does not look by itself (it tries ../lib/tcl8.6); Tk finds its own from there.
    Tcl_SetVar(interp, "tcl_library", (exe_folder() + "/lib/tcl8.6").c_str(), TCL_GLOBAL_ONLY);
#endif
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK)
        throw std::runtime_error(std::string("cannot start Tk for the file dialog: ") +
                                 Tcl_GetStringResult(interp));
    return interp;
}

}  // namespace

std::string open_path() {
    Tcl_Interp* interp = start_tk();
    run_command(interp, {text("wm"), text("withdraw"), text(".")});
    const Utf8Text path = utf8_from_tcl(
        run_command(interp, {text("tk_getOpenFile"),
                             text("-title"), text("选择图片文件"),
                             text("-filetypes"), list({list({text("All Files"), text("*")})})}));
    if (!path.well_formed)
        throw std::runtime_error("the file dialog gave a path that is not Unicode text, which "
                                 "this program cannot open: " + path.text);
    return path.text;
}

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
