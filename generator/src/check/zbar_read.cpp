#include "zbar_read.h"

#include <zbar.h>

namespace qrpic {

std::optional<std::string> zbar_read(const Image& picture, ZbarPayload payload, int line_step) {
    const std::vector<std::uint8_t> grey = luma_plane(picture);
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_X_DENSITY, line_step);
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_Y_DENSITY, line_step);
    // A byte-mode payload without an ECI comes as its raw bytes instead of through zbar's guess
    // at a character set. Non-ASCII text carries the UTF-8 ECI, under which zbar checks the
    // bytes are UTF-8 and passes them on unchanged.
    if (payload == ZbarPayload::bytes)
        scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    // zbar keeps the pointer and never writes through it; the plane outlives the scan.
    zbar::Image image(unsigned(picture.width), unsigned(picture.height), "Y800", grey.data(),
                      grey.size());
    scanner.scan(image);
    for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol)
        if (symbol->get_type() == zbar::ZBAR_QRCODE) return symbol->get_data();
    return std::nullopt;
}

}  // namespace qrpic
