#include "viewer.h"

#include <stdexcept>

#include "qrpic.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "system_message.h"
#include "utf16.h"
#else
#include <spawn.h>
extern char** environ;
#endif

namespace {

#ifdef _WIN32
// The system's words for a Win32 error, or its number where it has none.
std::string error_words(DWORD error) {
    const std::string message = qrpic::system_message(error);
    return message.empty() ? "error " + std::to_string(error) : message;
}

// Opened by the file type of its content, not of its name: a name without a picture extension
// ("qrcode", "qrcodesnapshot") holds a PNG, and Windows opens it as one only when told.
void start_viewer(const std::string& path) {
    // The handler of a file type may be a shell extension, which needs COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring file = qrpic::to_wide(path);
    const std::wstring type = qrpic::to_wide(qrpic::file_type_for(path));
    SHELLEXECUTEINFOW open{};
    open.cbSize = sizeof open;
    // Not asynchronous: the process ends right after, which would cut a hand-over short. No UI:
    // a failure is said on the console.
    open.fMask = SEE_MASK_CLASSNAME | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    open.lpVerb = L"open";
    open.lpFile = file.c_str();
    open.lpClass = type.c_str();
    open.nShow = SW_SHOWNORMAL;
    const bool started = ShellExecuteExW(&open);
    const DWORD error = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!started)
        throw std::runtime_error("cannot start the image viewer for " + path + ": " +
                                 error_words(error));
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
