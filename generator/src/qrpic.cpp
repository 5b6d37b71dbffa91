#include "qrpic.h"

#include "output_file.h"
#include "pipeline.h"
#include "picture_io.h"

namespace qrpic {

Report make_picture(std::string_view text, std::string_view background_path,
                    std::string_view output_path, const Options& options) {
    const Format format = format_for(output_path);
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

void check_picture(std::string_view path) { check_readable(path); }

}  // namespace qrpic
