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

// zbar finds a code and samples it unlike zxing-cpp: its finders along scan lines by their edges,
// its modules on the picture thresholded against a box mean an eighth of the picture wide,
// where zxing-cpp thresholds against the mean of 40-pixel blocks. A picture that one reads can
// still fail the other.
std::size_t checking_decoders() { return 2; }

std::optional<std::string> read_code_with(std::size_t decoder, const Image& picture) {
    return decoder == 0 ? read_code(picture) : zbar_read(picture, ZbarPayload::bytes);
}

}  // namespace qrpic
