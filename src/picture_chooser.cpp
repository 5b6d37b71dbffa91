#include "picture_chooser.h"

#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <tcl.h>
#include <tk.h>

#include "tcl_text.h"

#ifdef _WIN32
#include <windows.h>

#include "utf16.h"
#endif

namespace {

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
    std::string utf8 = qrpic::to_utf8(path);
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
