#include "code_structure.h"

#include <array>

#include "symbol.h"

namespace qrpic {
namespace {

// By level (L, M, Q, H) and version, as the standard tabulates them.
constexpr std::int8_t ec_per_block[4][41] = {
    {-1, 7, 10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30}};
constexpr std::int8_t block_count[4][41] = {
    {-1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81}};

int level_index(Level level) {
    switch (level) {
        case Level::L: return 0;
        case Level::M: return 1;
        case Level::Q: return 2;
        case Level::H: break;
    }
    return 3;
}

// The modules that carry codeword bits, remainder bits included.
int raw_data_modules(int version) {
    int modules = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int alignments = version / 7 + 2;
        modules -= (25 * alignments - 10) * alignments - 55;
        if (version >= 7) modules -= 36;
    }
    return modules;
}

// GF(256) modulo x^8 + x^4 + x^3 + x^2 + 1.
struct Field {
    std::array<std::uint8_t, 512> exp{};
    std::array<int, 256> log{};
    Field() {
        int value = 1;
        for (int i = 0; i < 255; ++i) {
            exp[std::size_t(i)] = exp[std::size_t(i) + 255] = std::uint8_t(value);
            log[std::size_t(value)] = i;
            value <<= 1;
            if (value & 0x100) value ^= 0x11D;
        }
    }
    std::uint8_t times(std::uint8_t a, std::uint8_t b) const {
        return a == 0 || b == 0 ? 0 : exp[std::size_t(log[a] + log[b])];
    }
};

const Field& field() {
    static const Field f;
    return f;
}

// The generator polynomial of degree `degree`, (x - α^0) ... (x - α^(degree-1)), its
// coefficients from x^(degree-1) down, the leading 1 left out.
std::vector<std::uint8_t> generator(int degree) {
    std::vector<std::uint8_t> g(std::size_t(degree), 0);
    g.back() = 1;
    std::uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        for (std::size_t j = 0; j < g.size(); ++j) {
            g[j] = field().times(g[j], root);
            if (j + 1 < g.size()) g[j] ^= g[j + 1];
        }
        root = field().times(root, 2);
    }
    return g;
}

}  // namespace

int data_codeword_count(int version, Level level) {
    const int l = level_index(level);
    return raw_data_modules(version) / 8 - ec_per_block[l][version] * block_count[l][version];
}

std::vector<Block> blocks_of(int version, Level level) {
    const int l = level_index(level);
    const int count = block_count[l][version];
    const int ec = ec_per_block[l][version];
    const int raw = raw_data_modules(version) / 8;
    const int short_blocks = count - raw % count;
    const int short_length = raw / count;
    std::vector<Block> blocks;
    int first = 0;
    for (int i = 0; i < count; ++i) {
        const int data = short_length - ec + (i < short_blocks ? 0 : 1);
        blocks.push_back({first, data, ec});
        first += data;
    }
    return blocks;
}

std::vector<std::uint8_t> reed_solomon(const std::vector<std::uint8_t>& data, int ec) {
    const std::vector<std::uint8_t> g = generator(ec);
    std::vector<std::uint8_t> remainder(std::size_t(ec), 0);
    for (const std::uint8_t byte : data) {
        const std::uint8_t factor = byte ^ remainder.front();
        remainder.erase(remainder.begin());
        remainder.push_back(0);
        for (std::size_t i = 0; i < remainder.size(); ++i)
            remainder[i] ^= field().times(g[i], factor);
    }
    return remainder;
}

bool syndromes_zero(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& ec) {
    for (std::size_t i = 0; i < ec.size(); ++i) {
        const std::uint8_t root = field().exp[i];
        std::uint8_t value = 0;  // Horner's rule, highest power first
        for (const std::uint8_t byte : data) value = field().times(value, root) ^ byte;
        for (const std::uint8_t byte : ec) value = field().times(value, root) ^ byte;
        if (value != 0) return false;
    }
    return true;
}

Interleaving interleaving_of(const std::vector<Block>& blocks) {
    Interleaving order;
    order.data.resize(blocks.size());
    order.ec.resize(blocks.size());
    int longest = 0;
    for (const Block& block : blocks) longest = std::max(longest, block.data);
    int position = 0;
    for (int i = 0; i < longest; ++i)
        for (std::size_t b = 0; b < blocks.size(); ++b)
            if (i < blocks[b].data) order.data[b].push_back(position++);
    for (int i = 0; i < blocks.front().ec; ++i)
        for (std::size_t b = 0; b < blocks.size(); ++b) order.ec[b].push_back(position++);
    order.length = position;
    return order;
}

std::vector<int> block_of_positions(const Interleaving& order) {
    std::vector<int> block(std::size_t(order.length), -1);
    for (std::size_t b = 0; b < order.data.size(); ++b) {
        for (const int position : order.data[b]) block[std::size_t(position)] = int(b);
        for (const int position : order.ec[b]) block[std::size_t(position)] = int(b);
    }
    return block;
}

std::vector<int> bit_modules(int version) {
    const int size = version * 4 + 17;
    const std::vector<std::uint8_t> function = function_modules(version);
    std::vector<int> modules;
    for (int right = size - 1; right >= 1; right -= 2) {
        if (right == 6) right = 5;  // the vertical timing pattern takes a column of its own
        const bool upward = ((right + 1) & 2) == 0;
        for (int step = 0; step < size; ++step)
            for (int j = 0; j < 2; ++j) {
                const int x = right - j;
                const int y = upward ? size - 1 - step : step;
                if (!function[std::size_t(y) * size + x]) modules.push_back(y * size + x);
            }
    }
    modules.resize(std::size_t(raw_data_modules(version) / 8 * 8));
    return modules;
}

std::vector<int> codeword_of_modules(int version) {
    const int size = version * 4 + 17;
    std::vector<int> codeword(std::size_t(size) * size, -1);
    const std::vector<int> modules = bit_modules(version);
    for (std::size_t bit = 0; bit < modules.size(); ++bit)
        codeword[std::size_t(modules[bit])] = int(bit / 8);
    return codeword;
}

bool mask_inverts(int mask, int x, int y) {
    switch (mask) {
        case 0: return (x + y) % 2 == 0;
        case 1: return y % 2 == 0;
        case 2: return x % 3 == 0;
        case 3: return (x + y) % 3 == 0;
        case 4: return (x / 3 + y / 2) % 2 == 0;
        case 5: return x * y % 2 + x * y % 3 == 0;
        case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
        case 7: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
    return false;
}

}  // namespace qrpic
