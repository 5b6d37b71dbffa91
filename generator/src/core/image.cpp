#include "image.h"

#include <algorithm>
#include <cmath>

namespace qrpic {

std::vector<std::uint8_t> luma_plane(const Image& image) {
    std::vector<std::uint8_t> out(std::size_t(image.width) * image.height);
    const std::uint8_t* p = image.rgb.data();
    for (auto& y : out) {
        y = to_byte(luma(p[0], p[1], p[2]));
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
    const double scale = double(in) / out;
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(out));
    for (int i = 0; i < out; ++i) {
        const double lo = i * scale, hi = (i + 1) * scale;
        for (int j = int(lo); j < std::min(in, int(std::ceil(hi))); ++j) {
            const double overlap = std::min(hi, j + 1.0) - std::max(lo, double(j));
            if (overlap > 0) taps[std::size_t(i)].push_back({j, overlap / scale});
        }
    }
    return taps;
}

// One row of `values` narrowed to the output's width, `channels` values a pixel.
template <typename Value>
void narrow_row(const Value* row, const std::vector<std::vector<Tap>>& columns,
                std::size_t channels, std::vector<double>& out) {
    std::fill(out.begin(), out.end(), 0.0);
    for (std::size_t x = 0; x < columns.size(); ++x)
        for (const Tap& t : columns[x])
            for (std::size_t k = 0; k < channels; ++k)
                out[x * channels + k] +=
                    t.weight * double(row[std::size_t(t.source) * channels + k]);
}

// Bytes and floats both widen to double exactly, so either gives the same result; bytes need
// no float copy of a whole picture first. Rows are narrowed one at a time as the output rows
// need them, so that only a row of intermediate values is held, not a whole narrowed picture.
template <typename Value>
std::vector<float> average_areas(const std::vector<Value>& values, int width, int height,
                                 int channels, int out_width, int out_height) {
    const auto columns = area_taps(width, out_width);
    const auto rows = area_taps(height, out_height);
    const std::size_t c = std::size_t(channels);
    const std::size_t out_row = std::size_t(out_width) * c;
    std::vector<double> narrowed(out_row), sums(out_row);
    int narrowed_source = -1;
    std::vector<float> out(std::size_t(out_height) * out_row);
    for (int y = 0; y < out_height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (const Tap& t : rows[std::size_t(y)]) {
            // Neighbouring output rows share the source row between them.
            if (t.source != narrowed_source)
                narrow_row(&values[std::size_t(t.source) * width * c], columns, c, narrowed);
            narrowed_source = t.source;
            for (std::size_t i = 0; i < out_row; ++i) sums[i] += t.weight * narrowed[i];
        }
        std::copy(sums.begin(), sums.end(), out.begin() + std::ptrdiff_t(std::size_t(y) * out_row));
    }
    return out;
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
