#include "readback.h"

#include <ZXing/ReadBarcode.h>

#include "zbar_read.h"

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

// zbar binarises and samples unlike zxing-cpp (a scan-line finder-pattern search rather than
// local thresholds over blocks), so a picture that one reads can still fail the other.
std::size_t checking_decoders() { return 2; }

std::optional<std::string> read_code_with(std::size_t decoder, const Image& picture) {
    return decoder == 0 ? read_code(picture) : zbar_read(picture, ZbarPayload::bytes);
}

}  // namespace qrpic
