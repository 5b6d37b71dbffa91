// Reading picture files on Linux: through libvips, BMP through our own guarded reader, HEIF
// checked against its length first, WebP animations through libwebp's own decoder; writing is
// in picture_write_vips.cpp.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <limits>
#include <thread>

#include <webp/demux.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bmp.h"
#include "cover_geometry.h"
#include "heif_check.h"
#include "memory_budget.h"
#include "parallel.h"
#include "picture_io.h"
#include "qrpic/error.h"
#include "vips_session.h"

namespace qrpic {
namespace {

// At most this many bytes of decoded animation frames wait to be scaled, beyond the one frame
// that always may.
constexpr std::uint64_t kMaxWaitingBytes = std::uint64_t(256) << 20;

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
    Unreadable(const std::string& reason, ErrorKind kind)
        : std::runtime_error(reason), kind(kind) {}
    ErrorKind kind;
};

[[noreturn]] void refuse(const std::string& reason,
                         ErrorKind kind = ErrorKind::unreadable_picture) {
    throw Unreadable(reason, kind);
}

std::string errno_text() { return std::generic_category().message(errno); }

// What the file starts with, and its length, read before any decoder sees it, so that a
// missing, unreadable or empty file or a folder gets a plain reason, and a BMP is known by its
// content.
struct Head {
    std::string bytes;
    std::uint64_t file_size = 0;
};

Head read_head(const std::string& file) {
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
    return {head, std::uint64_t(status.st_size)};
}

// The loaders of the formats that pictures come in, by their libvips nicknames. libvips blocks
// its untrusted loaders already; this list also keeps out the trusted ones that read data rather
// than pictures (matrix files).
bool is_picture_loader(const char* nickname) {
    for (const char* name : {"jpegload", "pngload", "gifload", "webpload", "tiffload", "heifload"})
        if (std::string(nickname) == name) return true;
    return false;
}

bool starts_with(const std::string& bytes, std::string_view prefix) {
    return bytes.compare(0, prefix.size(), prefix) == 0;
}

bool is_tiff(const std::string& head) {
    return starts_with(head, std::string_view("II*\0", 4)) ||
           starts_with(head, std::string_view("MM\0*", 4));
}

// Whether `head` starts as a file of a format this program reads: libvips's loaders of TIFF and
// HEIF open a file before they claim it, and one that they cannot open is damaged, not some
// other kind of file.
bool has_picture_signature(const std::string& head) {
    const bool heif = head.size() >= 12 && head.compare(4, 4, "ftyp") == 0 &&
                      (head.compare(8, 4, "heic") == 0 || head.compare(8, 4, "heix") == 0 ||
                       head.compare(8, 4, "avif") == 0 || head.compare(8, 4, "mif1") == 0);
    return heif || is_tiff(head) || starts_with(head, "\xff\xd8\xff") ||
           starts_with(head, "\x89PNG") || starts_with(head, "GIF8") ||
           (starts_with(head, "RIFF") && head.compare(8, 4, "WEBP") == 0);
}

// Why a TIFF that its loader cannot open is damaged: mostly a file cut short, which loses the
// directory of tags that TIFF writers put after the pixels.
std::string tiff_problem(const Head& head) {
    const bool little = head.bytes[0] == 'I';
    std::uint64_t directory = 0;
    for (int i = 0; i < 4 && head.bytes.size() >= 8; ++i) {
        const int at = little ? 7 - i : 4 + i;
        directory = directory << 8 | std::uint8_t(head.bytes[std::size_t(at)]);
    }
    if (head.bytes.size() < 8 || directory + 2 > head.file_size)
        return "it is a TIFF cut short: its directory of tags lies past the end of the file";
    return "it is a damaged TIFF: its directory of tags cannot be read";
}

// The nickname of the loader that reads `file`; refuses a file that is no picture.
std::string picture_loader(const std::string& file, const Head& head) {
    const char* loader = vips_foreign_find_load(file.c_str());  // a class name
    const char* nickname =
        loader != nullptr ? vips_nickname_find(g_type_from_name(loader)) : nullptr;
    vips_error_clear();
    if (nickname != nullptr && is_picture_loader(nickname)) return nickname;
    if (is_tiff(head.bytes)) refuse(tiff_problem(head));
    if (nickname == nullptr && has_picture_signature(head.bytes))
        refuse("it is damaged or cut short");
    refuse("it is not a picture in a format this program reads (JPEG, PNG, GIF, WebP, TIFF, BMP, "
           "HEIC or AVIF)");
}

void check_size(long long width, long long height, long long max_pixels) {
    const std::string problem = pixels_problem(width, height, max_pixels);
    if (!problem.empty()) refuse(problem, ErrorKind::picture_too_large);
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
    std::string loader;  // libvips's nickname; empty for a BMP
    vips::VImage image;  // as libvips read its header; not for a BMP
    bool profile = false;  // it carries an ICC colour profile
    bool cmyk = false;
    std::uint64_t file_size = 0;
    // How many frames the file holds: more than one for an animation, whether or not its
    // frames are asked for.
    int pages = 1;
    long long max_pixels = kMaxPicturePixels;  // what the caller lets a picture hold

    bool bmp() const { return loader.empty(); }
};

Header bmp_header(const Head& head, long long max_pixels) {
    const BmpSize size = bmp_size(head.bytes);
    check_size(size.width, size.height, max_pixels);
    Header header;
    header.max_pixels = max_pixels;
    header.info.width = int(size.width);
    header.info.height = int(size.height);
    header.file_size = head.file_size;
    return header;
}

// Loaders stop at a file that ends early instead of filling in what is missing with grey.
vips::VOption* loader_options() {
    return vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

// The pages of a GIF or a WebP are the frames of an animation; those of a TIFF or a HEIF are
// not, and such a picture shows its first page.
bool animates(const std::string& loader) { return loader == "gifload" || loader == "webpload"; }

// libheif refuses a picture of 16384 pixels a side or more, but only once it has decoded it.
constexpr int kMaxHeifSide = 16383;

Header read_header(const std::string& file, long long max_pixels) {
    const Head head = read_head(file);
    if (is_bmp(head.bytes)) return bmp_header(head, max_pixels);
    Header header;
    header.loader = picture_loader(file, head);
    header.file_size = head.file_size;
    header.max_pixels = max_pixels;
    if (header.loader == "heifload") {
        const HeifProblem problem = heif_structure_problem(read_whole(file), max_pixels);
        if (!problem.reason.empty())
            refuse(problem.reason, problem.too_large ? ErrorKind::picture_too_large
                                                     : ErrorKind::unreadable_picture);
    }
    const vips::VImage image = vips::VImage::new_from_file(file.c_str(), loader_options());
    const bool turned = has_orientation_turn(image);
    header.image = image;
    header.info.width = turned ? image.height() : image.width();
    header.info.height = turned ? image.width() : image.height();
    header.pages = animates(header.loader) && image.get_typeof(VIPS_META_N_PAGES) != 0
                       ? std::max(1, image.get_int(VIPS_META_N_PAGES))
                       : 1;
    header.info.frames = header.pages;
    check_size(header.info.width, header.info.height, max_pixels);
    if (header.loader == "heifload" && std::max(image.width(), image.height()) > kMaxHeifSide)
        refuse("it is " + std::to_string(image.width()) + "x" + std::to_string(image.height()) +
                   " pixels; this program reads HEIC and AVIF pictures of at most " +
                   std::to_string(kMaxHeifSide) + " pixels a side",
               ErrorKind::picture_too_large);
    header.profile = image.get_typeof(VIPS_META_ICC_NAME) != 0;
    header.cmyk = image.interpretation() == VIPS_INTERPRETATION_CMYK;
    return header;
}

// Refuses a picture whose decoding would take more than `bytes` than it may: libvips and GLib
// end the process when an allocation fails.
void check_memory(std::uint64_t bytes) {
    const std::string problem = memory_problem(bytes);
    if (!problem.empty()) refuse(problem, ErrorKind::picture_too_large);
}

// The memory that decoding the picture takes at its peak, as far as its header tells: the
// buffers that its decoder fills whole (a GIF's or an animated WebP's canvas, a HEIF picture,
// an interlaced PNG, a BMP), the decoded frames that wait for one of `threads` to scale them,
// and the frames kept, `kept` bytes each, with as many again for an animation, which the
// generator renders whole from them. Decoders that stream rows (JPEG, PNG, TIFF, WebP shrunk
// on load) take little beside them.
std::uint64_t decoding_bytes(const Header& header, bool animation, bool shrunk_on_load,
                             std::uint64_t kept, int threads) {
    const std::uint64_t pixels = std::uint64_t(header.info.width) * header.info.height;
    std::uint64_t whole = 0;  // bytes per pixel
    if (header.bmp()) {
        whole = 8;  // stb_image's pixels, and libvips's copy of them
    } else if (header.loader == "gifload") {
        whole = 4;  // the GIF decoder's screen
    } else if (header.loader == "webpload" && header.pages > 1) {
        whole = 8;  // libwebp's screen, and the one kept for the frame's disposal
    } else if (header.loader == "webpload") {
        whole = shrunk_on_load ? 0 : 4;
    } else if (header.loader == "heifload") {
        whole = 7;  // libheif's planes and the RGB that they are converted to, at their peak
    } else if (header.loader == "pngload" && header.image.get_typeof("interlaced") != 0) {
        whole = std::uint64_t(header.image.bands()) *
                std::uint64_t(vips_format_sizeof(header.image.format()));
    }
    std::uint64_t bytes = pixels * whole + (header.bmp() ? header.file_size : 0);
    if (animation) {
        const std::uint64_t frame = pixels * 4;
        const auto waiting = std::uint64_t(threads_for(threads));
        bytes += std::max(frame, std::min(kMaxWaitingBytes, frame * waiting)) +
                 2 * kept * std::uint64_t(header.info.frames);
    }
    return bytes + kept;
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
    if (header.bmp()) return bmp_pixels(decode_bmp(read_whole(file), header.max_pixels));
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
// Scaling to exactly `height`, and into sRGB through the picture's own colour profile where it
// has one (CMYK pictures are converted when they are opened). Without one it is taken as sRGB
// already: a transform from an assumed profile would shift its colours.
vips::VOption* exact_height(int height, bool profile) {
    auto options = vips::VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE);
    if (profile) options->set("export_profile", "srgb");
    return options;
}

vips::VOption* exact_size(int height, const Header& header) {
    return exact_height(height, header.profile && !header.cmyk);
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

// An upright frame of an animation, flattened and in sRGB, cut to `region` and scaled to
// `out_w` × `out_h`.
Image resized(const vips::VImage& frame, const Region& region, int out_w, int out_h) {
    const double vscale = double(out_h) / region.height;
    return from_vips(frame.extract_area(region.left, region.top, region.width, region.height)
                         .resize(double(out_w) / region.width,
                                 vips::VImage::option()->set("vscale", vscale)));
}

Image scaled_frame(vips::VImage frame, const Header& header, const Region& region, int out_w,
                   int out_h) {
    // Flattened first, so that scaling does not blend in the colour under clear pixels.
    if (frame.has_alpha())
        frame = frame.flatten(vips::VImage::option()->set("background", std::vector<double>{255}));
    // Into sRGB through the frames' own colour profile, as exact_size does for still pictures.
    if (header.profile && !header.cmyk)
        frame = frame.icc_transform("srgb", vips::VImage::option()->set("embedded", true));
    return resized(frame.autorot(), region, out_w, out_h);
}

// The frames that `next` decodes one after the other, each whole and drawn over the ones before
// it, scaled by `scale` beside the decoding, on up to `threads` other threads. Decoded frames
// wait for a free one; large ones only a few at a time.
// Where `sink` is given, each scaled frame goes to it in order rather than into the result.
template <typename Next, typename Scale>
std::vector<Image> scaled_in_turn(int frames, std::uint64_t frame_bytes, int threads,
                                  const Next& next, const Scale& scale,
                                  const std::function<void(int, int, Image)>& sink) {
    const std::uint64_t waiting = std::clamp<std::uint64_t>(
        kMaxWaitingBytes / std::max<std::uint64_t>(1, frame_bytes), 1,
        std::uint64_t(threads_for(threads)));
    std::vector<Image> scaled;
    std::deque<std::future<Image>> scaling;
    int handed = 0;
    auto collect = [&] {
        Image frame = scaling.front().get();
        scaling.pop_front();
        if (sink)
            sink(handed++, frames, std::move(frame));
        else
            scaled.push_back(std::move(frame));
    };
    for (int i = 0; i < frames; ++i) {
        vips::VImage decoded = next();
        if (scaling.size() == waiting) collect();
        scaling.push_back(std::async(std::launch::async, [&scale, decoded] {
            return scale(decoded);
        }));
    }
    while (!scaling.empty()) collect();
    return scaled;
}

// A GIF's frames come from libvips whole, already drawn over the frames before them as the
// file's disposal and transparency say, as pages of one tall image that its decoder fills in
// order.
Picture load_gif_animation(const std::string& file, const Header& header, int threads,
                           const std::function<Image(vips::VImage)>& scale,
                           const std::function<void(int, int, Image)>& sink) {
    const vips::VImage strip = open_file(file, header, true);
    const int frame_h = page_height(strip);
    const int frames = strip.height() / frame_h;
    const std::vector<int> delays = frame_delays(strip, frames);
    Picture picture;
    picture.loop = strip.get_typeof("loop") != 0 ? strip.get_int("loop") : 0;
    int top = 0;
    std::vector<Image> scaled = scaled_in_turn(
        frames, std::uint64_t(strip.width()) * frame_h * std::uint64_t(strip.bands()), threads,
        [&] {
            const vips::VImage frame = strip.extract_area(0, top, strip.width(), frame_h);
            top += frame_h;
            return frame.copy_memory();
        },
        scale, sink);
    scaled.resize(delays.size());
    for (std::size_t i = 0; i < scaled.size(); ++i)
        picture.frames.push_back({std::move(scaled[i]), delays[i]});
    return picture;
}

// `frame`, decoded apart from libvips, with the orientation and colour profile that libvips
// found in its file's header.
vips::VImage with_header_metadata(vips::VImage frame, const Header& header) {
    frame = frame.copy();
    if (header.image.get_typeof(VIPS_META_ORIENTATION) != 0)
        frame.set(VIPS_META_ORIENTATION, header.image.get_int(VIPS_META_ORIENTATION));
    if (header.profile) {
        std::size_t length = 0;
        const void* profile = header.image.get_blob(VIPS_META_ICC_NAME, &length);
        vips_image_set_blob_copy(frame.get_image(), VIPS_META_ICC_NAME, profile, length);
    }
    return frame;
}

// An animated WebP through libwebp's own animation decoder, which draws each frame over the
// one before on a canvas of its own: one frame at a time, where libvips would decode them all
// into one image before giving the first.
Picture load_webp_animation(const std::string& file, const Header& header, int threads,
                            const std::function<Image(vips::VImage)>& scale,
                            const std::function<void(int, int, Image)>& sink) {
    const std::string bytes = read_whole(file);
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) refuse("libwebp could not start");
    options.color_mode = MODE_RGBA;
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
        WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
    WebPAnimInfo info{};
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info))
        refuse("it is damaged or cut short");
    const int width = int(info.canvas_width), height = int(info.canvas_height);
    Picture picture;
    picture.loop = int(info.loop_count);
    std::vector<int> delays;
    int shown_until = 0;
    std::vector<Image> scaled = scaled_in_turn(
        int(info.frame_count), std::uint64_t(width) * height * 4, threads,
        [&] {
            std::uint8_t* canvas = nullptr;
            int until = 0;
            if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &until))
                refuse("it is damaged or cut short");
            delays.push_back(until - shown_until);
            shown_until = until;
            VipsImage* frame = vips_image_new_from_memory_copy(
                canvas, std::size_t(width) * height * 4, width, height, 4, VIPS_FORMAT_UCHAR);
            if (frame == nullptr) throw vips::VError();
            return with_header_metadata(
                vips::VImage(frame).copy(
                    vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
                header);
        },
        scale, sink);
    scaled.resize(delays.size());
    for (std::size_t i = 0; i < scaled.size(); ++i)
        picture.frames.push_back({std::move(scaled[i]), delays[i]});
    return picture;
}

// The rows of `region` of `image`, whose decoder gives its rows in order: the rows above the
// region are decoded and dropped in turn. libvips's own cut would keep every one of them.
vips::VImage cut_in_order(const vips::VImage& image, const Region& region) {
    if (region.top == 0) return image.extract_area(region.left, 0, region.width, region.height);
    const int bands = image.bands();
    const auto row_bytes = std::size_t(image.width()) * std::size_t(bands) *
                           std::size_t(vips_format_sizeof(image.format()));
    std::vector<std::uint8_t> kept(row_bytes * std::size_t(region.height));
    const std::unique_ptr<VipsRegion, void (*)(void*)> rows(vips_region_new(image.get_image()),
                                                             g_object_unref);
    constexpr int kRowsAtOnce = 64;
    for (int top = 0; top < region.top + region.height; top += kRowsAtOnce) {
        VipsRect wanted{0, top, image.width(),
                        std::min(kRowsAtOnce, region.top + region.height - top)};
        if (vips_region_prepare(rows.get(), &wanted) != 0) throw vips::VError();
        for (int y = std::max(top, region.top); y < wanted.top + wanted.height; ++y)
            std::copy_n(VIPS_REGION_ADDR(rows.get(), 0, y), row_bytes,
                        &kept[row_bytes * std::size_t(y - region.top)]);
    }
    VipsImage* cut = vips_image_new_from_memory_copy(kept.data(), kept.size(), image.width(),
                                                     region.height, bands, image.format());
    if (cut == nullptr) throw vips::VError();
    return vips::VImage(cut)
        .copy(vips::VImage::option()->set("interpretation", image.interpretation()))
        .extract_area(region.left, 0, region.width, region.height);
}

// `image` shrunk by whole box averages to no less than twice `out_w` × `out_h`, as libvips's
// own resampling starts: thumbnail_image shrinks a large picture held in memory (a BMP) many
// times slower than it does once that is done.
vips::VImage boxed_towards(const vips::VImage& image, int out_w, int out_h) {
    const int factor = std::min(image.width() / out_w, image.height() / out_h) / 2;
    return factor >= 2 ? image.shrink(factor, factor) : image;
}

// The largest factor of 1, 2, 4 and 8 by which the JPEG decoder can shrink an upright picture
// and still give at least `out_w` × `out_h` pixels. libvips 8.14's thumbnail keeps a factor of
// two more for its own resampling, so a 24-megapixel photo made 1332 pixels wide would decode at
// 3000 × 2000 rather than 1500 × 1000; the decoder's scaled inverse DCT is a reduction as good
// as the resampling, and a fraction of the work.
int jpeg_shrink(const PictureInfo& info, int out_w, int out_h) {
    int factor = 8;
    while (factor > 1 && (info.width / factor < out_w || info.height / factor < out_h)) factor /= 2;
    return factor;
}

// `image` flattened onto white where it has transparency. Scaling the flattened picture gives
// what scaling its premultiplied colours and flattening after gives, but for rounding, and it is
// what a picture decoded already (cover_of) can be scaled like.
vips::VImage flattened(const vips::VImage& image) {
    if (!image.has_alpha()) return image;
    // White and opaque are 65535 in a picture of 16 bits.
    const VipsInterpretation kind = image.interpretation();
    const double white =
        kind == VIPS_INTERPRETATION_RGB16 || kind == VIPS_INTERPRETATION_GREY16 ? 65535 : 255;
    return image.flatten(vips::VImage::option()
                             ->set("background", std::vector<double>{white})
                             ->set("max_alpha", white));
}

// Whether libvips's thumbnail has the decoder of `loader` shrink the picture as it decodes it.
bool shrinks_on_load(const std::string& loader) {
    return loader == "jpegload" || loader == "webpload" || loader == "heifload";
}

// A still picture at `out_w` × `out_h`, shrunk on load as far as its decoder can.
vips::VImage load_still(const std::string& file, const Header& header, int out_w, int out_h) {
    if (!shrinks_on_load(header.loader) && header.image.has_alpha())
        return flattened(vips::VImage::new_from_file(
                             file.c_str(), loader_options()->set("access", VIPS_ACCESS_SEQUENTIAL)))
            .thumbnail_image(out_w, exact_size(out_h, header));
    if (header.loader != "jpegload")
        return vips::VImage::thumbnail(
            file.c_str(), out_w, exact_size(out_h, header)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    return vips::VImage::new_from_file(
               file.c_str(), loader_options()
                                 ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                 ->set("shrink", jpeg_shrink(header.info, out_w, out_h)))
        .thumbnail_image(out_w, exact_size(out_h, header));
}

// Whether a still picture of `info` goes to its cover straight through libvips's thumbnail,
// which shrinks on load, so that a large photo is decoded at about the size needed: one that
// is cropped or enlarged is cut first, as enlarging a thin strip whole would make its long side
// enormous.
bool thumbnailed(const PictureInfo& info, const Region& region, int side) {
    return region.width == info.width && region.height == info.height &&
           std::min(info.width, info.height) >= side;
}

Picture load_frames(const std::string& file, const Header& header, const CoverRequest& request) {
    const PictureInfo& info = header.info;
    const int side = cover_side(request, info);
    const Region region = kept_region(info.width, info.height, request.max_aspect);
    const Size cover = cover_size(region, side);
    const int out_w = cover.width, out_h = cover.height;
    const bool animation = animates(request, info);
    const int threads = request.threads;
    // BMP and CMYK pictures are opened by open_file.
    const bool thumbnail =
        !animation && !header.bmp() && !header.cmyk && thumbnailed(info, region, side);
    check_memory(decoding_bytes(header, animation, thumbnail, std::uint64_t(out_w) * out_h * 3,
                                threads));
    if (animation) {
        const auto scale_frame = [&](vips::VImage frame) {
            return scaled_frame(frame, header, region, out_w, out_h);
        };
        return header.loader == "webpload"
                   ? load_webp_animation(file, header, threads, scale_frame, request.frame_sink)
                   : load_gif_animation(file, header, threads, scale_frame, request.frame_sink);
    }
    const vips::VImage scaled =
        thumbnail ? load_still(file, header, out_w, out_h)
                  : boxed_towards(
                        cut_in_order(flattened(open_file(file, header, false).autorot()), region),
                        out_w, out_h)
                        .thumbnail_image(out_w, exact_size(out_h, header));
    Picture picture;
    picture.frames.push_back({from_vips(scaled), 0});
    return picture;
}

// Standard error sent to /dev/null while it lives. dav1d, the AV1 decoder under libheif, prints
// its complaints about damaged data there whatever libheif asks of it, and its failure reaches
// the caller as an error all the same. Nothing else of this program writes there while a picture
// decodes; one at a time, so that standard error always comes back.
class QuietStderr {
public:
    QuietStderr() : lock_(quieting_) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        saved_ = null < 0 ? -1 : ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (saved_ >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    static inline std::mutex quieting_;
    std::lock_guard<std::mutex> lock_;
    int saved_ = -1;
};

// The line of a libvips error that says why a file could not be decoded. libvips also records
// its own failed seeks past the end of a file, which libheif's reader makes to learn how long
// the file is, and which say nothing about the file; every line is empty when the decoder
// failed without a word.
std::string decoder_reason(const vips::VError& error) {
    std::istringstream lines(error.what());
    vips_error_clear();
    std::string reason;
    for (std::string line; std::getline(lines, line);)
        if (line.find_first_not_of(' ') != std::string::npos &&
            line.find(": bad seek to ") == std::string::npos && reason.empty())
            reason = line;
    return reason;
}

// Whether a decoder failed for want of memory, or of address space for a thread's stack.
bool says_out_of_memory(const std::string& reason) {
    for (const char* words : {"out of memory", "Memory allocation error", "Error creating thread"})
        if (reason.find(words) != std::string::npos) return true;
    return false;
}

// What a decoder's failure says about the file, in this program's words.
std::string decoding_failure(const vips::VError& error) {
    const std::string reason = decoder_reason(error);
    if (says_out_of_memory(reason))
        return "there is not enough memory to decode it (" + reason + ")";
    if (reason.rfind("heif: ", 0) == 0) {
        // libheif's message, without its error codes.
        const std::string what = reason.substr(6, reason.rfind(" (") - 6);
        if (what.rfind("Decoder plugin generated an error", 0) == 0)
            return "it is damaged: its coded picture data cannot be decoded";
        return "libheif cannot decode it (" + what + ")";
    }
    return reason.empty() ? "it is damaged or cut short"
                          : "it is damaged or cut short (" + reason + ")";
}

// Runs `body`, which reads `file`; its failures become one Error naming `what` and the file.
template <typename Body>
auto reading(const char* what, const std::string& file, Body body) {
    const auto fail = [&](ErrorKind kind, const std::string& reason) {
        return Error(kind, std::string("cannot read ") + what + " " + file + ": " + reason);
    };
    try {
        return body();
    } catch (const Unreadable& e) {
        throw fail(e.kind, e.what());
    } catch (const BmpError& e) {
        throw fail(ErrorKind::unreadable_picture, e.what());
    } catch (const vips::VError& e) {
        const std::string reason = decoding_failure(e);
        throw fail(reason.rfind("there is not enough memory", 0) == 0
                       ? ErrorKind::out_of_memory
                       : ErrorKind::unreadable_picture,
                   reason);
    } catch (const std::bad_alloc&) {
        throw fail(ErrorKind::out_of_memory, "there is not enough memory to decode it");
    } catch (const std::system_error& e) {
        // A thread that could not start: the address space or the process limit is spent.
        throw fail(ErrorKind::out_of_memory,
                   std::string("there is not enough memory to decode it (") + e.what() + ")");
    }
}

// A libvips failure while `what` (a picture in memory) was made, as one Error.
Error failure_of(const std::string& what, const vips::VError& error) {
    const std::string reason = decoder_reason(error);
    const bool memory = says_out_of_memory(reason);
    return Error(memory ? ErrorKind::out_of_memory : ErrorKind::failure,
                 "cannot " + what + ": " +
                     (memory ? "there is not enough memory (" + reason + ")" : reason));
}

}  // namespace

void start_picture_io() { start_vips(); }

PictureInfo probe_picture(std::string_view path, long long max_pixels) {
    start_vips();
    const std::string file(path);
    return reading("the background picture", file,
                   [&] { return read_header(file, max_pixels).info; });
}

// GIF and WebP frames are scaled and handed over in turn (scaled_in_turn).
bool streams_frames() { return true; }

Picture load_cover(std::string_view path, const CoverRequest& request) {
    start_vips();
    const std::string file(path);
    return reading("the background picture", file, [&] {
        const Header header = read_header(file, request.limits.max_pixels);
        if (animates(request, header.info)) check_animation(header.info, request.limits);
        std::optional<QuietStderr> quiet;
        if (header.loader == "heifload") quiet.emplace();
        return load_frames(file, header, request);
    });
}

Picture cover_of(const Picture& picture, int side, double max_aspect, int threads) {
    start_vips();
    const Image& first = picture.frames.front().picture;
    const PictureInfo info{first.width, first.height, int(picture.frames.size())};
    const Region region = kept_region(info.width, info.height, max_aspect);
    const Size cover = cover_size(region, side);
    Picture covered;
    covered.loop = picture.loop;
    covered.notices = picture.notices;
    covered.frames.resize(picture.frames.size());
    try {
        // As load_frames scales a file's frames that decode at their own size.
        for_each_index(info.frames, info.frames > 1 ? threads : 1, [&](int i) {
            const Frame& frame = picture.frames[std::size_t(i)];
            const vips::VImage image = to_vips(frame.picture);
            Image scaled;
            if (info.frames > 1)
                scaled = resized(image, region, cover.width, cover.height);
            else if (thumbnailed(info, region, side))
                scaled = from_vips(
                    image.thumbnail_image(cover.width, exact_height(cover.height, false)));
            else
                scaled = from_vips(boxed_towards(image.extract_area(region.left, region.top,
                                                                    region.width, region.height),
                                                 cover.width, cover.height)
                                       .thumbnail_image(cover.width,
                                                        exact_height(cover.height, false)));
            covered.frames[std::size_t(i)] = {std::move(scaled), frame.delay_ms};
        });
    } catch (const vips::VError& e) {
        throw failure_of("scale the picture", e);
    }
    return covered;
}

Picture decode_file(const std::string& bytes, const PictureLimits& limits) {
    start_vips();
    const auto refuse_size = [](const std::string& problem) {
        if (!problem.empty())
            throw Error(ErrorKind::picture_too_large,
                        "cannot decode the encoded picture: " + problem);
    };
    try {
        Picture picture;
        if (is_bmp(bytes)) {
            const BmpSize size = bmp_size(bytes);
            refuse_size(pixels_problem(size.width, size.height, limits.max_pixels));
            picture.frames.push_back(
                {from_vips(bmp_pixels(decode_bmp(bytes, limits.max_pixels))), 0});
            return picture;
        }
        const vips::VImage strip = vips::VImage::new_from_buffer(
            bytes.data(), bytes.size(), "", vips::VImage::option()->set("n", -1));
        const int frame_h = page_height(strip);
        const PictureInfo info{strip.width(), frame_h, std::max(1, strip.height() / frame_h)};
        refuse_size(pixels_problem(info.width, info.height, limits.max_pixels));
        if (info.frames > 1) check_animation(info, limits);
        const std::vector<int> delays =
            info.frames > 1 ? frame_delays(strip, info.frames) : std::vector<int>{0};
        if (info.frames > 1 && strip.get_typeof("loop") != 0) picture.loop = strip.get_int("loop");
        for (int i = 0; i < info.frames; ++i)
            picture.frames.push_back(
                {from_vips(strip.extract_area(0, i * frame_h, strip.width(), frame_h)),
                 delays[std::size_t(i)]});
        return picture;
    } catch (const BmpError& e) {
        throw Error(ErrorKind::failure,
                    std::string("cannot decode the encoded picture: ") + e.what());
    } catch (const vips::VError& e) {
        throw failure_of("decode the encoded picture", e);
    }
}

std::vector<Image> decode_frames(const std::string& bytes) {
    // The generator's own files: a picture at most as large as it draws, with as many frames as
    // its background had.
    const PictureLimits own{kMaxPicturePixels, std::numeric_limits<long long>::max(),
                            std::numeric_limits<int>::max()};
    std::vector<Image> frames;
    for (Frame& frame : decode_file(bytes, own).frames) frames.push_back(std::move(frame.picture));
    return frames;
}

void check_readable(std::string_view path) {
    start_vips();
    const std::string file(path);
    reading("the picture", file, [&] {
        // avg() pulls every pixel through the decoder.
        open_file(file, read_header(file, kMaxPicturePixels), false).avg();
    });
}

}  // namespace qrpic
