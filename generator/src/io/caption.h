// Text drawn as pixels, for a caption under the code.
#pragma once

#include <string>

#include "image.h"
#include "qrpic/options.h"

namespace qrpic {

// `text` (UTF-8, one line) in `ink` over `background`, with the system's fonts (colour emoji
// included), as large as fits in `max_width` × `max_height` pixels, and no larger: the picture
// is as large as the text. Throws Error where the platform draws no text (Windows).
Image caption_text(const std::string& text, int max_width, int max_height, const Colour& ink,
                   const Colour& background);

}  // namespace qrpic
