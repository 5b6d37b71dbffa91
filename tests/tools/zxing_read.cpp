// Prints the text of the QR Code in a picture file, exactly as decoded, for the end-to-end
// tests; with --level, the error-correction level that the code declares instead (L, M, Q or H).
// Exit status 1 when no code is found.
#include <cstdio>
#include <cstring>
#include <exception>

#include <ZXing/ReadBarcode.h>

#include "readback.h"
#include "vips_session.h"

namespace {

// The level as zxing-cpp reads it from the code's format information.
int print_level(const qrpic::Image& picture) {
    const ZXing::ImageView view(picture.rgb.data(), picture.width, picture.height,
                                ZXing::ImageFormat::RGB);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) return 1;
    std::printf("%s\n", result.ecLevel().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool level = argc == 3 && std::strcmp(argv[1], "--level") == 0;
    if ((argc != 2 && !level) || VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "usage: zxing_read [--level] PICTURE\n");
        return 2;
    }
    try {
        const qrpic::Image picture =
            qrpic::from_vips(vips::VImage::new_from_file(argv[argc - 1]));
        if (level) return print_level(picture);
        const auto text = qrpic::read_code(picture);
        if (!text) return 1;
        std::fwrite(text->data(), 1, text->size(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zxing_read: %s\n", e.what());
        return 2;
    }
}
