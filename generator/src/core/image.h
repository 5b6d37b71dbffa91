// What the generator's stages compute on the pixel buffers they pass to each other
// (qrpic/picture.h).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "qrpic/picture.h"

namespace qrpic {

// Luma as decoders and cameras compute it from sRGB values (Rec. 601 weights).
inline double luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// The byte nearest to `v`, halves rounded up: std::clamp(std::lround(v), 0, 255), without a
// call into libm for every value of a picture. From 0.5 up, v + 0.5 is exact or rounds within
// the same whole number, so truncating it rounds as lround does.
inline std::uint8_t to_byte(double v) {
    if (!(v >= 0.5)) return 0;
    if (v >= 254.5) return 255;
    return std::uint8_t(v + 0.5);
}

// One luma value per pixel of `image`, in the same order.
std::vector<std::uint8_t> luma_plane(const Image& image);

// `values` (`channels` interleaved per pixel, width × height) shrunk to out_width × out_height by
// area averaging: each output value is the mean of the source area it covers, whatever the
// factor, fractions of pixels included.
std::vector<float> area_average(const std::vector<float>& values, int width, int height,
                                int channels, int out_width, int out_height);
std::vector<float> area_average(const std::vector<std::uint8_t>& values, int width, int height,
                                int channels, int out_width, int out_height);

// area_average of a picture of bytes that is given a row at a time, which need never be held
// whole: `rows(y)` gives row y's width × channels values, read before `rows` is called again.
// Rows a and b for which `same(a, b)` holds have the same values, and are summed across once.
using RowSource = std::function<const std::uint8_t*(int y)>;
using SameRows = std::function<bool(int a, int b)>;
std::vector<float> area_average_rows(int width, int height, int channels, int out_width,
                                     int out_height, const RowSource& rows, const SameRows& same);

}  // namespace qrpic
