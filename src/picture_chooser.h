// Choosing the background picture.
#pragma once

#include <string>

// Shows Tk's open-file dialog, titled "选择图片文件", listing all files, with Tk's hidden root
// window as its only other window. Returns the chosen file's path as Tk gives it (directories
// separated by slashes), in UTF-8, or the empty text when the user cancels. Nothing about the
// file is checked. Throws std::runtime_error when Tk cannot start or show the dialog, for example
// without a display, or when the path it gives is not Unicode text (a lone surrogate from a
// Windows file name).
std::string open_path();
