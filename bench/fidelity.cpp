#include "fidelity.h"

#include <array>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "vips_session.h"

namespace qrpic::bench {
namespace {

constexpr int kWindow = 11;
constexpr double kWindowSigma = 1.5;

std::array<double, kWindow> gaussian_window() {
    std::array<double, kWindow> w{};
    for (int i = 0; i < kWindow; ++i) {
        const double d = i - kWindow / 2;
        w[i] = std::exp(-d * d / (2 * kWindowSigma * kWindowSigma));
    }
    const double sum = std::accumulate(w.begin(), w.end(), 0.0);
    for (double& v : w) v /= sum;
    return w;
}

// The window-weighted mean of `p` at every position where the window fits inside.
Plane local_mean(const Plane& p) {
    static const auto window = gaussian_window();
    const int w = p.width - kWindow + 1, h = p.height - kWindow + 1;
    std::vector<double> rows(std::size_t(w) * p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int k = 0; k < kWindow; ++k) s += window[k] * p.values[std::size_t(y) * p.width + x + k];
            rows[std::size_t(y) * w + x] = s;
        }
    Plane out{w, h, std::vector<double>(std::size_t(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int k = 0; k < kWindow; ++k) s += window[k] * rows[std::size_t(y + k) * w + x];
            out.values[std::size_t(y) * w + x] = s;
        }
    return out;
}

Plane product(const Plane& a, const Plane& b) {
    Plane out{a.width, a.height, std::vector<double>(a.values.size())};
    for (std::size_t i = 0; i < out.values.size(); ++i) out.values[i] = a.values[i] * b.values[i];
    return out;
}

// Exact area averaging to 8 px per module from whole pixels per module: repeating every pixel
// 8/g times and box-averaging blocks of module_px/g, g their common divisor, weighs each source
// pixel by the area it shares with each target pixel.
vips::VImage to_working_resolution(vips::VImage v, int module_px) {
    const int g = std::gcd(module_px, kFidelityModulePx);
    const int up = kFidelityModulePx / g, down = module_px / g;
    if (up > 1) v = v.zoom(up, up);
    return down > 1 ? v.shrink(down, down) : v;
}

vips::VImage blurred_one_module(const vips::VImage& image) {
    // A small cut-off keeps the Gaussian's tails; vips' default drops them at a fifth of peak.
    return image.gaussblur(kFidelityModulePx, vips::VImage::option()
                                                  ->set("precision", VIPS_PRECISION_FLOAT)
                                                  ->set("min_ampl", 0.001));
}

Plane luma_of(const vips::VImage& image) {
    const vips::VImage y =
        image.recomb(vips::VImage::new_matrixv(3, 1, 0.299, 0.587, 0.114)).cast(VIPS_FORMAT_DOUBLE);
    Plane out{y.width(), y.height(), std::vector<double>(std::size_t(y.width()) * y.height())};
    std::size_t size = 0;
    void* data = y.write_to_memory(&size);
    std::copy_n(static_cast<const double*>(data), out.values.size(), out.values.data());
    g_free(data);
    return out;
}

vips::VImage as_lab(const vips::VImage& srgb) {
    return srgb.rint()
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .colourspace(VIPS_INTERPRETATION_LAB);
}

vips::VImage symbol_area(const Rendering& rendering) {
    return to_vips(rendering.picture)
        .crop(rendering.quiet_px, rendering.quiet_px, rendering.symbol_px, rendering.symbol_px);
}

}  // namespace

double ssim(const Plane& a, const Plane& b) {
    if (a.width != b.width || a.height != b.height)
        throw std::invalid_argument("ssim of planes of different sizes");
    if (a.width < kWindow || a.height < kWindow)
        throw std::invalid_argument("ssim of a plane smaller than its window");
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    const Plane mu_a = local_mean(a), mu_b = local_mean(b);
    const Plane aa = local_mean(product(a, a)), bb = local_mean(product(b, b));
    const Plane ab = local_mean(product(a, b));
    double sum = 0;
    for (std::size_t i = 0; i < mu_a.values.size(); ++i) {
        const double ma = mu_a.values[i], mb = mu_b.values[i];
        const double var_a = aa.values[i] - ma * ma, var_b = bb.values[i] - mb * mb;
        const double cov = ab.values[i] - ma * mb;
        sum += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (var_a + var_b + c2));
    }
    return sum / double(mu_a.values.size());
}

std::optional<Fidelity> measure_fidelity(const Rendering& rendering) {
    if (rendering.background.width == 0) return std::nullopt;
    if (rendering.background.width != rendering.symbol_px ||
        rendering.background.height != rendering.symbol_px)
        throw std::invalid_argument("the placed background does not cover the symbol area");
    const vips::VImage output = to_working_resolution(symbol_area(rendering), rendering.module_px);
    const vips::VImage background = to_working_resolution(to_vips(rendering.background), rendering.module_px);
    const vips::VImage output_far = blurred_one_module(output);
    const vips::VImage background_far = blurred_one_module(background);
    return Fidelity{ssim(luma_of(output_far), luma_of(background_far)),
                    ssim(luma_of(output), luma_of(background)),
                    as_lab(output_far).dE00(as_lab(background_far)).avg()};
}

}  // namespace qrpic::bench
