#include "vips_session.h"

#include "qrpic.h"

namespace qrpic {

void start_vips() {
    static const bool started = [] {
        if (VIPS_INIT("qrpic") != 0) return false;
        // Pictures come from anywhere: keep the loaders that are not fuzzed for hostile input
        // (PDF, SVG, ImageMagick and the like) out of reach.
        vips_block_untrusted_set(TRUE);
        return true;
    }();
    if (!started) throw Error("cannot start the image library libvips");
}

std::string first_line(const vips::VError& error) {
    std::string text = error.what();
    text = text.substr(0, text.find('\n'));
    return text.empty() ? "unknown libvips error" : text;
}

}  // namespace qrpic
