// The generator's read-back decoder, on the codes the generator writes. This file builds once per
// decoder: readback_test with the program's own (zxing-cpp, or zbar where the target has no
// zxing-cpp), and on Linux readback_zbar_test with zbar, the decoder of the Windows program.
// The whole generator runs with the decoder under test, and each saved file is read again.
#include "readback.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <qrcodegen.hpp>

#include "picture_io.h"
#include "qrpic.h"
#include "render.h"
#include "scratch_test.h"
#include "symbol.h"

namespace qrpic {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

struct TextCase {
    const char* label;
    const char* text;
};

// ASCII goes without an ECI (here in byte, alphanumeric and numeric mode); the rest in byte
// mode behind the UTF-8 ECI. Latin-1 letters are what a decoder that guessed a character set
// would turn into other bytes. Bytes that are not UTF-8 go in byte mode with no ECI and must
// come back unchanged.
const TextCase texts[] = {
    {"web address", "https://example.com/menu?table=12&lang=en"},
    {"alphanumeric", "HELLO WORLD 42"},
    {"digits", "0123456789876543210"},
    {"chinese", "你好，世界！扫一扫"},
    {"emoji", "😀🎉 emoji ✓ 🐱"},
    {"latin-1 letters", "Ünïcödé café"},
    {"not utf-8", "caf\xe9 \xff\x01 \xc0\xaf"},
};

// Soft colour fields with a bright disc and a dark bar: light and dark areas under the code.
Image photo_like(int width, int height) {
    Image picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const bool disc = std::hypot(u - 0.6, v - 0.4) < 0.2;
            const bool bar = u > 0.1 && u < 0.3;
            std::uint8_t* p = picture.at(x, y);
            p[0] = std::uint8_t(disc ? 250 : bar ? 30 : 60 + 150 * u);
            p[1] = std::uint8_t(disc ? 230 : bar ? 25 : 90 + 100 * v);
            p[2] = std::uint8_t(disc ? 120 : bar ? 60 : 200 - 120 * u * v);
        }
    return picture;
}

// qrcodegen's own symbol, as the generator's plain code draws it.
Image plain_qr(const qrcodegen::QrCode& qr, int module_px) {
    Symbol symbol;
    symbol.size = qr.getSize();
    for (int y = 0; y < symbol.size; ++y)
        for (int x = 0; x < symbol.size; ++x) symbol.dark.push_back(qr.getModule(x, y) ? 1 : 0);
    // Drawn plainly, a module looks the same whether it is a fixed pattern's or the data's.
    symbol.function.assign(symbol.dark.size(), 0);
    return plain_code(symbol, module_px);
}

class ReadBackTest : public test_support::ScratchTest {
protected:
    // The first frame of the file at `name`, as a viewer shows it, read by the decoder.
    std::optional<std::string> read_back(const std::string& name) const {
        return read_code(decode_frames(read_file(dir / name)).front());
    }
};

TEST_F(ReadBackTest, PlainCodesGiveTheirTextByteForByte) {
    for (const TextCase& t : texts) {
        const Encoding encoding = encode_text(t.text);
        const Symbol& symbol = encoding.by_mask[std::size_t(encoding.standard_mask)];
        EXPECT_EQ(read_code(render_plain(symbol, layout_for(symbol.size, 300))),
                  std::string(t.text))
            << t.label;
    }
}

// The self-check holds a picture to every decoder it reads with, each giving the bytes as
// read_code does.
TEST_F(ReadBackTest, EveryCheckingDecoderGivesTheTextByteForByte) {
    ASSERT_GE(checking_decoders(), 1u);
    for (const TextCase& t : texts) {
        const Encoding encoding = encode_text(t.text);
        const Symbol& symbol = encoding.by_mask[std::size_t(encoding.standard_mask)];
        const Image picture = render_plain(symbol, layout_for(symbol.size, 300));
        for (std::size_t d = 0; d < checking_decoders(); ++d)
            EXPECT_EQ(read_code_with(d, picture), std::string(t.text))
                << t.label << ", decoder " << d;
    }
}

// The check reads a picture and its captures on many threads at once, every decoder on each:
// no read may take another's state.
TEST_F(ReadBackTest, DecodersReadOnManyThreadsAtOnce) {
    std::vector<Image> pictures;
    for (const TextCase& t : texts) {
        const Encoding encoding = encode_text(t.text);
        const Symbol& symbol = encoding.by_mask[std::size_t(encoding.standard_mask)];
        pictures.push_back(render_plain(symbol, layout_for(symbol.size, 240)));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 3; ++round)
                for (std::size_t i = 0; i < pictures.size(); ++i) {
                    const std::size_t p = (i + k) % pictures.size();
                    for (std::size_t d = 0; d < checking_decoders(); ++d)
                        if (read_code_with(d, pictures[p]) != std::string(texts[p].text)) ++wrong;
                }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(ReadBackTest, SavedPicturesReadBackAsTheirText) {
    write_file(dir / "photo.png", encode_file(Picture{{Frame{photo_like(640, 480), 0}}, 0, {}},
                                                 Format::png));
    // The plain code, the code over the picture, and the same through JPEG's losses.
    for (const TextCase& t : texts)
        for (const char* background : {"", "photo.png"})
            for (const char* extension : {".png", ".jpg"}) {
                const std::string name = std::string("qrcode-") + t.label +
                                         (*background ? "-photo" : "-plain") + extension;
                make_picture(t.text, *background ? path(background) : "", path(name));
                EXPECT_EQ(read_back(name), std::string(t.text)) << name;
            }
}

TEST_F(ReadBackTest, BytesWithoutAnEciComeAsTheyAre) {
    // UTF-8 in byte mode with no ECI to say so: some decoders take it for Latin-1 or Shift JIS
    // and convert it; the read-back compares bytes, so it must not.
    const std::string bytes = "caf\xc3\xa9 \xe4\xbd\xa0\xe5\xa5\xbd \xff\x01";
    const auto qr = qrcodegen::QrCode::encodeSegments(
        {qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))},
        qrcodegen::QrCode::Ecc::HIGH);
    for (std::size_t d = 0; d < checking_decoders(); ++d)
        EXPECT_EQ(read_code_with(d, plain_qr(qr, 6)), bytes) << "decoder " << d;
}

TEST_F(ReadBackTest, APictureWithoutACodeGivesNothing) {
    EXPECT_EQ(read_code(photo_like(400, 300)), std::nullopt);
    Image white(200, 200);
    std::fill(white.rgb.begin(), white.rgb.end(), std::uint8_t(255));
    EXPECT_EQ(read_code(white), std::nullopt);
}

}  // namespace
}  // namespace qrpic
