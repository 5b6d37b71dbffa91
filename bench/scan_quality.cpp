// scan_quality: how well the generator's pictures scan and how much of the background they keep.
//
// Renders every fixture picture with every text, puts each rendering through the standard
// camera degradations, decodes the results with zxing-cpp and with zbar, and prints read rates,
// fidelity and render times. bench/README.md describes the measures.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "camera.h"
#include "fidelity.h"
#include "fixtures.h"
#include "opencv_reader.h"
#include "picture_io.h"
#include "pipeline.h"
#include "readback.h"
#include "symbol.h"
#include "vips_session.h"
#include "zbar_reader.h"

namespace fs = std::filesystem;
using namespace qrpic;
using namespace qrpic::bench;

namespace {

// libvips on every core while it lives, as set before afterwards: the tool's own large
// pipelines (fixtures, fidelity) gain from them, while render_checked runs with the two
// threads the generator gives libvips.
class AllCores {
public:
    // The setting is global to libvips, so no AllCores object may be alive while a rendering is
    // timed. run() closes its scope after the fixtures are made, and run_trial opens its own only
    // once render_ms is taken.
    AllCores() : before_(vips_concurrency_get()) { vips_concurrency_set(g_get_num_processors()); }
    ~AllCores() { vips_concurrency_set(before_); }
    AllCores(const AllCores&) = delete;
    AllCores& operator=(const AllCores&) = delete;

private:
    int before_;
};


// What the quick run keeps: one smooth, one fine-textured, one dark picture and one photograph.
constexpr std::string_view kQuickFixtures[] = {"gradient", "checkerboard", "dark", "photo-Garden"};
// These are matched against the ids of kTexts. An id that matches no entry selects nothing and
// raises no error.
constexpr std::string_view kQuickTexts[] = {"url", "chinese"};

struct Settings {
    bool versions = true;  // also every version from 1 to 40 at full resolution
    std::optional<fs::path> fixtures_dir;
    std::optional<fs::path> out_dir;
    std::optional<fs::path> csv_file;
    bool quick = false;
    // At least 1, which parse_arguments enforces. The tables take the number of captures from the
    // first trial's outcomes.
    int captures = 1;  // degraded captures per rendering and degradation, each with its own seed
    // From 0 to 39. run_trial adds it to the text's smallest version and caps the sum at 40.
    int versions_up = 0;  // versions above the smallest that holds the text, to weigh free bits
    // Holds the name alone. The parsed style goes into trial_options, and that is what the
    // renderings use.
    std::string style;  // --style: what the renderings are drawn with
};

// The options every rendering over a fixture is made with: the defaults, or a style.
Options trial_options;

// A logo for --style: a magenta plate with a white bar, 240 x 120, as a PNG in the temporary
// folder; the path it is at.
std::string bench_logo() {
    // The lambda runs on the first call only, so the file is written once and later calls return
    // the same path. The process id in the name keeps runs going on at the same time from writing
    // over each other's logo.
    static const std::string path = [] {
        Image logo(240, 120);
        for (int y = 0; y < logo.height; ++y)
            for (int x = 0; x < logo.width; ++x) {
                std::uint8_t* p = logo.at(x, y);
                // The bar covers x 30 to 209 and y 50 to 69, so it is 180 x 20 and centred: 30
                // pixels are left at either side and 50 above and below.
                const bool bar = y >= 50 && y < 70 && x >= 30 && x < 210;
                p[0] = bar ? 255 : 200;
                p[1] = bar ? 255 : 0;
                p[2] = bar ? 255 : 160;
            }
        const fs::path file =
            fs::temp_directory_path() / ("scan_quality-logo-" + std::to_string(getpid()) + ".png");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out for reading.
        std::ofstream(file, std::ios::binary)
            << encode_file(Picture{{Frame{logo, 0}}, 0, {}}, Format::png);
        return file.string();
    }();
    return path;
}

// The style that --style names, or nothing.
std::optional<Style> style_named(std::string_view name) {
    // Each test fills its own part of the style, so "combination" collects the logo, the round
    // shape and the brand colours. The dots stay out of it because a style has a single shape. A
    // new name has to be added to the closing check too, or it is turned down as unknown.
    Style style;
    if (name == "logo" || name == "combination") style.logo = bench_logo();
    if (name == "round" || name == "combination") style.shape = Shape::round;
    if (name == "dot") style.shape = Shape::dot;
    if (name == "brand" || name == "combination") {
        style.dark = Colour{0x1a, 0x23, 0x7e};
        style.light = Colour{0xff, 0xfd, 0xf5};
        style.finder = Colour{0xdc, 0x14, 0x3c};
    }
    if (name != "logo" && name != "round" && name != "dot" && name != "brand" &&
        name != "combination")
        return std::nullopt;
    return style;
}

// wrong_text means that a decoder returned some other text. Tally counts it apart from a code that
// gave nothing.
enum class Read { ok, wrong_text, nothing };

const char* csv_word(Read r) {
    switch (r) {
        case Read::ok: return "read";
        case Read::wrong_text: return "wrong-text";
        case Read::nothing: return "none";
    }
    return "";
}

// Every field starts as nothing, so an Outcome that no decoder has filled in counts as a miss in
// the tables.
struct Outcome {
    Read zxing = Read::nothing;
    Read zbar = Read::nothing;
    Read opencv = Read::nothing;
};

// The decoders, in the order the tables give them.
constexpr const char* kDecoders[] = {"zxing", "zbar", "OpenCV"};
// Must keep the order of kDecoders: the tables use one index k for both the name and the field.
// `o.*kDecoderReads[1]` is o.zbar, printed under "zbar".
constexpr Read Outcome::*kDecoderReads[] = {&Outcome::zxing, &Outcome::zbar, &Outcome::opencv};

// One rendering and what became of it.
struct Trial {
    std::string fixture;
    std::string kind;
    // A view of the id in kTexts, whose string literals live as long as the program, so the trial
    // may keep it without a copy.
    std::string_view text_id;
    std::optional<Report> report;   // nothing when render_checked threw
    std::string failure;
    double render_ms = 0;
    std::optional<Fidelity> fidelity;
    // The outer index is the position in camera::standard_degradations and the inner one the
    // capture. Both stay filled for a failed rendering, because the tables and the CSV index them
    // without checking.
    std::vector<std::vector<Outcome>> outcomes;  // per standard degradation, one per capture
    std::vector<std::vector<Outcome>> plain;     // the same for the plain code of the text
};

// The OpenCV decoder, shared by every reading.
OpenCvReader* opencv_reader = nullptr;

void print_usage() {
    std::cout << "usage: scan_quality [--fixtures DIR] [--out DIR] [--csv FILE] [--quick]\n"
                 "                    [--captures N] [--no-versions] [--versions-up N]\n"
                 "                    [--fit-free-bits] [--style logo|round|dot|brand|combination]\n"
                 "  --fixtures DIR  write the generated background pictures here (default: a\n"
                 "                  temporary folder, removed at the end)\n"
                 "  --out DIR       also save every rendering and degraded image as PNG\n"
                 "  --csv FILE      also write one line per rendering and degradation\n"
                 "  --quick         4 pictures x 2 texts instead of the whole set\n"
                 "  --captures N    degrade each rendering N times per degradation, each with\n"
                 "                  its own seed (default 1)\n"
                 "  --no-versions   leave out the codes of every version, 1 to 40\n"
                 "  --versions-up N render over the pictures N versions above the smallest that\n"
                 "                  holds the text (the plain code stays the smallest)\n"
                 "  --fit-free-bits render with Options::fit_free_bits\n"
                 "  --style NAME    draw every code over a picture in a style: a logo, round\n"
                 "                  or dotted modules, brand colours, or all but dots\n";
}

// Returns nothing for an unknown option, a missing value or a number out of range, and main then
// prints the usage. Besides the Settings it returns, it writes --fit-free-bits and --style
// straight into trial_options, so it has to run before any rendering.
std::optional<Settings> parse_arguments(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Moves i on to the value it returns, so that the loop does not take the value for the
        // next option.
        const auto value = [&]() -> std::optional<fs::path> {
            if (i + 1 >= argc) return std::nullopt;
            return fs::path(argv[++i]);
        };
        if (arg == "--quick") {
            s.quick = true;
            s.versions = false;
        } else if (arg == "--no-versions") {
            s.versions = false;
        } else if (arg == "--captures") {
            if (i + 1 >= argc) return std::nullopt;
            s.captures = std::atoi(argv[++i]);
            // atoi gives 0 for a word that is not a number, so this test turns that down as well
            // as 0 and negative counts.
            if (s.captures < 1) return std::nullopt;
        } else if (arg == "--fit-free-bits") {
            trial_options.fit_free_bits = true;
        } else if (arg == "--versions-up") {
            if (i + 1 >= argc) return std::nullopt;
            s.versions_up = std::atoi(argv[++i]);
            // 39 is the largest useful step: it takes a text from version 1 to version 40, the
            // last there is.
            if (s.versions_up < 0 || s.versions_up > 39) return std::nullopt;
        } else if (arg == "--style") {
            if (i + 1 >= argc) return std::nullopt;
            s.style = argv[++i];
            // For "logo" and "combination" this already writes the logo file, while the arguments
            // are still being read.
            const std::optional<Style> style = style_named(s.style);
            if (!style) return std::nullopt;
            trial_options.style = *style;
        } else if (arg == "--fixtures" || arg == "--out" || arg == "--csv") {
            const auto path = value();
            if (!path) return std::nullopt;
            (arg == "--fixtures" ? s.fixtures_dir : arg == "--out" ? s.out_dir : s.csv_file) = path;
        } else {
            return std::nullopt;
        }
    }
    return s;
}

// A folder of our own under the system's temporary one, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        // mkdtemp replaces the six X in place with characters that make the name unique, so it
        // needs a string it may write to, and path_ is taken from that string afterwards.
        std::string pattern = (fs::temp_directory_path() / "scan_quality-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        // With an error code, remove_all reports a file it cannot delete instead of throwing. An
        // exception leaving a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A stable seed per fixture, text and degradation (FNV-1a), so a run is reproducible and no two
// cells share their noise.
std::uint32_t seed_for(std::string_view fixture, std::string_view text_id,
                       std::string_view degradation, int capture) {
    std::uint32_t h = 2166136261u;
    for (std::string_view part : {fixture, text_id, degradation}) {
        for (unsigned char c : part) h = (h ^ c) * 16777619u;
        // Mixes in a separator after each part, so that the border between parts counts: "ab" with
        // "c" and "a" with "bc" give different input to the hash.
        h = (h ^ 0x1f) * 16777619u;
    }
    // Capture 0 keeps the plain hash, so raising --captures from 1 to 3 adds captures 1 and 2 and
    // leaves the first one's noise as it was.
    return capture == 0 ? h : (h ^ std::uint32_t(capture)) * 16777619u;
}

// Turns a degradation's name into part of a file name. Letters go to lower case, '.', '+' and '-'
// become words or letters, and a run of other ASCII characters becomes one hyphen, with none at
// the start or end. "JPEG q=1.5" gives "jpeg-q-1p5". The unsigned char matters, as std::isalnum is
// undefined for negative values.
std::string file_slug(std::string_view name) {
    std::string slug;
    for (unsigned char c : name) {
        if (std::isalnum(c)) slug += char(std::tolower(c));
        else if (c == '.') slug += 'p';
        else if (c == '+') slug += "plus";
        else if (c == '-') slug += "minus";
        else if (!slug.empty() && slug.back() != '-' && c < 0x80) slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug;
}

// The comparison is exact, byte for byte: one extra or changed character makes it wrong_text.
Read judge(const std::optional<std::string>& decoded, std::string_view expected) {
    if (!decoded) return Read::nothing;
    return *decoded == expected ? Read::ok : Read::wrong_text;
}

// Runs on many threads at once. When OpenCV is not available each of its readings is nothing, so
// its column and the "all three" column both show no reads, whatever the other two decoders found.
Outcome read_all(const Image& shot, std::string_view text) {
    return {judge(read_code(shot), text), judge(read_with_zbar(shot), text),
            opencv_reader->available() ? judge(opencv_reader->read(shot), text) : Read::nothing};
}

Outcome degrade_and_read(const Rendering& rendering, const camera::Degradation& degradation,
                         std::uint32_t seed, std::string_view text,
                         const std::optional<fs::path>& save_as) {
    // The result depends on the rendering, the degradation and the seed passed in, so the saved
    // PNG shows the same shot that the decoders are given on the next lines.
    const Image shot = degradation.apply(
        rendering.picture, camera::Geometry{double(rendering.module_px)}, seed);
    if (save_as) to_vips(shot).pngsave(save_as->c_str());
    return read_all(shot, text);
}

// The plain code of each text, rendered once.
const Rendering& plain_rendering(std::string_view text) {
    // Nothing locks this cache, so it may be used from the main thread only. run_trial and
    // run_version_trial call it there and hand the finished Rendering to the threads. References
    // into a std::map survive later insertions, which is why returning one is enough. std::less<>
    // lets find take the string_view without building a string.
    static std::map<std::string, Rendering, std::less<>> plain;
    const auto found = plain.find(text);
    if (found != plain.end()) return found->second;
    // Made with default Options and not trial_options, so that --style, --fit-free-bits and
    // --versions-up leave the code that ours is compared with unchanged.
    return plain.emplace(std::string(text), render_checked(text, "", Options{})).first->second;
}

// Every degradation of `rendering`, each capture with the seed of its fixture, text,
// degradation and capture, run side by side.
std::vector<std::vector<Outcome>> degradations_read(const Rendering& rendering,
                                                    const Fixture& fixture, const Text& text,
                                                    const Settings& settings,
                                                    std::string_view saved_tag) {
    const auto& degradations = camera::standard_degradations(jpeg_roundtrip);
    std::vector<std::vector<std::future<Outcome>>> pending(degradations.size());
    for (std::size_t i = 0; i < degradations.size(); ++i) {
        const auto& d = degradations[i];
        for (int capture = 0; capture < settings.captures; ++capture) {
            std::optional<fs::path> save_as;
            // Only the first capture is saved, so the name needs no capture number. The tag,
            // "plain-" or empty, keeps the plain code's picture from overwriting ours for the same
            // fixture, text and degradation.
            if (settings.out_dir && capture == 0)
                save_as = *settings.out_dir / (fixture.name + "__" + std::string(text.id) + "__" +
                                               std::string(saved_tag) + file_slug(d.name) + ".png");
            // launch::async starts each task at once, so as many tasks are in flight as there are
            // degradations times captures. The rendering and the degradation go by reference and
            // must outlive the tasks. That holds even if one of them throws, because the future of
            // std::async waits in its destructor, and `pending` is destroyed before the caller's
            // rendering.
            pending[i].push_back(std::async(std::launch::async, degrade_and_read,
                                            std::cref(rendering), std::cref(d),
                                            seed_for(fixture.name, text.id, d.name, capture),
                                            text.content, save_as));
        }
    }
    std::vector<std::vector<Outcome>> outcomes;
    // Collecting in the order of starting, not of finishing, keeps outcomes[i][capture] in its
    // place. get() also rethrows here, on the main thread, what a task threw.
    for (auto& captures : pending) {
        outcomes.emplace_back();
        for (auto& p : captures) outcomes.back().push_back(p.get());
    }
    return outcomes;
}

// Renders and times our picture first, then degrades and reads the plain code, and last measures
// and degrades ours. An Error from our rendering ends up in `failure` and the trial is still
// returned, so one bad picture does not stop the run.
Trial run_trial(const Fixture& fixture, const Text& text, const Settings& settings) {
    Trial trial{fixture.name, fixture.kind, text.id, std::nullopt, {}, 0, std::nullopt, {}, {}};
    const auto& degradations = camera::standard_degradations(jpeg_roundtrip);
    // The clock covers finding the smallest version and render_checked. The plain code, the
    // fidelity and the degradations all come after it is read.
    const auto start = std::chrono::steady_clock::now();
    std::optional<Rendering> rendering;
    try {
        Options options = trial_options;
        // A text that needs version 17 with --versions-up 30 would ask for 47 and gets 40.
        // encode_text stands inside the try because it throws an Error for a text that does not
        // fit.
        options.min_version = std::min(
            40, encode_text(text.content).by_mask[0].version + settings.versions_up);
        rendering = render_checked(text.content, fixture.path.string(), options);
    } catch (const Error& e) {
        trial.failure = e.what();
    }
    trial.render_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Read even when our rendering failed, so that the plain and our columns have the same number
    // of readings.
    trial.plain =
        degradations_read(plain_rendering(text.content), fixture, text, settings, "plain-");
    if (!rendering) {
        // A failed rendering counts as a miss for every decoder in every capture, instead of
        // dropping out and making the read rate look better.
        trial.outcomes.assign(degradations.size(), std::vector<Outcome>(std::size_t(settings.captures)));
        return trial;
    }
    trial.report = rendering->report;
    {
        // This scope closes before the degradation threads start and before the next trial's
        // rendering is timed.
        const AllCores all_cores;
        trial.fidelity = measure_fidelity(*rendering);
    }

    // Degradations are independent: run them side by side, the render time is already taken.
    trial.outcomes = degradations_read(*rendering, fixture, text, settings, "");
    return trial;
}

// A text of ASCII letters that makes a code of `version`, as long as that version holds.
std::string text_of_version(int version) {
    // The state starts from the same value on every call, so a shorter text is always the
    // beginning of a longer one and every run gets the same letters.
    const auto letters = [](std::size_t n) {
        std::string text;
        std::uint32_t state = 2463534242u;
        for (std::size_t i = 0; i < n; ++i) {
            // One xorshift step. The state must not start at zero, since zero would stay zero and
            // give the same letter throughout.
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            text += char('a' + state % 26);
        }
        return text;
    };
    // A binary search for the longest text that fits: the answer stays between low and high, both
    // included. It relies on the version never falling as the text grows. The upper end lies above
    // the limit, so that the longest text of version 40 can be found as well.
    std::size_t low = 1, high = 1300;  // version 40 at H holds 1273 bytes
    while (low < high) {
        // Rounds up so that `low = mid` always moves on. With low 4 and high 5, mid is 5; rounded
        // down it would be 4, and the loop would never end if 4 fits.
        const std::size_t mid = (low + high + 1) / 2;
        bool fits = false;
        try {
            fits = encode_text(letters(mid)).by_mask[0].version <= version;
        } catch (const Error&) {
            // longer than version 40 holds
        }
        if (fits) low = mid;
        else high = mid - 1;
    }
    return letters(low);
}

// A code of one version over one fixture, saved as it is, read by every decoder beside the
// plain code of the same text.
struct VersionTrial {
    // When our rendering fails, module_px stays 0 and `ours` stays at nothing, so the code counts
    // as missed in the table and `failure` is printed in its line below.
    int version = 0;
    std::string fixture;
    int module_px = 0;
    std::string failure;
    Outcome ours, plain;
};

VersionTrial run_version_trial(int version, const Fixture& fixture) {
    VersionTrial trial{version, fixture.name, 0, {}, {}, {}};
    const std::string text = text_of_version(version);
    trial.plain = read_all(plain_rendering(text).picture, text);
    try {
        // Uses trial_options as they are: --style and --fit-free-bits apply here, while
        // --versions-up does not, because the text already sets the version.
        const Rendering rendering = render_checked(text, fixture.path.string(), trial_options);
        trial.module_px = rendering.module_px;
        trial.ours = read_all(rendering.picture, text);
    } catch (const Error& e) {
        trial.failure = e.what();
    }
    return trial;
}

// ---- reporting --------------------------------------------------------------------------

// Pads to `width` terminal columns, counting a UTF-8 sequence as one.
std::string pad(std::string_view s, std::size_t width) {
    std::size_t columns = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence and are not counted. "é" is the two
    // bytes C3 A9 and counts as one column.
    for (unsigned char c : s) columns += (c & 0xC0) != 0x80;
    // A text wider than the column is returned whole and without a space after it. The comparison
    // keeps the unsigned subtraction from wrapping round.
    return std::string(s) + std::string(width > columns ? width - columns : 0, ' ');
}

// `read` and `wrong` never count the same reading, and a code that gave nothing raises only
// `total`.
struct Tally {
    int read = 0, wrong = 0, total = 0;
    void add(Read r) {
        ++total;
        read += r == Read::ok;
        wrong += r == Read::wrong_text;
    }
    // For 45 exact and 2 wrong readings out of 50 this gives "45/50 90.0% (2 wrong text)". An
    // empty tally gives "0/0", without a division.
    std::string text() const {
        std::ostringstream s;
        s << read << "/" << total;
        if (total) {
            char percent[16];
            std::snprintf(percent, sizeof percent, " %.1f%%", 100.0 * read / total);
            s << percent;
        }
        if (wrong) s << " (" << wrong << " wrong text)";
        return s.str();
    }
};

// A tally's share read, as a percentage with one decimal.
std::string percent(const Tally& t) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", t.total ? 100.0 * t.read / t.total : 0.0);
    return text;
}

// Whether every decoder read the text.
Read all_read(const Outcome& o) {
    // Returns nothing even where a decoder read a wrong text, so wrong texts do not show up in
    // tallies of this value.
    return o.zxing == Read::ok && o.zbar == Read::ok && o.opencv == Read::ok ? Read::ok
                                                                             : Read::nothing;
}

// Needs at least one trial, since the heading looks into the first one. run() returns before this
// when there are none.
void print_read_rates(const std::vector<Trial>& trials) {
    const auto& degradations = camera::standard_degradations(jpeg_roundtrip);
    std::cout << "\nRead rate, % decoded to exactly the text, plain code / ours: " << trials.size()
              << " renderings x " << trials.front().outcomes.front().size()
              << " capture(s) per degradation\n"
              << pad("degradation", 20);
    for (const char* decoder : kDecoders) std::cout << pad(decoder, 16);
    std::cout << "all three\n";
    for (std::size_t d = 0; d < degradations.size(); ++d) {
        std::cout << pad(degradations[d].name, 20);
        // Runs one step past the decoders on purpose: the last value of k is the "all three"
        // column, and the test on k below keeps it from indexing kDecoderReads.
        for (std::size_t k = 0; k <= std::size(kDecoders); ++k) {
            Tally plain, ours;
            for (const Trial& t : trials) {
                // Both sides cover the same fixtures and texts, and each pair of captures shares
                // its seed, so the two percentages differ by the code and not by the draw of the
                // noise.
                for (const Outcome& o : t.plain[d])
                    plain.add(k < std::size(kDecoders) ? o.*kDecoderReads[k] : all_read(o));
                for (const Outcome& o : t.outcomes[d])
                    ours.add(k < std::size(kDecoders) ? o.*kDecoderReads[k] : all_read(o));
            }
            std::cout << pad(percent(plain) + " / " + percent(ours), 16);
        }
        std::cout << "\n";
    }
    // Added up over all decoders, so one shot that two of them misread counts twice.
    Tally wrong;
    for (const Trial& t : trials)
        for (const auto& captures : t.outcomes)
            for (const Outcome& o : captures)
                for (Read Outcome::*read : kDecoderReads) wrong.add(o.*read);
    if (wrong.wrong) std::cout << "wrong text decoded from ours: " << wrong.wrong << " times\n";
}

void print_version_rates(const std::vector<VersionTrial>& trials) {
    if (trials.empty()) return;
    std::cout << "\nSaved picture at full resolution, one code of every version, plain / ours\n"
              << pad("versions", 20);
    for (const char* decoder : kDecoders) std::cout << pad(decoder, 16);
    std::cout << "all three\n";
    // Both ends of the range are included. The first row covers every version, and the other three
    // split it into 6, 14 and 20 versions.
    const auto row = [&](std::string_view label, int first, int last) {
        std::cout << pad(label, 20);
        for (std::size_t k = 0; k <= std::size(kDecoders); ++k) {
            Tally plain, ours;
            for (const VersionTrial& t : trials) {
                if (t.version < first || t.version > last) continue;
                plain.add(k < std::size(kDecoders) ? t.plain.*kDecoderReads[k] : all_read(t.plain));
                ours.add(k < std::size(kDecoders) ? t.ours.*kDecoderReads[k] : all_read(t.ours));
            }
            const auto share = [](const Tally& t) {
                return std::to_string(t.read) + "/" + std::to_string(t.total);
            };
            std::cout << pad(share(plain) + " / " + share(ours), 16);
        }
        std::cout << "\n";
    };
    row("1 to 40", 1, 40);
    row("1 to 6", 1, 6);
    row("7 to 20", 7, 20);
    row("21 to 40", 21, 40);
    for (const VersionTrial& t : trials) {
        // Lists the decoders that missed ours, as in "zxing, zbar (plain too)", where the note
        // marks a decoder that failed on the plain code of the same text as well. A code that
        // every decoder read gets no line.
        std::string missed;
        for (std::size_t k = 0; k < std::size(kDecoders); ++k)
            if (t.ours.*kDecoderReads[k] != Read::ok)
                missed += std::string(missed.empty() ? "" : ", ") + kDecoders[k] +
                          (t.plain.*kDecoderReads[k] == Read::ok ? "" : " (plain too)");
        // A rendering that failed was not shown to any decoder, so its error replaces the list of
        // decoders.
        if (!t.failure.empty()) missed = t.failure;
        if (!missed.empty())
            std::cout << "  v" << t.version << " over " << t.fixture << " (" << t.module_px
                      << " px/module): " << missed << "\n";
    }
}

// key_of gives the group a trial belongs to, and label_of turns that key into the text printed for
// the row.
template <typename Key, typename Label>
void print_grouped_rates(const std::vector<Trial>& trials, std::string_view heading, Key key_of,
                         Label label_of) {
    std::map<std::string, std::array<Tally, 3>> groups;
    // The map sorts by key, so this list keeps the groups in the order in which they were run.
    std::vector<std::string> order;
    for (const Trial& t : trials) {
        const std::string key(key_of(t));
        // Must come before the loop below, where groups[key] inserts a missing key and would make
        // every group look known.
        if (!groups.count(key)) order.push_back(key);
        for (const auto& captures : t.outcomes)
            for (const Outcome& o : captures)
                for (std::size_t k = 0; k < std::size(kDecoders); ++k)
                    groups[key][k].add(o.*kDecoderReads[k]);
    }
    std::cout << "\nRead rate of ours by " << heading << ", all degradations\n" << pad(heading, 20);
    for (const char* decoder : kDecoders) std::cout << pad(decoder, 24);
    std::cout << "\n";
    for (const std::string& key : order) {
        std::cout << pad(label_of(key), 20);
        for (const Tally& tally : groups[key]) std::cout << pad(tally.text(), 24);
        std::cout << "\n";
    }
}

// "long-url (v9)": the versions a text came out in, which strengthening may raise.
std::string with_versions(const std::string& text_id, const std::vector<Trial>& trials) {
    // The set is sorted and holds each version once. Versions 10, 9 and 9 of "long-url" give
    // "long-url (v9, v10)". A text with no successful rendering keeps its bare id.
    std::set<int> versions;
    for (const Trial& t : trials)
        if (t.report && t.text_id == text_id) versions.insert(t.report->version);
    std::string label = text_id;
    for (int v : versions) label += (v == *versions.begin() ? " (v" : ", v") + std::to_string(v);
    return versions.empty() ? label : label + ")";
}

void print_fidelity(const std::vector<Trial>& trials) {
    std::map<std::string, std::vector<Fidelity>> by_fixture;
    std::vector<std::string> order;
    for (const Trial& t : trials) {
        // Failed renderings have no fidelity and are left out of the means. A fixture where every
        // text failed gets no row.
        if (!t.fidelity) continue;
        if (!by_fixture.count(t.fixture)) order.push_back(t.fixture);
        by_fixture[t.fixture].push_back(*t.fidelity);
    }
    std::cout << "\nFidelity to the background, mean over the texts: at 1 px/module (SSIM, dE00),"
                 " and at 8 px/module\n"
              << pad("fixture", 20) << pad("SSIM", 10) << pad("dE00", 10) << pad("SSIM blurred", 14)
              << pad("SSIM sharp", 14) << "dE00 blurred\n";
    const auto print = [](std::string_view name, const Fidelity& f) {
        char line[128];
        std::snprintf(line, sizeof line, "%-10.3f%-10.2f%-14.3f%-14.3f%.2f", f.ssim_module,
                      f.delta_e00_module, f.ssim_blurred, f.ssim_sharp, f.delta_e00);
        std::cout << pad(name, 20) << line << "\n";
    };
    const auto mean_of = [](const std::vector<Fidelity>& values) {
        Fidelity mean;
        for (const Fidelity& f : values) {
            mean.ssim_module += f.ssim_module / values.size();
            mean.delta_e00_module += f.delta_e00_module / values.size();
            mean.ssim_blurred += f.ssim_blurred / values.size();
            mean.ssim_sharp += f.ssim_sharp / values.size();
            mean.delta_e00 += f.delta_e00 / values.size();
        }
        return mean;
    };
    std::vector<Fidelity> all;
    for (const std::string& f : order) {
        print(f, mean_of(by_fixture[f]));
        // Pools the renderings themselves, so the "mean" row weighs each rendering alike, not each
        // fixture.
        all.insert(all.end(), by_fixture[f].begin(), by_fixture[f].end());
    }
    // median reads the middle of its values and needs at least one, so this return has to stay
    // ahead of the calls below.
    if (all.empty()) return;
    print("mean", mean_of(all));
    // The median of one field over some renderings.
    const auto median = [](const std::vector<Fidelity>& values, double Fidelity::*field) {
        std::vector<double> v;
        for (const Fidelity& f : values) v.push_back(f.*field);
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        // With an even number of values it takes the mean of the two in the middle: 1, 2, 3, 10
        // gives 2.5.
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    // Each field has its own median, so this row need not match any single rendering. The braces
    // fill Fidelity by position, so the order here has to follow its declaration.
    print("median", Fidelity{median(all, &Fidelity::ssim_module),
                             median(all, &Fidelity::delta_e00_module),
                             median(all, &Fidelity::ssim_blurred),
                             median(all, &Fidelity::ssim_sharp), median(all, &Fidelity::delta_e00)});

    // A kind enters the map only together with a value, so median never meets an empty list here.
    // The rows come out in alphabetical order.
    std::map<std::string, std::vector<Fidelity>> by_kind;
    for (const Trial& t : trials)
        if (t.fidelity) by_kind[t.kind].push_back(*t.fidelity);
    std::cout << "\nFidelity by kind of picture at 1 px/module, median (mean) over its renderings\n"
              << pad("kind", 12) << pad("renderings", 12) << pad("SSIM", 18) << "dE00\n";
    for (auto& [kind, values] : by_kind) {
        const Fidelity mean = mean_of(values);
        char line[128];
        std::snprintf(line, sizeof line, "%-12zu%.3f (%.3f)     %.2f (%.2f)", values.size(),
                      median(values, &Fidelity::ssim_module), mean.ssim_module,
                      median(values, &Fidelity::delta_e00_module), mean.delta_e00_module);
        std::cout << pad(kind, 12) << line << "\n";
    }
}

void print_timing(const std::vector<Trial>& trials) {
    double sum = 0, max = 0;
    int rendered = 0, multi_pass = 0;
    std::map<int, int> by_passes;
    for (const Trial& t : trials) {
        if (!t.report) continue;
        ++rendered;
        sum += t.render_ms;
        max = std::max(max, t.render_ms);
        multi_pass += t.report->passes > 1;
        // Printed as count x passes: "12 x 1 3 x 2" means that 12 renderings took one pass and 3
        // took two.
        ++by_passes[t.report->passes];
    }
    std::cout << "\nrender_checked: " << rendered << " of " << trials.size() << " rendered";
    // Without a successful rendering there is no mean to divide for, and only the count and the
    // failures are printed.
    if (rendered) {
        char line[128];
        std::snprintf(line, sizeof line, ", %.0f ms mean, %.0f ms max, %d needed more than one pass",
                      sum / rendered, max, multi_pass);
        std::cout << line;
    }
    std::cout << "\npasses:";
    for (const auto& [passes, count] : by_passes) std::cout << " " << count << " x " << passes;
    std::cout << "\n";
    for (const Trial& t : trials)
        if (!t.report) std::cout << "  failed: " << t.fixture << " / " << t.text_id << ": " << t.failure << "\n";
}

// Writes one row per rendering, degradation and capture, so the version, time and fidelity of a
// rendering repeat on each of its rows. Each branch below must write as many commas as the heading
// asks for, or the later columns shift.
void write_csv(const fs::path& file, const std::vector<Trial>& trials) {
    std::ofstream out(file);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    out << "fixture,text,version,passes,render_ms,ssim,delta_e00,ssim_blurred,ssim_sharp,"
           "delta_e00_blurred,degradation,capture,zxing,zbar,opencv,plain_zxing,plain_zbar,"
           "plain_opencv\n";
    const auto& degradations = camera::standard_degradations(jpeg_roundtrip);
    for (const Trial& t : trials)
        for (std::size_t d = 0; d < degradations.size(); ++d)
        for (std::size_t k = 0; k < t.outcomes[d].size(); ++k) {
            out << t.fixture << "," << t.text_id << ",";
            // The lone comma stands for an empty version and an empty passes field.
            if (t.report) out << t.report->version << "," << t.report->passes;
            else out << ",";
            out << "," << t.render_ms << ",";
            if (t.fidelity)
                out << t.fidelity->ssim_module << "," << t.fidelity->delta_e00_module << ","
                    << t.fidelity->ssim_blurred << "," << t.fidelity->ssim_sharp << ","
                    << t.fidelity->delta_e00;
            else out << ",,,,";
            // The quotes keep a comma inside a degradation's name from starting a new column.
            out << ",\"" << degradations[d].name << "\"," << k;
            // Ours first and then the plain code, each in the order of kDecoderReads, to match the
            // last six headings.
            for (const Outcome& o : {t.outcomes[d][k], t.plain[d][k]})
                for (Read Outcome::*read : kDecoderReads) out << "," << csv_word(o.*read);
            out << "\n";
        }
}

bool selected(std::string_view name, const std::string_view* begin, const std::string_view* end,
              bool quick) {
    // Without --quick every name passes and the list is not looked at.
    return !quick || std::find(begin, end, name) != end;
}

int run(const Settings& settings) {
    start_vips();
    OpenCvReader opencv(fs::path(QRPICTURE_OPENCV_READER),
                        std::max(1, int(std::thread::hardware_concurrency()) / 2));
    // Points at a local object, so it is valid only until run() returns. It has to be set before
    // the first read_all, and every reading thread has been waited for by then.
    opencv_reader = &opencv;
    if (!opencv.available()) std::cout << "note: " << opencv.unavailable_reason() << "\n";
    // Declared at this level so that the folder lasts as long as the renderings that read the
    // fixtures in it. It goes when run() ends, also through an exception, since main catches it.
    std::optional<TemporaryFolder> scratch;
    if (!settings.fixtures_dir) scratch.emplace();
    const fs::path fixtures_dir = settings.fixtures_dir ? *settings.fixtures_dir : scratch->path();
    if (settings.out_dir) fs::create_directories(*settings.out_dir);

    // The lambda limits AllCores to making the fixtures; the earlier thread count is back before
    // the first timed rendering.
    const FixtureSet set = [&] {
        const AllCores all_cores;
        return prepare_fixtures(fixtures_dir);
    }();
    for (const std::string& note : set.notes) std::cout << "note: " << note << "\n";

    std::vector<Trial> trials;
    for (const Fixture& fixture : set.fixtures) {
        if (!selected(fixture.name, std::begin(kQuickFixtures), std::end(kQuickFixtures), settings.quick))
            continue;
        for (const Text& text : kTexts) {
            if (!selected(text.id, std::begin(kQuickTexts), std::end(kQuickTexts), settings.quick))
                continue;
            // Trials run one after another, so no other trial's work falls into a rendering's
            // time.
            trials.push_back(run_trial(fixture, text, settings));
            const Trial& t = trials.back();
            // Progress goes to standard error, so the tables on standard output can be redirected
            // without it.
            std::cerr << t.fixture << " / " << t.text_id << ": "
                      << (t.report ? "v" + std::to_string(t.report->version) : "failed") << ", "
                      << std::lround(t.render_ms) << " ms\n";
        }
    }
    // print_read_rates looks into the first trial, so an empty run has to end here. It also means
    // that the set of fixtures is not empty for the modulo below.
    if (trials.empty()) {
        std::cerr << "no fixture to run\n";
        return 1;
    }

    std::vector<VersionTrial> version_trials;
    if (settings.versions)
        for (int version = 1; version <= 40; ++version) {
            // Goes round the whole set of fixtures by version. With 10 fixtures, version 1 takes
            // index 1, version 10 index 0 and version 11 index 1 again.
            const Fixture& fixture = set.fixtures[std::size_t(version) % set.fixtures.size()];
            version_trials.push_back(run_version_trial(version, fixture));
            std::cerr << "v" << version << " / " << version_trials.back().fixture << "\n";
        }

    print_read_rates(trials);
    print_version_rates(version_trials);
    print_grouped_rates(
        trials, "fixture", [](const Trial& t) { return t.fixture; },
        [](const std::string& fixture) { return fixture; });
    print_grouped_rates(
        trials, "text", [](const Trial& t) { return std::string(t.text_id); },
        [&](const std::string& text_id) { return with_versions(text_id, trials); });
    print_fidelity(trials);
    print_timing(trials);
    // The file holds the trials over fixtures and texts only; the codes of every version appear
    // just in the printed table.
    if (settings.csv_file) write_csv(*settings.csv_file, trials);
    return 0;
}

}  // namespace

// Exits with 0 after a full run, 2 for arguments it does not accept, and 1 when the run throws or
// finds no fixture. Renderings or readings that fail do not change the exit code.
int main(int argc, char** argv) {
    const std::optional<Settings> settings = parse_arguments(argc, argv);
    if (!settings) {
        print_usage();
        return 2;
    }
    try {
        return run(*settings);
    } catch (const std::exception& e) {
        std::cerr << "scan_quality: " << e.what() << "\n";
        return 1;
    }
}
