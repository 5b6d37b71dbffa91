// Naming the output picture after the background picture.
#pragma once

#include <string>
#include <string_view>

// The file name the QR picture is saved under: "qrcode" followed by the picture's own file name,
// except that a picture ending exactly in ".jpg" gives "qrcode" + its stem with the dots of the
// stem removed + ".png". Works on Unicode code points of the UTF-8 `open_paths`, case-sensitively;
// bytes that are not valid UTF-8 pass through unchanged. Never throws on valid UTF-8; the result
// always begins with "qrcode" and never ends in ".jpg".
std::string save_name_for(std::string_view open_paths);

// The full path of the saved picture: the working directory, the host's directory separator and
// the name, joined as they stand (a directory that already ends in a separator gives two).
std::string save_path_for(std::string_view working_directory, std::string_view save_name);

// The process's working directory, in UTF-8.
std::string working_directory();
