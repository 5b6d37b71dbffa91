// Writing the finished picture.
#pragma once

#include <string>
#include <string_view>

#include "image.h"

namespace qrpic {

enum class Format { png, jpeg, webp, gif, tiff };

// The format a file name asks for by its extension, compared case-insensitively; PNG for any
// other name.
Format format_for(std::string_view path);

// The picture encoded as a file of `format`: lossless where the format allows, JPEG at high
// quality without chroma subsampling so that module edges stay sharp.
std::string encode_picture(const Image& picture, Format format);

// A file's content decoded again, as a viewer would show it.
Image decode_picture(const std::string& bytes);

// Writes `bytes` to a new file beside `path` and renames it into place, so that `path` either
// keeps what it had or gets the whole new content. Throws Error naming the file.
void replace_file(std::string_view path, const std::string& bytes);

}  // namespace qrpic
