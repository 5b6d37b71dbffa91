// Prints the text of the QR Code in a picture file, exactly as decoded, for the end-to-end
// tests. Exit status 1 when no code is found.
#include <cstdio>
#include <exception>

#include "vips_session.h"
#include "readback.h"

int main(int argc, char** argv) {
    if (argc != 2 || VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "usage: zxing_read PICTURE\n");
        return 2;
    }
    try {
        const auto text = qrpic::read_code(qrpic::from_vips(vips::VImage::new_from_file(argv[1])));
        if (!text) return 1;
        std::fwrite(text->data(), 1, text->size(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zxing_read: %s\n", e.what());
        return 2;
    }
}
