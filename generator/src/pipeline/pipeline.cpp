#include "pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "background.h"
#include "camera.h"
#include "parallel.h"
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

// An animation is never drawn under this many pixels a cell: 6 a module, which a phone reads
// from any screen.
constexpr int min_animated_cell_px = 2;

// Whether every capture reads: the phone captures with these seeds and one out of focus.
// `launch` says whether they run on threads of their own or one after the other, where the
// caller runs several checks at once.
bool captures_read(const Image& picture, std::string_view text, int module_px,
                   const std::vector<std::uint32_t>& seeds, std::launch launch) {
    const camera::View view = camera::camera_view(picture, {double(module_px)});
    std::vector<std::future<bool>> reads;
    for (std::uint32_t seed : seeds)
        reads.push_back(std::async(launch, [&, seed] {
            return read_code(camera::phone_capture(view.picture, view.geometry, seed)) == text;
        }));
    reads.push_back(std::async(launch, [&] {
        return read_code(camera::out_of_focus(view.picture, view.geometry)) == text;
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
    // On a single thread, every read runs in turn on the caller's.
    ReadBackCheck(std::string_view text, const Symbol& symbol, const Layout& layout, int threads)
        : text_(text), module_px_(layout.module_px()),
          launch_(threads_for(threads) > 1 ? std::launch::async : std::launch::deferred),
          captures_count_(std::async(launch_, [this, text, &symbol, layout] {
                              return captures_read(render_plain(symbol, layout), text,
                                                   layout.module_px(), all_seeds(), launch_);
                          }).share()) {}

    // Whether `picture` reads as `saved` gives it back from its file. The picture as rendered
    // is read while it is saved: where the file gives back the same pixels, as lossless formats
    // do, that reading stands, and only other pixels are read again.
    template <typename Saved>
    bool passes(const Image& picture, const Saved& saved) const {
        std::future<bool> rendered = std::async(launch_, [&] { return reads(picture); });
        const Image file = saved(picture);
        const bool same = file.width == picture.width && file.height == picture.height &&
                          file.rgb == picture.rgb;
        const bool rendered_reads = rendered.get();
        return same ? rendered_reads : reads(file);
    }

    // The check of frame `index` of an animation as its file shows it, run beside the other
    // frames' checks: one phone capture, whose noise takes turns with the frames, and the one
    // out of focus. Neighbouring frames are alike and a phone sees many of them, so the
    // animation still meets every seed; all three on every frame would add a fifth to an
    // animation's time.
    bool frame_passes(const Image& saved, int index) const {
        const std::vector<std::uint32_t> seed{
            capture_seeds[std::size_t(index) % capture_seeds.size()]};
        return read_code(saved) == text_ &&
               (!captures_count_.get() ||
                captures_read(saved, text_, module_px_, seed, std::launch::deferred));
    }

private:
    static std::vector<std::uint32_t> all_seeds() {
        return {capture_seeds.begin(), capture_seeds.end()};
    }

    bool reads(const Image& picture) const {
        return read_code(picture) == text_ &&
               (!captures_count_.get() ||
                captures_read(picture, text_, module_px_, all_seeds(), launch_));
    }

    std::string_view text_;
    int module_px_;
    std::launch launch_;
    std::shared_future<bool> captures_count_;
};

// The mask whose modules disagree least with the backdrops, all frames of an animation
// counted, unless the options name one.
const Symbol& best_mask(const std::array<Symbol, 8>& symbols,
                        const std::vector<Backdrop>& backdrops, const Options& options) {
    if (options.mask >= 0) return symbols[std::size_t(options.mask)];
    std::array<double, 8> costs{};
    for (std::size_t mask = 0; mask < symbols.size(); ++mask)
        for (const Backdrop& backdrop : backdrops)
            costs[mask] += disagreement(symbols[mask], backdrop);
    return symbols[std::size_t(std::min_element(costs.begin(), costs.end()) - costs.begin())];
}

// Every frame is in memory at once, so an animation is drawn smaller than a still picture.
Layout animation_layout(int size, const Options& options) {
    Layout layout = layout_for(size, options.animated_min_side_px, options.quiet_zone_modules);
    layout.cell_px = std::max(layout.cell_px, min_animated_cell_px);
    return layout;
}

// The background's frames placed and modelled for the renderer, in parallel.
std::vector<Backdrop> animation_backdrops(Picture& placed, const Layout& layout, int threads) {
    std::vector<Backdrop> backdrops(placed.frames.size());
    for_each_index(int(backdrops.size()), threads, [&](int i) {
        backdrops[std::size_t(i)] =
            make_backdrop(std::move(placed.frames[std::size_t(i)].picture), layout);
    });
    return backdrops;
}

}  // namespace

Rendering render_checked(std::string_view text, const Background* background,
                         const Options& options, const std::function<Image(const Image&)>& as_saved) {
    const Encoding encoding =
        encode_text(text, options.level, options.min_version, options.max_version);
    const std::array<Symbol, 8>& symbols = encoding.by_mask;
    auto saved = [&](const Image& picture) { return as_saved ? as_saved(picture) : picture; };
    const Layout layout =
        layout_for(symbols[0].size, options.min_side_px, options.quiet_zone_modules);
    Rendering rendering;
    rendering.module_px = layout.module_px();
    rendering.quiet_px = layout.quiet_px();
    rendering.symbol_px = layout.symbol_px();
    rendering.report.version = symbols[0].version;
    rendering.report.side_px = layout.side_px();

    if (background == nullptr) {
        const Symbol& symbol =
            symbols[std::size_t(options.mask >= 0 ? options.mask : encoding.standard_mask)];
        rendering.report.mask = symbol.mask;
        rendering.report.passes = 1;
        rendering.picture = render_plain(symbol, layout);
        if (read_code(saved(rendering.picture)) != text)
            throw Error(ErrorKind::does_not_read_back, "the plain QR Code did not read back");
        return rendering;
    }

    Picture placed = background->place(layout.symbol_px(), false);
    rendering.report.notices = placed.notices;
    std::vector<Backdrop> backdrops;
    backdrops.push_back(make_backdrop(std::move(placed.frames.front().picture), layout));
    const Backdrop& backdrop = backdrops.front();
    const Symbol& symbol = best_mask(symbols, backdrops, options);
    rendering.report.mask = symbol.mask;
    const ReadBackCheck check(text, symbol, layout, options.threads);
    for (const Strength& strength : passes) {
        ++rendering.report.passes;
        rendering.picture = render_over(symbol, layout, backdrop, strength);
        if (check.passes(rendering.picture, saved)) {
            rendering.background = backdrop.picture;
            return rendering;
        }
    }
    throw Error(ErrorKind::does_not_read_back,
                "could not draw a QR Code over " + background->name + " that reads back");
}

Background background_file(std::string_view path, const Options& options) {
    const std::string file(path);
    return {file, [file, options](int side, bool all_frames) {
                return place_frames(file, side, options.colorized, all_frames,
                                    all_frames ? options.threads : 1);
            }};
}

Rendering render_checked(std::string_view text, std::string_view background_path,
                         const Options& options,
                         const std::function<Image(const Image&)>& as_saved) {
    const Background background = background_file(background_path, options);
    return render_checked(text, background_path.empty() ? nullptr : &background, options,
                          as_saved);
}

AnimatedRendering render_animation_checked(std::string_view text, const Background& background,
                                           const Options& options,
                                           const std::function<Image(Image)>& as_saved) {
    const Encoding encoding =
        encode_text(text, options.level, options.min_version, options.max_version);
    const Layout layout = animation_layout(encoding.by_mask[0].size, options);
    Picture placed = background.place(layout.symbol_px(), true);
    AnimatedRendering rendering;
    rendering.picture.loop = placed.loop;
    for (const Frame& frame : placed.frames)
        rendering.picture.frames.push_back({{}, frame.delay_ms});
    const std::vector<Backdrop> backdrops = animation_backdrops(placed, layout, options.threads);
    const Symbol& symbol = best_mask(encoding.by_mask, backdrops, options);
    rendering.report = {symbol.version, symbol.mask, layout.side_px(), 0,
                        int(backdrops.size()), placed.notices};
    const ReadBackCheck check(text, symbol, layout, options.threads);
    for (const Strength& strength : passes) {
        ++rendering.report.passes;
        // One frame that fails sends the whole animation to the next pass; the frames not yet
        // drawn are left for it.
        std::atomic<bool> all_read{true};
        for_each_index(int(backdrops.size()), options.threads, [&](int i) {
            if (!all_read) return;
            Image& frame = rendering.picture.frames[std::size_t(i)].picture;
            frame = as_saved(render_over(symbol, layout, backdrops[std::size_t(i)], strength));
            if (!check.frame_passes(frame, i)) all_read = false;
        });
        if (all_read) return rendering;
    }
    throw Error(ErrorKind::does_not_read_back,
                "could not draw a QR Code over " + background.name +
                " that reads back in every frame");
}

}  // namespace qrpic
