#include "pipeline.h"

#include <algorithm>
#include <array>
#include <future>
#include <vector>

#include "background.h"
#include "camera.h"
#include "readback.h"
#include "render.h"
#include "symbol.h"

namespace qrpic {
namespace {

// Each pass pushes harder than the one before; the last one leaves the picture only its hue.
// The first is the weakest that read every capture of the scan-quality set with both decoders.
constexpr std::array<Strength, 4> passes = {{
    {28, 0.40},
    {48, 0.50},
    {80, 0.60},
    {255, 1.00},
}};

// Captures differ with their noise; a few of them tell a sturdy rendering from a lucky one.
constexpr std::array<std::uint32_t, 3> capture_seeds = {0x51c0de, 0xca3e7a, 0x7e1e90};

// Whether every capture reads: the phone captures and one out of focus.
bool captures_read(const Image& picture, std::string_view text, int module_px) {
    const camera::View view = camera::camera_view(picture, {double(module_px)});
    std::vector<std::future<bool>> reads;
    for (std::uint32_t seed : capture_seeds)
        reads.push_back(std::async(std::launch::async, [&, seed] {
            return read_with_zxing(camera::phone_capture(view.picture, view.geometry, seed)) == text;
        }));
    reads.push_back(std::async(std::launch::async, [&] {
        return read_with_zxing(camera::out_of_focus(view.picture, view.geometry)) == text;
    }));
    bool all = true;
    for (auto& read : reads) all = read.get() && all;
    return all;
}

// What a rendering must pass: it reads as it will be saved, and every capture of it reads, as
// every capture of the plain code does. zxing-cpp misses some captures of very small and very
// large plain symbols at 4 pixels per module; there the captures cannot judge the rendering, and
// only the saved picture is read.
class ReadBackCheck {
public:
    // The plain code's captures are read while the first pass renders.
    ReadBackCheck(std::string_view text, const Symbol& symbol, const Layout& layout)
        : text_(text), module_px_(layout.module_px()),
          captures_count_(std::async(std::launch::async, [text, &symbol, layout] {
                              return captures_read(render_plain(symbol, layout), text,
                                                   layout.module_px());
                          }).share()) {}

    // Whether `picture` reads as `saved` gives it back from its file. The picture as rendered
    // is read while it is saved: where the file gives back the same pixels, as lossless formats
    // do, that reading stands, and only other pixels are read again.
    template <typename Saved>
    bool passes(const Image& picture, const Saved& saved) const {
        std::future<bool> rendered = std::async(std::launch::async, [&] { return reads(picture); });
        const Image file = saved(picture);
        const bool same = file.width == picture.width && file.height == picture.height &&
                          file.rgb == picture.rgb;
        const bool rendered_reads = rendered.get();
        return same ? rendered_reads : reads(file);
    }

private:
    bool reads(const Image& picture) const {
        return read_with_zxing(picture) == text_ &&
               (!captures_count_.get() || captures_read(picture, text_, module_px_));
    }

    std::string_view text_;
    int module_px_;
    std::shared_future<bool> captures_count_;
};

const Symbol& best_mask(const std::array<Symbol, 8>& symbols, const Backdrop& backdrop) {
    std::array<double, 8> costs{};
    for (std::size_t mask = 0; mask < symbols.size(); ++mask)
        costs[mask] = disagreement(symbols[mask], backdrop);
    return symbols[std::size_t(std::min_element(costs.begin(), costs.end()) - costs.begin())];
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
        if (check.passes(rendering.picture, saved)) {
            rendering.background = backdrop.picture;
            return rendering;
        }
    }
    throw Error("could not draw a QR Code over " + std::string(background_path) +
                " that reads back");
}

}  // namespace qrpic
