#include "render.h"

#include <algorithm>
#include <cmath>

#include "blur.h"

namespace qrpic {
namespace {

// Luma levels of centre cells and fixed patterns, near the ends of the range so that a sharp
// capture reads every module. Fixed patterns take the picture's hue at these flat lumas: shading
// inside a large dark or light area breaks up under the block-wise thresholds of decoders at full
// resolution, and a finder's light ring much below white is lost in a bright picture.
constexpr float centre_dark = 20;
constexpr float centre_light = 240;
constexpr float quiet_luma = 255;

// The decoder's threshold is modelled as the mean over this many modules around the module.
constexpr int threshold_window_modules = 7;
constexpr int max_rounds = 16;
// A module's own surround carries about half of what a blurred sample sees, so a shortfall in
// the sample needs about twice that change of the surround.
constexpr float surround_gain = 2.0f;
// A dark module is darkened from its core out: the square around the centre cell carries
// three fifths of what its surround gives a blurred sample, on half the surround's area. Light
// adds up linearly and the eye sees its sum, so for the same darkening of the sample a dark core
// with the picture left around it keeps far more of the module's light than an evenly dimmed
// tile: the brighter the picture, the more. A light module is lifted evenly, which for the
// same reason adds the least light.
constexpr float core_gain = 3.4f;
// The ring still follows at three quarters of the even step: a sample a little off the
// centre, as under perspective, and a decoder that counts a module's dark pixels, as OpenCV's
// does at full resolution, both see it.
constexpr float ring_follow = 0.75f;

// Restoring the picture's brightness: rounds, and how far light surrounds may go.
constexpr int brightness_rounds = 4;
constexpr float brightness_gain = 2.0f;
constexpr float lightest_surround = 250;

constexpr int model_px = Backdrop::model_px_per_module;

// Holding the modules' areas. OpenCV's local mean is a Gaussian of 12.8 px (the sigma of its
// 83-pixel block) over the saved picture: half a module at 24 px a module, a saved picture of
// a short text. A pixel is light there unless it is darker than that mean by 2, so a flat area
// reads light: a dark module needs a wider margin than a light one.
constexpr int area_rounds = 2;
constexpr double area_mean_px = 12.8;
constexpr double min_area_mean_modules = 0.25, max_area_mean_modules = 2.0;
constexpr float dark_area_margin = 12, light_area_margin = 4;

// How far a module's picture lies on the other side: zero where it already agrees, growing with
// the square of the distance past a band around mid-grey.
double module_disagreement(bool dark, float picture_luma) {
    const double wrong = dark ? picture_luma - 110.0 : 145.0 - picture_luma;
    return wrong > 0 ? wrong * wrong : 0;
}

// A dark module lets no pixel be lighter than `limit`; a light one none darker.
float toned(float luma, bool dark, float limit) {
    return dark ? std::min(luma, limit) : std::max(luma, limit);
}

// Where a pixel lies in its module: the centre cell, the square around it that holds most of
// the module's area, or the ring outside that.
enum class Zone { centre, area, ring };

// Decoders that read a module from its whole area rather than from its centre (OpenCV's at full
// resolution binarises the straightened symbol against a local mean and takes each module's
// majority) need more than half of the module on its side; the central 80% of its width, 64% of
// its area, leaves a margin for a sampling grid a sixth of a module off.
constexpr double area_side = 0.76;

// Round modules hold the same areas as discs: the centre cell's area, and the square's.
constexpr double round_centre_diameter = 0.376, round_area_diameter = 0.858;
// A dot is a disc of half the module at its centre; nothing around it is held to its side
// but what the model needs.
constexpr double dot_diameter = 0.5;

Zone zone_of(int x_offset, int y_offset, int module_size, Shape shape = Shape::square) {
    if (shape != Shape::square) {
        const double dx = (x_offset + 0.5) / module_size - 0.5;
        const double dy = (y_offset + 0.5) / module_size - 0.5;
        const double radius = std::sqrt(dx * dx + dy * dy) * 2;
        if (shape == Shape::dot) return radius < dot_diameter ? Zone::centre : Zone::ring;
        return radius < round_centre_diameter ? Zone::centre
             : radius < round_area_diameter   ? Zone::area
                                              : Zone::ring;
    }
    const auto in_centre = [&](int offset) {
        return offset * 3 >= module_size && offset * 3 < 2 * module_size;
    };
    const auto in_area = [&](int offset) {
        const double middle = (offset + 0.5) / module_size;
        return middle >= (1 - area_side) / 2 && middle < (1 + area_side) / 2;
    };
    if (in_centre(x_offset) && in_centre(y_offset)) return Zone::centre;
    return in_area(x_offset) && in_area(y_offset) ? Zone::area : Zone::ring;
}

// Per module: the luma limit of its centre cell, of the area around it and of the ring outside.
// A dark module's limits never fall from centre to ring, a light one's never rise.
// With them, what the style fixes: the shape, the modules a logo covers and the margin's luma.
struct Limits {
    std::vector<float> centre;
    std::vector<float> area;
    std::vector<float> surround;
    Shape shape = Shape::square;
    const std::vector<std::uint8_t>* covered = nullptr;
    float quiet = quiet_luma;

    // How far a module's surround may be pushed: as far as the renderer's own lumas, even where
    // a style's colour at the centre is less extreme, so that a light brand colour still reads.
    float extreme(const Symbol& symbol, std::size_t module) const {
        return symbol.dark[module] ? std::min(centre[module], centre_dark)
                                   : std::max(centre[module], centre_light);
    }

    // Modules the renderer leaves as they are: fixed patterns are drawn solid, covered ones
    // are the logo's.
    bool fixed(const Symbol& symbol, std::size_t module) const {
        return symbol.function[module] || (covered != nullptr && (*covered)[module]);
    }
};

// The luma a pixel of the picture takes in `module`; fixed patterns take their limit exactly.
float luma_in(const Symbol& symbol, const Limits& limits, std::size_t module, Zone zone,
              float picture_luma) {
    if (limits.covered != nullptr && (*limits.covered)[module]) return picture_luma;
    const bool dark = symbol.dark[module] != 0;
    const float ring = limits.surround[module];
    const float limit = zone == Zone::centre ? limits.centre[module]
                      : zone == Zone::area   ? (dark ? std::min(limits.area[module], ring)
                                                     : std::max(limits.area[module], ring))
                                             : ring;
    return symbol.function[module] ? limit : toned(picture_luma, dark, limit);
}

bool in_finder(const Symbol& symbol, std::size_t module) {
    const int x = int(module % std::size_t(symbol.size)), y = int(module / std::size_t(symbol.size));
    const int far = symbol.size - 7;
    return (x < 7 && y < 7) || (x >= far && y < 7) || (x < 7 && y >= far);
}

// The colour a centre cell or fixed pattern of `module` takes, where the paint gives one.
std::optional<Colour> colour_of(const Symbol& symbol, const Paint& paint, std::size_t module) {
    if (!symbol.dark[module]) return paint.light;
    if (paint.finder && in_finder(symbol, module)) return paint.finder;
    return paint.dark;
}

float colour_luma_of(const Colour& c) { return float(luma(c.r, c.g, c.b)); }

Limits initial_limits(const Symbol& symbol, const Paint& paint) {
    const std::size_t count = symbol.dark.size();
    Limits limits{std::vector<float>(count), std::vector<float>(count), std::vector<float>(count)};
    limits.shape = paint.shape;
    if (!paint.covered.empty()) limits.covered = &paint.covered;
    if (paint.quiet) limits.quiet = colour_luma_of(*paint.quiet);
    for (std::size_t i = 0; i < count; ++i) {
        const bool dark = symbol.dark[i] != 0;
        const std::optional<Colour> colour = colour_of(symbol, paint, i);
        limits.centre[i] = colour ? colour_luma_of(*colour) : dark ? centre_dark : centre_light;
        // Data modules start from the picture as it is; fixed patterns are solid.
        limits.surround[i] = symbol.function[i] ? limits.centre[i] : dark ? 255.0f : 0.0f;
        limits.area[i] = limits.surround[i];
    }
    return limits;
}

// The plain code's strength in luma, only the picture's hue kept: what reads wherever a plain
// code reads.
Limits plain_limits(const Symbol& symbol, const Paint& paint) {
    Limits limits = initial_limits(symbol, paint);
    limits.surround = limits.area = limits.centre;
    return limits;
}

// A row-major plane of floats.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<float> values;
    float& at(int x, int y) { return values[std::size_t(y) * width + x]; }
    float at(int x, int y) const { return values[std::size_t(y) * width + x]; }
};

std::vector<float> gaussian_kernel(double sigma) {
    const int radius = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> kernel(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[std::size_t(i + radius)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    for (float& k : kernel) k = float(k / sum);
    return kernel;
}

// The storage of the planes given back on this thread, for the next ones it makes: a rendering
// makes and drops planes of one size a few dozen times, and a plane mapped afresh each time is
// faulted in afresh each time. render_over empties it when it is done.
std::vector<std::vector<float>>& spare_planes() {
    thread_local std::vector<std::vector<float>> spare;
    return spare;
}

std::vector<float> plane_values(std::size_t count, float fill) {
    std::vector<std::vector<float>>& spare = spare_planes();
    for (auto it = spare.begin(); it != spare.end(); ++it)
        if (it->capacity() >= count) {
            std::vector<float> values = std::move(*it);
            spare.erase(it);
            values.assign(count, fill);
            return values;
        }
    return std::vector<float>(count, fill);
}

void give_back(Plane& plane) {
    constexpr std::size_t kept_planes = 4;
    if (spare_planes().size() < kept_planes) spare_planes().push_back(std::move(plane.values));
}

// Separable Gaussian blur, edges extended, on the threads the call may take.
Plane blurred(const Plane& in, double sigma) {
    if (sigma <= 0) return in;
    Plane out{in.width, in.height, plane_values(in.values.size(), 0)};
    separable_blur(in.values.data(), in.width, in.height, 1, gaussian_kernel(sigma),
                   out.values.data(), [](float v) { return v; }, thread_bound());
    return out;
}

// Summed-area table with a zero first row and column, for window means.
// `sums` is storage that the rounds of a rendering share: a table as large as the plane, made
// afresh each round, would be mapped and faulted in afresh each round.
struct WindowMeans {
    int width, height;
    std::vector<double>& sums;

    WindowMeans(const Plane& plane, std::vector<double>& storage)
        : width(plane.width), height(plane.height), sums(storage) {
        sums.assign(std::size_t(plane.width + 1) * (plane.height + 1), 0.0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                sums[index(x + 1, y + 1)] = plane.at(x, y) + sums[index(x, y + 1)] +
                                            sums[index(x + 1, y)] - sums[index(x, y)];
    }
    std::size_t index(int x, int y) const { return std::size_t(y) * (width + 1) + x; }

    // Mean over [x0, x1) × [y0, y1), clipped to the plane.
    double mean(int x0, int y0, int x1, int y1) const {
        x0 = std::clamp(x0, 0, width), x1 = std::clamp(x1, 0, width);
        y0 = std::clamp(y0, 0, height), y1 = std::clamp(y1, 0, height);
        const double sum = sums[index(x1, y1)] - sums[index(x0, y1)] - sums[index(x1, y0)] +
                           sums[index(x0, y0)];
        return sum / double((x1 - x0) * (y1 - y0));
    }
};

// The zone of every offset within a module, worked out once for all modules.
std::vector<Zone> module_zones(int module_px, Shape shape) {
    std::vector<Zone> zones(std::size_t(module_px) * module_px);
    for (int y = 0; y < module_px; ++y)
        for (int x = 0; x < module_px; ++x)
            zones[std::size_t(y) * module_px + x] = zone_of(x, y, module_px, shape);
    return zones;
}

// Calls rows(y0, y1) over bands of [0, height) that cover it, on the threads the call may take
// where a row holds `row_values` values: a small plane is worked on the caller's thread alone,
// as handing its bands out would cost more than it saves. Every row is worked out on its own,
// so the result does not depend on the bands.
template <typename Rows>
void in_bands(int height, std::size_t row_values, const Rows& rows) {
    const int bands =
        std::clamp(std::min(height / 8, int(double(row_values) * height / 5e4)), 1,
                   4 * threads_for(thread_bound()));
    const int band_rows = (height + bands - 1) / bands;
    for_each_index(bands, std::min(bands, threads_for(thread_bound())), [&](int band) {
        rows(band * band_rows, std::min(height, (band + 1) * band_rows));
    });
}

// The symbol area's luma at model resolution, inside a margin of `margin` pixels of luma
// `margin_luma` on every side.
Plane model_luma(const Symbol& symbol, const Backdrop& backdrop, const Limits& limits,
                 int margin = 0, float margin_luma = 0) {
    const int side = symbol.size * model_px;
    const int whole = side + 2 * margin;
    Plane plane{whole, whole, plane_values(std::size_t(whole) * whole, margin_luma)};
    const std::vector<Zone> zones = module_zones(model_px, limits.shape);
    in_bands(side, std::size_t(side), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const Zone* zone_row = &zones[std::size_t(y % model_px) * model_px];
            const std::size_t row = std::size_t(y / model_px) * symbol.size;
            const float* picture = &backdrop.model[std::size_t(y) * side];
            float* out = &plane.at(margin, y + margin);
            for (int x = 0; x < side; ++x)
                out[x] = luma_in(symbol, limits, row + std::size_t(x / model_px),
                                 zone_row[x % model_px], picture[x]);
        }
    });
    return plane;
}

// `model` blurred, its storage given back.
Plane blurred_once(Plane model, double sigma) {
    Plane out = blurred(model, sigma);
    give_back(model);
    return out;
}

// The model with the quiet zone around it, in the quiet zone's luma.
Plane model_with_quiet_zone(const Symbol& symbol, const Backdrop& backdrop, const Limits& limits) {
    return model_luma(symbol, backdrop, limits, Layout::quiet_modules * model_px, limits.quiet);
}

float at_module_centre(const Plane& plane, int mx, int my, int offset) {
    const int cx = offset + mx * model_px + model_px / 2;
    const int cy = offset + my * model_px + model_px / 2;
    return (plane.at(cx - 1, cy - 1) + plane.at(cx, cy - 1) + plane.at(cx - 1, cy) +
            plane.at(cx, cy)) / 4;
}

// Seen from arm's length the code shifts the picture's local brightness: dark modules pulled
// down over a light area darken it. Lifting the light modules there (and darkening the dark
// modules where the code lightened the picture) restores it, and only ever widens the gap
// between dark and light, so what the decoder reads gets no worse.
void restore_brightness(const Symbol& symbol, const Backdrop& backdrop, Limits& limits) {
    const int side = symbol.size * model_px;
    const double arm_length_blur = model_px;  // one module
    Plane original = blurred(Plane{side, side, backdrop.model}, arm_length_blur);
    for (int round = 0; round < brightness_rounds; ++round) {
        Plane coded = blurred_once(model_luma(symbol, backdrop, limits), arm_length_blur);
        for (int my = 0; my < symbol.size; ++my)
            for (int mx = 0; mx < symbol.size; ++mx) {
                const std::size_t module = std::size_t(my) * symbol.size + mx;
                if (limits.fixed(symbol, module)) continue;
                const float lost = at_module_centre(original, mx, my, 0) -
                                   at_module_centre(coded, mx, my, 0);
                // A limit beyond the module's mean luma changes little; start from there.
                float& limit = limits.surround[module];
                const float mean = backdrop.module_luma[module];
                if (symbol.dark[module] && lost < 0)
                    limit = std::max(limits.extreme(symbol, module),
                                     std::min(limit, mean) + brightness_gain * lost);
                else if (!symbol.dark[module] && lost > 0)
                    limit = std::min(lightest_surround, std::max(limit, mean) + brightness_gain * lost);
            }
        give_back(coded);
    }
    give_back(original);
}

// A decoder that binarises the picture against its local mean, as OpenCV's does at full
// resolution, sees a pixel of a module on the module's side only where it lies beyond the mean
// around it. Each module's area is held beyond the least favourable local mean over it, by a
// margin for noise and for the decoder's window differing from the model's; the means move as
// the areas do, so this runs a few rounds. Texture of the picture stays inside that side.
void hold_areas(const Symbol& symbol, const Backdrop& backdrop, const Layout& layout,
                Limits& limits) {
    const int quiet = Layout::quiet_modules * model_px;
    const double mean_modules =
        std::clamp(area_mean_px / layout.module_px(), min_area_mean_modules, max_area_mean_modules);
    const std::vector<Zone> zones = module_zones(model_px, limits.shape);
    for (int round = 0; round < area_rounds; ++round) {
        Plane local_mean =
            blurred_once(model_with_quiet_zone(symbol, backdrop, limits), mean_modules * model_px);
        for (int my = 0; my < symbol.size; ++my)
            for (int mx = 0; mx < symbol.size; ++mx) {
                const std::size_t module = std::size_t(my) * symbol.size + mx;
                if (limits.fixed(symbol, module)) continue;
                const bool dark = symbol.dark[module] != 0;
                float worst = dark ? 255.0f : 0.0f;
                for (int y = 0; y < model_px; ++y)
                    for (int x = 0; x < model_px; ++x) {
                        if (zones[std::size_t(y) * model_px + x] == Zone::ring) continue;
                        const float mean =
                            local_mean.at(quiet + mx * model_px + x, quiet + my * model_px + y);
                        worst = dark ? std::min(worst, mean) : std::max(worst, mean);
                    }
                float& limit = limits.area[module];
                const float extreme = limits.extreme(symbol, module);
                limit = dark ? std::max(extreme, std::min(limit, worst - dark_area_margin))
                             : std::min(extreme, std::max(limit, worst + light_area_margin));
            }
        give_back(local_mean);
    }
}

// Tightens the surround limit of every module whose modelled sample is on the wrong side of the
// threshold or too close to it. Returns how many modules fell short.
int tighten(const Symbol& symbol, const Backdrop& backdrop, const Plane& seen,
            const Strength& strength, Limits& limits, std::vector<double>& sums) {
    const WindowMeans means(seen, sums);
    const int quiet = Layout::quiet_modules * model_px;
    const int half_window = threshold_window_modules * model_px / 2;
    int short_modules = 0;
    for (int my = 0; my < symbol.size; ++my)
        for (int mx = 0; mx < symbol.size; ++mx) {
            const std::size_t module = std::size_t(my) * symbol.size + mx;
            if (limits.fixed(symbol, module)) continue;
            const int cx = quiet + mx * model_px + model_px / 2;
            const int cy = quiet + my * model_px + model_px / 2;
            const double sample = at_module_centre(seen, mx, my, quiet);
            const double threshold = means.mean(cx - half_window, cy - half_window,
                                                cx + half_window, cy + half_window);
            const bool dark = symbol.dark[module] != 0;
            const double shortfall = dark ? sample - (threshold - strength.margin)
                                          : (threshold + strength.margin) - sample;
            if (shortfall <= 0) continue;
            ++short_modules;
            // A little beyond the shortfall, so that the limits do not creep up on it.
            const float step = surround_gain * float(shortfall + 2);
            float& limit = limits.surround[module];
            const float extreme = limits.extreme(symbol, module);
            float& core = limits.area[module];
            if (dark && core > extreme && limits.shape == Shape::square) {
                // The core's limit starts from the module's mean, below which it changes
                // little; the ring takes the whole step once the core is as dark as it goes.
                const float from = std::min({core, limit, backdrop.module_luma[module]});
                core = std::max(extreme, from - core_gain / surround_gain * step);
                limit = std::max(extreme, limit - ring_follow * step);
                continue;
            }
            limit = dark ? std::max(extreme, limit - step) : std::min(extreme, limit + step);
        }
    return short_modules;
}

// The byte nearest to `v` in [0, 255], halves rounded up as std::lround rounds them, but
// cheaper: v + 0.5 is exact in double for every float, so truncating it rounds exactly.
std::uint8_t round_to_byte(float v) { return std::uint8_t(double(v) + 0.5); }

// Moves the pixel, of luma `y`, to luma `target`, keeping its hue: the colour's offsets from
// grey are kept, scaled down only as far as the target luma needs to stay inside the sRGB cube.
void set_luma(std::uint8_t* pixel, float y, float target) {
    if (target == y) return;
    const float offsets[3] = {pixel[0] - y, pixel[1] - y, pixel[2] - y};
    float keep = 1;
    for (float d : offsets) {
        if (d > 0) keep = std::min(keep, (255 - target) / d);
        if (d < 0) keep = std::min(keep, target / -d);
    }
    for (int c = 0; c < 3; ++c)
        pixel[c] = round_to_byte(std::clamp(target + keep * offsets[c], 0.0f, 255.0f));
}

}  // namespace

Layout layout_for(int size, int min_side_px, int quiet) {
    const int cells = 3 * (size + 2 * quiet);
    return Layout{size, std::max(1, (min_side_px + cells - 1) / cells), quiet};
}

Backdrop make_backdrop(Image picture, const Layout& layout) {
    Backdrop backdrop;
    const int model_side = layout.size * model_px;
    backdrop.model = area_average(luma_plane(picture), layout.symbol_px(), layout.symbol_px(), 1,
                                  model_side, model_side);
    backdrop.module_luma =
        area_average(backdrop.model, model_side, model_side, 1, layout.size, layout.size);
    backdrop.picture = std::move(picture);
    return backdrop;
}

double disagreement(const Symbol& symbol, const Backdrop& backdrop) {
    double cost = 0;
    for (std::size_t module = 0; module < symbol.dark.size(); ++module)
        if (!symbol.function[module])
            cost += module_disagreement(symbol.dark[module] != 0, backdrop.module_luma[module]);
    return cost;
}

namespace {

void fill(Image& image, const Colour& colour) {
    for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
        image.rgb[i] = colour.r;
        image.rgb[i + 1] = colour.g;
        image.rgb[i + 2] = colour.b;
    }
}

void paint_pixel(std::uint8_t* pixel, const Colour& colour) {
    pixel[0] = colour.r;
    pixel[1] = colour.g;
    pixel[2] = colour.b;
}

constexpr Colour white{255, 255, 255}, black{0, 0, 0};

}  // namespace

Image plain_code(const Symbol& symbol, int module_px, int quiet_modules, const Paint& paint) {
    const int quiet_px = quiet_modules * module_px, symbol_px = symbol.size * module_px;
    Image image(symbol_px + 2 * quiet_px, symbol_px + 2 * quiet_px);
    const Colour light = paint.light.value_or(white);
    fill(image, paint.quiet.value_or(white));
    const std::vector<Zone> zones = module_zones(module_px, paint.shape);
    for (int y = 0; y < symbol_px; ++y)
        for (int x = 0; x < symbol_px; ++x) {
            const std::size_t module = std::size_t(y / module_px) * symbol.size + x / module_px;
            std::uint8_t* pixel = image.at(x + quiet_px, y + quiet_px);
            const bool shown = symbol.function[module] || paint.shape == Shape::square ||
                               zones[std::size_t(y % module_px) * module_px + x % module_px] !=
                                   Zone::ring;
            if (symbol.dark[module] && shown && !paint.is_covered(module))
                paint_pixel(pixel, colour_of(symbol, paint, module).value_or(black));
            else
                paint_pixel(pixel, light);
        }
    return image;
}

Image render_plain(const Symbol& symbol, const Layout& layout, const Paint& paint) {
    return plain_code(symbol, layout.module_px(), layout.quiet, paint);
}

void plain_row_at_levels(const Symbol& symbol, const Layout& layout, int y, std::uint8_t* row) {
    const std::size_t side = std::size_t(layout.side_px()) * 3;
    const int quiet = layout.quiet_px(), module_px = layout.module_px();
    std::fill_n(row, side, std::uint8_t(quiet_luma));
    if (y < quiet || y >= quiet + layout.symbol_px()) return;
    const int my = (y - quiet) / module_px;
    std::uint8_t* pixel = row + std::size_t(quiet) * 3;
    for (int x = 0; x < layout.symbol_px(); ++x, pixel += 3)
        pixel[0] = pixel[1] = pixel[2] =
            round_to_byte(symbol.is_dark(x / module_px, my) ? centre_dark : centre_light);
}

bool same_plain_rows(const Layout& layout, int a, int b) {
    const int quiet = layout.quiet_px();
    const auto row_of_modules = [&](int y) {
        return y < quiet || y >= quiet + layout.symbol_px() ? -1 : (y - quiet) / layout.module_px();
    };
    return row_of_modules(a) == row_of_modules(b);
}

Image render_plain_at_levels(const Symbol& symbol, const Layout& layout) {
    Image image(layout.side_px(), layout.side_px());
    for (int y = 0; y < layout.side_px(); ++y)
        plain_row_at_levels(symbol, layout, y, image.at(0, y));
    return image;
}

Image render_over(const Symbol& symbol, const Layout& layout, const Backdrop& backdrop,
                  const Strength& strength, const Paint& paint, const Steps& steps) {
    Limits limits = strength.plain ? plain_limits(symbol, paint) : initial_limits(symbol, paint);
    if (!strength.plain) {
        std::vector<double> sums;
        for (int round = 0; steps.tighten && round < max_rounds; ++round) {
            Plane seen = blurred_once(model_with_quiet_zone(symbol, backdrop, limits),
                                      strength.blur_modules * model_px);
            const int short_modules = tighten(symbol, backdrop, seen, strength, limits, sums);
            give_back(seen);
            if (short_modules == 0) break;
        }
        if (steps.restore) restore_brightness(symbol, backdrop, limits);
        // Last, as the surrounds settle the local means the areas are held against; then the
        // surrounds give back the brightness that holding the areas took.
        if (steps.hold) hold_areas(symbol, backdrop, layout, limits);
        if (steps.restore) restore_brightness(symbol, backdrop, limits);
        spare_planes().clear();
    }

    Image image(layout.side_px(), layout.side_px());
    if (paint.quiet)
        fill(image, *paint.quiet);
    else
        std::fill(image.rgb.begin(), image.rgb.end(), std::uint8_t(quiet_luma));
    const bool coloured = paint.dark || paint.light || paint.finder;
    const int module_px = layout.module_px();
    const int side = layout.symbol_px();
    // Each column's module, and each offset's zone, worked out once for all rows.
    std::vector<std::size_t> module_column(static_cast<std::size_t>(side));
    for (int x = 0; x < side; ++x) module_column[std::size_t(x)] = std::size_t(x / module_px);
    const std::vector<Zone> zones = module_zones(module_px, paint.shape);
    in_bands(side, std::size_t(side) * 3, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const std::size_t row = std::size_t(y / module_px) * symbol.size;
            const Zone* zone_row = &zones[std::size_t(y % module_px) * module_px];
            std::uint8_t* pixel = image.at(layout.quiet_px(), y + layout.quiet_px());
            std::copy_n(backdrop.picture.at(0, y), std::size_t(side) * 3, pixel);
            for (std::size_t x = 0; x < std::size_t(side); ++x, pixel += 3) {
                const std::size_t module = row + module_column[x];
                const Zone zone = zone_row[x % std::size_t(module_px)];
                // Centres and fixed patterns take the style's colours as they are: their lumas
                // are the limits the model worked with.
                if (coloured && !paint.is_covered(module) &&
                    (symbol.function[module] || zone == Zone::centre)) {
                    if (const std::optional<Colour> colour = colour_of(symbol, paint, module)) {
                        paint_pixel(pixel, *colour);
                        continue;
                    }
                }
                const float y_now = float(luma(pixel[0], pixel[1], pixel[2]));
                set_luma(pixel, y_now, luma_in(symbol, limits, module, zone, y_now));
            }
        }
    });
    return image;
}

}  // namespace qrpic
