// Where a picture is cut and the size it is scaled to so that it covers the code's square: one
// rule for both picture layers, which scale on load, and for pictures already decoded.
#pragma once

namespace qrpic {

struct Region {
    int left, top, width, height;
};

// The part of an upright w × h picture that is kept: all of it, or the middle of one whose
// longer side is more than `max_aspect` times its shorter, at that aspect.
Region kept_region(int w, int h, double max_aspect);

struct Size {
    int width, height;
};

// What `region` is scaled to so that its shorter side is `side`, its aspect kept.
Size cover_size(const Region& region, int side);

}  // namespace qrpic
