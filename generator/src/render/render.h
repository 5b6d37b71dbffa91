// Drawing the symbol, plain or over a background picture.
//
// Each module is a 3 × 3 grid of cells. Its centre cell always carries the module's own value,
// dark or light. Over a background, the eight cells around it show the picture, moved in
// luminance (hue and saturation kept) just as far towards the module's side as decoders need
// to read it. Two kinds of decoder are modelled: those that sample a blurred neighbourhood of
// the module centre against a local mean (zxing-cpp, zbar, any camera from afar), for which
// each module is tightened until that sample keeps a margin from the threshold; and those that
// take the majority of the module's area against a local mean (OpenCV at full resolution), for
// which most of the module's area is held beyond the mean around it. Fixed patterns (finders,
// timing, alignment, format and version) are solid.
#pragma once

#include <optional>
#include <vector>

#include "image.h"
#include "qrpic/options.h"
#include "symbol.h"

namespace qrpic {

struct Layout {
    static constexpr int quiet_modules = 4;  // the standard's, which the renderer's model assumes
    int size = 0;     // modules on a side
    int cell_px = 0;  // a module is 3 × 3 cells
    int quiet = quiet_modules;  // modules of light margin in the picture

    int module_px() const { return 3 * cell_px; }
    int quiet_px() const { return quiet * module_px(); }
    int symbol_px() const { return size * module_px(); }
    int side_px() const { return symbol_px() + 2 * quiet_px(); }
};

// The smallest whole cell size that makes the picture at least `min_side_px` on a side.
Layout layout_for(int size, int min_side_px, int quiet = Layout::quiet_modules);

// How hard the renderer pushes modules towards their side.
struct Strength {
    double margin = 0;        // luma (0 to 255) between a modelled sample and the local threshold
    double blur_modules = 0;  // the camera blur the model assumes, as a Gaussian sigma in modules
    bool plain = false;       // every module at the plain code's luma, only the picture's hue kept
};

// A background as the renderer works on it: the picture under the symbol area, and its luma
// at the renderer's model resolution.
struct Backdrop {
    Image picture;                   // symbol_px × symbol_px
    std::vector<float> model;        // luma, model_px_per_module pixels per module
    std::vector<float> module_luma;  // mean luma of each module, row by row
    static constexpr int model_px_per_module = 6;
};

// What a style asks of the renderer: the colours that modules move towards (unset: the
// picture's hue at the renderer's own lumas), the shape of a data module around its centre, and
// the modules that a logo covers, which are left to the picture under them (the logo, placed
// into the backdrop) and count as lost.
struct Paint {
    std::optional<Colour> dark, light, finder, quiet;
    Shape shape = Shape::square;
    std::vector<std::uint8_t> covered;  // one per module, row by row; empty: none

    bool is_covered(std::size_t module) const { return !covered.empty() && covered[module]; }
};

Backdrop make_backdrop(Image picture, const Layout& layout);

// How much the modules of `symbol` disagree with the backdrop (dark modules over light picture
// and the other way round); the renderer has to change the picture less for a lower figure.
double disagreement(const Symbol& symbol, const Backdrop& backdrop);

// Dark modules on white, `module_px` pixels a module, with a margin of `quiet_modules`: the one
// plain code, which the renderer falls back on and the tests and the camera model measure
// against. With a paint, its colours and shape, covered modules light.
Image plain_code(const Symbol& symbol, int module_px, int quiet_modules = Layout::quiet_modules,
                 const Paint& paint = {});

// plain_code at the layout's size.
Image render_plain(const Symbol& symbol, const Layout& layout, const Paint& paint = {});

// The plain code at the lumas the renderer draws a module's centre at, the strongest it puts
// over a picture, in grey, the quiet zone white: what a rendering can be judged against.
Image render_plain_at_levels(const Symbol& symbol, const Layout& layout);

// Row y of render_plain_at_levels into `row` (side_px × 3 bytes), and which rows are alike: the
// rows of one row of modules, and those of the quiet zone, all but their position.
void plain_row_at_levels(const Symbol& symbol, const Layout& layout, int y, std::uint8_t* row);
bool same_plain_rows(const Layout& layout, int a, int b);

// The steps of render_over beyond the centre cells. All of them run in the program; the
// fidelity tool leaves them out one by one to weigh what each costs the picture.
struct Steps {
    bool tighten = true;  // surrounds pushed until the blurred sample keeps its margin
    bool restore = true;  // light and dark surrounds giving back the picture's brightness
    bool hold = true;     // modules' areas held beyond the local mean
};

// The symbol over the backdrop, the quiet zone white.
Image render_over(const Symbol& symbol, const Layout& layout, const Backdrop& backdrop,
                  const Strength& strength, const Paint& paint = {}, const Steps& steps = {});

}  // namespace qrpic
