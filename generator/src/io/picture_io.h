// Reading and writing picture files: the one part of the generator that knows which image
// library the platform has. libvips serves it on Linux (picture_io_vips.cpp), the Windows
// Imaging Component on Windows (picture_io_wic.cpp); the rest of the generator works on Image
// values and gives the same result on both (tests/windows/picture_io_equivalence.sh compares
// them).
//
// Both read JPEG, PNG, GIF, WebP, TIFF and BMP, and write PNG, JPEG, GIF, WebP, TIFF and BMP;
// WebP goes through libwebp on both (on Windows directly, as WIC has no WebP encoder and its
// decoder is an optional codec). Linux reads HEIC and AVIF through libvips; Windows only where
// their optional codecs (Microsoft's image and video extensions) are installed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "image.h"
#include "qrpic/options.h"

namespace qrpic {

// Whether files of `format` hold animations.
inline bool can_animate(Format format) { return format == Format::gif || format == Format::webp; }

// Whether encode_picture keeps every pixel of a picture as it is (WebP is written lossless).
inline bool keeps_pixels(Format format) { return format != Format::jpeg && format != Format::gif; }

// What a picture file may hold to be decoded: Options' limits (qrpic/options.h), whose defaults
// are the program's.
struct PictureLimits {
    long long max_pixels = kMaxPicturePixels;
    long long max_animation_pixels = kMaxAnimationPixels;
    int max_frames = kMaxAnimationFrames;
};

inline PictureLimits limits_of(const Options& options) {
    return {options.max_picture_pixels, options.max_animation_pixels, options.max_frames};
}

// The most memory that decoding a picture may take, the frames it keeps included; a picture
// that needs more, as its header tells, is refused before anything is decoded. The rest of the
// generator needs about kRenderingReserveBytes beside it. Where the process may use less (a
// limit on its address space, its control group, a busy machine), that is the bound.
constexpr std::uint64_t kMaxDecodingBytes = 1200 * std::uint64_t(1000000);
constexpr std::uint64_t kRenderingReserveBytes = 300 * std::uint64_t(1000000);

// What a picture file holds, from its header alone.
struct PictureInfo {
    int width = 0;   // as shown, after its EXIF orientation
    int height = 0;
    int frames = 1;  // frames of an animation (GIF, WebP); 1 for a still picture, and for a
                     // document or TIFF of several pages, which shows its first
};

// Sets up the picture library for the process, once; later calls do nothing (qrpic::initialize).
void start_picture_io();

// Reads the header of the picture file at `path`, by its content whatever its name. Throws
// Error naming the file and saying what is wrong when it is missing, unreadable, empty, not a
// regular file, not a picture this library reads, damaged, or larger than `max_pixels`.
PictureInfo probe_picture(std::string_view path, long long max_pixels = kMaxPicturePixels);

// A side of CoverRequest: the picture's own shorter side, whatever it is.
constexpr int kOwnSize = -1;

// The aspect beyond which a picture keeps only its middle part (CoverRequest::max_aspect).
constexpr double kMaxCoverAspect = 4.0;

// What load_cover makes of a file, which it knows only once it has read its header.
struct CoverRequest {
    int side = kOwnSize;  // the shorter side of a still picture, or of an animation's first frame
    // Where the file animates, every frame at this shorter side; 0 takes the first frame alone.
    int animated_side = 0;
    // A picture longer than this times its width, or wider than this times its height, keeps
    // only its middle part of that aspect, so that a thin strip never becomes enormous.
    double max_aspect = kMaxCoverAspect;
    int threads = 0;  // on which frames are scaled (0: one per core)
    PictureLimits limits;
    // Where given, an animation's frames go here one by one, in order, as they are scaled
    // (frame `index` of `count`), and the picture that load_cover gives keeps only their delays:
    // a long animation is never held whole. A loader that cannot hand them over so gives them
    // all in the picture as usual.
    std::function<void(int index, int count, Image frame)> frame_sink;
};

// Whether load_cover hands an animation's frames to CoverRequest::frame_sink one by one (else
// it decodes them all before it gives them).
bool streams_frames();

// Whether load_cover gives every frame of a file of `info`, and at which shorter side.
inline bool animates(const CoverRequest& request, const PictureInfo& info) {
    return request.animated_side != 0 && info.frames > 1;
}
inline int cover_side(const CoverRequest& request, const PictureInfo& info) {
    const int side = animates(request, info) ? request.animated_side : request.side;
    return side == kOwnSize ? (info.width < info.height ? info.width : info.height) : side;
}

// An animation that the limits keep from being animated, found in its header before a frame
// is decoded: `reason` in the bad-input table's words ("it has 2000 frames, more than the 300
// this program animates"), without the file, which the caller names in its own words.
struct AnimationRefused {
    std::string reason;
};

// The picture at `path` made ready to be cropped to a square: upright by its EXIF orientation,
// in sRGB through its colour profile, transparency flattened onto white, and scaled (shrunk on
// load where the format allows) so that its shorter side is cover_side(request), its middle
// kept where it is longer than request.max_aspect (kept_region). One read of the file: its
// header is checked against request.limits (larger pictures are refused as probe_picture
// refuses them; an animation that would be animated beyond the frame or animation limits
// throws AnimationRefused) before anything is decoded. The frames of an animation come whole,
// each drawn over the ones before as the file's disposal and transparency say, with their
// delays and the loop count as the file gives them. Throws Error naming the file.
Picture load_cover(std::string_view path, const CoverRequest& request);

// `picture`, decoded already, made what load_cover makes of a file that holds it: the same cut
// and the same resampling as a file that decodes at its own size, so that a picture loaded
// with side kOwnSize and placed gives the pixels that loading its file at `side` gives.
// Several frames are scaled as an animation's, one as a still picture.
Picture cover_of(const Picture& picture, int side, double max_aspect, int threads = 0);

// `picture` encoded as a file of `format`: lossless where the format allows, JPEG at high
// quality without chroma subsampling so that module edges stay sharp, GIF with a palette of
// its own for every frame and no dithering, which would scatter dots of the other side's
// brightness over the modules. Several frames make an animation where the format has them
// (GIF, WebP), with their delays and the loop count; other formats take the first frame. Each
// frame is encoded on its own, so that it shows the same whether it is encoded alone or within
// its animation, and a GIF frame of at most 256 colours keeps them exactly. The frames of an
// animation are encoded on at most `threads` threads (0: one per core).
std::string encode_file(const Picture& picture, Format format, int threads = 0);

// One still picture encoded as encode_file encodes a picture of that one frame, read in place
// where the platform's encoder can.
std::string encode_file(const Image& picture, Format format);

// Every frame of an encoded file, as a viewer would show them, with their delays and the loop
// count as load_cover gives them; a file beyond `limits` is refused as load_cover refuses it
// (AnimationRefused for an animation beyond the frame or animation limits).
Picture decode_file(const std::string& bytes, const PictureLimits& limits);

// The frames of a file that the generator encoded itself.
std::vector<Image> decode_frames(const std::string& bytes);

// `picture` through a JPEG encoder at `quality` and back, as a camera's own compression.
Image jpeg_roundtrip(const Image& picture, int quality);

// Decodes every pixel of the picture file at `path`; throws Error naming the file when it
// cannot.
void check_readable(std::string_view path);

}  // namespace qrpic
