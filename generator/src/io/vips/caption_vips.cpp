// Captions on Linux: Pango through libvips's text operation, with fontconfig's fallback fonts
// for scripts and emoji that the default font lacks.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "caption.h"
#include "qrpic/error.h"
#include "vips_session.h"

namespace qrpic {
namespace {

// The text as Pango markup, which libvips always reads it as: its own characters only.
std::string markup_of(const std::string& text, const Colour& ink) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", ink.r, ink.g, ink.b);
    std::string markup = std::string("<span foreground=\"") + colour + "\">";
    for (char c : text) {
        switch (c) {
        case '&': markup += "&amp;"; break;
        case '<': markup += "&lt;"; break;
        case '>': markup += "&gt;"; break;
        case '"': markup += "&quot;"; break;
        case '\'': markup += "&apos;"; break;
        default: markup += c;
        }
    }
    return markup + "</span>";
}

}  // namespace

Image caption_text(const std::string& text, int max_width, int max_height, const Colour& ink,
                   const Colour& background) {
    VipsImage* rendered = nullptr;
    // A font size far above the band's lets libvips shrink it to fit the box.
    if (vips_text(&rendered, markup_of(text, ink).c_str(), "font", "sans 200", "width", max_width,
                  "height", max_height, "rgba", TRUE, "align", VIPS_ALIGN_CENTRE, nullptr) != 0) {
        const std::string message = vips_error_buffer();
        vips_error_clear();
        throw Error(ErrorKind::failure, "cannot draw the caption: " + message);
    }
    vips::VImage rgba(rendered);
    const int width = std::min(rgba.width(), max_width), height = std::min(rgba.height(), max_height);
    const vips::VImage bytes = rgba.cast(VIPS_FORMAT_UCHAR);
    std::size_t size = 0;
    std::unique_ptr<std::uint8_t, void (*)(void*)> memory(
        static_cast<std::uint8_t*>(bytes.write_to_memory(&size)), g_free);
    Image out(std::max(1, width), std::max(1, height));
    const Colour over[1] = {background};
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const std::uint8_t* source = memory.get() + (std::size_t(y) * rgba.width() + x) * 4;
            std::uint8_t* pixel = out.at(x, y);
            const int alpha = bytes.bands() == 4 ? source[3] : 255;
            const std::uint8_t back[3] = {over[0].r, over[0].g, over[0].b};
            for (int c = 0; c < 3; ++c)
                pixel[c] = std::uint8_t((source[c] * alpha + back[c] * (255 - alpha) + 127) / 255);
        }
    return out;
}

}  // namespace qrpic
