// What the generator says about a picture it made.
#pragma once

#include <string>
#include <vector>

namespace qrpic {

// What one call produced.
struct Report {
    int version = 0;       // QR Code version, 1 to 40
    int mask = 0;          // mask pattern, 0 to 7
    int side_px = 0;       // width and height of the written picture
    int passes = 0;        // render passes until the picture read back (1 unless it had to
                           // strengthen the code)
    int frames = 1;        // frames written; more than one for an animation
    // What this platform could not keep of the background picture, one line each naming the
    // file (a colour profile that its colour engine does not apply); the picture is made
    // without it.
    std::vector<std::string> notices;
};

}  // namespace qrpic
