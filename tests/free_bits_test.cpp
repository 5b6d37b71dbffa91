// The free bits of the pad codewords: our placement of every codeword bit against qrcodegen's
// symbols, pad bytes of any value read by zxing-cpp and zbar, and fitted symbols that stay
// codewords with no error to correct.
#include "free_bits.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qrcodegen.hpp>

#include "code_structure.h"
#include "pipeline.h"
#include "qrcodegen_level.h"
#include "readback.h"
#include "render.h"
#include "symbol.h"
#include "zbar_read.h"

namespace qrpic {
namespace {

using qrcodegen::QrCode;

constexpr Level levels[] = {Level::L, Level::M, Level::Q, Level::H};

// The modules of `data` with its error correction, drawn by our own placement under `mask`.
std::vector<std::uint8_t> our_modules(int version, Level level,
                                      const std::vector<std::uint8_t>& data, int mask) {
    // The steps run in a fixed order: cut the data into blocks, compute each block's error
    // correction, interleave both into one sequence, lay its bits on the modules, then mask.
    // read_blocks undoes them from the other end.
    const std::vector<Block> blocks = blocks_of(version, level);
    const Interleaving order = interleaving_of(blocks);
    std::vector<std::uint8_t> sequence(std::size_t(order.length));
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        // first_data counts codewords in the data as it stood before interleaving, so each block
        // is one unbroken run.
        const std::vector<std::uint8_t> block(data.begin() + blocks[b].first_data,
                                              data.begin() + blocks[b].first_data + blocks[b].data);
        const std::vector<std::uint8_t> ec = reed_solomon(block, blocks[b].ec);
        for (std::size_t i = 0; i < block.size(); ++i)
            sequence[std::size_t(order.data[b][i])] = block[i];
        for (std::size_t i = 0; i < ec.size(); ++i) sequence[std::size_t(order.ec[b][i])] = ec[i];
    }
    // A side is 21 modules at version 1 and grows by 4 a version, up to 177 at version 40.
    const int size = version * 4 + 17;
    std::vector<std::uint8_t> modules(std::size_t(size) * size, 0);
    const std::vector<int> places = bit_modules(version);
    // Each codeword goes out highest bit first: bit 10 belongs to sequence[1] and is fetched with
    // a shift of 5. Each place is an index into the rows laid end to end.
    for (std::size_t i = 0; i < places.size(); ++i)
        modules[std::size_t(places[i])] = (sequence[i / 8] >> (7 - i % 8)) & 1;
    const std::vector<std::uint8_t> function = function_modules(version);
    // The mask covers every module outside the function patterns, including data modules that no
    // codeword reaches. Function modules stay 0 here, so a comparison has to skip them.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (!function[std::size_t(y) * size + x] && mask_inverts(mask, x, y))
                modules[std::size_t(y) * size + x] ^= 1;
    return modules;
}

// The codewords a symbol carries, read from its modules through our placement, by block.
struct ReadBlock {
    std::vector<std::uint8_t> data, ec;
};

// The level must be the one the symbol was made with. It decides how the sequence is split into
// blocks, and a wrong one would give wrong blocks without any error here.
std::vector<ReadBlock> read_blocks(const Symbol& symbol, Level level) {
    const std::vector<int> places = bit_modules(symbol.version);
    std::vector<std::uint8_t> sequence(places.size() / 8, 0);
    for (std::size_t i = 0; i < places.size(); ++i) {
        const int module = places[i];
        const bool dark = symbol.dark[std::size_t(module)] != 0;
        // Comparing with != takes the mask off again: where the mask inverts, a pale module is a
        // 1. At 21 modules a side, index 50 is column 8 of row 2.
        const bool bit = dark != mask_inverts(symbol.mask, module % symbol.size,
                                              module / symbol.size);
        if (bit) sequence[i / 8] |= std::uint8_t(0x80 >> (i % 8));
    }
    const std::vector<Block> blocks = blocks_of(symbol.version, level);
    const Interleaving order = interleaving_of(blocks);
    std::vector<ReadBlock> read(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        // order.data[b] lists where block b's codewords stand in the sequence, so following it in
        // order puts the block back together.
        for (const int p : order.data[b]) read[b].data.push_back(sequence[std::size_t(p)]);
        for (const int p : order.ec[b]) read[b].ec.push_back(sequence[std::size_t(p)]);
    }
    return read;
}

// Random codewords do here, since only placement, error correction and masking are compared and
// nothing is decoded. Two masks for each version and level make 320 symbols; version 5, for
// example, uses masks 5 and 0.
TEST(CodeStructure, PlacesEveryBitWhereQrcodegenDoes) {
    std::mt19937 random(7);
    for (int version = 1; version <= 40; ++version)
        for (const Level level : levels)
            for (const int mask : {version % 8, (version + 3) % 8}) {
                std::vector<std::uint8_t> data(std::size_t(data_codeword_count(version, level)));
                for (std::uint8_t& byte : data) byte = std::uint8_t(random());
                // qrcodegen refuses data of any other length than the version holds.
                const QrCode code(version, qrcodegen_ecc(level), data, mask);
                const std::vector<std::uint8_t> ours = our_modules(version, level, data, mask);
                const int size = code.getSize();
                const std::vector<std::uint8_t> function = function_modules(version);
                // Differences are counted over the whole symbol, so a misplacement gives one
                // message with its extent instead of one for each module.
                int differ = 0;
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x)
                        if (!function[std::size_t(y) * size + x] &&
                            code.getModule(x, y) != (ours[std::size_t(y) * size + x] != 0))
                            ++differ;
                ASSERT_EQ(differ, 0) << "version " << version << ", level " << int(level)
                                     << ", mask " << mask;
            }
}

TEST(CodeStructure, SyndromesTellACodewordFromOneWithAnError) {
    const std::vector<std::uint8_t> data = {0x40, 0x12, 0x34, 0x56, 0xEC, 0x11};
    std::vector<std::uint8_t> ec = reed_solomon(data, 10);
    EXPECT_TRUE(syndromes_zero(data, ec));
    // A single wrong codeword can never give another valid one, so at least one syndrome must
    // differ from zero, whichever bit is flipped.
    ec[3] ^= 0x20;
    EXPECT_FALSE(syndromes_zero(data, ec));
}

struct TextCase {
    const char* label;
    const char* text;
    int min_version;  // a larger version leaves more pad codewords
};

// Each min_version has to leave more than 8 free bits at level H, or AnyPadBytesReadAsTheText
// stops at its assertion.
const TextCase texts[] = {
    {"web address", "https://example.com/menu?table=12&lang=en", 6},
    {"alphanumeric", "HELLO WORLD 42", 3},
    {"digits", "0123456789876543210", 2},
    {"chinese", "扫码查看今日菜单，欢迎光临！", 7},
    {"emoji", "Hello 👋 QR 🎉", 4},
    {"one letter", "a", 10},
};

// The tests below change the data codewords and draw them with symbol_of, so it must first give
// the encoder's own symbols, module for module, when the data is unchanged.
TEST(FreeBits, EncodingsDataGivesTheEncodersSymbols) {
    for (const TextCase& t : texts) {
        const Encoding encoding = encode_text(t.text, Level::H, t.min_version);
        for (int mask = 0; mask < 8; ++mask)
            EXPECT_EQ(symbol_of(encoding.data, mask).dark, encoding.by_mask[std::size_t(mask)].dark)
                << t.label << ", mask " << mask;
    }
}

// Decoders stop at the terminator: whatever the pad bytes hold, the text reads exactly.
TEST(FreeBits, AnyPadBytesReadAsTheText) {
    // A fixed seed makes every run try the same bytes, so a failure can be repeated.
    std::mt19937 random(11);
    for (const TextCase& t : texts) {
        DataCodewords data = encode_text(t.text, Level::H, t.min_version).data;
        ASSERT_GT(free_bit_count(data), 8) << t.label;
        for (int trial = 0; trial < 3; ++trial) {
            for (std::size_t i = std::size_t(data.fixed_bits) / 8; i < data.codewords.size(); ++i)
                data.codewords[i] = std::uint8_t(random());
            // The trial number is the mask as well, so the three fillings are read under masks 0,
            // 1 and 2.
            const Symbol symbol = symbol_of(data, trial);
            const Image picture = render_plain(symbol, layout_for(symbol.size, 400));
            EXPECT_EQ(read_code(picture), t.text) << t.label;
            EXPECT_EQ(zbar_read(picture, ZbarPayload::bytes), t.text) << t.label;
        }
    }
}

// A dark disc on a light ground, with a dark band along the top.
std::vector<float> disc_luma(int size) {
    // One value for each module. The disc sits right of the centre and the band only at the top,
    // so a mirrored or turned picture would not match. At 41 modules a side the band is rows 0 to
    // 5.
    std::vector<float> luma(std::size_t(size) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            luma[std::size_t(y) * size + x] =
                std::hypot(x - size * 0.55, y - size * 0.5) < size * 0.3 || y < size / 6 ? 20.f
                                                                                        : 235.f;
    return luma;
}

// The sign of a wish is the colour asked for, positive for dark, and its size is the weight. A
// wish of 3 on a dark module adds 3, a wish of -2 there adds nothing. Function modules are left
// out because no choice of data can change them.
double agreement(const Symbol& symbol, const std::vector<float>& wish) {
    double agree = 0;
    for (std::size_t m = 0; m < wish.size(); ++m)
        if (!symbol.function[m] && (wish[m] > 0) == (symbol.dark[m] != 0)) agree += std::fabs(wish[m]);
    return agree;
}

TEST(FreeBits, FittedSymbolsAreCodewordsThatFollowThePicture) {
    for (const TextCase& t : texts) {
        const Encoding encoding = encode_text(t.text, Level::H, t.min_version);
        const int size = encoding.by_mask[0].size;
        const std::vector<float> wish = wish_from_luma(disc_luma(size), size);
        // Indexed by mask like by_mask, so each fitted symbol is compared with the plain one under
        // the same mask.
        const std::array<Symbol, 8> fitted = fitted_symbols(encoding, wish);
        for (int mask = 0; mask < 8; ++mask) {
            const Symbol& symbol = fitted[std::size_t(mask)];
            const std::vector<ReadBlock> blocks = read_blocks(symbol, Level::H);
            // Index of the block's first codeword in encoding.data.codewords. It works because the
            // blocks come in the order in which they cut the data.
            int first = 0;
            for (const ReadBlock& block : blocks) {
                // Changed pad bits need new error correction. Zero syndromes show that the two
                // agree, so fitting uses up none of what a decoder can repair.
                EXPECT_TRUE(syndromes_zero(block.data, block.ec)) << t.label << ", mask " << mask;
                // The text's own bits are untouched.
                for (std::size_t i = 0; i < block.data.size(); ++i) {
                    // Only codewords made up wholly of fixed bits are compared. With 76 fixed bits
                    // those are codewords 0 to 8; codeword 9 holds fixed and free bits and is
                    // passed over.
                    if (int(first + i + 1) * 8 <= encoding.data.fixed_bits) {
                        EXPECT_EQ(block.data[i], encoding.data.codewords[first + i]) << t.label;
                    }
                }
                first += int(block.data.size());
            }
            // The comparison is strict: a fit that changed nothing would fail, so every text must
            // leave room for a gain under every mask.
            EXPECT_GT(agreement(symbol, wish),
                      agreement(encoding.by_mask[std::size_t(mask)], wish))
                << t.label << ", mask " << mask;
            const Image picture = render_plain(symbol, layout_for(symbol.size, 400));
            EXPECT_EQ(read_code(picture), t.text) << t.label << ", mask " << mask;
            EXPECT_EQ(zbar_read(picture, ZbarPayload::bytes), t.text) << t.label;
        }
    }
}

// Wishes on the free data modules alone are independent of each other: all of them are met,
// whatever they ask.
TEST(FreeBits, MeetsEveryWishOnTheFreeModulesAlone) {
    std::mt19937 random(5);
    // Asking for version 8 for so short a text leaves many pad codewords, and so many wishes to
    // test.
    const Encoding encoding = encode_text("HELLO WORLD 42", Level::H, 8);
    const DataCodewords& data = encoding.data;
    const int size = encoding.by_mask[0].size;
    const std::vector<Block> blocks = blocks_of(data.version, data.level);
    const Interleaving order = interleaving_of(blocks);
    const std::vector<int> places = bit_modules(data.version);
    std::vector<float> wish(std::size_t(size) * size, 0);
    std::vector<int> free_modules;
    for (std::size_t b = 0; b < blocks.size(); ++b)
        for (int i = 0; i < blocks[b].data * 8; ++i)
            if ((blocks[b].first_data * 8 + i) >= data.fixed_bits) {
                // Bit i of the block is bit i % 8 of its codeword i / 8, which interleaving moves.
                // If order.data puts codeword 2 at position 13, bit 19 of the block is found at
                // places[107].
                const int module =
                    places[std::size_t(order.data[b][std::size_t(i / 8)] * 8 + i % 8)];
                // Dark wishes weigh 1 to 9 and pale ones 1, never 0, so each free module has a
                // definite colour to meet. Uneven weights would show a heavy wish being met at the
                // cost of a light one.
                wish[std::size_t(module)] = random() % 2 ? 1.f + float(random() % 9) : -1.f;
                free_modules.push_back(module);
            }
    // Checks that the bits picked out here are as many as the library counts as free, before their
    // colours are judged.
    ASSERT_EQ(int(free_modules.size()), free_bit_count(data));
    for (int mask = 0; mask < 8; ++mask) {
        // The same mask must go to both calls: it decides which bit value makes a module dark, so
        // bits fitted for one mask would miss the wishes under another.
        const Symbol symbol = symbol_of(fit_free_bits(data, mask, wish), mask);
        for (const int m : free_modules)
            EXPECT_EQ(symbol.dark[std::size_t(m)] != 0, wish[std::size_t(m)] > 0) << "mask " << mask;
    }
}

// The count is 4 bits of mode, 8 of length and 56 of letters, 68 in all. The terminator takes the
// last 4 of the 72.
TEST(FreeBits, FullSymbolsHaveNone) {
    // Version 1 at H holds 9 bytes: 7 letters, their mode and count fill them to the last bit.
    const Encoding encoding = encode_text("abcdefg", Level::H, 1, 1);
    EXPECT_EQ(free_bit_count(encoding.data), 0);
    // Asks for dark everywhere, but with no bit to set the result must equal the plain symbol.
    const std::vector<float> wish(encoding.by_mask[0].dark.size(), 1.f);
    EXPECT_EQ(fitted_symbols(encoding, wish)[3].dark, encoding.by_mask[3].dark);
}

// A disc picture as the pipeline places it: dark in the middle, pale around.
Background disc_background() {
    // The disc is given in fractions of the side, so it has the same shape at whatever size the
    // generator asks for. The second argument makes no difference to it.
    return {"the disc", [](int side, bool) {
                Image picture(side, side);
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        const bool disc = std::hypot(x - side * 0.5, y - side * 0.55) < side * 0.3;
                        std::uint8_t* p = picture.at(x, y);
                        p[0] = disc ? 30 : 240;
                        p[1] = disc ? 40 : 230;
                        p[2] = disc ? 90 : 200;
                    }
                return Picture{{Frame{picture, 0}}, 0, {}};
            }, {}};
}

// Through the whole generator: the fitted code keeps the mask chosen for the standard padding,
// draws another picture, and reads with both decoders. At version 6 the fitted code of this
// text still reads out of focus as its mask's plain code does, so the generator takes it.
TEST(FreeBits, GeneratorFitsThemWhereTheOptionsAsk) {
    const Background background = disc_background();
    const std::string text = "https://example.com/menu?table=12&lang=en";
    Options options;
    options.min_version = 6;
    options.min_side_px = 600;
    // Rendered before fit_free_bits is switched on; the other options stay the same, so that
    // switch alone separates the two renderings.
    const Rendering standard = render_checked(text, &background, options);
    options.fit_free_bits = true;
    const Rendering fitted = render_checked(text, &background, options);
    EXPECT_EQ(fitted.report.mask, standard.report.mask);
    // Since the masks are equal, a difference in the pixels cannot come from the choice of another
    // mask.
    EXPECT_NE(fitted.picture.rgb, standard.picture.rgb);
    EXPECT_EQ(read_code(fitted.picture), text);
    EXPECT_EQ(zbar_read(fitted.picture, ZbarPayload::bytes), text);
}

}  // namespace
}  // namespace qrpic
