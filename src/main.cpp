// qrpicture: turns a text or a web address into a QR Code picture drawn over a background
// picture of the user's choice, saved into the working directory and shown.

#include <exception>
#include <filesystem>
#include <string>

#include "console.h"
#include "output_name.h"
#include "picture_chooser.h"
#include "qrpic.h"
#include "viewer.h"

namespace {

std::string working_directory() {
    const std::filesystem::path directory = std::filesystem::current_path();
#ifdef _WIN32
    // The native form is UTF-16; in C++17 u8string() gives its UTF-8 as a std::string.
    return directory.u8string();
#else
    return directory.string();
#endif
}

void run() {
    print_line("请选择背景图片：");
    const std::string open_paths = open_path();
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

}  // namespace

int main() {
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
