#include "camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture_io.h"
#include "readback.h"
#include "render.h"
#include "symbol.h"

namespace qrpic::camera {
namespace {

const std::vector<Degradation>& degradations() {
    static const std::vector<Degradation> set = standard_degradations(jpeg_roundtrip);
    return set;
}

const Degradation& degradation(const std::string& name) {
    for (const Degradation& d : degradations())
        if (d.name == name) return d;
    throw std::invalid_argument("no degradation named " + name);
}

Image flat(int side, std::uint8_t value) {
    Image image(side, side);
    std::fill(image.rgb.begin(), image.rgb.end(), value);
    return image;
}

void fill_square(Image& image, int x0, int y0, int side, std::uint8_t value) {
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x) std::fill_n(image.at(x, y), 3, value);
}

struct Centroid {
    double x = 0, y = 0;
    int pixels = 0;
};

// Where the dark pixels of `image` inside the window [x0, x1) × [y0, y1) lie on average.
Centroid dark_centroid(const Image& image, int x0, int y0, int x1, int y1) {
    Centroid c;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (image.at(x, y)[0] < 128) {
                c.x += x + 0.5;
                c.y += y + 0.5;
                ++c.pixels;
            }
    if (c.pixels) {
        c.x /= c.pixels;
        c.y /= c.pixels;
    }
    return c;
}

Image plain_code(const std::string& text, int module_px) {
    const Encoding encoding = encode_text(text);
    return qrpic::plain_code(encoding.by_mask[std::size_t(encoding.standard_mask)], module_px);
}

TEST(CameraTest, ResolutionChangesAverageTheAreaEachPixelCovers) {
    // A ramp 0, 10, ..., 90 shrunk by 2.5: each output pixel is the mean of two and a half
    // source pixels, which a Lanczos or bilinear reduction would not give.
    Image ramp(10, 1);
    for (int x = 0; x < 10; ++x) std::fill_n(ramp.at(x, 0), 3, std::uint8_t(10 * x));
    const Image out = degradation("4 px/module").apply(ramp, Geometry{10}, 0);
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.height, 1);  // never less than one row
    const int expected[] = {8, 32, 58, 82};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out.at(x, 0)[1], expected[x]) << "pixel " << x;
}

TEST(CameraTest, EveryDegradationGivesTheFrameACameraWouldSee) {
    struct Case {
        const char* name;
        int side;             // of the result, from a 160 × 160 picture at 8 px/module
        bool changes_pixels;  // of what the camera sees at 4 px/module (of the picture, nominal)
    };
    const Case cases[] = {
        {"nominal", 160, false},          {"4 px/module", 80, false},
        {"2.5 px/module", 50, true},      {"blur 0.375 module", 80, true},
        {"JPEG q40", 80, true},           {"rotate 12°", 95, true},  // 80 (cos 12° + sin 12°)
        {"perspective 15%", 80, true},    {"contrast x0.6", 80, true},
        {"brightness +25%", 80, true},    {"brightness -25%", 80, true},
        {"noise 12/255", 80, true},       {"phone", 80, true},
        {"blur 0.5 module", 80, true},    {"phone, harsh", 87, true},  // 80 (cos 5° + sin 5°)
    };
    ASSERT_EQ(degradations().size(), std::size(cases));
    EXPECT_EQ(degradations().front().name, "nominal");

    Image picture = flat(160, 200);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            if ((x / 8 + y / 8) % 2) std::fill_n(picture.at(x, y), 3, std::uint8_t(40));
    const Image camera_view = degradation("4 px/module").apply(picture, Geometry{8}, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image out = degradation(c.name).apply(picture, Geometry{8}, 7);
        EXPECT_NEAR(out.width, c.side, 1);
        EXPECT_NEAR(out.height, c.side, 1);
        const Image& seen = c.side == 160 ? picture : camera_view;
        if (out.width == seen.width && out.height == seen.height) {
            EXPECT_EQ(out.rgb != seen.rgb, c.changes_pixels);
        }
    }
}

TEST(CameraTest, LevelsFollowTheirFormulasRoundedAndClipped) {
    struct Case {
        const char* name;
        std::uint8_t in, out;
    };
    const Case cases[] = {
        {"contrast x0.6", 28, 68},     {"contrast x0.6", 228, 188},
        {"contrast x0.6", 101, 112},   // 111.8: rounded, not truncated
        {"brightness +25%", 100, 125}, {"brightness +25%", 240, 255},  // clipped
        {"brightness -25%", 100, 75},  {"brightness -25%", 101, 76},   // 75.75
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.in));
        const Image out = degradation(c.name).apply(flat(80, c.in), Geometry{8}, 0);
        ASSERT_EQ(out.width, 40);
        EXPECT_TRUE(std::all_of(out.rgb.begin(), out.rgb.end(),
                                [&](std::uint8_t v) { return v == c.out; }));
    }
}

TEST(CameraTest, BlurIsSizedInModulesOfTheCameraView) {
    // A black | white step at 8 px/module comes to the camera at 4 px/module and is blurred by
    // sigma 1.5 px there: the pixel half a pixel from the edge is 255 Φ(-1/3), the one two and
    // a half pixels off 255 Φ(-5/3).
    Image step = flat(200, 255);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 100; ++x) std::fill_n(step.at(x, y), 3, std::uint8_t(0));
    const Image out = degradation("blur 0.375 module").apply(step, Geometry{8}, 0);
    ASSERT_EQ(out.width, 100);
    EXPECT_NEAR(out.at(49, 50)[0], 94, 2);
    EXPECT_NEAR(out.at(47, 50)[0], 12, 2);
    EXPECT_NEAR(out.at(52, 50)[0], 255 - 12, 2);
}

TEST(CameraTest, PerspectivePullsOneCornerAndKeepsLinesStraight) {
    // Dark 6 × 6 markers at the corners and the centre of a 400 × 400 picture at camera
    // resolution. The bottom-right corner moves in along the diagonal; the centre, where the
    // diagonals cross, stays put under a projective map (a bilinear warp would move it).
    Image picture = flat(400, 255);
    struct Marker {
        const char* where;
        int x, y;                   // top-left of the marker as painted
        double expect_x, expect_y;  // centre of its dark pixels after the warp
    };
    const Marker markers[] = {
        {"top left", 0, 0, 3, 3},
        {"top right", 394, 0, 397, 3},
        {"bottom left", 0, 394, 3, 397},
        {"centre", 197, 197, 200, 200},
    };
    for (const Marker& m : markers) fill_square(picture, m.x, m.y, 6, 0);
    fill_square(picture, 394, 394, 6, 0);

    struct Case {
        const char* name;
        int corner;  // where the bottom-right corner lands, on both axes
    };
    for (const Case& c : {Case{"perspective 15%", 340}, Case{"phone", 368}}) {
        SCOPED_TRACE(c.name);
        const Image out = degradation(c.name).apply(picture, Geometry{4}, 0);
        ASSERT_EQ(out.width, 400);
        for (const Marker& m : markers) {
            SCOPED_TRACE(m.where);
            const Centroid found = dark_centroid(out, std::max(0, m.x - 20), std::max(0, m.y - 20),
                                                 std::min(400, m.x + 26), std::min(400, m.y + 26));
            ASSERT_GT(found.pixels, 0);
            EXPECT_NEAR(found.x, m.expect_x, 1.0);
            EXPECT_NEAR(found.y, m.expect_y, 1.0);
        }
        // The pulled corner's marker ends just inside it, and beyond it all is light.
        EXPECT_LT(out.at(c.corner - 2, c.corner - 2)[0], 128);
        EXPECT_EQ(dark_centroid(out, c.corner + 2, c.corner + 2, 400, 400).pixels, 0);
        EXPECT_GT(out.at(399, 399)[0], 230);
    }
}

TEST(CameraTest, RotationKeepsTheWholePictureOnAWhiteCanvas) {
    Image picture = flat(200, 0);
    fill_square(picture, 97, 97, 6, 255);  // a light marker at the centre of a dark picture
    const Image out = degradation("rotate 12°").apply(picture, Geometry{4}, 0);
    EXPECT_NEAR(out.width, 237, 1);  // 200 (cos 12° + sin 12°)
    EXPECT_NEAR(out.height, 237, 1);
    EXPECT_EQ(out.at(0, 0)[0], 255);
    EXPECT_EQ(out.at(out.width - 1, out.height - 1)[0], 255);
    EXPECT_GT(out.at(out.width / 2, out.height / 2)[0], 200);
    // Rotation keeps areas: none of the dark picture is cut off.
    const double dark = dark_centroid(out, 0, 0, out.width, out.height).pixels;
    EXPECT_NEAR(dark, 200 * 200 - 36, 0.01 * 200 * 200);
}

TEST(CameraTest, NoiseIsReproducibleBySeedAndHasItsSigma) {
    const Image grey = flat(100, 128);
    for (const char* name : {"noise 12/255", "phone"}) {
        SCOPED_TRACE(name);
        const Degradation& d = degradation(name);
        EXPECT_EQ(d.apply(grey, Geometry{4}, 1).rgb, d.apply(grey, Geometry{4}, 1).rgb);
        EXPECT_NE(d.apply(grey, Geometry{4}, 1).rgb, d.apply(grey, Geometry{4}, 2).rgb);
    }
    const Image noisy = degradation("noise 12/255").apply(grey, Geometry{4}, 3);
    const double n = double(noisy.rgb.size());
    const double mean = std::accumulate(noisy.rgb.begin(), noisy.rgb.end(), 0.0) / n;
    double variance = 0;
    for (std::uint8_t v : noisy.rgb) variance += (v - mean) * (v - mean) / n;
    EXPECT_NEAR(mean, 128, 0.5);
    EXPECT_NEAR(std::sqrt(variance), 12, 0.4);
}

TEST(CameraTest, CapturesOfTheCameraViewAreCapturesOfThePicture) {
    // The generator's check shrinks a picture once and takes all its captures from the view.
    const std::string text = "camera view";
    for (int module_px : {10, 6, 4, 3}) {  // shrunk by 2.5 and by 1.5; already at or below 4
        SCOPED_TRACE(std::to_string(module_px) + " px/module");
        const Image code = plain_code(text, module_px);
        const Geometry geometry{double(module_px)};
        const View view = camera_view(code, geometry);
        EXPECT_EQ(view.geometry.module_px, std::min(module_px, 4));
        EXPECT_EQ(view.picture.width, code.width * std::min(module_px, 4) / module_px);
        EXPECT_EQ(phone_capture(view.picture, view.geometry, 9, jpeg_roundtrip).rgb,
                  phone_capture(code, geometry, 9, jpeg_roundtrip).rgb);
        EXPECT_EQ(out_of_focus(view.picture, view.geometry).rgb, out_of_focus(code, geometry).rgb);
    }
}

TEST(CameraTest, AreaAverageOfBytesEqualsThatOfTheirFloats) {
    std::vector<std::uint8_t> bytes(std::size_t(37) * 23 * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 97 % 251);
    const std::vector<float> floats(bytes.begin(), bytes.end());
    struct Case {
        int width, height, channels, out_width, out_height;
    };
    const Case cases[] = {{37, 23, 3, 10, 6}, {111, 23, 1, 30, 7}, {37, 23, 3, 37, 23}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.out_width) + "x" + std::to_string(c.out_height));
        EXPECT_EQ(area_average(bytes, c.width, c.height, c.channels, c.out_width, c.out_height),
                  area_average(floats, c.width, c.height, c.channels, c.out_width, c.out_height));
    }
}

TEST(CameraTest, APlainCodeSurvivesEveryStandardDegradation) {
    const std::string text = "https://example.com/menu?table=12&lang=en";
    const Image code = plain_code(text, 12);
    for (const Degradation& d : degradations()) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(read_code(d.apply(code, Geometry{12}, 5)), text);
    }
}

}  // namespace
}  // namespace qrpic::camera
