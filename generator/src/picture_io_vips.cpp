// Picture files through libvips, BMP through our own guarded reader, GIF through our own
// encoder (gif_encoder.h), WebP animations put together by libwebpmux.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bmp.h"
#include "gif_encoder.h"
#include "heif_check.h"
#include "parallel.h"
#include "picture_io.h"
#include "qrpic.h"
#include "vips_session.h"
#include "webp_animation.h"

namespace qrpic {
namespace {

// At most this many bytes of decoded animation frames wait to be scaled.
constexpr std::size_t kMaxDecodedBytes = std::size_t(256) << 20;

bool has_orientation_turn(const vips::VImage& header) {
    return header.get_typeof(VIPS_META_ORIENTATION) != 0 &&
           header.get_int(VIPS_META_ORIENTATION) >= 5;
}

int page_height(const vips::VImage& image) {
    return image.get_typeof(VIPS_META_PAGE_HEIGHT) != 0 ? image.get_int(VIPS_META_PAGE_HEIGHT)
                                                         : image.height();
}

// Why a file cannot be read, without its name: the public functions add it in their own words.
class Unreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(const std::string& reason) { throw Unreadable(reason); }

std::string errno_text() { return std::generic_category().message(errno); }

// What the file starts with, read before any decoder sees it, so that a missing, unreadable or
// empty file or a folder gets a plain reason, and a BMP is known by its content.
std::string read_head(const std::string& file) {
    // Not blocking: opening a named pipe would otherwise wait here for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) refuse(errno_text());
    struct stat status {};
    std::string head(256, '\0');  // holds any header that bmp_size reads
    ssize_t got = -1;
    int read_errno = 0;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        got = ::read(fd, head.data(), head.size());
        read_errno = errno;
    }
    ::close(fd);
    if (S_ISDIR(status.st_mode)) refuse("it is a folder, not a picture");
    if (!S_ISREG(status.st_mode)) refuse("it is not a regular file");
    errno = read_errno;
    if (got < 0) refuse(errno_text());
    if (got == 0) refuse("the file is empty");
    head.resize(std::size_t(got));
    return head;
}

// The loaders of the formats that pictures come in, by their libvips nicknames. libvips blocks
// its untrusted loaders already; this list also keeps out the trusted ones that read data rather
// than pictures (matrix files).
bool is_picture_loader(const char* nickname) {
    for (const char* name : {"jpegload", "pngload", "gifload", "webpload", "tiffload", "heifload"})
        if (std::string(nickname) == name) return true;
    return false;
}

// The nickname of the loader that reads `file`; refuses a file that is no picture.
std::string picture_loader(const std::string& file) {
    const char* loader = vips_foreign_find_load(file.c_str());  // a class name
    const char* nickname =
        loader != nullptr ? vips_nickname_find(g_type_from_name(loader)) : nullptr;
    vips_error_clear();
    if (nickname == nullptr || !is_picture_loader(nickname))
        refuse("it is not a picture in a format this program reads (JPEG, PNG, GIF, WebP, TIFF, "
               "BMP, HEIC or AVIF)");
    return nickname;
}

void check_size(long long width, long long height) {
    if (double(width) * double(height) > double(kMaxPicturePixels))
        refuse("it is " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels, more than the " + std::to_string(kMaxPicturePixels / 1000000) +
               " megapixels this program reads");
}

std::string read_whole(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) refuse(errno_text());
    std::string bytes;
    char buffer[1 << 16];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, std::size_t(got));
    const int read_errno = errno;
    ::close(fd);
    errno = read_errno;
    if (got < 0) refuse(errno_text());
    return bytes;
}

// A picture file as its header describes it.
struct Header {
    PictureInfo info;
    bool bmp = false;
    bool profile = false;  // it carries an ICC colour profile
    bool cmyk = false;
};

Header bmp_header(const std::string& head) {
    const BmpSize size = bmp_size(head);
    check_size(size.width, size.height);
    Header header;
    header.bmp = true;
    header.info.width = int(size.width);
    header.info.height = int(size.height);
    return header;
}

// Loaders stop at a file that ends early instead of filling in what is missing with grey.
vips::VOption* loader_options() {
    return vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

// The pages of a GIF or a WebP are the frames of an animation; those of a TIFF or a HEIF are
// not, and such a picture shows its first page.
bool animates(const std::string& loader) { return loader == "gifload" || loader == "webpload"; }

Header read_header(const std::string& file) {
    const std::string head = read_head(file);
    if (is_bmp(head)) return bmp_header(head);
    const std::string loader = picture_loader(file);
    if (loader == "heifload") {
        const std::string problem = heif_structure_problem(read_whole(file), kMaxPicturePixels);
        if (!problem.empty()) refuse(problem);
    }
    const vips::VImage image = vips::VImage::new_from_file(file.c_str(), loader_options());
    Header header;
    const bool turned = has_orientation_turn(image);
    header.info.width = turned ? image.height() : image.width();
    header.info.height = turned ? image.width() : image.height();
    header.info.frames = animates(loader) && image.get_typeof(VIPS_META_N_PAGES) != 0
                             ? std::max(1, image.get_int(VIPS_META_N_PAGES))
                             : 1;
    check_size(header.info.width, header.info.height);
    header.profile = image.get_typeof(VIPS_META_ICC_NAME) != 0;
    header.cmyk = image.interpretation() == VIPS_INTERPRETATION_CMYK;
    return header;
}

vips::VImage bmp_pixels(const BmpPixels& pixels) {
    VipsImage* image = vips_image_new_from_memory_copy(pixels.data.data(), pixels.data.size(),
                                                       pixels.width, pixels.height,
                                                       pixels.channels, VIPS_FORMAT_UCHAR);
    if (image == nullptr) throw vips::VError();
    return vips::VImage(image).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

vips::VImage open_file(const std::string& file, const Header& header, bool all_frames) {
    if (header.bmp) return bmp_pixels(decode_bmp(read_whole(file), kMaxPicturePixels));
    auto options = loader_options()->set("access", VIPS_ACCESS_SEQUENTIAL);
    if (all_frames) options->set("n", -1);
    const vips::VImage image = vips::VImage::new_from_file(file.c_str(), options);
    if (!header.cmyk) return image;
    // Straight from the picture's profile (or a standard one) to sRGB. libvips 8.14's thumbnail
    // goes through XYZ without adapting its white point, which shifts colours by up to 20 levels.
    return image.icc_transform(
        "srgb", vips::VImage::option()->set("embedded", true)->set("input_profile", "cmyk"));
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

// Scaling to exactly `height`, and into sRGB through the picture's own colour profile where it
// has one (CMYK pictures are converted when they are opened). Without one it is taken as sRGB
// already: a transform from an assumed profile would shift its colours.
vips::VOption* exact_size(int height, const Header& header) {
    auto options = vips::VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE);
    if (header.profile && !header.cmyk) options->set("export_profile", "srgb");
    return options;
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

Image scaled_frame(vips::VImage frame, const Header& header, const Region& region, int out_w,
                   int out_h) {
    // Flattened first, so that scaling does not blend in the colour under clear pixels.
    if (frame.has_alpha())
        frame = frame.flatten(vips::VImage::option()->set("background", std::vector<double>{255}));
    // Into sRGB through the frames' own colour profile, as exact_size does for still pictures.
    if (header.profile && !header.cmyk)
        frame = frame.icc_transform("srgb", vips::VImage::option()->set("embedded", true));
    frame = frame.autorot().extract_area(region.left, region.top, region.width, region.height);
    const double vscale = double(out_h) / region.height;
    return from_vips(frame.resize(double(out_w) / region.width,
                                  vips::VImage::option()->set("vscale", vscale)));
}

// libvips gives every frame of an animation whole, already drawn over the frames before it as
// the file's disposal and transparency say. Frames are decoded one after the other, each over
// the one before; scaling them runs beside the decoding, on the other cores.
Picture load_animation(const std::string& file, const Header& header, const Region& region,
                       int out_w, int out_h) {
    const vips::VImage strip = open_file(file, header, true);
    const int frame_h = page_height(strip);
    const int frames = strip.height() / frame_h;
    const std::vector<int> delays = frame_delays(strip, frames);
    Picture picture;
    picture.loop = strip.get_typeof("loop") != 0 ? strip.get_int("loop") : 0;
    // Decoded frames wait for a free core; large ones only a few at a time.
    const std::size_t frame_bytes =
        std::size_t(strip.width()) * std::size_t(frame_h) * std::size_t(strip.bands());
    const std::size_t waiting = std::clamp<std::size_t>(
        kMaxDecodedBytes / std::max<std::size_t>(1, frame_bytes), 1,
        std::max(1u, std::thread::hardware_concurrency()));
    std::deque<std::future<Image>> scaling;
    auto collect = [&] {
        const int delay = delays[picture.frames.size()];
        picture.frames.push_back({scaling.front().get(), delay});
        scaling.pop_front();
    };
    for (int i = 0; i < frames; ++i) {
        vips::VImage decoded =
            strip.extract_area(0, i * frame_h, strip.width(), frame_h).copy_memory();
        if (scaling.size() == waiting) collect();
        scaling.push_back(std::async(std::launch::async, [=, &header] {
            return scaled_frame(decoded, header, region, out_w, out_h);
        }));
    }
    while (!scaling.empty()) collect();
    return picture;
}

Picture load_frames(const std::string& file, const Header& header, int side, double max_aspect,
                    bool all_frames) {
    const PictureInfo& info = header.info;
    const Region region = kept_region(info.width, info.height, max_aspect);
    const double scale = double(side) / std::min(region.width, region.height);
    const int out_w = std::max(side, int(std::lround(region.width * scale)));
    const int out_h = std::max(side, int(std::lround(region.height * scale)));
    const bool whole = region.width == info.width && region.height == info.height;
    if (all_frames && info.frames > 1) return load_animation(file, header, region, out_w, out_h);

    // thumbnail shrinks on load, so a large photo is decoded at about the size needed. A
    // picture that is cropped or enlarged is cut first: enlarging a thin strip whole would make
    // its long side enormous. BMP and CMYK pictures are opened by open_file.
    const vips::VImage scaled =
        !header.bmp && !header.cmyk && whole && std::min(info.width, info.height) >= side
            ? vips::VImage::thumbnail(file.c_str(), out_w,
                                      exact_size(out_h, header)
                                          ->set("fail_on", VIPS_FAIL_ON_TRUNCATED))
            : open_file(file, header, false)
                  .autorot()
                  .extract_area(region.left, region.top, region.width, region.height)
                  .thumbnail_image(out_w, exact_size(out_h, header));
    Picture picture;
    picture.frames.push_back({from_vips(scaled), 0});
    return picture;
}

const char* suffix_of(Format format) {
    switch (format) {
    case Format::jpeg: return ".jpg";
    case Format::webp: return ".webp";
    case Format::tiff: return ".tif";
    case Format::gif:  // written by encode_gif, and BMP by encode_bmp, never by libvips
    case Format::bmp:
    case Format::png: break;
    }
    return ".png";
}

// One picture in a file of `format`, through libvips; `quick` trades size for time where the
// format allows.
std::string encode_with_vips(const Image& picture, Format format, bool quick = false) {
    auto options = vips::VImage::option();
    switch (format) {
    // Rows of modules repeat the row above: "up" filtering at the fastest deflate level makes
    // files no larger than level 6 unfiltered (a tenth smaller on photos), in well under half
    // the time.
    case Format::png:
        options->set("compression", 1)->set("filter", VIPS_FOREIGN_PNG_FILTER_UP);
        break;
    case Format::jpeg:
        options->set("Q", 95)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF);
        break;
    case Format::webp: options->set("lossless", true)->set("effort", quick ? 0 : 4); break;
    case Format::tiff: options->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE); break;
    case Format::gif:
    case Format::bmp: break;
    }
    const char* suffix = suffix_of(format);
    void* data = nullptr;
    std::size_t size = 0;
    try {
        to_vips(picture).write_to_buffer(suffix, &data, &size, options);
    } catch (const vips::VError& e) {
        throw Error(std::string("cannot encode the picture as ") + (suffix + 1) + ": " +
                    first_line(e));
    }
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return bytes;
}

// An animated WebP of lossless frames encoded in parallel, each on its own and covering the
// whole canvas: libwebp's animation encoder compresses one frame after the other, 0.25 s a
// frame for a photograph at 540 px. The frames take libwebp's lowest effort: against its
// default, a third of the time and a quarter of the memory (6 MB a frame being encoded) for
// files a quarter larger.
std::string encode_webp_animation(const Picture& picture) {
    std::vector<std::string> frames(picture.frames.size());
    for_each_index(int(frames.size()), [&](int i) {
        frames[std::size_t(i)] =
            encode_with_vips(picture.frames[std::size_t(i)].picture, Format::webp, true);
    });
    const std::optional<std::string> joined = join_webp_frames(frames, picture);
    if (!joined)
        throw Error("cannot encode the picture as webp: the animation could not be put together");
    return *joined;
}

// Runs `body`, which reads `file`; its failures become one Error naming `what` and the file.
template <typename Body>
auto reading(const char* what, const std::string& file, Body body) {
    const auto fail = [&](const std::string& reason) {
        return Error(std::string("cannot read ") + what + " " + file + ": " + reason);
    };
    try {
        return body();
    } catch (const Unreadable& e) {
        throw fail(e.what());
    } catch (const BmpError& e) {
        throw fail(e.what());
    } catch (const vips::VError& e) {
        // Some decoders fail without a word.
        const bool said = std::string(e.what()).find_first_not_of(" \n") != std::string::npos;
        throw fail(said ? "it is damaged or cut short (" + first_line(e) + ")"
                        : "it is damaged or cut short");
    }
}

}  // namespace

PictureInfo probe_picture(std::string_view path) {
    start_vips();
    const std::string file(path);
    return reading("the background picture", file, [&] { return read_header(file).info; });
}

Picture load_cover(std::string_view path, int side, double max_aspect, bool all_frames) {
    start_vips();
    const std::string file(path);
    return reading("the background picture", file, [&] {
        return load_frames(file, read_header(file), side, max_aspect, all_frames);
    });
}

std::string encode_picture(const Picture& picture, Format format) {
    start_vips();
    if (format == Format::gif) return encode_gif(picture);
    if (format == Format::webp && picture.frames.size() > 1) return encode_webp_animation(picture);
    // Formats that cannot animate take the first frame.
    const Image& first = picture.frames.front().picture;
    return format == Format::bmp ? encode_bmp(first) : encode_with_vips(first, format);
}

std::vector<Image> decode_frames(const std::string& bytes) {
    start_vips();
    try {
        if (is_bmp(bytes)) return {from_vips(bmp_pixels(decode_bmp(bytes, kMaxPicturePixels)))};
        const vips::VImage strip = vips::VImage::new_from_buffer(
            bytes.data(), bytes.size(), "", vips::VImage::option()->set("n", -1));
        const int frame_h = page_height(strip);
        std::vector<Image> frames;
        for (int top = 0; top + frame_h <= strip.height(); top += frame_h)
            frames.push_back(from_vips(strip.extract_area(0, top, strip.width(), frame_h)));
        return frames;
    } catch (const BmpError& e) {
        throw Error(std::string("cannot decode the encoded picture: ") + e.what());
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
    reading("the picture", file, [&] {
        // avg() pulls every pixel through the decoder.
        open_file(file, read_header(file), false).avg();
    });
}

}  // namespace qrpic
