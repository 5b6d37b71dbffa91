/*
 * Decides whether a picture may be decoded, from the memory this process can still take and from
 * limits on pixels and frames. memory_left is the smallest of several independent bounds; one that
 * is absent or cannot be read counts as kUnlimited and so drops out of the minimum. memory_problem
 * and pictures_at_once set that figure against the cost of decoding plus kRenderingReserveBytes.
 * The checks return the reason for a refusal as text, empty when there is none, and
 * check_animation throws it.
 */
#include "memory_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "picture_io.h"

namespace qrpic {
namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMegabyte = 1000000;

std::string megabytes(std::uint64_t bytes) {
    // Rounds up, so a need is not understated: 1,500,000 bytes read as 2 MB.
    return std::to_string((bytes + kMegabyte - 1) / kMegabyte) + " MB";
}

// A limit in megapixels: whole ones, as the defaults are said, down to hundredths for a limit
// under one, which would otherwise read as none.
std::string megapixels(long long pixels) {
    // Cut off rather than rounded: 1,999,999 pixels give 1, while 250,000 fall through to 0.25.
    if (pixels >= 1000000) return std::to_string(pixels / 1000000);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", double(pixels) / 1e6);
    return text;
}

#ifndef _WIN32

std::uint64_t left_under(std::uint64_t limit, std::uint64_t used) {
    // Usage can be above the limit, and the unsigned subtraction would then wrap to a huge amount
    // left.
    return used < limit ? limit - used : 0;
}

// What a resource limit leaves, `used` bytes of it taken.
std::uint64_t rlimit_left(int resource, std::uint64_t used) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
    return left_under(std::uint64_t(limit.rlim_cur), used);
}

// The first number in the file at `path`; nothing read gives `fallback` (as "max" does).
std::uint64_t number_in(const std::string& path, std::uint64_t fallback) {
    std::ifstream in(path);
    std::uint64_t value = 0;
    return in >> value ? value : fallback;
}

// What the control group's memory limit leaves: cgroup v2 (memory.max) or v1
// (memory.limit_in_bytes), by the group /proc/self/cgroup names.
std::uint64_t cgroup_left() {
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        // A line reads id:controllers:path. "5:memory:/a" gives the controller "memory" and the
        // path "/a"; "0::/a" has no controllers, which marks the cgroup v2 entry.
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            const std::string dir = "/sys/fs/cgroup" + path;
            const std::uint64_t limit = number_in(dir + "/memory.max", kUnlimited);
            // Without a v2 limit the loop goes on, since a later line may still name a v1 memory
            // group.
            if (limit != kUnlimited)
                return left_under(limit, number_in(dir + "/memory.current", 0));
        } else if (controllers == "memory") {
            const std::string dir = "/sys/fs/cgroup/memory" + path;
            const std::uint64_t limit = number_in(dir + "/memory.limit_in_bytes", kUnlimited);
            // v1 has no word for "no limit" and reports an enormous number instead, so anything
            // from 2^60 up counts as unlimited.
            if (limit < (std::uint64_t(1) << 60))
                return left_under(limit, number_in(dir + "/memory.usage_in_bytes", 0));
        }
    }
    return kUnlimited;
}

std::uint64_t machine_available() {
    std::ifstream info("/proc/meminfo");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("MemAvailable:", 0) == 0) {
            // 13 is the length of "MemAvailable:"; the number after it is in units of 1024 bytes.
            std::istringstream value(line.substr(13));
            std::uint64_t kib = 0;
            if (value >> kib) return kib * 1024;
        }
    return kUnlimited;
}

#endif

}  // namespace

std::uint64_t memory_left() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is set before the call.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return kUnlimited;
    // Allocations fail when the commit limit (memory and page file) runs out.
    return std::min<std::uint64_t>(status.ullAvailPageFile, status.ullAvailVirtual);
#else
    // Sizes in pages: the whole address space, then (sixth) data and stack.
    std::uint64_t pages = 0, data_pages = 0, skip = 0;
    std::ifstream statm("/proc/self/statm");
    // If the file cannot be read the counts stay 0, and the resource limits are then taken as
    // wholly unused.
    statm >> pages >> skip >> skip >> skip >> skip >> data_pages;
    const auto page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    return std::min({rlimit_left(RLIMIT_AS, pages * page),
                     rlimit_left(RLIMIT_DATA, data_pages * page), cgroup_left(),
                     machine_available()});
#endif
}

std::string memory_problem(std::uint64_t bytes) {
    const std::string needs = "decoding it takes about " + megabytes(bytes);
    // This ceiling is checked first and holds however much memory is free. Past it, `bytes` plus
    // the reserve is at most the sum that pictures_at_once divides by.
    if (bytes > kMaxDecodingBytes)
        return "it is too large to decode: " + needs + " of memory, more than the " +
               megabytes(kMaxDecodingBytes) + " this program gives a picture";
    const std::uint64_t left = memory_left();
    if (bytes + kRenderingReserveBytes <= left) return {};
    // The amount left is rounded down and the need up, so the two figures always differ in a
    // refusal: 1,500,000 needed with 1,200,000 left after the reserve reads as 2 MB against 1 MB.
    return "there is not enough memory to read it: " + needs + ", and this program may use " +
           std::to_string(left > kRenderingReserveBytes
                              ? (left - kRenderingReserveBytes) / kMegabyte
                              : 0) +
           " MB more";
}

std::string pixels_problem(long long width, long long height, long long max_pixels,
                           const std::string& verb) {
    // Multiplied as doubles because the product of two huge claimed sides could overflow a long
    // long. A picture exactly at the limit passes.
    if (double(width) * double(height) <= double(max_pixels)) return {};
    return "it " + verb + " " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels, more than the " + megapixels(max_pixels) + " megapixels this program reads";
}

std::string animation_problem(const PictureInfo& info, const PictureLimits& limits) {
    if (info.frames > limits.max_frames)
        return "it has " + std::to_string(info.frames) + " frames, more than the " +
               std::to_string(limits.max_frames) + " this program animates";
    // The total over all frames, in double for the same reason: 100 frames of 1000x500 make 50
    // megapixels. A single frame is exempt from this limit.
    const double pixels = double(info.frames) * info.width * info.height;
    if (info.frames > 1 && pixels > double(limits.max_animation_pixels))
        return "its " + std::to_string(info.frames) + " frames of " + std::to_string(info.width) +
               "x" + std::to_string(info.height) + " pixels hold " +
               (pixels >= 1e6 ? std::to_string(std::llround(pixels / 1e6))
                              : megapixels(std::llround(pixels))) +
               " megapixels, more than the " +
               megapixels(limits.max_animation_pixels) + " this program animates";
    return {};
}

void check_animation(const PictureInfo& info, const PictureLimits& limits) {
    std::string problem = animation_problem(info, limits);
    if (!problem.empty()) throw AnimationRefused{std::move(problem)};
}

int pictures_at_once() {
    const std::uint64_t one = kMaxDecodingBytes + kRenderingReserveBytes;
    // At least one picture is allowed even when memory is short, and the upper bound keeps the
    // quotient within an int when memory_left returns kUnlimited.
    return int(std::clamp<std::uint64_t>(memory_left() / one, 1, 1 << 20));
}

}  // namespace qrpic
