// The renderer's level rules over pictures made here: how far and where it moves each module.
#include "render.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline.h"
#include "symbol.h"

namespace {

using namespace qrpic;

// A picture of `side` pixels a side: `colour` with grain of up to `grain` added to every band.
Image grainy(int side, Colour colour, int grain, std::uint32_t seed) {
    Image picture(side, side);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(0, grain);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint8_t* p = picture.at(x, y);
            const int n = noise(random);
            p[0] = std::uint8_t(std::min(255, colour.r + n));
            p[1] = std::uint8_t(std::min(255, colour.g + n));
            p[2] = std::uint8_t(std::min(255, colour.b + n));
        }
    return picture;
}

struct Drawn {
    Symbol symbol;
    Layout layout;
    Image background;
    Image output;

    const std::uint8_t* out(int x, int y) const {
        return output.at(layout.quiet_px() + x, layout.quiet_px() + y);
    }
};

Drawn drawn_over(Colour colour, int grain, const Strength& strength) {
    Drawn d;
    d.symbol = encode_text("https://example.com/menu?table=12&lang=en").by_mask[0];
    d.layout = layout_for(d.symbol.size, 1000);
    d.background = grainy(d.layout.symbol_px(), colour, grain, 7);
    d.output = render_over(d.symbol, d.layout, make_backdrop(d.background, d.layout), strength);
    return d;
}

// Where a pixel lies in its module, as the renderer's square modules are zoned: the central 76%
// of the side holds the module's area, the ring is what lies outside it.
bool in_ring(int offset, int module_px) {
    const double middle = (offset + 0.5) / module_px;
    return middle < 0.12 || middle >= 0.88;
}

bool in_centre_cell(int offset, int module_px) {
    return offset * 3 >= module_px && offset * 3 < 2 * module_px;
}

// Over a bright picture a dark module is darkened from its core out: the square around its
// centre cell goes dark first and the ring outside it follows more slowly, which keeps more
// of the module's light than dimming the whole tile evenly for the same blurred sample.
TEST(Render, DarkModulesOverABrightPictureAreDarkenedFromTheirCoresOut) {
    const std::vector<Strength> passes = render_passes();
    for (const Strength& strength : passes) {
        if (strength.plain) continue;
        const Drawn d = drawn_over({238, 238, 238}, 17, strength);
        const int m = d.layout.module_px();
        int darkened = 0, core_first = 0, dark_modules = 0;
        for (int my = 0; my < d.symbol.size; ++my)
            for (int mx = 0; mx < d.symbol.size; ++mx) {
                if (!d.symbol.is_dark(mx, my) || d.symbol.is_function(mx, my)) continue;
                ++dark_modules;
                double core = 0, ring = 0, picture = 0;
                int core_px = 0, ring_px = 0;
                for (int y = 0; y < m; ++y)
                    for (int x = 0; x < m; ++x) {
                        const int px = mx * m + x, py = my * m + y;
                        const int out = d.out(px, py)[1], in = d.background.at(px, py)[1];
                        if (in_ring(x, m) || in_ring(y, m)) {
                            ring += out, ++ring_px;
                        } else if (!(in_centre_cell(x, m) && in_centre_cell(y, m))) {
                            core += out, picture += in, ++core_px;
                        }
                    }
                core /= core_px, ring /= ring_px, picture /= core_px;
                // The ring never goes darker than the core.
                EXPECT_GE(ring + 1, core)
                    << "module (" << mx << ", " << my << ") at margin " << strength.margin;
                darkened += core < picture - 8;
                // Of what the core lost, the ring lost no more than two thirds.
                core_first += core < picture - 8 && picture - ring < (picture - core) * 2 / 3;
            }
        EXPECT_GT(darkened, dark_modules / 2) << "margin " << strength.margin;
        // The first pass, which most pictures take, darkens most modules from the core out.
        if (&strength == &passes.front()) {
            EXPECT_GT(core_first, darkened / 2) << "margin " << strength.margin;
        }
    }
}

// A light module over a dark blue picture is a light blue, not white: only its luminance moves.
TEST(Render, LightModulesOverADarkBluePictureStayBlue) {
    for (const Strength& strength : render_passes()) {
        const Drawn d = drawn_over({10, 20, 80}, 4, strength);
        const int m = d.layout.module_px();
        int lifted = 0;
        for (int my = 0; my < d.symbol.size; ++my)
            for (int mx = 0; mx < d.symbol.size; ++mx) {
                if (d.symbol.is_dark(mx, my) || d.symbol.is_function(mx, my)) continue;
                for (int y = 0; y < m; ++y)
                    for (int x = 0; x < m; ++x) {
                        const std::uint8_t* p = d.out(mx * m + x, my * m + y);
                        lifted += p[1] > 60;
                        ASSERT_GT(p[2], p[0] + 10)
                            << "module (" << mx << ", " << my << ") at margin " << strength.margin;
                        ASSERT_GT(p[2], p[1] + 10)
                            << "module (" << mx << ", " << my << ") at margin " << strength.margin;
                    }
            }
        EXPECT_GT(lifted, 0) << "no light module was lifted at margin " << strength.margin;
    }
}

}  // namespace
