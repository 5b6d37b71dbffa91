// Writes the pictures that picture_io_equivalence.sh loads on both platforms, made with libvips
// from one photo: each holds one thing that a picture file layer has to get right (EXIF
// orientation, a colour profile, transparency, 16 bits, a palette, frames and their timing).
// Beside some of them are the pictures to compare them with where Wine does less than Windows:
// the same pixels without their colour profile, and CMYK converted without one.
//
//   make_io_fixtures PHOTO DIR
#include <cstdio>
#include <string>
#include <vector>

#include <vips/vips8>

namespace {

using vips::VImage;

constexpr double kSoftSigma = 4.0;

VImage with_orientation(const VImage& image, int orientation) {
    VImage tagged = image.copy();
    tagged.set(VIPS_META_ORIENTATION, orientation);
    return tagged;
}

// A gradient of alpha across the picture, with a fully transparent block in its middle.
VImage with_alpha(const VImage& image) {
    VImage alpha = VImage::xyz(image.width(), image.height())[0] * (255.0 / image.width());
    VImage hole = VImage::black(image.width() / 4, image.height() / 3);
    alpha = alpha.insert(hole, image.width() * 3 / 8, image.height() / 3).cast(VIPS_FORMAT_UCHAR);
    return image.bandjoin(alpha);
}

// Three frames that differ in part only, so the GIF writer stores the later ones as patches.
VImage animation(const VImage& image) {
    std::vector<VImage> frames{image};
    frames.push_back(image.insert(image.extract_area(0, 0, image.width() / 2, image.height() / 2)
                                      .invert(),
                                  image.width() / 4, image.height() / 4));
    frames.push_back(image.insert(VImage::black(image.width() / 3, image.height() / 3, 
                                                VImage::option()->set("bands", 3)) + 40,
                                  image.width() / 2, image.height() / 2));
    VImage strip = VImage::arrayjoin(frames, VImage::option()->set("across", 1)).copy();
    strip.set(VIPS_META_PAGE_HEIGHT, image.height());
    strip.set("delay", std::vector<int>{50, 120, 80});
    strip.set("loop", 3);
    return strip;
}

// CMYK as a colour converter without profiles makes it RGB: (255 - c) × (255 - k) / 255.
VImage naive_rgb(const VImage& cmyk) {
    const VImage ink = 255 - cmyk.cast(VIPS_FORMAT_FLOAT);
    return (ink.extract_band(0, VImage::option()->set("n", 3)) * ink[3] / 255)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// GIF files written byte by byte, for what libvips's GIF writer never makes: frames that are
// patches with each disposal method, and a screen of the size of the monitor they were made on.
class GifWriter {
public:
    // A global palette of 8 colours: black, white, red, green, blue, cyan, magenta, yellow.
    GifWriter(int width, int height) {
        bytes_ = "GIF89a";
        word(width);
        word(height);
        bytes_ += {char(0xF2), 0, 0};  // global palette of 2^3 colours, background index 0
        for (int c : {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x00FFFF, 0xFF00FF, 0xFFFF00})
            bytes_ += {char(c >> 16), char(c >> 8), char(c)};
    }

    // A patch of `colour` (a palette index), with a transparent hole in its middle when
    // `transparent`.
    void frame(int left, int top, int width, int height, int colour, int disposal, bool transparent,
               int delay_cs) {
        bytes_ += {0x21, char(0xF9), 4, char(disposal << 2 | (transparent ? 1 : 0))};
        word(delay_cs);
        bytes_ += {char(transparent ? 7 : 0), 0};
        bytes_ += 0x2C;
        word(left);
        word(top);
        word(width);
        word(height);
        bytes_ += char(0);
        std::vector<int> pixels(std::size_t(width) * height, colour);
        if (transparent)
            for (int y = height / 4; y < height * 3 / 4; ++y)
                for (int x = width / 4; x < width * 3 / 4; ++x) pixels[std::size_t(y) * width + x] = 7;
        lzw(pixels);
    }

    std::string finish() { return bytes_ + ';'; }

private:
    void word(int value) { bytes_ += {char(value & 0xFF), char(value >> 8)}; }

    // LZW codes of 4 bits that never grow: every pixel a literal, a clear code before the
    // table would widen them.
    void lzw(const std::vector<int>& pixels) {
        std::string data;
        unsigned bits = 0, count = 0;
        auto put = [&](int code) {
            bits |= unsigned(code) << count;
            for (count += 4; count >= 8; count -= 8, bits >>= 8) data += char(bits & 0xFF);
        };
        const int clear = 8, end = 9;
        int since_clear = 0;
        put(clear);
        for (int pixel : pixels) {
            if (since_clear == 5) {
                put(clear);
                since_clear = 0;
            }
            put(pixel);
            ++since_clear;
        }
        put(end);
        if (count > 0) data += char(bits & 0xFF);
        bytes_ += char(3);  // minimum code size
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::string block = data.substr(at, 255);
            bytes_ += char(block.size());
            bytes_ += block;
        }
        bytes_ += char(0);
    }

    std::string bytes_;
};

void save(const VImage& image, const std::string& dir, const std::string& name,
          vips::VOption* options = nullptr) {
    image.write_to_file((dir + "/" + name).c_str(), options);
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0)
        throw vips::VError("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "usage: make_io_fixtures PHOTO DIR\n");
        return 2;
    }
    const std::string dir = argv[2];
    try {
        const VImage photo = VImage::thumbnail(argv[1], 300).colourspace(VIPS_INTERPRETATION_sRGB).copy_memory();
        const auto jpeg = [] { return VImage::option()->set("Q", 92); };
        save(photo, dir, "photo.png");
        save(photo, dir, "photo.jpg", jpeg());
        save(photo.colourspace(VIPS_INTERPRETATION_B_W), dir, "grey.jpg", jpeg());
        for (int orientation = 2; orientation <= 8; ++orientation) {
            const std::string name = "orient-" + std::to_string(orientation);
            save(with_orientation(photo, orientation), dir, name + ".tif");
            save(with_orientation(photo, orientation), dir, name + ".jpg", jpeg());
        }
        const VImage p3 = photo.icc_transform("p3");
        save(p3, dir, "p3.jpg", jpeg());
        save(p3, dir, "p3-untagged.jpg", jpeg()->set("strip", true));
        save(p3, dir, "p3.png");
        save(p3, dir, "p3-untagged.png", VImage::option()->set("strip", true));
        const VImage srgb = photo.icc_transform("srgb");
        save(srgb, dir, "srgb.jpg", jpeg());
        save(srgb, dir, "srgb.png");
        save(photo.icc_transform("cmyk"), dir, "cmyk.jpg", jpeg());
        save(naive_rgb(VImage::new_from_file((dir + "/cmyk.jpg").c_str())), dir, "cmyk-naive.png");
        save(with_alpha(photo), dir, "alpha.png");
        const VImage deep = (photo.cast(VIPS_FORMAT_USHORT) * 257).cast(VIPS_FORMAT_USHORT)
                                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
        save(deep, dir, "deep.png");
        save(photo, dir, "palette.png", VImage::option()->set("palette", true));
        save(photo, dir, "photo.tif",
             VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
        save(photo, dir, "still.gif");
        save(animation(photo), dir, "anim.gif");
        // Lossy, so that both layers' libwebp decodes the same VP8 data; the animation's
        // frames are patches over the ones before, as libwebp's animation encoder stores them.
        save(with_alpha(photo), dir, "alpha.webp", VImage::option()->set("Q", 80));
        save(animation(photo), dir, "anim.webp", VImage::option()->set("lossless", true));
        // libvips writes BMP through ImageMagick, which only this tool lets it use.
        save(photo, dir, "photo.bmp");
        GifWriter disposal(64, 48);
        disposal.frame(0, 0, 64, 48, 2, 1, false, 30);   // red, kept
        disposal.frame(8, 8, 32, 24, 4, 3, true, 40);    // blue with a hole, then undone
        disposal.frame(40, 20, 16, 16, 3, 2, true, 0);   // green with a hole, then cleared
        disposal.frame(24, 30, 20, 10, 6, 2, false, 20); // magenta, then back to black
        disposal.frame(0, 0, 8, 8, 1, 0, false, 10);
        write_bytes(dir + "/disposal.gif", disposal.finish());
        GifWriter monitor(640, 480);
        monitor.frame(0, 0, 40, 30, 5, 0, false, 10);
        write_bytes(dir + "/monitor.gif", monitor.finish());
        const VImage strip =
            photo.extract_area(0, 60, 300, 40).resize(400.0 / 300, VImage::option()->set("vscale", 1.5));
        save(strip, dir, "strip.png");
        // Soft versions for the cases that resample, where scalers may differ in their kernel
        // but not in what they show.
        const VImage soft = photo.gaussblur(kSoftSigma).copy_memory();
        save(soft, dir, "soft.png");
        save(with_orientation(soft, 6), dir, "soft-6.tif");
        save(with_alpha(soft), dir, "soft-alpha.png");
        save(strip.gaussblur(kSoftSigma), dir, "soft-strip.png");
    } catch (const vips::VError& e) {
        std::fprintf(stderr, "make_io_fixtures: %s\n", e.what());
        return 1;
    }
    return 0;
}
