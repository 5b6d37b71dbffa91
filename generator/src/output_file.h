// Writing the finished picture.
#pragma once

#include <string>
#include <string_view>

#include "picture_io.h"

namespace qrpic {

// The format a file name asks for by its extension, compared case-insensitively; PNG for any
// other name.
Format format_for(std::string_view path);

// Writes `bytes` to a new file beside `path` and renames it into place, so that `path` either
// keeps what it had or gets the whole new content. Throws Error naming the file.
void replace_file(std::string_view path, const std::string& bytes);

}  // namespace qrpic
