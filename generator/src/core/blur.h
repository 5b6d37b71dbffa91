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
// Each pass runs over bands of rows on up to `threads` threads, with work enough in each band
// to outweigh handing it to a thread: a small plane is blurred on the caller's thread alone.
template <typename Value, typename In, typename Out, typename Finish>
void separable_blur(const In* in, int width, int height, int channels,
                    const std::vector<Value>& kernel, Out* out, const Finish& finish,
                    int threads) {
    if (width <= 0 || height <= 0) return;
    const int radius = int(kernel.size() / 2);
    const std::size_t c = std::size_t(channels);
    const std::size_t stride = std::size_t(width) * c;
    const int wanted = std::max(1, threads_for(threads));
    const double work = double(stride) * height * double(kernel.size());
    const int bands = std::clamp(std::min(height / 16, int(work / 2e6)), 1, 4 * wanted);
    const int band_rows = (height + bands - 1) / bands;
    const int band_threads = std::min(wanted, bands);

    // Row y blurred along x into `row`, through `padded` (the row with its edges repeated).
    const auto across = [&](int y, std::vector<Value>& padded, std::vector<const Value*>& taps,
                            Value* row) {
        const In* source = in + std::size_t(y) * stride;
        for (int i = 0; i < radius; ++i)
            for (std::size_t k = 0; k < c; ++k) {
                padded[std::size_t(i) * c + k] = Value(source[k]);
                padded[stride + std::size_t(radius + i) * c + k] = Value(source[stride - c + k]);
            }
        for (std::size_t i = 0; i < stride; ++i)
            padded[std::size_t(radius) * c + i] = Value(source[i]);
        blur_detail::weighted_sums(taps.data(), kernel, stride, row, row,
                                   [](Value v) { return v; });
    };
    const auto padding = [&](std::vector<Value>& padded, std::vector<const Value*>& taps) {
        padded.resize(stride + 2 * std::size_t(radius) * c);
        taps.resize(kernel.size());
        for (std::size_t k = 0; k < kernel.size(); ++k) taps[k] = padded.data() + k * c;
    };

    if (band_threads == 1) {
        // On one thread the rows blurred along x are kept only while rows further down need
        // them: a ring of the kernel's height, not a plane as large as the picture.
        const int ring = std::min(height, 2 * radius + 1);
        const std::unique_ptr<Value[]> rows(new Value[std::size_t(ring) * stride]);
        std::vector<Value> padded;
        std::vector<const Value*> across_taps;
        padding(padded, across_taps);
        std::vector<const Value*> taps(kernel.size());
        std::vector<Value> sum(stride);
        int next = 0;  // the next row to blur along x
        for (int y = 0; y < height; ++y) {
            for (const int last = std::min(height - 1, y + radius); next <= last; ++next)
                across(next, padded, across_taps, &rows[std::size_t(next % ring) * stride]);
            for (int k = -radius; k <= radius; ++k)
                taps[std::size_t(k + radius)] =
                    &rows[std::size_t(std::clamp(y + k, 0, height - 1) % ring) * stride];
            blur_detail::weighted_sums(taps.data(), kernel, stride, sum.data(),
                                       out + std::size_t(y) * stride, finish);
        }
        return;
    }

    // Every value is written before it is read. The caller's thread keeps the storage for its
    // next blur: the renderer blurs planes of the same size a few dozen times a picture, and a
    // plane mapped afresh each time is faulted in afresh.
    thread_local std::vector<Value> storage;
    if (storage.size() < std::size_t(height) * stride) storage.resize(std::size_t(height) * stride);
    Value* const rows = storage.data();
    for_each_index(bands, band_threads, [&](int band) {
        std::vector<Value> padded;
        std::vector<const Value*> taps;
        padding(padded, taps);
        const int y1 = std::min(height, (band + 1) * band_rows);
        for (int y = band * band_rows; y < y1; ++y)
            across(y, padded, taps, &rows[std::size_t(y) * stride]);
    });
    for_each_index(bands, band_threads, [&](int band) {
        std::vector<const Value*> taps(kernel.size());
        std::vector<Value> sum(stride);
        const int y1 = std::min(height, (band + 1) * band_rows);
        for (int y = band * band_rows; y < y1; ++y) {
            for (int k = -radius; k <= radius; ++k)
                taps[std::size_t(k + radius)] =
                    &rows[std::size_t(std::clamp(y + k, 0, height - 1)) * stride];
            blur_detail::weighted_sums(taps.data(), kernel, stride, sum.data(),
                                       out + std::size_t(y) * stride, finish);
        }
    });
}

}  // namespace qrpic
