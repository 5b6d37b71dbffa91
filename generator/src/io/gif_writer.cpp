#include "gif_writer.h"

#include <algorithm>
#include <array>
#include <limits>

#include "parallel.h"

namespace qrpic {
namespace {

constexpr int kMaxCodes = 4096;  // GIF's LZW codes are at most 12 bits

void put_u16(std::string& out, int value) {
    out += char(value & 0xff);
    out += char((value >> 8) & 0xff);
}

// Bits of the colour table: 2^bits entries hold the palette.
int table_bits(const PaletteFrame& frame) {
    int bits = 1;
    while ((std::size_t(1) << bits) * 3 < frame.palette.size()) ++bits;
    return bits;
}

// Codes packed least significant bit first, as GIF's LZW wants them.
class BitWriter {
public:
    void put(int code, int size) {
        bits_ |= std::uint32_t(code) << count_;
        count_ += size;
        while (count_ >= 8) {
            bytes_ += char(bits_ & 0xff);
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    std::string finish() {
        if (count_ > 0) bytes_ += char(bits_ & 0xff);
        return std::move(bytes_);
    }

private:
    std::uint32_t bits_ = 0;
    int count_ = 0;
    std::string bytes_;
};

// The string table of the compressor: the code of each (prefix code, next index) pair seen since
// the last clear, in an open-addressed table twice the largest number of codes.
class StringTable {
public:
    void clear() { keys_.fill(0); }
    // The code of `prefix` followed by `index`, or -1; `slot` is where it goes if absent.
    int find(int prefix, int index, std::size_t& slot) const {
        const std::uint32_t key = (std::uint32_t(prefix) << 8 | std::uint32_t(index)) + 1;
        slot = (key * 2654435761u) >> (32 - kBits);
        while (keys_[slot] != 0) {
            if (keys_[slot] == key) return codes_[slot];
            slot = (slot + 1) & (kSlots - 1);
        }
        return -1;
    }
    void add(std::size_t slot, int prefix, int index, int code) {
        keys_[slot] = (std::uint32_t(prefix) << 8 | std::uint32_t(index)) + 1;
        codes_[slot] = std::uint16_t(code);
    }

private:
    static constexpr int kBits = 13;
    static constexpr std::size_t kSlots = std::size_t(1) << kBits;
    std::array<std::uint32_t, kSlots> keys_{};
    std::array<std::uint16_t, kSlots> codes_{};
};

// The frame's indices in LZW codes, starting with a clear code and restarting the table when it
// is full.
std::string compress(const std::vector<std::uint8_t>& indices, int min_code_size) {
    const int clear = 1 << min_code_size;
    BitWriter out;
    StringTable table;
    int code_size = min_code_size + 1;
    int next = clear + 2;
    out.put(clear, code_size);
    int prefix = indices.front();
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const int index = indices[i];
        std::size_t slot = 0;
        const int code = table.find(prefix, index, slot);
        if (code >= 0) {
            prefix = code;
            continue;
        }
        out.put(prefix, code_size);
        if (next < kMaxCodes) {
            if (next == 1 << code_size) ++code_size;
            table.add(slot, prefix, index, next++);
        } else {
            out.put(clear, code_size);
            table.clear();
            code_size = min_code_size + 1;
            next = clear + 2;
        }
        prefix = index;
    }
    out.put(prefix, code_size);
    out.put(clear + 1, code_size);
    return out.finish();
}

// The palette indices of up to 256 colours, in an open-addressed table keyed by 0xRRGGBB + 1.
class ColourTable {
public:
    // The index of `rgb`, added as the next one if it is new; -1 when the table is full.
    int index_of(std::uint32_t rgb, std::vector<std::uint8_t>& palette) {
        const std::uint32_t key = rgb + 1;
        std::size_t slot = (key * 2654435761u) >> (32 - kBits);
        while (keys_[slot] != 0) {
            if (keys_[slot] == key) return indices_[slot];
            slot = (slot + 1) & (kSlots - 1);
        }
        const std::size_t count = palette.size() / 3;
        if (count == 256) return -1;
        keys_[slot] = key;
        indices_[slot] = std::uint8_t(count);
        palette.insert(palette.end(),
                       {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)});
        return int(count);
    }

private:
    static constexpr int kBits = 10;
    static constexpr std::size_t kSlots = std::size_t(1) << kBits;
    std::array<std::uint32_t, kSlots> keys_{};
    std::array<std::uint8_t, kSlots> indices_{};
};

// Squared colour distance with the luma difference weighed this many times over the RGB one.
// Over the scan-quality pictures (bench/gif_palette), against 3: the largest shift of a module's
// mean luma falls from 20 to 12 and every rendering passes its first check at 540 px as at
// 1000 px, for 12% more colour error (mean RGB distance 4.0 against 3.6).
constexpr float kLumaWeight = 20;

// The nearest palette colour of any pixel: the palette sorted by luma and searched outwards
// from the pixel's luma, until the luma difference alone is farther than the best found. The
// answers for recent colours are kept, as pictures repeat their colours.
class NearestColour {
public:
    explicit NearestColour(const std::vector<std::uint8_t>& palette) {
        for (std::size_t i = 0; i < palette.size(); i += 3)
            entries_.push_back({float(luma(palette[i], palette[i + 1], palette[i + 2])),
                                float(palette[i]), float(palette[i + 1]), float(palette[i + 2]),
                                std::uint8_t(i / 3)});
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return a.y < b.y; });
        for (int level = 0; level < 256; ++level)
            first_at_[std::size_t(level)] = int(
                std::lower_bound(entries_.begin(), entries_.end(), float(level),
                                 [](const Entry& e, float v) { return e.y < v; }) -
                entries_.begin());
        recent_.fill(kNone);
    }

    std::uint8_t operator()(const std::uint8_t* pixel) {
        const std::uint32_t rgb =
            std::uint32_t(pixel[0]) << 16 | std::uint32_t(pixel[1]) << 8 | pixel[2];
        std::uint32_t& slot = recent_[(rgb * 2654435761u) >> (32 - kRecentBits)];
        if ((slot >> 8) == rgb && slot != kNone) return std::uint8_t(slot & 0xff);
        const std::uint8_t index = search(pixel);
        slot = rgb << 8 | index;
        return index;
    }

private:
    struct Entry {
        float y, r, g, b;
        std::uint8_t index;
    };
    static constexpr int kRecentBits = 14;
    static constexpr std::uint32_t kNone = 0xffffffff;

    std::uint8_t search(const std::uint8_t* pixel) const {
        const float r = pixel[0], g = pixel[1], b = pixel[2];
        const float y = float(luma(r, g, b));
        const int count = int(entries_.size());
        int start = first_at_[std::size_t(std::min(255, int(y)))];
        while (start < count && entries_[std::size_t(start)].y < y) ++start;
        float best = std::numeric_limits<float>::max();
        std::uint8_t index = 0;
        auto consider = [&](const Entry& e) {
            const float dy = e.y - y;
            if (kLumaWeight * dy * dy >= best) return false;
            const float d = kLumaWeight * dy * dy + (e.r - r) * (e.r - r) + (e.g - g) * (e.g - g) +
                            (e.b - b) * (e.b - b);
            if (d < best) best = d, index = e.index;
            return true;
        };
        for (int i = start; i < count && consider(entries_[std::size_t(i)]); ++i) {}
        for (int i = start - 1; i >= 0 && consider(entries_[std::size_t(i)]); --i) {}
        return index;
    }

    std::vector<Entry> entries_;
    std::array<int, 256> first_at_{};
    std::array<std::uint32_t, std::size_t(1) << kRecentBits> recent_{};
};

}  // namespace

// Graphic control, image descriptor, colour table and compressed data of one frame.
std::string frame_block(const PaletteFrame& frame, bool animated) {
    std::string out;
    if (animated) {
        out += "\x21\xf9\x04";
        out += char(1 << 2);  // left in place; the next frame covers it whole
        put_u16(out, std::clamp((frame.delay_ms + 5) / 10, 0, 0xffff));
        out += '\0';
        out += '\0';
    }
    const int bits = table_bits(frame);
    out += '\x2c';
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, frame.width);
    put_u16(out, frame.height);
    out += char(0x80 | (bits - 1));  // a local colour table of 2^bits entries
    std::string table(frame.palette.begin(), frame.palette.end());
    table.resize((std::size_t(1) << bits) * 3, '\0');
    out += table;
    const int min_code_size = std::max(2, bits);
    out += char(min_code_size);
    const std::string data = compress(frame.indices, min_code_size);
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t size = std::min<std::size_t>(255, data.size() - at);
        out += char(size);
        out.append(data, at, size);
    }
    out += '\0';
    return out;
}

namespace {

}  // namespace

std::optional<PaletteFrame> exact_palette(const Image& picture, int delay_ms) {
    PaletteFrame frame{picture.width, picture.height, {}, {}, delay_ms};
    frame.indices.resize(std::size_t(picture.width) * picture.height);
    ColourTable table;
    std::uint32_t last = 0xffffffff;
    int last_index = 0;
    const std::uint8_t* p = picture.rgb.data();
    for (std::uint8_t& index : frame.indices) {
        const std::uint32_t rgb = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        p += 3;
        // Neighbours mostly share a colour; the table is asked only when it changes.
        if (rgb != last) {
            last_index = table.index_of(rgb, frame.palette);
            if (last_index < 0) return std::nullopt;
            last = rgb;
        }
        index = std::uint8_t(last_index);
    }
    return frame;
}

PaletteFrame mapped_to(const Image& picture, std::vector<std::uint8_t> palette, int delay_ms) {
    NearestColour nearest(palette);
    PaletteFrame frame{picture.width, picture.height, std::move(palette), {}, delay_ms};
    frame.indices.resize(std::size_t(picture.width) * picture.height);
    const std::uint8_t* p = picture.rgb.data();
    for (std::uint8_t& index : frame.indices) {
        index = nearest(p);
        p += 3;
    }
    return frame;
}

std::string write_gif(const std::vector<PaletteFrame>& frames, int loop, int threads) {
    const bool animated = frames.size() > 1;
    std::vector<std::string> blocks(frames.size());
    for_each_index(int(frames.size()), threads, [&](int i) {
        blocks[std::size_t(i)] = frame_block(frames[std::size_t(i)], animated);
    });
    return gif_of_blocks(frames.front().width, frames.front().height, loop, blocks);
}

std::string gif_of_blocks(int width, int height, int loop, const std::vector<std::string>& blocks) {
    const bool animated = blocks.size() > 1;
    std::size_t size = 6 + 7 + 19 + 1;
    for (const std::string& block : blocks) size += block.size();
    std::string out;
    out.reserve(size);
    out += "GIF89a";
    put_u16(out, width);
    put_u16(out, height);
    out += std::string("\0\0\0", 3);  // no global colour table, background 0, square pixels
    // Played once, an animation needs no loop block; else it says how often it repeats.
    if (animated && loop != 1) {
        out += "\x21\xff\x0bNETSCAPE2.0\x03\x01";
        put_u16(out, loop <= 0 ? 0 : std::min(loop - 1, 0xffff));
        out += '\0';
    }
    for (const std::string& block : blocks) out += block;
    out += '\x3b';
    return out;
}

}  // namespace qrpic
