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

// zbar looks along every line of a picture by default: at the saved size, where a module spans
// 6 to 36 pixels, that costs four to eight times zxing-cpp's read (half a second for a version
// 39 with many finder-like runs in its data), and every other line, three or more across each
// module, finds the same codes in a fifth of the time.
std::optional<std::string> read_code_with(std::size_t decoder, const Image& picture,
                                          int module_px) {
    if (decoder == 0) return read_code(picture);
    return zbar_read(picture, ZbarPayload::bytes, module_px >= 6 ? 2 : 1);
}

}  // namespace qrpic
