#include "image.h"

#include <algorithm>
#include <cmath>

namespace qrpic {

std::vector<std::uint8_t> luma_plane(const Image& image) {
    std::vector<std::uint8_t> out(std::size_t(image.width) * image.height);
    const std::uint8_t* p = image.rgb.data();
    for (auto& y : out) {
        y = std::uint8_t(std::lround(luma(p[0], p[1], p[2])));
        p += 3;
    }
    return out;
}

vips::VImage to_vips(const Image& image) {
    VipsImage* copy = vips_image_new_from_memory_copy(image.rgb.data(), image.rgb.size(),
                                                      image.width, image.height, 3,
                                                      VIPS_FORMAT_UCHAR);
    if (copy == nullptr) throw vips::VError();
    return vips::VImage(copy).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

Image from_vips(vips::VImage image) {
    if (image.has_alpha())
        image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255}));
    image = image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
    if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    Image out(image.width(), image.height());
    std::size_t size = 0;
    void* data = image.write_to_memory(&size);
    std::copy_n(static_cast<std::uint8_t*>(data), out.rgb.size(), out.rgb.data());
    g_free(data);
    return out;
}

}  // namespace qrpic
