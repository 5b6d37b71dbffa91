// Picture files through libvips.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "picture_io.h"
#include "qrpic.h"
#include "vips_session.h"

namespace qrpic {
namespace {

bool has_orientation_turn(const vips::VImage& header) {
    return header.get_typeof(VIPS_META_ORIENTATION) != 0 &&
           header.get_int(VIPS_META_ORIENTATION) >= 5;
}

int page_height(const vips::VImage& image) {
    return image.get_typeof(VIPS_META_PAGE_HEIGHT) != 0 ? image.get_int(VIPS_META_PAGE_HEIGHT)
                                                         : image.height();
}

vips::VImage open_file(const std::string& file, bool all_frames) {
    auto options = vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
    if (all_frames) options->set("n", -1);
    return vips::VImage::new_from_file(file.c_str(), options);
}

PictureInfo info_of(const std::string& file, const vips::VImage& header) {
    PictureInfo info;
    const bool turned = has_orientation_turn(header);
    info.width = turned ? header.height() : header.width();
    info.height = turned ? header.width() : header.height();
    info.frames = header.get_typeof(VIPS_META_N_PAGES) != 0 ? header.get_int(VIPS_META_N_PAGES) : 1;
    if (double(info.width) * info.height > double(kMaxPicturePixels))
        throw Error("cannot read the background picture " + file + ": it is " +
                    std::to_string(info.width) + "x" + std::to_string(info.height) +
                    " pixels, more than the " + std::to_string(kMaxPicturePixels / 1000000) +
                    " megapixels this program reads");
    return info;
}

// The part of an upright w × h picture that is kept: all of it, or its middle at `max_aspect`.
struct Region {
    int left, top, width, height;
};

Region kept_region(int w, int h, double max_aspect) {
    const int shorter = std::min(w, h);
    const int longest = std::max(1, int(std::floor(shorter * max_aspect)));
    const int kw = std::min(w, w > h ? longest : w);
    const int kh = std::min(h, h > w ? longest : h);
    return {(w - kw) / 2, (h - kh) / 2, kw, kh};
}

vips::VOption* exact_size(int height) {
    return vips::VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE);
}

std::vector<int> frame_delays(const vips::VImage& image, int frames) {
    std::vector<int> delays(std::size_t(frames), 100);
    if (image.get_typeof("delay") != 0) {
        const std::vector<int> stored = image.get_array_int("delay");
        std::copy_n(stored.begin(), std::min(stored.size(), delays.size()), delays.begin());
    } else if (image.get_typeof("gif-delay") != 0) {
        std::fill(delays.begin(), delays.end(), image.get_int("gif-delay") * 10);
    }
    return delays;
}

Picture load_frames(const std::string& file, const PictureInfo& info, int side,
                    double max_aspect, bool all_frames) {
    const Region region = kept_region(info.width, info.height, max_aspect);
    const double scale = double(side) / std::min(region.width, region.height);
    const int out_w = std::max(side, int(std::lround(region.width * scale)));
    const int out_h = std::max(side, int(std::lround(region.height * scale)));
    const bool whole = region.width == info.width && region.height == info.height;

    Picture picture;
    if (!all_frames || info.frames <= 1) {
        // thumbnail shrinks on load, so a large photo is decoded at about the size needed. A
        // picture that is cropped or enlarged is cut first: enlarging a thin strip whole would
        // make its long side enormous.
        const vips::VImage scaled =
            whole && std::min(info.width, info.height) >= side
                ? vips::VImage::thumbnail(file.c_str(), out_w, exact_size(out_h))
                : open_file(file, false)
                      .autorot()
                      .extract_area(region.left, region.top, region.width, region.height)
                      .thumbnail_image(out_w, exact_size(out_h));
        picture.frames.push_back({from_vips(scaled), 0});
        return picture;
    }

    const vips::VImage strip = open_file(file, true);
    const int frame_h = page_height(strip);
    const int frames = strip.height() / frame_h;
    const std::vector<int> delays = frame_delays(strip, frames);
    picture.loop = strip.get_typeof("loop") != 0 ? strip.get_int("loop") : 0;
    for (int i = 0; i < frames; ++i) {
        const vips::VImage frame = strip.extract_area(0, i * frame_h, strip.width(), frame_h)
                                       .autorot()
                                       .extract_area(region.left, region.top, region.width,
                                                     region.height)
                                       .thumbnail_image(out_w, exact_size(out_h));
        picture.frames.push_back({from_vips(frame), delays[std::size_t(i)]});
    }
    return picture;
}

const char* suffix_of(Format format) {
    switch (format) {
    case Format::jpeg: return ".jpg";
    case Format::webp: return ".webp";
    case Format::gif: return ".gif";
    case Format::tiff: return ".tif";
    case Format::bmp: return ".bmp";
    case Format::png: break;
    }
    return ".png";
}

bool can_animate(Format format) { return format == Format::gif || format == Format::webp; }

// Frames stacked top to bottom, as libvips holds an animation.
vips::VImage as_strip(const Picture& picture, bool animate) {
    if (!animate || picture.frames.size() < 2) return to_vips(picture.frames.front().picture);
    std::vector<vips::VImage> frames;
    std::vector<int> delays;
    for (const Frame& frame : picture.frames) {
        frames.push_back(to_vips(frame.picture));
        delays.push_back(frame.delay_ms);
    }
    vips::VImage strip =
        vips::VImage::arrayjoin(frames, vips::VImage::option()->set("across", 1)).copy();
    strip.set(VIPS_META_PAGE_HEIGHT, picture.frames.front().picture.height);
    strip.set("delay", delays);
    strip.set("loop", picture.loop);
    return strip;
}

}  // namespace

PictureInfo probe_picture(std::string_view path) {
    start_vips();
    const std::string file(path);
    try {
        return info_of(file, vips::VImage::new_from_file(file.c_str()));
    } catch (const vips::VError& e) {
        throw Error("cannot read the background picture " + file + ": " + first_line(e));
    }
}

Picture load_cover(std::string_view path, int side, double max_aspect, bool all_frames) {
    const PictureInfo info = probe_picture(path);
    const std::string file(path);
    try {
        return load_frames(file, info, side, max_aspect, all_frames);
    } catch (const vips::VError& e) {
        throw Error("cannot read the background picture " + file + ": " + first_line(e));
    }
}

std::string encode_picture(const Picture& picture, Format format) {
    start_vips();
    auto options = vips::VImage::option();
    switch (format) {
    // Rows of modules repeat the row above: "up" filtering at the fastest deflate level makes
    // files no larger than level 6 unfiltered (a tenth smaller on photos), in well under half
    // the time.
    case Format::png:
        options->set("compression", 1)->set("filter", VIPS_FOREIGN_PNG_FILTER_UP);
        break;
    case Format::jpeg: options->set("Q", 95)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF); break;
    case Format::webp: options->set("lossless", true); break;
    case Format::tiff: options->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE); break;
    case Format::gif:
    case Format::bmp: break;
    }
    const char* suffix = suffix_of(format);
    void* data = nullptr;
    std::size_t size = 0;
    try {
        as_strip(picture, can_animate(format)).write_to_buffer(suffix, &data, &size, options);
    } catch (const vips::VError& e) {
        throw Error(std::string("cannot encode the picture as ") + (suffix + 1) + ": " +
                    first_line(e));
    }
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return bytes;
}

std::vector<Image> decode_frames(const std::string& bytes) {
    start_vips();
    try {
        const vips::VImage strip = vips::VImage::new_from_buffer(
            bytes.data(), bytes.size(), "", vips::VImage::option()->set("n", -1));
        const int frame_h = page_height(strip);
        std::vector<Image> frames;
        for (int top = 0; top + frame_h <= strip.height(); top += frame_h)
            frames.push_back(from_vips(strip.extract_area(0, top, strip.width(), frame_h)));
        return frames;
    } catch (const vips::VError& e) {
        throw Error("cannot decode the encoded picture: " + first_line(e));
    }
}

Image jpeg_roundtrip(const Image& picture, int quality) {
    start_vips();
    using Blob = std::unique_ptr<VipsBlob, void (*)(VipsBlob*)>;
    const Blob blob(to_vips(picture).jpegsave_buffer(vips::VImage::option()->set("Q", quality)),
                    [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
    std::size_t size = 0;
    const void* data = vips_blob_get(blob.get(), &size);
    // Decoding is lazy and reads the buffer in place, so it must finish while the blob lives.
    return from_vips(vips::VImage::new_from_buffer(data, size, ""));
}

void check_readable(std::string_view path) {
    start_vips();
    const std::string file(path);
    try {
        // avg() pulls every pixel through the decoder.
        open_file(file, false).avg();
    } catch (const vips::VError& e) {
        throw Error("cannot read the picture " + file + ": " + first_line(e));
    }
}

}  // namespace qrpic
