#include "qrpic.h"

#include <cmath>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include <algorithm>

#include "background.h"
#include "gif_encoder.h"
#include "gif_writer.h"
#include "memory_budget.h"
#include "output_file.h"
#include "pipeline.h"
#include "picture_io.h"

namespace qrpic {

namespace {

[[noreturn]] void refuse_animation(std::string_view background_path, const std::string& reason) {
    throw Error(ErrorKind::picture_too_large,
                "cannot animate " + std::string(background_path) + ": " + reason +
                "; a .png, .jpg, .tif or .bmp name takes its first frame");
}

// How many frames the output is to have: those of an animated background where the format can
// animate, else one. A background too long or too large to animate is refused here, from its
// header alone.
int frames_to_write(std::string_view background_path, Format format, int max_frames) {
    if (!can_animate(format) || background_path.empty()) return 1;
    const PictureInfo info = probe_picture(background_path);
    if (info.frames > max_frames)
        refuse_animation(background_path, "it has " + std::to_string(info.frames) +
                                              " frames, more than the " +
                                              std::to_string(max_frames) +
                                              " this program animates");
    const double pixels = double(info.frames) * info.width * info.height;
    if (info.frames > 1 && pixels > double(kMaxAnimationPixels))
        refuse_animation(background_path,
                         "its " + std::to_string(info.frames) + " frames of " +
                             std::to_string(info.width) + "x" + std::to_string(info.height) +
                             " pixels hold " + std::to_string(std::llround(pixels / 1e6)) +
                             " megapixels, more than the " +
                             std::to_string(kMaxAnimationPixels / 1000000) +
                             " this program animates");
    return info.frames;
}

// `format`'s file of one picture decoded again: what the check reads is what the file holds.
Image as_saved_in(Format format, const Image& picture) {
    if (keeps_pixels(format)) return picture;
    return decode_frames(encode_file(Picture{{Frame{picture, 0}}, 0, {}}, format, 1)).front();
}

// A GIF frame is checked as its own file shows it, and that frame is what is encoded at the
// end: GIF stores a frame of at most 256 colours exactly, so the animation shows the pixels that
// were checked. WebP is written lossless and shows every frame as it was rendered.
AnimatedRendering animation_checked(std::string_view text, const Background& background,
                                    const Options& options, Format format, bool keep_bytes) {
    return render_animation_checked(
        text, background, options, [&](const Image& frame, int delay_ms) {
            if (format != Format::gif) return SavedPicture{{}, as_saved_in(format, frame)};
            GifFrame saved = gif_frame_saved(frame, delay_ms, true);
            if (!keep_bytes) saved.block.clear();
            return SavedPicture{std::move(saved.block), std::move(saved.picture)};
        });
}

Rendered animation(std::string_view text, const Background& background, const Options& options,
                   Format format) {
    AnimatedRendering rendering = animation_checked(text, background, options, format, false);
    return {std::move(rendering.picture), std::move(rendering.report)};
}

// JPEG and GIF change pixels; the check reads the picture as the file will hold it.
Rendered still(std::string_view text, const Background* background, const Options& options,
               Format format) {
    Rendering rendering = render_checked(
        text, background, options,
        [&](const Image& picture) { return SavedPicture{{}, as_saved_in(format, picture)}; });
    return {Picture{{Frame{std::move(rendering.picture), 0}}, 0, {}}, std::move(rendering.report)};
}

Report make_animation(std::string_view text, std::string_view background_path,
                      std::string_view output_path, const Options& options, Format format) {
    // A GIF's frames are kept as the blocks that were checked, and the file is only those
    // joined; an animation whose frames were all kept as pixels is encoded from them.
    const AnimatedRendering rendering = animation_checked(
        text, background_file(background_path, options), options, format, true);
    const bool as_blocks = format == Format::gif;
    if (as_blocks) {
        const int side = rendering.report.side_px;
        replace_file(output_path,
                     gif_of_blocks(side, side, rendering.picture.loop, rendering.frame_bytes));
    } else {
        replace_file(output_path, encode_file(rendering.picture, format, options.threads));
    }
    return rendering.report;
}

Report make_still(std::string_view text, std::string_view background_path,
                  std::string_view output_path, const Options& options, Format format) {
    // The bytes written are the bytes that were checked.
    auto as_saved = [format](const Image& picture) {
        std::string bytes = encode_file(Picture{{Frame{picture, 0}}, 0, {}}, format);
        Image decoded = decode_frames(bytes).front();
        return SavedPicture{std::move(bytes), std::move(decoded)};
    };
    const Background background = background_file(background_path, options);
    const Rendering rendering =
        render_checked(text, background_path.empty() ? nullptr : &background, options, as_saved);
    replace_file(output_path, rendering.file);
    return rendering.report;
}

void check_options(const Options& options) {
    auto refuse = [](const std::string& what) {
        throw Error(ErrorKind::invalid_options, "the options ask for " + what);
    };
    if (options.mask < -1 || options.mask > 7) refuse("mask " + std::to_string(options.mask));
    if (options.quiet_zone_modules < 0 || options.quiet_zone_modules > 40)
        refuse("a quiet zone of " + std::to_string(options.quiet_zone_modules) + " modules");
    for (int side : {options.min_side_px, options.animated_min_side_px})
        if (side < 1 || side > 16384) refuse("a side of " + std::to_string(side) + " pixels");
    if (options.max_frames < 1) refuse("at most " + std::to_string(options.max_frames) + " frames");
    if (options.threads < 0) refuse(std::to_string(options.threads) + " threads");
}

// `work`, with running out of memory as one line saying what could not be made.
template <typename Work>
auto out_of_memory_said(const std::string& what, const Work& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::out_of_memory,
                    "cannot make " + what + ": there is not enough memory");
    } catch (const std::system_error& e) {
        // A thread that could not start: the address space or the process limit is spent.
        throw Error(ErrorKind::out_of_memory,
                    "cannot make " + what + ": there is not enough memory (" + e.what() + ")");
    }
}

// The picture made, whatever the background; running out of memory becomes one line.
Report picture_made(std::string_view text, std::string_view background_path,
                    std::string_view output_path, const Options& options) {
    check_options(options);
    try {
        const Format format = format_of(output_path);
        if (frames_to_write(background_path, format, options.max_frames) > 1)
            return make_animation(text, background_path, output_path, options, format);
        return make_still(text, background_path, output_path, options, format);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::out_of_memory,
                    "cannot make " + std::string(output_path) + ": there is not enough memory");
    } catch (const std::system_error& e) {
        // A thread that could not start: the address space or the process limit is spent.
        throw Error(ErrorKind::out_of_memory, "cannot make " + std::string(output_path) +
                    ": there is not enough memory (" + e.what() + ")");
    }
}

}  // namespace

void initialize() { start_picture_io(); }

Report make_picture(std::string_view text, std::string_view background_path,
                    std::string_view output_path, const Options& options) {
    return picture_made(text, background_path, output_path, options);
}

Picture load_picture(std::string_view path, const Options& options) {
    check_options(options);
    return out_of_memory_said(std::string(path), [&] {
        const PictureInfo info = probe_picture(path);
        if (info.frames > options.max_frames)
            throw Error(ErrorKind::picture_too_large,
                        "cannot read " + std::string(path) + ": it has " +
                            std::to_string(info.frames) + " frames, more than the " +
                            std::to_string(options.max_frames) + " asked for");
        // At its own size: its shorter side, and no cut however long it is.
        return load_cover(path, std::min(info.width, info.height), 1e9, true, options.threads);
    });
}

Picture decode_picture(const std::string& bytes) {
    return out_of_memory_said("the picture", [&] {
        Picture picture;
        for (Image& frame : decode_frames(bytes)) picture.frames.push_back({std::move(frame), 0});
        return picture;
    });
}

Rendered render(std::string_view text, const Picture* background, const Options& options,
                Format format) {
    check_options(options);
    if (background != nullptr && background->frames.empty())
        throw Error(ErrorKind::unreadable_picture, "the background picture has no frames");
    return out_of_memory_said("the picture", [&] {
        const Background placed{"the picture", [&](int side, bool all_frames) {
                                    Picture picture = *background;
                                    if (!all_frames) picture.frames.resize(1);
                                    return place_decoded(picture, side, options.colorized);
                                }};
        if (background != nullptr && background->frames.size() > 1 && can_animate(format)) {
            if (int(background->frames.size()) > options.max_frames)
                throw Error(ErrorKind::picture_too_large,
                            "cannot animate the picture: it has " +
                                std::to_string(background->frames.size()) +
                                " frames, more than the " + std::to_string(options.max_frames) +
                                " asked for");
            return animation(text, placed, options, format);
        }
        return still(text, background == nullptr ? nullptr : &placed, options, format);
    });
}

std::string encode_picture(const Picture& picture, Format format, const Options& options) {
    check_options(options);
    if (picture.frames.empty()) throw Error(ErrorKind::failure, "the picture has no frames");
    return out_of_memory_said("the picture", [&] {
        return encode_file(picture, format, options.threads);
    });
}

Format format_for(std::string_view path) { return format_of(path); }

std::string file_type_for(std::string_view output_path) {
    switch (format_of(output_path)) {
    case Format::jpeg: return ".jpg";
    case Format::webp: return ".webp";
    case Format::gif: return ".gif";
    case Format::tiff: return ".tif";
    case Format::bmp: return ".bmp";
    case Format::png: break;
    }
    return ".png";
}

void check_picture(std::string_view path) { check_readable(path); }

const char* version() { return QRPIC_VERSION; }

int parallel_pictures() { return pictures_at_once(); }

}  // namespace qrpic
