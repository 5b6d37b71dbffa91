#include "camera.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <utility>

#include "blur.h"

namespace qrpic::camera {
namespace {

// A phone camera framing a code that fills a good part of the view resolves about this many
// pixels per module; every degradation except the resolution ones starts from it.
constexpr double kCameraModulePx = 4.0;

std::uint8_t clamp_to_byte(double v) { return to_byte(v); }

// ---- resolution -------------------------------------------------------------------------

// True area averaging for any factor: common resamplers average only whole factors and hand the
// rest to an interpolating kernel.
Image area_shrink(const Image& picture, int out_w, int out_h) {
    const std::vector<float> shrunk =
        qrpic::area_average(picture.rgb, picture.width, picture.height, 3, out_w, out_h);
    Image out(out_w, out_h);
    std::transform(shrunk.begin(), shrunk.end(), out.rgb.begin(), clamp_to_byte);
    return out;
}

// A picture already coarser than asked for is left alone: enlarging it would invent detail
// no camera sees.
Image shrink_to(const Image& picture, Geometry geometry, double module_px) {
    if (geometry.module_px <= module_px) return picture;
    const double factor = geometry.module_px / module_px;
    return area_shrink(picture, std::max(1, int(std::lround(picture.width / factor))),
                        std::max(1, int(std::lround(picture.height / factor))));
}

Geometry at_camera_resolution(Geometry geometry) {
    return {std::min(geometry.module_px, kCameraModulePx)};
}

// ---- optics and sensor ------------------------------------------------------------------

// A Gaussian kernel sampled at whole pixels, its tails kept down to half a percent of the peak
// (a lens does not cut them off), normalised to sum 1.
std::vector<double> gaussian_kernel(double sigma_px) {
    const int radius = std::max(1, int(std::ceil(sigma_px * std::sqrt(-2.0 * std::log(0.005)))));
    std::vector<double> kernel(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[std::size_t(i + radius)] = std::exp(-0.5 * i * i / (sigma_px * sigma_px));
    for (double& k : kernel) k /= sum;
    return kernel;
}

// Blurs run on the caller's thread: the captures they belong to run in parallel already.
Image gaussian_blur(const Image& picture, double sigma_px) {
    Image out(picture.width, picture.height);
    separable_blur(picture.rgb.data(), picture.width, picture.height, 3, gaussian_kernel(sigma_px),
                   out.rgb.data(), clamp_to_byte, 1);
    return out;
}

Image affine_levels(const Image& picture, double gain, double offset) {
    Image out = picture;
    for (auto& v : out.rgb) v = clamp_to_byte(gain * v + offset);
    return out;
}

Image gaussian_noise(const Image& picture, double sigma, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    Image out = picture;
    for (auto& v : out.rgb) v = clamp_to_byte(v + noise(generator));
    return out;
}

// ---- geometry ---------------------------------------------------------------------------

struct Point {
    double x, y;
};

// A projective map of the plane, h[8] normalised to 1.
class Homography {
public:
    // The map that takes each of `from` to the corresponding point of `to`.
    static Homography mapping(const std::array<Point, 4>& from, const std::array<Point, 4>& to) {
        std::array<std::array<double, 9>, 8> system{};
        for (int i = 0; i < 4; ++i) {
            const auto [x, y] = from[i];
            const auto [u, v] = to[i];
            system[2 * i] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
            system[2 * i + 1] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        }
        return Homography(solve(system));
    }

    Point operator()(Point p) const {
        const double w = h_[6] * p.x + h_[7] * p.y + 1.0;
        return {(h_[0] * p.x + h_[1] * p.y + h_[2]) / w, (h_[3] * p.x + h_[4] * p.y + h_[5]) / w};
    }

private:
    explicit Homography(std::array<double, 8> h) : h_(h) {}

    // Gauss-Jordan elimination with partial pivoting on the augmented 8x9 system.
    static std::array<double, 8> solve(std::array<std::array<double, 9>, 8> m) {
        for (int col = 0; col < 8; ++col) {
            int pivot = col;
            for (int r = col + 1; r < 8; ++r)
                if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
            std::swap(m[col], m[pivot]);
            for (int r = 0; r < 8; ++r) {
                if (r == col) continue;
                const double f = m[r][col] / m[col][col];
                for (int c = col; c < 9; ++c) m[r][c] -= f * m[col][c];
            }
        }
        std::array<double, 8> h{};
        for (int i = 0; i < 8; ++i) h[i] = m[i][8] / m[i][i];
        return h;
    }

    std::array<double, 8> h_;
};

// A picture of out_w × out_h whose pixel centres come from `source_of` (continuous
// coordinates, a pixel's centre half a pixel in), sampled bilinearly, white outside.
template <typename Map>
Image resample(const Image& picture, int out_w, int out_h, Map source_of) {
    auto value = [&](int x, int y, int c) -> double {
        if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return 255.0;
        return picture.at(x, y)[c];
    };
    Image out(out_w, out_h);
    for (int y = 0; y < out_h; ++y)
        for (int x = 0; x < out_w; ++x) {
            const Point s = source_of(x + 0.5, y + 0.5);
            const double fx = s.x - 0.5, fy = s.y - 0.5;
            const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
            const double ax = fx - x0, ay = fy - y0;
            for (int c = 0; c < 3; ++c) {
                const double top = (1 - ax) * value(x0, y0, c) + ax * value(x0 + 1, y0, c);
                const double bottom = (1 - ax) * value(x0, y0 + 1, c) + ax * value(x0 + 1, y0 + 1, c);
                out.at(x, y)[c] = clamp_to_byte((1 - ay) * top + ay * bottom);
            }
        }
    return out;
}

// The view of a code photographed at an angle: the bottom-right corner, the one no finder
// pattern marks, moves towards the centre by `pull` of the width and of the height, and the
// rest follows projectively. The frame keeps its size; what falls outside the code is white.
Image perspective(const Image& picture, double pull) {
    const double w = picture.width, h = picture.height;
    const std::array<Point, 4> frame{{{0, 0}, {w, 0}, {w, h}, {0, h}}};
    std::array<Point, 4> pulled = frame;
    pulled[2] = {w * (1 - pull), h * (1 - pull)};
    const Homography output_to_source = Homography::mapping(pulled, frame);

    return resample(picture, picture.width, picture.height, [&](double x, double y) {
        return output_to_source({x, y});
    });
}

// Rotation about the centre; the canvas grows to the rotated bounding box, so no part of the
// code leaves it.
Image rotate(const Image& picture, double degrees) {
    const double angle = degrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(angle), s = std::sin(angle);
    const double w = picture.width, h = picture.height;
    const int out_w = int(std::ceil(std::abs(w * c) + std::abs(h * s) - 1e-9));
    const int out_h = int(std::ceil(std::abs(w * s) + std::abs(h * c) - 1e-9));
    return resample(picture, out_w, out_h, [&](double x, double y) {
        const double dx = x - out_w / 2.0, dy = y - out_h / 2.0;
        return Point{c * dx + s * dy + w / 2.0, -s * dx + c * dy + h / 2.0};
    });
}

// ---- the set ----------------------------------------------------------------------------

// Runs `degrade` on the picture as a camera resolves it, sized in that picture's modules.
template <typename Degrade>
Image through_camera(const Image& picture, Geometry geometry, Degrade degrade) {
    const Geometry camera = at_camera_resolution(geometry);
    return degrade(shrink_to(picture, geometry, kCameraModulePx), camera.module_px);
}

}  // namespace

View camera_view(const Image& picture, Geometry geometry) {
    return {shrink_to(picture, geometry, kCameraModulePx), at_camera_resolution(geometry)};
}

View camera_view(int width, int height, const RowSource& rows, const SameRows& same,
                 Geometry geometry) {
    if (geometry.module_px <= kCameraModulePx) {
        Image whole(width, height);
        for (int y = 0; y < height; ++y) std::copy_n(rows(y), std::size_t(width) * 3, whole.at(0, y));
        return {std::move(whole), at_camera_resolution(geometry)};
    }
    // As shrink_to shrinks a picture held whole.
    const double factor = geometry.module_px / kCameraModulePx;
    const int out_w = std::max(1, int(std::lround(width / factor)));
    const int out_h = std::max(1, int(std::lround(height / factor)));
    const std::vector<float> shrunk = area_average_rows(width, height, 3, out_w, out_h, rows, same);
    Image out(out_w, out_h);
    std::transform(shrunk.begin(), shrunk.end(), out.rgb.begin(), clamp_to_byte);
    return {std::move(out), at_camera_resolution(geometry)};
}

Image phone_optics(const Image& picture, Geometry geometry) {
    return through_camera(picture, geometry, [](const Image& shot, double module_px) {
        return gaussian_blur(perspective(shot, 0.08), 0.25 * module_px);
    });
}

Image phone_sensor(const Image& optics, std::uint32_t seed, const JpegRoundTrip& jpeg) {
    return jpeg(gaussian_noise(optics, 8.0, seed), 60);
}

Image phone_capture(const Image& picture, Geometry geometry, std::uint32_t seed,
                    const JpegRoundTrip& jpeg) {
    return phone_sensor(phone_optics(picture, geometry), seed, jpeg);
}

Image out_of_focus(const Image& picture, Geometry geometry) {
    return through_camera(picture, geometry, [](const Image& shot, double module_px) {
        return gaussian_blur(shot, 0.375 * module_px);
    });
}

Image far_out_of_focus(const Image& picture, Geometry geometry) {
    return through_camera(picture, geometry, [](const Image& shot, double module_px) {
        return gaussian_blur(shot, 0.5 * module_px);
    });
}

Image far_away(const Image& picture, Geometry geometry) {
    return shrink_to(picture, geometry, 2.5);
}

Image harsh_phone_capture(const Image& picture, Geometry geometry, std::uint32_t seed,
                          const JpegRoundTrip& jpeg) {
    return through_camera(picture, geometry, [seed, &jpeg](const Image& shot, double module_px) {
        const Image turned = rotate(perspective(shot, 0.12), 5);
        const Image soft = gaussian_blur(turned, 0.3 * module_px);
        const Image dim = affine_levels(soft, 0.8, 128 * (1 - 0.8) - 10);
        return jpeg(gaussian_noise(dim, 10.0, seed), 50);
    });
}

std::vector<Degradation> standard_degradations(const JpegRoundTrip& jpeg) {
    return {
        {"nominal", [](const Image& p, Geometry, std::uint32_t) { return p; }},
        {"4 px/module",
         [](const Image& p, Geometry g, std::uint32_t) { return shrink_to(p, g, 4.0); }},
        {"2.5 px/module",
         [](const Image& p, Geometry g, std::uint32_t) { return far_away(p, g); }},
        {"blur 0.375 module",
         [](const Image& p, Geometry g, std::uint32_t) { return out_of_focus(p, g); }},
        {"blur 0.5 module",
         [](const Image& p, Geometry g, std::uint32_t) { return far_out_of_focus(p, g); }},
        {"JPEG q40",
         [jpeg](const Image& p, Geometry g, std::uint32_t) {
             return through_camera(p, g, [&jpeg](const Image& shot, double) { return jpeg(shot, 40); });
         }},
        {"rotate 12°",
         [](const Image& p, Geometry g, std::uint32_t) {
             return through_camera(p, g, [](const Image& shot, double) { return rotate(shot, 12); });
         }},
        {"perspective 15%",
         [](const Image& p, Geometry g, std::uint32_t) {
             return through_camera(p, g,
                                   [](const Image& shot, double) { return perspective(shot, 0.15); });
         }},
        {"contrast x0.6",
         [](const Image& p, Geometry g, std::uint32_t) {
             return through_camera(p, g, [](const Image& shot, double) {
                 return affine_levels(shot, 0.6, 128 * (1 - 0.6));
             });
         }},
        {"brightness +25%",
         [](const Image& p, Geometry g, std::uint32_t) {
             return through_camera(
                 p, g, [](const Image& shot, double) { return affine_levels(shot, 1.25, 0); });
         }},
        {"brightness -25%",
         [](const Image& p, Geometry g, std::uint32_t) {
             return through_camera(
                 p, g, [](const Image& shot, double) { return affine_levels(shot, 0.75, 0); });
         }},
        {"noise 12/255",
         [](const Image& p, Geometry g, std::uint32_t seed) {
             return through_camera(p, g, [seed](const Image& shot, double) {
                 return gaussian_noise(shot, 12.0, seed);
             });
         }},
        {"phone",
         [jpeg](const Image& p, Geometry g, std::uint32_t seed) {
             return phone_capture(p, g, seed, jpeg);
         }},
        {"phone, harsh",
         [jpeg](const Image& p, Geometry g, std::uint32_t seed) {
             return harsh_phone_capture(p, g, seed, jpeg);
         }},
    };
}

}  // namespace qrpic::camera
