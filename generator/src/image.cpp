/*
 * Turns an 8-bit RGB picture into one luma byte per pixel, and resizes interleaved samples by area
 * averaging. The averaging treats the two axes separately: area_taps lists the source pixels and
 * weights for each output position along one axis, and average_areas applies the column lists
 * first and the row lists to that result. Both public overloads run the same template.
 */
#include "image.h"

#include <algorithm>
#include <cmath>

namespace qrpic {

std::vector<std::uint8_t> luma_plane(const Image& image) {
    std::vector<std::uint8_t> out(std::size_t(image.width) * image.height);
    const std::uint8_t* p = image.rgb.data();
    for (auto& y : out) {
        // The three weights add up to 1, so the rounded value stays within 0 to 255 and the cast
        // loses nothing.
        y = std::uint8_t(std::lround(luma(p[0], p[1], p[2])));
        p += 3;
    }
    return out;
}

namespace {

struct Tap {
    int source;
    double weight;
};

// For each output pixel along an axis of `in` pixels shrunk to `out`, the source pixels it
// covers and the share of its area each one has.
std::vector<std::vector<Tap>> area_taps(int in, int out) {
    // Shrinking 5 pixels to 2 gives a scale of 2.5: output 0 covers 0 to 2.5, so pixels 0, 1 and 2
    // weigh 0.4, 0.4 and 0.2, and output 1 takes 0.2, 0.4 and 0.4 of pixels 2, 3 and 4.
    const double scale = double(in) / out;
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(out));
    for (int i = 0; i < out; ++i) {
        const double lo = i * scale, hi = (i + 1) * scale;
        // Rounding can put the last `hi` slightly above `in`; the min keeps the index from going
        // past the last source pixel.
        for (int j = int(lo); j < std::min(in, int(std::ceil(hi))); ++j) {
            const double overlap = std::min(hi, j + 1.0) - std::max(lo, double(j));
            if (overlap > 0) taps[std::size_t(i)].push_back({j, overlap / scale});
        }
    }
    return taps;
}

// Bytes and floats both widen to double exactly, so either gives the same result; bytes need
// no float copy of a whole picture first.
template <typename Value>
std::vector<float> average_areas(const std::vector<Value>& values, int width, int height,
                                 int channels, int out_width, int out_height) {
    const auto columns = area_taps(width, out_width);
    const auto rows = area_taps(height, out_height);
    const std::size_t c = std::size_t(channels);
    // Already out_width wide but still of the source height, so the second pass must step by
    // out_width, not width.
    std::vector<double> narrowed(std::size_t(out_width) * height * c, 0.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < out_width; ++x) {
            double* sum = &narrowed[(std::size_t(y) * out_width + x) * c];
            for (const Tap& t : columns[std::size_t(x)])
                for (std::size_t k = 0; k < c; ++k)
                    sum[k] += t.weight * double(values[(std::size_t(y) * width + t.source) * c + k]);
        }
    std::vector<double> sums(std::size_t(out_width) * out_height * c, 0.0);
    for (int y = 0; y < out_height; ++y)
        for (int x = 0; x < out_width; ++x) {
            double* sum = &sums[(std::size_t(y) * out_width + x) * c];
            for (const Tap& t : rows[std::size_t(y)])
                for (std::size_t k = 0; k < c; ++k)
                    sum[k] += t.weight * narrowed[(std::size_t(t.source) * out_width + x) * c + k];
        }
    // Both passes add up in double, so the values are rounded to float only once, here.
    return std::vector<float>(sums.begin(), sums.end());
}

}  // namespace

std::vector<float> area_average(const std::vector<float>& values, int width, int height,
                                int channels, int out_width, int out_height) {
    return average_areas(values, width, height, channels, out_width, out_height);
}

std::vector<float> area_average(const std::vector<std::uint8_t>& values, int width, int height,
                                int channels, int out_width, int out_height) {
    return average_areas(values, width, height, channels, out_width, out_height);
}

}  // namespace qrpic
