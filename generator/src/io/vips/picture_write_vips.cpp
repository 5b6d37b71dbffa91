// Writing pictures on Linux: libvips for PNG, JPEG, TIFF and still WebP, libwebp's muxer for
// animated WebP, and the generator's own GIF and BMP encoders.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bmp.h"
#include "gif_encoder.h"
#include "parallel.h"
#include "picture_io.h"
#include "qrpic/error.h"
#include "vips_session.h"
#include "webp_animation.h"

namespace qrpic {
namespace {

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
        viewed_by_vips(picture).write_to_buffer(suffix, &data, &size, options);
    } catch (const vips::VError& e) {
        throw Error(ErrorKind::failure,
                    std::string("cannot encode the picture as ") + (suffix + 1) + ": " +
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
std::string encode_webp_animation(const Picture& picture, int threads) {
    std::vector<std::string> frames(picture.frames.size());
    for_each_index(int(frames.size()), threads, [&](int i) {
        frames[std::size_t(i)] =
            encode_with_vips(picture.frames[std::size_t(i)].picture, Format::webp, true);
    });
    const std::optional<std::string> joined = join_webp_frames(frames, picture);
    if (!joined)
        throw Error(ErrorKind::failure,
                    "cannot encode the picture as webp: the animation could not be put together");
    return *joined;
}

}  // namespace

std::string encode_file(const Picture& picture, Format format, int threads) {
    start_vips();
    if (format == Format::gif) return encode_gif(picture, threads);
    if (format == Format::webp && picture.frames.size() > 1)
        return encode_webp_animation(picture, threads);
    // Formats that cannot animate take the first frame.
    const Image& first = picture.frames.front().picture;
    return format == Format::bmp ? encode_bmp(first) : encode_with_vips(first, format);
}

std::string encode_file(const Image& picture, Format format) {
    start_vips();
    if (format == Format::gif) return encode_gif(Picture{{Frame{picture, 0}}, 0, {}}, 0);
    return format == Format::bmp ? encode_bmp(picture) : encode_with_vips(picture, format);
}

Image jpeg_roundtrip(const Image& picture, int quality) {
    start_vips();
    using Blob = std::unique_ptr<VipsBlob, void (*)(VipsBlob*)>;
    const Blob blob(viewed_by_vips(picture).jpegsave_buffer(vips::VImage::option()->set("Q", quality)),
                    [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
    std::size_t size = 0;
    const void* data = vips_blob_get(blob.get(), &size);
    // Decoding is lazy and reads the buffer in place, so it must finish while the blob lives.
    return from_vips(vips::VImage::new_from_buffer(data, size, ""));
}

}  // namespace qrpic
