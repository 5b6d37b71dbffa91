// Time of whole generations, from a 24-megapixel photo down to no background. Peak memory is
// measured per process by formats_benchmark.sh, since this process also makes the fixtures.
#include <filesystem>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include "qrpic.h"

namespace {

namespace fs = std::filesystem;

// The process id in the name keeps runs going on at the same time out of each other's files. The
// directory is created once, on the first call; main removes it at the end, after which the path
// must not be used again.
const fs::path& work_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("qrpic-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A photo-like JPEG: smooth colour fields with fine grain, as a camera writes it.
std::string camera_jpeg(int width, int height) {
    // The size is part of the name, so a second call for the same size finds the file and skips
    // the costly encoding.
    const fs::path path = work_dir() / ("photo-" + std::to_string(width) + "x" +
                                        std::to_string(height) + ".jpg");
    if (fs::exists(path)) return path.string();
    auto field = [&](double mean) {
        // Noise is drawn at a sixteenth of the size and enlarged 16 times, so blur 6 spreads over
        // about 96 final pixels. The grain is cropped to the enlarged size because integer
        // division can lose rows: 1080 / 16 gives 67, hence 1072.
        const vips::VImage coarse = vips::VImage::gaussnoise(width / 16, height / 16,
            vips::VImage::option()->set("mean", mean)->set("sigma", 60)).gaussblur(6);
        return coarse.resize(16) + vips::VImage::gaussnoise(width, height,
            vips::VImage::option()->set("sigma", 6)).crop(0, 0, coarse.width() * 16, coarse.height() * 16);
    };
    field(120).bandjoin(field(128)).bandjoin(field(110)).cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave(path.c_str(), vips::VImage::option()->set("Q", 90));
    return path.string();
}

// Callers pass camera_jpeg's result as an argument, so the fixture exists before the timed loop
// starts. Each iteration overwrites the same output, and the counters describe the last one.
void generate(benchmark::State& state, const std::string& background, const std::string& text) {
    const std::string output = (work_dir() / "qrcode-bench.png").string();
    qrpic::Report report;
    for (auto _ : state) report = qrpic::make_picture(text, background, output);
    state.counters["side_px"] = report.side_px;
    state.counters["passes"] = report.passes;
    state.counters["output_KiB"] = double(fs::file_size(output)) / 1024.0;
}

const std::string url = "https://example.com/menu?table=12&lang=en";

void BM_Photo24Megapixel(benchmark::State& state) { generate(state, camera_jpeg(6000, 4000), url); }
void BM_Photo2Megapixel(benchmark::State& state) { generate(state, camera_jpeg(1920, 1080), url); }
void BM_NoBackground(benchmark::State& state) { generate(state, "", url); }

BENCHMARK(BM_Photo24Megapixel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Photo2Megapixel)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_NoBackground)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    // libvips must be started before a benchmark builds its fixture.
    if (VIPS_INIT(argv[0]) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(work_dir());
    return 0;
}
