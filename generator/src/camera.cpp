#include "camera.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <utility>

namespace qrpic::camera {
namespace {

// A phone camera framing a code that fills a good part of the view resolves about this many
// pixels per module; every degradation except the resolution ones starts from it.
constexpr double kCameraModulePx = 4.0;

const std::vector<double> kWhite{255, 255, 255};

std::uint8_t clamp_to_byte(double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// vips casts floats to bytes by truncation; rounding first keeps every degradation unbiased.
Image to_bytes(const vips::VImage& floats) { return from_vips(floats.rint()); }

// ---- resolution -------------------------------------------------------------------------

// True area averaging for any factor, which vips shrink only does for whole factors (it hands
// the rest to a Lanczos kernel).
Image area_shrink(const Image& picture, int out_w, int out_h) {
    const std::vector<float> shrunk =
        qrpic::area_average(std::vector<float>(picture.rgb.begin(), picture.rgb.end()),
                            picture.width, picture.height, 3, out_w, out_h);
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

Image gaussian_blur(const Image& picture, double sigma_px) {
    // vips' default cut-off drops the kernel's tails at a fifth of its peak; a lens does not.
    return to_bytes(to_vips(picture).gaussblur(
        sigma_px,
        vips::VImage::option()->set("precision", VIPS_PRECISION_FLOAT)->set("min_ampl", 0.005)));
}

Image jpeg_roundtrip(const Image& picture, int quality) {
    using Blob = std::unique_ptr<VipsBlob, void (*)(VipsBlob*)>;
    const Blob blob(to_vips(picture).jpegsave_buffer(vips::VImage::option()->set("Q", quality)),
                    [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
    std::size_t size = 0;
    const void* data = vips_blob_get(blob.get(), &size);
    // Decoding is lazy and reads the buffer in place, so it must finish while the blob lives.
    return from_vips(vips::VImage::new_from_buffer(data, size, ""));
}

Image affine_levels(const Image& picture, double gain, double offset) {
    return to_bytes(to_vips(picture).linear(gain, offset));
}

Image gaussian_noise(const Image& picture, double sigma, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    Image out = picture;
    for (auto& v : out.rgb) v = clamp_to_byte(v + noise(generator));
    return out;
}

// ---- geometry ---------------------------------------------------------------------------

Image rotate(const Image& picture, double degrees) {
    // vips enlarges the canvas to the rotated bounding box, so no part of the code leaves it.
    return from_vips(to_vips(picture).rotate(
        degrees, vips::VImage::option()
                     ->set("interpolate", vips::VInterpolate::new_from_name("bilinear"))
                     ->set("background", kWhite)));
}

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

// The view of a code photographed at an angle: the bottom-right corner, the one no finder
// pattern marks, moves towards the centre by `pull` of the width and of the height, and the
// rest follows projectively. The frame keeps its size; what falls outside the code is white.
Image perspective(const Image& picture, double pull) {
    const double w = picture.width, h = picture.height;
    const std::array<Point, 4> frame{{{0, 0}, {w, 0}, {w, h}, {0, h}}};
    std::array<Point, 4> pulled = frame;
    pulled[2] = {w * (1 - pull), h * (1 - pull)};
    const Homography output_to_source = Homography::mapping(pulled, frame);

    // mapim samples at pixel centres placed on whole coordinates; the map works on the
    // continuous plane where a pixel's centre is half a pixel in.
    std::vector<float> index(std::size_t(picture.width) * picture.height * 2);
    float* p = index.data();
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const Point s = output_to_source({x + 0.5, y + 0.5});
            *p++ = float(s.x - 0.5);
            *p++ = float(s.y - 0.5);
        }
    VipsImage* raw_map = vips_image_new_from_memory_copy(
        index.data(), index.size() * sizeof(float), picture.width, picture.height, 2,
        VIPS_FORMAT_FLOAT);
    if (raw_map == nullptr) throw vips::VError();
    const vips::VImage map(raw_map);
    return from_vips(to_vips(picture).mapim(
        map, vips::VImage::option()
                 ->set("interpolate", vips::VInterpolate::new_from_name("bilinear"))
                 ->set("background", kWhite)));
}

// ---- the set ----------------------------------------------------------------------------

// Runs `degrade` on the picture as a camera resolves it, sized in that picture's modules.
template <typename Degrade>
Image through_camera(const Image& picture, Geometry geometry, Degrade degrade) {
    const Geometry camera = at_camera_resolution(geometry);
    return degrade(shrink_to(picture, geometry, kCameraModulePx), camera.module_px);
}

}  // namespace

Image phone_capture(const Image& picture, Geometry geometry, std::uint32_t seed) {
    return through_camera(picture, geometry, [seed](const Image& shot, double module_px) {
        const Image tilted = perspective(shot, 0.08);
        const Image soft = gaussian_blur(tilted, 0.25 * module_px);
        return jpeg_roundtrip(gaussian_noise(soft, 8.0, seed), 60);
    });
}

Image out_of_focus(const Image& picture, Geometry geometry) {
    return through_camera(picture, geometry, [](const Image& shot, double module_px) {
        return gaussian_blur(shot, 0.375 * module_px);
    });
}

const std::vector<Degradation>& standard_degradations() {
    static const std::vector<Degradation> set{
        {"nominal", [](const Image& p, Geometry, std::uint32_t) { return p; }},
        {"4 px/module",
         [](const Image& p, Geometry g, std::uint32_t) { return shrink_to(p, g, 4.0); }},
        {"2.5 px/module",
         [](const Image& p, Geometry g, std::uint32_t) { return shrink_to(p, g, 2.5); }},
        {"blur 0.375 module",
         [](const Image& p, Geometry g, std::uint32_t) { return out_of_focus(p, g); }},
        {"JPEG q40",
         [](const Image& p, Geometry g, std::uint32_t) {
             return through_camera(p, g,
                                   [](const Image& shot, double) { return jpeg_roundtrip(shot, 40); });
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
        {"phone", phone_capture},
    };
    return set;
}

}  // namespace qrpic::camera
