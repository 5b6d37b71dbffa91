// How much memory decoding a picture may take: what this process may still allocate before an
// allocation fails or the system ends it, and the generator's own budget (picture_io.h).
#pragma once

#include <cstdint>
#include <string>

#include "picture_io.h"

namespace qrpic {

// The bytes this process may still allocate: the least of what its address-space and data
// limits (ulimit -v, ulimit -d) leave, its control group's limit leaves, and the machine has
// available. Large when nothing says otherwise.
std::uint64_t memory_left();

// Why a picture whose decoding takes about `bytes` at its peak is not decoded, in the words of
// the bad-input table: more than kMaxDecodingBytes, or more than the process may still allocate
// less kRenderingReserveBytes. Empty when it fits.
std::string memory_problem(std::uint64_t bytes);

// Why a picture of `width` × `height` pixels is not read: more than `max_pixels`
// (Options::max_picture_pixels), in the words of the bad-input table ("it `verb` WxH pixels,
// more than the 268 megapixels this program reads"). Empty when it is not larger.
std::string pixels_problem(long long width, long long height,
                           long long max_pixels = kMaxPicturePixels,
                           const std::string& verb = "is");

// Why the animation of `info` is not animated: more frames than `limits` let be animated, or
// more pixels in all of them, in the words of the bad-input table ("it has 2000 frames, more
// than the 300 this program animates"). Empty when it may be.
std::string animation_problem(const PictureInfo& info, const PictureLimits& limits);

// Throws AnimationRefused where animation_problem finds one.
void check_animation(const PictureInfo& info, const PictureLimits& limits);

// How many pictures fit in memory_left() at once, each taking the most that one may:
// kMaxDecodingBytes to decode it and kRenderingReserveBytes beside. At least 1.
int pictures_at_once();

}  // namespace qrpic
