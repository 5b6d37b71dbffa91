#include "qrpic.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "background.h"
#include "image.h"
#include "readback.h"
#include "vips_session.h"

namespace {

namespace fs = std::filesystem;
using vips::VImage;

// A fresh directory per test, removed afterwards.
class GeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        qrpic::start_vips();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("qrpic-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<std::string> decode_file(const std::string& path) {
    return qrpic::read_with_zxing(qrpic::from_vips(VImage::new_from_file(path.c_str())));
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
    const std::pair<const char*, std::string> cases[] = {
        {"qrcodecat.png", "\x89PNG"},
        {"qrcodecat.JPG", "\xff\xd8\xff"},
        {"qrcodecat.jpeg", "\xff\xd8\xff"},
        {"qrcodecat.webp", "RIFF"},
        {"qrcodecat.Gif", "GIF8"},
        {"qrcodecat.tif", "II*"},
        {"qrcodecat.TIFF", "II*"},
        {"qrcode", "\x89PNG"},
        {"qrcodecat", "\x89PNG"},
        {"qrcodearchive.tar.gz", "\x89PNG"},
        {"qrcodenotes.txt", "\x89PNG"},
    };
    for (const auto& [name, magic] : cases) {
        qrpic::make_picture("format check", path("bg.png"), path(name));
        EXPECT_EQ(read_file(path(name)).substr(0, magic.size()), magic) << name;
        EXPECT_EQ(decode_file(path(name)), "format check") << name;
    }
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
    const struct {
        std::string text;
        const char* length;
        const char* most;
    } cases[] = {
        {std::string(1300, 'x'), "1300 characters (1300 bytes", "at most 1273 bytes"},
        {chinese, "500 characters (1500 bytes", "at most 1272 bytes"},  // 1 byte goes to the ECI
        {std::string(3100, '7'), "3100 characters", "at most 3057 digits"},
        {std::string(1900, 'Q'), "1900 characters", "at most 1852 characters"},
    };
    for (const auto& c : cases) {
        try {
            qrpic::make_picture(c.text, "", path("out.png"));
            ADD_FAILURE() << c.length << ": no error";
        } catch (const qrpic::Error& e) {
            const std::string message = e.what();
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
}

TEST_F(GeneratorTest, ReplacesAnExistingFileAndLeavesNoTemporaryBehind) {
    std::ofstream(path("qrcode.png")) << "old";
    qrpic::make_picture("new", "", path("qrcode.png"));
    EXPECT_EQ(decode_file(path("qrcode.png")), "new");
    EXPECT_EQ(files(), std::vector<std::string>{"qrcode.png"});
}

TEST_F(GeneratorTest, UnwritableNameFailsWithoutLeavingAnything) {
    fs::create_directory(dir / "qrcodeb");
    EXPECT_THROW(qrpic::make_picture("x", "", path("qrcodeb/")), qrpic::Error);
    EXPECT_THROW(qrpic::make_picture("x", "", path("no-such-dir/qrcode")), qrpic::Error);
    EXPECT_EQ(files(), std::vector<std::string>{"qrcodeb"});
    EXPECT_TRUE(fs::is_empty(dir / "qrcodeb"));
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

}  // namespace
