#include "pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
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
#include "style.h"
#include "symbol.h"

namespace qrpic {
namespace {

// Each pass pushes harder than the one before; the last one leaves the picture only its hue,
// at the plain code's luma. All but the last model blur of half a module, which the check holds
// a rendering to wherever the plain code reads there; the first is the weakest margin that let
// most of the scan-quality set pass at once.
constexpr std::array<Strength, 5> passes = {{
    {20, 0.50, false},
    {28, 0.50, false},
    {48, 0.50, false},
    {80, 0.60, false},
    {0, 0, true},
}};

}  // namespace

std::vector<Strength> render_passes() { return {passes.begin(), passes.end()}; }

namespace {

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

// The view a capture starts from, and its phone optics made once for all the phone captures'
// seeds, by the first that needs them.
struct CaptureSource {
    camera::View view;
    std::shared_future<Image> phone_optics;
};

Image captured(const CaptureSource& source, const Capture& capture) {
    const camera::View& view = source.view;
    switch (capture.kind) {
        case CaptureKind::phone: {
            // A copy of its own for each thread that waits on it.
            const std::shared_future<Image> optics = source.phone_optics;
            return camera::phone_sensor(optics.get(), capture.seed, jpeg_roundtrip);
        }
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
    CaptureSource source{camera::camera_view(picture, {double(module_px)}), {}};
    source.phone_optics = std::async(std::launch::deferred, [&source] {
                              return camera::phone_optics(source.view.picture,
                                                          source.view.geometry);
                          }).share();
    std::vector<std::future<bool>> reads;
    for (std::size_t i = 0; i < captures.size(); ++i)
        reads.push_back(std::async(launch, [&, i] {
            return (wanted.empty() || wanted[i]) && read_code(captured(source, captures[i])) == text;
        }));
    std::vector<bool> read;
    for (auto& r : reads) read.push_back(r.get());
    return read;
}

// What a rendering must pass: it reads as it will be saved, and every capture of it reads that
// surely reads of the plain code drawn at the renderer's strongest lumas, the most any pass can
// put over a picture. A capture that code fails (zxing-cpp misses some of very small and very
// large symbols at 4 pixels per module, blur of half a module loses many) cannot judge the
// rendering, so no pass, the last included, is held to more than it can give.
class ReadBackCheck {
public:
    // The plain code's captures are read while the first pass renders.
    // On a single thread, every read runs in turn on the caller's. A logo's modules are lost to
    // the code whatever is drawn around them: `logo`, when given, draws it into the plain code
    // that the rendering is held to.
    ReadBackCheck(std::string_view text, const Symbol& symbol, const Layout& layout, int threads,
                  std::function<void(Image&)> logo = {})
        : text_(text), module_px_(layout.module_px()),
          launch_(threads_for(threads) > 1 ? std::launch::async : std::launch::deferred),
          plain_reads_(std::async(launch_, [this, text, &symbol, layout, logo] {
                           Image plain = render_plain_at_levels(symbol, layout);
                           if (logo) logo(plain);
                           return sure_reads(captures_read(plain, text, layout.module_px(),
                                                           still_captures(), {}, launch_));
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

// Whether the plain code of `symbol` reads out of focus by half a module. That deep a blur
// leaves an isolated module about as light as its surround, so whether the code reads there
// depends on its pattern, which the mask sets; a code over a picture reads no better than its
// plain code.
bool plain_reads_out_of_focus(const Symbol& symbol, const Layout& layout, std::string_view text) {
    const camera::View view = camera::camera_view(render_plain_at_levels(symbol, layout),
                                                  {double(layout.module_px())});
    return read_code(camera::far_out_of_focus(view.picture, view.geometry)) == text;
}

}  // namespace

// How many false finders the symbol shows a detector that finds a code by its finder
// patterns' centres: it scans each row for dark, light, dark, light, dark runs near 1:1:3:1:1
// (within 0.2 of the fractions summed), and keeps the place where the column through the
// run's middle crosses dark, light, dark runs split by that place near 1:1:1.5 | 1.5:1:1
// (within 0.1). The real finders pass both; a plus of data, timing or alignment modules that
// passes too is one more centre among only three, and a detector that clusters the centres
// into three, as OpenCV's does, then finds no code in a symbol that it decodes at its true
// corners. The column is tried at four heights across the module, as rows of pixels cross it.
int false_finders(const Symbol& symbol) {
    const int n = symbol.size;
    const auto dark = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < n && y < n && symbol.is_dark(x, y);
    };
    const auto in_finder = [&](int x, int y) {
        return (x < 7 || x >= n - 7) && (y < 7 || y >= n - 7) && !(x >= n - 7 && y >= n - 7);
    };
    // The length of the run of `value` from (x, y) on in steps of dy, the quiet zone light.
    const auto run = [&](int x, int y, int dy, bool value) {
        int length = 0;
        while (y >= -1 && y <= n && dark(x, y) == value && (value || (y >= 0 && y < n))) {
            ++length, y += dy;
        }
        return length;
    };
    int count = 0;
    std::vector<int> edges;
    for (int y = 0; y < n; ++y) {
        edges.clear();  // where runs begin along the row; a dark run at every even index
        for (int x = 0; x <= n; ++x)
            if (dark(x, y) != dark(x - 1, y)) edges.push_back(x);
        for (std::size_t k = 0; k + 5 < edges.size(); k += 2) {
            const double length = edges[k + 5] - edges[k];
            double weight = 0;
            for (std::size_t j = 0; j < 5; ++j)
                weight += std::abs((edges[k + j + 1] - edges[k + j]) / length -
                                   (j == 2 ? 3.0 : 1.0) / 7);
            if (weight >= 0.2) continue;
            const int x = int(std::floor(edges[k] + length / 2));
            if (!dark(x, y) || in_finder(x, y)) continue;
            int top = y, bottom = y;
            while (dark(x, top - 1)) --top;
            while (dark(x, bottom + 1)) ++bottom;
            const int light_up = run(x, top - 1, -1, false);
            const int light_down = run(x, bottom + 1, 1, false);
            // Light that reaches the quiet zone has no dark run beyond it: no finder there.
            if (top - 1 - light_up < 0 || bottom + 1 + light_down >= n) continue;
            const int dark_up = run(x, top - 1 - light_up, -1, true);
            const int dark_down = run(x, bottom + 1 + light_down, 1, true);
            const double span = bottom + 1 - top + light_up + light_down + dark_up + dark_down;
            const double outer = std::abs(light_up / span - 1.0 / 7) +
                                 std::abs(light_down / span - 1.0 / 7) +
                                 std::abs(dark_up / span - 1.0 / 7) +
                                 std::abs(dark_down / span - 1.0 / 7);
            for (const double at : {0.125, 0.375, 0.625, 0.875}) {
                const double up = y + at - top, down = bottom + 1 - (y + at);
                if (outer + std::abs(up / span - 3.0 / 14) + std::abs(down / span - 3.0 / 14) <
                    0.1) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

namespace {

// The mask whose modules disagree least with the backdrops, all frames of an animation
// counted, among those whose plain code reads out of focus (all, if none does) and, of those,
// the ones that show the fewest false finders, unless the options name one. Blur decides
// among the masks first because no drawing wins back a pattern that blur erases; a false
// finder costs a whole family of detectors the code at every distance, and most texts have
// a mask without one.
const Symbol& best_mask(const std::array<Symbol, 8>& symbols,
                        const std::vector<Backdrop>& backdrops, const Layout& layout,
                        std::string_view text, const Options& options) {
    if (options.mask >= 0) return symbols[std::size_t(options.mask)];
    std::array<bool, 8> reads{};
    for_each_index(int(symbols.size()), options.threads, [&](int mask) {
        reads[std::size_t(mask)] =
            plain_reads_out_of_focus(symbols[std::size_t(mask)], layout, text);
    });
    const bool any_reads = std::find(reads.begin(), reads.end(), true) != reads.end();
    std::array<int, 8> finders{};
    int fewest = -1;
    for (std::size_t mask = 0; mask < symbols.size(); ++mask) {
        if (any_reads && !reads[mask]) continue;
        finders[mask] = false_finders(symbols[mask]);
        if (fewest < 0 || finders[mask] < fewest) fewest = finders[mask];
    }
    std::size_t best = symbols.size();
    double best_cost = 0;
    for (std::size_t mask = 0; mask < symbols.size(); ++mask) {
        if ((any_reads && !reads[mask]) || finders[mask] > fewest) continue;
        double cost = 0;
        for (const Backdrop& backdrop : backdrops) cost += disagreement(symbols[mask], backdrop);
        if (best == symbols.size() || cost < best_cost) best = mask, best_cost = cost;
    }
    return symbols[best];
}

// `chosen`, where the options ask for it, with its free bits drawn towards the backdrops, every
// frame of an animation weighing alike. The mask stays the one chosen for the standard pad
// codewords, and the fitted code is taken only if its plain code too reads out of focus, for
// the mask was chosen for that.
Symbol fitted_to(const Encoding& encoding, const std::vector<Backdrop>& backdrops,
                 const Symbol& chosen, const Layout& layout, std::string_view text,
                 const Options& options) {
    if (!options.fit_free_bits) return chosen;
    const int size = chosen.size;
    std::vector<float> wish(std::size_t(size) * size, 0);
    for (const Backdrop& backdrop : backdrops) {
        const std::vector<float> frame = wish_from_luma(backdrop.module_luma, size);
        for (std::size_t i = 0; i < wish.size(); ++i) wish[i] += frame[i];
    }
    Symbol fitted = symbol_of(fit_free_bits(encoding.data, chosen.mask, wish), chosen.mask);
    if (plain_reads_out_of_focus(chosen, layout, text) &&
        !plain_reads_out_of_focus(fitted, layout, text))
        return chosen;
    return fitted;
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

namespace {

// How a style is weakened, step by step, where it does not read: a dot becomes round, a round
// module square, and the logo shrinks to 60 % and then 35 % of the area the error correction
// spares.
struct Rung {
    Shape shape;
    double logo_scale;
};

std::vector<Rung> rungs_for(const Style& style) {
    std::vector<Rung> rungs{{style.shape, 1}};
    if (style.shape == Shape::dot) rungs.push_back({Shape::round, 1});
    if (style.shape != Shape::square) rungs.push_back({Shape::square, 1});
    if (!style.logo.empty())
        for (double scale : {0.6, 0.35}) rungs.push_back({Shape::square, scale});
    return rungs;
}

const char* shape_name(Shape shape) {
    switch (shape) {
    case Shape::round: return "round";
    case Shape::dot: return "dot";
    case Shape::square: break;
    }
    return "square";
}

bool styled(const Style& style) {
    return style.dark || style.light || style.finder || style.quiet ||
           style.shape != Shape::square || !style.logo.empty() || !style.caption.empty();
}

// What was weakened, for the report.
void say_weakened(const Style& style, const Rung& rung, const std::string& over,
                  std::vector<std::string>& notices) {
    if (rung.shape != style.shape)
        notices.push_back(std::string("the ") + shape_name(style.shape) +
                          " modules did not read back over " + over + ": they are drawn " +
                          shape_name(rung.shape));
    if (rung.logo_scale < 1)
        notices.push_back("the logo " + style.logo + " did not read back over " + over +
                          " at its full size: it is drawn smaller");
}

[[noreturn]] void refuse_style(const Style& style, const std::string& over) {
    std::string options;
    const auto add = [&](const char* option) { options += (options.empty() ? "" : ", ") + std::string(option); };
    if (!style.logo.empty()) add("--logo");
    if (style.shape != Shape::square) add("--shape");
    if (style.dark || style.light) add("--dark/--light");
    if (style.finder) add("--finder-color");
    if (style.quiet) add("--quiet-color");
    if (!style.caption.empty()) add("--caption");
    throw Error(ErrorKind::does_not_read_back,
                "no drawing of the style over " + over +
                    " reads back; change or leave out " + options);
}

// The still picture over the first frame of `placed`, which it takes (nullptr: the plain code),
// laid out by `layout`.
Rendering still_rendering(std::string_view text, const Encoding& encoding, const Layout& layout,
                          Picture* placed, const std::string& name, const Options& options,
                          const SaveAs& as_saved) {
    // The renderer's blurs share the threads the options give.
    const ThreadBoundScope bound(options.threads);
    const std::array<Symbol, 8>& symbols = encoding.by_mask;
    const Style& style = options.style;
    const bool has_style = styled(style);
    // The caption is added to the picture before it is saved, and read back with it.
    auto finished = [&](const Image& picture) {
        return style.caption.empty() ? picture : with_caption(picture, style, layout);
    };
    auto saved = [&](const Image& picture) {
        const Image whole = finished(picture);
        return as_saved ? as_saved(whole) : SavedPicture{{}, whole};
    };
    Rendering rendering;
    rendering.module_px = layout.module_px();
    rendering.quiet_px = layout.quiet_px();
    rendering.symbol_px = layout.symbol_px();
    rendering.report.version = symbols[0].version;
    rendering.report.side_px = layout.side_px();
    const std::vector<Rung> rungs = rungs_for(style);
    const std::string over = placed == nullptr ? "a plain background" : name;
    // A drawing that read back, with what its style's rung says of it.
    auto kept = [&](const Image& picture, SavedPicture file, const Symbol& symbol,
                    const Styled& look, const Rung& rung) {
        rendering.picture = finished(picture);
        rendering.file = std::move(file.bytes);
        rendering.symbol = symbol;
        rendering.layout = layout;
        rendering.paint = look.paint;
        for (const std::string& notice : look.notices) rendering.report.notices.push_back(notice);
        say_weakened(style, rung, over, rendering.report.notices);
        return std::move(rendering);
    };

    if (placed == nullptr) {
        const Symbol& symbol =
            symbols[std::size_t(options.mask >= 0 ? options.mask : encoding.standard_mask)];
        rendering.report.mask = symbol.mask;
        for (const Rung& rung : rungs) {
            ++rendering.report.passes;
            Style step = style;
            step.shape = rung.shape;
            const Styled look = style_for(step, symbol, options.level, layout, rung.logo_scale);
            if (!style.logo.empty() && !look.plate) continue;
            Image picture = render_plain(symbol, layout, look.paint);
            draw_logo(picture, look, layout, layout.quiet_px());
            SavedPicture file = saved(picture);
            if (read_code(file.picture) == text)
                return kept(picture, std::move(file), symbol, look, rung);
        }
        if (has_style) refuse_style(style, over);
        throw Error(ErrorKind::does_not_read_back, "the plain QR Code did not read back");
    }

    rendering.report.notices = placed->notices;
    std::vector<Backdrop> backdrops;
    // A logo is drawn into a copy of the picture on every rung, so the picture is kept for it.
    Image& first = placed->frames.front().picture;
    if (style.logo.empty())
        backdrops.push_back(make_backdrop(std::move(first), layout));
    else
        backdrops.push_back(make_backdrop(first, layout));
    const Symbol symbol = fitted_to(encoding, backdrops,
                                    best_mask(symbols, backdrops, layout, text, options), layout,
                                    text, options);
    rendering.report.mask = symbol.mask;
    std::optional<ReadBackCheck> unstyled_check;
    if (style.logo.empty()) unstyled_check.emplace(text, symbol, layout, options.threads);
    for (const Rung& rung : rungs) {
        Style step = style;
        step.shape = rung.shape;
        const Styled look = style_for(step, symbol, options.level, layout, rung.logo_scale);
        if (!style.logo.empty() && !look.plate) continue;
        // The logo is part of the picture the renderer draws over, its modules left to it.
        if (look.plate) {
            Image under = placed->frames.front().picture;
            draw_logo(under, look, layout, 0);
            backdrops.front() = make_backdrop(std::move(under), layout);
        }
        const Backdrop& backdrop = backdrops.front();
        std::optional<ReadBackCheck> logo_check;
        if (look.plate)
            logo_check.emplace(text, symbol, layout, options.threads, [&](Image& plain) {
                draw_logo(plain, look, layout, layout.quiet_px());
            });
        const ReadBackCheck& check = logo_check ? *logo_check : *unstyled_check;
        // The background goes to the caller once the renderings are done with it, rather than
        // as a copy held beside them through every check.
        auto kept_over = [&](const Image& picture, SavedPicture file) {
            rendering.background = std::move(backdrops.front().picture);
            return kept(picture, std::move(file), symbol, look, rung);
        };
        for (const Strength& strength : passes) {
            ++rendering.report.passes;
            Image picture = render_over(symbol, layout, backdrop, strength, look.paint);
            if (std::optional<SavedPicture> file = check.passes(picture, saved))
                return kept_over(picture, std::move(*file));
        }
        if (!has_style) break;
        // The plain code in the style's colours and shapes, with the logo, held to the whole
        // check, since the style is not the plain code.
        ++rendering.report.passes;
        Image picture = render_plain(symbol, layout, look.paint);
        draw_logo(picture, look, layout, layout.quiet_px());
        if (std::optional<SavedPicture> file = check.passes(picture, saved))
            return kept_over(picture, std::move(*file));
    }
    if (has_style) refuse_style(style, over);
    // Nothing of the picture kept what the plain code reads in: the plain code it is, which the
    // check holds only to itself.
    ++rendering.report.passes;
    rendering.picture = render_plain(symbol, layout);
    SavedPicture file = saved(rendering.picture);
    if (read_code(file.picture) == text) {
        rendering.file = std::move(file.bytes);
        rendering.symbol = symbol;
        rendering.layout = layout;
        rendering.background = std::move(backdrops.front().picture);
        return rendering;
    }
    throw Error(ErrorKind::does_not_read_back,
                "could not draw a QR Code over " + name + " that reads back");
}

// The animation over every frame of `placed`, laid out by `layout`.
AnimatedRendering animated_rendering(std::string_view text, const Encoding& encoding,
                                     const Layout& layout, Picture placed,
                                     const std::string& name, const Options& options,
                                     const SaveFrameAs& as_saved) {
    if (styled(options.style))
        throw Error(ErrorKind::invalid_options,
                    "a style is drawn on still pictures only; a .png, .jpg, .tif or .bmp name "
                    "takes the first frame of " + name);
    const ThreadBoundScope bound(options.threads);
    AnimatedRendering rendering;
    rendering.picture.loop = placed.loop;
    for (const Frame& frame : placed.frames)
        rendering.picture.frames.push_back({{}, frame.delay_ms});
    rendering.frame_bytes.resize(placed.frames.size());
    // A frame checked: its bytes where the format gives them, which take far less memory than
    // its pixels, else its pixels.
    auto keep = [&rendering](std::size_t i, SavedPicture saved) {
        Image& frame = rendering.picture.frames[i].picture;
        if (saved.bytes.empty()) {
            frame = std::move(saved.picture);
        } else {
            rendering.frame_bytes[i] = std::move(saved.bytes);
            frame = Image();
        }
    };
    const std::vector<Backdrop> backdrops = animation_backdrops(placed, layout, options.threads);
    const Symbol symbol = fitted_to(
        encoding, backdrops, best_mask(encoding.by_mask, backdrops, layout, text, options),
        layout, text, options);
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
            const std::size_t at = std::size_t(i);
            SavedPicture saved = as_saved(render_over(symbol, layout, backdrops[at], strength),
                                          rendering.picture.frames[at].delay_ms);
            if (!check.frame_passes(saved.picture, i)) all_read = false;
            keep(at, std::move(saved));
        });
        if (all_read) return rendering;
    }
    ++rendering.report.passes;
    const Image plain = render_plain(symbol, layout);
    if (read_code(as_saved(plain, rendering.picture.frames.front().delay_ms).picture) == text) {
        for_each_index(int(backdrops.size()), options.threads, [&](int i) {
            const std::size_t at = std::size_t(i);
            keep(at, as_saved(plain, rendering.picture.frames[at].delay_ms));
        });
        return rendering;
    }
    throw Error(ErrorKind::does_not_read_back,
                "could not draw a QR Code over " + name + " that reads back in every frame");
}

Encoding encoding_of(std::string_view text, const Options& options) {
    return encode_text(text, options.level, options.min_version, options.max_version);
}

Layout still_layout(const Encoding& encoding, const Options& options) {
    return layout_for(encoding.by_mask[0].size, options.min_side_px, options.quiet_zone_modules);
}

}  // namespace

Rendering render_checked(std::string_view text, const Background* background,
                         const Options& options, const SaveAs& as_saved) {
    const Encoding encoding = encoding_of(text, options);
    const Layout layout = still_layout(encoding, options);
    if (background == nullptr)
        return still_rendering(text, encoding, layout, nullptr, {}, options, as_saved);
    Picture placed = background->place(layout.symbol_px(), 0);
    return still_rendering(text, encoding, layout, &placed, background->name, options, as_saved);
}

Background background_file(std::string_view path, const Options& options) {
    const std::string file(path);
    return {file, [file, options](int side, int animated_side) {
                CoverRequest request;
                request.side = side;
                request.animated_side = animated_side;
                request.threads = animated_side != 0 ? options.threads : 1;
                request.limits = limits_of(options);
                return place_frames(file, request, options.colorized);
            }};
}

Rendering render_checked(std::string_view text, std::string_view background_path,
                         const Options& options, const SaveAs& as_saved) {
    const Background background = background_file(background_path, options);
    return render_checked(text, background_path.empty() ? nullptr : &background, options,
                          as_saved);
}

AnimatedRendering render_animation_checked(std::string_view text, const Background& background,
                                           const Options& options, const SaveFrameAs& as_saved) {
    const Encoding encoding = encoding_of(text, options);
    const Layout layout = animation_layout(encoding.by_mask[0].size, options);
    return animated_rendering(text, encoding, layout,
                              background.place(layout.symbol_px(), layout.symbol_px()),
                              background.name, options, as_saved);
}

Drawing render_either(std::string_view text, const Background* background, const Options& options,
                      const SaveAs& as_saved, const SaveFrameAs& frame_as_saved) {
    const Encoding encoding = encoding_of(text, options);
    const Layout layout = still_layout(encoding, options);
    Drawing drawing;
    if (background == nullptr) {
        drawing.still = still_rendering(text, encoding, layout, nullptr, {}, options, as_saved);
        return drawing;
    }
    const Layout animated = animation_layout(encoding.by_mask[0].size, options);
    Picture placed = background->place(layout.symbol_px(),
                                       frame_as_saved ? animated.symbol_px() : 0);
    if (placed.frames.size() > 1)
        drawing.animation = animated_rendering(text, encoding, animated, std::move(placed),
                                               background->name, options, frame_as_saved);
    else
        drawing.still = still_rendering(text, encoding, layout, &placed, background->name,
                                        options, as_saved);
    return drawing;
}

}  // namespace qrpic
