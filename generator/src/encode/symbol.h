// The QR Code symbol: which modules are dark, and which belong to the fixed patterns.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qrpic/error.h"
#include "qrpic/options.h"

namespace qrpic {

struct Symbol {
    int version = 0;
    int mask = 0;
    int size = 0;                         // modules on a side
    std::vector<std::uint8_t> dark;       // size * size, row by row; 1 = dark
    std::vector<std::uint8_t> function;   // 1 = finder, separator, timing, alignment, format or
                                          // version module: drawn solid, never blended

    bool is_dark(int x, int y) const { return dark[std::size_t(y) * size + x] != 0; }
    bool is_function(int x, int y) const { return function[std::size_t(y) * size + x] != 0; }
};

// The data codewords of a text, before error correction: its segments, the terminator and the
// bits to the next whole byte (`fixed_bits` in all), then the pad codewords. Decoders stop at
// the terminator, so the pad codewords may hold any bytes.
struct DataCodewords {
    int version = 0;
    Level level = Level::H;
    std::vector<std::uint8_t> codewords;
    int fixed_bits = 0;
};

// A text encoded once with each of the eight masks.
struct Encoding {
    std::array<Symbol, 8> by_mask;
    int standard_mask = 0;  // the mask that the standard's penalty rules choose
    DataCodewords data;     // what every one of them holds, with the standard pad codewords
};

// The symbol of `data` with error correction added, under `mask`.
Symbol symbol_of(const DataCodewords& data, int mask);

// Which modules of a symbol of `version` are fixed patterns or format and version information,
// row by row.
std::vector<std::uint8_t> function_modules(int version);

// The text at error-correction `level` in the smallest version from `min_version` to
// `max_version` that holds it. Non-ASCII text
// goes in byte mode behind an ECI that declares UTF-8, so that decoders need not guess the
// character set. Throws Error when the text does not fit in any version, saying how long it is
// and how much fits.
Encoding encode_text(std::string_view text, Level level = Level::H, int min_version = 1,
                     int max_version = 40);

}  // namespace qrpic
