// Animated backgrounds: animated pictures out, every frame read by two decoders.
#include "qrpic.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>


#include <gtest/gtest.h>

#include "background.h"
#include "picture_io.h"
#include "pipeline.h"
#include "readback.h"
#include "scratch_test.h"
#include "vips_session.h"
#include "zbar_reader.h"

namespace {

namespace fs = std::filesystem;
using vips::VImage;

constexpr const char* kText = "https://example.com/menu?table=12&lang=en";
// The number of delays is also the number of frames that moving_blocks draws, six. No two are
// equal, so a dropped, repeated or swapped delay shows in a comparison.
const std::vector<int> kDelays = {40, 70, 100, 130, 160, 200};  // whole hundredths, as GIF keeps
// Differs from the -1 that Decoded starts with, so a file without a loop entry cannot pass for one
// that kept it.
constexpr int kLoop = 3;
const std::vector<double> kBase = {230, 190, 60};

class AnimationTest : public test_support::ScratchTest {
protected:
    // libvips must be running before a test makes its first image.
    void SetUp() override {
        qrpic::start_vips();
        ScratchTest::SetUp();
    }
};


// Frames stacked top to bottom, as libvips holds an animation.
VImage as_animation(const VImage& frames, int frame_height, const std::vector<int>& delays, int loop) {
    // The copy has a header of its own, so the fields set below do not reach the caller's image,
    // with which a plain VImage would share them.
    VImage strip = frames.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Tells the savers where to cut the strip: six frames of 240 rows make 1440 rows, and without
    // the page height they would be one tall still.
    strip.set(VIPS_META_PAGE_HEIGHT, frame_height);
    strip.set("delay", delays);
    strip.set("loop", loop);
    return strip;
}

// Frames of a flat yellow field with a navy block moving right and a red one moving down, one
// frame per delay. libvips saves the later frames of a GIF as the patches that changed, over
// the frames before.
VImage moving_blocks(int width, int height) {
    std::vector<VImage> frames;
    for (std::size_t i = 0; i < kDelays.size(); ++i) {
        // draw_rect paints into the image in place, so each frame needs pixels of its own in
        // memory; copy_memory gives it them.
        VImage frame = VImage::black(width, height, VImage::option()->set("bands", 3))
                           .new_from_image(kBase)
                           .cast(VIPS_FORMAT_UCHAR)
                           .copy_memory();
        // Multiplied before it is divided, to keep the steps even: at a width of 320 they run 0,
        // 32, 64 up to 160. The navy block then ends at x = 10 + 160 + 64 = 234, still inside the
        // frame.
        const int step = int(i) * width / 10;
        frame.draw_rect({20, 30, 110}, 10 + step, height / 4, width / 5, height / 3,
                        VImage::option()->set("fill", true));
        // Drawn second, so red covers navy where the two meet. It moves down half as fast as navy
        // moves right: at a width of 320 its top goes from 10 to 90.
        frame.draw_rect({200, 30, 40}, width / 2, 10 + step / 2, width / 6, height / 5,
                        VImage::option()->set("fill", true));
        frames.push_back(frame);
    }
    // One image across puts the frames in a single column, the layout that as_animation's page
    // height describes.
    return as_animation(VImage::arrayjoin(frames, VImage::option()->set("across", 1)), height,
                        kDelays, kLoop);
}

// A file as libvips itself reads it, apart from the program's own loader. Empty delays and a loop
// of -1 mean that the file has no such entry.
struct Decoded {
    std::vector<qrpic::Image> frames;
    std::vector<int> delays;
    int loop = -1;
};

Decoded decode_file(const std::string& file) {
    // With n at -1 libvips loads all pages; by default it would give the first alone.
    const VImage strip = VImage::new_from_file(file.c_str(), VImage::option()->set("n", -1));
    Decoded decoded;
    // A still may have no page height; the whole image then counts as one frame.
    const int frame_h = strip.get_typeof(VIPS_META_PAGE_HEIGHT) != 0
                            ? strip.get_int(VIPS_META_PAGE_HEIGHT)
                            : strip.height();
    // The strip's height must be a multiple of frame_h, else the last extract_area reaches past
    // the bottom and throws.
    for (int top = 0; top < strip.height(); top += frame_h)
        decoded.frames.push_back(qrpic::from_vips(strip.extract_area(0, top, strip.width(), frame_h)));
    if (strip.get_typeof("delay") != 0) decoded.delays = strip.get_array_int("delay");
    if (strip.get_typeof("loop") != 0) decoded.loop = strip.get_int("loop");
    return decoded;
}

// Which modules read dark at their centres, row by row.
std::vector<bool> module_centres(const qrpic::Image& frame, int modules) {
    // The frame is the symbol plus a quiet zone of four modules on each side. With 21 modules and
    // a width of 290, a module is 290 / 29 = 10 pixels, and the centre of the first lies at 4.5 *
    // 10 = 45.
    const double module_px = double(frame.width) / (modules + 2 * 4);
    std::vector<bool> dark;
    for (int my = 0; my < modules; ++my)
        for (int mx = 0; mx < modules; ++mx) {
            const std::uint8_t* p = frame.at(int((mx + 4.5) * module_px), int((my + 4.5) * module_px));
            // Dark means strictly below mid-grey: a luma of 127 is dark, 128 is light.
            dark.push_back(qrpic::luma(p[0], p[1], p[2]) < 128);
        }
    return dark;
}

// Runs each format through make_picture, then checks the file against the report: the count,
// delays and loop first, then the text and the module pattern frame by frame.
TEST_F(AnimationTest, AnimatedBackgroundsGiveAnimationsWhoseEveryFrameReads) {
    struct Case {
        const char* background;
        const char* output;
    };
    const Case cases[] = {{"blocks.gif", "qrcodeblocks.gif"}, {"blocks.webp", "qrcodeblocks.webp"}};
    const VImage blocks = moving_blocks(320, 240);
    for (const Case& c : cases) {
        // libvips picks the saver from the name's extension, so the same strip becomes a GIF and a
        // WebP.
        blocks.write_to_file(path(c.background).c_str());
        const qrpic::Report report = qrpic::make_picture(kText, path(c.background), path(c.output));
        EXPECT_EQ(report.frames, int(kDelays.size())) << c.output;
        // A module must be a whole number of pixels. Version 3, for example, has 29 modules, 37
        // with the quiet zone, so the side must be a multiple of 37.
        EXPECT_EQ(report.side_px % (4 * report.version + 17 + 8), 0) << c.output;

        const Decoded decoded = decode_file(path(c.output));
        // Stops the test here on a wrong count, since front() and back() below need frames to
        // exist.
        ASSERT_EQ(decoded.frames.size(), kDelays.size()) << c.output;
        EXPECT_EQ(decoded.delays, kDelays) << c.output;
        EXPECT_EQ(decoded.loop, kLoop) << c.output;
        const int modules = 4 * report.version + 17;
        // The pattern of the first frame is what the later ones are held against.
        const std::vector<bool> first = module_centres(decoded.frames.front(), modules);
        for (std::size_t i = 0; i < decoded.frames.size(); ++i) {
            const qrpic::Image& frame = decoded.frames[i];
            EXPECT_EQ(frame.width, report.side_px) << c.output << " frame " << i;
            EXPECT_EQ(qrpic::read_code(frame), std::string(kText)) << c.output << " frame " << i;
            EXPECT_EQ(qrpic::bench::read_with_zbar(frame), std::string(kText))
                << c.output << " frame " << i;
            // One symbol and one mask: the module centres never change between frames.
            EXPECT_EQ(module_centres(frame, modules), first) << c.output << " frame " << i;
        }
        // Each frame is drawn over its own background frame.
        EXPECT_NE(decoded.frames.front().rgb, decoded.frames.back().rgb) << c.output;
    }
}

TEST_F(AnimationTest, AnimatedBackgroundFramesComeWholeWithTheFirstFramesCrop) {
    // A wide animation: the later GIF frames are only the patches that changed, drawn over the
    // frames before them; the crop found for the first frame holds for all.
    moving_blocks(480, 240).write_to_file(path("blocks.gif").c_str());
    qrpic::CoverRequest request;
    // Both sides are set alike, so the size checked below does not depend on which of them
    // applies.
    request.side = request.animated_side = 120;
    const qrpic::Picture placed = qrpic::place_frames(path("blocks.gif"), request, true);
    ASSERT_EQ(placed.frames.size(), kDelays.size());
    EXPECT_EQ(placed.loop, kLoop);
    for (std::size_t i = 0; i < placed.frames.size(); ++i) {
        const qrpic::Image& frame = placed.frames[i].picture;
        ASSERT_EQ(frame.width, 120);
        ASSERT_EQ(frame.height, 120);
        EXPECT_EQ(placed.frames[i].delay_ms, kDelays[i]);
        // The field's bottom corner belongs to no block: it has the field's colour in every
        // frame, not the white of a frame left empty there.
        const std::uint8_t* corner = frame.at(2, 117);
        // The tolerance leaves room for the scaling and the GIF's palette, yet white still fails:
        // it is 25, 65 and 195 away from the field's three channels.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(corner[c], kBase[std::size_t(c)], 12) << "frame " << i;
    }
}

TEST_F(AnimationTest, OutputsThatCannotAnimateTakeTheFirstFrame) {
    moving_blocks(320, 240).write_to_file(path("blocks.gif").c_str());
    const qrpic::Report report = qrpic::make_picture(kText, path("blocks.gif"), path("qrcode.png"));
    EXPECT_EQ(report.frames, 1);
    EXPECT_GE(report.side_px, qrpic::Options{}.min_side_px);
    const VImage written = VImage::new_from_file(path("qrcode.png").c_str());
    // libvips sets the page count from the file even when it loads one page, so this would notice
    // further frames; a file without the field counts as one.
    EXPECT_EQ(written.get_typeof(VIPS_META_N_PAGES) != 0 ? written.get_int(VIPS_META_N_PAGES) : 1, 1);
    EXPECT_EQ(qrpic::read_code(qrpic::from_vips(written)), std::string(kText));
}

TEST_F(AnimationTest, AnimationsLongerThanTheLimitAreRefusedOnlyWhenAnimating) {
    // 2000 tiny frames, each a shade of red over the last: cheap to make, and far over the
    // limit.
    const int frames = 2000, side = 8;
    // Band 1 of xyz holds each pixel's y, here from 0 to 15999.
    const VImage row = VImage::xyz(side, side * frames)[1];
    // Rows of one frame share a value: row 17 gives 17 / 8, floored to 2, so frame 2 has shade 2.
    // The remainder wraps frame 256 back to 0, and neighbouring frames still differ.
    const VImage shade = ((row / side).floor() % 256).cast(VIPS_FORMAT_UCHAR);
    as_animation(shade.bandjoin_const({120, 200}).cast(VIPS_FORMAT_UCHAR), side,
                 std::vector<int>(frames, 40), 0)
        .write_to_file(path("long.gif").c_str());
    try {
        qrpic::make_picture(kText, path("long.gif"), path("qrcode.gif"));
        FAIL() << "no error";
    } catch (const qrpic::Error& e) {
        const std::string message = e.what();
        // The message has to name the file, its own frame count and the limit, all on one line.
        EXPECT_NE(message.find("cannot animate " + path("long.gif")), std::string::npos) << message;
        EXPECT_NE(message.find("2000 frames"), std::string::npos) << message;
        EXPECT_NE(message.find("the " + std::to_string(qrpic::kMaxAnimationFrames)), std::string::npos)
            << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    EXPECT_FALSE(fs::exists(path("qrcode.gif")));
    // A still output takes its first frame.
    qrpic::make_picture(kText, path("long.gif"), path("qrcode.png"));
    EXPECT_EQ(qrpic::read_code(qrpic::from_vips(VImage::new_from_file(path("qrcode.png").c_str()))),
              std::string(kText));
}

// The layered calls are make_picture's own steps: the same picture, frames, delays and loop
// come out of them, to the byte, whether the background was loaded from its file or decoded
// from its bytes, for files that decode at their own size.
TEST_F(AnimationTest, LayeredCallsWriteTheBytesOfMakePicture) {
    moving_blocks(480, 240).write_to_file(path("blocks.gif").c_str());
    moving_blocks(300, 400).write_to_file(path("blocks.webp").c_str());
    // Takes the top 600 of the strip's 3600 rows, which is the first frame, so what is saved is a
    // still.
    const VImage field = moving_blocks(900, 600).extract_area(0, 0, 900, 600).copy();
    field.write_to_file(path("field.png").c_str());
    // Smaller than twice the code: the JPEG decoder does not shrink it on load.
    field.extract_area(0, 0, 700, 600).write_to_file(path("small.jpg").c_str());
    const struct {
        const char* background;
        const char* output;
    } cases[] = {
        {"blocks.gif", "qrcode.gif"},  {"blocks.gif", "qrcode.png"}, {"blocks.webp", "qrcode.webp"},
        {"field.png", "qrcode.png"},   {"field.png", "qrcode.jpg"},  {"field.png", "qrcode.gif"},
        {"small.jpg", "qrcode.png"},
    };
    for (const auto& c : cases) {
        const std::string output = path(c.output);
        const qrpic::Format format = qrpic::format_for(output);
        SCOPED_TRACE(std::string(c.background) + " to " + output);
        const qrpic::Report report = qrpic::make_picture(kText, path(c.background), output);
        // Read at once, because later cases write qrcode.png and qrcode.gif again.
        const std::string written = test_support::read_file(output);
        const qrpic::Picture loaded = qrpic::load_picture(path(c.background));
        const qrpic::Picture decoded =
            qrpic::decode_picture(test_support::read_file(path(c.background)));
        for (const qrpic::Picture* background : {&loaded, &decoded}) {
            // The empty braces are default options, to match make_picture called without any;
            // other options could change the bytes.
            const qrpic::Rendered rendered = qrpic::render(kText, background, {}, format);
            EXPECT_EQ(rendered.report.frames, report.frames);
            EXPECT_EQ(rendered.report.mask, report.mask);
            // Compared inside EXPECT_TRUE so that a failure does not print two whole encoded
            // files.
            EXPECT_TRUE(qrpic::encode_picture(rendered.picture, format) == written)
                << (background == &loaded ? "loaded" : "decoded");
        }
    }
}

TEST_F(AnimationTest, DecodedAnimationsKeepTheirDelaysAndLoop) {
    for (const char* name : {"blocks.gif", "blocks.webp"}) {
        SCOPED_TRACE(name);
        moving_blocks(160, 120).write_to_file(path(name).c_str());
        const qrpic::Picture decoded = qrpic::decode_picture(test_support::read_file(path(name)));
        const qrpic::Picture loaded = qrpic::load_picture(path(name));
        ASSERT_EQ(decoded.frames.size(), kDelays.size());
        for (std::size_t i = 0; i < kDelays.size(); ++i) {
            EXPECT_EQ(decoded.frames[i].delay_ms, kDelays[i]) << "frame " << i;
            EXPECT_EQ(decoded.frames[i].picture.rgb, loaded.frames[i].picture.rgb) << "frame " << i;
        }
        EXPECT_EQ(decoded.loop, loaded.loop);
        // Checked against libvips's own reading of the file too, so a mistake shared by both
        // loading calls would still show.
        EXPECT_EQ(decoded.loop, decode_file(path(name)).loop);
        // The animation written from them keeps them.
        const Decoded written = decode_file(path(name));
        qrpic::Picture again = decoded;
        // The WebP's frames go out as a GIF here, so the delays also have to survive a change of
        // format. They can, being whole hundredths: 70 ms is stored as 7.
        test_support::write_file(path("again.gif"),
                                 qrpic::encode_picture(again, qrpic::Format::gif));
        const Decoded rewritten = decode_file(path("again.gif"));
        EXPECT_EQ(rewritten.delays, kDelays);
        EXPECT_EQ(rewritten.loop, written.loop);
    }
}

// Each limit of the options, lowered, refuses a background that the defaults take, from its
// header and by kind, in the words of the limit it is beyond; nothing is written.
TEST_F(AnimationTest, LoweredLimitsRefusePicturesByKindAndSayWhichLimit) {
    moving_blocks(480, 240).write_to_file(path("blocks.gif").c_str());
    const std::string file = path("blocks.gif");
    const std::string bytes = test_support::read_file(file);
    qrpic::Options small_pictures;
    // 10000 pixels, the message's 0.01 megapixels, against 480 * 240 = 115200 in one frame.
    small_pictures.max_picture_pixels = 100 * 100;
    qrpic::Options few_frames;
    few_frames.max_frames = 5;
    qrpic::Options few_pixels;
    // One pixel below what the six frames hold, 691199 against 691200. This tests the very edge of
    // the limit, and is why the message shows 0.69 for both numbers.
    few_pixels.max_animation_pixels = 480 * 240 * 6 - 1;
    const std::string too_large =
        "it is 480x240 pixels, more than the 0.01 megapixels this program reads";
    const std::string too_long = "it has 6 frames, more than the 5 this program animates";
    const std::string too_many = "its 6 frames of 480x240 pixels hold 0.69 megapixels, more than "
                                 "the 0.69 this program animates";
    // Expected just where make_picture was given an animated output name; loading, decoding and
    // rendering have no file name to suggest.
    const std::string first_frame = "; a .png, .jpg, .tif or .bmp name takes its first frame";
    // Loaded under the default limits, so that the render case is refused for its own options and
    // not for the loading.
    const qrpic::Picture loaded = qrpic::load_picture(file);
    const struct {
        const char* what;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"make, picture pixels",
         [&] { qrpic::make_picture(kText, file, path("qrcode.png"), small_pictures); },
         "cannot read the background picture " + file + ": " + too_large},
        {"make, frames", [&] { qrpic::make_picture(kText, file, path("qrcode.gif"), few_frames); },
         "cannot animate " + file + ": " + too_long + first_frame},
        {"make, animation pixels",
         [&] { qrpic::make_picture(kText, file, path("qrcode.webp"), few_pixels); },
         "cannot animate " + file + ": " + too_many + first_frame},
        {"load, picture pixels", [&] { qrpic::load_picture(file, small_pictures); },
         "cannot read the background picture " + file + ": " + too_large},
        {"load, frames", [&] { qrpic::load_picture(file, few_frames); },
         "cannot read the background picture " + file + ": " + too_long},
        {"decode, picture pixels", [&] { qrpic::decode_picture(bytes, small_pictures); },
         "cannot decode the encoded picture: " + too_large},
        {"decode, animation pixels", [&] { qrpic::decode_picture(bytes, few_pixels); },
         "cannot decode the encoded picture: " + too_many},
        {"render, frames",
         [&] { qrpic::render(kText, &loaded, few_frames, qrpic::Format::gif); },
         "cannot animate the picture: " + too_long},
    };
    for (const auto& c : cases)
        try {
            c.call();
            // Records the failure and goes on, so one case without an error does not hide the
            // rest.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const qrpic::Error& e) {
            EXPECT_EQ(e.kind(), qrpic::ErrorKind::picture_too_large) << c.what;
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    // The background is still alone in the folder: the refused calls left neither an output nor a
    // temporary file.
    EXPECT_EQ(files(), std::vector<std::string>{"blocks.gif"});
    // Where the output does not animate, the frame limits do not apply.
    EXPECT_EQ(qrpic::make_picture(kText, file, path("qrcode.png"), few_frames).frames, 1);
    EXPECT_EQ(qrpic::render(kText, &loaded, few_pixels, qrpic::Format::png).report.frames, 1);
}

TEST_F(AnimationTest, GifKeepsEveryModuleCentreOnItsSide) {
    // A photograph-like field and a pale one, where dark modules are pulled down the least.
    auto field = [](double mean, double sigma) {
        // The noise is square, so its quarter turn has the same size and fits as another band. The
        // turned copies give three unlike channels from one noise image, and the blur makes soft
        // patches of its grain.
        const VImage grain = VImage::gaussnoise(400, 400, VImage::option()->set("sigma", sigma)).gaussblur(6);
        return (grain.bandjoin(grain.rot90()).bandjoin(grain.rot180()) + mean)
            .cast(VIPS_FORMAT_UCHAR)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    };
    const std::pair<const char*, VImage> backgrounds[] = {{"photo.png", field(128, 60)},
                                                          {"pale.png", field(235, 10)}};
    for (const auto& [name, picture] : backgrounds) {
        picture.write_to_file(path(name).c_str());
        qrpic::Options options;
        // Draws the still at the minimum side meant for animations, the size at which GIF output
        // has to hold up.
        options.min_side_px = qrpic::Options{}.animated_min_side_px;
        const qrpic::Rendering rendering = qrpic::render_checked(kText, path(name), options);
        // Writes the picture as a GIF of one frame and decodes it again, so that `gif` differs
        // from rendering.picture by what the format's palette did to the colours.
        const qrpic::Image gif = qrpic::decode_frames(qrpic::encode_file(
            qrpic::Picture{{qrpic::Frame{rendering.picture, 0}}, 0, {}}, qrpic::Format::gif))
            .front();
        // Every pixel of every centre cell stays on its side of mid-grey.
        const int cell = rendering.module_px / 3;
        int checked = 0, changed = 0;
        for (int y = 0; y < rendering.symbol_px; ++y)
            for (int x = 0; x < rendering.symbol_px; ++x) {
                // Keeps the middle cell of each module: with cells of 4, x from 4 to 7 and from 16
                // to 19 passes, since 4 / 4 and 16 / 4 both leave 1 when divided by 3.
                if ((x / cell) % 3 != 1 || (y / cell) % 3 != 1) continue;
                // x and y count from the symbol's corner; the pictures also hold the quiet zone
                // around it.
                const int px = rendering.quiet_px + x, py = rendering.quiet_px + y;
                const std::uint8_t* before = rendering.picture.at(px, py);
                const std::uint8_t* after = gif.at(px, py);
                ++checked;
                // Counts a crossing of mid-grey in either direction: a luma going from 127 to 128
                // counts, one going from 20 to 100 does not.
                changed += (qrpic::luma(before[0], before[1], before[2]) < 128) !=
                           (qrpic::luma(after[0], after[1], after[2]) < 128);
            }
        // Without this, a loop that visited no pixel would pass the next check with nothing
        // compared.
        EXPECT_GT(checked, 0) << name;
        EXPECT_EQ(changed, 0) << name;
        EXPECT_EQ(qrpic::read_code(gif), std::string(kText)) << name;
        EXPECT_EQ(qrpic::bench::read_with_zbar(gif), std::string(kText)) << name;
    }
}

}  // namespace
