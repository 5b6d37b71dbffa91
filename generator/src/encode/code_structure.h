// How a symbol carries its codewords: the blocks that error correction works on, the
// Reed-Solomon code over GF(256), and the module that every bit of the codeword sequence lands
// on. qrcodegen keeps all of this to itself; the free-bit solver needs it bit by bit.
#pragma once

#include <cstdint>
#include <vector>

#include "qrpic/options.h"

namespace qrpic {

// The data codewords that `version` holds at `level`.
int data_codeword_count(int version, Level level);

struct Block {
    int first_data = 0;  // its first codeword among the data codewords, in their order
    int data = 0;        // data codewords
    int ec = 0;          // error-correction codewords
};

// The blocks of `version` at `level`, the short ones first, as the data codewords fill them.
std::vector<Block> blocks_of(int version, Level level);

// The error-correction codewords of a block's `data`, `ec` of them.
std::vector<std::uint8_t> reed_solomon(const std::vector<std::uint8_t>& data, int ec);

// Whether `data` followed by `ec` is a codeword: every syndrome is zero.
bool syndromes_zero(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& ec);

// Where each codeword of a block sits in the interleaved sequence that the symbol carries.
struct Interleaving {
    std::vector<std::vector<int>> data;  // [block][i]: position of its i-th data codeword
    std::vector<std::vector<int>> ec;    // [block][i]: position of its i-th EC codeword
    int length = 0;
};

Interleaving interleaving_of(const std::vector<Block>& blocks);

// The block of every position of the interleaved sequence.
std::vector<int> block_of_positions(const Interleaving& order);

// The module (row by row) of every bit of the interleaved sequence, its most significant bit
// first, in the order the symbol is filled: two columns at a time from the right, up and down
// in turn, around the function modules. Modules left over hold no bit.
std::vector<int> bit_modules(int version);

// The position in the interleaved sequence of the codeword that every module of `version`
// (row by row) carries a bit of; -1 for the function modules and the remainder bits.
std::vector<int> codeword_of_modules(int version);

// Whether mask `mask` inverts the module at column `x`, row `y`.
bool mask_inverts(int mask, int x, int y);

}  // namespace qrpic
