// Bad input given to the generator: every case fails with one line naming the file and saying
// what is wrong, writes nothing and leaves an existing output file as it was.
#include "qrpic.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "background.h"
#include "bmp.h"
#include "hostile_pictures.h"
#include "image.h"
#include "output_file.h"
#include "readback.h"
#include "scratch_test.h"
#include "vips_session.h"
#include "vips_bytes.h"

namespace {

namespace fs = std::filesystem;
using vips::VImage;
using test_support::encoded;
using test_support::read_file;
using test_support::write_file;
using namespace test_support;

class BadInputTest : public test_support::ScratchTest {
protected:
    void SetUp() override {
        qrpic::start_vips();
        ScratchTest::SetUp();
    }
};

// What the process writes on its standard error while this lives, decoders' own messages
// included.
class CapturedStderr {
public:
    CapturedStderr() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~CapturedStderr() {
        restore();
        std::fclose(file_);
    }
    // Everything written so far; standard error is its own again.
    std::string text() {
        restore();
        std::string written;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) written += char(c);
        return written;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_;
};
// Noise does not compress: the pictures are large enough that cutting them short loses pixels.
VImage noise(int width, int height) {
    VImage band =
        VImage::gaussnoise(width, height, VImage::option()->set("mean", 128)->set("sigma", 50));
    return band.bandjoin(band.rot180())
        .bandjoin(band.fliphor())
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string first_half(const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }

void put_be32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = char(value >> (24 - 8 * i));
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= std::uint8_t(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string chunk(4, '\0');
    put_be32(chunk, 0, std::uint32_t(data.size()));
    chunk += type + data;
    std::string crc(4, '\0');
    put_be32(crc, 0, crc32(type + data));
    return chunk + crc;
}

// A PNG's signature and header chunk, for width × height pixels of `bits` bits per sample of
// colour type `colour` (0: grey, 2: RGB).
std::string png_start(std::uint32_t width, std::uint32_t height, char bits, char colour) {
    std::string ihdr(13, '\0');
    put_be32(ihdr, 0, width);
    put_be32(ihdr, 4, height);
    ihdr[8] = bits;
    ihdr[9] = colour;
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr);
}

// A well-formed PNG header, CRC and all, that claims width × height pixels it does not hold.
std::string huge_png(std::uint32_t width, std::uint32_t height) {
    return png_start(width, height, 8, 2) + png_chunk("IDAT", "") + png_chunk("IEND", "");
}

// A one-bit grey PNG of `width` × `height` black pixels, compressed by zlib: a thin strip whose
// middle part the generator keeps.
std::string tall_png(std::uint32_t width, std::uint32_t height) {
    const std::string rows(std::size_t(height) * ((width + 7) / 8 + 1), '\0');
    uLongf size = compressBound(uLong(rows.size()));
    std::string idat(size, '\0');
    compress2(reinterpret_cast<Bytef*>(idat.data()), &size,
              reinterpret_cast<const Bytef*>(rows.data()), uLong(rows.size()), 1);
    idat.resize(size);
    return png_start(width, height, 1, 0) + png_chunk("IDAT", idat) + png_chunk("IEND", "");
}

// A real JPEG whose frame header (SOF0) is changed to claim width × height pixels.
std::string huge_jpeg(std::uint16_t width, std::uint16_t height) {
    std::string jpeg = encoded(noise(16, 16), ".jpg");
    const std::size_t sof = jpeg.find("\xff\xc0");
    // Marker, length (2), precision (1), then height and width, big-endian.
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xff);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xff);
    return jpeg;
}

// Our own BMP of a small picture, its header changed to claim width × height pixels.
std::string huge_bmp(std::uint32_t width, std::uint32_t height) {
    std::string bmp = qrpic::encode_bmp(qrpic::Image(8, 8));
    for (int i = 0; i < 4; ++i) {
        bmp[18 + std::size_t(i)] = char(width >> (8 * i));
        bmp[22 + std::size_t(i)] = char(height >> (8 * i));
    }
    return bmp;
}

// A real HEIC of a small picture, which libheif stores as a grid of one tile, with the grid
// claiming width × height pixels. libheif 1.15 would allocate them all before decoding the tile.
std::string heic_grid_claiming(std::uint16_t width, std::uint16_t height) {
    std::string heic = encoded(noise(24, 16), ".heic");
    // The grid's description in the item data box: version, flags, rows, columns, then the
    // size, big-endian.
    const std::size_t grid = heic.find("idat") + 4;
    heic[grid + 4] = char(width >> 8);
    heic[grid + 5] = char(width & 0xff);
    heic[grid + 6] = char(height >> 8);
    heic[grid + 7] = char(height & 0xff);
    return heic;
}

std::string bmp_with_compression(std::uint8_t compression) {
    std::string bmp = qrpic::encode_bmp(qrpic::Image(8, 8));
    bmp[30] = char(compression);
    return bmp;
}

struct BadInput {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;  // what the message must say is wrong
    const char* output = "png";  // the output's extension
};

std::function<void(const std::string&)> bytes(std::string content) {
    return [content](const std::string& path) { write_file(path, content); };
}

// A grid of `columns` × `rows` tiles of `tile`² pixels, all one coded AVIF tile, claiming
// `side`² pixels.
std::function<void(const std::string&)> avif_grid(int tile, int columns, int rows, int side) {
    return [=](const std::string& path) {
        write_file(path, shared_tile_grid(coded_tile(tile, true), columns, rows,
                                          std::uint32_t(side), std::uint32_t(side)));
    };
}

std::vector<BadInput> bad_inputs() {
    const std::string jpeg = encoded(noise(400, 300), ".jpg[Q=90]");
    const std::string png = encoded(noise(400, 300), ".png");
    const std::string bmp = qrpic::encode_bmp(qrpic::from_vips(noise(400, 300)));
    const std::string tiff = encoded(noise(400, 300), ".tif");
    const std::string dotted = dotted_webp(16000, 300);
    return {
        {"empty.jpg", bytes(""), "the file is empty"},
        {"notes.txt", bytes("shopping: milk, eggs\n"),
         "not a picture in a format this program reads"},
        {"notes.jpg", bytes("shopping: milk, eggs\n"),
         "not a picture in a format this program reads"},
        {"drawing.svg",
         bytes("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
               "<rect width=\"64\" height=\"64\" fill=\"red\"/></svg>\n"),
         "not a picture in a format this program reads"},
        {"drawing.png",
         bytes("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"/>"),
         "not a picture in a format this program reads"},
        {"matrix.mat", bytes("2 2\n1 2\n3 4\n"), "not a picture in a format this program reads"},
        {"cut.jpg", bytes(first_half(jpeg)), "damaged or cut short"},
        {"cut-header.jpg", bytes(jpeg.substr(0, 200)), "damaged or cut short"},
        {"cut.png", bytes(first_half(png)), "damaged or cut short"},
        {"cut-header.png", bytes(png.substr(0, 20)), "damaged or cut short"},
        {"cut.bmp", bytes(first_half(bmp)), "it is cut short"},
        {"cut-header.bmp", bytes(bmp.substr(0, 20)), "its header is cut short"},
        // libvips writes a TIFF's directory of tags after its pixels.
        {"cut.tif", bytes(first_half(tiff)),
         "it is a TIFF cut short: its directory of tags lies past the end of the file"},
        {"rle.bmp", bytes(bmp_with_compression(1)), "run-length compressed"},
        {"cut.heic", bytes(first_half(encoded(noise(64, 64), ".heic"))), "damaged or cut short"},
        // A small file that had libheif take 1.5 GB of memory before this check; the fuzzer
        // found it.
        {"grid-bomb.heic", bytes(heic_grid_claiming(16000, 16000)),
         "its grid of tiles claims 16000x16000 pixels, more than its tiles cover"},
        {"huge-grid.heic", bytes(heic_grid_claiming(60000, 60000)),
         "60000x60000 pixels, more than the 268 megapixels"},
        // One coded tile decoded 16384 times: libheif gives up after seconds.
        {"shared-tiles.avif", avif_grid(128, 128, 128, 16383),
         "it is a grid of 16384 tiles, more than the 1024 this program decodes"},
        // libheif would decode 268 megapixels into more than 1.6 GB.
        {"large-grid.avif", avif_grid(512, 32, 32, 16383),
         "it is too large to decode: decoding it takes about 1881 MB of memory, more than the "
         "1200 MB this program gives a picture"},
        // libheif refuses 16384 a side only once it has decoded the tiles.
        {"side-16384.avif", avif_grid(512, 32, 32, 16384),
         "16384x16384 pixels; this program reads HEIC and AVIF pictures of at most 16383"},
        // The AV1 decoder would print a line of its own.
        {"no-data.avif", bytes(avif_without_image_data()),
         "it is damaged: a picture in it has no image data"},
        {"damaged.avif", bytes(avif_with_damaged_sequence_header()),
         "it is damaged: its coded picture data cannot be decoded"},
        {"jpeg-inside.bmp", bytes(bmp_with_compression(4)),
         "compression that this program does not read"},
        {"huge.png", bytes(huge_png(100000, 100000)),
         "100000x100000 pixels, more than the 268 megapixels"},
        {"huge.jpg", bytes(huge_jpeg(65000, 65000)),
         "65000x65000 pixels, more than the 268 megapixels"},
        {"huge.bmp", bytes(huge_bmp(100000, 100000)),
         "100000x100000 pixels, more than the 268 megapixels"},
        // 300 frames of one pixel each on a canvas that libvips decoded into $TMPDIR, 7.8 GB in
        // 35 s, until the disc was full.
        {"dots.webp", bytes(dotted),
         "its 300 frames of 16000x16000 pixels hold 76800 megapixels, more than the 500 this "
         "program animates",
         "webp"},
        {"dots-still.webp", bytes(dotted),
         "it is too large to decode: decoding it takes about 2050 MB of memory"},
        // 57 MB that took 7 min 41 s and 2.9 GB.
        {"frames-16000.gif", bytes(flat_gif(16000, 16000, 300)), "hold 76800 megapixels", "gif"},
        {"frames-4000.gif", bytes(flat_gif(4000, 4000, 300)),
         "its 300 frames of 4000x4000 pixels hold 4800 megapixels, more than the 500", "gif"},
        {"two-16000.gif", bytes(flat_gif(16000, 16000, 2)), "hold 512 megapixels", "webp"},
        {"folder.jpg", [](const std::string& path) { fs::create_directory(path); },
         "it is a folder"},
        {"pipe.jpg", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
         "not a regular file"},
        {"missing.jpg", [](const std::string&) {}, "No such file or directory"},
    };
}

TEST_F(BadInputTest, EachFailsWithOneLineNamingTheFileAndWritesNothing) {
    std::vector<std::string> expected_files;
    for (const char* extension : {"png", "gif", "webp"}) {
        write_file(path(std::string("qrcode.") + extension), "the picture from before");
        expected_files.push_back(std::string("qrcode.") + extension);
    }
    for (const BadInput& c : bad_inputs()) {
        c.make(path(c.name));
        if (fs::exists(fs::symlink_status(path(c.name)))) expected_files.push_back(c.name);
        const std::string extension = std::string(".") + c.output;
        for (const std::string& output : {"qrcode" + extension, "qrcodenew" + extension}) {
            CapturedStderr console;
            try {
                qrpic::make_picture("hello", path(c.name), path(output));
                ADD_FAILURE() << c.name << ": no error";
            } catch (const qrpic::Error& e) {
                const std::string message = e.what();
                EXPECT_EQ(message.find('\n'), std::string::npos) << message;
                EXPECT_NE(message.find(path(c.name)), std::string::npos) << message;
                EXPECT_NE(message.find(c.reason), std::string::npos) << message;
                // A refusal for the picture's size says so in its kind; every other one says
                // it cannot be read.
                const std::string reason = c.reason;
                const bool size = reason.find("more than the") != std::string::npos ||
                                  reason.find("megapixels") != std::string::npos ||
                                  reason.find("too large") != std::string::npos ||
                                  reason.find("at most") != std::string::npos;
                EXPECT_EQ(e.kind(), size ? qrpic::ErrorKind::picture_too_large
                                         : qrpic::ErrorKind::unreadable_picture)
                    << message;
            }
            EXPECT_EQ(console.text(), "")
                << c.name << ": the decoders' own words reached the console";
        }
        EXPECT_EQ(read_file(path("qrcode" + extension)), "the picture from before") << c.name;
        std::sort(expected_files.begin(), expected_files.end());
        EXPECT_EQ(files(dir), expected_files) << c.name;
    }
}

// Inputs that once took the generator minutes or failed for want of memory, and are pictures
// it reads: each becomes a picture that reads back.
TEST_F(BadInputTest, HostilePicturesWithinTheLimitsBecomePictures) {
    const struct {
        const char* name;
        std::string bytes;
        const char* output;
    } cases[] = {
        // 29 s: libvips's cut of a picture read in order kept every row above it.
        {"strip.png", tall_png(268, 1000000), "qrcodestrip.png"},
        // The first frame of 300 of 4000 × 4000: 38 s and 700 MB when every frame was decoded.
        {"frames-4000.gif", flat_gif(4000, 4000, 300), "qrcodeframes.png"},
        // Every frame in one image of 120 MB, decoded into $TMPDIR before the first was shown.
        {"dots-1000.webp", dotted_webp(1000, 120), "qrcodedots.webp"},
    };
    for (const auto& c : cases) {
        write_file(path(c.name), c.bytes);
        const qrpic::Report report = qrpic::make_picture("hostile", path(c.name), path(c.output));
        const std::vector<qrpic::Image> frames = qrpic::decode_frames(read_file(path(c.output)));
        EXPECT_EQ(int(frames.size()), report.frames) << c.name;
        EXPECT_EQ(qrpic::read_code(frames.back()), "hostile") << c.name;
    }
}

TEST_F(BadInputTest, OnePixelPictureBecomesAFlatBackground) {
    const VImage pixel =
        VImage::black(1, 1, VImage::option()->set("bands", 3)).linear(1, {40, 120, 200});
    pixel.cast(VIPS_FORMAT_UCHAR).write_to_file(path("pixel.png").c_str());
    const qrpic::Image placed = qrpic::place_background(path("pixel.png"), 300, true);
    ASSERT_EQ(placed.width, 300);
    ASSERT_EQ(placed.height, 300);
    for (std::size_t i = 0; i < placed.rgb.size(); i += 3)
        ASSERT_EQ(std::vector<int>(placed.rgb.begin() + long(i), placed.rgb.begin() + long(i) + 3),
                  (std::vector<int>{40, 120, 200}))
            << "pixel " << i / 3;
    qrpic::make_picture("one pixel", path("pixel.png"), path("qrcodepixel.png"));
    EXPECT_EQ(qrpic::read_code(
                  qrpic::from_vips(VImage::new_from_file(path("qrcodepixel.png").c_str()))),
              "one pixel");
}

// Unmounts what it mounted, even when the test fails.
struct Mounted {
    std::string target;
    ~Mounted() { ::umount(target.c_str()); }
};

// Makes `folder` and mounts a 64 KiB file system there, in a mount namespace of this test's own so that
// nothing else sees it. That needs the rights to mount (CI runs as root): what stops it, else
// nothing.
std::string mount_small_tmpfs(const fs::path& folder) {
    fs::create_directory(folder);
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("cannot make a private mount namespace: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        return std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
    return {};
}

TEST_F(BadInputTest, FullDiskFailsAndLeavesTheExistingFileAlone) {
    const fs::path full = dir / "full";
    const std::string cannot = mount_small_tmpfs(full);
    if (!cannot.empty()) GTEST_SKIP() << cannot;
    const Mounted mounted{full.string()};

    noise(600, 600).write_to_file(path("noise.png").c_str());
    const std::string existing = (full / "qrcode.png").string();
    write_file(existing, "the picture from before");
    try {
        qrpic::make_picture("hello", path("noise.png"), existing);
        ADD_FAILURE() << "no error on a full disk";
    } catch (const qrpic::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + existing + ": No space left on device");
    }
    EXPECT_EQ(read_file(existing), "the picture from before");
    EXPECT_EQ(files(full), std::vector<std::string>{"qrcode.png"});
}

// Where libvips would have decoded an animation into a file in $TMPDIR, a full one made the
// picture "damaged or cut short". Nothing goes there now.
TEST_F(BadInputTest, FullTmpdirIsNeverWritten) {
    const fs::path tmp = dir / "tmp";
    const std::string cannot = mount_small_tmpfs(tmp);
    if (!cannot.empty()) GTEST_SKIP() << cannot;
    const Mounted mounted{tmp.string()};
    // Full: a file as large as the file system takes.
    {
        std::ofstream fill(tmp / "fill", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), std::streamsize(block.size()))) {
        }
    }
    const char* before = std::getenv("TMPDIR");
    const std::optional<std::string> tmpdir =
        before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::unique_ptr<const void, std::function<void(const void*)>> restore(
        this, [&](const void*) {
            if (tmpdir) ::setenv("TMPDIR", tmpdir->c_str(), 1);
            else ::unsetenv("TMPDIR");
        });
    if (std::string(g_get_tmp_dir()) != tmp.string())
        GTEST_SKIP() << "GLib had read TMPDIR before: " << g_get_tmp_dir();

    write_file(path("dots.webp"), dotted_webp(1000, 120));
    const qrpic::Report report =
        qrpic::make_picture("hello", path("dots.webp"), path("qrcodedots.webp"));
    EXPECT_EQ(report.frames, 120);
    write_file(path("canvas.webp"), dotted_webp(16000, 300));
    for (const char* output : {"qrcodecanvas.webp", "qrcodecanvas.png"}) {
        try {
            qrpic::make_picture("hello", path("canvas.webp"), path(output));
            ADD_FAILURE() << output << ": no error";
        } catch (const qrpic::Error& e) {
            EXPECT_EQ(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(files(tmp), std::vector<std::string>{"fill"});
}

// A NUL is a byte like any other in byte mode; the text reads back whole.
TEST_F(BadInputTest, TextHoldingANulIsEncodedWhole) {
    noise(300, 300).write_to_file(path("noise.png").c_str());
    for (const std::string& text : {std::string("ab\0cd", 5), std::string("\0", 1),
                                   std::string("caf\xc3\xa9\0!", 7)}) {
        qrpic::make_picture(text, path("noise.png"), path("qrcode.png"));
        EXPECT_EQ(qrpic::read_code(qrpic::decode_frames(read_file(path("qrcode.png"))).front()),
                  text);
    }
}

// Makes a picture with the address space limited to `limit` bytes, and exits: 0 with the
// picture made, 1 with the error's line on standard error. The process is a test's child, run
// in a folder of its own, `scratch`, which it removes: its test's teardown never runs.
[[noreturn]] void make_under_limit(const std::string& picture, const std::string& output,
                                   rlim_t limit, const fs::path& scratch) {
    rlimit address_space{};
    address_space.rlim_cur = address_space.rlim_max = limit;
    ::setrlimit(RLIMIT_AS, &address_space);
    int status = 0;
    try {
        qrpic::make_picture("hello", picture, output);
    } catch (const qrpic::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    std::exit(status);
}

// Each runs in a process of its own under a limit on its address space, as `ulimit -v` sets:
// libvips and GLib end the process when an allocation fails, so what will not fit must be
// refused before it is allocated. Every run ends by exiting, with a picture or with one line
// that says why.
TEST_F(BadInputTest, UnderAnAddressSpaceLimitEachRunEndsWithAPictureOrALine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        std::function<std::string()> make;
        const char* output;
        rlim_t limit;
        const char* outcome;  // a pattern for standard error; "^$" when it must succeed
    } cases[] = {
        // A GLib-ERROR and SIGTRAP allocating a frame of 1 GB.
        {"two-16000.gif", [] { return flat_gif(16000, 16000, 2); }, "qrcode.gif",
         1500000 * rlim_t(1024), "hold 512 megapixels"},
        // Its first frame fits or is refused; both are fine.
        {"two-16000.gif", [] { return flat_gif(16000, 16000, 2); }, "qrcode.png",
         1500000 * rlim_t(1024), "^$|not enough memory to read it"},
        // 10 crashes in 10 in the frame-scaling threads.
        {"frames-4000.gif", [] { return flat_gif(4000, 4000, 300); }, "qrcode.gif",
         1000000 * rlim_t(1024), "hold 4800 megapixels"},
        {"frames-1000.gif", [] { return flat_gif(1000, 1000, 300); }, "qrcode.gif",
         1000000 * rlim_t(1024), "^$|not enough memory"},
        {"photo.jpg", [] { return encoded(noise(3000, 2000), ".jpg"); }, "qrcode.png",
         1000000 * rlim_t(1024), "^$"},
    };
    for (const auto& c : cases) {
        write_file(path(c.name), c.make());
        EXPECT_EXIT(make_under_limit(path(c.name), path(c.output), c.limit, dir),
                    [](int status) { return WIFEXITED(status); }, c.outcome)
            << c.name << " to " << c.output;
    }
}

// A folder flag that keeps its files from being removed or renamed (chattr +a); cleared when
// the test ends, so that its folder can go.
class AppendOnly {
public:
    explicit AppendOnly(const fs::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {}
    ~AppendOnly() {
        set(false);
        if (fd_ >= 0) ::close(fd_);
    }
    // Whether the flag could be set; errno says why not.
    bool set(bool on) {
        int flags = 0;
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
        return ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }

private:
    int fd_;
};

const qrpic::Temporary kTemporaries[] = {qrpic::Temporary::unnamed_where_possible,
                                         qrpic::Temporary::named};

TEST_F(BadInputTest, OutputNamesUpToTheLongestAreWrittenWithNothingBeside) {
    // A picture name of 249 bytes gives an output name of 255, the most a name may have.
    const std::string picture = std::string(245, 'p') + ".jpg";
    write_file(path(picture), encoded(noise(64, 64), ".jpg"));
    const std::string output = "qrcode" + picture.substr(0, 245) + ".png";
    qrpic::make_picture("long", path(picture), path(output));
    EXPECT_EQ(files(), (std::vector<std::string>{picture, output}));
    for (const qrpic::Temporary temporary : kTemporaries)
        for (const std::size_t length : {1, 2, 12, 13, 14, 238, 255}) {
            const std::string name(length, 'n');
            for (const char* content : {"first", "second"}) {
                qrpic::replace_file(path(name), content, temporary);
                EXPECT_EQ(read_file(path(name)), content) << length;
            }
            EXPECT_EQ(files(), (std::vector<std::string>{name, picture, output})) << length;
            fs::remove(path(name));
        }
}

TEST_F(BadInputTest, AppendOnlyFolderTakesNewFilesAndLeavesNothingBeside) {
    const fs::path folder = dir / "append-only";
    fs::create_directory(folder);
    write_file(folder / "qrcodeold.png", "the picture from before");
    AppendOnly flag(folder);
    if (!flag.set(true))
        GTEST_SKIP() << "cannot make a folder append-only here: " << std::strerror(errno);
    // An unnamed file is given its name, which adds to the folder; a named one would have to
    // be renamed, which takes a name away.
    qrpic::replace_file((folder / "qrcodenew.png").string(), "new");
    EXPECT_EQ(read_file(folder / "qrcodenew.png"), "new");
    const struct {
        qrpic::Temporary temporary;
        const char* name;
        const char* reason;
    } refused[] = {
        {qrpic::Temporary::unnamed_where_possible, "qrcodeold.png",
         "its folder is append-only, so the file there cannot be replaced"},
        {qrpic::Temporary::named, "qrcodeold.png",
         "its folder is append-only, so the file there cannot be replaced"},
        {qrpic::Temporary::named, "qrcodenamed.png",
         "its folder is append-only, where a file written under a temporary name cannot be "
         "renamed"},
    };
    for (const auto& c : refused) {
        const std::string target = (folder / c.name).string();
        try {
            qrpic::replace_file(target, "new", c.temporary);
            ADD_FAILURE() << c.name << " written";
        } catch (const qrpic::Error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot write " + target + ": " + c.reason);
        }
    }
    EXPECT_EQ(read_file(folder / "qrcodeold.png"), "the picture from before");
    EXPECT_EQ(files(folder), (std::vector<std::string>{"qrcodenew.png", "qrcodeold.png"}));
}

// Whether process `pid` has a file open in `folder`, named or not.
bool writes_in(pid_t pid, const fs::path& folder) {
    std::error_code error;
    const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(descriptors, error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.rfind(folder.string() + "/", 0) == 0) return true;
    }
    return false;
}

TEST_F(BadInputTest, SignalDuringAWriteLeavesTheOldFileAndNothingBeside) {
    const fs::path folder = dir / "out";
    fs::create_directory(folder);
    const std::string target = (folder / "qrcode.png").string();
    // Large enough that the write is still going when the signal comes.
    const std::string bytes(std::size_t(512) << 20, 'q');
    for (const qrpic::Temporary temporary : kTemporaries)
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            write_file(target, "the picture from before");
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                qrpic::replace_file(target, bytes, temporary);
                ::_exit(0);
            }
            while (!writes_in(child, folder) && ::waitpid(child, nullptr, WNOHANG) == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            ::kill(child, signal);
            int status = 0;
            ::waitpid(child, &status, 0);
            const std::string after = read_file(target);
            EXPECT_TRUE(after == "the picture from before" || after == bytes) << signal;
            EXPECT_EQ(files(folder), std::vector<std::string>{"qrcode.png"})
                << "signal " << signal << (temporary == qrpic::Temporary::named ? ", named" : "");
        }
}

}  // namespace
