// Placing the background picture under the symbol.
#pragma once

#include <string_view>

#include "image.h"
#include "picture_io.h"

namespace qrpic {

// The picture at `path` as a square: scaled to cover it and cropped where its content is (see
// subject_offset), upright by its EXIF orientation, in sRGB from its colour profile, flattened
// onto white where it is transparent, and in grey unless `colorized`. The square's side is
// request.side for a still picture or an animation's first frame, request.animated_side for
// every frame of an animation where that is asked for (load_cover), all frames taking the
// first frame's crop. Where request.frame_sink is given, an animation's frames go to it placed,
// one by one (CoverRequest::frame_sink). Throws Error naming the file when it cannot be read,
// AnimationRefused for an animation beyond the request's limits.
Picture place_frames(std::string_view path, const CoverRequest& request, bool colorized);

// place_frames for a picture already decoded, at any size: all its frames at `side`, scaled as
// load_cover scales a file that decodes at its own size (cover_of), on up to `threads` threads.
Picture place_decoded(const Picture& picture, int side, bool colorized, int threads = 0);

// The first frame of place_frames, at `side`.
Image place_background(std::string_view path, int side, bool colorized);

// Where a square of `side` sits along the longer axis of `cover` (whose shorter side is
// `side`) so that it keeps the picture's subject: the window with the most edges, saturated
// colour and skin tones, the way attention-based thumbnailers crop. A picture with nothing
// that stands out is cropped at its centre.
int subject_offset(const Image& cover, int side);

}  // namespace qrpic
