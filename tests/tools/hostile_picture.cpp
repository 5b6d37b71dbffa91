// Writes one of the pictures of tests/hostile_pictures.h, for the budget benchmark:
//
//   hostile_picture gif WIDTH HEIGHT FRAMES OUT          flat frames covering the screen
//   hostile_picture webp SIDE FRAMES OUT                 one-pixel frames on a SIDE² canvas
//   hostile_picture grid avif|heic TILE COLUMNS ROWS WIDTH HEIGHT OUT
//                                                        a grid sharing one coded TILE² tile
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "hostile_pictures.h"

namespace {

int number(const char* text) { return std::atoi(text); }

std::string made(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind == "gif" && argc == 6)
        return test_support::flat_gif(number(argv[2]), number(argv[3]), number(argv[4]));
    if (kind == "webp" && argc == 5)
        return test_support::dotted_webp(number(argv[2]), number(argv[3]));
    if (kind == "grid" && argc == 9)
        return test_support::shared_tile_grid(
            test_support::coded_tile(number(argv[3]), std::string(argv[2]) == "avif"),
            number(argv[4]), number(argv[5]), std::uint32_t(number(argv[6])),
            std::uint32_t(number(argv[7])));
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) return 1;
    try {
        const std::string bytes = made(argc, argv);
        if (bytes.empty()) {
            std::fprintf(stderr, "usage: hostile_picture gif W H FRAMES OUT | webp SIDE FRAMES OUT"
                                 " | grid avif|heic TILE COLUMNS ROWS W H OUT\n");
            return 2;
        }
        std::ofstream(argv[argc - 1], std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hostile_picture: %s\n", e.what());
        return 1;
    }
}
