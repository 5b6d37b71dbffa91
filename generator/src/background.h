// Placing the background picture under the symbol.
#pragma once

#include <string_view>

#include "image.h"

namespace qrpic {

// The picture at `path` scaled to cover a `side` × `side` square, centre-cropped with its aspect
// kept, turned upright by its EXIF orientation, converted to sRGB from its colour profile,
// flattened onto white where it is transparent, and in grey unless `colorized`. Animated and
// multi-page files give their first frame. Throws Error naming the file when it cannot be read.
Image place_background(std::string_view path, int side, bool colorized);

}  // namespace qrpic
