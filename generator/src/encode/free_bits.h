// Choosing the pad codewords so that the symbol looks like a picture.
//
// Decoders stop at the terminator, so every bit of the pad codewords is free, and the
// error-correction codewords are a GF(2)-linear function of the data bits. Each block's modules
// are therefore an affine function of its free bits; the solver pins, in order of how strongly
// the picture asks, every module that is still independent of the ones pinned before, and the
// rest fall where the code puts them. The result is an ordinary codeword, every error
// correction codeword kept, that any decoder reads without correcting a single error.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "symbol.h"

namespace qrpic {

// How many bits of `data` are free.
int free_bit_count(const DataCodewords& data);

// `data` with its free bits chosen so that the symbol under `mask` agrees with `wish` wherever
// it can: `wish` has one figure per module, row by row, above zero where the module should be
// dark, below where it should be light, the larger the more it matters. Function modules'
// wishes are ignored.
DataCodewords fit_free_bits(const DataCodewords& data, int mask, const std::vector<float>& wish);

// The encoding's symbols with their free bits fitted to `wish`, one for each mask.
std::array<Symbol, 8> fitted_symbols(const Encoding& encoding, const std::vector<float>& wish);

// What a picture wishes of each module, from its mean luma per module (0 to 255, row by row):
// what drawing the module on the other side would cost the picture, more towards the centre,
// where the eye looks.
std::vector<float> wish_from_luma(const std::vector<float>& module_luma, int size);

}  // namespace qrpic
