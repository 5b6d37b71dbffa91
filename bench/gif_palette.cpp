// gif_palette: what saving as GIF does to the generator's pictures.
//
// Renders every scan-quality fixture with two texts, once at the still size (1000 px) and once
// at the animation size (540 px), saving as GIF as make_picture does, and compares the luma of
// the rendering with that of the GIF it became: at the centre cells of the modules (which
// carry the module's value), over whole modules (what a blurred camera sees) and over every
// pixel, and the RGB distance over every pixel. A centre cell whose luma crosses 128 has
// changed sides. Also counts renderings that
// needed more than the first pass, saved as GIF and losslessly, and the time to encode and
// decode the GIF. It prints figures and asserts
// nothing. Usage: gif_palette [FIXTURE_DIR]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "picture_io.h"
#include "pipeline.h"
#include "readback.h"
#include "vips_session.h"
#include "zbar_reader.h"

namespace fs = std::filesystem;
using namespace qrpic;

namespace {

constexpr const char* kTexts[] = {"https://example.com/menu?table=12&lang=en",
                                  "扫码查看今日菜单，欢迎光临！"};

struct Figures {
    int renderings = 0, first_pass = 0, first_pass_lossless = 0, zxing = 0, zbar = 0;
    long centre_pixels = 0, side_changes = 0, modules = 0, pixels = 0;
    double centre_sum = 0, centre_max = 0, module_sum = 0, module_max = 0, pixel_sum = 0;
    double colour_sum = 0;  // RGB distance
    double encode_ms = 0;
};

double luma_at(const Image& image, int x, int y) {
    const std::uint8_t* p = image.at(x, y);
    return luma(p[0], p[1], p[2]);
}

void compare(const Rendering& r, const Image& gif, Figures& f) {
    const int cell = r.module_px / 3, modules = r.symbol_px / r.module_px;
    for (int my = 0; my < modules; ++my)
        for (int mx = 0; mx < modules; ++mx) {
            double before = 0, after = 0;
            for (int y = 0; y < r.module_px; ++y)
                for (int x = 0; x < r.module_px; ++x) {
                    const int px = r.quiet_px + mx * r.module_px + x;
                    const int py = r.quiet_px + my * r.module_px + y;
                    const double a = luma_at(r.picture, px, py), b = luma_at(gif, px, py);
                    before += a, after += b;
                    f.pixel_sum += std::abs(a - b), ++f.pixels;
                    const std::uint8_t* p = r.picture.at(px, py);
                    const std::uint8_t* q = gif.at(px, py);
                    f.colour_sum += std::sqrt(double((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                                     (p[2] - q[2]) * (p[2] - q[2])));
                    if (x / cell == 1 && y / cell == 1) {
                        f.centre_sum += std::abs(a - b), ++f.centre_pixels;
                        f.centre_max = std::max(f.centre_max, std::abs(a - b));
                        if ((a < 128) != (b < 128)) ++f.side_changes;
                    }
                }
            const double shift = std::abs(before - after) / (r.module_px * r.module_px);
            f.module_sum += shift, ++f.modules;
            f.module_max = std::max(f.module_max, shift);
        }
}

void measure(const std::string& background, int side, Figures& f) {
    for (const char* text : kTexts) {
        auto as_gif = [](const Image& picture) {
            return decode_frames(encode_file(Picture{{Frame{picture, 0}}, 0, {}}, Format::gif))
                .front();
        };
        Options options;
        options.min_side_px = side;
        const Rendering r = render_checked(
            text, background, options,
            [&](const Image& picture) { return SavedPicture{{}, as_gif(picture)}; });
        const auto start = std::chrono::steady_clock::now();
        const Image gif = as_gif(r.picture);
        f.encode_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++f.renderings;
        f.first_pass += r.report.passes == 1;
        if (r.report.passes > 1)
            std::fprintf(stderr, "  %s, %s: %d passes\n", background.c_str(), text, r.report.passes);
        f.first_pass_lossless += render_checked(text, background, options).report.passes == 1;
        f.zxing += read_code(gif) == std::string(text);
        f.zbar += bench::read_with_zbar(gif) == std::string(text);
        compare(r, gif, f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    start_vips();
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "qrpic-gif-palette";
    fs::create_directories(dir);
    const bench::FixtureSet set = bench::prepare_fixtures(dir);
    for (const std::string& note : set.notes) std::fprintf(stderr, "note: %s\n", note.c_str());
    std::printf("%-6s %-11s %-11s %-8s %-8s %-21s %-8s %-21s %-7s %-7s %s\n", "side", "first pass",
                "(lossless)", "zxing", "zbar", "centre |dY| mean/max", "changes",
                "module |dY| mean/max", "pixel", "RGB", "GIF ms");
    for (int side : {1000, 540}) {
        Figures f;
        for (const bench::Fixture& fixture : set.fixtures) {
            std::fprintf(stderr, "%d px: %s\n", side, fixture.name.c_str());
            measure(fixture.path.string(), side, f);
        }
        std::printf("%-6d %3d/%-7d %3d/%-7d %3d/%-4d %3d/%-4d %6.2f / %-12.1f %-8ld %6.2f / %-12.1f %-7.2f %-7.2f %.1f\n",
                    side, f.first_pass, f.renderings, f.first_pass_lossless, f.renderings, f.zxing,
                    f.renderings, f.zbar, f.renderings,
                    f.centre_sum / f.centre_pixels, f.centre_max, f.side_changes,
                    f.module_sum / f.modules, f.module_max, f.pixel_sum / f.pixels, f.colour_sum / f.pixels,
                    f.encode_ms / f.renderings);
    }
    if (argc <= 1) fs::remove_all(dir);
}
