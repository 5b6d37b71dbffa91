#include "readback.h"

#include <ZXing/ReadBarcode.h>

namespace qrpic {

std::optional<std::string> read_code(const Image& picture) {
    ZXing::ImageView view(picture.rgb.data(), picture.width, picture.height,
                          ZXing::ImageFormat::RGB);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) return std::nullopt;
    // Byte-mode content: the raw bytes are the UTF-8 we encoded.
    const auto& bytes = result.bytes();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace qrpic
