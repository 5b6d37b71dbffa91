// qrpic: QR Code pictures drawn over a background picture.
//
// The public header of the generator, with the ones under qrpic/ that it includes. A caller
// hands it a text and a background picture, as a file or in memory; it encodes the text,
// renders the symbol over the picture so that the picture stays visible and the code still
// scans, checks that the result reads back, and writes the file or gives the picture. Like
// qrcodegen and zxing-cpp, it has levels: make_picture does everything; load_picture,
// decode_picture, render and encode_picture are its steps, for pictures held in memory.
// Everything else in the library is an implementation detail.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qrpic/error.h"
#include "qrpic/export.h"
#include "qrpic/options.h"
#include "qrpic/picture.h"
#include "qrpic/report.h"
#include "qrpic/version.h"

namespace qrpic {

// QRPIC_VERSION, the version of the library that the caller runs.
QRPIC_API const char* version();

// ---- Set-up and threads
//
// initialize() sets up, once for the process, what the picture library needs: on Linux, libvips
// started with its untrusted loaders (PDF, SVG, ImageMagick and the like) blocked, two threads
// of its own per picture, no cache, decoding held in memory (never in a file in $TMPDIR), its
// warnings kept off the console, and glibc's malloc limited to 8 arenas; on Windows nothing is
// needed. Call it once at the start of the program, before other threads use the library; a
// later call does nothing. Every function below calls it first, so a program that does not call
// it gets the same set-up at its first call, from whatever thread makes it. Throws Error
// (ErrorKind::failure) when the picture library cannot start.
//
// Once it has run, every function of this header may be called from several threads at once,
// each call with its own arguments: none keeps state from one call to the next. One call works
// on up to Options::threads threads. Two calls that write the same output file at once leave one
// of the two pictures there, whole.
QRPIC_API void initialize();

// How many make_picture calls this process can run at once and keep to the memory it has: the
// memory left to it (address-space and data limits, its control group, the machine's available
// memory) over the most that one call takes, at least 1. Read it when the calls start: it follows
// what other processes leave.
QRPIC_API int parallel_pictures();

// ---- High level: a file in, a file out

// Encodes `text` (UTF-8, any Unicode) at Options::level in the smallest version of
// Options::min_version to max_version that holds it, draws it over the picture at
// `background_path` and writes the picture to `output_path`.
//
// - Non-ASCII text is declared UTF-8 in the code; bytes that are not UTF-8 are encoded as they
//   are, undeclared. A NUL is a byte like any other.
// - An empty `background_path` gives a plain dark-on-white code.
// - The image format follows the extension of `output_path` (format_for).
// - An animated background (GIF or WebP) with a .gif or .webp output gives an animation: one
//   code over every frame, with the background's frame delays and loop count, every frame
//   checked as below, at Options::animated_min_side_px. Other formats take its first frame.
// - The file appears only when everything succeeded: it is written beside its final place,
//   unnamed where the system allows, and given its name at the end, so a failure or a signal
//   never leaves a partial file or damages an existing one.
// - The picture is decoded again, also after a simulated phone-camera capture, before it is
//   written; a picture that does not read back is never saved.
//
// - The background is read once: its header is held to the limits of Options
//   (max_picture_pixels; max_frames and max_animation_pixels where it is animated) before any of
//   it is decoded.
//
// Throws Error on any failure, its kind saying which: a text too long for any version allowed,
// a background that is not a readable picture, is beyond the limits, or would take more memory
// to decode than the generator gives it or the process has, a file that cannot be written,
// memory running out, an option out of its range.
QRPIC_API Report make_picture(std::string_view text, std::string_view background_path,
                              std::string_view output_path, const Options& options = {});

// ---- Middle level: pictures in memory
//
// The steps of make_picture one by one, none of them touching the file system but
// load_picture: a program that has its pictures in memory, or writes them itself, uses these.

// The picture file at `path`, decoded whole at its own size, as make_picture reads a
// background: upright by its EXIF orientation, in sRGB through its colour profile, flattened
// onto white where it is transparent, every frame of an animation (each drawn over the ones
// before, with its delay and the loop count). Throws Error naming the file when it cannot be
// read or is beyond the limits of `options` (an animation of more than max_frames frames or
// max_animation_pixels pixels among them).
QRPIC_API Picture load_picture(std::string_view path, const Options& options = {});

// The picture file held in `bytes`, decoded as a viewer shows it: every frame of an animation,
// in sRGB, flattened onto white, each with its delay, and the animation's loop count as
// load_picture gives them. Throws Error when the bytes are no picture it reads or are beyond
// the limits of `options`, as load_picture.
QRPIC_API Picture decode_picture(const std::string& bytes, const Options& options = {});

// A rendered picture and what was made.
struct Rendered {
    Picture picture;  // one frame, or one per frame of an animated background
    Report report;
};

// The code of `text` drawn over `background` (nullptr: a plain dark-on-white code), scaled to
// cover the code and cropped where its subject is, and checked to read back as a file of
// `format` would hold it, also after a simulated phone capture. An animated background gives
// an animation where `format` can hold one (GIF, WebP), else its first frame is used; all
// frames are of one size. encode_picture(rendered.picture, format) then gives the file: the
// bytes that make_picture writes over the file that load_picture read the background from,
// where that file decodes at its own size (make_picture has a large JPEG, WebP or HEIF decoded
// shrunk, at about the size it needs) and has no colour profile but sRGB. Throws Error as
// make_picture does, but for the file.
QRPIC_API Rendered render(std::string_view text, const Picture* background,
                          const Options& options = {}, Format format = Format::png);

// `picture` as the bytes of a file of `format`: lossless where the format allows, JPEG at high
// quality without chroma subsampling, GIF with a palette of its own for every frame and no
// dithering. Several frames make an animation where the format holds one, with their delays
// and the loop count; other formats take the first frame. Throws Error when it cannot encode.
QRPIC_API std::string encode_picture(const Picture& picture, Format format,
                                     const Options& options = {});

// The format that a file named `path` is written in, by its extension compared
// case-insensitively: .png, .jpg/.jpeg, .webp, .gif, .tif/.tiff, .bmp; any other name, or none,
// gets PNG.
QRPIC_API Format format_for(std::string_view path);

// The extension that names the format make_picture writes under `output_path`, with its dot:
// ".png", ".jpg", ".webp", ".gif", ".tif" or ".bmp". A name without a picture extension, or
// with another one, gets ".png", the format it is written in.
QRPIC_API std::string file_type_for(std::string_view output_path);

// ---- Style

// The colour that `text` names: "#rrggbb", "#rgb" or a CSS colour name ("navy",
// "rebeccapurple"), in any case; nothing for anything else.
QRPIC_API std::optional<Colour> colour_named(std::string_view text);

// Why the colours of `style` would not make a code that reads (dark and light, or dark and
// margin, too alike or the wrong way round), in one line naming them, and the Style fields to
// change ("dark", "light", "finder", "quiet"); an empty message where they would. make_picture
// and render refuse such a style with ErrorKind::invalid_options and this message.
struct StyleCheck {
    std::string message;
    std::vector<std::string> fields;
};
QRPIC_API StyleCheck check_style_colours(const Style& style);

// Decodes every pixel of the picture file at `path`, as a viewer will. Throws Error naming the
// file when it cannot.
QRPIC_API void check_picture(std::string_view path);

}  // namespace qrpic
