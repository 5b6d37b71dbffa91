// The pictures that the generator reads, renders and writes, decoded: plain pixel buffers that
// need no image library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrpic {

// An 8-bit sRGB picture, three interleaved bands, rows top to bottom, no padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgb(std::size_t(w) * std::size_t(h) * 3) {}

    std::uint8_t* at(int x, int y) { return rgb.data() + (std::size_t(y) * width + x) * 3; }
    const std::uint8_t* at(int x, int y) const {
        return rgb.data() + (std::size_t(y) * width + x) * 3;
    }
};

// The formats that pictures are written in.
enum class Format { png, jpeg, webp, gif, tiff, bmp };

// One frame of a picture, and how long it shows when the picture is animated.
struct Frame {
    Image picture;
    int delay_ms = 0;
};

// A decoded picture: one frame for a still picture, several for an animation.
struct Picture {
    std::vector<Frame> frames;
    int loop = 0;  // how many times an animation plays; 0 for ever
    // What the platform could not keep of the file it was read from, one line each naming the
    // file (a colour profile that its colour engine does not apply); the pixels are made
    // without it.
    std::vector<std::string> notices;
};

}  // namespace qrpic
