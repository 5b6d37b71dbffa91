#include "bmp.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

// stb_image decodes the pixels, built with its BMP decoder alone so that no other format's code
// is reachable from a picked file.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace qrpic {
namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;

void put16(std::string& out, std::uint32_t value) {
    out += char(value & 0xff);
    out += char((value >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

std::uint32_t get16(std::string_view bytes, std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8;
}

std::uint32_t get32(std::string_view bytes, std::size_t at) {
    return get16(bytes, at) | get16(bytes, at + 2) << 16;
}

// The header fields that say how large the picture is and where its pixels are.
struct Header {
    std::uint32_t header_bytes = 0;
    std::uint32_t pixel_offset = 0;
    long long width = 0;
    long long height = 0;  // positive; the rows' order does not change the size
    std::uint32_t bits = 0;
};

Header parse_header(std::string_view head) {
    if (!is_bmp(head)) throw BmpError("it is not a BMP");
    if (head.size() < kFileHeaderBytes + 4) throw BmpError("its header is cut short");
    const std::uint32_t header_bytes = get32(head, 14);
    // The header kinds that stb_image reads: OS/2 1.x, Windows 3.x and its later extensions.
    if (header_bytes != 12 && header_bytes != 40 && header_bytes != 56 && header_bytes != 108 &&
        header_bytes != 124)
        throw BmpError("it is a kind of BMP that this program does not read (a " +
                       std::to_string(header_bytes) + "-byte header)");
    if (head.size() < kFileHeaderBytes + std::min(header_bytes, kInfoHeaderBytes))
        throw BmpError("its header is cut short");

    Header header;
    header.header_bytes = header_bytes;
    header.pixel_offset = get32(head, 10);
    std::uint32_t planes = 0, compression = 0;
    if (header_bytes == 12) {
        header.width = get16(head, 18);
        header.height = get16(head, 20);
        planes = get16(head, 22);
        header.bits = get16(head, 24);
    } else {
        header.width = std::int32_t(get32(head, 18));
        header.height = std::llabs(std::int32_t(get32(head, 22)));
        planes = get16(head, 26);
        header.bits = get16(head, 28);
        compression = get32(head, 30);
    }
    if (planes != 1 || header.pixel_offset < kFileHeaderBytes + header_bytes)
        throw BmpError("its header is damaged");
    const std::uint32_t bits = header.bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw BmpError("it has " + std::to_string(bits) +
                       " bits per pixel, which this program does not read");
    if (compression == 1 || compression == 2)
        throw BmpError("it is run-length compressed, which this program does not read");
    // 3: the colours sit at bit positions given by masks, for 16 and 32 bits per pixel only.
    if (compression > 3 || (compression == 3 && bits != 16 && bits != 32))
        throw BmpError("it uses a compression that this program does not read");
    if (header.width <= 0 || header.height == 0) throw BmpError("it has no pixels");
    return header;
}

// Where the pixels end: each row is padded to a multiple of 4 bytes. Saturates instead of
// overflowing for absurd sizes.
std::uint64_t pixels_end(const Header& header) {
    const std::uint64_t row = (std::uint64_t(header.width) * header.bits + 31) / 32 * 4;
    const std::uint64_t rows = std::uint64_t(header.height);
    if (row > (UINT64_MAX - header.pixel_offset) / rows) return UINT64_MAX;
    return header.pixel_offset + row * rows;
}

// The BMP in `bytes` with its palette filled up with black to one entry per possible index,
// the pixels moved after it; empty when the palette is full already. stb_image takes a
// palette's length from where the pixels start, and reads an index past its end from
// uninitialised memory.
std::string with_full_palette(std::string_view bytes, const Header& header) {
    const bool os2 = header.header_bytes == 12;
    const std::uint32_t entries = 1u << header.bits, entry_bytes = os2 ? 3 : 4;
    // stb_image counts an OS/2 palette from 24 bytes after the file header, 12 past its end.
    const std::uint32_t full_offset =
        kFileHeaderBytes + (os2 ? 24 : header.header_bytes) + entries * entry_bytes;
    if (header.pixel_offset >= full_offset) return {};
    std::string out(bytes.substr(0, header.pixel_offset));
    out.resize(full_offset, '\0');
    out += bytes.substr(header.pixel_offset);
    for (std::size_t i = 0; i < 4; ++i) out[10 + i] = char((full_offset >> (8 * i)) & 0xff);
    return out;
}

}  // namespace

std::string encode_bmp(const Image& image) {
    const std::uint32_t row = (std::uint32_t(image.width) * 3 + 3) / 4 * 4;
    const std::uint32_t pixel_bytes = row * std::uint32_t(image.height);
    const std::uint32_t offset = kFileHeaderBytes + kInfoHeaderBytes;
    std::string out;
    out.reserve(offset + pixel_bytes);
    out += "BM";
    put32(out, offset + pixel_bytes);
    put32(out, 0);  // reserved
    put32(out, offset);
    put32(out, kInfoHeaderBytes);
    put32(out, std::uint32_t(image.width));
    put32(out, std::uint32_t(image.height));  // positive: rows stored bottom to top
    put16(out, 1);                            // planes
    put16(out, 24);                           // bits per pixel
    put32(out, 0);                            // no compression
    put32(out, pixel_bytes);
    put32(out, 2835);  // 72 dots per inch, in dots per metre
    put32(out, 2835);
    put32(out, 0);  // no palette
    put32(out, 0);
    const std::string padding(row - std::uint32_t(image.width) * 3, '\0');
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            out += char(p[2]);
            out += char(p[1]);
            out += char(p[0]);
        }
        out += padding;
    }
    return out;
}

bool is_bmp(std::string_view head) { return head.size() >= 2 && head[0] == 'B' && head[1] == 'M'; }

BmpSize bmp_size(std::string_view head) {
    const Header header = parse_header(head);
    return {header.width, header.height};
}

BmpPixels decode_bmp(std::string_view bytes, long long max_pixels) {
    const Header header = parse_header(bytes);
    if (header.width * header.height > max_pixels)
        throw BmpError("it is " + std::to_string(header.width) + "x" +
                       std::to_string(header.height) + " pixels, more than this program reads");
    const std::uint64_t end = pixels_end(header);
    if (end > bytes.size())
        throw BmpError("it is cut short: its header gives more pixels than the file holds");
    std::string_view whole = bytes.substr(0, std::size_t(end));
    const std::string padded = header.bits <= 8 ? with_full_palette(whole, header) : std::string();
    if (!padded.empty()) whole = padded;
    if (whole.size() > std::size_t(INT_MAX)) throw BmpError("it is too large a file");

    BmpPixels pixels;
    using Decoded = std::unique_ptr<stbi_uc, void (*)(void*)>;
    const Decoded decoded(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(whole.data()), int(whole.size()),
                              &pixels.width, &pixels.height, &pixels.channels, 0),
        stbi_image_free);
    if (!decoded) throw BmpError(std::string("it is damaged: ") + stbi_failure_reason());
    const std::size_t size = std::size_t(pixels.width) * pixels.height * pixels.channels;
    pixels.data.assign(decoded.get(), decoded.get() + size);
    return pixels;
}

}  // namespace qrpic
