#include "background.h"

#include <algorithm>
#include <string>
#include <utility>

#include "qrpic.h"
#include "vips_session.h"

namespace qrpic {

namespace {

vips::VOption* square_of(int side) {
    return vips::VImage::option()
        ->set("height", side)
        ->set("size", VIPS_SIZE_BOTH)
        ->set("crop", VIPS_INTERESTING_CENTRE);
}

// Width and height as the picture is shown, after its EXIF orientation.
std::pair<int, int> upright_size(const vips::VImage& header) {
    const bool turned = header.get_typeof(VIPS_META_ORIENTATION) != 0 &&
                        header.get_int(VIPS_META_ORIENTATION) >= 5;
    return turned ? std::pair{header.height(), header.width()}
                  : std::pair{header.width(), header.height()};
}

vips::VImage load_square(const std::string& file, int side) {
    const auto [width, height] = upright_size(vips::VImage::new_from_file(file.c_str()));
    // thumbnail shrinks on load, so even a large photo is decoded at about the size needed.
    if (std::min(width, height) >= side) return vips::VImage::thumbnail(file.c_str(), side, square_of(side));
    // A picture narrower than the square is cropped before it is enlarged: enlarging a thin
    // strip whole would make its long side enormous.
    const vips::VImage upright =
        vips::VImage::new_from_file(file.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL))
            .autorot();
    const int crop = std::min(width, height);
    return upright.extract_area((width - crop) / 2, (height - crop) / 2, crop, crop)
        .thumbnail_image(side, square_of(side));
}

}  // namespace

Image place_background(std::string_view path, int side, bool colorized) {
    start_vips();
    const std::string file(path);
    try {
        vips::VImage placed = load_square(file, side);
        if (!colorized) placed = placed.colourspace(VIPS_INTERPRETATION_B_W);
        Image image = from_vips(placed);
        if (image.width != side || image.height != side)
            throw Error("cannot place the background picture " + file + ": it came out " +
                        std::to_string(image.width) + "x" + std::to_string(image.height));
        return image;
    } catch (const vips::VError& e) {
        throw Error("cannot read the background picture " + file + ": " + first_line(e));
    }
}

}  // namespace qrpic
