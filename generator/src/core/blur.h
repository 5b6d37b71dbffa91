// The separable Gaussian blur of the renderer's model and of the camera model, run on bands of
// rows in parallel.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "parallel.h"

namespace qrpic {

// `in` (`channels` interleaved values a pixel, width × height, rows top to bottom) convolved
// with `kernel` along x and then along y, edges repeated, each value finished by `finish` into
// `out` (the same layout). Every sum adds its taps in kernel order, starting from zero, in
// `Value` arithmetic, so that the result does not depend on how the rows are shared out.
//
// A band of output rows needs the x pass of its rows and of `radius` rows either side; each
// band makes those itself, into a buffer of its own, so that the bands never wait for one
// another and no x pass of the whole picture is held. The loops run along rows, tap by tap,
// over contiguous memory, so that they vectorise.
template <typename Value, typename In, typename Out, typename Finish>
void separable_blur(const In* in, int width, int height, int channels,
                    const std::vector<Value>& kernel, Out* out, const Finish& finish,
                    int threads) {
    if (width <= 0 || height <= 0) return;
    const int radius = int(kernel.size() / 2);
    const std::size_t c = std::size_t(channels);
    const std::size_t stride = std::size_t(width) * c;
    // Bands much taller than the kernel, so that the rows made twice stay a small share; a
    // band a thread at least, several where the picture is tall enough to even out the load.
    const int wanted = std::max(1, threads_for(threads));
    const int min_band = std::max(32, 4 * radius);
    const int bands = std::clamp(height / min_band, 1, 4 * wanted);
    const int band_rows = (height + bands - 1) / bands;

    for_each_index(bands, wanted, [&](int band) {
        const int y0 = band * band_rows, y1 = std::min(height, y0 + band_rows);
        if (y0 >= y1) return;
        // The x pass of source rows [lo, hi], which the band's rows reach with edges repeated.
        const int lo = std::max(0, y0 - radius), hi = std::min(height - 1, y1 - 1 + radius);
        std::vector<Value> rows(std::size_t(hi - lo + 1) * stride);
        std::vector<Value> padded(stride + 2 * std::size_t(radius) * c);
        for (int y = lo; y <= hi; ++y) {
            const In* source = in + std::size_t(y) * stride;
            for (int i = 0; i < radius; ++i)
                for (std::size_t k = 0; k < c; ++k) {
                    padded[std::size_t(i) * c + k] = Value(source[k]);
                    padded[stride + std::size_t(radius + i) * c + k] = Value(source[stride - c + k]);
                }
            for (std::size_t i = 0; i < stride; ++i)
                padded[std::size_t(radius) * c + i] = Value(source[i]);
            Value* sum = &rows[std::size_t(y - lo) * stride];
            std::fill_n(sum, stride, Value(0));
            for (std::size_t k = 0; k < kernel.size(); ++k) {
                const Value weight = kernel[k];
                const Value* tap = padded.data() + k * c;
                for (std::size_t i = 0; i < stride; ++i) sum[i] += weight * tap[i];
            }
        }
        std::vector<Value> sum(stride);
        for (int y = y0; y < y1; ++y) {
            std::fill(sum.begin(), sum.end(), Value(0));
            for (int k = -radius; k <= radius; ++k) {
                const Value weight = kernel[std::size_t(k + radius)];
                const Value* tap = &rows[std::size_t(std::clamp(y + k, 0, height - 1) - lo) * stride];
                for (std::size_t i = 0; i < stride; ++i) sum[i] += weight * tap[i];
            }
            Out* row = out + std::size_t(y) * stride;
            for (std::size_t i = 0; i < stride; ++i) row[i] = finish(sum[i]);
        }
    });
}

}  // namespace qrpic
