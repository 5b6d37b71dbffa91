// Drives the picture file layer (picture_io.h) from the command line, so that its Linux and
// Windows builds can be run on the same files and their results compared.
//
//   picture_io_dump [--all-frames] FILE SIDE OUT.ppm   load_cover, frames written as PPM; prints
//                                                      the probe and the frames' size, delays,
//                                                      loop, and its notices on stderr
//   picture_io_dump --encode FORMAT IN.ppm OUT [DELAY_MS LOOP]   encode_picture (png, jpeg, webp,
//                                                      gif, tiff, bmp); every frame of IN
//   picture_io_dump --decode FILE OUT.ppm              decode_frames
//   picture_io_dump --jpeg QUALITY IN.ppm OUT.ppm      jpeg_roundtrip
//   picture_io_dump --check FILE                       check_readable
//   picture_io_dump --compare A.ppm B.ppm              mean difference per channel, 99th
//                                                      percentile and largest difference
//
// PPM files here hold several pictures one after the other for the frames of an animation.
// Exit status 1 with one line on stderr when the layer throws.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture_io.h"

namespace {

using qrpic::Image;

// Binary mode matters on Windows, where text mode would translate line ends inside pixel data. An
// empty file gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Output is buffered, so a failed write may show only at the flush; the destructor would
    // swallow it. A failed open also ends up here, since it leaves the stream in a failed state.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// Reads pictures until the bytes run out. Both lambdas move the shared position `at` past what
// they consume. The result is never empty, so callers may use front() on it.
std::vector<Image> read_ppm(const std::string& path) {
    const std::string bytes = read_file(path);
    std::vector<Image> frames;
    std::size_t at = 0;
    auto skip_space = [&] {
        while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            else
                ++at;
        }
    };
    // Takes digits only, so a minus sign is refused as not being a PPM. A number too large for int
    // makes std::stoi throw.
    auto number = [&] {
        skip_space();
        std::size_t end = at;
        while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
        if (end == at) throw std::runtime_error("cannot read " + path + ": not a binary PPM");
        const int value = std::stoi(bytes.substr(at, end - at));
        at = end;
        return value;
    };
    // Skipping space in the condition lets a file end in blank lines or comments without starting
    // another picture.
    while (skip_space(), at < bytes.size()) {
        if (bytes.compare(at, 2, "P6") != 0) throw std::runtime_error("cannot read " + path + ": not a binary PPM");
        at += 2;
        // The declarators are initialised from left to right, so the three calls take the header's
        // numbers in file order.
        const int width = number(), height = number(), maxval = number();
        if (maxval != 255 || width <= 0 || height <= 0)
            throw std::runtime_error("cannot read " + path + ": only 8-bit PPM is read");
        // Not skip_space here: a first pixel byte of 10 or 32 would be taken for white space and
        // lost.
        ++at;  // the one space after the header
        Image image(width, height);
        if (bytes.size() - at < image.rgb.size()) throw std::runtime_error("cannot read " + path + ": it is cut short");
        std::copy_n(bytes.begin() + std::ptrdiff_t(at), image.rgb.size(), image.rgb.begin());
        at += image.rgb.size();
        frames.push_back(std::move(image));
    }
    if (frames.empty()) throw std::runtime_error("cannot read " + path + ": it is empty");
    return frames;
}

// Puts the pictures one after the other with nothing between them, which is the layout read_ppm
// takes apart again.
void write_ppm(const std::string& path, const std::vector<Image>& frames) {
    std::string bytes;
    for (const Image& image : frames) {
        bytes += "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
        bytes.append(image.rgb.begin(), image.rgb.end());
    }
    write_file(path, bytes);
}

// Names must match exactly: "jpg" or "PNG" throws.
qrpic::Format format_named(const std::string& name) {
    if (name == "png") return qrpic::Format::png;
    if (name == "jpeg") return qrpic::Format::jpeg;
    if (name == "webp") return qrpic::Format::webp;
    if (name == "gif") return qrpic::Format::gif;
    if (name == "tiff") return qrpic::Format::tiff;
    if (name == "bmp") return qrpic::Format::bmp;
    throw std::runtime_error("unknown format " + name);
}

int load(const std::string& file, int side, const std::string& out, bool all_frames) {
    const qrpic::PictureInfo info = qrpic::probe_picture(file);
    qrpic::CoverRequest request;
    request.side = side;
    request.animated_side = all_frames ? side : 0;
    const qrpic::Picture picture = qrpic::load_cover(file, request);
    std::vector<Image> frames;
    std::string delays;
    for (const qrpic::Frame& frame : picture.frames) {
        // A comma goes before each delay but the first, so delays of 50, 120 and 80 ms print as
        // 50,120,80.
        frames.push_back(frame.picture);
        delays += (delays.empty() ? "" : ",") + std::to_string(frame.delay_ms);
    }
    // Written before anything is printed, so a failed write leaves stdout empty. The cover size
    // printed below is the first frame's, which needs at least one frame in the picture.
    write_ppm(out, frames);
    std::printf("probe %dx%d frames %d\ncover %dx%d frames %zu delays %s loop %d\n", info.width,
                info.height, info.frames, frames.front().width, frames.front().height,
                frames.size(), delays.c_str(), picture.loop);
    // Notices stay out of stdout and do not change the exit status.
    for (const std::string& notice : picture.notices)
        std::fprintf(stderr, "picture_io_dump: notice: %s\n", notice.c_str());
    return 0;
}

int encode(const std::string& format, const std::string& in, const std::string& out, int delay,
           int loop) {
    qrpic::Picture picture;
    picture.loop = loop;
    // The vector returned by read_ppm lives until the loop ends, so its pictures can be moved out
    // rather than copied. Each frame gets the same delay.
    for (Image& image : read_ppm(in)) picture.frames.push_back({std::move(image), delay});
    // The arguments are evaluated before write_file opens its file, so an unknown format or a
    // failed encoding leaves an existing OUT untouched.
    write_file(out, qrpic::encode_file(picture, format_named(format)));
    return 0;
}

// Differences between two PPM files of the same frames, over every channel value.
int compare(const std::string& a_path, const std::string& b_path) {
    const std::vector<Image> a = read_ppm(a_path), b = read_ppm(b_path);
    // A mismatch in frame count or size is a result, printed on stdout, but still gives status 1.
    // Status 0 means only that the comparison was made, however large the differences.
    if (a.size() != b.size()) {
        std::printf("frames differ: %zu and %zu\n", a.size(), b.size());
        return 1;
    }
    // One bin for each possible difference, 0 to 255; the percentile and the maximum are read from
    // it without keeping the single values.
    std::vector<long> histogram(256, 0);
    double sums[3] = {0, 0, 0};
    long values = 0;
    for (std::size_t f = 0; f < a.size(); ++f) {
        if (a[f].width != b[f].width || a[f].height != b[f].height) {
            std::printf("sizes differ: %dx%d and %dx%d\n", a[f].width, a[f].height, b[f].width,
                        b[f].height);
            return 1;
        }
        for (std::size_t i = 0; i < a[f].rgb.size(); ++i) {
            const int d = std::abs(int(a[f].rgb[i]) - int(b[f].rgb[i]));
            // Channels are interleaved, so i % 3 picks the channel: index 7 is the green of the
            // third picture element.
            sums[i % 3] += d;
            ++histogram[std::size_t(d)];
            ++values;
        }
    }
    int p99 = 0, largest = 0;
    // Finds the smallest difference at which the running count reaches 99% of the values. With 300
    // values the mark is 297; bins of 290, 5 and 5 add up to 290, 295 and 300, so p99 is 2. The
    // bound is tested first, which keeps the index within the histogram.
    for (long below = 0; p99 < 256 && (below += histogram[std::size_t(p99)]) < values * 99 / 100;) ++p99;
    // Going upwards, the last bin that is not empty wins.
    for (int d = 0; d < 256; ++d)
        if (histogram[std::size_t(d)] > 0) largest = d;
    // Each pixel adds three values. read_ppm refuses empty files and zero sides, so this is not
    // zero.
    const double pixels = double(values / 3);
    std::printf("mean %.2f %.2f %.2f p99 %d max %d\n", sums[0] / pixels, sums[1] / pixels,
                sums[2] / pixels, p99, largest);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: picture_io_dump [--all-frames] FILE SIDE OUT.ppm\n"
                 "       picture_io_dump --encode FORMAT IN.ppm OUT [DELAY_MS LOOP]\n"
                 "       picture_io_dump --decode FILE OUT.ppm\n"
                 "       picture_io_dump --jpeg QUALITY IN.ppm OUT.ppm\n"
                 "       picture_io_dump --check FILE\n"
                 "       picture_io_dump --compare A.ppm B.ppm\n");
    return 2;
}

// A mode is taken only with its exact argument count; otherwise the tests below fall through to
// the usage text and status 2.
int run(const std::vector<std::string>& args) {
    const std::size_t n = args.size();
    const std::string mode = n > 0 ? args[0] : "";
    // DELAY_MS and LOOP come together or not at all; left out, both are 0.
    if (mode == "--encode" && (n == 4 || n == 6))
        return encode(args[1], args[2], args[3], n == 6 ? std::stoi(args[4]) : 0,
                      n == 6 ? std::stoi(args[5]) : 0);
    if (mode == "--decode" && n == 3) {
        write_ppm(args[2], qrpic::decode_frames(read_file(args[1])));
        return 0;
    }
    if (mode == "--jpeg" && n == 4) {
        // Only the first picture of IN goes through the JPEG step; later frames are ignored.
        write_ppm(args[3], {qrpic::jpeg_roundtrip(read_ppm(args[2]).front(), std::stoi(args[1]))});
        return 0;
    }
    if (mode == "--check" && n == 2) {
        // Success prints nothing; a failure arrives as an exception and becomes status 1 in main.
        qrpic::check_readable(args[1]);
        return 0;
    }
    if (mode == "--compare" && n == 3) return compare(args[1], args[2]);
    if (mode == "--all-frames" && n == 4) return load(args[1], std::stoi(args[2]), args[3], true);
    // Refusing a leading "--" sends a mistyped option with two arguments to the usage text instead
    // of opening it as a picture.
    if (n == 3 && mode.rfind("--", 0) != 0) return load(args[0], std::stoi(args[1]), args[2], false);
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // Errors from std::stoi land here too, so a SIDE of "abc" gives status 1 and not the usage
        // text.
        std::fprintf(stderr, "picture_io_dump: %s\n", e.what());
        return 1;
    }
}
