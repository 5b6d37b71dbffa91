#include "pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "background.h"
#include "camera.h"
#include "free_bits.h"
#include "parallel.h"
#include "picture_io.h"
#include "readback.h"
#include "render.h"
#include "symbol.h"

namespace qrpic {
namespace {

// Each pass pushes harder than the one before; the last one leaves the picture only its hue,
// at the plain code's luma. The first is the weakest that read every capture of the
// scan-quality set with both decoders.
constexpr std::array<Strength, 5> passes = {{
    {28, 0.40, false},
    {28, 0.50, false},
    {48, 0.50, false},
    {80, 0.60, false},
    {0, 0, true},
}};

// Captures differ with their noise; a few of them tell a sturdy rendering from a lucky one.
constexpr std::array<std::uint32_t, 3> capture_seeds = {0x51c0de, 0xca3e7a, 0x7e1e90};

// An animation is never drawn under this many pixels a cell: 6 a module, which a phone reads
// from any screen.
constexpr int min_animated_cell_px = 2;

// What the check photographs: phone captures with their seeds, two focus errors, and the code
// from further away, all from the view a camera resolves.
enum class CaptureKind { phone, out_of_focus, far_out_of_focus, far_away };

struct Capture {
    CaptureKind kind;
    std::uint32_t seed;
};

const std::vector<Capture>& still_captures() {
    static const std::vector<Capture> captures{
        {CaptureKind::phone, capture_seeds[0]},     {CaptureKind::phone, capture_seeds[1]},
        {CaptureKind::phone, capture_seeds[2]},     {CaptureKind::out_of_focus, 0},
        {CaptureKind::far_out_of_focus, 0},         {CaptureKind::far_away, 0}};
    return captures;
}

Image captured(const camera::View& view, const Capture& capture) {
    switch (capture.kind) {
        case CaptureKind::phone:
            return camera::phone_capture(view.picture, view.geometry, capture.seed, jpeg_roundtrip);
        case CaptureKind::out_of_focus: return camera::out_of_focus(view.picture, view.geometry);
        case CaptureKind::far_out_of_focus:
            return camera::far_out_of_focus(view.picture, view.geometry);
        case CaptureKind::far_away: return camera::far_away(view.picture, view.geometry);
    }
    return view.picture;
}

// Which of `captures` of the picture read, each only where `wanted` asks for it (all when it is
// empty). `launch` says whether they run on threads of their own or one after the other, where
// the caller runs several checks at once.
std::vector<bool> captures_read(const Image& picture, std::string_view text, int module_px,
                                const std::vector<Capture>& captures,
                                const std::vector<bool>& wanted, std::launch launch) {
    const camera::View view = camera::camera_view(picture, {double(module_px)});
    std::vector<std::future<bool>> reads;
    for (std::size_t i = 0; i < captures.size(); ++i)
        reads.push_back(std::async(launch, [&, i] {
            return (wanted.empty() || wanted[i]) && read_code(captured(view, captures[i])) == text;
        }));
    std::vector<bool> read;
    for (auto& r : reads) read.push_back(r.get());
    return read;
}

// What a rendering must pass: it reads as it will be saved, and every capture of it reads that
// surely reads of the plain code. A capture the plain code fails (zxing-cpp misses some of very
// small and very large symbols at 4 pixels per module, blur of half a module loses many) cannot
// judge the rendering, so no pass, the last included, is held to more than the plain code.
class ReadBackCheck {
public:
    // The plain code's captures are read while the first pass renders.
    // On a single thread, every read runs in turn on the caller's.
    ReadBackCheck(std::string_view text, const Symbol& symbol, const Layout& layout, int threads)
        : text_(text), module_px_(layout.module_px()),
          launch_(threads_for(threads) > 1 ? std::launch::async : std::launch::deferred),
          plain_reads_(std::async(launch_, [this, text, &symbol, layout] {
                           return sure_reads(captures_read(render_plain(symbol, layout), text,
                                                           layout.module_px(), still_captures(),
                                                           {}, launch_));
                       }).share()) {}

    // `picture` as `saved` gives it back from its file, if it reads so; nothing if not. The
    // picture as rendered is read while it is saved: where the file gives back the same pixels,
    // as lossless formats do, that reading stands, and only other pixels are read again.
    template <typename Saved>
    std::optional<SavedPicture> passes(const Image& picture, const Saved& saved) const {
        std::future<bool> rendered = std::async(launch_, [&] { return reads(picture); });
        SavedPicture file = saved(picture);
        const bool same = file.picture.width == picture.width &&
                          file.picture.height == picture.height && file.picture.rgb == picture.rgb;
        const bool rendered_reads = rendered.get();
        if (!(same ? rendered_reads : reads(file.picture))) return std::nullopt;
        return file;
    }

    // The check of frame `index` of an animation as its file shows it, run beside the other
    // frames' checks: one phone capture, whose noise takes turns with the frames, and the ones
    // out of focus. Neighbouring frames are alike and a phone sees many of them, so the
    // animation still meets every seed; all three on every frame would add a fifth to an
    // animation's time.
    bool frame_passes(const Image& saved, int index) const {
        const std::size_t phone = std::size_t(index) % capture_seeds.size();
        const std::vector<bool>& plain = plain_reads_.get();
        std::vector<Capture> captures;
        std::vector<bool> wanted;
        for (std::size_t i = 0; i < still_captures().size(); ++i) {
            const Capture& c = still_captures()[i];
            if (c.kind == CaptureKind::phone && c.seed != capture_seeds[phone]) continue;
            captures.push_back(c);
            wanted.push_back(plain[i]);
        }
        return read_code(saved) == text_ &&
               all(captures_read(saved, text_, module_px_, captures, wanted,
                                 std::launch::deferred),
                   wanted);
    }

private:
    // The captures the plain code reads surely: a kind of capture all of whose noises it reads.
    // Where it misses one phone capture the others are luck, and a rendering that missed them
    // would be judged by its noise rather than by its drawing.
    static std::vector<bool> sure_reads(const std::vector<bool>& read) {
        std::vector<bool> sure = read;
        for (std::size_t i = 0; i < read.size(); ++i)
            for (std::size_t j = 0; j < read.size(); ++j)
                if (still_captures()[j].kind == still_captures()[i].kind && !read[j])
                    sure[i] = false;
        return sure;
    }

    // Whether every wanted capture read.
    static bool all(const std::vector<bool>& read, const std::vector<bool>& wanted) {
        for (std::size_t i = 0; i < read.size(); ++i)
            if (wanted[i] && !read[i]) return false;
        return true;
    }

    bool reads(const Image& picture) const {
        if (read_code(picture) != text_) return false;
        const std::vector<bool>& plain = plain_reads_.get();
        return all(captures_read(picture, text_, module_px_, still_captures(), plain,
                                 launch_),
                   plain);
    }

    std::string_view text_;
    int module_px_;
    std::launch launch_;
    std::shared_future<std::vector<bool>> plain_reads_;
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

// `chosen`, where the options ask for it with its free bits drawn towards the backdrops, every frame of an animation weighing
// alike. The mask stays the one chosen for the standard pad codewords: choosing it for the fitted
// symbols lost reads of the scan-quality set (OpenCV's, and zxing-cpp's of harsh captures).
Symbol fitted_to(const Encoding& encoding, const std::vector<Backdrop>& backdrops,
                 const Symbol& chosen, const Options& options) {
    if (!options.fit_free_bits) return chosen;
    const int size = chosen.size;
    std::vector<float> wish(std::size_t(size) * size, 0);
    for (const Backdrop& backdrop : backdrops) {
        const std::vector<float> frame = wish_from_luma(backdrop.module_luma, size);
        for (std::size_t i = 0; i < wish.size(); ++i) wish[i] += frame[i];
    }
    return symbol_of(fit_free_bits(encoding.data, chosen.mask, wish), chosen.mask);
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
                         const Options& options, const SaveAs& as_saved) {
    const Encoding encoding =
        encode_text(text, options.level, options.min_version, options.max_version);
    const std::array<Symbol, 8>& symbols = encoding.by_mask;
    auto saved = [&](const Image& picture) {
        return as_saved ? as_saved(picture) : SavedPicture{{}, picture};
    };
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
        SavedPicture file = saved(rendering.picture);
        if (read_code(file.picture) != text)
            throw Error(ErrorKind::does_not_read_back, "the plain QR Code did not read back");
        rendering.file = std::move(file.bytes);
        return rendering;
    }

    Picture placed = background->place(layout.symbol_px(), false);
    rendering.report.notices = placed.notices;
    std::vector<Backdrop> backdrops;
    backdrops.push_back(make_backdrop(std::move(placed.frames.front().picture), layout));
    const Backdrop& backdrop = backdrops.front();
    const Symbol symbol = fitted_to(encoding, backdrops, best_mask(symbols, backdrops, options),
                                    options);
    rendering.report.mask = symbol.mask;
    const ReadBackCheck check(text, symbol, layout, options.threads);
    rendering.background = backdrop.picture;
    for (const Strength& strength : passes) {
        ++rendering.report.passes;
        rendering.picture = render_over(symbol, layout, backdrop, strength);
        if (std::optional<SavedPicture> file = check.passes(rendering.picture, saved)) {
            rendering.file = std::move(file->bytes);
            return rendering;
        }
    }
    // Nothing of the picture kept what the plain code reads in: the plain code it is, which the
    // check holds only to itself.
    ++rendering.report.passes;
    rendering.picture = render_plain(symbol, layout);
    SavedPicture file = saved(rendering.picture);
    if (read_code(file.picture) == text) {
        rendering.file = std::move(file.bytes);
        return rendering;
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
                         const Options& options, const SaveAs& as_saved) {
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
    const Symbol symbol =
        fitted_to(encoding, backdrops, best_mask(encoding.by_mask, backdrops, options), options);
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
    ++rendering.report.passes;
    const Image plain = as_saved(render_plain(symbol, layout));
    if (read_code(plain) == text) {
        for (Frame& frame : rendering.picture.frames) frame.picture = plain;
        return rendering;
    }
    throw Error(ErrorKind::does_not_read_back,
                "could not draw a QR Code over " + background.name +
                " that reads back in every frame");
}

}  // namespace qrpic
