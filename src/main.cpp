// qrpicture: turns a text or a web address into a QR Code picture drawn over a background
// picture of the user's choice, saved into the working directory and shown.

#include <exception>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "utf16.h"
#else
#include <sys/stat.h>

#include <cstdlib>
#endif

#include "command_run.h"
#include "console.h"
#include "output_name.h"
#include "picture_chooser.h"
#include "qrpic.h"
#include "viewer.h"

namespace {

#ifndef _WIN32
// Xlib's input method, which Tk opens with the display, reads the locale's whole Compose table
// (half a megabyte of text for a UTF-8 locale) on every start, unless it finds the table
// compiled in a cache folder of the user's, which it only uses where one is named or
// ~/.compose-cache exists. Naming one under the program's own XDG cache folder keeps every
// compose sequence of the dialog's file-name field and saves the parsing from the second run on.
// Xlib keeps to it only for users other than root. The variable is set only while the dialog
// starts, so that the viewer does not inherit it.
class ComposeCacheForDialog {
public:
    ComposeCacheForDialog() {
        if (std::getenv("XCOMPOSECACHE") != nullptr) return;
        std::string folder;
        if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/')
            folder = cache;
        else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
            folder = std::string(home) + "/.cache";
        else
            return;
        mkdir(folder.c_str(), 0700);
        folder += "/qrpicture";
        mkdir(folder.c_str(), 0700);
        struct stat status {};
        if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
        set_ = setenv("XCOMPOSECACHE", folder.c_str(), 0) == 0;
    }
    ~ComposeCacheForDialog() {
        if (set_) unsetenv("XCOMPOSECACHE");
    }
    ComposeCacheForDialog(const ComposeCacheForDialog&) = delete;
    ComposeCacheForDialog& operator=(const ComposeCacheForDialog&) = delete;

private:
    bool set_ = false;
};

std::string picked_path() {
    const ComposeCacheForDialog cache;
    return open_path();
}
#else
std::string picked_path() { return open_path(); }
#endif

void run() {
    print_line("请选择背景图片：");
    const std::string open_paths = picked_path();
    print_line(open_paths + " \n");

    print_prompt("请输入需要转换的文字或网址(网址需要在前面添加 https://):");
    const std::string words = read_input_line();
    const std::string save_name = save_name_for(open_paths);

    print_line("正在转换......");
    qrpic::Options options;
    options.colorized = true;
    const qrpic::Report report = qrpic::make_picture(words, open_paths, save_name, options);
    // What the platform could not keep of the picture, which is made without it.
    for (const std::string& notice : report.notices) print_error("qrpicture: " + notice);

    const std::string save_path = save_path_for(working_directory(), save_name);
    print_line("转换完成，保存路径：" + save_path);
    show_picture(save_path);
}

// The arguments after the program's name, in UTF-8: on Windows from the UTF-16 command line,
// which main's arguments hold only in the legacy code page.
std::vector<std::string> arguments_of(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) arguments.push_back(qrpic::to_utf8(wide[i]));
    LocalFree(wide);
    if (wide == nullptr) arguments.assign(argv + 1, argv + argc);
    return arguments;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

// With arguments, the command line for scripts; without, the interactive run.
int main(int argc, char** argv) {
    if (argc > 1) return run_command_line(arguments_of(argc, argv));
    try {
        run();
        return 0;
    } catch (const std::exception& failure) {
        print_error(std::string("qrpicture: ") + failure.what());
    } catch (...) {
        print_error("qrpicture: an unexpected failure ended the run");
    }
    return 1;
}
