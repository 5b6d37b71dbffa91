/*
 * Scores how closely the symbol area of a rendering still resembles the background placed under
 * it. measure_fidelity checks the sizes and then takes two routes: one averages each module to a
 * single pixel in linear light, the other resamples both pictures with vips to kFidelityModulePx
 * per module and compares them sharp and blurred. Both routes end in ssim on luma planes, while
 * the colour difference comes from ciede2000 on the first and from vips' dE00 on the second. The
 * state kept between calls is two constant tables, each built on first use.
 */
#include "fidelity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "vips_session.h"

namespace qrpic::bench {
namespace {

// Odd, so that the window has a centre sample; ssim rejects planes narrower or lower than this.
constexpr int kWindow = 11;
constexpr double kWindowSigma = 1.5;

std::array<double, kWindow> gaussian_window() {
    std::array<double, kWindow> w{};
    for (int i = 0; i < kWindow; ++i) {
        // d runs from -5 to 5, and the outermost weight is exp(-25 / 4.5), about 0.004 of the
        // centre's.
        const double d = i - kWindow / 2;
        w[i] = std::exp(-d * d / (2 * kWindowSigma * kWindowSigma));
    }
    const double sum = std::accumulate(w.begin(), w.end(), 0.0);
    // With weights that sum to 1, a flat plane keeps its value as its local mean.
    for (double& v : w) v /= sum;
    return w;
}

// The window-weighted mean of `p` at every position where the window fits inside.
Plane local_mean(const Plane& p) {
    static const auto window = gaussian_window();
    // A plane 21 wide has 11 window positions. Both sizes must be at least kWindow or these counts
    // drop to zero or below, which ssim rules out before calling.
    const int w = p.width - kWindow + 1, h = p.height - kWindow + 1;
    std::vector<double> rows(std::size_t(w) * p.height);
    // The 2-D Gaussian is separable, so a row pass followed by a column pass needs 22 products per
    // position instead of 121. The row pass keeps the full height because the column pass reads
    // kWindow rows for each output row.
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

// Supplies the squares and cross products whose local means give ssim its variances and
// covariance. Both planes must have the same size, as the loop runs over a's count.
Plane product(const Plane& a, const Plane& b) {
    Plane out{a.width, a.height, std::vector<double>(a.values.size())};
    for (std::size_t i = 0; i < out.values.size(); ++i) out.values[i] = a.values[i] * b.values[i];
    return out;
}

// Exact area averaging to 8 px per module from whole pixels per module: repeating every pixel
// 8/g times and box-averaging blocks of module_px/g, g their common divisor, weighs each source
// pixel by the area it shares with each target pixel.
vips::VImage to_working_resolution(vips::VImage v, int module_px) {
    // For module_px 12 the divisor is 4, so pixels are doubled and then averaged in blocks of 3:
    // 12 * 2 / 3 = 8. For 16 there is no enlarging, just a shrink by 2.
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

// Expects three bands, which the 3 x 1 matrix folds into one.
Plane luma_of(const vips::VImage& image) {
    const vips::VImage y =
        image.recomb(vips::VImage::new_matrixv(3, 1, 0.299, 0.587, 0.114)).cast(VIPS_FORMAT_DOUBLE);
    Plane out{y.width(), y.height(), std::vector<double>(std::size_t(y.width()) * y.height())};
    std::size_t size = 0;
    // The buffer belongs to the caller and has to be released with g_free. The cast to double
    // above is what makes reading it as doubles valid.
    void* data = y.write_to_memory(&size);
    std::copy_n(static_cast<const double*>(data), out.values.size(), out.values.data());
    g_free(data);
    return out;
}

vips::VImage as_lab(const vips::VImage& srgb) {
    // Blurred pictures hold fractions, and a cast to UCHAR drops them, so rint comes first. The
    // copy changes just the tag, from which colourspace picks its conversion.
    return srgb.rint()
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .colourspace(VIPS_INTERPRETATION_LAB);
}

// Cuts off the quiet zone so that the pixels line up with the background, which spans the symbol
// alone.
vips::VImage symbol_area(const Rendering& rendering) {
    return to_vips(rendering.picture)
        .crop(rendering.quiet_px, rendering.quiet_px, rendering.symbol_px, rendering.symbol_px);
}

double to_linear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double to_srgb(double v) {
    // Keeps rounding errors from the averaging and blurring out of the curve.
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// One pixel a module, each the mean of its module's pixels in linear light, RGB in [0, 1].
std::vector<double> module_means(const Image& picture, int x0, int y0, int modules,
                                 int module_px) {
    // A byte has 256 possible values, so the costly power is computed once per value instead of
    // three times per pixel.
    static const auto linear = [] {
        std::array<double, 256> table{};
        for (int i = 0; i < 256; ++i) table[std::size_t(i)] = to_linear(i / 255.0);
        return table;
    }();
    std::vector<double> means(std::size_t(modules) * modules * 3, 0.0);
    for (int y = 0; y < modules * module_px; ++y)
        for (int x = 0; x < modules * module_px; ++x) {
            const std::uint8_t* p = picture.at(x0 + x, y0 + y);
            // Integer division finds the module: with 10 px modules and 21 modules a side, pixel
            // (23, 41) falls in column 2, row 4, so its sums start at (4 * 21 + 2) * 3 = 258.
            double* m = &means[(std::size_t(y / module_px) * modules + x / module_px) * 3];
            for (int c = 0; c < 3; ++c) m[c] += linear[p[c]];
        }
    // Each module has summed module_px squared pixels per channel.
    for (double& m : means) m /= double(module_px) * module_px;
    return means;
}

// A Gaussian blur of sigma one pixel over interleaved RGB, edges extended.
std::vector<double> blurred_one_pixel(const std::vector<double>& in, int side) {
    // Four sigmas out the weight is exp(-8), about 0.0003, so little is lost by stopping there.
    constexpr int radius = 4;
    std::array<double, 2 * radius + 1> kernel{};
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[std::size_t(i + radius)] = std::exp(-0.5 * i * i);
    for (double& k : kernel) k /= sum;
    const auto pass = [&](const std::vector<double>& from, bool along_x) {
        std::vector<double> to(from.size(), 0.0);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                for (int k = -radius; k <= radius; ++k) {
                    // Positions beyond an edge read the edge pixel, so the weights still sum to 1
                    // there and the borders don't darken.
                    const int sx = along_x ? std::clamp(x + k, 0, side - 1) : x;
                    const int sy = along_x ? y : std::clamp(y + k, 0, side - 1);
                    for (int c = 0; c < 3; ++c)
                        to[(std::size_t(y) * side + x) * 3 + c] +=
                            kernel[std::size_t(k + radius)] *
                            from[(std::size_t(sy) * side + sx) * 3 + c];
                }
        return to;
    };
    // Blurring along x and then along y equals one pass with the square kernel, at 18 products per
    // value instead of 81.
    return pass(pass(in, true), false);
}

void srgb_to_lab(const double rgb[3], double lab[3]) {
    const double r = to_linear(rgb[0]), g = to_linear(rgb[1]), b = to_linear(rgb[2]);
    // Dividing by the white point makes sRGB white come out near (1, 1, 1), hence L near 100 with
    // a and b near 0.
    const double xyz[3] = {(0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047,
                           0.2126729 * r + 0.7151522 * g + 0.0721750 * b,
                           (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883};
    double f[3];
    // Below 216 / 24389, about 0.0089, a straight line replaces the cube root, whose slope grows
    // without bound towards zero. Black gives 16 / 116 and so L = 0.
    for (int i = 0; i < 3; ++i)
        f[i] = xyz[i] > 216.0 / 24389 ? std::cbrt(xyz[i]) : (24389.0 / 27 * xyz[i] + 16) / 116;
    lab[0] = 116 * f[1] - 16;
    lab[1] = 500 * (f[0] - f[1]);
    lab[2] = 200 * (f[1] - f[2]);
}

struct ModuleMeasure {
    double ssim, delta_e00;
};

// Averaging and blurring stay in linear light, and the conversion back to sRGB comes after both;
// swapping the order would change the scores. Index 0 is the rendering, index 1 the background.
// Fewer than 11 modules a side makes ssim throw.
ModuleMeasure measure_at_module_scale(const Rendering& rendering) {
    const int modules = rendering.symbol_px / rendering.module_px;
    std::array<std::vector<double>, 2> srgb;
    const std::array<std::vector<double>, 2> linear = {
        blurred_one_pixel(module_means(rendering.picture, rendering.quiet_px, rendering.quiet_px,
                                       modules, rendering.module_px), modules),
        blurred_one_pixel(module_means(rendering.background, 0, 0, modules, rendering.module_px),
                          modules)};
    std::array<Plane, 2> lumas;
    for (int i = 0; i < 2; ++i) {
        srgb[i].resize(linear[i].size());
        std::transform(linear[i].begin(), linear[i].end(), srgb[i].begin(), to_srgb);
        lumas[i] = {modules, modules, std::vector<double>(std::size_t(modules) * modules)};
        for (std::size_t p = 0; p < lumas[i].values.size(); ++p)
            lumas[i].values[p] = 0.299 * srgb[i][3 * p] + 0.587 * srgb[i][3 * p + 1] +
                                 0.114 * srgb[i][3 * p + 2];
    }
    double delta = 0;
    for (std::size_t p = 0; p < lumas[0].values.size(); ++p) {
        double a[3], b[3];
        srgb_to_lab(&srgb[0][3 * p], a);
        srgb_to_lab(&srgb[1][3 * p], b);
        delta += ciede2000(a, b);
    }
    // The lumas lie in 0 to 1, so the data range is 1 here instead of ssim's default of 255.
    return {ssim(lumas[0], lumas[1], 1.0), delta / double(lumas[0].values.size())};
}

}  // namespace

// Both colours are converted to lightness, chroma and hue, and each difference is divided by a
// weight that depends on the pair's means. Equal colours give 0.
double ciede2000(const double lab1[3], const double lab2[3]) {
    constexpr double pi = 3.14159265358979323846;
    const auto degrees = [](double radians) { return radians * 180 / pi; };
    const auto radians = [](double degrees) { return degrees * pi / 180; };
    const double c1 = std::hypot(lab1[1], lab1[2]), c2 = std::hypot(lab2[1], lab2[2]);
    const double c_mean7 = std::pow((c1 + c2) / 2, 7);
    // Stretches a for weak colours: g is 0.5 for greys and falls towards 0 as the mean chroma
    // rises well past 25.
    const double g = 0.5 * (1 - std::sqrt(c_mean7 / (c_mean7 + std::pow(25.0, 7))));
    const double a1 = (1 + g) * lab1[1], a2 = (1 + g) * lab2[1];
    const double cp1 = std::hypot(a1, lab1[2]), cp2 = std::hypot(a2, lab2[2]);
    const auto hue = [&](double a, double b) {
        // A grey has no hue; 0 is used so that the sum below reduces to the other colour's hue.
        if (a == 0 && b == 0) return 0.0;
        const double h = degrees(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(a1, lab1[2]), h2 = hue(a2, lab2[2]);
    const double dl = lab2[0] - lab1[0], dc = cp2 - cp1;
    double dh = 0;
    // Takes the short way round the circle: from 350 to 10 degrees the raw difference is -340,
    // which becomes 20. If either colour is grey the difference stays 0.
    if (cp1 * cp2 != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        else if (dh < -180) dh += 360;
    }
    const double dhh = 2 * std::sqrt(cp1 * cp2) * std::sin(radians(dh / 2));
    const double l_mean = (lab1[0] + lab2[0]) / 2, c_mean = (cp1 + cp2) / 2;
    // When either colour is grey, the sum already equals the other's hue and is not halved.
    double h_mean = h1 + h2;
    if (cp1 * cp2 != 0) {
        if (std::abs(h1 - h2) <= 180) h_mean = (h1 + h2) / 2;
        else h_mean = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos(radians(h_mean - 30)) +
                     0.24 * std::cos(radians(2 * h_mean)) +
                     0.32 * std::cos(radians(3 * h_mean + 6)) -
                     0.20 * std::cos(radians(4 * h_mean - 63));
    const double d_theta = 30 * std::exp(-std::pow((h_mean - 275) / 25, 2));
    const double c_mean_7 = std::pow(c_mean, 7);
    const double rc = 2 * std::sqrt(c_mean_7 / (c_mean_7 + std::pow(25.0, 7)));
    const double l_offset2 = (l_mean - 50) * (l_mean - 50);
    const double sl = 1 + 0.015 * l_offset2 / std::sqrt(20 + l_offset2);
    const double sc = 1 + 0.045 * c_mean, sh = 1 + 0.015 * c_mean * t;
    // Couples the chroma and hue differences for saturated colours around hue 275; far from it
    // d_theta is close to 0 and the term fades.
    const double rt = -std::sin(radians(2 * d_theta)) * rc;
    return std::sqrt((dl / sl) * (dl / sl) + (dc / sc) * (dc / sc) + (dhh / sh) * (dhh / sh) +
                     rt * (dc / sc) * (dhh / sh));
}

// Identical planes score 1. The score averages one value per window position, each built from
// local means, variances and the covariance.
double ssim(const Plane& a, const Plane& b, double data_range) {
    if (a.width != b.width || a.height != b.height)
        throw std::invalid_argument("ssim of planes of different sizes");
    if (a.width < kWindow || a.height < kWindow)
        throw std::invalid_argument("ssim of a plane smaller than its window");
    // The constants keep the quotient defined when a window is black or flat. For flat planes of
    // 100 and 110 at range 255, the contrast part is c2 / c2 = 1 and the score is 22006.5 /
    // 22106.5, about 0.995.
    const double c1 = (0.01 * data_range) * (0.01 * data_range);
    const double c2 = (0.03 * data_range) * (0.03 * data_range);
    const Plane mu_a = local_mean(a), mu_b = local_mean(b);
    const Plane aa = local_mean(product(a, a)), bb = local_mean(product(b, b));
    const Plane ab = local_mean(product(a, b));
    double sum = 0;
    for (std::size_t i = 0; i < mu_a.values.size(); ++i) {
        const double ma = mu_a.values[i], mb = mu_b.values[i];
        // The variance is the mean of the squares minus the square of the mean, so all five planes
        // need the same window.
        const double var_a = aa.values[i] - ma * ma, var_b = bb.values[i] - mb * mb;
        const double cov = ab.values[i] - ma * mb;
        sum += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (var_a + var_b + c2));
    }
    return sum / double(mu_a.values.size());
}

std::optional<Fidelity> measure_fidelity(const Rendering& rendering) {
    // A width of 0 marks a rendering made without a background.
    if (rendering.background.width == 0) return std::nullopt;
    // The comparisons go pixel by pixel, so a background of another size can't be lined up with
    // the symbol.
    if (rendering.background.width != rendering.symbol_px ||
        rendering.background.height != rendering.symbol_px)
        throw std::invalid_argument("the placed background does not cover the symbol area");
    const vips::VImage output = to_working_resolution(symbol_area(rendering), rendering.module_px);
    const vips::VImage background = to_working_resolution(to_vips(rendering.background), rendering.module_px);
    const vips::VImage output_far = blurred_one_module(output);
    const vips::VImage background_far = blurred_one_module(background);
    const ModuleMeasure at_modules = measure_at_module_scale(rendering);
    // The values are matched to Fidelity's fields by position: reordering the fields there without
    // changing this list would silently swap figures.
    return Fidelity{at_modules.ssim, at_modules.delta_e00,
                    ssim(luma_of(output_far), luma_of(background_far)),
                    ssim(luma_of(output), luma_of(background)),
                    as_lab(output_far).dE00(as_lab(background_far)).avg()};
}

}  // namespace qrpic::bench
