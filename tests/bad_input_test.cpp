// Bad input given to the generator: every case fails with one line naming the file and saying
// what is wrong, writes nothing and leaves an existing output file as it was.
#include "qrpic.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "background.h"
#include "bmp.h"
#include "image.h"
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

class BadInputTest : public test_support::ScratchTest {
protected:
    void SetUp() override {
        qrpic::start_vips();
        ScratchTest::SetUp();
    }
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

// A well-formed PNG header, CRC and all, that claims width × height pixels it does not hold.
std::string huge_png(std::uint32_t width, std::uint32_t height) {
    std::string ihdr(13, '\0');
    put_be32(ihdr, 0, width);
    put_be32(ihdr, 4, height);
    ihdr[8] = 8;  // bits per channel
    ihdr[9] = 2;  // RGB
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", "") +
           png_chunk("IEND", "");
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
};

std::function<void(const std::string&)> bytes(std::string content) {
    return [content](const std::string& path) { write_file(path, content); };
}

std::vector<BadInput> bad_inputs() {
    const std::string jpeg = encoded(noise(400, 300), ".jpg[Q=90]");
    const std::string png = encoded(noise(400, 300), ".png");
    const std::string bmp = qrpic::encode_bmp(qrpic::from_vips(noise(400, 300)));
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
        {"rle.bmp", bytes(bmp_with_compression(1)), "run-length compressed"},
        {"cut.heic", bytes(first_half(encoded(noise(64, 64), ".heic"))), "damaged or cut short"},
        // A small file that had libheif take 1.5 GB of memory before this check; the fuzzer
        // found it.
        {"grid-bomb.heic", bytes(heic_grid_claiming(16000, 16000)),
         "its grid of tiles claims 16000x16000 pixels, more than its tiles cover"},
        {"huge-grid.heic", bytes(heic_grid_claiming(60000, 60000)),
         "60000x60000 pixels, more than the 268 megapixels"},
        {"jpeg-inside.bmp", bytes(bmp_with_compression(4)),
         "compression that this program does not read"},
        {"huge.png", bytes(huge_png(100000, 100000)),
         "100000x100000 pixels, more than the 268 megapixels"},
        {"huge.jpg", bytes(huge_jpeg(65000, 65000)),
         "65000x65000 pixels, more than the 268 megapixels"},
        {"huge.bmp", bytes(huge_bmp(100000, 100000)),
         "100000x100000 pixels, more than the 268 megapixels"},
        {"folder.jpg", [](const std::string& path) { fs::create_directory(path); },
         "it is a folder"},
        {"pipe.jpg", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
         "not a regular file"},
        {"missing.jpg", [](const std::string&) {}, "No such file or directory"},
    };
}

TEST_F(BadInputTest, EachFailsWithOneLineNamingTheFileAndWritesNothing) {
    write_file(path("qrcode.png"), "the picture from before");
    std::vector<std::string> expected_files = {"qrcode.png"};
    for (const BadInput& c : bad_inputs()) {
        c.make(path(c.name));
        if (fs::exists(fs::symlink_status(path(c.name)))) expected_files.push_back(c.name);
        for (const char* output : {"qrcode.png", "qrcodenew.png"}) {
            try {
                qrpic::make_picture("hello", path(c.name), path(output));
                ADD_FAILURE() << c.name << ": no error";
            } catch (const qrpic::Error& e) {
                const std::string message = e.what();
                EXPECT_EQ(message.find('\n'), std::string::npos) << message;
                EXPECT_NE(message.find(path(c.name)), std::string::npos) << message;
                EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            }
        }
        EXPECT_EQ(read_file(path("qrcode.png")), "the picture from before") << c.name;
        std::sort(expected_files.begin(), expected_files.end());
        EXPECT_EQ(files(dir), expected_files) << c.name;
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

TEST_F(BadInputTest, FullDiskFailsAndLeavesTheExistingFileAlone) {
    // A 64 KiB file system, mounted in a mount namespace of this test's own so that nothing else
    // sees it. That needs the rights to mount (CI runs as root).
    const fs::path full = dir / "full";
    fs::create_directory(full);
    if (::unshare(CLONE_NEWNS) != 0)
        GTEST_SKIP() << "cannot make a private mount namespace: " << std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "cannot make the mounts private: " << std::strerror(errno);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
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

}  // namespace
