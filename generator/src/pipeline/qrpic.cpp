#include "qrpic.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include <algorithm>

#include "background.h"
#include "colour.h"
#include "gif_encoder.h"
#include "gif_writer.h"
#include "memory_budget.h"
#include "output_file.h"
#include "pipeline.h"
#include "picture_io.h"
#include "style.h"
#include "vector_output.h"

namespace qrpic {

namespace {

// Makes a refusal of an animation beyond the limits an Error naming what could not be animated.
template <typename Work>
auto animation_refusal_said(const std::string& what, const std::string& hint, const Work& work) {
    try {
        return work();
    } catch (const AnimationRefused& refused) {
        throw Error(ErrorKind::picture_too_large, what + ": " + refused.reason + hint);
    }
}

// `format`'s file of one picture decoded again: what the check reads is what the file holds.
Image as_saved_in(Format format, const Image& picture) {
    if (keeps_pixels(format)) return picture;
    return decode_frames(encode_file(Picture{{Frame{picture, 0}}, 0, {}}, format, 1)).front();
}

// How an animation's frame is checked where `format` animates. A GIF frame is checked as its
// own file shows it, and that frame is what is encoded at the end: GIF stores a frame of at most
// 256 colours exactly, so the animation shows the pixels that were checked. Where `keep_bytes`,
// a GIF frame keeps its block in place of its pixels, far less memory, and the file is only those
// joined. WebP is written lossless and shows every frame as it was rendered.
SaveFrameAs frame_as_saved(Format format, bool keep_bytes) {
    if (!can_animate(format)) return {};
    return [format, keep_bytes](const Image& frame, int delay_ms) {
        if (format != Format::gif) return SavedPicture{{}, as_saved_in(format, frame)};
        GifFrame saved = gif_frame_saved(frame, delay_ms, true);
        if (!keep_bytes) saved.block.clear();
        return SavedPicture{std::move(saved.block), std::move(saved.picture)};
    };
}

// The file of a checked animation: its GIF blocks joined, or its frames encoded.
std::string animation_file(const AnimatedRendering& rendering, Format format,
                           const Options& options) {
    if (format == Format::gif) {
        const int side = rendering.report.side_px;
        return gif_of_blocks(side, side, rendering.picture.loop, rendering.frame_bytes);
    }
    return encode_file(rendering.picture, format, options.threads);
}

// The code over `background` as `format` holds it, an animation where the background is one and
// the format animates; the file goes to `*file` where it is given, a still picture's bytes the
// ones that were checked, an animation's frames those that were.
Rendered drawn(std::string_view text, const Background* background, const Options& options,
               Format format, std::string* file) {
    const SaveAs as_saved = [format, file](const Image& picture) {
        if (file == nullptr) return SavedPicture{{}, as_saved_in(format, picture)};
        std::string bytes = encode_file(picture, format);
        // A lossless file holds the pixels it was given: decoding it again would only take
        // time and another picture's memory.
        if (keeps_pixels(format)) return SavedPicture{std::move(bytes), {}};
        Image decoded = decode_frames(bytes).front();
        return SavedPicture{std::move(bytes), std::move(decoded)};
    };
    Drawing drawing = render_either(text, background, options, as_saved,
                                    frame_as_saved(format, file != nullptr));
    if (drawing.animation) {
        if (file != nullptr) *file = animation_file(*drawing.animation, format, options);
        return {std::move(drawing.animation->picture), std::move(drawing.animation->report)};
    }
    if (file != nullptr) *file = std::move(drawing.still->file);
    return {Picture{{Frame{std::move(drawing.still->picture), 0}}, 0, {}},
            std::move(drawing.still->report)};
}

Report make(std::string_view text, std::string_view background_path,
            std::string_view output_path, const Options& options, Format format) {
    const Background background = background_file(background_path, options);
    std::string file;
    const Rendered rendering = animation_refusal_said(
        "cannot animate " + std::string(background_path),
        "; a .png, .jpg, .tif or .bmp name takes its first frame", [&] {
            return drawn(text, background_path.empty() ? nullptr : &background, options, format,
                         &file);
        });
    replace_file(output_path, file);
    return rendering.report;
}

// Print formats, which the picture layer does not know: the name's extension says which.
enum class PrintFormat { none, svg, pdf };

PrintFormat print_format_of(std::string_view path) {
    const std::string extension = lower_extension(path);
    if (extension == ".svg") return PrintFormat::svg;
    if (extension == ".pdf") return PrintFormat::pdf;
    return PrintFormat::none;
}

// The printed side when none is given, and the narrowest module that prints and scans well.
constexpr double kDefaultPrintMm = 50;
constexpr double kMinModuleMm = 0.4;

// The code as a vector picture: flat colours where the shapes go (near-black and near-white
// unless the style names others), checked as the raster embedded in the file holds it (JPEG in
// a PDF).
Report make_print(std::string_view text, std::string_view background_path,
                  std::string_view output_path, Options options, PrintFormat kind) {
    if (!options.style.dark) options.style.dark = Colour{20, 20, 20};
    if (!options.style.light) options.style.light = Colour{240, 240, 240};
    if (!options.style.quiet) options.style.quiet = Colour{255, 255, 255};
    const Format raster = kind == PrintFormat::pdf ? Format::jpeg : Format::png;
    const Background background = background_file(background_path, options);
    Rendering rendering = render_checked(
        text, background_path.empty() ? nullptr : &background, options,
        [&](const Image& picture) { return SavedPicture{{}, as_saved_in(raster, picture)}; });
    VectorPicture vector;
    vector.width_mm = options.style.print_mm > 0 ? options.style.print_mm : kDefaultPrintMm;
    vector.shapes = vector_shapes(rendering.symbol, rendering.layout, rendering.paint,
                                  rendering.quiet_px);
    vector.raster = std::move(rendering.picture);
    const double module_mm = vector.width_mm * rendering.module_px / vector.raster.width;
    if (module_mm < kMinModuleMm) {
        char figure[16];
        std::snprintf(figure, sizeof figure, "%.2f", module_mm);
        rendering.report.notices.push_back(
            std::string(output_path) + " prints its modules " + figure + " mm wide, under the " +
            "0.4 mm that printers and phone cameras hold well; a larger print size helps");
    }
    replace_file(output_path, kind == PrintFormat::pdf ? encode_pdf(vector) : encode_svg(vector));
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
    if (options.max_picture_pixels < 1 || options.max_animation_pixels < 1)
        refuse("pictures of at most " +
               std::to_string(std::min(options.max_picture_pixels, options.max_animation_pixels)) +
               " pixels");
    if (options.threads < 0) refuse(std::to_string(options.threads) + " threads");
    const StyleRefusal colours = colour_refusal(options.style);
    if (!colours.message.empty()) throw Error(ErrorKind::invalid_options, colours.message);
    if (options.style.print_mm < 0 || options.style.print_mm > 10000)
        refuse("a print size of " + std::to_string(options.style.print_mm) + " mm");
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
        const PrintFormat print = print_format_of(output_path);
        if (print != PrintFormat::none)
            return make_print(text, background_path, output_path, options, print);
        return make(text, background_path, output_path, options, format_of(output_path));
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
    const std::string file(path);
    return out_of_memory_said(file, [&] {
        return animation_refusal_said("cannot read the background picture " + file, "", [&] {
            // At its own size: its shorter side, and no cut however long it is.
            CoverRequest request;
            request.side = request.animated_side = kOwnSize;
            request.max_aspect = 1e9;
            request.threads = options.threads;
            request.limits = limits_of(options);
            return load_cover(path, request);
        });
    });
}

Picture decode_picture(const std::string& bytes, const Options& options) {
    check_options(options);
    return out_of_memory_said("the picture", [&] {
        return animation_refusal_said("cannot decode the encoded picture", "", [&] {
            return decode_file(bytes, limits_of(options));
        });
    });
}

Rendered render(std::string_view text, const Picture* background, const Options& options,
                Format format) {
    check_options(options);
    if (background != nullptr) {
        if (background->frames.empty())
            throw Error(ErrorKind::unreadable_picture, "the background picture has no frames");
        const Image& first = background->frames.front().picture;
        for (const Frame& frame : background->frames)
            if (frame.picture.width != first.width || frame.picture.height != first.height ||
                frame.picture.width < 1 || frame.picture.height < 1 ||
                frame.picture.rgb.size() != std::size_t(first.width) * first.height * 3)
                throw Error(ErrorKind::unreadable_picture,
                            "the background picture's frames are not all of one size");
    }
    return out_of_memory_said("the picture", [&] {
        // Placed as a file that holds it is placed, within the same limits.
        const Background placed{"the picture", [&](int side, int animated_side) {
            const Image& first = background->frames.front().picture;
            const PictureInfo info{first.width, first.height, int(background->frames.size())};
            CoverRequest request;
            request.side = side;
            request.animated_side = animated_side;
            const int cover = cover_side(request, info);
            if (animates(request, info)) {
                check_animation(info, limits_of(options));
                return place_decoded(*background, cover, options.colorized, options.threads);
            }
            const Picture still{{background->frames.front()}, background->loop,
                                background->notices};
            return place_decoded(still, cover, options.colorized, options.threads);
        }, {}};
        return animation_refusal_said("cannot animate the picture", "", [&] {
            return drawn(text, background == nullptr ? nullptr : &placed, options, format,
                         nullptr);
        });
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

std::optional<Colour> colour_named(std::string_view text) { return colour_from(text); }

StyleCheck check_style_colours(const Style& style) {
    StyleRefusal refusal = colour_refusal(style);
    return {std::move(refusal.message), std::move(refusal.fields)};
}

const char* version() { return QRPIC_VERSION; }

int parallel_pictures() { return pictures_at_once(); }

}  // namespace qrpic
