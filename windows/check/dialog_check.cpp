// Opens Tk's open-file dialog the way qrpicture does and prints the chosen path in UTF-8.
//   dialog_check [--library-beside-exe] [--init-only]
// With --library-beside-exe it points Tcl at lib/tcl8.6 in the exe's own folder before
// Tcl_Init; without it Tcl looks where it looks by itself (../lib/tcl8.6 from the exe).
// --init-only stops once Tcl and Tk have started, before the dialog.
// Exit status: 0 a path was chosen (or Tk started), 2 the dialog was cancelled, 1 Tcl or Tk
// failed.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <tcl.h>
#include <tk.h>

#include "utf8_out.h"

namespace {

Tcl_Obj* text(const char* value) { return Tcl_NewStringObj(value, -1); }

Tcl_Obj* list(std::initializer_list<Tcl_Obj*> items) {
    return Tcl_NewListObj(int(items.size()), items.begin());
}

// Each word stays one word: nothing in them is parsed as Tcl source.
bool run(Tcl_Interp* interp, std::initializer_list<Tcl_Obj*> words) {
    std::vector<Tcl_Obj*> objv(words);
    for (Tcl_Obj* word : objv) Tcl_IncrRefCount(word);
    const int status = Tcl_EvalObjv(interp, int(objv.size()), objv.data(), 0);
    for (Tcl_Obj* word : objv) Tcl_DecrRefCount(word);
    if (status != TCL_OK) std::fprintf(stderr, "tcl error: %s\n", Tcl_GetStringResult(interp));
    return status == TCL_OK;
}

std::string exe_folder() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    std::string utf8 = to_utf8(path);
    for (char& c : utf8)
        if (c == '\\') c = '/';
    return utf8.substr(0, utf8.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
    bool beside_exe = false, init_only = false;
    for (int i = 1; i < argc; ++i) {
        beside_exe = beside_exe || std::strcmp(argv[i], "--library-beside-exe") == 0;
        init_only = init_only || std::strcmp(argv[i], "--init-only") == 0;
    }
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (beside_exe)
        Tcl_SetVar(interp, "tcl_library", (exe_folder() + "/lib/tcl8.6").c_str(), TCL_GLOBAL_ONLY);
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
        std::fprintf(stderr, "cannot start Tk: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    std::fprintf(stderr, "tcl_library %s\n", Tcl_GetVar(interp, "tcl_library", TCL_GLOBAL_ONLY));
    std::fprintf(stderr, "tk_library %s\n", Tcl_GetVar(interp, "tk_library", TCL_GLOBAL_ONLY));
    if (init_only) return 0;
    if (!run(interp, {text("wm"), text("withdraw"), text(".")})) return 1;
    if (!run(interp, {text("tk_getOpenFile"), text("-title"), text("选择图片文件"), text("-filetypes"),
                      list({list({text("All Files"), text("*")})})}))
        return 1;
    const std::string chosen = Tcl_GetStringResult(interp);
    std::fprintf(stderr, "stdout: %s\n",
                 write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), chosen + "\n"));
    return chosen.empty() ? 2 : 0;
}
