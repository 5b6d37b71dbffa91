#include "style.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "caption.h"
#include "code_structure.h"
#include "picture_io.h"
#include "qrpic/error.h"

namespace qrpic {
namespace {

// The logo keeps half a module of its plate around it, so that its edge is not taken for a
// module's.
constexpr double logo_inset_modules = 0.5;
// Nor does it reach into the finder patterns' corners: at most this share of the symbol's side.
constexpr double max_plate_side = 0.4;

// What a plate costs each error-correction block: where the codewords lie, and whose they are.
struct CodewordMap {
    std::vector<int> codeword;  // of every module, row by row (code_structure.h)
    std::vector<int> block;     // of every codeword
    int blocks = 0;
    int ec_per_block = 0;
};

CodewordMap codeword_map(int version, Level level) {
    const std::vector<Block> blocks = blocks_of(version, level);
    return {codeword_of_modules(version), block_of_positions(interleaving_of(blocks)),
            int(blocks.size()), blocks.front().ec};
}

std::vector<int> codewords_touched(const Symbol& symbol, const CodewordMap& map,
                                   const LogoPlate& plate) {
    std::set<int> touched;
    for (int y = plate.y; y < plate.y + plate.rows; ++y)
        for (int x = plate.x; x < plate.x + plate.columns; ++x) {
            const int index = map.codeword[std::size_t(y) * symbol.size + x];
            if (index >= 0) touched.insert(index);
        }
    std::vector<int> per_block(std::size_t(map.blocks), 0);
    for (int index : touched) ++per_block[std::size_t(map.block[std::size_t(index)])];
    return per_block;
}

LogoPlate centred(const Symbol& symbol, int columns, int rows) {
    return {(symbol.size - columns) / 2, (symbol.size - rows) / 2, columns, rows};
}

}  // namespace

PlateCost plate_cost(const Symbol& symbol, Level level, const LogoPlate& plate) {
    const CodewordMap map = codeword_map(symbol.version, level);
    const std::vector<int> per_block = codewords_touched(symbol, map, plate);
    return {*std::max_element(per_block.begin(), per_block.end()), map.ec_per_block / 2};
}

std::optional<LogoPlate> largest_plate(const Symbol& symbol, Level level, double aspect,
                                       double share) {
    const CodewordMap map = codeword_map(symbol.version, level);
    const int allowed = int(std::floor(map.ec_per_block / 2 * share));
    const int largest = int(symbol.size * max_plate_side);
    std::optional<LogoPlate> best;
    // Sides of the symbol's parity, so that the plate sits exactly at the centre.
    for (int rows = 3; rows <= largest; rows += 2) {
        int columns = int(std::lround(rows * aspect));
        columns = std::clamp(columns - (columns % 2 == 0 ? 1 : 0), 3, largest);
        const LogoPlate plate = centred(symbol, columns, rows);
        const std::vector<int> per_block = codewords_touched(symbol, map, plate);
        if (*std::max_element(per_block.begin(), per_block.end()) > allowed) continue;
        if (!best || columns * rows > best->columns * best->rows) best = plate;
    }
    return best;
}

bool styled(const Style& style) {
    return style.dark || style.light || style.finder || style.quiet ||
           style.shape != Shape::square || !style.logo.empty() || !style.caption.empty();
}

namespace {

const char* shape_name(Shape shape) {
    switch (shape) {
    case Shape::round: return "round";
    case Shape::dot: return "dot";
    case Shape::square: break;
    }
    return "square";
}

}  // namespace

StyleSteps::StyleSteps(const Style& style) : style_(style) {
    rungs_.push_back({style.shape, 1});
    if (style.shape == Shape::dot) rungs_.push_back({Shape::round, 1});
    if (style.shape != Shape::square) rungs_.push_back({Shape::square, 1});
    if (!style.logo.empty())
        for (double scale : {0.6, 0.35}) rungs_.push_back({Shape::square, scale});
}

Styled StyleSteps::at(const Rung& rung, const Symbol& symbol, Level level, const Layout& layout) {
    Styled styled;
    const Style& style = style_;
    styled.paint.dark = style.dark;
    styled.paint.light = style.light;
    styled.paint.finder = style.finder;
    styled.paint.quiet = style.quiet ? style.quiet : style.light;
    styled.paint.shape = rung.shape;
    if (style.logo.empty()) return styled;

    // The picture layer names every file it reads as the background.
    const auto as_logo = [&](const Error& e) {
        std::string message = e.what();
        const std::string said = "the background picture " + style.logo;
        const std::size_t at = message.find(said);
        if (at != std::string::npos) message.replace(at, said.size(), "the logo " + style.logo);
        return Error(e.kind(), message);
    };
    if (!logo_info_) {
        try {
            logo_info_ = probe_picture(style.logo);
        } catch (const Error& e) {
            throw as_logo(e);
        }
    }
    const PictureInfo& info = *logo_info_;
    const double aspect = double(info.width) / info.height;
    std::optional<LogoPlate> plate =
        largest_plate(symbol, level, aspect, kLogoShare * rung.logo_scale);
    // A logo shrunk where it did not read may find no room left: the caller gives up there.
    if (!plate && rung.logo_scale < 1) return styled;
    if (!plate)
        throw Error(ErrorKind::invalid_options,
                    "the logo " + style.logo + " leaves no room in this code: its error "
                    "correction spares less than 3 x 3 modules; a higher --level makes room");
    styled.plate = plate;
    styled.paint.covered.assign(symbol.dark.size(), 0);
    // Fixed patterns under it too (the alignment pattern at the centre of larger versions):
    // decoders place the modules from the finders and the other alignment patterns.
    for (int y = plate->y; y < plate->y + plate->rows; ++y)
        for (int x = plate->x; x < plate->x + plate->columns; ++x)
            styled.paint.covered[std::size_t(y) * symbol.size + x] = 1;

    // The logo within the plate less its inset, at its own size where that fits.
    const int module_px = layout.module_px();
    const int inset = int(std::lround(logo_inset_modules * module_px));
    const int room_w = plate->columns * module_px - 2 * inset;
    const int room_h = plate->rows * module_px - 2 * inset;
    const double scale = std::min({1.0, double(room_w) / info.width, double(room_h) / info.height});
    const int width = std::max(1, int(std::lround(info.width * scale)));
    const int height = std::max(1, int(std::lround(info.height * scale)));
    if (scale < 1)
        styled.notices.push_back("the logo " + style.logo + " is drawn at " +
                                 std::to_string(width) + "x" + std::to_string(height) +
                                 " pixels, the most that the error correction spares (" +
                                 std::to_string(plate->columns) + "x" +
                                 std::to_string(plate->rows) + " modules)");
    const int side = std::min(width, height);
    Image scaled;
    if (logo_side_ != side) {
        try {
            // The file is read for the first plate, the largest; a smaller one takes the
            // logo scaled from there.
            if (logo_side_ < side) {
                CoverRequest request;
                request.side = side;
                request.max_aspect = 1e9;
                request.threads = 1;
                logo_ = std::move(load_cover(style.logo, request).frames.front().picture);
                logo_side_ = side;
            } else {
                scaled = std::move(
                    cover_of(Picture{{Frame{logo_, 0}}, 0, {}}, side, 1e9, 1).frames.front().picture);
            }
        } catch (const Error& e) {
            throw as_logo(e);
        }
    }
    const Image& logo = scaled.rgb.empty() ? logo_ : scaled;
    // The shorter side was asked for; the longer one comes within a pixel of its own.
    Image fitted(std::min(logo.width, room_w), std::min(logo.height, room_h));
    for (int y = 0; y < fitted.height; ++y)
        std::copy_n(logo.at(0, y), std::size_t(fitted.width) * 3, fitted.at(0, y));
    styled.logo = std::move(fitted);
    styled.logo_x = plate->x * module_px + (plate->columns * module_px - styled.logo.width) / 2;
    styled.logo_y = plate->y * module_px + (plate->rows * module_px - styled.logo.height) / 2;
    return styled;
}

std::vector<std::string> StyleSteps::weakened(const Rung& rung, const std::string& over) const {
    std::vector<std::string> notices;
    if (rung.shape != style_.shape)
        notices.push_back(std::string("the ") + shape_name(style_.shape) +
                          " modules did not read back over " + over + ": they are drawn " +
                          shape_name(rung.shape));
    if (rung.logo_scale < 1)
        notices.push_back("the logo " + style_.logo + " did not read back over " + over +
                          " at its full size: it is drawn smaller");
    return notices;
}

void StyleSteps::refuse(const std::string& over) const {
    std::vector<std::string> fields;
    if (!style_.logo.empty()) fields.push_back("logo");
    if (style_.shape != Shape::square) fields.push_back("shape");
    if (style_.dark) fields.push_back("dark");
    if (style_.light) fields.push_back("light");
    if (style_.finder) fields.push_back("finder");
    if (style_.quiet) fields.push_back("quiet");
    if (!style_.caption.empty()) fields.push_back("caption");
    throw StyleRefused(over, fields);
}

void draw_logo(Image& picture, const Styled& styled, const Layout& layout, int offset) {
    if (!styled.plate) return;
    const int module_px = layout.module_px();
    const LogoPlate& plate = *styled.plate;
    for (int y = plate.y * module_px; y < (plate.y + plate.rows) * module_px; ++y)
        for (int x = plate.x * module_px; x < (plate.x + plate.columns) * module_px; ++x) {
            std::uint8_t* pixel = picture.at(offset + x, offset + y);
            pixel[0] = pixel[1] = pixel[2] = 255;
        }
    for (int y = 0; y < styled.logo.height; ++y)
        std::copy_n(styled.logo.at(0, y), std::size_t(styled.logo.width) * 3,
                    picture.at(offset + styled.logo_x, offset + styled.logo_y + y));
}

std::vector<VectorShape> vector_shapes(const Symbol& symbol, const Layout& layout,
                                       const Paint& paint, int offset) {
    std::vector<VectorShape> shapes;
    const double module_px = layout.module_px();
    const Colour white{255, 255, 255}, black{0, 0, 0};
    const int size = symbol.size;
    auto colour_at = [&](std::size_t module) {
        if (!symbol.dark[module]) return paint.light.value_or(white);
        const int x = int(module % std::size_t(size)), y = int(module / std::size_t(size));
        const bool finder = (x < 7 && y < 7) || (x >= size - 7 && y < 7) || (x < 7 && y >= size - 7);
        if (finder && paint.finder) return *paint.finder;
        return paint.dark.value_or(black);
    };
    // Fixed patterns: runs along each row.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size;) {
            const std::size_t module = std::size_t(y) * size + x;
            if (!symbol.function[module] || paint.is_covered(module)) {
                ++x;
                continue;
            }
            const Colour colour = colour_at(module);
            int end = x + 1;
            while (end < size && symbol.function[std::size_t(y) * size + end] &&
                   !paint.is_covered(std::size_t(y) * size + end) &&
                   colour_at(std::size_t(y) * size + end) == colour)
                ++end;
            shapes.push_back({VectorShape::Kind::rectangle, offset + x * module_px,
                              offset + y * module_px, (end - x) * module_px, module_px, colour});
            x = end;
        }
    // Centres: the middle third of a square module, a disc of a round or dotted one.
    const double diameter = paint.shape == Shape::dot ? 0.5 : 0.376;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const std::size_t module = std::size_t(y) * size + x;
            if (symbol.function[module] || paint.is_covered(module)) continue;
            const Colour colour = colour_at(module);
            if (paint.shape == Shape::square)
                shapes.push_back({VectorShape::Kind::rectangle, offset + x * module_px + layout.cell_px,
                                  offset + y * module_px + layout.cell_px, double(layout.cell_px),
                                  double(layout.cell_px), colour});
            else
                shapes.push_back({VectorShape::Kind::disc,
                                  offset + (x + 0.5 - diameter / 2) * module_px,
                                  offset + (y + 0.5 - diameter / 2) * module_px,
                                  diameter * module_px, diameter * module_px, colour});
        }
    return shapes;
}

Image with_caption(const Image& picture, const Style& style, const Layout& layout) {
    if (style.caption.empty()) return picture;
    const Colour background = style.quiet ? *style.quiet : style.light.value_or(Colour{255, 255, 255});
    const Colour ink = style.dark.value_or(Colour{0, 0, 0});
    const int module_px = layout.module_px();
    // The text spans the symbol's width at most, in a band two modules high under the whole
    // margin, and a module below it.
    const int band = 2 * module_px;
    const Image text = caption_text(style.caption, layout.symbol_px(), band, ink, background);
    const int extra = band + module_px;
    Image out(picture.width, picture.height + extra);
    for (std::size_t i = 0; i < out.rgb.size(); i += 3) {
        out.rgb[i] = background.r;
        out.rgb[i + 1] = background.g;
        out.rgb[i + 2] = background.b;
    }
    std::copy(picture.rgb.begin(), picture.rgb.end(), out.rgb.begin());
    const int top = picture.height + (band - text.height) / 2;
    const int left = (out.width - text.width) / 2;
    for (int y = 0; y < text.height && top + y < out.height; ++y)
        std::copy_n(text.at(0, y), std::size_t(text.width) * 3, out.at(left, top + y));
    return out;
}

}  // namespace qrpic
