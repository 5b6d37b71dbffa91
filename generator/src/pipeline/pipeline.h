// The generator's stages end to end, short of writing the file: what make_picture runs, exposed
// for the scan-quality tool and the tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image.h"
#include "picture_io.h"
#include "qrpic/error.h"
#include "qrpic/options.h"
#include "qrpic/report.h"
#include "render.h"
#include "symbol.h"

namespace qrpic {

// The picture under the code: where it comes from, placed (place_frames, place_decoded) under
// a symbol area of `side` pixels, or, where `animated_side` is not 0 and the picture is an
// animation, every frame under one of `animated_side`: which of the two it is shows only once it
// is read, and it is read once.
struct Background {
    std::string name;  // what messages call it: its file, or "the picture"
    std::function<Picture(int side, int animated_side)> place;
    // Where it can be read again, `place` with an animation's frames handed to `sink` one by one
    // as they are placed (CoverRequest::frame_sink), so that they are never all held: read once
    // for what the code takes from every frame, and again to draw over them.
    std::function<Picture(int side, int animated_side,
                          const std::function<void(int index, int count, Image frame)>& sink)>
        stream;
};

// The background file at `path`, loaded at the size the code takes (place_frames) within the
// options' limits.
Background background_file(std::string_view path, const Options& options);

// A picture as its file holds it: the file's bytes (empty where the caller keeps no file) and
// the picture they decode to, which a still picture's SaveAs leaves empty where they decode to
// the very pixels it was given, as a lossless format's do.
struct SavedPicture {
    std::string bytes;
    Image picture;
};

// A picture mapped through the file format it will be saved in.
using SaveAs = std::function<SavedPicture(const Image&)>;

struct Rendering {
    Image picture;      // the whole output, quiet zone included
    std::string file;   // the bytes `as_saved` gave for `picture`, those that were checked
    Image background;   // the background as placed under the symbol area (empty without one)
    int module_px = 0;  // pixels per module
    int quiet_px = 0;   // width of the quiet zone; the symbol area starts at (quiet_px, quiet_px)
    int symbol_px = 0;  // side of the symbol area
    Report report;
    // What was drawn, which vector output draws again over the picture: the symbol, its
    // layout and the paint of the style as it read back.
    Symbol symbol;
    Layout layout;
    Paint paint;
};

// The places outside the three finder patterns where a detector that finds a code by the
// centres of its finders, scanning rows for 1:1:3:1:1 runs and checking the column through
// them, as OpenCV's does, would see one more centre. The mask choice keeps them fewest.
int false_finders(const Symbol& symbol);

// The same centres as the symbol's rows of pixels show them when a camera holds it tilted,
// summed over tilts on either side: slanted rows cross neighbouring rows of modules, whose
// runs join into finder-like patterns that no straight row holds.
int tilted_false_finders(const Symbol& symbol);

// The strengths render_checked draws over a picture with, one pass after the other, the weakest
// first; the fidelity tool draws every one of them.
std::vector<Strength> render_passes();

// Encodes, places the background (none: a plain code), renders and checks that the result reads
// back (also after a simulated phone capture), strengthening the code until it does. `as_saved`,
// when given, maps a picture through the file format it will be saved in, so that the check reads
// what the file will hold. Throws Error.
Rendering render_checked(std::string_view text, const Background* background,
                         const Options& options, const SaveAs& as_saved = {});

// render_checked over the background file at `background_path` (empty: a plain code).
Rendering render_checked(std::string_view text, std::string_view background_path,
                         const Options& options, const SaveAs& as_saved = {});

// A frame of an animation mapped through the file format it will be saved in, with its delay.
// Where the result's `bytes` are given they are what the file stores of the frame, and the
// animation keeps them in place of its pixels.
using SaveFrameAs = std::function<SavedPicture(const Image& frame, int delay_ms)>;

struct AnimatedRendering {
    Picture picture;  // every frame whole, quiet zone included, as `as_saved` gave it back,
                      // with the background's delays and loop count; a frame whose bytes are
                      // kept has no pixels here
    std::vector<std::string> frame_bytes;  // each frame's bytes from `as_saved`, where it gave any
    Report report;
};

// render_checked for an animated background: every frame drawn over its own background frame
// with one symbol and one mask, so that the code does not flicker, at the animation's size
// (Options::animated_min_side_px). Every frame is checked as render_checked checks a picture,
// `as_saved` mapping one frame through the file format; the frames kept are those that were
// checked, so encoding them again must keep their pixels. All frames take the strongest pass
// that any frame needs, so that no frame stands out. The frames are rendered and checked in
// parallel; where the background can be read again (Background::stream) they are never all
// held: a first reading keeps what the code takes from every frame and a few frames whole,
// and the others are drawn as they are read again. Throws Error, and AnimationRefused for an animation beyond the options' limits.
AnimatedRendering render_animation_checked(std::string_view text, const Background& background,
                                           const Options& options, const SaveFrameAs& as_saved);

// What render_either drew: a still picture, or an animation.
struct Drawing {
    std::optional<Rendering> still;
    std::optional<AnimatedRendering> animation;
};

// render_animation_checked where `background` turns out to be an animation once it is read
// and `frame_as_saved` is given (the output format animates), else render_checked: the
// background is read once, and its frame count and the limits decide. Throws Error, and
// AnimationRefused for an animation beyond the options' limits.
Drawing render_either(std::string_view text, const Background* background, const Options& options,
                      const SaveAs& as_saved, const SaveFrameAs& frame_as_saved);

}  // namespace qrpic
