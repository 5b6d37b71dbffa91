// make_seeds DIR: writes the fuzzer's seed pictures, one small file of each kind the generator
// reads, into DIR.
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bmp.h"
#include "vips_session.h"
#include "../vips_bytes.h"

namespace {

using vips::VImage;
using test_support::encoded;

// Ramps across, down and along the diagonal, with an alpha ramp for four bands. The factors keep
// every value in a byte: 23 * 10 is 230, 15 * 15 is 225 and 38 * 6 is 228, so the cast clips
// nothing.
VImage picture(int bands) {
    const VImage xy = VImage::xyz(24, 16);
    VImage image = (xy[0] * 10).bandjoin(xy[1] * 15).bandjoin((xy[0] + xy[1]) * 6);
    if (bands == 4) image = image.bandjoin(xy[0] * 10);
    return image.cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Three frames of `frame`, each turned another way, as libvips holds an animation.
VImage animation(const VImage& frame) {
    VImage strip = frame.join(frame.flipver(), VIPS_DIRECTION_VERTICAL)
                       .join(frame.fliphor(), VIPS_DIRECTION_VERTICAL)
                       .copy();
    // The strip is 48 rows high, and a page height of 16 is what makes it three frames instead of
    // one tall picture.
    strip.set(VIPS_META_PAGE_HEIGHT, frame.height());
    return strip;
}


// `bmp` with the 32-bit little-endian field at `at` set to `value`.
std::string with_field(std::string bmp, std::size_t at, std::uint32_t value, int bytes = 4) {
    // The lowest byte goes first: 1078 is written as 0x36, 0x04, 0, 0. The field must lie inside
    // `bmp`, as nothing is appended.
    for (int i = 0; i < bytes; ++i) bmp[at + std::size_t(i)] = char(value >> (8 * i));
    return bmp;
}

// An 8-bit BMP with a 256-entry grey palette, rows top to bottom.
std::string palette_bmp() {
    // BMP rows are padded to a multiple of 4 bytes, so 10 one-byte pixels take 12.
    const int side = 10, row = 12;
    // Keeps just the 54 bytes of headers; the fields that differ for a palette picture are then
    // overwritten one by one.
    std::string bmp = qrpic::encode_bmp(qrpic::Image(side, side)).substr(0, 54);
    // The pixels start behind the headers and 256 palette entries of 4 bytes, at byte 1078.
    bmp = with_field(bmp, 10, 54 + 1024);
    // A negative height is how a BMP says that its top row comes first.
    bmp = with_field(bmp, 22, std::uint32_t(-side));
    bmp = with_field(bmp, 28, 8, 2);
    bmp = with_field(bmp, 46, 256);
    for (int i = 0; i < 256; ++i) bmp += {char(i), char(i), char(i), '\0'};
    // Runs over the whole row, padding included. The largest value is 11 * 20 + 9 = 229, within
    // the palette.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < row; ++x) bmp += char(x * 20 + y);
    // The file size goes in last, once everything is appended: 54 + 1024 + 120 = 1198 bytes.
    return with_field(bmp, 2, std::uint32_t(bmp.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    // libvips has to be running before the first VImage is made.
    qrpic::start_vips();
    const VImage rgb = picture(3), rgba = picture(4);
    VImage turned = rgb.copy();
    // Set on a copy, so that the orientation does not reach the other seeds made from rgb.
    turned.set(VIPS_META_ORIENTATION, 6);
    // All seeds are encoded in memory before the first file is opened.
    const std::vector<std::pair<const char*, std::string>> seeds = {
        {"baseline.jpg", encoded(rgb, ".jpg")},
        {"progressive.jpg", encoded(rgb, ".jpg[interlace]")},
        {"turned.jpg", encoded(turned, ".jpg")},
        {"cmyk.jpg",
         encoded(rgb.icc_transform("cmyk", VImage::option()->set("input_profile", "srgb")),
                 ".jpg")},
        {"grey.png", encoded(rgb.extract_band(0), ".png")},
        {"palette.png", encoded(rgb, ".png[palette]")},
        {"alpha.png", encoded(rgba, ".png")},
        {"still.gif", encoded(rgb, ".gif")},
        {"animated.gif", encoded(animation(rgba), ".gif")},
        {"lossy.webp", encoded(rgb, ".webp")},
        {"alpha.webp", encoded(rgba, ".webp[lossless]")},
        {"animated.webp", encoded(animation(rgba), ".webp")},
        {"deflate.tif", encoded(rgb, ".tif[compression=deflate]")},
        {"phone.heic", encoded(rgb, ".heic")},
        {"phone.avif", encoded(rgb, ".heif[compression=av1]")},
        {"ours.bmp", qrpic::encode_bmp(qrpic::from_vips(rgb))},
        {"palette.bmp", palette_bmp()},
        // The 48 bytes of pixels of a 4 × 4 24-bit picture, read as 3 × 4 at 32 bits.
        {"alpha.bmp",
         with_field(with_field(qrpic::encode_bmp(qrpic::Image(4, 4)), 18, 3), 28, 32, 2)},
    };
    for (const auto& [name, bytes] : seeds) {
        const std::string path = std::string(argv[1]) + "/" + name;
        // The directory must already exist, as opening a file does not create it. Binary mode
        // keeps newline bytes in the pictures unchanged.
        std::ofstream out(path, std::ios::binary);
        out << bytes;
        if (!out) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
