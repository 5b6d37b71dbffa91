#include "viewer.h"

#include <stdexcept>

#include "qrpic.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "utf16.h"
#else
#include <spawn.h>
extern char** environ;
#endif

namespace {

#ifdef _WIN32
void start_viewer(const std::string& path) {
    // The handler of a file type may be a shell extension, which needs COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", to_wide(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) CoUninitialize();
    if (result <= 32) throw std::runtime_error("cannot start the image viewer for " + path);
}
#else
void start_viewer(const std::string& path) {
#ifdef __APPLE__
    const char* viewer = "open";
#else
    const char* viewer = "xdg-open";
#endif
    // Started directly, never through a shell: the path is one argument, whatever it holds.
    char* argv[] = {const_cast<char*>(viewer), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, viewer, nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error(std::string("cannot start the image viewer ") + viewer +
                                 " for " + path);
}
#endif

}  // namespace

void show_picture(const std::string& path) {
    qrpic::check_picture(path);
    start_viewer(path);
}
