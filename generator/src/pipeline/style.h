// A style made concrete for one symbol: the renderer's paint, the logo placed within what the
// error correction spares, and the caption under the code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image.h"
#include "picture_io.h"
#include "qrpic/options.h"
#include "render.h"
#include "symbol.h"
#include "vector_output.h"

namespace qrpic {

// The logo's plate: a rectangle of whole modules at the centre, the logo inside it.
struct LogoPlate {
    int x = 0, y = 0;           // its first module
    int columns = 0, rows = 0;  // its size in modules
};

// Of the error correction of each block, the share a logo may take; the rest is left to the
// picture's own errors and to the camera's.
constexpr double kLogoShare = 0.5;

// The largest plate of about `aspect` (width over height) at the centre of `symbol` whose data
// modules touch, in every block, at most `share` of the codewords that the block's error
// correction restores (half its error-correction codewords); none where not even 3 × 3 modules
// fit.
std::optional<LogoPlate> largest_plate(const Symbol& symbol, Level level, double aspect,
                                       double share = kLogoShare);

// How many codewords the plate's data modules touch in its worst block, and how many that block
// restores.
struct PlateCost {
    int worst_block_codewords = 0;
    int block_restores = 0;
};
PlateCost plate_cost(const Symbol& symbol, Level level, const LogoPlate& plate);

struct Styled {
    Paint paint;
    std::optional<LogoPlate> plate;
    Image logo;                 // the logo as drawn, scaled, flattened onto white
    int logo_x = 0, logo_y = 0; // where it sits within the symbol area, in pixels
    std::vector<std::string> notices;
};

// Whether `style` asks for more than the plain code's colours and shapes.
bool styled(const Style& style);

// How a style is weakened, step by step, where it does not read: a dot becomes round, a round
// module square, and the logo shrinks to 60 % and then 35 % of the area the error correction
// spares.
struct Rung {
    Shape shape;
    double logo_scale;
};

// A style's rungs, each made concrete for a symbol, and what is said where they all fail. The
// logo file is read once, for the first rung that draws it, the largest; a smaller one takes
// it scaled from there.
class StyleSteps {
public:
    explicit StyleSteps(const Style& style);

    const std::vector<Rung>& rungs() const { return rungs_; }

    // The style at `rung` for `symbol` at `layout`: its colours and the rung's shape, and its
    // logo placed within a plate of the rung's share of the area the error correction spares.
    // Throws Error naming the logo file when it cannot be read, or when the code has no room
    // for it at full scale; at a smaller scale without room, the result has no plate.
    Styled at(const Rung& rung, const Symbol& symbol, Level level, const Layout& layout);

    // What `rung` gave up of the style, for the report, drawn over `over`.
    std::vector<std::string> weakened(const Rung& rung, const std::string& over) const;

    // No rung read back over `over`: throws StyleRefused with the parts the style sets.
    [[noreturn]] void refuse(const std::string& over) const;

private:
    Style style_;
    std::vector<Rung> rungs_;
    std::optional<PictureInfo> logo_info_;
    Image logo_;         // as read, its shorter side logo_side_
    int logo_side_ = 0;  // 0 until it is read
};

// The logo's plate (white) and the logo drawn over `picture`, whose symbol area starts at
// (`offset`, `offset`).
void draw_logo(Image& picture, const Styled& styled, const Layout& layout, int offset);

// The fixed patterns and the module centres of `symbol` as `paint` draws them, in the
// picture's pixels (the symbol area at (`offset`, `offset`)), for vector output. Fixed
// patterns come as runs of modules of one colour; covered modules are left to the raster.
std::vector<VectorShape> vector_shapes(const Symbol& symbol, const Layout& layout,
                                       const Paint& paint, int offset);

// `picture` with the caption under it, in a band of the margin's colour: the text in the dark
// colour, as large as fits in the code's width. Throws Error where the system cannot draw it.
Image with_caption(const Image& picture, const Style& style, const Layout& layout);

}  // namespace qrpic
