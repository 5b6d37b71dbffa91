#include "vips_session.h"

#include "qrpic.h"

namespace qrpic {

void start_vips() {
    static const bool started = [] {
        if (VIPS_INIT("qrpic") != 0) return false;
        // Pictures come from anywhere: keep the loaders that are not fuzzed for hostile input
        // (PDF, SVG, ImageMagick and the like) out of reach.
        vips_block_untrusted_set(TRUE);
        // Failures reach the caller as errors; libvips's own warnings about damaged files
        // would only add lines to the console.
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING,
                          [](const char*, GLogLevelFlags, const char*, void*) {}, nullptr);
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
