// Showing the finished picture.
#pragma once

#include <string>

// Opens the picture at `path` (a full decode, so a missing or damaged file fails here), then
// hands the path to the desktop's image viewer and returns without waiting for it. Throws
// std::runtime_error naming the file when it cannot be read or the viewer cannot be started.
void show_picture(const std::string& path);
