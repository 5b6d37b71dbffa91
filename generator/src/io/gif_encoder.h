// GIF files of the generator's pictures, made the same on every platform: the Windows Imaging
// Component's GIF encoder dithers with a palette of its own choosing (Wine's also drops the
// delays and the loop count), and libvips's puts a palette over several frames.
#pragma once

#include <string>

#include "picture_io.h"

namespace qrpic {

// `picture` as a GIF file, as encode_picture describes it: each frame with a palette of its own,
// its exact colours where it has at most 256, else up to 256 chosen by libimagequant, without
// dithering; several frames as an animation with their delays and the loop count. Frames are
// worked on in parallel, on at most `threads` threads (0: one per core). Throws Error when
// libimagequant fails.
std::string encode_gif(const Picture& picture, int threads);

// One frame of such a GIF, as a file of one frame would show it, beside the frame's block
// (gif_writer.h's frame_block, with its delay where `animated`): what an animation keeps of a
// frame it has checked, in place of the pixels that encode_gif would encode again.
struct GifFrame {
    std::string block;
    Image picture;
};
GifFrame gif_frame_saved(const Image& picture, int delay_ms, bool animated);

}  // namespace qrpic
