// Where the picture goes: every fixture of the scan-quality set with every text, rendered by
// render_checked, then drawn again with the same symbol over the same placed background with the
// renderer's steps switched on one by one and at every pass of the ladder, reads ignored. Prints
// the fidelity (bench/README.md, "Fidelity") of each variant by kind of picture. It measures and
// asserts nothing.
//
//   fidelity_steps [--quick] [--fixtures DIR] [--csv FILE]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fidelity.h"
#include "fixtures.h"
#include "pipeline.h"
#include "render.h"
#include "vips_session.h"

namespace fs = std::filesystem;
using namespace qrpic;
using namespace qrpic::bench;

namespace {

// Must match the fixture names exactly; the "photo-" prefix is added by prepare_fixtures. A name
// absent from the set is simply not run.
constexpr std::string_view kQuickFixtures[] = {"gradient", "checkerboard", "dark", "photo-Garden",
                                               "bright", "portrait"};

// One way of drawing the same symbol again. A strength given here wins over the one that pass
// selects.
struct Variant {
    std::string name;
    int pass;  // index into render_passes(); -1: as render_checked drew it
    Steps steps;
    std::optional<Strength> strength = std::nullopt;  // in place of the pass's
};

// The order matters: results are stored by position in this list, and both the table and the CSV
// look names up by that position.
std::vector<Variant> variants() {
    std::vector<Variant> all = {
        {"as checked", -1, {}},
        {"centre cells only", 0, {false, false, false}},
        {"centre + brightness", 0, {false, true, false}},
        {"centre + held areas", 0, {false, false, true}},
        {"centre + tightening (pass 1)", 0, {true, false, false}},
        {"tightening + held areas (pass 1)", 0, {true, false, true}},
    };
    const std::vector<Strength> passes = render_passes();
    for (std::size_t p = 0; p < passes.size(); ++p) {
        const Strength& s = passes[p];
        char name[96];
        // The labels count passes from 1 while the stored index counts from 0.
        if (s.plain)
            std::snprintf(name, sizeof name, "pass %zu: the plain code's lumas", p + 1);
        else
            std::snprintf(name, sizeof name, "pass %zu: margin %.0f, blur %.2f", p + 1, s.margin,
                          s.blur_modules);
        all.push_back({name, int(p), {}});
    }
    // Weaker first passes than the ladder's.
    for (const double margin : {10.0, 14.0}) {
        char name[96];
        std::snprintf(name, sizeof name, "margin %.0f, blur 0.50", margin);
        // Pass 0 serves just to request a redraw here, since the explicit strength replaces that
        // of the ladder.
        all.push_back({name, 0, {}, Strength{margin, 0.5, false}});
    }
    return all;
}

// by_variant runs parallel to variants(). It is shorter when an exception stopped the job, and an
// entry is empty when there was nothing to compare with.
struct Result {
    std::string fixture, kind, text;
    int passes = 0;
    std::vector<std::optional<Fidelity>> by_variant;
};

// Takes a copy because it sorts. An even count averages the middle two: 0.6, 0.7, 0.8 and 0.9 give
// 0.75. No values give 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    std::optional<fs::path> fixtures_dir, csv_file;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that needs a value but comes last fails the i + 1 test and ends in the usage
        // message.
        if (arg == "--quick") quick = true;
        else if (arg == "--fixtures" && i + 1 < argc) fixtures_dir = argv[++i];
        else if (arg == "--csv" && i + 1 < argc) csv_file = argv[++i];
        else {
            std::cerr << "usage: fidelity_steps [--quick] [--fixtures DIR] [--csv FILE]\n";
            return 2;
        }
    }
    // vips has to be running before the fixtures are painted and before the workers start.
    start_vips();
    const fs::path dir = fixtures_dir.value_or(fs::temp_directory_path() / "fidelity_steps-fixtures");
    const FixtureSet set = prepare_fixtures(dir);
    // The jobs point into set and kTexts, so set must stay alive and unchanged until the workers
    // are joined.
    std::vector<std::pair<const Fixture*, const Text*>> jobs;
    for (const Fixture& f : set.fixtures) {
        if (quick && std::find(std::begin(kQuickFixtures), std::end(kQuickFixtures), f.name) ==
                         std::end(kQuickFixtures))
            continue;
        for (const Text& t : kTexts) jobs.emplace_back(&f, &t);
    }
    const std::vector<Variant> all = variants();
    const std::vector<Strength> passes = render_passes();
    // Sized in advance so that workers never resize it. Each claims an index through the atomic
    // counter and writes that element alone, so results need no lock; the mutex guards stderr.
    std::vector<Result> results(jobs.size());
    std::atomic<std::size_t> next{0};
    std::mutex log;
    const auto work = [&] {
        for (std::size_t j; (j = next++) < jobs.size();) {
            const auto [fixture, text] = jobs[j];
            Result& r = results[j];
            // Filled in before the try block, so a failed job still carries its names.
            r.fixture = fixture->name, r.kind = fixture->kind, r.text = std::string(text->id);
            Options options;
            // The parallelism comes from running jobs side by side, so each rendering is held to
            // one thread.
            options.threads = 1;
            try {
                const Rendering rendering =
                    render_checked(text->content, fixture->path.string(), options);
                r.passes = rendering.report.passes;
                // Depends on the background and layout alone, so one backdrop serves all the
                // variants of a job.
                const Backdrop backdrop = make_backdrop(rendering.background, rendering.layout);
                for (const Variant& v : all) {
                    // A copy keeps the background and geometry that measure_fidelity reads; a
                    // redraw replaces the picture alone. Pass -1 leaves the checked picture in
                    // place.
                    Rendering drawn = rendering;
                    if (v.pass >= 0)
                        drawn.picture = render_over(rendering.symbol, rendering.layout, backdrop,
                                                    v.strength.value_or(passes[std::size_t(v.pass)]),
                                                    rendering.paint,
                                                    v.steps);
                    r.by_variant.push_back(measure_fidelity(drawn));
                }
            } catch (const std::exception& e) {
                const std::lock_guard<std::mutex> lock(log);
                std::cerr << fixture->name << " / " << text->id << ": " << e.what() << "\n";
            }
            // The lock in the catch block has been released by now. Holding it to this point would
            // deadlock, because std::mutex can't be locked twice by one thread.
            const std::lock_guard<std::mutex> lock(log);
            std::cerr << "." << std::flush;
        }
    };
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 thread; 32
    // cores give 8.
    const unsigned count = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < count; ++i) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    std::cerr << "\n";

    // These must match the kinds assigned to the fixtures. A fixture of a kind not listed would
    // count under "all" alone.
    std::vector<std::string> kinds = {"bright", "busy", "dark", "flat", "portrait", "all"};
    std::printf("Fidelity by variant and kind, median SSIM / dE00 over the renderings\n\n| variant |");
    for (const std::string& k : kinds) std::printf(" %s |", k.c_str());
    std::printf("\n| --- |");
    for (std::size_t k = 0; k < kinds.size(); ++k) std::printf(" --- |");
    std::printf("\n");
    for (std::size_t v = 0; v < all.size(); ++v) {
        std::printf("| %s |", all[v].name.c_str());
        for (const std::string& k : kinds) {
            std::vector<double> ssim, de;
            for (const Result& r : results)
                if ((k == "all" || r.kind == k) && v < r.by_variant.size() && r.by_variant[v]) {
                    ssim.push_back(r.by_variant[v]->ssim_module);
                    de.push_back(r.by_variant[v]->delta_e00_module);
                }
            std::printf(" %.3f / %.2f |", median(ssim), median(de));
        }
        std::printf("\n");
    }
    if (csv_file) {
        std::ofstream csv(*csv_file);
        csv << "fixture,kind,text,passes,variant,ssim,de00\n";
        for (const Result& r : results)
            for (std::size_t v = 0; v < r.by_variant.size(); ++v)
                if (r.by_variant[v])
                    csv << r.fixture << "," << r.kind << "," << r.text << "," << r.passes << ",\""
                        << all[v].name << "\"," << r.by_variant[v]->ssim_module << ","
                        << r.by_variant[v]->delta_e00_module << "\n";
    }
    return 0;
}
