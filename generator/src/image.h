// The pixel buffer that the generator's stages pass to each other.
#pragma once

#include <cstdint>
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

// Luma as decoders and cameras compute it from sRGB values (Rec. 601 weights).
inline double luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// One luma value per pixel of `image`, in the same order.
std::vector<std::uint8_t> luma_plane(const Image& image);

// `values` (`channels` interleaved per pixel, width × height) shrunk to out_width × out_height by
// area averaging: each output value is the mean of the source area it covers, whatever the
// factor, fractions of pixels included.
std::vector<float> area_average(const std::vector<float>& values, int width, int height,
                                int channels, int out_width, int out_height);
std::vector<float> area_average(const std::vector<std::uint8_t>& values, int width, int height,
                                int channels, int out_width, int out_height);

}  // namespace qrpic
