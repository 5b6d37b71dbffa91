#include "viewer.h"

#include <stdexcept>

#include "qrpic.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <spawn.h>
extern char** environ;
#endif

namespace {

#ifdef _WIN32
std::wstring to_wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), size);
    return wide;
}

void start_viewer(const std::string& path) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", to_wide(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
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
