// The separable Gaussian blur of the renderer's model and of the camera model, run on bands of
// rows in parallel.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "parallel.h"

namespace qrpic {

namespace blur_detail {

// out[i] = finish(sum over k of kernel[k] * taps[k][i]) for i in [0, n), the sum added in
// kernel order from zero, into `sum` (n values). Tap by tap along the whole row, so that the
// inner loop runs over contiguous memory and vectorises.
template <typename Value, typename Out, typename Finish>
void weighted_sums(const Value* const* taps, const std::vector<Value>& kernel, std::size_t n,
                   Value* sum, Out* out, const Finish& finish) {
    std::fill_n(sum, n, Value(0));
    for (std::size_t k = 0; k < kernel.size(); ++k) {
        const Value weight = kernel[k];
        const Value* tap = taps[k];
        for (std::size_t i = 0; i < n; ++i) sum[i] += weight * tap[i];
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = finish(sum[i]);
}

}  // namespace blur_detail

// `in` (`channels` interleaved values a pixel, width × height, rows top to bottom) convolved
// with `kernel` along x and then along y, edges repeated, each value finished by `finish` into
// `out` (the same layout). Every sum adds its taps in kernel order, starting from zero, in
// `Value` arithmetic, so that the result does not depend on how the rows are shared out.
//
// A band of output rows needs the x pass of its rows and of `radius` rows either side; each
// band makes those itself, into a buffer of its own, so that the bands never wait for one
// another and no x pass of the whole picture is held. The loops run along rows over contiguous
// memory, so that they vectorise.
template <typename Value, typename In, typename Out, typename Finish>
void separable_blur(const In* in, int width, int height, int channels,
                    const std::vector<Value>& kernel, Out* out, const Finish& finish,
                    int threads) {
    if (width <= 0 || height <= 0) return;
    const int radius = int(kernel.size() / 2);
    const std::size_t c = std::size_t(channels);
    const std::size_t stride = std::size_t(width) * c;
    // Bands much taller than the kernel, so that the rows made twice stay under a quarter more,
    // and each with work enough to outweigh starting a thread: a small plane is blurred on the
    // caller's thread alone. Several bands a thread where there are enough, to even out the load.
    const int wanted = std::max(1, threads_for(threads));
    const int min_band = std::max(64, 8 * radius);
    const double work = 2.0 * double(stride) * height * double(kernel.size());
    const int by_work = int(work / 4e6);
    const int bands = std::clamp(std::min(height / min_band, by_work), 1, 4 * wanted);
    const int band_rows = (height + bands - 1) / bands;

    for_each_index(bands, std::min(wanted, bands), [&](int band) {
        const int y0 = band * band_rows, y1 = std::min(height, y0 + band_rows);
        if (y0 >= y1) return;
        // The x pass of source rows [lo, hi], which the band's rows reach with edges repeated.
        const int lo = std::max(0, y0 - radius), hi = std::min(height - 1, y1 - 1 + radius);
        // Every value is written before it is read.
        const std::unique_ptr<Value[]> rows(new Value[std::size_t(hi - lo + 1) * stride]);
        std::vector<Value> padded(stride + 2 * std::size_t(radius) * c);
        std::vector<const Value*> taps(kernel.size());
        std::vector<Value> sum(stride);
        for (int y = lo; y <= hi; ++y) {
            const In* source = in + std::size_t(y) * stride;
            for (int i = 0; i < radius; ++i)
                for (std::size_t k = 0; k < c; ++k) {
                    padded[std::size_t(i) * c + k] = Value(source[k]);
                    padded[stride + std::size_t(radius + i) * c + k] = Value(source[stride - c + k]);
                }
            for (std::size_t i = 0; i < stride; ++i)
                padded[std::size_t(radius) * c + i] = Value(source[i]);
            for (std::size_t k = 0; k < kernel.size(); ++k) taps[k] = padded.data() + k * c;
            Value* row = &rows[std::size_t(y - lo) * stride];
            blur_detail::weighted_sums(taps.data(), kernel, stride, row, row,
                                       [](Value v) { return v; });
        }
        for (int y = y0; y < y1; ++y) {
            for (int k = -radius; k <= radius; ++k)
                taps[std::size_t(k + radius)] =
                    &rows[std::size_t(std::clamp(y + k, 0, height - 1) - lo) * stride];
            blur_detail::weighted_sums(taps.data(), kernel, stride, sum.data(),
                                       out + std::size_t(y) * stride, finish);
        }
    });
}

}  // namespace qrpic
