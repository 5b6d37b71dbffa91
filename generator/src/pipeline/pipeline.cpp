#include "pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "background.h"
#include "camera.h"
#include "free_bits.h"
#include "memory_budget.h"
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

// Whether the plain code reads a kind of noisy capture surely takes more noises than the three
// a rendering is checked with: a decoder reads some codes at 4 pixels a module only by chance
// (zxing-cpp a phone capture of a version 17 about five times in six), and where the plain code
// met the three by luck, every pass, reading as often as the plain code, missed one of them and
// the picture fell through to the plain code.
constexpr std::array<std::uint32_t, 8> plain_seeds = {0x3d9a41, 0x86f0c2, 0x1b7e55, 0xe4c913,
                                                      0x5a20ef, 0x9c6b38, 0x2f85d7, 0xb1047a};

// An animation is never drawn under this many pixels a cell: 6 a module, which a phone reads
// from any screen.
constexpr int min_animated_cell_px = 2;

// What the check photographs: phone captures with their seeds, two focus errors, and the code
// from further away, all from the view a camera resolves.
enum class CaptureKind { phone, out_of_focus, far_out_of_focus, far_away };

struct Capture {
    CaptureKind kind;
    std::uint32_t seed;
    // Further noises, read in turn after the first in the same task: the capture reads with a
    // decoder only where all of them do.
    std::vector<std::uint32_t> more_seeds = {};
};

const std::vector<Capture>& still_captures() {
    static const std::vector<Capture> captures{
        {CaptureKind::phone, capture_seeds[0]},     {CaptureKind::phone, capture_seeds[1]},
        {CaptureKind::phone, capture_seeds[2]},     {CaptureKind::out_of_focus, 0},
        {CaptureKind::far_out_of_focus, 0},         {CaptureKind::far_away, 0}};
    return captures;
}

// What the plain code is read in: the captures a rendering is checked with, in their order, the
// phone's with more noises shared out among them.
const std::vector<Capture>& plain_captures() {
    static const std::vector<Capture> captures = [] {
        std::vector<Capture> all = still_captures();
        std::size_t next = 0;
        for (std::uint32_t seed : plain_seeds) {
            while (all[next % all.size()].kind != CaptureKind::phone) ++next;
            all[next++ % all.size()].more_seeds.push_back(seed);
        }
        return all;
    }();
    return captures;
}

// The pixels that `file` gives back of `drawn`: its own, or, where a lossless format left them
// out, those drawn.
const Image& pixels_of(const SavedPicture& file, const Image& drawn) {
    return file.picture.rgb.empty() ? drawn : file.picture;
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

// Which checking decoders read a picture or a capture of it: one flag for each.
using DecoderReads = std::vector<bool>;

// Which checking decoders read `picture`, of `module_px` pixels a module (0: not known), as
// `text`, each only where `wanted` asks for it (all when it is empty).
DecoderReads decoders_read(const Image& picture, int module_px, std::string_view text,
                           const DecoderReads& wanted) {
    DecoderReads read(checking_decoders(), false);
    for (std::size_t d = 0; d < read.size(); ++d)
        read[d] = (wanted.empty() || wanted[d]) && read_code_with(d, picture, module_px) == text;
    return read;
}

// Which of `captures` of the picture each decoder reads, each only where `wanted` asks for it
// (all when it is empty). The decoders read a capture, and its further noises, in the task that
// made it, so a capture is made once and holds one thread. `launch` says whether the captures
// run on threads of their own or one after the other, where the caller runs several checks at
// once; the caller's thread runs `meanwhile` while they do.
std::vector<DecoderReads> captures_read(const Image& picture, std::string_view text,
                                        int module_px, const std::vector<Capture>& captures,
                                        const std::vector<DecoderReads>& wanted,
                                        std::launch launch,
                                        const std::function<void()>& meanwhile = {}) {
    CaptureSource source{camera::camera_view(picture, {double(module_px)}), {}};
    source.phone_optics = std::async(std::launch::deferred, [&source] {
                              return camera::phone_optics(source.view.picture,
                                                          source.view.geometry);
                          }).share();
    const auto any = [](const DecoderReads& r) {
        return std::find(r.begin(), r.end(), true) != r.end();
    };
    std::vector<std::future<DecoderReads>> reads;
    for (std::size_t i = 0; i < captures.size(); ++i)
        reads.push_back(std::async(launch, [&, i]() -> DecoderReads {
            const DecoderReads asked = wanted.empty() ? DecoderReads{} : wanted[i];
            if (!asked.empty() && !any(asked)) return DecoderReads(checking_decoders(), false);
            Capture capture = captures[i];
            DecoderReads read = decoders_read(captured(source, capture), 0, text, asked);
            for (std::uint32_t seed : captures[i].more_seeds) {
                if (!any(read)) break;
                capture.seed = seed;
                read = decoders_read(captured(source, capture), 0, text, read);
            }
            return read;
        }));
    if (meanwhile) meanwhile();
    std::vector<DecoderReads> read;
    for (auto& r : reads) read.push_back(r.get());
    return read;
}

// The plain code at the renderer's lumas as a camera resolves it, made a row at a time: the
// whole picture would be as large as the output, for each mask tried.
camera::View plain_view(const Symbol& symbol, const Layout& layout) {
    std::vector<std::uint8_t> row(std::size_t(layout.side_px()) * 3);
    return camera::camera_view(
        layout.side_px(), layout.side_px(),
        [&](int y) {
            plain_row_at_levels(symbol, layout, y, row.data());
            return static_cast<const std::uint8_t*>(row.data());
        },
        [&](int a, int b) { return same_plain_rows(layout, a, b); },
        {double(layout.module_px())});
}

// The index of the capture far out of focus among the still captures.
std::size_t far_out_of_focus_capture() {
    const std::vector<Capture>& captures = still_captures();
    std::size_t i = 0;
    while (captures[i].kind != CaptureKind::far_out_of_focus) ++i;
    return i;
}

// What a rendering must pass: it reads as it will be saved, and every capture of it reads, with
// each checking decoder that surely reads the same of the plain code drawn at the renderer's
// strongest lumas, the most any pass can put over a picture. A capture that code fails with a
// decoder (zxing-cpp misses some of very small and very large symbols at 4 pixels per module,
// blur of half a module loses many, zbar gives up on others) cannot judge the rendering with
// that decoder, so no pass, the last included, is held to more than it can give.
class ReadBackCheck {
public:
    // The plain code's captures are read while the first pass renders.
    // On a single thread, every read runs in turn on the caller's. A logo's modules are lost to
    // the code whatever is drawn around them: `logo`, when given, draws it into the plain code
    // that the rendering is held to. `far_out_of_focus`, when given, is whether the plain code
    // reads far out of focus, which the mask choice has read already.
    ReadBackCheck(std::string_view text, const Symbol& symbol, const Layout& layout, int threads,
                  std::function<void(Image&)> logo = {},
                  std::optional<bool> far_out_of_focus = std::nullopt)
        : text_(text), module_px_(layout.module_px()),
          launch_(threads_for(threads) > 1 ? std::launch::async : std::launch::deferred),
          plain_reads_(std::async(launch_, [this, text, &symbol, layout, logo,
                                            far_out_of_focus] {
                           Image plain = render_plain_at_levels(symbol, layout);
                           if (logo) logo(plain);
                           PlainReads reads;
                           reads.as_saved = decoders_read(plain, layout.module_px(), text, {});
                           std::vector<DecoderReads> wanted(
                               plain_captures().size(), DecoderReads(checking_decoders(), true));
                           // The mask choice read it with read_code's decoder, decoder 0.
                           const std::size_t far = far_out_of_focus_capture();
                           if (far_out_of_focus) wanted[far][0] = false;
                           std::vector<DecoderReads> read = captures_read(
                               plain, text, layout.module_px(), plain_captures(), wanted, launch_);
                           if (far_out_of_focus) read[far][0] = *far_out_of_focus;
                           reads.captures = sure_reads(read);
                           return reads;
                       }).share()) {}

    // `picture` as `saved` gives it back from its file, if it reads so; nothing if not. The
    // picture as rendered is read while it is saved: where the file gives back the same pixels,
    // as lossless formats do, that reading stands, and only other pixels are read again.
    template <typename Saved>
    std::optional<SavedPicture> passes(const Image& picture, const Saved& saved) const {
        std::future<bool> rendered = std::async(launch_, [&] { return reads(picture); });
        SavedPicture file = saved(picture);
        const Image& back = pixels_of(file, picture);
        const bool same = &back == &picture || (back.width == picture.width &&
                                                back.height == picture.height &&
                                                back.rgb == picture.rgb);
        const bool rendered_reads = rendered.get();
        if (!(same ? rendered_reads : reads(back))) return std::nullopt;
        return file;
    }

    // The check of frame `index` of an animation as its file shows it, run beside the other
    // frames' checks: one phone capture, whose noise takes turns with the frames, and the ones
    // out of focus. Neighbouring frames are alike and a phone sees many of them, so the
    // animation still meets every seed; all three on every frame would add a fifth to an
    // animation's time.
    bool frame_passes(const Image& saved, int index) const {
        const std::size_t phone = std::size_t(index) % capture_seeds.size();
        const PlainReads& plain = plain_reads_.get();
        std::vector<Capture> captures;
        std::vector<DecoderReads> wanted;
        for (std::size_t i = 0; i < still_captures().size(); ++i) {
            const Capture& c = still_captures()[i];
            if (c.kind == CaptureKind::phone && c.seed != capture_seeds[phone]) continue;
            captures.push_back(c);
            wanted.push_back(plain.captures[i]);
        }
        return all(decoders_read(saved, module_px_, text_, plain.as_saved), plain.as_saved) &&
               all(captures_read(saved, text_, module_px_, captures, wanted,
                                 std::launch::deferred),
                   wanted);
    }

private:
    // What each decoder reads of the plain code: the picture itself, and the captures it reads
    // surely.
    struct PlainReads {
        DecoderReads as_saved;
        std::vector<DecoderReads> captures;
    };

    // The captures each decoder reads surely of the plain code, from its reads of
    // plain_captures(): a kind of capture all of whose noises that decoder reads. Where it
    // misses one phone capture the others are luck, and a rendering that missed them would be
    // judged by its noise rather than by its drawing.
    static std::vector<DecoderReads> sure_reads(const std::vector<DecoderReads>& read) {
        std::vector<DecoderReads> sure = read;
        for (std::size_t i = 0; i < read.size(); ++i)
            for (std::size_t j = 0; j < read.size(); ++j)
                if (still_captures()[j].kind == still_captures()[i].kind)
                    for (std::size_t d = 0; d < read[j].size(); ++d)
                        if (!read[j][d]) sure[i][d] = false;
        return sure;
    }

    // Whether every wanted read came.
    static bool all(const DecoderReads& read, const DecoderReads& wanted) {
        for (std::size_t d = 0; d < read.size(); ++d)
            if (wanted[d] && !read[d]) return false;
        return true;
    }
    static bool all(const std::vector<DecoderReads>& read,
                    const std::vector<DecoderReads>& wanted) {
        for (std::size_t i = 0; i < read.size(); ++i)
            if (!all(read[i], wanted[i])) return false;
        return true;
    }

    // The picture itself is read while its captures are made and read: zbar's read of a whole
    // picture at its saved size costs about as much as they do.
    bool reads(const Image& picture) const {
        const PlainReads& plain = plain_reads_.get();
        bool as_saved = false;
        const std::vector<DecoderReads> captures =
            captures_read(picture, text_, module_px_, still_captures(), plain.captures, launch_,
                          [&] {
                              as_saved = all(decoders_read(picture, module_px_, text_,
                                                           plain.as_saved),
                                             plain.as_saved);
                          });
        return as_saved && all(captures, plain.captures);
    }

    std::string_view text_;
    int module_px_;
    std::launch launch_;
    std::shared_future<PlainReads> plain_reads_;
};

// Whether the plain code of `symbol` reads out of focus by half a module. That deep a blur
// leaves an isolated module about as light as its surround, so whether the code reads there
// depends on its pattern, which the mask sets; a code over a picture reads no better than its
// plain code.
bool plain_reads_out_of_focus(const Symbol& symbol, const Layout& layout, std::string_view text) {
    const camera::View view = plain_view(symbol, layout);
    return read_code(camera::far_out_of_focus(view.picture, view.geometry)) == text;
}

// What the mask choice weighs of each mask's plain code, which the text and the layout alone
// decide, so that it is worked out while the picture is read: whether it reads far out of
// focus, how many false finders it shows held straight, and, for the masks that remain in the
// choice after those two, how many it shows tilted.
struct MaskFacts {
    std::array<bool, 8> reads_out_of_focus{};
    std::array<int, 8> false_finders{};
    std::array<bool, 8> in_choice{};
    std::array<int, 8> tilted_false_finders{};
};

// The masks of `in_choice` with the fewest `count`.
std::array<bool, 8> fewest_of(std::array<bool, 8> in_choice, const std::array<int, 8>& count) {
    int fewest = -1;
    for (std::size_t mask = 0; mask < in_choice.size(); ++mask)
        if (in_choice[mask] && (fewest < 0 || count[mask] < fewest)) fewest = count[mask];
    for (std::size_t mask = 0; mask < in_choice.size(); ++mask)
        in_choice[mask] = in_choice[mask] && count[mask] == fewest;
    return in_choice;
}

// The masks that read out of focus (all, if none does) with the fewest straight false finders.
std::array<bool, 8> masks_in_choice(const MaskFacts& facts) {
    const std::array<bool, 8>& reads = facts.reads_out_of_focus;
    std::array<bool, 8> in_choice = reads;
    if (std::find(reads.begin(), reads.end(), true) == reads.end()) in_choice.fill(true);
    return fewest_of(in_choice, facts.false_finders);
}

// The facts of every mask, on up to `threads` threads; once `cancelled` is set, the masks not
// yet begun are left out.
MaskFacts mask_facts(const std::array<Symbol, 8>& symbols, const Layout& layout,
                     std::string_view text, int threads,
                     const std::atomic<bool>* cancelled = nullptr) {
    MaskFacts facts;
    for_each_index(int(symbols.size()), threads, [&](int mask) {
        if (cancelled != nullptr && *cancelled) return;
        const std::size_t at = std::size_t(mask);
        facts.reads_out_of_focus[at] = plain_reads_out_of_focus(symbols[at], layout, text);
        facts.false_finders[at] = false_finders(symbols[at]);
    });
    facts.in_choice = masks_in_choice(facts);
    for_each_index(int(symbols.size()), threads, [&](int mask) {
        const std::size_t at = std::size_t(mask);
        if ((cancelled != nullptr && *cancelled) || !facts.in_choice[at]) return;
        facts.tilted_false_finders[at] = tilted_false_finders(symbols[at]);
    });
    return facts;
}

// The mask facts of a still picture's code, begun before its background is read, on threads of
// their own where the options give more than one, else on the caller's when they are asked for.
// None are needed where the options name the mask. A placed animation sets `cancelled`, as its
// layout differs.
class MaskFactsAhead {
public:
    MaskFactsAhead(const Encoding& encoding, const Layout& layout, std::string_view text,
                   const Options& options) {
        // The threads that weigh the masks take address space for their stacks and malloc's
        // arenas while the decoder is given all that is left but the rendering's reserve: where
        // a limit leaves too little for both, the masks wait for the picture.
        constexpr std::uint64_t ahead_bytes = 1000 * std::uint64_t(1000000);
        if (options.mask >= 0 ||
            memory_left() < kMaxDecodingBytes + kRenderingReserveBytes + ahead_bytes)
            return;
        const std::launch launch =
            threads_for(options.threads) > 1 ? std::launch::async : std::launch::deferred;
        facts_ = std::async(launch, [&encoding, layout, text, threads = options.threads, this] {
                     return mask_facts(encoding.by_mask, layout, text, threads, &cancelled_);
                 }).share();
    }
    // A failure while the picture is read leaves the masks not yet begun.
    ~MaskFactsAhead() { cancelled_ = true; }
    MaskFactsAhead(const MaskFactsAhead&) = delete;
    MaskFactsAhead& operator=(const MaskFactsAhead&) = delete;

    void cancel() { cancelled_ = true; }
    const std::shared_future<MaskFacts>& facts() const { return facts_; }

private:
    std::atomic<bool> cancelled_{false};
    std::shared_future<MaskFacts> facts_;
};

// The mask whose modules disagree least with the backdrops, all frames of an animation
// counted, among those whose plain code reads out of focus (all, if none does) and, of those,
// the ones that show the fewest false finders, held straight and then tilted, unless the
// options name one. Blur decides among the masks first because no drawing wins back a
// pattern that blur erases; a false finder costs a whole family of detectors the code at
// every distance, and most texts have a mask without one. Tilted ones come second: they cost
// the code only where the camera is held at that tilt.
const Symbol& best_mask(const std::array<Symbol, 8>& symbols,
                        const std::vector<Backdrop>& backdrops, const MaskFacts& facts,
                        const Options& options) {
    if (options.mask >= 0) return symbols[std::size_t(options.mask)];
    const std::array<bool, 8> in_choice = fewest_of(facts.in_choice, facts.tilted_false_finders);
    std::size_t best = symbols.size();
    double best_cost = 0;
    for (std::size_t mask = 0; mask < symbols.size(); ++mask) {
        if (!in_choice[mask]) continue;
        double cost = 0;
        for (const Backdrop& backdrop : backdrops) cost += disagreement(symbols[mask], backdrop);
        if (best == symbols.size() || cost < best_cost) best = mask, best_cost = cost;
    }
    return symbols[best];
}

// The symbol drawn, and whether its plain code reads far out of focus where that is known.
struct Chosen {
    Symbol symbol;
    std::optional<bool> reads_out_of_focus;
};

// `chosen`, where the options ask for it, with its free bits drawn towards the backdrops, every
// frame of an animation weighing alike. The mask stays the one chosen for the standard pad
// codewords, and the fitted code is taken only if its plain code too reads out of focus, for
// the mask was chosen for that.
Chosen fitted_to(const Encoding& encoding, const std::vector<Backdrop>& backdrops,
                 const Symbol& chosen, const MaskFacts& facts, const Layout& layout,
                 std::string_view text, const Options& options) {
    // The mask choice read every mask's plain code far out of focus, unless the options named it.
    const std::optional<bool> chosen_reads =
        options.mask >= 0 ? std::nullopt
                          : std::optional<bool>(facts.reads_out_of_focus[std::size_t(chosen.mask)]);
    if (!options.fit_free_bits) return {chosen, chosen_reads};
    const int size = chosen.size;
    std::vector<float> wish(std::size_t(size) * size, 0);
    for (const Backdrop& backdrop : backdrops) {
        const std::vector<float> frame = wish_from_luma(backdrop.module_luma, size);
        for (std::size_t i = 0; i < wish.size(); ++i) wish[i] += frame[i];
    }
    Symbol fitted = symbol_of(fit_free_bits(encoding.data, chosen.mask, wish), chosen.mask);
    const bool reads = chosen_reads ? *chosen_reads : plain_reads_out_of_focus(chosen, layout, text);
    if (!reads) return {std::move(fitted), std::nullopt};
    const bool fitted_reads = plain_reads_out_of_focus(fitted, layout, text);
    if (!fitted_reads) return {chosen, true};
    return {std::move(fitted), true};
}

// Every frame is drawn and checked, the time growing with their area, so an animation is drawn
// smaller than a still picture.
Layout animation_layout(int size, const Options& options) {
    Layout layout = layout_for(size, options.animated_min_side_px, options.quiet_zone_modules);
    layout.cell_px = std::max(layout.cell_px, min_animated_cell_px);
    return layout;
}

using FrameSink = std::function<void(int index, int count, Image frame)>;

// Thrown through the decoder to stop it once no frame that it would give is wanted.
struct NoMoreFrames {};

// Frames handed over in order by whatever decodes them, each worked on by one of up to
// `threads` threads beside the decoding; a few frames wait at most, so an animation is never
// held whole. Work that throws stops the decoding, and finish() throws it again.
class FrameWorkers {
public:
    FrameWorkers(int threads, std::function<void(int index, Image frame)> work)
        : work_(std::move(work)), capacity_(2 * std::size_t(std::max(1, threads_for(threads)))) {
        for (int t = 0; t < std::max(1, threads_for(threads)); ++t) {
            // A machine out of threads works on fewer, or on the decoding thread itself.
            try {
                workers_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    FrameWorkers(const FrameWorkers&) = delete;
    FrameWorkers& operator=(const FrameWorkers&) = delete;
    ~FrameWorkers() { close(); }

    // Waits while the queue is full; NoMoreFrames once work has failed.
    void push(int index, Image frame) {
        if (workers_.empty()) {
            if (failure_) throw NoMoreFrames{};
            run(index, std::move(frame));
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return queue_.size() < capacity_ || failure_; });
        if (failure_) throw NoMoreFrames{};
        queue_.emplace_back(index, std::move(frame));
        ready_.notify_one();
    }

    // Waits for every frame handed over to be worked on.
    void finish() {
        close();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void close() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
        for (std::thread& worker : workers_)
            if (worker.joinable()) worker.join();
    }

    void serve() {
        // The renderer's own blurs stay on this thread: the frames are the parallel work.
        const ThreadBoundScope serial(1);
        for (;;) {
            std::pair<int, Image> item;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
                if (queue_.empty()) return;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            space_.notify_one();
            run(item.first, std::move(item.second));
        }
    }

    void run(int index, Image frame) {
        try {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (failure_) return;
            }
            work_(index, std::move(frame));
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            space_.notify_all();
        }
    }

    std::function<void(int, Image)> work_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::deque<std::pair<int, Image>> queue_;
    bool closed_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> workers_;
};

// How many frames of an animation are kept whole from its first reading, evenly spaced, to be
// drawn and checked before the others: a pass that some frame fails is most often found among
// them, and every frame is then drawn once, in one more reading, at the pass they all need.
constexpr int max_sample_frames = 64;

// What the first reading of an animation keeps: every frame's module lumas, which choose the
// mask and the free bits, and the sample frames whole.
struct Survey {
    std::vector<Backdrop> lumas;     // module_luma only
    std::vector<int> sample_frames;  // in the order they are drawn
    std::vector<Backdrop> samples;   // beside them
};

// The survey of the frames that `replay` hands over, on up to `threads` threads; what `replay`
// gives back.
Picture surveyed(const std::function<Picture(const FrameSink&)>& replay, const Layout& layout,
                 int threads, Survey& survey) {
    std::mutex mutex;
    int stride = 1;
    std::vector<std::optional<Backdrop>> held;
    FrameWorkers workers(threads, [&](int i, Image frame) {
        Backdrop backdrop = make_backdrop(std::move(frame), layout);
        const std::lock_guard<std::mutex> lock(mutex);
        const std::size_t at = std::size_t(i);
        survey.lumas[at].module_luma = backdrop.module_luma;
        if (i % stride == 0) held[at] = std::move(backdrop);
    });
    Picture placed;
    try {
        placed = replay([&](int i, int count, Image frame) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (survey.lumas.empty()) {
                    survey.lumas.resize(std::size_t(count));
                    held.resize(std::size_t(count));
                    stride = (count + max_sample_frames - 1) / max_sample_frames;
                }
            }
            workers.push(i, std::move(frame));
        });
    } catch (const NoMoreFrames&) {
        // The work failed; finish says how.
    }
    workers.finish();
    // Drawn spread out across the animation first, in the order of their reversed bits.
    std::vector<int> frames;
    for (std::size_t i = 0; i < held.size(); ++i)
        if (held[i]) frames.push_back(int(i));
    std::vector<std::pair<unsigned, int>> order;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        unsigned reversed = 0;
        for (unsigned bits = unsigned(k), n = 0; n < 16; ++n, bits >>= 1)
            reversed = reversed << 1 | (bits & 1);
        order.emplace_back(reversed, frames[k]);
    }
    std::sort(order.begin(), order.end());
    for (const auto& [key, frame] : order) {
        survey.sample_frames.push_back(frame);
        survey.samples.push_back(std::move(*held[std::size_t(frame)]));
    }
    return placed;
}

// The still picture over the first frame of `placed`, which it takes (nullptr: the plain code),
// laid out by `layout`.
Rendering still_rendering(std::string_view text, const Encoding& encoding, const Layout& layout,
                          Picture* placed, const std::string& name, const Options& options,
                          const SaveAs& as_saved, const MaskFactsAhead* ahead = nullptr) {
    // The renderer's blurs share the threads the options give.
    const ThreadBoundScope bound(options.threads);
    const std::array<Symbol, 8>& symbols = encoding.by_mask;
    const Style& style = options.style;
    const bool has_style = styled(style);
    // The caption is added to the picture before it is saved, and read back with it.
    auto finished = [&](Image picture) {
        return style.caption.empty() ? picture : with_caption(picture, style, layout);
    };
    // The file of `picture`, its pixels left empty where they are those of `picture`: a copy of
    // a whole picture is not kept beside it for nothing.
    auto saved = [&](const Image& picture) {
        if (style.caption.empty()) return as_saved ? as_saved(picture) : SavedPicture{};
        Image whole = with_caption(picture, style, layout);
        SavedPicture file = as_saved ? as_saved(whole) : SavedPicture{};
        if (file.picture.rgb.empty()) file.picture = std::move(whole);
        return file;
    };
    Rendering rendering;
    rendering.module_px = layout.module_px();
    rendering.quiet_px = layout.quiet_px();
    rendering.symbol_px = layout.symbol_px();
    rendering.report.version = symbols[0].version;
    rendering.report.side_px = layout.side_px();
    StyleSteps steps(style);
    const std::string over = placed == nullptr ? "a plain background" : name;
    // A drawing that read back, with what its style's rung says of it.
    auto kept = [&](Image picture, SavedPicture file, const Symbol& symbol,
                    const Styled& look, const Rung& rung) {
        rendering.picture = finished(std::move(picture));
        rendering.file = std::move(file.bytes);
        rendering.symbol = symbol;
        rendering.layout = layout;
        rendering.paint = look.paint;
        for (const std::string& notice : look.notices) rendering.report.notices.push_back(notice);
        for (std::string& notice : steps.weakened(rung, over))
            rendering.report.notices.push_back(std::move(notice));
        return std::move(rendering);
    };

    if (placed == nullptr) {
        const Symbol& symbol =
            symbols[std::size_t(options.mask >= 0 ? options.mask : encoding.standard_mask)];
        rendering.report.mask = symbol.mask;
        for (const Rung& rung : steps.rungs()) {
            ++rendering.report.passes;
            const Styled look = steps.at(rung, symbol, options.level, layout);
            if (!style.logo.empty() && !look.plate) continue;
            Image picture = render_plain(symbol, layout, look.paint);
            draw_logo(picture, look, layout, layout.quiet_px());
            SavedPicture file = saved(picture);
            if (read_code(pixels_of(file, picture)) == text)
                return kept(std::move(picture), std::move(file), symbol, look, rung);
        }
        if (has_style) steps.refuse(over);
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
    const MaskFacts facts = options.mask >= 0 ? MaskFacts{}
                            : ahead != nullptr && ahead->facts().valid()
                                ? ahead->facts().get()
                                : mask_facts(symbols, layout, text, options.threads);
    const Chosen chosen = fitted_to(encoding, backdrops,
                                    best_mask(symbols, backdrops, facts, options), facts, layout,
                                    text, options);
    const Symbol& symbol = chosen.symbol;
    rendering.report.mask = symbol.mask;
    std::optional<ReadBackCheck> unstyled_check;
    if (style.logo.empty())
        unstyled_check.emplace(text, symbol, layout, options.threads, nullptr,
                               chosen.reads_out_of_focus);
    for (const Rung& rung : steps.rungs()) {
        const Styled look = steps.at(rung, symbol, options.level, layout);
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
        auto kept_over = [&](Image picture, SavedPicture file) {
            rendering.background = std::move(backdrops.front().picture);
            return kept(std::move(picture), std::move(file), symbol, look, rung);
        };
        for (const Strength& strength : passes) {
            ++rendering.report.passes;
            Image picture = render_over(symbol, layout, backdrop, strength, look.paint);
            if (std::optional<SavedPicture> file = check.passes(picture, saved))
                return kept_over(std::move(picture), std::move(*file));
        }
        if (!has_style) break;
        // The plain code in the style's colours and shapes, with the logo, held to the whole
        // check, since the style is not the plain code.
        ++rendering.report.passes;
        Image picture = render_plain(symbol, layout, look.paint);
        draw_logo(picture, look, layout, layout.quiet_px());
        if (std::optional<SavedPicture> file = check.passes(picture, saved))
            return kept_over(std::move(picture), std::move(*file));
    }
    if (has_style) steps.refuse(over);
    // Nothing of the picture kept what the plain code reads in: the plain code it is, black on
    // white where that passes the check, else at the renderer's lumas. Every pass was held to
    // what the code at those lumas reads, so it reads wherever a pass had to; out of focus by
    // half a module a code is on a knife's edge, and black on white can miss what it reads
    // (zxing-cpp reads the version 17 code of mask 1 at 20 and 240 and misses it at 0 and 255).
    // Where neither passes, the first that reads as saved.
    ++rendering.report.passes;
    const Image candidates[] = {render_plain(symbol, layout),
                                render_plain_at_levels(symbol, layout)};
    auto kept_plain = [&](const Image& plain, SavedPicture file) {
        rendering.picture = plain;
        rendering.file = std::move(file.bytes);
        rendering.symbol = symbol;
        rendering.layout = layout;
        rendering.background = std::move(backdrops.front().picture);
        return std::move(rendering);
    };
    for (const Image& plain : candidates)
        if (std::optional<SavedPicture> file = unstyled_check->passes(plain, saved))
            return kept_plain(plain, std::move(*file));
    for (const Image& plain : candidates) {
        SavedPicture file = saved(plain);
        if (read_code(pixels_of(file, plain)) == text) return kept_plain(plain, std::move(file));
    }
    throw Error(ErrorKind::does_not_read_back,
                "could not draw a QR Code over " + name + " that reads back");
}

// The animation over every frame that `replay` hands over (each time it is called, the same
// frames in the same order), laid out by `layout`: `placed` gives their delays, `survey` what
// the first reading kept of them. Every frame takes the weakest pass that all of them read at.
// The survey's sample frames are drawn first and find most passes that some frame fails; the
// others are then drawn as they are read again, and a frame among them that fails its pass
// raises it for the frames after it, the ones before it being read and drawn again.
AnimatedRendering animated_rendering(std::string_view text, const Encoding& encoding,
                                     const Layout& layout, const Picture& placed, Survey survey,
                                     const std::function<Picture(const FrameSink&)>& replay,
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
    const std::size_t count = placed.frames.size();
    rendering.frame_bytes.resize(count);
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
    const std::vector<Backdrop>& lumas = survey.lumas;
    const MaskFacts facts = options.mask >= 0
                                ? MaskFacts{}
                                : mask_facts(encoding.by_mask, layout, text, options.threads);
    const Chosen chosen =
        fitted_to(encoding, lumas, best_mask(encoding.by_mask, lumas, facts, options), facts,
                  layout, text, options);
    const Symbol& symbol = chosen.symbol;
    rendering.report = {symbol.version, symbol.mask, layout.side_px(), 0, int(count),
                        placed.notices};
    const ReadBackCheck check(text, symbol, layout, options.threads, nullptr,
                              chosen.reads_out_of_focus);
    const int plain_pass = int(passes.size());
    // The pass that each frame's kept file was drawn at, -1 for none yet.
    std::vector<int> drawn(count, -1);
    // Frame `i` over `backdrop` at `pass`, kept if it reads.
    auto draw = [&](std::size_t i, const Backdrop& backdrop, int pass) {
        SavedPicture saved =
            as_saved(render_over(symbol, layout, backdrop, passes[std::size_t(pass)]),
                     rendering.picture.frames[i].delay_ms);
        if (!check.frame_passes(saved.picture, int(i))) return false;
        keep(i, std::move(saved));
        drawn[i] = pass;
        return true;
    };
    int pass = 0;
    for (; pass < plain_pass; ++pass) {
        std::atomic<bool> all_read{true};
        for_each_index(int(survey.samples.size()), options.threads, [&](int k) {
            if (all_read && !draw(std::size_t(survey.sample_frames[std::size_t(k)]),
                                  survey.samples[std::size_t(k)], pass))
                all_read = false;
        });
        if (all_read) break;
    }
    survey.samples.clear();
    while (pass < plain_pass &&
           std::find_if(drawn.begin(), drawn.end(), [&](int p) { return p != pass; }) !=
               drawn.end()) {
        std::atomic<int> at_least{pass};
        std::atomic<int> worked{0};
        const int last = int(std::find_if(drawn.rbegin(), drawn.rend(),
                                          [&](int p) { return p != pass; }).base() -
                             drawn.begin()) - 1;
        {
            FrameWorkers workers(options.threads, [&](int i, Image frame) {
                ++worked;
                const Backdrop backdrop = make_backdrop(std::move(frame), layout);
                for (int p = at_least; p < plain_pass; p = std::max(p + 1, int(at_least))) {
                    if (draw(std::size_t(i), backdrop, p)) return;
                    int seen = at_least;
                    while (seen <= p && !at_least.compare_exchange_weak(seen, p + 1)) {}
                }
                at_least = plain_pass;
            });
            try {
                replay([&](int i, int, Image frame) {
                    if (at_least >= plain_pass || (i > last && at_least == pass))
                        throw NoMoreFrames{};
                    if (drawn[std::size_t(i)] != at_least) workers.push(i, std::move(frame));
                });
            } catch (const NoMoreFrames&) {
            }
            workers.finish();
        }
        if (worked == 0)
            throw Error(ErrorKind::unreadable_picture,
                        "cannot read the frames of " + name + " again to draw over them");
        pass = at_least;
    }
    rendering.report.passes = pass + 1;
    if (pass < plain_pass) return rendering;
    const Image plain = render_plain(symbol, layout);
    if (read_code(as_saved(plain, rendering.picture.frames.front().delay_ms).picture) == text) {
        for_each_index(int(count), options.threads, [&](int i) {
            const std::size_t at = std::size_t(i);
            keep(at, as_saved(plain, rendering.picture.frames[at].delay_ms));
        });
        return rendering;
    }
    throw Error(ErrorKind::does_not_read_back,
                "could not draw a QR Code over " + name + " that reads back in every frame");
}

// The animation over `background`, whose frames `place_with` places (handing them to a sink
// where it can, else in the picture it gives, which is then held), or the still picture over
// its first frame where it turns out to have one.
template <typename Still>
Drawing either_drawing(std::string_view text, const Encoding& encoding, const Layout& animated,
                       const Background& background,
                       const std::function<Picture(const FrameSink&)>& place_with,
                       const Options& options, const SaveFrameAs& as_saved, const Still& still) {
    Survey survey;
    std::optional<Picture> held;
    std::function<Picture(const FrameSink&)> replay = place_with;
    if (!background.stream) {
        // Frames that come all at once are handed over from where they are held.
        held = place_with({});
        if (held->frames.size() < 2) return still(std::move(*held));
        replay = [&held](const FrameSink& sink) {
            const int count = int(held->frames.size());
            for (int i = 0; i < count; ++i) sink(i, count, held->frames[std::size_t(i)].picture);
            Picture delays = *held;
            for (Frame& frame : delays.frames) frame.picture = Image();
            return delays;
        };
    }
    Picture placed = surveyed(replay, animated, options.threads, survey);
    if (placed.frames.size() < 2) return still(std::move(placed));
    if (survey.lumas.size() != placed.frames.size())
        throw Error(ErrorKind::unreadable_picture,
                    "cannot read every frame of " + background.name);
    Drawing drawing;
    drawing.animation = animated_rendering(text, encoding, animated, placed, std::move(survey),
                                           replay, background.name, options, as_saved);
    return drawing;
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
    const MaskFactsAhead ahead(encoding, layout, text, options);
    Picture placed = background->place(layout.symbol_px(), 0);
    return still_rendering(text, encoding, layout, &placed, background->name, options, as_saved,
                           &ahead);
}

Background background_file(std::string_view path, const Options& options) {
    const std::string file(path);
    const auto place = [file, options](int side, int animated_side, const FrameSink& sink) {
        CoverRequest request;
        request.side = side;
        request.animated_side = animated_side;
        request.threads = animated_side != 0 ? options.threads : 1;
        request.limits = limits_of(options);
        request.frame_sink = sink;
        return place_frames(file, request, options.colorized);
    };
    // Where the loader decodes every frame before it gives any, reading it twice would only
    // decode them twice: they are held instead.
    Background background{
        file, [place](int side, int animated_side) { return place(side, animated_side, {}); }, {}};
    if (streams_frames()) background.stream = place;
    return background;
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
    const int side = layout.symbol_px();
    const std::function<Picture(const FrameSink&)> place_with = [&](const FrameSink& sink) {
        return sink && background.stream ? background.stream(side, side, sink)
                                         : background.place(side, side);
    };
    // A picture of one frame is an animation of one, drawn as every frame would be.
    const auto one_frame = [&](Picture picture) {
        const std::function<Picture(const FrameSink&)> replay = [&picture](const FrameSink& sink) {
            sink(0, 1, picture.frames.front().picture);
            return picture;
        };
        Survey survey;
        const Picture placed = surveyed(replay, layout, options.threads, survey);
        Drawing drawing;
        drawing.animation = animated_rendering(text, encoding, layout, placed, std::move(survey),
                                               replay, background.name, options, as_saved);
        return drawing;
    };
    return std::move(*either_drawing(text, encoding, layout, background, place_with, options,
                                     as_saved, one_frame)
                          .animation);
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
    MaskFactsAhead ahead(encoding, layout, text, options);
    auto still = [&](Picture placed) {
        Drawing one;
        one.still = still_rendering(text, encoding, layout, &placed, background->name, options,
                                    as_saved, &ahead);
        return one;
    };
    if (!frame_as_saved) return still(background->place(layout.symbol_px(), 0));
    const Layout animated = animation_layout(encoding.by_mask[0].size, options);
    // An animation is drawn at its own layout, for which the still's mask facts do not hold.
    const std::function<Picture(const FrameSink&)> place_with = [&](const FrameSink& sink) {
        if (!sink || !background->stream) {
            Picture placed = background->place(layout.symbol_px(), animated.symbol_px());
            if (placed.frames.size() > 1) ahead.cancel();
            return placed;
        }
        return background->stream(layout.symbol_px(), animated.symbol_px(),
                                  [&](int index, int count, Image frame) {
                                      if (count > 1) ahead.cancel();
                                      sink(index, count, std::move(frame));
                                  });
    };
    return either_drawing(text, encoding, animated, *background, place_with, options,
                          frame_as_saved, still);
}

}  // namespace qrpic
