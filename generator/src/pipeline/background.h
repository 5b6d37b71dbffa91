// Placing the background picture under the symbol.
#pragma once

#include <string_view>

#include "image.h"
#include "picture_io.h"

namespace qrpic {

// The picture at `path` as a `side` × `side` square: scaled to cover it and cropped where its
// content is (see subject_offset), upright by its EXIF orientation, in sRGB from its colour
// profile, flattened onto white where it is transparent, and in grey unless `colorized`. Every
// frame of an animation when `all_frames`, else the first; all frames take the first frame's
// crop. The frames are scaled on at most `threads` threads (0: one per core). Throws Error naming
// the file when it cannot be read.
Picture place_frames(std::string_view path, int side, bool colorized, bool all_frames,
                     int threads = 0);

// place_frames for a picture already decoded, at any size: its frames scaled by area averaging.
Picture place_decoded(const Picture& picture, int side, bool colorized);

// The first frame of place_frames.
Image place_background(std::string_view path, int side, bool colorized);

// Where a square of `side` sits along the longer axis of `cover` (whose shorter side is
// `side`) so that it keeps the picture's subject: the window with the most edges, saturated
// colour and skin tones, the way attention-based thumbnailers crop. A picture with nothing
// that stands out is cropped at its centre.
int subject_offset(const Image& cover, int side);

}  // namespace qrpic
