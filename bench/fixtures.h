// The background pictures and the texts the scan-quality tools render codes with.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qrpic::bench {

struct Fixture {
    std::string name;
    std::filesystem::path path;
    std::string kind;  // dark, bright, busy, flat or portrait: what the fidelity figures group by
};

struct FixtureSet {
    std::vector<Fixture> fixtures;
    std::vector<std::string> notes;  // what was left out, and why
};

// Writes the generated pictures into `dir` (the same bytes on every run with the same libvips
// and fonts), then adds the photographs of Debian's mate-backgrounds that are installed.
FixtureSet prepare_fixtures(const std::filesystem::path& dir);

struct Text {
    std::string_view id;
    std::string_view content;
};

// Short and long, Latin, Chinese and emoji: the texts every fixture is rendered with.
inline constexpr Text kTexts[] = {
    {"url", "https://example.com/menu?table=12&lang=en"},
    {"chinese", "扫码查看今日菜单，欢迎光临！"},
    {"emoji", "Hello 👋 QR 🎉"},
    {"long-url",
     "https://shop.example.org/catalogue/garden/tools/pruning-shears-deluxe?colour=forest-green"
     "&size=medium&utm_source=mailing"},
    // 262 bytes, version 17 at level H.
    {"url-262",
     "https://tickets.example.net/events/2025/summer-festival/checkout/confirm?order=8F3K2M9Q7X"
     "&seat=row-14-seat-22&gate=north-entrance&valid-from=2025-07-12T16%3A00&valid-to=2025-07-12"
     "T23%3A30&holder=Jane%20Doe&lang=en&ref=newsletter-july&sig=4b1c9e77d2a05f3e0c1d9a7e"},
};

}  // namespace qrpic::bench
