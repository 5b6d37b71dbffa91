#include "cover_geometry.h"

#include <algorithm>
#include <cmath>

namespace qrpic {

Region kept_region(int w, int h, double max_aspect) {
    const int shorter = std::min(w, h);
    // In double: an aspect without a bound would overflow an int.
    const double longest = std::max(1.0, std::floor(shorter * max_aspect));
    const int kw = w > h ? int(std::min<double>(w, longest)) : w;
    const int kh = h > w ? int(std::min<double>(h, longest)) : h;
    return {(w - kw) / 2, (h - kh) / 2, kw, kh};
}

Size cover_size(const Region& region, int side) {
    const double scale = double(side) / std::min(region.width, region.height);
    return {std::max(side, int(std::lround(region.width * scale))),
            std::max(side, int(std::lround(region.height * scale)))};
}

}  // namespace qrpic
