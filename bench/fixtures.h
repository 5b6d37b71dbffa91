// The background pictures the scan-quality tool renders codes over.
#pragma once

#include <filesystem>
#include <string>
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

}  // namespace qrpic::bench
