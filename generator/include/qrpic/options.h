// How the generator is to make a picture. The defaults give the program's own pictures.
#pragma once

namespace qrpic {

// How much of the code may be lost and still read: about 7, 15, 25 and 30 per cent of it. A
// lower level takes fewer modules, so larger ones at the same size; a higher one survives more of
// the picture showing through.
enum class Level { L, M, Q, H };

// Animated backgrounds with more frames than this are refused when the output animates (the
// README's budget table says what 300 frames take); output formats without animation take the
// first frame of any.
constexpr int kMaxAnimationFrames = 300;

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
    // The most frames of an animated background that an animated output takes; more are refused.
    int max_frames = kMaxAnimationFrames;
    // Choose the padding after the text so that its modules, and the error correction that
    // follows from them, agree with the picture where they can. Off, as it lost reads of the
    // scan-quality set (bench/README.md); bench/scan_quality --fit-free-bits measures it.
    bool fit_free_bits = false;
    // The most threads one call works on at once, the caller's own among them; 0 for as many as
    // the machine has cores.
    int threads = 0;
};

}  // namespace qrpic
