#include "pipeline.h"

#include <algorithm>
#include <array>

#include "background.h"
#include "camera.h"
#include "readback.h"
#include "render.h"
#include "symbol.h"

namespace qrpic {
namespace {

// Each pass pushes harder than the one before; the last one leaves the picture only its hue.
constexpr std::array<Strength, 4> passes = {{
    {36, 0.40},
    {56, 0.50},
    {80, 0.60},
    {255, 1.00},
}};

constexpr std::uint32_t capture_seed = 0x51c0de;

bool capture_reads_back(const Image& picture, std::string_view text, int module_px) {
    const Image captured = camera::phone_capture(picture, {double(module_px)}, capture_seed);
    return read_with_zxing(captured) == text;
}

// What a rendering must pass: it reads as it will be saved, and after the phone capture too,
// unless even the plain code fails that capture (zxing-cpp misses some very small and very
// large symbols at 4 pixels per module), since no rendering can then do better.
class ReadBackCheck {
public:
    ReadBackCheck(std::string_view text, const Symbol& symbol, const Layout& layout)
        : text_(text), module_px_(layout.module_px()),
          capture_counts_(capture_reads_back(render_plain(symbol, layout), text, module_px_)) {}

    bool passes(const Image& saved) const {
        return read_with_zxing(saved) == text_ &&
               (!capture_counts_ || capture_reads_back(saved, text_, module_px_));
    }

private:
    std::string_view text_;
    int module_px_;
    bool capture_counts_;
};

const Symbol& best_mask(const std::array<Symbol, 8>& symbols, const Backdrop& backdrop) {
    return *std::min_element(symbols.begin(), symbols.end(), [&](const Symbol& a, const Symbol& b) {
        return disagreement(a, backdrop) < disagreement(b, backdrop);
    });
}

}  // namespace

Rendering render_checked(std::string_view text, std::string_view background_path,
                         const Options& options, const std::function<Image(const Image&)>& as_saved) {
    const Encoding encoding = encode_text(text);
    const std::array<Symbol, 8>& symbols = encoding.by_mask;
    auto saved = [&](const Image& picture) { return as_saved ? as_saved(picture) : picture; };
    const Layout layout = layout_for(symbols[0].size, options.min_side_px);
    Rendering rendering;
    rendering.module_px = layout.module_px();
    rendering.quiet_px = layout.quiet_px();
    rendering.symbol_px = layout.symbol_px();
    rendering.report.version = symbols[0].version;
    rendering.report.side_px = layout.side_px();

    if (background_path.empty()) {
        const Symbol& symbol = symbols[std::size_t(encoding.standard_mask)];
        rendering.report.mask = symbol.mask;
        rendering.report.passes = 1;
        rendering.picture = render_plain(symbol, layout);
        if (read_with_zxing(saved(rendering.picture)) != text)
            throw Error("the plain QR Code did not read back");
        return rendering;
    }

    const Backdrop backdrop =
        make_backdrop(place_background(background_path, layout.symbol_px(), options.colorized), layout);
    const Symbol& symbol = best_mask(symbols, backdrop);
    rendering.report.mask = symbol.mask;
    const ReadBackCheck check(text, symbol, layout);
    for (const Strength& strength : passes) {
        ++rendering.report.passes;
        rendering.picture = render_over(symbol, layout, backdrop, strength);
        if (check.passes(saved(rendering.picture))) {
            rendering.background = backdrop.picture;
            return rendering;
        }
    }
    throw Error("could not draw a QR Code over " + std::string(background_path) +
                " that reads back");
}

}  // namespace qrpic
