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

// For each output pixel along an axis of `in` pixels shrunk to `out`, the source pixels it
// covers and the share of its area each one has: output i takes the taps from first[i] to
// first[i + 1].
struct AreaTaps {
    std::vector<std::size_t> first;
    std::vector<int> source;
    std::vector<double> weight;
};

AreaTaps area_taps(int in, int out) {
    const double scale = double(in) / out;
    AreaTaps taps;
    taps.first.reserve(std::size_t(out) + 1);
    for (int i = 0; i < out; ++i) {
        taps.first.push_back(taps.source.size());
        const double lo = i * scale, hi = (i + 1) * scale;
        for (int j = int(lo); j < std::min(in, int(std::ceil(hi))); ++j) {
            const double overlap = std::min(hi, j + 1.0) - std::max(lo, double(j));
            if (overlap > 0) {
                taps.source.push_back(j);
                taps.weight.push_back(overlap / scale);
            }
        }
    }
    taps.first.push_back(taps.source.size());
    return taps;
}

// One row of `values` narrowed to the output's width, `channels` values a pixel, each output
// value summed over its taps in order from zero.
template <typename Value, std::size_t Channels>
void narrow_row(const Value* row, const AreaTaps& columns, std::size_t channels, double* out) {
    const std::size_t c = Channels > 0 ? Channels : channels;
    const std::size_t width = columns.first.size() - 1;
    for (std::size_t x = 0; x < width; ++x) {
        double* pixel = out + x * c;
        for (std::size_t k = 0; k < c; ++k) pixel[k] = 0.0;
        for (std::size_t t = columns.first[x]; t < columns.first[x + 1]; ++t) {
            const double weight = columns.weight[t];
            const Value* from = row + std::size_t(columns.source[t]) * c;
            for (std::size_t k = 0; k < c; ++k) pixel[k] += weight * double(from[k]);
        }
    }
}

template <typename Value>
void narrow_any(const Value* row, const AreaTaps& columns, std::size_t channels, double* out) {
    if (channels == 1) return narrow_row<Value, 1>(row, columns, channels, out);
    if (channels == 3) return narrow_row<Value, 3>(row, columns, channels, out);
    narrow_row<Value, 0>(row, columns, channels, out);
}

// Bytes and floats both widen to double exactly, so either gives the same result; bytes need
// no float copy of a whole picture first. Rows are narrowed one at a time as the output rows
// need them, so that only a row of intermediate values is held, not a whole narrowed picture;
// a row that `same` says holds the values of the row narrowed last is not narrowed again.
template <typename Value, typename Rows, typename Same>
std::vector<float> average_areas(int width, int height, int channels, int out_width,
                                 int out_height, const Rows& row_of, const Same& same) {
    const AreaTaps columns = area_taps(width, out_width);
    const AreaTaps rows = area_taps(height, out_height);
    const std::size_t c = std::size_t(channels);
    const std::size_t out_row = std::size_t(out_width) * c;
    std::vector<double> narrowed(out_row), sums(out_row);
    int narrowed_source = -1;
    std::vector<float> out(std::size_t(out_height) * out_row);
    for (int y = 0; y < out_height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (std::size_t t = rows.first[std::size_t(y)]; t < rows.first[std::size_t(y) + 1]; ++t) {
            const int source = rows.source[t];
            // Neighbouring output rows share the source row between them.
            if (narrowed_source < 0 || !same(source, narrowed_source))
                narrow_any<Value>(row_of(source), columns, c, narrowed.data());
            narrowed_source = source;
            const double weight = rows.weight[t];
            for (std::size_t i = 0; i < out_row; ++i) sums[i] += weight * narrowed[i];
        }
        std::copy(sums.begin(), sums.end(), out.begin() + std::ptrdiff_t(std::size_t(y) * out_row));
    }
    return out;
}

template <typename Value>
std::vector<float> average_areas(const std::vector<Value>& values, int width, int height,
                                 int channels, int out_width, int out_height) {
    const std::size_t stride = std::size_t(width) * std::size_t(channels);
    return average_areas<Value>(
        width, height, channels, out_width, out_height,
        [&](int y) { return &values[std::size_t(y) * stride]; },
        [](int a, int b) { return a == b; });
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

std::vector<float> area_average_rows(int width, int height, int channels, int out_width,
                                     int out_height, const RowSource& rows,
                                     const SameRows& same) {
    return average_areas<std::uint8_t>(width, height, channels, out_width, out_height, rows,
                                       same);
}

}  // namespace qrpic
