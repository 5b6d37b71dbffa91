// The generator's stages end to end, short of writing the file: what make_picture runs, exposed
// for the scan-quality tool and the tests.
#pragma once

#include <functional>
#include <string_view>

#include "image.h"
#include "qrpic.h"

namespace qrpic {

struct Rendering {
    Image picture;      // the whole output, quiet zone included
    Image background;   // the background as placed under the symbol area (empty without one)
    int module_px = 0;  // pixels per module
    int quiet_px = 0;   // width of the quiet zone; the symbol area starts at (quiet_px, quiet_px)
    int symbol_px = 0;  // side of the symbol area
    Report report;
};

// Encodes, places the background, renders and checks that the result reads back (also after a
// simulated phone capture), strengthening the code until it does. `as_saved`, when given, maps
// a picture through the file format it will be saved in, so that the check reads what the file
// will hold. Throws Error.
Rendering render_checked(std::string_view text, std::string_view background_path,
                         const Options& options,
                         const std::function<Image(const Image&)>& as_saved = {});

}  // namespace qrpic
