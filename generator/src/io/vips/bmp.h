// Windows bitmaps (BMP): a writer of our own, and a guarded reader. libvips has no BMP saver,
// and the only loader it has for BMP goes through ImageMagick, which is blocked with the other
// untrusted loaders.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "image.h"

namespace qrpic {

// `image` as a 24-bit BMP file: the 54-byte header, then the rows bottom to top, each padded
// to a multiple of 4 bytes.
std::string encode_bmp(const Image& image);

// Whether a file that starts with `head` is a BMP, by its magic bytes.
bool is_bmp(std::string_view head);

// Why a BMP cannot be read, without the file's name: the caller adds it.
class BmpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BmpSize {
    long long width = 0;
    long long height = 0;
};

// The size that the BMP header at the start of `head` gives, once it is known to be a kind of
// BMP that decode_bmp reads. Throws BmpError.
BmpSize bmp_size(std::string_view head);

// A decoded BMP: 8 bits per channel, `channels` (3: RGB, 4: RGBA) interleaved, top row first.
struct BmpPixels {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::uint8_t> data;
};

// Decodes the whole BMP file in `bytes`. It is refused before anything is allocated when
// bmp_size refuses it, when it has more than `max_pixels` or when the file is too short for the
// pixels its header gives: the decoder allocates what the header asks for, and would fill a
// missing end with black. Throws BmpError.
BmpPixels decode_bmp(std::string_view bytes, long long max_pixels);

}  // namespace qrpic
