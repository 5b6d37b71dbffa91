#include "qrpic.h"

#include "output_file.h"
#include "pipeline.h"
#include "vips_session.h"

namespace qrpic {

Report make_picture(std::string_view text, std::string_view background_path,
                    std::string_view output_path, const Options& options) {
    start_vips();
    const Format format = format_for(output_path);
    std::string bytes;
    // JPEG and GIF change pixels; the check reads the picture as the file will hold it, and the
    // bytes written are the bytes that were checked.
    auto as_saved = [&](const Image& picture) {
        bytes = encode_picture(picture, format);
        return decode_picture(bytes);
    };
    const Rendering rendering = render_checked(text, background_path, options, as_saved);
    replace_file(output_path, bytes);
    return rendering.report;
}

}  // namespace qrpic
