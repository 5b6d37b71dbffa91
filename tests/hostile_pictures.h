// Picture files made to cost a loader as much as a small file can: animations whose frames are
// cheap to store and dear to show, grids of tiles that share one coded tile, and the like. The
// bad-input test feeds them to the generator, and bench/budget_benchmark.sh times them (through
// tests/tools/hostile_picture). Each is made here, in well under a second, never committed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <vips/vips8>
#include <webp/encode.h>
#include <webp/mux.h>

#include "vips_bytes.h"

namespace test_support {

// Appends `value` in `size` bytes, little-endian (GIF) or big-endian (HEIF).
inline void put_le(std::string& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out += char(value >> (8 * i));
}
inline void put_be(std::string& out, std::uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i) out += char(value >> (8 * i));
}

// The LZW data of a GIF frame of `pixels` pixels all of colour 0, at a minimum code size of 8:
// what a GIF encoder writes, each code standing for one pixel more than the one before, so that
// a frame of 16000 × 16000 takes about 190 KB.
inline std::string lzw_flat_run(std::uint64_t pixels) {
    constexpr unsigned clear = 256, end = 257, first = 258;
    std::string data;
    std::uint32_t buffer = 0;
    int buffered = 0, width = 9;
    auto emit = [&](unsigned code) {
        buffer |= std::uint32_t(code) << buffered;
        for (buffered += width; buffered >= 8; buffered -= 8, buffer >>= 8) data += char(buffer);
    };
    emit(clear);
    unsigned next = first;
    while (pixels > 0) {
        // The table holds runs of 1 to next - first + 1 pixels; the longest that fits is sent.
        const std::uint64_t run = std::min<std::uint64_t>(pixels, next - first + 1);
        emit(run == 1 ? 0 : unsigned(first + run - 2));
        pixels -= run;
        if (next == 4096) {
            emit(clear);
            next = first;
            width = 9;
        } else if (++next > (1u << width) && width < 12) {
            ++width;
        }
    }
    emit(end);
    if (buffered > 0) data += char(buffer);
    // Sub-blocks of at most 255 bytes, then the block terminator.
    std::string blocks(1, char(8));
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::string block = data.substr(at, 255);
        blocks += char(block.size()) + block;
    }
    return blocks + '\0';
}

// An animated GIF of `frames` frames, each covering the whole `width` × `height` screen in one
// flat colour (black and white in turn), 40 ms a frame, looping for ever.
inline std::string flat_gif(int width, int height, int frames) {
    std::string gif = "GIF89a";
    put_le(gif, std::uint64_t(width), 2);
    put_le(gif, std::uint64_t(height), 2);
    gif += char(0xf7);  // a global colour table of 256 colours
    gif += std::string(2, '\0');
    for (int i = 0; i < 256; ++i) gif += std::string(3, char(i == 0 ? 0 : 255));
    gif += std::string("\x21\xff\x0b" "NETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    const std::string pixels = lzw_flat_run(std::uint64_t(width) * std::uint64_t(height));
    for (int i = 0; i < frames; ++i) {
        // Graphic control: replace the frame before, 4 hundredths of a second.
        gif += std::string("\x21\xf9\x04\x04\x04\x00\x00\x00", 8);
        gif += ',';
        put_le(gif, 0, 4);
        put_le(gif, std::uint64_t(width), 2);
        put_le(gif, std::uint64_t(height), 2);
        // A local table of two colours whose first is black or white.
        gif += char(0x80);
        gif += i % 2 == 0 ? std::string(3, '\0') + std::string(3, char(255))
                          : std::string(6, char(255));
        gif += pixels;
    }
    return gif + ';';
}

// An animated WebP whose `side` × `side` canvas shows `frames` frames of one pixel each, at
// their own place: cheap to store, and a full canvas to show for every frame.
inline std::string dotted_webp(int side, int frames) {
    const std::uint8_t red[4] = {200, 30, 30, 255};
    std::uint8_t* pixel = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(red, 1, 1, 4, &pixel);
    const WebPData dot{pixel, size};
    WebPMux* mux = WebPMuxNew();
    WebPMuxSetCanvasSize(mux, side, side);
    const WebPMuxAnimParams animation{0xffffffff, 0};
    WebPMuxSetAnimationParams(mux, &animation);
    for (int i = 0; i < frames; ++i) {
        WebPMuxFrameInfo frame{};
        frame.bitstream = dot;
        frame.x_offset = (i * 2 * 53) % side & ~1;  // offsets are even
        frame.y_offset = (i * 2 * 31) % side & ~1;
        frame.duration = 40;
        frame.id = WEBP_CHUNK_ANMF;
        frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
        frame.blend_method = WEBP_MUX_BLEND;
        WebPMuxPushFrame(mux, &frame, 1);
    }
    WebPData file{};
    WebPMuxAssemble(mux, &file);
    std::string bytes(reinterpret_cast<const char*>(file.bytes), file.size);
    WebPDataClear(&file);
    WebPMuxDelete(mux);
    WebPFree(pixel);
    return bytes;
}

// An ISO base media box: size, type, content.
inline std::string box(const char* type, const std::string& content) {
    std::string out;
    put_be(out, 8 + content.size(), 4);
    return out + type + content;
}
inline std::string full_box(const char* type, int version, std::uint32_t flags,
                            const std::string& content) {
    std::string head(1, char(version));
    put_be(head, flags, 3);
    return box(type, head + content);
}

// Where a box of `type` starts in `bytes`, searched from `from`: its size field.
inline std::size_t box_at(const std::string& bytes, const char* type, std::size_t from = 0) {
    const std::size_t at = bytes.find(type, from);
    if (at == std::string::npos || at < 4) throw std::runtime_error("no box " + std::string(type));
    return at - 4;
}
inline std::uint64_t be(const std::string& bytes, std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
    return value;
}

// What a HEIF grid is built of: the coding configuration box of a small picture encoded by
// libheif (av1C or hvcC), its coded data, and its side.
struct CodedTile {
    bool av1 = true;
    std::string config;  // the whole box
    std::string data;
    int side = 0;
};

// A flat grey `side` × `side` picture encoded through libvips by libheif as AVIF or HEIC. The
// file holds its image as the first item of its location box (version 0, 4-byte offsets and
// lengths).
inline std::string flat_heif(int side, bool av1) {
    const vips::VImage grey =
        vips::VImage::black(side, side, vips::VImage::option()->set("bands", 3))
            .linear(1, 120)
            .cast(VIPS_FORMAT_UCHAR);
    return encoded(grey, av1 ? ".avif" : ".heic");
}

// Where the first item's data lies in `heif`, and where its length is written.
struct FirstItem {
    std::size_t offset = 0, length = 0;
    std::size_t length_at = 0;
};

inline FirstItem first_item(const std::string& heif) {
    // After the box's size, type, version and flags: the size fields, the item count, then the
    // first item's id, data reference, base offset, extent count, offset and length.
    const std::size_t iloc = box_at(heif, "iloc");
    const int base_size = std::uint8_t(heif[iloc + 13]) >> 4;
    if (heif[iloc + 8] != 0 || std::uint8_t(heif[iloc + 12]) != 0x44)
        throw std::runtime_error("libheif laid out its item locations otherwise");
    const std::size_t base_at = iloc + 16 + 4, extent = base_at + std::size_t(base_size) + 2;
    FirstItem item;
    item.offset = std::size_t(be(heif, base_at, base_size) + be(heif, extent, 4));
    item.length_at = extent + 4;
    item.length = std::size_t(be(heif, item.length_at, 4));
    return item;
}

inline CodedTile coded_tile(int side, bool av1) {
    const std::string file = flat_heif(side, av1);
    CodedTile tile;
    tile.av1 = av1;
    tile.side = side;
    const std::size_t config = box_at(file, av1 ? "av1C" : "hvcC");
    tile.config = file.substr(config, be(file, config, 4));
    const FirstItem item = first_item(file);
    tile.data = file.substr(item.offset, item.length);
    return tile;
}

// An AVIF whose picture's data is given a length of 0.
inline std::string avif_without_image_data() {
    std::string avif = flat_heif(64, true);
    const FirstItem item = first_item(avif);
    avif.replace(item.length_at, 4, std::string(4, '\0'));
    return avif;
}

// An AVIF whose sequence header is damaged: libaom writes a temporal delimiter (0x12 0x00), then
// the sequence header (0x0a, its size, its fields); its first field byte is set to 0, which the
// AV1 decoder cannot parse.
inline std::string avif_with_damaged_sequence_header() {
    std::string avif = flat_heif(64, true);
    const FirstItem item = first_item(avif);
    if (avif.compare(item.offset, 3, std::string("\x12\x00\x0a", 3)) != 0)
        throw std::runtime_error("libaom wrote its AV1 data otherwise");
    avif[item.offset + 4] = '\0';
    return avif;
}

// A HEIF of one `width` × `height` grid of `columns` × `rows` references to the same coded
// tile: a file of a few hundred bytes and `tile` that a decoder must decode columns × rows
// times. `tile_length` overrides the length of the tile's data (0: none).
inline std::string shared_tile_grid(const CodedTile& tile, int columns, int rows,
                                    std::uint32_t width, std::uint32_t height,
                                    long long tile_length = -1) {
    const bool wide = width > 0xffff || height > 0xffff;
    std::string grid(2, '\0');
    grid[1] = char(wide ? 1 : 0);
    grid += char(rows - 1);
    grid += char(columns - 1);
    put_be(grid, width, wide ? 4 : 2);
    put_be(grid, height, wide ? 4 : 2);
    const std::string brand = tile.av1 ? "avif" : "heic";
    const std::string ftyp = box("ftyp", brand + std::string(4, '\0') + "mif1" + brand);

    std::string handler(4, '\0');
    handler += "pict" + std::string(13, '\0');
    std::string pitm;
    put_be(pitm, 1, 2);
    std::string infe_grid, infe_tile;
    put_be(infe_grid, 1, 2);
    infe_grid += std::string(2, '\0') + "grid" + '\0';
    put_be(infe_tile, 2, 2);
    infe_tile += std::string(2, '\0') + (tile.av1 ? "av01" : "hvc1") + '\0';
    std::string items;
    put_be(items, 2, 2);
    const std::string iinf = full_box("iinf", 0, 0,
                                      items + full_box("infe", 2, 0, infe_grid) +
                                          full_box("infe", 2, 1, infe_tile));
    std::string dimg;
    put_be(dimg, 1, 2);
    put_be(dimg, std::uint64_t(columns) * std::uint64_t(rows), 2);
    for (int i = 0; i < columns * rows; ++i) put_be(dimg, 2, 2);
    const std::string iref = full_box("iref", 0, 0, box("dimg", dimg));
    std::string ispe_grid(4, '\0'), ispe_tile(4, '\0');
    put_be(ispe_grid, width, 4);
    put_be(ispe_grid, height, 4);
    put_be(ispe_tile, std::uint64_t(tile.side), 4);
    put_be(ispe_tile, std::uint64_t(tile.side), 4);
    // Properties 1: the grid's size, 2: the tile's, 3: its coding configuration (essential).
    std::string ipma;
    put_be(ipma, 2, 4);
    put_be(ipma, 1, 2);
    ipma += "\x01\x01";
    put_be(ipma, 2, 2);
    ipma += "\x02\x02\x83";
    const std::string iprp =
        box("iprp", box("ipco", full_box("ispe", 0, 0, ispe_grid.substr(4)) +
                                    full_box("ispe", 0, 0, ispe_tile.substr(4)) + tile.config) +
                        full_box("ipma", 0, 0, ipma));
    const std::string idat = box("idat", grid);

    // The location box, version 1 for the grid's construction from the item data box; its
    // size does not depend on the offsets it holds.
    auto iloc_with = [&](std::uint64_t tile_offset) {
        std::string content(1, char(0x44));
        content += '\0';
        put_be(content, 2, 2);
        put_be(content, 1, 2);  // the grid, in the item data box
        put_be(content, 1, 2);
        put_be(content, 0, 2);
        put_be(content, 1, 2);
        put_be(content, 0, 4);
        put_be(content, grid.size(), 4);
        put_be(content, 2, 2);  // the tile, in the file
        put_be(content, 0, 2);
        put_be(content, 0, 2);
        put_be(content, 1, 2);
        put_be(content, tile_offset, 4);
        put_be(content, std::uint64_t(tile_length < 0 ? tile.data.size() : tile_length), 4);
        return full_box("iloc", 1, 0, content);
    };
    auto meta_with = [&](std::uint64_t tile_offset) {
        return full_box("meta", 0, 0,
                        full_box("hdlr", 0, 0, handler) + full_box("pitm", 0, 0, pitm) +
                            iloc_with(tile_offset) + iinf + iref + iprp + idat);
    };
    const std::uint64_t tile_offset = ftyp.size() + meta_with(0).size() + 8;
    return ftyp + meta_with(tile_offset) + box("mdat", tile.data);
}

}  // namespace test_support
