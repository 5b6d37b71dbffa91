// How the generator is to make a picture. The defaults give the program's own pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qrpic {

// How much of the code may be lost and still read: about 7, 15, 25 and 30 per cent of it. A
// lower level takes fewer modules, so larger ones at the same size; a higher one survives more of
// the picture showing through.
enum class Level { L, M, Q, H };

// ---- What a background picture may hold: the defaults of the limits in Options.
//
// Pictures of more pixels than this, as their header gives them, are refused before anything is
// decoded: 16384 × 16384 (268 megapixels), well above any camera's output.
constexpr long long kMaxPicturePixels = 16384LL * 16384LL;

// An animation is decoded frame after frame at its full size, however small it is drawn: one
// whose frames hold more pixels than this in all (frames × width × height) is refused from its
// header, before its first frame is decoded, where it would be animated. 500 megapixels are 300
// frames of 1290 × 1290, or 100 of 2236 × 2236.
constexpr long long kMaxAnimationPixels = 500LL * 1000000LL;

// Animated backgrounds with more frames than this are refused where they would be animated;
// output formats without animation take the first frame of any.
constexpr int kMaxAnimationFrames = 300;

// An sRGB colour.
struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Colour& other) const {
        return r == other.r && g == other.g && b == other.b;
    }
};

// How a data module is drawn around its centre, which carries its value in every shape.
enum class Shape {
    square,  // the whole module
    round,   // a disc of the module's width
    dot,     // a small disc at the centre; the picture shows through around it
};

// What the code looks like beyond the picture. Nothing is set by default, which gives the
// program's own pictures. A style that would stop the code from reading is weakened until it
// reads (a logo scaled down, a shape drawn squarer) or refused.
struct Style {
    // The colours that dark and light modules move towards; unset: near-black and near-white in
    // the picture's hue. The dark one must be darker than the light one by a contrast that
    // cameras read (style_contrast_refusal says which pairs are refused).
    std::optional<Colour> dark;
    std::optional<Colour> light;
    // The finder patterns' dark colour; unset: the dark colour.
    std::optional<Colour> finder;
    // The margin's colour; unset: white. It must be as far from the dark colour as the light
    // colour must.
    std::optional<Colour> quiet;
    Shape shape = Shape::square;
    // A picture file drawn over the centre of the code, within the area that the error
    // correction can spare; a larger one is scaled down, which the report's notices say.
    std::string logo;
    // A line of text (UTF-8) drawn under the code with the system's fonts; empty: none.
    std::string caption;
    // The printed side of the code in millimetres, quiet zone included, for PDF output; 0 takes
    // 50 mm.
    double print_mm = 0;
};

struct Options {
    Level level = Level::H;
    // The smallest version that holds the text within this range is taken, 1 to 40.
    int min_version = 1;
    int max_version = 40;
    // The mask pattern, 0 to 7; -1 chooses the one whose modules disagree least with the
    // background (over a plain background, the standard's choice).
    int mask = -1;
    // The light margin around the code, in modules; 4 is the standard's.
    int quiet_zone_modules = 4;
    // Keep the picture's colours; false renders it in grey.
    bool colorized = true;
    // The output is at least this many pixels on a side (it is rounded up to whole pixels per
    // module cell, so it is usually a little larger).
    int min_side_px = 1000;
    // The same for an animation, which holds all its frames in memory. An animation also keeps
    // at least 6 pixels a module, which a phone reads from any screen: a long text can make it
    // larger.
    int animated_min_side_px = 540;

    // ---- Limits on the background picture, checked from its header in the read that decodes
    // it; a picture beyond one is refused with ErrorKind::picture_too_large.
    // The most pixels of a picture, or of one frame of an animation (width × height).
    long long max_picture_pixels = kMaxPicturePixels;
    // The most pixels that an animation that is animated holds in all its frames.
    long long max_animation_pixels = kMaxAnimationPixels;
    // The most frames of an animated background that an animated output takes.
    int max_frames = kMaxAnimationFrames;
    // Choose the padding after the text so that its modules, and the error correction that
    // follows from them, agree with the picture where they can. Off, as it loses reads out of
    // focus and under perspective for little fidelity (bench/README.md); bench/scan_quality
    // --fit-free-bits measures it.
    bool fit_free_bits = false;

    // The most threads one call works on at once, the caller's own among them; 0 for as many as
    // the machine has cores.
    int threads = 0;

    // ---- Style: colours, module shapes, a logo and a caption (all off by default).
    Style style;
};

}  // namespace qrpic
