#include "qrpic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>


#include <gtest/gtest.h>

#include "background.h"
#include "camera.h"
#include "bmp.h"
#include "image.h"
#include "pipeline.h"
#include "readback.h"
#include "render.h"
#include "scratch_test.h"
#include "symbol.h"
#include "vips_session.h"
#include "vips_bytes.h"
#include "zbar_reader.h"

namespace {

namespace fs = std::filesystem;
using vips::VImage;
using test_support::encoded;
using test_support::read_file;

class GeneratorTest : public test_support::ScratchTest {
protected:
    void SetUp() override {
        qrpic::start_vips();
        ScratchTest::SetUp();
    }
};



// The picture in a written file, as the generator's own reader decodes it (libvips has no BMP
// loader), read by zxing-cpp.
std::optional<std::string> decode_file(const std::string& path) {
    return qrpic::read_code(qrpic::decode_frames(read_file(path)).front());
}

VImage rgb(VImage r, VImage g, VImage b) {
    return r.bandjoin(g).bandjoin(b).cast(VIPS_FORMAT_UCHAR).copy(
        VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VImage gradient(int w, int h) {
    const VImage xy = VImage::xyz(w, h);
    const VImage x = xy[0] * (255.0 / w), y = xy[1] * (255.0 / h);
    return rgb(x, y, (x + y) * 0.5 * -1 + 255);
}

VImage noise(int w, int h) {
    auto band = [&] { return VImage::gaussnoise(w, h, VImage::option()->set("mean", 128)->set("sigma", 70)); };
    return rgb(band(), band(), band());
}

// Smooth colour fields with a few sharp edges, like a photograph at a glance.
VImage photo_like(int w, int h) {
    auto field = [&](double sigma) {
        VImage smooth = VImage::gaussnoise(w, h, VImage::option()->set("sigma", 40))
                            .gaussblur(sigma);
        return (smooth - smooth.avg()) * (90 / std::max(1.0, smooth.deviate())) + 128;
    };
    const VImage xy = VImage::xyz(w, h);
    const VImage disc = ((xy[0] - w * 0.6).pow(2) + (xy[1] - h * 0.4).pow(2)) < (w * w / 16.0);
    VImage picture = rgb(field(30), field(45), field(60));
    return disc.ifthenelse(std::vector<double>{240, 200, 40}, picture).cast(VIPS_FORMAT_UCHAR);
}

struct TextCase {
    const char* label;
    const char* text;
};
const TextCase texts[] = {
    {"ascii url", "https://example.com/menu?table=12&lang=en"},
    {"chinese", "扫码查看今日菜单，欢迎光临！"},
    {"emoji", "Hello 👋 QR 🎉 🐱"},
};

TEST_F(GeneratorTest, EveryPictureReadsBackAsTheTextOverEveryBackground) {
    const std::pair<const char*, VImage> backgrounds[] = {
        {"gradient.png", gradient(640, 480)},
        {"noise.png", noise(500, 500)},
        {"photo.jpg", photo_like(900, 600)},
    };
    for (const auto& [name, picture] : backgrounds) {
        picture.write_to_file(path(name).c_str());
        for (const TextCase& t : texts) {
            const std::string out = path(std::string("qrcode-") + t.label + "-" + name + ".png");
            const qrpic::Report report = qrpic::make_picture(t.text, path(name), out);
            EXPECT_EQ(decode_file(out), std::string(t.text)) << t.label << " over " << name;
            EXPECT_GE(report.side_px, 1000);
            const VImage written = VImage::new_from_file(out.c_str());
            EXPECT_EQ(written.width(), report.side_px);
            EXPECT_EQ(written.bands(), 3) << "colour picture expected";
        }
    }
}

// A small snapshot in browns and oranges, every luma in the middle of the range, with grain:
// light and dark modules alike lie far from it, and a long text gives small modules.
VImage mid_tone_snapshot(int w, int h) {
    auto field = [&](double mean, double spread, double sigma) {
        VImage smooth = VImage::gaussnoise(w, h, VImage::option()->set("sigma", 40))
                            .gaussblur(sigma);
        return (smooth - smooth.avg()) * (spread / std::max(1.0, smooth.deviate())) + mean;
    };
    const VImage grain = VImage::gaussnoise(w, h, VImage::option()->set("sigma", 6));
    return rgb(field(185, 25, 20) + grain, field(115, 20, 25) + grain, field(60, 15, 30) + grain);
}

// 262 bytes, version 17 at level H: the longest kind of text people put in a code.
constexpr const char* long_url =
    "https://tickets.example.net/events/2025/summer-festival/checkout/confirm?order=8F3K2M9Q7X"
    "&seat=row-14-seat-22&gate=north-entrance&valid-from=2025-07-12T16%3A00&valid-to=2025-07-12"
    "T23%3A30&holder=Jane%20Doe&lang=en&ref=newsletter-july&sig=4b1c9e77d2a05f3e0c1d9a7e";

TEST_F(GeneratorTest, LongTextOverASmallMidTonePhotoReadsWithBothDecoders) {
    mid_tone_snapshot(451, 300).write_to_file(path("snapshot.jpg").c_str());
    const qrpic::Report report =
        qrpic::make_picture(long_url, path("snapshot.jpg"), path("out.png"));
    EXPECT_EQ(report.version, 17);
    const qrpic::Image image = qrpic::from_vips(VImage::new_from_file(path("out.png").c_str()));
    EXPECT_EQ(qrpic::read_code(image), std::string(long_url));
    EXPECT_EQ(qrpic::bench::read_with_zbar(image), std::string(long_url));
}

// A symbol of `size` modules, light but for its three finder patterns and, where `at` is
// given, a fourth drawn with its centre there.
qrpic::Symbol finders_only(int size, std::optional<std::pair<int, int>> at = {}) {
    qrpic::Symbol symbol;
    symbol.size = size;
    symbol.dark.assign(std::size_t(size) * size, 0);
    symbol.function.assign(std::size_t(size) * size, 0);
    const auto finder = [&](int cx, int cy) {
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const int ring = std::max(std::abs(dx), std::abs(dy));
                symbol.dark[std::size_t(cy + dy) * size + cx + dx] = ring != 2;
            }
    };
    finder(3, 3), finder(size - 4, 3), finder(3, size - 4);
    if (at) finder(at->first, at->second);
    return symbol;
}

TEST(FalseFinders, CountsACentreOnlyOutsideTheThreeFinders) {
    EXPECT_EQ(qrpic::false_finders(finders_only(33)), 0);
    EXPECT_EQ(qrpic::false_finders(finders_only(33, std::pair{16, 20})), 1);
}

// OpenCV 4.12's detector finds no code in the plain code of this text with masks 5 and 6, at
// 4 px a module and at full size, and decodes both at their true corners: each has a plus of
// data and alignment modules beside the top finders that passes for a fourth. The mask that
// the generator takes has none where the masks that read out of focus offer one without.
TEST_F(GeneratorTest, MaskChoiceAvoidsFalseFinders) {
    const qrpic::Encoding encoding = qrpic::encode_text(long_url);
    EXPECT_GT(qrpic::false_finders(encoding.by_mask[5]), 0);
    EXPECT_GT(qrpic::false_finders(encoding.by_mask[6]), 0);
    for (int mask : {1, 2, 3, 4, 7})
        EXPECT_EQ(qrpic::false_finders(encoding.by_mask[std::size_t(mask)]), 0) << mask;
    // Over this gradient the picture alone would pick mask 6.
    gradient(640, 480).write_to_file(path("gradient.png").c_str());
    const qrpic::Report report =
        qrpic::make_picture(long_url, path("gradient.png"), path("out.png"));
    EXPECT_EQ(qrpic::false_finders(encoding.by_mask[std::size_t(report.mask)]), 0)
        << "mask " << report.mask;
}

// A finder pattern shows its 1:1:3:1:1 runs to slanted rows of pixels too, so a fourth one is
// counted at every tilt, and the three real ones never.
TEST(FalseFinders, TiltedCountsACentreOnlyOutsideTheThreeFinders) {
    EXPECT_EQ(qrpic::tilted_false_finders(finders_only(33)), 0);
    EXPECT_GT(qrpic::tilted_false_finders(finders_only(33, std::pair{16, 20})), 0);
}

// OpenCV 4.12's detector finds no code in the plain code of this text with mask 3 turned by
// 12 degrees, and decodes it at its true corners; straight, every mask reads. Rows of pixels
// slanted across its modules show finder-like runs outside the finders, which the straight rows
// do not; five masks show none at any tilt. Over this gradient the picture, the blur and the
// straight false finders alone leave mask 3.
TEST_F(GeneratorTest, MaskChoiceAvoidsTiltedFalseFinders) {
    const std::string text = "Hello \xF0\x9F\x91\x8B QR \xF0\x9F\x8E\x89";
    const qrpic::Encoding encoding = qrpic::encode_text(text);
    EXPECT_EQ(qrpic::false_finders(encoding.by_mask[3]), 0);
    EXPECT_GT(qrpic::tilted_false_finders(encoding.by_mask[3]), 0);
    gradient(640, 480).write_to_file(path("gradient.png").c_str());
    const qrpic::Report report = qrpic::make_picture(text, path("gradient.png"), path("out.png"));
    EXPECT_EQ(qrpic::tilted_false_finders(encoding.by_mask[std::size_t(report.mask)]), 0)
        << "mask " << report.mask;
    EXPECT_EQ(decode_file(path("out.png")), text);
}

// The picture taken out of focus by half a module, at the resolution a phone resolves, read by
// zxing-cpp: whether a code reads there depends on its pattern, which the mask sets.
std::optional<std::string> read_out_of_focus(const qrpic::Image& picture, int module_px) {
    const qrpic::camera::View view = qrpic::camera::camera_view(picture, {double(module_px)});
    return qrpic::read_code(qrpic::camera::far_out_of_focus(view.picture, view.geometry));
}

// Photographs from Debian's mate-backgrounds, over which the least disagreeing mask alone gave a
// code that reads sharp but not out of focus, as its plain code does not either.
TEST_F(GeneratorTest, OutOfFocusCodeOverAPictureReadsWhereThePlainCodeDoes) {
    const std::string photos = "/usr/share/backgrounds/mate/nature/";
    const std::string shop_url =
        "https://shop.example.org/catalogue/garden/tools/pruning-shears-deluxe?colour=forest-green"
        "&size=medium&utm_source=mailing";
    const qrpic::Rendering plain = qrpic::render_checked(shop_url, "", qrpic::Options{});
    ASSERT_EQ(read_out_of_focus(plain.picture, plain.module_px), shop_url)
        << "the plain code no longer reads out of focus";
    for (const char* name : {"YellowFlower.jpg", "RainDrops.jpg"}) {
        if (!fs::exists(photos + name)) GTEST_SKIP() << "mate-backgrounds is not installed";
        const qrpic::Rendering ours =
            qrpic::render_checked(shop_url, photos + name, qrpic::Options{});
        EXPECT_EQ(read_out_of_focus(ours.picture, ours.module_px), shop_url)
            << "over " << name << " (mask " << ours.report.mask << ")";
    }
}

// Colour bands along the long side, as bench/fixtures.cpp paints its "wide" picture.
qrpic::Image rainbow_bands(int w, int h) {
    qrpic::Image image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double t = (x + 0.5) / w, shade = 0.75 + 0.25 * (y + 0.5) / h;
            for (int c = 0; c < 3; ++c)
                image.at(x, y)[c] = qrpic::to_byte(
                    shade * (128 + 110 * std::sin(2 * 3.14159265358979323846 * t + 2.1 * c)));
        }
    return image;
}

// zbar finds its codes and samples them unlike zxing-cpp, so the self-check reads with both.
// Over these bands, with mask 4, the first pass read out of focus by half a module with
// zxing-cpp and not with zbar, which reads the plain code of that mask there; the check held it
// to zxing-cpp alone and saved it.
TEST_F(GeneratorTest, OutOfFocusCodeReadsWithZbarWhereItsPlainCodeDoes) {
    const std::string text = "https://example.com/menu?table=12&lang=en";
    qrpic::Options options;
    options.mask = 4;
    const qrpic::Encoding encoding = qrpic::encode_text(text);
    const qrpic::Layout layout = qrpic::layout_for(encoding.by_mask[0].size, options.min_side_px);
    const qrpic::camera::View plain = qrpic::camera::camera_view(
        qrpic::render_plain_at_levels(encoding.by_mask[4], layout), {double(layout.module_px())});
    ASSERT_EQ(qrpic::bench::read_with_zbar(
                  qrpic::camera::far_out_of_focus(plain.picture, plain.geometry)),
              text)
        << "zbar no longer reads the plain code of mask 4 out of focus";
    qrpic::to_vips(rainbow_bands(1800, 600)).write_to_file(path("bands.png").c_str());
    const qrpic::Rendering ours = qrpic::render_checked(text, path("bands.png"), options);
    const qrpic::camera::View view =
        qrpic::camera::camera_view(ours.picture, {double(ours.module_px)});
    EXPECT_EQ(qrpic::bench::read_with_zbar(
                  qrpic::camera::far_out_of_focus(view.picture, view.geometry)),
              text)
        << "pass " << ours.report.passes;
    EXPECT_EQ(qrpic::bench::read_with_zbar(ours.picture), text);
}

// A version 17 code over a smooth picture, with mask 1: zxing-cpp reads a phone capture of it,
// and of its plain code alike, about five times in six, so the check's three noises sent every
// pass to the black-on-white code, which misses blur of half a module where the code at the
// renderer's lumas reads it.
TEST_F(GeneratorTest, LongCodeOverAGradientReadsOutOfFocusWhereThePlainCodeDoes) {
    const std::string text =
        "https://tickets.example.net/events/2025/summer-festival/checkout/confirm?order=8F3K2M9Q7X"
        "&seat=row-14-seat-22&gate=north-entrance&valid-from=2025-07-12T16%3A00&valid-to=2025-07-"
        "12T23%3A30&holder=Jane%20Doe&lang=en&ref=newsletter-july&sig=4b1c9e77d2a05f3e0c1d9a7e";
    const qrpic::Rendering plain = qrpic::render_checked(text, "", qrpic::Options{});
    ASSERT_EQ(read_out_of_focus(plain.picture, plain.module_px), text)
        << "the plain code no longer reads out of focus";
    // The scan-quality tool's gradient: red along x, green along y, blue falling diagonally.
    qrpic::Image picture(1000, 1000);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const double u = (x + 0.5) / picture.width, v = (y + 0.5) / picture.height;
            std::uint8_t* p = picture.at(x, y);
            p[0] = qrpic::to_byte(255 * u);
            p[1] = qrpic::to_byte(255 * v);
            p[2] = qrpic::to_byte(255 * (1 - (u + v) / 2));
        }
    qrpic::to_vips(picture).write_to_file(path("gradient.png").c_str());
    const qrpic::Rendering ours = qrpic::render_checked(text, path("gradient.png"), qrpic::Options{});
    EXPECT_EQ(read_out_of_focus(ours.picture, ours.module_px), text)
        << "mask " << ours.report.mask << ", pass " << ours.report.passes;
}

TEST_F(GeneratorTest, KeepsThePictureVisibleAroundTheModules) {
    gradient(600, 600).write_to_file(path("bg.png").c_str());
    qrpic::make_picture("https://example.com", path("bg.png"), path("out.png"));
    EXPECT_EQ(decode_file(path("out.png")), "https://example.com");
    const VImage out = VImage::new_from_file(path("out.png").c_str());
    // Neither pure black nor pure white dominates: the picture's colours survive.
    const qrpic::Image image = qrpic::from_vips(out);
    int coloured = 0, total = 0;
    for (int y = 0; y < image.height; y += 3)
        for (int x = 0; x < image.width; x += 3, ++total) {
            const std::uint8_t* p = image.at(x, y);
            const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            if (spread > 40) ++coloured;
        }
    EXPECT_GT(coloured, total / 3);
}

TEST_F(GeneratorTest, EmptyBackgroundGivesAPlainDarkOnWhiteCode) {
    qrpic::make_picture("plain", "", path("qrcode"));
    EXPECT_EQ(decode_file(path("qrcode")), "plain");
    const qrpic::Image image = qrpic::from_vips(VImage::new_from_file(path("qrcode").c_str()));
    for (std::size_t i = 0; i < image.rgb.size(); ++i)
        ASSERT_TRUE(image.rgb[i] == 0 || image.rgb[i] == 255) << "pixel byte " << i;
}

TEST_F(GeneratorTest, FormatFollowsTheExtension) {
    photo_like(400, 300).write_to_file(path("bg.png").c_str());
    // The file type that the viewer opens it as, the bytes that each format starts with, and
    // where; WebP holds its lossless kind of data.
    const std::string png = "\x89PNG\r\n\x1a\n", jpeg = "\xff\xd8\xff", gif = "GIF89a",
                      tiff = std::string("II*\0", 4), bmp = "BM";
    const struct {
        const char* name;
        const char* type;
        std::string magic;
        std::size_t at = 0;
        const char* chunk = "";
    } cases[] = {
        {"qrcodecat.png", ".png", png},
        {"qrcodecat.PNG", ".png", png},
        {"qrcodecat.jpg", ".jpg", jpeg},
        {"qrcodecat.JPG", ".jpg", jpeg},
        {"qrcodecat.jpeg", ".jpg", jpeg},
        {"qrcodecat.JPEG", ".jpg", jpeg},
        {"qrcodecat.webp", ".webp", "WEBP", 8, "VP8L"},
        {"qrcodecat.WEBP", ".webp", "WEBP", 8, "VP8L"},
        {"qrcodecat.gif", ".gif", gif},
        {"qrcodecat.Gif", ".gif", gif},
        {"qrcodecat.tif", ".tif", tiff},
        {"qrcodecat.TIF", ".tif", tiff},
        {"qrcodecat.tiff", ".tif", tiff},
        {"qrcodecat.TIFF", ".tif", tiff},
        {"qrcodecat.bmp", ".bmp", bmp},
        {"qrcodecat.BMP", ".bmp", bmp},
        {"qrcode", ".png", png},
        {"qrcodecat", ".png", png},
        {"qrcodecat.", ".png", png},
        {"qrcodearchive.tar.gz", ".png", png},
        {"qrcodenotes.txt", ".png", png},
        {"qrcodephoto.heic", ".png", png},
    };
    for (const auto& c : cases) {
        qrpic::make_picture("format check", path("bg.png"), path(c.name));
        const std::string bytes = read_file(path(c.name));
        EXPECT_EQ(bytes.substr(c.at, c.magic.size()), c.magic) << c.name;
        EXPECT_NE(bytes.find(c.chunk), std::string::npos) << c.name;
        EXPECT_EQ(decode_file(path(c.name)), "format check") << c.name;
        EXPECT_NO_THROW(qrpic::check_picture(path(c.name))) << c.name;  // as before the viewer
        EXPECT_EQ(qrpic::file_type_for(c.name), c.type) << c.name;
    }
}

TEST_F(GeneratorTest, WritesBmpAsAPlainUncompressedBitmap) {
    qrpic::make_picture("bitmap", "", path("qrcode.bmp"));
    const std::string bmp = read_file(path("qrcode.bmp"));
    const auto le = [&](std::size_t at, int bytes) {
        std::uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | std::uint8_t(bmp[at + std::size_t(i)]);
        return value;
    };
    const std::uint32_t width = le(18, 4), height = le(22, 4);
    const std::uint32_t row = (width * 3 + 3) / 4 * 4;
    EXPECT_EQ(le(2, 4), bmp.size());  // the size field
    EXPECT_EQ(le(10, 4), 54u);        // pixels right after the header
    EXPECT_EQ(le(28, 2), 24u);        // bits per pixel
    EXPECT_EQ(le(30, 4), 0u);         // no compression
    EXPECT_EQ(bmp.size(), 54 + std::size_t(row) * height);
    // Quiet zone: white in the corners; the last row in the file is the top one.
    EXPECT_EQ(bmp.substr(54, 3), std::string(3, '\xff'));
    EXPECT_EQ(bmp.substr(54 + std::size_t(row) * (height - 1), 3), std::string(3, '\xff'));
    EXPECT_EQ(decode_file(path("qrcode.bmp")), "bitmap");
}

TEST_F(GeneratorTest, WritesJpegWithoutChromaSubsampling) {
    photo_like(400, 300).write_to_file(path("bg.png").c_str());
    qrpic::make_picture("sharp", path("bg.png"), path("out.jpg"));
    EXPECT_EQ(decode_file(path("out.jpg")), "sharp");
    const VImage out = VImage::new_from_file(path("out.jpg").c_str());
    EXPECT_EQ(out.get_string("jpeg-chroma-subsample"), std::string("4:4:4"));
}

TEST_F(GeneratorTest, TooLongTextFailsSayingHowLongAndHowMuchFits) {
    std::string chinese;
    for (int i = 0; i < 500; ++i) chinese += "码";
    qrpic::Options low, small;
    low.level = qrpic::Level::L;
    small.max_version = 10;
    const struct {
        std::string text;
        const char* length;
        const char* most;
        qrpic::Options options;
    } cases[] = {
        {std::string(1300, 'x'), "1300 characters (1300 bytes", "at most 1273 bytes", {}},
        // 1 byte goes to the ECI
        {chinese, "500 characters (1500 bytes", "at most 1272 bytes", {}},
        {std::string(3100, '7'), "3100 characters", "at most 3057 digits", {}},
        {std::string(1900, 'Q'), "1900 characters", "at most 1852 characters", {}},
        // Version 40 at L: 2956 data codewords; version 10 at H: 122.
        {std::string(3000, 'x'), "3000 characters", "at most 2953 bytes of such text fit", low},
        {std::string(200, 'x'), "200 characters",
         "at most 119 bytes of such text fit in version 10", small},
    };
    for (const auto& c : cases) {
        try {
            qrpic::make_picture(c.text, "", path("out.png"), c.options);
            ADD_FAILURE() << c.length << ": no error";
        } catch (const qrpic::Error& e) {
            const std::string message = e.what();
            EXPECT_EQ(e.kind(), qrpic::ErrorKind::text_too_long) << message;
            EXPECT_NE(message.find(c.length), std::string::npos) << message;
            EXPECT_NE(message.find(c.most), std::string::npos) << message;
        }
    }
    EXPECT_TRUE(files().empty());
    // The longest text that fits still works.
    qrpic::make_picture(std::string(1273, 'x'), "", path("out.png"));
    EXPECT_EQ(decode_file(path("out.png")), std::string(1273, 'x'));
}

TEST_F(GeneratorTest, UnreadableBackgroundFailsNamingTheFileAndLeavesOutputAlone) {
    std::ofstream(path("notes.txt")) << "not a picture\n";
    std::ofstream(path("broken.png")) << "\x89PNG\r\n\x1a\n truncated";
    std::ofstream(path("qrcodenotes.txt")) << "existing content";
    for (const char* background : {"notes.txt", "broken.png", "missing.jpg"}) {
        try {
            qrpic::make_picture("text", path(background), path("qrcodenotes.txt"));
            FAIL() << background << ": no error";
        } catch (const qrpic::Error& e) {
            EXPECT_NE(std::string(e.what()).find(path(background)), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(read_file(path("qrcodenotes.txt")), "existing content");
    EXPECT_EQ(files(), (std::vector<std::string>{"broken.png", "notes.txt", "qrcodenotes.txt"}));
    for (const char* background : {"notes.txt", "broken.png", "missing.jpg"})
        try {
            qrpic::make_picture("text", path(background), path("out.png"));
        } catch (const qrpic::Error& e) {
            EXPECT_EQ(e.kind(), qrpic::ErrorKind::unreadable_picture) << e.what();
        }
}

TEST_F(GeneratorTest, ReplacesAnExistingFileAndLeavesNoTemporaryBehind) {
    std::ofstream(path("qrcode.png")) << "old";
    qrpic::make_picture("new", "", path("qrcode.png"));
    EXPECT_EQ(decode_file(path("qrcode.png")), "new");
    EXPECT_EQ(files(), std::vector<std::string>{"qrcode.png"});
}

TEST_F(GeneratorTest, UnwritableNameFailsWithoutLeavingAnything) {
    fs::create_directory(dir / "qrcodeb");
    for (const char* name : {"qrcodeb/", "no-such-dir/qrcode"})
        try {
            qrpic::make_picture("x", "", path(name));
            ADD_FAILURE() << name << ": no error";
        } catch (const qrpic::Error& e) {
            EXPECT_EQ(e.kind(), qrpic::ErrorKind::cannot_write) << e.what();
        }
    EXPECT_EQ(files(), std::vector<std::string>{"qrcodeb"});
    EXPECT_TRUE(fs::is_empty(dir / "qrcodeb"));
}

// Each option changes what it says and nothing else: the code still reads back as its text.
TEST_F(GeneratorTest, OptionsShapeTheCode) {
    const std::string text = "https://example.com/options";
    const qrpic::Report standard = qrpic::make_picture(text, "", path("standard.png"));
    struct Case {
        const char* name;
        qrpic::Options options;
        std::function<void(const qrpic::Report&)> holds;
    };
    std::vector<Case> cases;
    qrpic::Options o;
    o.mask = 5;
    cases.push_back({"mask", o, [](const qrpic::Report& r) { EXPECT_EQ(r.mask, 5); }});
    o = {};
    o.min_version = 12;
    cases.push_back({"min_version", o, [](const qrpic::Report& r) { EXPECT_EQ(r.version, 12); }});
    o = {};
    o.level = qrpic::Level::L;
    cases.push_back({"level", o, [&](const qrpic::Report& r) {
                         EXPECT_LT(r.version, standard.version);
                     }});
    o = {};
    o.quiet_zone_modules = 1;
    o.min_side_px = 300;
    cases.push_back({"quiet_zone", o, [&](const qrpic::Report& r) {
                         // Modules of 3 × cell pixels across the code and a margin of one.
                         const int modules = 17 + 4 * standard.version + 2;
                         EXPECT_EQ(r.side_px % modules, 0) << r.side_px;
                         EXPECT_GE(r.side_px, 300);
                     }});
    for (const Case& c : cases) {
        const std::string out = path(std::string(c.name) + ".png");
        c.holds(qrpic::make_picture(text, "", out, c.options));
        EXPECT_EQ(decode_file(out), text) << c.name;
    }
}

TEST_F(GeneratorTest, OptionsOutOfRangeAreRefusedByKind) {
    std::vector<qrpic::Options> wrong(6);
    wrong[0].mask = 8;
    wrong[1].min_version = 0;
    wrong[2].min_version = 20, wrong[2].max_version = 10;
    wrong[3].quiet_zone_modules = -1;
    wrong[4].min_side_px = 0;
    wrong[5].max_frames = 0;
    for (const qrpic::Options& options : wrong)
        try {
            qrpic::make_picture("x", "", path("out.png"), options);
            ADD_FAILURE() << "no refusal";
        } catch (const qrpic::Error& e) {
            EXPECT_EQ(e.kind(), qrpic::ErrorKind::invalid_options) << e.what();
        }
    EXPECT_TRUE(files().empty());
}

// The middle level: a picture loaded, rendered, encoded and decoded in memory, in each format;
// what comes out reads back and keeps the picture's size and colour.
TEST_F(GeneratorTest, LayeredCallsMakeInMemoryWhatMakePictureWritesToFiles) {
    test_support::write_file(path("photo.jpg"), encoded(photo_like(900, 600), ".jpg"));
    const qrpic::Picture photo = qrpic::load_picture(path("photo.jpg"));
    ASSERT_EQ(photo.frames.size(), 1u);
    EXPECT_EQ(photo.frames.front().picture.width, 900);
    EXPECT_EQ(photo.frames.front().picture.height, 600);
    const std::string text = "https://example.com/layers";
    for (const qrpic::Format format : {qrpic::Format::png, qrpic::Format::jpeg,
                                       qrpic::Format::gif, qrpic::Format::webp,
                                       qrpic::Format::bmp, qrpic::Format::tiff}) {
        const qrpic::Rendered rendered = qrpic::render(text, &photo, {}, format);
        ASSERT_EQ(rendered.picture.frames.size(), 1u);
        const qrpic::Image& image = rendered.picture.frames.front().picture;
        EXPECT_EQ(image.width, rendered.report.side_px);
        EXPECT_GE(image.width, 1000);
        const std::string bytes = qrpic::encode_picture(rendered.picture, format);
        const qrpic::Picture decoded = qrpic::decode_picture(bytes);
        ASSERT_EQ(decoded.frames.size(), 1u);
        EXPECT_EQ(qrpic::read_code(decoded.frames.front().picture), text) << int(format);
    }
    // No background: the plain code.
    const qrpic::Rendered plain = qrpic::render(text, nullptr);
    EXPECT_EQ(plain.report.passes, 1);
    EXPECT_EQ(qrpic::read_code(plain.picture.frames.front().picture), text);
    EXPECT_EQ(files(), std::vector<std::string>{"photo.jpg"});
}

TEST_F(GeneratorTest, LayeredCallsRefuseByKind) {
    const qrpic::Picture empty;
    const struct {
        const char* what;
        std::function<void()> call;
        qrpic::ErrorKind kind;
    } cases[] = {
        {"load", [&] { qrpic::load_picture(path("missing.png")); },
         qrpic::ErrorKind::unreadable_picture},
        {"decode", [] { qrpic::decode_picture("not a picture"); }, qrpic::ErrorKind::failure},
        {"render", [&] { qrpic::render("x", &empty); }, qrpic::ErrorKind::unreadable_picture},
        {"too long", [] { qrpic::render(std::string(4000, 'x'), nullptr); },
         qrpic::ErrorKind::text_too_long},
        {"encode", [&] { qrpic::encode_picture(empty, qrpic::Format::png); },
         qrpic::ErrorKind::failure},
    };
    for (const auto& c : cases)
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const qrpic::Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
        }
}

// Background placement: what the renderer gets under the symbol.
std::array<int, 3> colour_at(const qrpic::Image& image, int x, int y) {
    const std::uint8_t* p = image.at(x, y);
    return {p[0], p[1], p[2]};
}

TEST_F(GeneratorTest, BackgroundCoversTheSquareFromItsCentre) {
    // Three vertical bands, red | green | blue: the square crop keeps the middle one.
    const VImage xy = VImage::xyz(300, 100);
    const VImage band = (xy[0] / 100).cast(VIPS_FORMAT_UCHAR);
    rgb((band == 0), (band == 1), (band == 2)).linear(255, 0).cast(VIPS_FORMAT_UCHAR)
        .write_to_file(path("wide.png").c_str());
    const qrpic::Image placed = qrpic::place_background(path("wide.png"), 200, true);
    ASSERT_EQ(placed.width, 200);
    ASSERT_EQ(placed.height, 200);
    EXPECT_EQ(colour_at(placed, 100, 100), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(colour_at(placed, 5, 100), (std::array<int, 3>{0, 255, 0}));
}

TEST_F(GeneratorTest, BackgroundCropFollowsTheSubject) {
    // A plain grey field with a colourful checked block near one end: the square goes where
    // the block is, at either end.
    const VImage xy = VImage::xyz(900, 300);
    const VImage in_block = (xy[0] >= 30) & (xy[0] < 270);
    const VImage checks = ((xy[0] / 10).cast(VIPS_FORMAT_INT) + (xy[1] / 10).cast(VIPS_FORMAT_INT)) % 2;
    const VImage red = in_block.ifthenelse(checks * 220, 128), blue = in_block.ifthenelse((1 - checks) * 220, 128);
    const VImage green = in_block.ifthenelse(xy[0] * 0 + 20, 128);
    const VImage picture = rgb(red, green, blue).cast(VIPS_FORMAT_UCHAR);
    picture.write_to_file(path("left.png").c_str());
    picture.fliphor().write_to_file(path("right.png").c_str());
    for (const char* name : {"left.png", "right.png"}) {
        const qrpic::Image placed = qrpic::place_background(path(name), 300, true);
        for (int x : {40, 150, 260}) EXPECT_EQ(colour_at(placed, x, 150)[1], 20) << name << " x=" << x;
    }
}

TEST_F(GeneratorTest, BackgroundIsTurnedUprightByItsExifOrientation) {
    // Stored left red, right blue; orientation 6 means "rotate 90° clockwise to view", which
    // puts red on top. Placed smaller than the picture (shrunk on load) and larger (cropped,
    // then enlarged).
    const VImage xy = VImage::xyz(200, 100);
    const VImage left = xy[0] < 100;
    VImage stored = rgb(left, left.linear(0, 0), left == 0);
    stored = stored.copy();
    stored.set("orientation", 6);
    stored.write_to_file(path("turned.jpg").c_str());
    for (int side : {100, 300}) {
        const qrpic::Image placed = qrpic::place_background(path("turned.jpg"), side, true);
        const auto top = colour_at(placed, side / 2, side / 10);
        const auto bottom = colour_at(placed, side / 2, side - side / 10);
        EXPECT_GT(top[0], 200) << side;
        EXPECT_LT(top[2], 60) << side;
        EXPECT_GT(bottom[2], 200) << side;
        EXPECT_LT(bottom[0], 60) << side;
    }
}

TEST_F(GeneratorTest, LargeJpegShrunkOnLoadKeepsItsSizeOrientationAndEdges) {
    // 1600 px a side, stored left red, right blue, with orientation 6: upright, red on top.
    // Placed at these sides the JPEG decoder shrinks it by 8, 4, 2 and 1 before the resampling.
    const VImage xy = VImage::xyz(1600, 1600);
    const VImage left = xy[0] < 800;
    VImage stored = rgb(left, left.linear(0, 0), left == 0).copy();
    stored.set("orientation", 6);
    stored.write_to_file(path("large-turned.jpg").c_str(), VImage::option()->set("Q", 95));
    for (int side : {100, 300, 500, 1000}) {
        const qrpic::Image placed = qrpic::place_background(path("large-turned.jpg"), side, true);
        ASSERT_EQ(placed.width, side);
        ASSERT_EQ(placed.height, side);
        for (int x : {side / 10, side - side / 10}) {
            const auto top = colour_at(placed, x, side * 4 / 10);
            const auto bottom = colour_at(placed, x, side * 6 / 10);
            EXPECT_GT(top[0], 230) << side << " x=" << x;
            EXPECT_LT(top[2], 25) << side << " x=" << x;
            EXPECT_GT(bottom[2], 230) << side << " x=" << x;
            EXPECT_LT(bottom[0], 25) << side << " x=" << x;
        }
    }
}

TEST_F(GeneratorTest, ThinStripsAreCroppedNotBlownUp) {
    // Enlarged whole, a 1 px strip would be tens of thousands of pixels long.
    const VImage strip = rgb(VImage::black(1, 20000).linear(0, 90), VImage::black(1, 20000).linear(0, 160),
                             VImage::black(1, 20000).linear(0, 200));
    strip.write_to_file(path("tall.png").c_str());
    strip.rot(VIPS_ANGLE_D90).write_to_file(path("wide.png").c_str());
    for (const char* name : {"tall.png", "wide.png"}) {
        const qrpic::Image placed = qrpic::place_background(path(name), 500, true);
        ASSERT_EQ(placed.width, 500) << name;
        ASSERT_EQ(placed.height, 500) << name;
        EXPECT_EQ(colour_at(placed, 250, 250), (std::array<int, 3>{90, 160, 200})) << name;
    }
}

TEST_F(GeneratorTest, TransparencyIsFlattenedOntoWhiteAndGreyModeDropsColour) {
    const VImage colour = rgb(VImage::black(64, 64).linear(0, 200), VImage::black(64, 64),
                              VImage::black(64, 64));
    colour.bandjoin(VImage::black(64, 64).cast(VIPS_FORMAT_UCHAR)).write_to_file(path("clear.png").c_str());
    EXPECT_EQ(colour_at(qrpic::place_background(path("clear.png"), 32, true), 16, 16),
              (std::array<int, 3>{255, 255, 255}));
    colour.write_to_file(path("red.png").c_str());
    const auto grey = colour_at(qrpic::place_background(path("red.png"), 32, false), 16, 16);
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
}

// Every kind of picture that people pick, made at test time. Each holds four flat quadrants of
// known sRGB colours, and the placed background must show those colours, through the file's
// colour profile, orientation and transparency, whether it is shrunk or enlarged.
using Colour = std::array<int, 3>;
using Quadrants = std::array<Colour, 4>;  // top left, top right, bottom left, bottom right

const Quadrants kQuadrants = {{{200, 60, 50}, {60, 160, 70}, {70, 90, 160}, {128, 128, 128}}};
const Quadrants kGreyLevels = {{{30, 30, 30}, {90, 90, 90}, {160, 160, 160}, {220, 220, 220}}};
constexpr std::array<int, 4> kAlpha = {255, 0, 128, 255};  // opaque, clear, half, opaque
constexpr int kFixtureSide = 64;

int quadrant_of(int x, int y, int side) {
    return (y >= side / 2 ? 2 : 0) + (x >= side / 2 ? 1 : 0);
}

VImage quadrants(const Quadrants& colours, int bands = 3) {
    VImage image = VImage::black(kFixtureSide, kFixtureSide, VImage::option()->set("bands", bands))
                       .cast(VIPS_FORMAT_UCHAR)
                       .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                       .copy_memory();
    const int half = kFixtureSide / 2;
    for (int q = 0; q < 4; ++q) {
        std::vector<double> ink(colours[std::size_t(q)].begin(), colours[std::size_t(q)].end());
        if (bands == 4) ink.push_back(kAlpha[std::size_t(q)]);
        image.draw_rect(ink, q % 2 * half, q / 2 * half, half, half,
                        VImage::option()->set("fill", true));
    }
    return image;
}

// The quadrants as they look flattened onto white.
Quadrants on_white(const Quadrants& colours) {
    Quadrants out = colours;
    for (std::size_t q = 0; q < 4; ++q)
        for (std::size_t c = 0; c < 3; ++c)
            out[q][c] =
                int(std::lround((colours[q][c] * kAlpha[q] + 255.0 * (255 - kAlpha[q])) / 255));
    return out;
}


// `image`, taken as sRGB, converted into `profile` and carrying it.
VImage in_profile(const VImage& image, const char* profile) {
    return image.icc_transform(profile, VImage::option()->set("input_profile", "srgb"));
}

VImage sixteen_bit(const VImage& image) {
    return (image.cast(VIPS_FORMAT_USHORT) * 257)
        .cast(VIPS_FORMAT_USHORT)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
}

void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xff);
}

// BMPs made by hand: 8 bits per pixel through a palette of the four quadrant colours, stored
// bottom row first or top row first (which a negative height says), with an index past the
// palette's end in the bottom right quadrant, or with the OS/2 header of 12 bytes and 3-byte
// palette entries; or 32 bits with alpha in the fourth byte. Rows are padded to 4 bytes, so an
// odd side has padding.
enum class Bmp { palette, top_down, past_palette, os2, alpha };

std::string handmade_bmp(Bmp kind, int side) {
    const bool os2 = kind == Bmp::os2, top_down = kind == Bmp::top_down;
    std::string palette, pixels;
    if (kind != Bmp::alpha)
        for (const Colour& c : kQuadrants) {
            palette += {char(c[2]), char(c[1]), char(c[0])};
            if (!os2) palette += '\0';
        }
    for (int r = 0; r < side; ++r) {
        const int y = top_down ? r : side - 1 - r;
        std::string row;
        for (int x = 0; x < side; ++x) {
            const std::size_t q = std::size_t(quadrant_of(x, y, side));
            const Colour& c = kQuadrants[q];
            if (kind == Bmp::alpha) row += {char(c[2]), char(c[1]), char(c[0]), char(kAlpha[q])};
            else row += char(kind == Bmp::past_palette && q == 3 ? 200 : q);
        }
        row.resize((row.size() + 3) / 4 * 4, '\0');
        pixels += row;
    }
    const std::uint32_t info_bytes = os2 ? 12 : 40;
    const auto offset = std::uint32_t(14 + info_bytes + palette.size());
    std::string bmp = "BM";
    put_le(bmp, offset + std::uint32_t(pixels.size()), 4);
    put_le(bmp, 0, 4);
    put_le(bmp, offset, 4);
    put_le(bmp, info_bytes, 4);
    put_le(bmp, std::uint32_t(side), os2 ? 2 : 4);
    put_le(bmp, std::uint32_t(top_down ? -side : side), os2 ? 2 : 4);
    put_le(bmp, 1, 2);  // planes
    put_le(bmp, kind == Bmp::alpha ? 32 : 8, 2);
    if (!os2) {
        put_le(bmp, 0, 4);  // no compression
        put_le(bmp, std::uint32_t(pixels.size()), 4);
        put_le(bmp, 2835, 4);
        put_le(bmp, 2835, 4);
        put_le(bmp, std::uint32_t(palette.size() / 4), 4);
        put_le(bmp, 0, 4);
    }
    return bmp + palette + pixels;
}

struct InputCase {
    const char* name;  // says nothing to the loader: the content decides
    std::string bytes;
    Quadrants expected;
    int tolerance;  // per channel, for lossy formats and colour transforms
};

std::vector<InputCase> input_cases() {
    const VImage colour = quadrants(kQuadrants);
    const VImage alpha = quadrants(kQuadrants, 4);
    const VImage grey = quadrants(kGreyLevels).extract_band(0).copy(
        VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    // Stored upside down, with the EXIF orientation that turns it upright.
    VImage turned = colour.rot(VIPS_ANGLE_D180).copy();
    turned.set(VIPS_META_ORIENTATION, 3);
    // Two frames, the second one upside down.
    VImage animation = VImage::arrayjoin({colour, colour.rot(VIPS_ANGLE_D180)},
                                         VImage::option()->set("across", 1))
                           .copy();
    animation.set(VIPS_META_PAGE_HEIGHT, kFixtureSide);
    return {
        {"baseline.jpg", encoded(colour, ".jpg[Q=95]"), kQuadrants, 6},
        {"progressive.jpg", encoded(colour, ".jpg[Q=95,interlace]"), kQuadrants, 6},
        // Print-ready CMYK with its profile: the colours come back as far as CMYK holds them.
        {"cmyk.jpg", encoded(in_profile(colour, "cmyk"), ".jpg[Q=95]"), kQuadrants, 12},
        // Display P3, as phones shoot: its numbers differ from the sRGB ones by up to 30.
        {"display-p3.jpg", encoded(in_profile(colour, "p3"), ".jpg[Q=95]"), kQuadrants, 6},
        {"turned.jpg", encoded(turned, ".jpg[Q=95]"), kQuadrants, 6},
        {"grey.jpg", encoded(grey, ".jpg[Q=95]"), kGreyLevels, 4},
        {"palette.png", encoded(colour, ".png[palette]"), kQuadrants, 2},
        {"grey.png", encoded(grey, ".png"), kGreyLevels, 0},
        {"sixteen-bit.png", encoded(sixteen_bit(colour), ".png"), kQuadrants, 1},
        {"alpha.png", encoded(alpha, ".png"), on_white(kQuadrants), 1},
        {"sixteen-bit-alpha.png", encoded(sixteen_bit(alpha), ".png"), on_white(kQuadrants), 1},
        {"still.gif", encoded(colour, ".gif"), kQuadrants, 3},
        {"animated.gif", encoded(animation, ".gif"), kQuadrants, 3},
        {"lossy.webp", encoded(colour, ".webp[Q=90]"), kQuadrants, 8},
        {"alpha.webp", encoded(alpha, ".webp[lossless]"), on_white(kQuadrants), 1},
        {"deflate.tif", encoded(colour, ".tif[compression=deflate]"), kQuadrants, 0},
        {"alpha.tif", encoded(alpha, ".tif"), on_white(kQuadrants), 1},
        {"ours.bmp", qrpic::encode_bmp(qrpic::from_vips(colour)), kQuadrants, 0},
        {"palette.bmp", handmade_bmp(Bmp::palette, 62), kQuadrants, 0},
        {"palette-top-down.bmp", handmade_bmp(Bmp::top_down, 62), kQuadrants, 0},
        {"os2-palette.bmp", handmade_bmp(Bmp::os2, kFixtureSide), kQuadrants, 0},
        {"alpha.bmp", handmade_bmp(Bmp::alpha, kFixtureSide), on_white(kQuadrants), 1},
        // A colour that the palette lacks is black.
        {"past-palette.bmp", handmade_bmp(Bmp::past_palette, kFixtureSide),
         {kQuadrants[0], kQuadrants[1], kQuadrants[2], {0, 0, 0}}, 0},
        {"phone.heic", encoded(colour, ".heic[Q=90]"), kQuadrants, 10},
        {"phone.avif", encoded(colour, ".heif[Q=90,compression=av1]"), kQuadrants, 10},
        {"png-named.jpg", encoded(colour, ".png"), kQuadrants, 0},
        {"bmp-named.png", qrpic::encode_bmp(qrpic::from_vips(colour)), kQuadrants, 0},
        {"jpeg-without-extension", encoded(colour, ".jpg[Q=95]"), kQuadrants, 6},
    };
}

TEST_F(GeneratorTest, EveryKindOfPictureIsPlacedInItsTrueColours) {
    for (const InputCase& c : input_cases()) {
        std::ofstream(path(c.name), std::ios::binary) << c.bytes;
        // Shrunk on load, and enlarged after decoding.
        for (int side : {40, 160}) {
            const qrpic::Image placed = qrpic::place_background(path(c.name), side, true);
            ASSERT_EQ(placed.width, side) << c.name;
            ASSERT_EQ(placed.height, side) << c.name;
            for (int q = 0; q < 4; ++q) {
                const Colour got =
                    colour_at(placed, (q % 2 * 2 + 1) * side / 4, (q / 2 * 2 + 1) * side / 4);
                const Colour& want = c.expected[std::size_t(q)];
                for (std::size_t b = 0; b < 3; ++b)
                    EXPECT_NEAR(got[b], want[b], c.tolerance)
                        << c.name << " at " << side << " px, quadrant " << q << ": got " << got[0]
                        << "," << got[1] << "," << got[2] << ", want " << want[0] << "," << want[1]
                        << "," << want[2];
            }
        }
    }
}

}  // namespace
