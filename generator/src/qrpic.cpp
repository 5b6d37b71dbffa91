#include "qrpic.h"

#include <cmath>
#include <new>
#include <string>
#include <system_error>

#include "memory_budget.h"
#include "notices.h"
#include "output_file.h"
#include "pipeline.h"
#include "picture_io.h"

namespace qrpic {

namespace {

[[noreturn]] void refuse_animation(std::string_view background_path, const std::string& reason) {
    throw Error("cannot animate " + std::string(background_path) + ": " + reason +
                "; a .png, .jpg, .tif or .bmp name takes its first frame");
}

// How many frames the output is to have: those of an animated background where the format can
// animate, else one. A background too long or too large to animate is refused here, from its
// header alone.
int frames_to_write(std::string_view background_path, Format format) {
    if (!can_animate(format) || background_path.empty()) return 1;
    const PictureInfo info = probe_picture(background_path);
    if (info.frames > kMaxAnimationFrames)
        refuse_animation(background_path, "it has " + std::to_string(info.frames) +
                                              " frames, more than the " +
                                              std::to_string(kMaxAnimationFrames) +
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

// A GIF frame is checked as its own file shows it, and that frame is what is encoded at the
// end: GIF stores a frame of at most 256 colours exactly, so the animation shows the pixels that
// were checked. WebP is written lossless and shows every frame as it was rendered.
Report make_animation(std::string_view text, std::string_view background_path,
                      std::string_view output_path, const Options& options, Format format) {
    auto as_saved = [&](Image frame) {
        if (keeps_pixels(format)) return frame;
        Picture alone;
        alone.frames.push_back({std::move(frame), 0});
        return decode_frames(encode_picture(alone, format, 1)).front();
    };
    const AnimatedRendering rendering =
        render_animation_checked(text, background_path, options, as_saved);
    replace_file(output_path, encode_picture(rendering.picture, format, options.threads));
    return rendering.report;
}

Report make_still(std::string_view text, std::string_view background_path,
                  std::string_view output_path, const Options& options, Format format) {
    std::string bytes;
    // JPEG and GIF change pixels; the check reads the picture as the file will hold it, and the
    // bytes written are the bytes that were checked.
    auto as_saved = [&](const Image& picture) {
        bytes = encode_picture(Picture{{Frame{picture, 0}}, 0}, format);
        return decode_frames(bytes).front();
    };
    const Rendering rendering = render_checked(text, background_path, options, as_saved);
    replace_file(output_path, bytes);
    return rendering.report;
}

// The picture made, whatever the background; running out of memory becomes one line.
Report picture_made(std::string_view text, std::string_view background_path,
                    std::string_view output_path, const Options& options) {
    try {
        const Format format = format_for(output_path);
        if (frames_to_write(background_path, format) > 1)
            return make_animation(text, background_path, output_path, options, format);
        return make_still(text, background_path, output_path, options, format);
    } catch (const std::bad_alloc&) {
        throw Error("cannot make " + std::string(output_path) + ": there is not enough memory");
    } catch (const std::system_error& e) {
        // A thread that could not start: the address space or the process limit is spent.
        throw Error("cannot make " + std::string(output_path) +
                    ": there is not enough memory (" + e.what() + ")");
    }
}

}  // namespace

Report make_picture(std::string_view text, std::string_view background_path,
                    std::string_view output_path, const Options& options) {
    take_notices();  // left by a call that failed
    Report report = picture_made(text, background_path, output_path, options);
    report.notices = take_notices();
    return report;
}

std::string file_type_for(std::string_view output_path) {
    switch (format_for(output_path)) {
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
