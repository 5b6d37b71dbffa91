#include "free_bits.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "code_structure.h"

namespace qrpic {
namespace {

// Rows of a block's system: one bit per free bit, and one more for the right-hand side.
class BitRows {
public:
    explicit BitRows(int columns) : columns_(columns), words_(std::size_t(columns + 64) / 64) {}

    std::uint64_t* add() {
        bits_.resize(bits_.size() + words_, 0);
        return row(rows() - 1);
    }
    std::uint64_t* row(std::size_t i) { return bits_.data() + i * words_; }
    std::size_t rows() const { return bits_.size() / words_; }
    std::size_t words() const { return words_; }
    int columns() const { return columns_; }

    static bool get(const std::uint64_t* r, int i) { return (r[i / 64] >> (i % 64)) & 1; }
    static void flip(std::uint64_t* r, int i) { r[i / 64] ^= std::uint64_t(1) << (i % 64); }

    // The lowest free-bit column set in `r`, or columns() if none is.
    int lowest(const std::uint64_t* r) const {
        for (std::size_t w = 0; w < words_; ++w) {
            std::uint64_t word = r[w];
            if (w == std::size_t(columns_) / 64)
                word &= (std::uint64_t(1) << (columns_ % 64)) - 1;
            if (word != 0) return std::min(columns_, int(w * 64) + __builtin_ctzll(word));
            if (w == std::size_t(columns_) / 64) break;
        }
        return columns_;
    }

private:
    int columns_;
    std::size_t words_;
    std::vector<std::uint64_t> bits_;
};

struct BitPlace {
    int module;    // where it is drawn
    int block;
    int row;       // its row in the block's table of bits
};

// One block's bits as affine functions of its free bits: for each bit of its data and EC
// codewords, which free bits flip it, and its value with every free bit zero.
struct BlockSystem {
    std::vector<int> free_bits;     // positions among the data bits of the whole symbol
    BitRows effect{0};              // a row per bit of the block, data first, then EC
    std::vector<std::uint8_t> constant;
    std::vector<int> modules;       // the module of each of those bits
};

bool bit_of(const std::vector<std::uint8_t>& bytes, int i) {
    return (bytes[std::size_t(i) / 8] >> (7 - i % 8)) & 1;
}

std::vector<BlockSystem> systems_of(const DataCodewords& data) {
    const std::vector<Block> blocks = blocks_of(data.version, data.level);
    const Interleaving order = interleaving_of(blocks);
    const std::vector<int> modules = bit_modules(data.version);
    std::vector<BlockSystem> systems(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const Block& block = blocks[b];
        BlockSystem& system = systems[b];
        const int first_bit = block.first_data * 8;
        for (int i = std::max(first_bit, data.fixed_bits); i < first_bit + block.data * 8; ++i)
            system.free_bits.push_back(i);
        const int bits = (block.data + block.ec) * 8;
        system.effect = BitRows(int(system.free_bits.size()));
        std::vector<std::uint8_t> fixed(data.codewords.begin() + block.first_data,
                                        data.codewords.begin() + block.first_data + block.data);
        for (const int f : system.free_bits) {
            const int local = f - first_bit;
            fixed[std::size_t(local) / 8] &= std::uint8_t(~(0x80 >> (local % 8)));
        }
        const std::vector<std::uint8_t> ec = reed_solomon(fixed, block.ec);
        for (int i = 0; i < bits; ++i) {
            system.effect.add();
            system.constant.push_back(i < block.data * 8 ? bit_of(fixed, i)
                                                         : bit_of(ec, i - block.data * 8));
            const int codeword = i < block.data * 8 ? order.data[b][std::size_t(i / 8)]
                                                    : order.ec[b][std::size_t(i / 8 - block.data)];
            system.modules.push_back(modules[std::size_t(codeword * 8 + i % 8)]);
        }
        // A free bit flips itself and, through the code's linearity, the EC bits of its unit
        // vector's error correction.
        for (std::size_t column = 0; column < system.free_bits.size(); ++column) {
            const int local = system.free_bits[column] - first_bit;
            BitRows::flip(system.effect.row(std::size_t(local)), int(column));
            std::vector<std::uint8_t> unit(std::size_t(block.data), 0);
            unit[std::size_t(local) / 8] = std::uint8_t(0x80 >> (local % 8));
            const std::vector<std::uint8_t> unit_ec = reed_solomon(unit, block.ec);
            for (int e = 0; e < block.ec * 8; ++e)
                if (bit_of(unit_ec, e))
                    BitRows::flip(system.effect.row(std::size_t(block.data * 8 + e)), int(column));
        }
    }
    return systems;
}

// The free bits of one block: greedily, by weight, every wanted bit value whose row is
// independent of the rows taken before is taken; the others can no longer be chosen. The free
// bits that no taken row decides keep the values in `start`.
std::vector<bool> solve(BlockSystem& system, const std::vector<int>& order,
                        const std::vector<bool>& wanted, const std::vector<bool>& start) {
    const int columns = int(system.free_bits.size());
    BitRows basis(columns);
    std::vector<int> pivot_row(std::size_t(columns), -1);
    const std::size_t words = basis.words();
    int taken = 0;
    for (const int i : order) {
        if (taken == columns) break;
        std::vector<std::uint64_t> r(system.effect.row(std::size_t(i)),
                                     system.effect.row(std::size_t(i)) + words);
        if (wanted[std::size_t(i)] != (system.constant[std::size_t(i)] != 0))
            BitRows::flip(r.data(), columns);
        // Each basis row's lowest column is its pivot, so eliminating one raises the lowest.
        for (int p = basis.lowest(r.data()); p < columns; p = basis.lowest(r.data())) {
            if (pivot_row[std::size_t(p)] < 0) {
                std::copy(r.begin(), r.end(), basis.add());
                pivot_row[std::size_t(p)] = int(basis.rows()) - 1;
                ++taken;
                break;
            }
            const std::uint64_t* b = basis.row(std::size_t(pivot_row[std::size_t(p)]));
            for (std::size_t w = 0; w < words; ++w) r[w] ^= b[w];
        }
    }
    std::vector<bool> x = start;
    for (int p = columns - 1; p >= 0; --p) {
        if (pivot_row[std::size_t(p)] < 0) continue;
        const std::uint64_t* b = basis.row(std::size_t(pivot_row[std::size_t(p)]));
        bool value = BitRows::get(b, columns);
        for (int j = p + 1; j < columns; ++j)
            if (BitRows::get(b, j) && x[std::size_t(j)]) value = !value;
        x[std::size_t(p)] = value;
    }
    return x;
}

}  // namespace

int free_bit_count(const DataCodewords& data) {
    return int(data.codewords.size()) * 8 - data.fixed_bits;
}

DataCodewords fit_free_bits(const DataCodewords& data, int mask, const std::vector<float>& wish) {
    DataCodewords fitted = data;
    if (free_bit_count(data) <= 0) return fitted;
    const int size = data.version * 4 + 17;
    std::vector<BlockSystem> systems = systems_of(data);
    for (BlockSystem& system : systems) {
        if (system.free_bits.empty()) continue;
        const std::size_t bits = system.modules.size();
        std::vector<bool> wanted(bits);
        std::vector<float> weight(bits);
        std::vector<int> order;
        for (std::size_t i = 0; i < bits; ++i) {
            const int module = system.modules[i];
            const float w = wish[std::size_t(module)];
            const bool inverted = mask_inverts(mask, module % size, module / size);
            wanted[i] = (w > 0) != inverted;
            weight[i] = std::fabs(w);
            if (weight[i] > 0) order.push_back(int(i));
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return weight[std::size_t(a)] > weight[std::size_t(b)]; });
        std::vector<bool> start;
        for (const int f : system.free_bits) start.push_back(bit_of(data.codewords, f));
        const std::vector<bool> x = solve(system, order, wanted, start);
        for (std::size_t c = 0; c < x.size(); ++c) {
            const int f = system.free_bits[c];
            std::uint8_t& byte = fitted.codewords[std::size_t(f) / 8];
            const std::uint8_t bit = std::uint8_t(0x80 >> (f % 8));
            byte = x[c] ? std::uint8_t(byte | bit) : std::uint8_t(byte & ~bit);
        }
    }
    return fitted;
}

std::array<Symbol, 8> fitted_symbols(const Encoding& encoding, const std::vector<float>& wish) {
    std::array<Symbol, 8> symbols;
    for (int mask = 0; mask < 8; ++mask)
        symbols[std::size_t(mask)] = free_bit_count(encoding.data) > 0
            ? symbol_of(fit_free_bits(encoding.data, mask, wish), mask)
            : encoding.by_mask[std::size_t(mask)];
    return symbols;
}

std::vector<float> wish_from_luma(const std::vector<float>& module_luma, int size) {
    std::vector<float> wish(module_luma.size());
    const double middle = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double luma = module_luma[std::size_t(y) * size + x];
            // The renderer's cost of a module against the picture: a dark module over luma
            // above 110 and a light one under 145 must be moved, by the square of the distance.
            const double as_dark = std::max(0.0, luma - 110);
            const double as_light = std::max(0.0, 145 - luma);
            // Between the two the module is left to the code: pinning mid-tones to one side would
            // draw a flat picture as one flat field of modules, which decoders read worse.
            const double want = as_light * as_light - as_dark * as_dark;
            const double off_centre = std::hypot(x - middle, y - middle) / (middle * std::sqrt(2.0));
            wish[std::size_t(y) * size + x] = float(want * (1.5 - 0.5 * off_centre));
        }
    return wish;
}

}  // namespace qrpic
