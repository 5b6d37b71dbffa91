// GIF files from frames already reduced to a palette: the file layout and its LZW compression,
// which need nothing from the platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image.h"

namespace qrpic {

// A frame as a GIF stores it: up to 256 colours and one colour index per pixel.
struct PaletteFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> palette;  // RGB, three bytes a colour, 1 to 256 colours
    std::vector<std::uint8_t> indices;  // width × height, rows top to bottom
    int delay_ms = 0;                   // stored in hundredths of a second
};

// `picture` with its own colours for a palette, when it has at most 256: a plain code, or a
// frame that went through a palette before and so is stored exactly as it was checked.
std::optional<PaletteFrame> exact_palette(const Image& picture, int delay_ms);

// `picture` in the colours of `palette` (RGB, 1 to 256 colours), each pixel taking the nearest
// one with brightness counted several times over hue: a pixel keeps its side of a module's
// threshold first. No dithering, which would scatter dots of the other side's brightness over
// the modules.
PaletteFrame mapped_to(const Image& picture, std::vector<std::uint8_t> palette, int delay_ms);

// A GIF of `frames`, all of the first one's size. Several frames make an animation that plays
// `loop` times, 0 for ever. Every frame is stored whole with its own colour table and replaces
// the one before, so it shows the same on its own as within the animation. Frames are
// compressed in parallel, on at most `threads` threads (0: one per core).
std::string write_gif(const std::vector<PaletteFrame>& frames, int loop, int threads);

// write_gif in two steps, so that an animation's frames can be kept as the bytes they are
// stored as rather than as pixels: the block of one frame (with its delay when `animated`), and
// the file of such blocks, of width × height, playing `loop` times.
std::string frame_block(const PaletteFrame& frame, bool animated);
std::string gif_of_blocks(int width, int height, int loop, const std::vector<std::string>& blocks);

}  // namespace qrpic
