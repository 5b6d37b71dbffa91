// The style's parts: colours and their contrast, the block structure and codeword placement
// that the logo's budget is computed from, the budget itself, module shapes, the vector
// writers' numbers, the command line's style options, and styled pictures through the library
// (the command line's table, tests/e2e/cli.sh, reads styled files with both decoders).
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <qrcodegen.hpp>

#include "code_structure.h"
#include "colour.h"
#include "command_line.h"
#include "qrcodegen_level.h"
#include "qrpic.h"
#include "readback.h"
#include "render.h"
#include "scratch_test.h"
#include "style.h"
#include "symbol.h"
#include "vector_output.h"

namespace {

using qrpic::Colour;
using qrpic::Level;

// Three hex digits stand for six by doubling each, so "#09c" reads as 00 99 cc. Hex digits and
// names match in either case, as "#1A237E" and "RebeccaPurple" show.
TEST(Colour, ReadsHexAndCssNamesAndNothingElse) {
    const std::map<std::string, Colour> good = {
        {"#1a237e", {0x1a, 0x23, 0x7e}}, {"#1A237E", {0x1a, 0x23, 0x7e}},
        {"#fff", {255, 255, 255}},       {"#09c", {0x00, 0x99, 0xcc}},
        {"navy", {0, 0, 128}},           {"RebeccaPurple", {0x66, 0x33, 0x99}},
        {"aliceblue", {240, 248, 255}},  {"yellowgreen", {0x9a, 0xcd, 0x32}}};
    for (const auto& [text, colour] : good) {
        SCOPED_TRACE(text);
        const std::optional<Colour> read = qrpic::colour_from(text);
        // Stops here on an empty optional, since the next line dereferences it.
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, colour);
    }
    // Each entry is a near miss: 0, 2, 4 and 7 digits after the hash, six characters of which the
    // last is no hex digit, a name that merely begins with a good one, and a name with a trailing
    // space.
    for (const char* bad : {"", "#", "#12", "#1234", "#12345g", "navyblue", "red ", "#1a237e0",
                            "rgb(0,0,0)", "zzz"})
        EXPECT_FALSE(qrpic::colour_from(bad)) << bad;
    EXPECT_EQ(qrpic::colour_text({0x1a, 0x23, 0x7e}), "#1a237e");
}

TEST(Colour, ContrastIsTheWebsRatio) {
    EXPECT_NEAR(qrpic::contrast_ratio({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
    EXPECT_NEAR(qrpic::contrast_ratio({0x76, 0x76, 0x76}, {255, 255, 255}), 4.54, 0.01);
    EXPECT_DOUBLE_EQ(qrpic::contrast_ratio({9, 9, 9}, {9, 9, 9}), 1.0);
}

// An empty message means the style is accepted. Otherwise `fields` holds the members to change,
// and only those the style itself sets: an unset colour counts in the comparison but is not
// blamed.
TEST(Colour, RefusesPairsThatCannotReadAndNamesTheirFields) {
    qrpic::Style style;
    EXPECT_TRUE(qrpic::colour_refusal(style).message.empty());
    style.dark = Colour{0x1a, 0x23, 0x7e};
    style.light = Colour{0xff, 0xf8, 0xe0};
    EXPECT_TRUE(qrpic::colour_refusal(style).message.empty());

    // The dark blue set above is still in place, so both colours are the style's own and both are
    // named.
    style.light = Colour{0x30, 0x30, 0x60};
    qrpic::StyleRefusal refusal = qrpic::colour_refusal(style);
    EXPECT_NE(refusal.message.find("too alike"), std::string::npos) << refusal.message;
    EXPECT_EQ(refusal.fields, (std::vector<std::string>{"dark", "light"}));

    // The reset matters: a colour left from the case before would be compared too and could change
    // which fields are named.
    style = {};
    style.dark = Colour{255, 255, 255};
    refusal = qrpic::colour_refusal(style);
    EXPECT_NE(refusal.message.find("wrong way round"), std::string::npos) << refusal.message;
    EXPECT_EQ(refusal.fields, (std::vector<std::string>{"dark"}));

    style = {};
    style.quiet = Colour{0x40, 0x40, 0x40};
    refusal = qrpic::colour_refusal(style);
    EXPECT_EQ(refusal.fields, (std::vector<std::string>{"quiet"}));

    style = {};
    // Yellow is nearly as bright as white, with a luminance of about 0.93 against 1, so finders in
    // it would hardly show on a light ground.
    style.finder = Colour{255, 255, 0};
    refusal = qrpic::colour_refusal(style);
    EXPECT_EQ(refusal.fields, (std::vector<std::string>{"finder"}));
}

// Whether `bytes` bytes fit into `version` at `level`, as qrcodegen finds.
bool fits(int bytes, int version, Level level) {
    try {
        // Equal lowest and highest versions pin the size, and the final false keeps qrcodegen from
        // raising the level when there is room. Without either, the answer would be about another
        // version or level. Mask -1 leaves the choice of mask to the library and has no bearing on
        // capacity.
        qrcodegen::QrCode::encodeSegments(
            {qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(std::size_t(bytes), 'a'))},
            qrpic::qrcodegen_ecc(level), version, version, -1, false);
        return true;
    } catch (const qrcodegen::data_too_long&) {
        // Only the too-long error means "does not fit"; another exception passes through and fails
        // the test.
        return false;
    }
}

TEST(Codewords, BlockTablesGiveQrcodegensCapacityAtEveryVersionAndLevel) {
    for (Level level : {Level::L, Level::M, Level::Q, Level::H})
        for (int version = 1; version <= 40; ++version) {
            // Byte mode: a 4-bit mode and an 8- or 16-bit count ahead of the bytes.
            const int header_bits = 4 + (version < 10 ? 8 : 16);
            // The division rounds down because a byte needs all its bits. Version 1 at L has 19
            // data codewords: 19 * 8 - 12 = 140 bits, so 17 bytes. Version 10 at L has 274 and the
            // longer count: 2192 - 20 = 2172 bits, so 271 bytes.
            const int most =
                (qrpic::data_codeword_count(version, level) * 8 - header_bits) / 8;
            SCOPED_TRACE("version " + std::to_string(version) + " level " +
                         std::to_string(int(level)));
            EXPECT_TRUE(fits(most, version, level));
            // The two checks together pin the table from both sides: a codeword too many fails the
            // line above, a codeword too few fails this one.
            EXPECT_FALSE(fits(most + 1, version, level));
        }
}

// Two maps are checked here, module to codeword and codeword position to block. The logo's budget
// needs both to tell which blocks lose codewords under the plate.
TEST(Codewords, EveryCodewordHoldsEightModulesAndEveryBlockItsLength) {
    for (int version : {1, 5, 7, 14, 27, 40})
        for (Level level : {Level::L, Level::H}) {
            // Any mask would do: masking flips data modules but leaves which modules are fixed
            // patterns, and only `function` is read below.
            const qrpic::Symbol symbol = qrpic::encode_text("x", level, version, version).by_mask[0];
            const std::vector<qrpic::Block> blocks = qrpic::blocks_of(version, level);
            const qrpic::Interleaving order = qrpic::interleaving_of(blocks);
            const std::vector<int> codeword = qrpic::codeword_of_modules(version);
            const std::vector<int> block_of = qrpic::block_of_positions(order);
            const int raw_codewords = order.length;
            const int count = int(blocks.size());
            // The loop below indexes both arrays with one counter, so a difference in length has
            // to end the test here.
            ASSERT_EQ(codeword.size(), symbol.function.size());
            std::vector<int> modules(std::size_t(raw_codewords), 0);
            int remainder = 0, data_modules = 0;
            for (std::size_t i = 0; i < codeword.size(); ++i) {
                if (symbol.function[i]) {
                    // Both fixed-pattern modules and left-over data modules have a negative entry,
                    // so fixed patterns are sorted out first and the remainder counts data modules
                    // only.
                    EXPECT_EQ(codeword[i], -1);
                    continue;
                }
                ++data_modules;
                if (codeword[i] < 0)
                    ++remainder;
                else
                    ++modules[std::size_t(codeword[i])];
            }
            for (int n : modules) EXPECT_EQ(n, 8);
            // Data modules beyond the last whole codeword carry nothing. Version 5 has 1079 data
            // modules and 134 codewords: 1079 - 1072 = 7 left over. Eight or more would have made
            // another codeword.
            EXPECT_EQ(remainder, data_modules - raw_codewords * 8);
            EXPECT_LT(remainder, 8);
            std::vector<int> per_block(std::size_t(count), 0);
            for (int i = 0; i < raw_codewords; ++i)
                ++per_block[std::size_t(block_of[std::size_t(i)])];
            // Blocks differ by at most one codeword, and the short ones come first. Version 5 at H
            // splits 134 codewords over 4 blocks: 134 / 4 = 33 with 2 over, so blocks 0 and 1 hold
            // 33 and blocks 2 and 3 hold 34.
            const int short_length = raw_codewords / count;
            const int short_blocks = count - raw_codewords % count;
            for (int b = 0; b < count; ++b)
                EXPECT_EQ(per_block[std::size_t(b)], short_length + (b < short_blocks ? 0 : 1));
        }
}

// Every level is drawn at version 6, so the areas, counted in modules, differ by the level's error
// correction and not by the symbol's size.
TEST(Logo, PlateKeepsWithinTheShareOfEveryBlockAndGrowsWithTheLevel) {
    std::vector<int> areas;
    for (Level level : {Level::L, Level::M, Level::Q, Level::H}) {
        const qrpic::Symbol symbol =
            qrpic::encode_text("https://example.com/logo", level, 6, 6).by_mask[0];
        const std::optional<qrpic::LogoPlate> plate = qrpic::largest_plate(symbol, level, 2.0);
        ASSERT_TRUE(plate);
        const qrpic::PlateCost cost = qrpic::plate_cost(symbol, level, *plate);
        // Error correction works on each block alone, so the worst-hit block decides, however
        // little the others lose. The cast rounds the allowance down: a product of 6.9 would
        // permit 6 codewords.
        EXPECT_LE(cost.worst_block_codewords, int(cost.block_restores * qrpic::kLogoShare));
        EXPECT_EQ(plate->columns % 2, 1);
        // The plate is centred exactly. Version 6 is 17 + 4 * 6 = 41 modules wide, so a plate of
        // 11 columns has to start at 15: 15 * 2 + 11 = 41. An even width could not be centred on
        // an odd side.
        EXPECT_EQ(plate->x * 2 + plate->columns, symbol.size);
        EXPECT_EQ(plate->y * 2 + plate->rows, symbol.size);
        EXPECT_GE(plate->columns, plate->rows);
        areas.push_back(plate->columns * plate->rows);
    }
    // Neighbouring levels may tie, since a plate grows in whole modules, but from L to H the area
    // has to more than double.
    for (std::size_t i = 1; i < areas.size(); ++i) EXPECT_GE(areas[i], areas[i - 1]);
    EXPECT_GT(areas.back(), 2 * areas.front());
}

TEST(Shape, PlainCodeKeepsCentresAndShowsTheLightAroundRoundAndDottedModules) {
    const qrpic::Symbol symbol = qrpic::encode_text("shapes", Level::H).by_mask[2];
    const qrpic::Layout layout = qrpic::layout_for(symbol.size, 300);
    for (qrpic::Shape shape : {qrpic::Shape::square, qrpic::Shape::round, qrpic::Shape::dot}) {
        qrpic::Paint paint;
        paint.shape = shape;
        paint.dark = Colour{10, 20, 90};
        paint.light = Colour{250, 245, 230};
        const qrpic::Image image = qrpic::render_plain(symbol, layout, paint);
        int checked = 0;
        for (int my = 0; my < symbol.size; ++my)
            for (int mx = 0; mx < symbol.size; ++mx) {
                // Fixed patterns are left out, as are light modules: the shape is looked for in
                // dark data modules alone.
                if (symbol.is_function(mx, my) || !symbol.is_dark(mx, my)) continue;
                const int x0 = layout.quiet_px() + mx * layout.module_px();
                const int y0 = layout.quiet_px() + my * layout.module_px();
                const std::uint8_t* centre =
                    image.at(x0 + layout.module_px() / 2, y0 + layout.module_px() / 2);
                // The blue band is enough to tell the paints apart: 90 in the dark colour, 230 in
                // the light one.
                EXPECT_EQ(centre[2], 90);
                const std::uint8_t* corner = image.at(x0, y0);
                // The tile's first pixel lies outside a circle or a rounded corner, so it shows
                // the light colour there, while a square fills its tile to the corner.
                EXPECT_EQ(corner[2], shape == qrpic::Shape::square ? 90 : 230);
                ++checked;
            }
        // Guards against a loop that skipped every module and so passed without checking anything.
        EXPECT_GT(checked, 50);
    }
}

TEST(VectorOutput, NumbersIgnoreTheLocaleAndDropTrailingZeros) {
    EXPECT_EQ(qrpic::vector_number(1.5), "1.5");
    EXPECT_EQ(qrpic::vector_number(2), "2");
    // Three decimals are kept, and a value that rounds to zero loses its sign too, so -0.0001
    // gives "0" and not "-0".
    EXPECT_EQ(qrpic::vector_number(0.1234), "0.123");
    EXPECT_EQ(qrpic::vector_number(-0.0001), "0");
}

TEST(CommandLine, ReadsTheStyleOptions) {
    // Values come both as the next argument and after an equals sign. The print size goes with a
    // .pdf name here because a size is refused without a vector output.
    const CommandLine command = parse_command_line(
        {"--text", "t", "--dark", "navy", "--light=#fff8e0", "--finder-color", "crimson",
         "--quiet-color", "#fff", "--shape", "dot", "--logo", "l.png", "--caption", "扫我 📷",
         "--print-size", "2.5 cm", "-o", "code.pdf", "a.jpg"});
    const qrpic::Style& style = command.options.style;
    EXPECT_EQ(style.dark, (Colour{0, 0, 128}));
    EXPECT_EQ(style.light, (Colour{0xff, 0xf8, 0xe0}));
    EXPECT_EQ(style.finder, (Colour{0xdc, 0x14, 0x3c}));
    EXPECT_EQ(style.quiet, (Colour{255, 255, 255}));
    EXPECT_EQ(style.shape, qrpic::Shape::dot);
    EXPECT_EQ(style.logo, "l.png");
    EXPECT_EQ(style.caption, "扫我 📷");
    // Sizes are held in millimetres: 2.5 cm is 25, and 2 in below is 2 * 25.4 = 50.8. That second
    // command also shows that the extension's case does not matter.
    EXPECT_DOUBLE_EQ(style.print_mm, 25);
    EXPECT_DOUBLE_EQ(parse_command_line({"--text", "t", "--print-size", "2in", "-o", "c.SVG",
                                         "a.jpg"})
                         .options.style.print_mm,
                     50.8);
    // Unset colours stay empty rather than holding black and white, so later code can tell a
    // chosen colour from a default.
    const qrpic::Style plain = parse_command_line({"--text", "t", "a.jpg"}).options.style;
    EXPECT_FALSE(plain.dark || plain.light || plain.finder || plain.quiet);
    EXPECT_EQ(plain.shape, qrpic::Shape::square);
    EXPECT_TRUE(plain.logo.empty() && plain.caption.empty());
}

TEST(CommandLine, RefusesStylesThatCannotReadNamingTheOption) {
    // Each key is the options given, each value a part of the message expected. Colour refusals
    // name only options that were given: --quiet-color alone when it stands alone, --dark with it
    // when both were set.
    const std::map<std::vector<std::string>, std::string> refused = {
        {{"--dark", "nightsky"}, "--dark takes a colour"},
        {{"--light", "#12"}, "--light takes a colour"},
        {{"--dark", "#333", "--light", "#444"}, "change --dark or --light"},
        {{"--quiet-color", "#202020"}, "change --quiet-color"},
        {{"--dark", "#222", "--quiet-color", "#333"}, "change --dark or --quiet-color"},
        {{"--shape", "star"}, "--shape takes square, round or dot"},
        {{"--print-size", "5"}, "--print-size takes"},
        {{"--print-size", "1mm"}, "--print-size takes"},
        {{"--print-size", "5cm", "-o", "a.png"}, "needs -o with a .svg or .pdf name"},
        {{"--print-size", "5cm", "--output-dir", "d"}, "needs -o with a .svg or .pdf name"},
        {{"--caption", "two\nlines"}, "--caption takes one line"},
        {{"--logo", ""}, "--logo needs a file name"},
        {{"--shape", "dot", "--shape", "round"}, "--shape is given twice"},
    };
    for (const auto& [options, said] : refused) {
        // The rest of the command is valid, so the options under test are the only ground for
        // refusal.
        std::vector<std::string> arguments = {"--text", "t"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("a.jpg");
        try {
            parse_command_line(arguments);
            ADD_FAILURE() << "accepted " << options.front();
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
        }
    }
}

// The library says which parts of a style never read back; the command line names the options
// that set them, the two module colours as one.
TEST(CommandLine, NamesTheOptionsOfAStyleThatNeverReadBack) {
    // Calls `refuse`, which has to throw, checks what all cases share, and hands back a copy of
    // the exception for its fields and wording.
    const auto refusal = [](const qrpic::Style& style) {
        try {
            qrpic::StyleSteps(style).refuse("a.jpg");
        } catch (const qrpic::StyleRefused& refused) {
            EXPECT_EQ(refused.kind(), qrpic::ErrorKind::does_not_read_back);
            EXPECT_EQ(refused.over(), "a.jpg");
            return refused;
        }
        // Reached only if nothing was thrown. The empty refusal lets the remaining cases run after
        // the failure is recorded.
        ADD_FAILURE() << "no refusal";
        return qrpic::StyleRefused("", {});
    };
    const std::string prefix = "no drawing of the style over a.jpg reads back; change or leave out ";
    qrpic::Style everything;
    everything.logo = "l.png";
    everything.shape = qrpic::Shape::dot;
    everything.dark = Colour{10, 10, 40};
    everything.light = Colour{250, 250, 240};
    everything.finder = Colour{200, 20, 60};
    everything.quiet = Colour{255, 255, 255};
    everything.caption = "menu";
    qrpic::Style light;
    light.light = Colour{250, 250, 240};
    qrpic::Style shape_and_caption;
    shape_and_caption.shape = qrpic::Shape::round;
    shape_and_caption.caption = "menu";
    // Seven fields make six entries in the option list, because dark and light share one. Setting
    // light alone still names the pair, though `fields` holds only "light".
    const std::vector<std::tuple<qrpic::Style, std::vector<std::string>, std::string>> cases = {
        {everything,
         {"logo", "shape", "dark", "light", "finder", "quiet", "caption"},
         "--logo, --shape, --dark/--light, --finder-color, --quiet-color, --caption"},
        {light, {"light"}, "--dark/--light"},
        {shape_and_caption, {"shape", "caption"}, "--shape, --caption"},
    };
    for (const auto& [style, fields, options] : cases) {
        const qrpic::StyleRefused refused = refusal(style);
        EXPECT_EQ(refused.fields(), fields);
        EXPECT_EQ(failure_said(refused), prefix + options);
        // The library's own words name no option.
        EXPECT_EQ(std::string(refused.what()).find("--"), std::string::npos) << refused.what();
    }
    // Other failures keep their own words, with nothing added about options.
    EXPECT_EQ(failure_said(std::runtime_error("cannot write x.png")), "cannot write x.png");
}

}  // namespace

// ---- The styles through the library, over pictures made here.

namespace {

// A noisy picture of mid-tone greens, the kind the renderer has to work on.
qrpic::Picture noisy_picture(int width, int height, int frames = 1) {
    qrpic::Picture picture;
    // A fixed start gives the same picture on each run. The state runs on from frame to frame, so
    // the frames of an animation differ.
    std::uint32_t state = 12345;
    for (int f = 0; f < frames; ++f) {
        qrpic::Image image(width, height);
        for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
            // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on;
            // a signed state would overflow.
            state = state * 1664525u + 1013904223u;
            // The top six bits give 0 to 63, shifted to -32 to 31; the low bits of such a
            // generator repeat too soon. One draw serves all three bands, so green runs from 118
            // to 181 and the grain changes brightness more than hue.
            const int noise = int(state >> 26) - 32;
            image.rgb[i] = std::uint8_t(std::clamp(70 + noise, 0, 255));
            image.rgb[i + 1] = std::uint8_t(std::clamp(150 + noise, 0, 255));
            image.rgb[i + 2] = std::uint8_t(std::clamp(80 + noise, 0, 255));
        }
        picture.frames.push_back({std::move(image), 100});
    }
    return picture;
}

constexpr const char* kText = "https://example.com/library-style";

// The quiet colour is left unset on purpose: the margin then has to take the light colour, which
// is checked below.
TEST(StyledRender, CentresAndFixedPatternsTakeTheColoursExactlyAndTheCodeReads) {
    qrpic::Options options;
    options.min_side_px = 600;
    options.style.dark = Colour{0x1a, 0x23, 0x7e};
    options.style.light = Colour{0xff, 0xf8, 0xe0};
    options.style.finder = Colour{0xdc, 0x14, 0x3c};
    options.style.shape = qrpic::Shape::round;
    const qrpic::Picture background = noisy_picture(400, 300);
    const qrpic::Rendered rendered = qrpic::render(kText, &background, options);
    const qrpic::Image& image = rendered.picture.frames.front().picture;
    EXPECT_EQ(qrpic::read_code(image), std::string(kText));

    // The picture is the symbol and four margin modules on each side. Version 3, for example, is
    // 17 + 12 = 29 modules, or 37 with the margin.
    const int size = 17 + 4 * rendered.report.version;
    const int module_px = image.width / (size + 8);
    // A remainder would mean the module size is wrong, and each centre below would drift further
    // from its module.
    ASSERT_EQ(module_px * (size + 8), image.width);
    // Takes module coordinates counted from the symbol's corner, so negative ones reach into the
    // margin: (-2, -2) is the picture's module (2, 2).
    const auto centre = [&](int mx, int my) {
        const std::uint8_t* p = image.at((mx + 4) * module_px + module_px / 2,
                                         (my + 4) * module_px + module_px / 2);
        return Colour{p[0], p[1], p[2]};
    };
    // The finders' middles, the margin, and a timing pattern's dark and light modules.
    EXPECT_EQ(centre(3, 3), *options.style.finder);
    // A finder is 7 modules wide, so the right-hand one starts at size - 7 and has its middle at
    // size - 4.
    EXPECT_EQ(centre(size - 4, 3), *options.style.finder);
    EXPECT_EQ(centre(-2, -2), *options.style.light);
    // Row 6 between the finders is the timing pattern, dark at even columns and light at odd ones.
    EXPECT_EQ(centre(8, 6), *options.style.dark);
    EXPECT_EQ(centre(9, 6), *options.style.light);
}

TEST(StyledRender, AnAnimationTakesNoStyle) {
    qrpic::Options options;
    options.style.shape = qrpic::Shape::dot;
    // Two frames make the background an animation; the shape alone is enough of a style to be
    // refused.
    const qrpic::Picture background = noisy_picture(120, 120, 2);
    try {
        qrpic::render(kText, &background, options, qrpic::Format::gif);
        ADD_FAILURE() << "an animation was styled";
    } catch (const qrpic::Error& e) {
        EXPECT_EQ(e.kind(), qrpic::ErrorKind::invalid_options);
        EXPECT_NE(std::string(e.what()).find("still pictures only"), std::string::npos);
    }
}

TEST(StyledRender, ColoursTooAlikeAreRefusedBeforeAnythingIsDrawn) {
    qrpic::Options options;
    // The dark colour is the darker one, so the order is right and only the contrast, about 1.3,
    // is at fault. That separates this refusal from the "wrong way round" one.
    options.style.dark = Colour{0x60, 0x60, 0x60};
    options.style.light = Colour{0x70, 0x70, 0x70};
    try {
        qrpic::render(kText, nullptr, options);
        ADD_FAILURE() << "grey on grey was drawn";
    } catch (const qrpic::Error& e) {
        EXPECT_EQ(e.kind(), qrpic::ErrorKind::invalid_options);
        EXPECT_NE(std::string(e.what()).find("too alike"), std::string::npos) << e.what();
    }
}

// The empty class gives these tests a suite name of their own, which also goes into the name of
// their scratch directory.
class PrintTest : public test_support::ScratchTest {};

TEST_F(PrintTest, SvgAndPdfEmbedThePictureOnceWithTheCodeAsPaths) {
    test_support::write_file(
        dir / "back.png", qrpic::encode_picture(noisy_picture(300, 300), qrpic::Format::png));
    qrpic::Options options;
    options.style.print_mm = 30;
    qrpic::make_picture(kText, path("back.png"), path("code.SVG"), options);
    const std::string svg = test_support::read_file(dir / "code.SVG");
    const auto count = [](const std::string& in, const std::string& what) {
        std::size_t n = 0;
        // Each search starts one character past the last hit, so the loop moves on and ends when
        // nothing more is found.
        for (std::size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
        return n;
    };
    // The space after the tag's name keeps longer names that begin the same way out of the count.
    EXPECT_EQ(count(svg, "<image "), 1u);
    EXPECT_EQ(count(svg, "data:image/png;base64,"), 1u);
    EXPECT_GE(count(svg, "<path "), 2u);
    EXPECT_NE(svg.find("width=\"30mm\""), std::string::npos);

    const qrpic::Report report = qrpic::make_picture(kText, path("back.png"), path("code.pdf"), options);
    const std::string pdf = test_support::read_file(dir / "code.pdf");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // file begins with the header.
    EXPECT_EQ(pdf.rfind("%PDF-1.4", 0), 0u);
    // DCTDecode is PDF's filter for JPEG data, so one hit means one embedded picture; the SVG
    // above carries its picture as PNG.
    EXPECT_EQ(count(pdf, "/DCTDecode"), 1u);
    // PDF measures in points, 72 to the inch: 30 / 25.4 * 72 = 85.039, with the three decimals the
    // number writer keeps.
    EXPECT_NE(pdf.find("/MediaBox [0 0 85.039 85.039]"), std::string::npos);
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
    // 30 mm over the modules of this code are more than 0.4 mm each: no notice.
    EXPECT_TRUE(report.notices.empty());

    // At 8 mm, modules of 0.4 mm would allow only 20 across, fewer than the 21 of the smallest
    // symbol even without its margin, so the notice is due whatever version the text takes.
    options.style.print_mm = 8;
    const qrpic::Report small =
        qrpic::make_picture(kText, path("back.png"), path("small.pdf"), options);
    // Ends the test unless there is exactly one notice, as the next line reads the first.
    ASSERT_EQ(small.notices.size(), 1u);
    EXPECT_NE(small.notices[0].find("0.4 mm"), std::string::npos);
}

}  // namespace
