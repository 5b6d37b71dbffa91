// qrpic: QR Code pictures drawn over a background picture.
//
// The one public header of the generator. A caller hands it a text, the path of a background
// picture and an output file name; it encodes the text, renders the symbol over the picture so
// that the picture stays visible and the code still scans, checks that the result reads back,
// and writes the file. Everything else in the library is an implementation detail.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qrpic/export.h"
#include "qrpic/version.h"

namespace qrpic {

// QRPIC_VERSION, the version of the library that the caller runs.
QRPIC_API const char* version();

// Every failure of the generator. what() is one line saying what failed and, where there is
// one, with which file.
class QRPIC_API Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How much of the code may be lost and still read: about 7, 15, 25 and 30 per cent of it. A
// lower level takes fewer modules, so larger ones at the same size; a higher one survives more of
// the picture showing through.
enum class Level { L, M, Q, H };

struct Options {
    Level level = Level::H;
    // Keep the picture's colours; false renders it in grey.
    bool colorized = true;
    // The output is at least this many pixels on a side (it is rounded up to whole pixels per
    // module cell, so it is usually a little larger).
    int min_side_px = 1000;
    // The same for an animation, which holds all its frames in memory: 100 frames at 540 px
    // are 100 × 540² × 3 bytes = 87 MB a copy, against 350 MB at 1080 px. An animation also
    // keeps at least 6 pixels a module, which a phone reads from any screen: a long text can
    // make it larger.
    int animated_min_side_px = 540;
    // The most threads one call works on at once, the caller's own among them; 0 for as many as
    // the machine has cores.
    int threads = 0;
};

// How many make_picture calls this process can run at once and keep to the memory it has: the
// memory left to it (address-space and data limits, its control group, the machine's available
// memory) over the most that one call takes, at least 1. Read it when the calls start: it follows
// what other processes leave.
QRPIC_API int parallel_pictures();

// Animated backgrounds with more frames than this are refused when the output animates;
// output formats without animation take the first frame of any. The generator holds every frame
// twice, as background and as rendering, about 1.7 MB a frame at 540 px (the RGB alone is
// 540² × 3 bytes = 0.87 MB): 300 frames take 630 MB at their peak, 100 frames 275 MB. 300
// frames are 12 s at 25 frames a second, more than an animation meant to be scanned needs.
constexpr int kMaxAnimationFrames = 300;

// What one call produced.
struct Report {
    int version = 0;       // QR Code version, 1 to 40
    int mask = 0;          // mask pattern, 0 to 7
    int side_px = 0;       // width and height of the written picture
    int passes = 0;        // render passes until the picture read back (1 unless it had to
                           // strengthen the code)
    int frames = 1;        // frames written; more than one for an animation
    // What this platform could not keep of the background picture, one line each naming the
    // file (a colour profile that its colour engine does not apply); the picture is made
    // without it.
    std::vector<std::string> notices;
};

// Encodes `text` (UTF-8, any Unicode) at error-correction level H in the smallest version that
// holds it, draws it over the picture at `background_path` and writes the picture to
// `output_path`.
//
// - Non-ASCII text is declared UTF-8 in the code; bytes that are not UTF-8 are encoded as they
//   are, undeclared. A NUL is a byte like any other.
// - An empty `background_path` gives a plain dark-on-white code.
// - The image format follows the extension of `output_path`, compared case-insensitively:
//   .png, .jpg/.jpeg, .webp, .gif, .tif/.tiff, .bmp; any other name gets PNG content.
// - An animated background (GIF or WebP) with a .gif or .webp output gives an animation: one
//   code over every frame, with the background's frame delays and loop count, every frame
//   checked as below, at Options::animated_min_side_px. Other formats take its first frame.
// - The file appears only when everything succeeded: it is written beside its final place,
//   unnamed where the system allows, and given its name at the end, so a failure or a signal
//   never leaves a partial file or damages an existing one.
// - The picture is decoded again, also after a simulated phone-camera capture, before it is
//   written; a picture that does not read back is never saved.
//
// Throws Error on any failure: a text too long for any version, a background that is not a
// readable picture or would take more memory to decode than the generator gives it or the
// process has, an animation of more than kMaxAnimationFrames frames or too many pixels to
// animate, a file that cannot be written, memory running out.
QRPIC_API Report make_picture(std::string_view text, std::string_view background_path,
                              std::string_view output_path, const Options& options = {});

// The extension that names the format make_picture writes under `output_path`, with its dot:
// ".png", ".jpg", ".webp", ".gif", ".tif" or ".bmp". A name without a picture extension, or
// with another one, gets ".png", the format it is written in.
QRPIC_API std::string file_type_for(std::string_view output_path);

// Decodes every pixel of the picture file at `path`, as a viewer will. Throws Error naming the
// file when it cannot.
QRPIC_API void check_picture(std::string_view path);

}  // namespace qrpic
