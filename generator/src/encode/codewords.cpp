#include "codewords.h"

#include <stdexcept>

namespace qrpic {
namespace {

// Error-correction codewords per block and number of blocks, by level (L, M, Q, H) and version.
constexpr signed char kEccPerBlock[4][41] = {
    {-1, 7, 10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr signed char kBlockCount[4][41] = {
    {-1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

// Modules that hold codewords (and remainder bits): all but the fixed patterns.
int raw_data_modules(int version) {
    int result = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int alignments = version / 7 + 2;
        result -= (25 * alignments - 10) * alignments - 55;
        if (version >= 7) result -= 36;
    }
    return result;
}

}  // namespace

Blocks blocks_of(int version, Level level) {
    if (version < 1 || version > 40) throw std::invalid_argument("version out of range");
    const int row = int(level);
    return {kBlockCount[row][version], kEccPerBlock[row][version], raw_data_modules(version) / 8};
}

int block_of_codeword(int index, const Blocks& blocks) {
    // Blocks are interleaved codeword by codeword; the short ones (those first) lack the last
    // data codeword of the long ones, which the interleaving skips for them.
    const int short_blocks = blocks.count - blocks.raw_codewords % blocks.count;
    const int short_data = blocks.raw_codewords / blocks.count - blocks.ecc_per_block;
    const int data_interleaved = short_data * blocks.count;
    if (index < data_interleaved) return index % blocks.count;
    const int long_tail = blocks.count - short_blocks;
    if (index < data_interleaved + long_tail) return short_blocks + (index - data_interleaved);
    return (index - data_interleaved - long_tail) % blocks.count;
}

std::vector<int> codeword_of_modules(const Symbol& symbol, const Blocks& blocks) {
    const int size = symbol.size;
    std::vector<int> codeword(std::size_t(size) * size, -1);
    const int bits = blocks.raw_codewords * 8;
    int bit = 0;
    // The standard's placement: two-module columns from the right, up and down in turn, the
    // vertical timing pattern's column skipped.
    for (int right = size - 1; right >= 1; right -= 2) {
        if (right == 6) right = 5;
        for (int vertical = 0; vertical < size; ++vertical)
            for (int j = 0; j < 2; ++j) {
                const int x = right - j;
                const bool upward = ((right + 1) & 2) == 0;
                const int y = upward ? size - 1 - vertical : vertical;
                const std::size_t module = std::size_t(y) * size + x;
                if (symbol.function[module]) continue;
                if (bit < bits) codeword[module] = bit / 8;
                ++bit;
            }
    }
    return codeword;
}

}  // namespace qrpic
