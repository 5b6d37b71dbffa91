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
#include <string>
#include <string_view>
#include <vector>

#include "image.h"

namespace qrpic {

// Whether files of `format` hold animations.
inline bool can_animate(Format format) { return format == Format::gif || format == Format::webp; }

// Whether encode_picture keeps every pixel of a picture as it is (WebP is written lossless).
inline bool keeps_pixels(Format format) { return format != Format::jpeg && format != Format::gif; }

// Pictures larger than this, as their header gives them, are refused before anything is
// decoded: 16384 × 16384 (268 megapixels), well above any camera's output. The README's table
// of bad input lists this refusal with the others.
constexpr long long kMaxPicturePixels = 16384LL * 16384LL;

// An animation is decoded frame after frame at its full size, however small it is drawn:
// one whose frames hold more pixels than this in all (frames × width × height) is refused from
// its header, before its first frame is decoded, where it would be animated. 500 megapixels are
// 300 frames of 1290 × 1290, or 100 of 2236 × 2236.
constexpr long long kMaxAnimationPixels = 500LL * 1000000LL;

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
// regular file, not a picture this library reads, damaged, or larger than kMaxPicturePixels.
PictureInfo probe_picture(std::string_view path);

// The picture at `path` made ready to be cropped to a `side` × `side` square: upright by its
// EXIF orientation, in sRGB through its colour profile, transparency flattened onto white, and
// scaled (shrunk on load where the format allows) so that its shorter side is `side`. A picture
// longer than `max_aspect` times its width, or wider than `max_aspect` times its height, keeps
// only its middle part of that aspect, so that a thin strip never becomes enormous. Every
// frame of an animation when `all_frames`, else the first. The frames of an animation come
// whole, each drawn over the ones before as the file's disposal and transparency say, with
// their delays and the loop count as the file gives them. The caller bounds the frames it asks
// for by probe_picture first, as the generator does with Options::max_frames (qrpic.h): every
// one is held in memory. Frames are scaled on at most `threads` threads (0: one per core).
// Throws Error naming the file.
Picture load_cover(std::string_view path, int side, double max_aspect, bool all_frames,
                   int threads = 0);

// `picture` encoded as a file of `format`: lossless where the format allows, JPEG at high
// quality without chroma subsampling so that module edges stay sharp, GIF with a palette of
// its own for every frame and no dithering, which would scatter dots of the other side's
// brightness over the modules. Several frames make an animation where the format has them
// (GIF, WebP), with their delays and the loop count; other formats take the first frame. Each
// frame is encoded on its own, so that it shows the same whether it is encoded alone or within
// its animation, and a GIF frame of at most 256 colours keeps them exactly. The frames of an
// animation are encoded on at most `threads` threads (0: one per core).
std::string encode_file(const Picture& picture, Format format, int threads = 0);

// Every frame of an encoded file, as a viewer would show them.
std::vector<Image> decode_frames(const std::string& bytes);

// `picture` through a JPEG encoder at `quality` and back, as a camera's own compression.
Image jpeg_roundtrip(const Image& picture, int quality);

// Decodes every pixel of the picture file at `path`; throws Error naming the file when it
// cannot.
void check_readable(std::string_view path);

}  // namespace qrpic
