#include "background.h"

#include <string>

#include "qrpic.h"
#include "vips_session.h"

namespace qrpic {

Image place_background(std::string_view path, int side, bool colorized) {
    start_vips();
    const std::string file(path);
    try {
        // thumbnail shrinks on load, so even a large photo is decoded at about the size needed.
        vips::VImage placed = vips::VImage::thumbnail(
            file.c_str(), side,
            vips::VImage::option()
                ->set("height", side)
                ->set("size", VIPS_SIZE_BOTH)
                ->set("crop", VIPS_INTERESTING_CENTRE));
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
