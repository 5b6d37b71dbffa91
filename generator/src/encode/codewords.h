// Where a symbol's codewords lie, and how much of each error-correction block can be lost.
#pragma once

#include <vector>

#include "qrpic/options.h"
#include "symbol.h"

namespace qrpic {

struct Blocks {
    int count = 0;           // error-correction blocks
    int ecc_per_block = 0;   // error-correction codewords in each
    int raw_codewords = 0;   // data and error-correction codewords of the symbol
    int data_codewords() const { return raw_codewords - count * ecc_per_block; }
};

// The block structure of `version` at `level`, as the standard's tables give it.
Blocks blocks_of(int version, Level level);

// For each module of `symbol`, row by row, the codeword it carries a bit of, in the order the
// codewords are placed (interleaved across the blocks); -1 for fixed patterns and the remainder
// bits.
std::vector<int> codeword_of_modules(const Symbol& symbol, const Blocks& blocks);

// The block that the placed codeword `index` belongs to.
int block_of_codeword(int index, const Blocks& blocks);

}  // namespace qrpic
