/*
 * Builds the set of background pictures the measurements run on. Most are painted from formulas in
 * unit coordinates by paint, which calls a Painter for each pixel; others are filled pixel by
 * pixel or composed with vips. generated_pictures lists them as deferred makers, and
 * prepare_fixtures runs these one after another, saves the results as PNG files and adds the
 * installed photos it finds. Random pictures start from fixed seeds, so repeated runs with the
 * same build draw the same numbers.
 */
#include "fixtures.h"

#include <array>
#include <cmath>
#include <functional>
#include <random>

#include "vips_session.h"

namespace qrpic::bench {
namespace {

using Rgb = std::array<double, 3>;
using Painter = std::function<Rgb(double x, double y)>;  // x, y in [0, 1)

constexpr double kPi = 3.14159265358979323846;

// Clamping comes before the narrowing, which would otherwise wrap 256 round to 0. The noise in
// snapshot relies on this.
std::uint8_t to_byte(double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

Image paint(int width, int height, const Painter& colour_at) {
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Sampling at pixel centres keeps the coordinates strictly between 0 and 1, so
            // painters may use them to index cells.
            const Rgb c = colour_at((x + 0.5) / width, (y + 0.5) / height);
            for (int i = 0; i < 3; ++i) image.at(x, y)[i] = to_byte(c[i]);
        }
    return image;
}

// t is not clamped: 0 gives a, 1 gives b, and values outside that range overshoot.
Rgb mix(const Rgb& a, const Rgb& b, double t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// The radius is in unit coordinates, so in a picture that isn't square the circle comes out as an
// ellipse.
bool in_circle(double x, double y, double cx, double cy, double r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
}

Rgb gradient(double x, double y) { return {255 * x, 255 * y, 255 * (1 - (x + y) / 2)}; }

// Shapes in every primary and secondary colour, for pictures where colour must survive.
Rgb colour_shapes(double x, double y) {
    // The first shape that matches wins, so the red disc covers the yellow block where they
    // overlap.
    if (in_circle(x, y, 0.3, 0.3, 0.22)) return {230, 30, 40};
    if (x > 0.55 && x < 0.9 && y > 0.15 && y < 0.5) return {30, 170, 60};
    if (in_circle(x, y, 0.65, 0.72, 0.2)) return {40, 60, 220};
    if (y > 0.6 && x < 0.4 && x > 0.05) return {250, 210, 30};
    return mix({120, 40, 160}, {20, 180, 190}, x);
}

Rgb night(double x, double y) {
    // The glow is 1 at (0.3, 0.35) and has fallen to exp(-1), about 0.37, at a distance of 0.2.
    const double glow = std::exp(-((x - 0.3) * (x - 0.3) + (y - 0.35) * (y - 0.35)) / 0.04);
    Rgb c = mix({9, 12, 28}, {80, 55, 30}, glow);
    if (in_circle(x, y, 0.72, 0.65, 0.15)) c = {20, 30, 70};
    // Later tests overwrite earlier ones, so the ground strip is painted last.
    if (y > 0.85) c = {12, 14, 10};
    return c;
}

Rgb daylight(double x, double y) {
    if (in_circle(x, y, 0.35, 0.4, 0.25)) return {214, 228, 246};
    if (y > 0.7 && y < 0.82) return {242, 226, 206};
    return mix({250, 248, 240}, {238, 240, 232}, x);
}

// The offsets 2.1 and 4.2 are about a third and two thirds of a turn, which spreads the channels
// into a full run of hues over t from 0 to 1. Each stays within 18 to 238 before shading.
Rgb rainbow_along(double t, double across) {
    const double shade = 0.75 + 0.25 * across;
    return {shade * (128 + 110 * std::sin(2 * kPi * t)),
            shade * (128 + 110 * std::sin(2 * kPi * t + 2.1)),
            shade * (128 + 110 * std::sin(2 * kPi * t + 4.2))};
}

Rgb colour_blocks(double x, double y) {
    static const std::array<Rgb, 9> blocks{{{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                            {0, 0, 255}, {255, 0, 0}, {0, 255, 0},
                                            {0, 255, 0}, {0, 0, 255}, {255, 0, 0}}};
    // Truncation selects the cell: x = 0.9 and y = 0.5 give column 2, row 1, so entry 5, which is
    // green. Coordinates below 1 keep the index at 8 or less.
    return blocks[std::size_t(int(y * 3) * 3 + int(x * 3))];
}

// Stripes whose widths cycle through 1, 2 and 3 pixels.
Image stripes(int width, int height) {
    std::vector<bool> dark(width);
    // Even stripes are dark: pixel 0 is dark, 1 and 2 light, 3 to 5 dark, 6 light, 7 and 8 dark, 9
    // to 11 light, and then it repeats. The inner bound stops a stripe that would run past the
    // right edge.
    for (int x = 0, stripe = 0; x < width; ++stripe)
        for (int w = 0; w < 1 + stripe % 3 && x < width; ++w) dark[x++] = stripe % 2 == 0;
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::array<std::uint8_t, 3> c =
                dark[x] ? std::array<std::uint8_t, 3>{30, 40, 120} : std::array<std::uint8_t, 3>{240, 220, 90};
            std::copy(c.begin(), c.end(), image.at(x, y));
        }
    return image;
}

Image checkerboard(int width, int height, int square) {
    return paint(width, height, [=](double x, double y) {
        // square is in pixels. x * width recovers the pixel number plus a half, so truncation is
        // not upset by rounding errors.
        const bool odd = (int(x * width) / square + int(y * height) / square) % 2;
        return odd ? Rgb{20, 30, 80} : Rgb{250, 230, 150};
    });
}

// Independent random bytes per channel; mt19937's output is fixed by the standard, unlike the
// distributions', so the picture is the same everywhere.
Image white_noise(int width, int height) {
    std::mt19937 generator(20240);
    Image image(width, height);
    // Takes the top 8 of the generator's 32 bits.
    for (auto& v : image.rgb) v = std::uint8_t(generator() >> 24);
    return image;
}

vips::VImage large_letters(int width, int height) {
    // At 72 dpi a point is one pixel, so the font size is 190 px. The result is a one-band mask,
    // not a coloured picture.
    const vips::VImage mask = vips::VImage::text(
        "Menu\nAB 123\nqr pic",
        vips::VImage::option()
            ->set("font", "DejaVu Sans Bold 190")
            ->set("align", VIPS_ALIGN_CENTRE)
            ->set("dpi", 72));
    // gravity centres the mask on the full canvas. With blend set, grey mask values at the letter
    // edges mix the two colours instead of switching between them.
    return mask.gravity(VIPS_COMPASS_DIRECTION_CENTRE, width, height)
        .ifthenelse(std::vector<double>{20, 40, 110}, std::vector<double>{250, 240, 215},
                    vips::VImage::option()->set("blend", true))
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Colour shapes under an alpha ramp from transparent on the left to opaque on the right.
vips::VImage transparent_shapes(int width, int height) {
    const Image colour = paint(width, height, colour_shapes);
    // Band 0 of xyz is the x coordinate; dividing by width - 1 makes the last column exactly 255.
    const vips::VImage alpha =
        vips::VImage::xyz(width, height)[0].linear(255.0 / (width - 1), 0).cast(VIPS_FORMAT_UCHAR);
    return to_vips(colour).bandjoin(alpha).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Value noise: a smooth random field in [0, 1], bilinear between lattice points `cell` apart.
class ValueNoise {
public:
    ValueNoise(std::uint32_t seed, double cell) : cell_(cell) {
        std::mt19937 generator(seed);
        // Keeps 24 random bits and divides by 2 to the 24th, so the values lie from 0 up to but
        // not including 1.
        for (auto& v : lattice_) v = (generator() >> 8) / double(1 << 24);
    }
    double operator()(double x, double y) const {
        const double fx = x / cell_, fy = y / cell_;
        // With cell 0.18, x = 0.45 gives fx = 2.5: lattice columns 2 and 3 are blended half and
        // half.
        const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
        const double ax = smooth(fx - x0), ay = smooth(fy - y0);
        return (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
               ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
    }

private:
    // The slope is 0 at both ends, so neighbouring cells join without visible creases. 0.25
    // becomes about 0.156.
    static double smooth(double t) { return t * t * (3 - 2 * t); }
    // The mask wraps the lattice every 64 points, so any coordinate is valid. snapshot needs this:
    // x * 3 with cell 0.02 reaches point 150.
    double at(int x, int y) const { return lattice_[std::size_t((x & 63) * 64 + (y & 63))]; }
    double cell_;
    std::array<double, 64 * 64> lattice_{};
};

// A small holiday snapshot in browns and oranges, all mid-tones: a sunlit wall, a wooden
// table, a terracotta pot, with grain. Light and dark modules alike lie far from its lumas.
Image snapshot(int width, int height) {
    const ValueNoise coarse(7, 0.18), fine(11, 0.02);
    std::mt19937 grain(4242);
    Image image = paint(width, height, [&](double x, double y) {
        const double tone = 0.75 * coarse(x, y) + 0.25 * fine(x, y);
        Rgb c = mix({150, 90, 45}, {215, 140, 70}, tone);           // wall
        // x * 3 squeezes the pattern sideways, which gives the table narrow streaks like wood
        // grain.
        if (y > 0.62) c = mix({120, 70, 35}, {170, 105, 55}, fine(x * 3, y));  // table
        if (in_circle(x, y, 0.62, 0.55, 0.16)) c = mix({180, 85, 40}, {205, 110, 60}, tone);
        if (in_circle(x, y, 0.25, 0.3, 0.08)) c = {225, 170, 95};    // lamp
        return c;
    });
    std::normal_distribution<double> noise(0.0, 6.0);
    // Noise is added to each channel separately, after painting, and to_byte rounds and clamps the
    // sum.
    for (auto& v : image.rgb) v = to_byte(v + noise(grain));
    return image;
}

// A head and shoulders against a soft background: skin tones, dark hair, a blue shirt.
Rgb portrait(double x, double y) {
    // The picture is painted from back to front, so the order of the tests decides what covers
    // what. bx is the distance from the vertical midline.
    const double bx = x - 0.5;
    Rgb c = mix({170, 185, 200}, {110, 125, 150}, y);
    // The shoulders widen downwards: their half-width is 0.336 at y = 0.72 and 0.42 at the bottom
    // edge.
    if (y > 0.72 && std::abs(bx) < 0.42 - 0.3 * (1 - y)) c = mix({40, 70, 140}, {25, 45, 100}, y);
    if (in_circle(x, y, 0.5, 0.42, 0.2)) c = {95, 60, 40};  // hair
    // The face is an ellipse with half-axes of about 0.148 and 0.2; the cut at y = 0.33 leaves the
    // hair showing above it.
    if ((bx * bx) / 0.022 + (y - 0.47) * (y - 0.47) / 0.04 < 1 && y > 0.33) {
        c = mix({235, 190, 160}, {200, 150, 120}, std::abs(bx) * 6);
        // Testing the absolute value of bx mirrors one disc into two eyes.
        if (in_circle(std::abs(bx), y, 0.06, 0.45, 0.018)) c = {60, 40, 35};  // eyes
        if (std::abs(bx) < 0.05 && std::abs(y - 0.57) < 0.008) c = {170, 80, 80};
    }
    return c;
}

// Confetti: many small discs of saturated colour on white, each a few modules across.
Image confetti(int width, int height) {
    std::mt19937 generator(99);
    std::uniform_real_distribution<double> place(0, 1), radius(0.006, 0.025);
    static const std::array<Rgb, 6> colours{{{230, 40, 60}, {250, 200, 20}, {30, 160, 230},
                                             {60, 190, 80}, {240, 110, 180}, {120, 60, 200}}};
    struct Disc { double x, y, r; Rgb c; };
    std::vector<Disc> discs;
    for (int i = 0; i < 900; ++i)
        discs.push_back({place(generator), place(generator), radius(generator),
                         colours[generator() % colours.size()]});
    return paint(width, height, [&](double x, double y) {
        // Searching from the last disc and stopping at the first hit gives the same result as
        // painting them all in order, with later discs on top.
        for (auto d = discs.rbegin(); d != discs.rend(); ++d)
            if (in_circle(x, y, d->x, d->y, d->r)) return d->c;
        return Rgb{250, 250, 246};
    });
}

// make is run when the fixture is written, so listing the pictures costs no painting.
struct Generated {
    const char* name;
    const char* kind;
    std::function<vips::VImage()> make;
};

std::vector<Generated> generated_pictures() {
    const auto painted = [](int w, int h, Painter p) {
        // Captures by value, because the parameters are gone by the time the maker runs.
        return [=] { return to_vips(paint(w, h, p)); };
    };
    // The names become file names and must be unique, or one picture would overwrite another.
    return {
        {"gradient", "flat", painted(1000, 1000, gradient)},
        {"text", "bright", [] { return large_letters(1000, 1000); }},
        {"stripes", "busy", [] { return to_vips(stripes(1000, 1000)); }},
        {"checkerboard", "busy", [] { return to_vips(checkerboard(1000, 1000, 2)); }},
        {"noise", "busy", [] { return to_vips(white_noise(1000, 1000)); }},
        {"dark", "dark", painted(1000, 1000, night)},
        {"bright", "bright", painted(1000, 1000, daylight)},
        {"tall", "flat", painted(600, 1800, [](double x, double y) { return rainbow_along(y, x); })},
        {"wide", "flat", painted(1800, 600, [](double x, double y) { return rainbow_along(x, y); })},
        {"transparent", "flat", [] { return transparent_shapes(1000, 1000); }},
        {"colour-blocks", "flat", painted(900, 900, colour_blocks)},
        {"snapshot", "busy", [] { return to_vips(snapshot(451, 300)); }},
        {"portrait", "portrait", painted(800, 1000, portrait)},
        {"grey", "flat", painted(1000, 1000, [](double, double) { return Rgb{128, 128, 128}; })},
        {"confetti", "busy", [] { return to_vips(confetti(1000, 1000)); }},
    };
}

constexpr const char* kMateNature = "/usr/share/backgrounds/mate/nature";
// With their kind: Storm's mean luma is 89, Wood's 210 with little texture; the others are
// mid-toned and detailed.
struct Photo {
    const char* name;
    const char* kind;
};
constexpr std::array<Photo, 6> kPhotos{{{"Garden", "busy"},
                                        {"LadyBird", "busy"},
                                        {"Storm", "dark"},
                                        {"YellowFlower", "busy"},
                                        {"RainDrops", "busy"},
                                        {"Wood", "bright"}}};

}  // namespace

// Generated pictures are written anew on each call, replacing files of the same name. Photos are
// used where they are installed, and a missing one adds a note instead of failing, so the size of
// the set can differ between machines.
FixtureSet prepare_fixtures(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    FixtureSet set;
    for (const Generated& g : generated_pictures()) {
        const std::filesystem::path path = dir / (std::string(g.name) + ".png");
        g.make().pngsave(path.c_str());
        set.fixtures.push_back({g.name, path, g.kind});
    }
    for (const Photo& photo : kPhotos) {
        const std::filesystem::path path =
            std::filesystem::path(kMateNature) / (std::string(photo.name) + ".jpg");
        if (std::filesystem::exists(path))
            set.fixtures.push_back({std::string("photo-") + photo.name, path, photo.kind});
        else
            set.notes.push_back(path.string() + " is missing (Debian package mate-backgrounds): skipped");
    }
    return set;
}

}  // namespace qrpic::bench
