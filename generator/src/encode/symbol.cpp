#include "symbol.h"

#include <algorithm>
#include <string>

#include <qrcodegen/qrcodegen.hpp>

#include "code_structure.h"
#include "qrcodegen_level.h"
#include "qrpic/error.h"

namespace qrpic {
namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

constexpr long utf8_eci = 26;

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2
                         : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
        if (length == 0 || i + std::size_t(length) > text.size()) return false;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + std::size_t(k)]);
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3F);
        }
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point < 0xE000))
            return false;
        i += std::size_t(length);
    }
    return true;
}

// Non-ASCII text is declared UTF-8 so that decoders do not guess its character set; bytes that
// are not UTF-8 go as they are, undeclared, since declaring them would be false. ASCII text takes
// the most compact modes that hold it, unless it holds a NUL, which qrcodegen's choice of modes
// would take for its end: byte mode holds it as it is.
std::vector<QrSegment> segments_for(std::string_view text) {
    const bool has_nul = text.find('\0') != std::string_view::npos;
    if (is_ascii(text) && !has_nul) return QrSegment::makeSegments(std::string(text).c_str());
    std::vector<QrSegment> segments;
    if (!is_ascii(text) && is_utf8(text)) segments.push_back(QrSegment::makeEci(utf8_eci));
    segments.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
    return segments;
}

std::size_t code_points(std::string_view text) {
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The bits that `count` units of `mode` take.
int data_bits(const QrSegment::Mode& mode, int count) {
    if (mode.getModeBits() == QrSegment::Mode::NUMERIC.getModeBits())
        return count / 3 * 10 + (count % 3 == 2 ? 7 : count % 3 == 1 ? 4 : 0);
    if (mode.getModeBits() == QrSegment::Mode::ALPHANUMERIC.getModeBits())
        return count / 2 * 11 + (count % 2) * 6;
    return count * 8;
}

// The most units (digits, characters or bytes) of the text's mode that `version` holds at
// `ecc`, found by encoding segments of that many units: only ever asked for a text that did not
// fit.
int largest_fit(const std::vector<QrSegment>& segments, QrCode::Ecc ecc, int version) {
    const QrSegment::Mode& mode = segments.back().getMode();
    auto fits = [&](int count) {
        std::vector<QrSegment> trial(segments.begin(), segments.end() - 1);
        trial.emplace_back(mode, count, std::vector<bool>(std::size_t(data_bits(mode, count))));
        try {
            QrCode::encodeSegments(trial, ecc, version, version, 0, false);
            return true;
        } catch (const qrcodegen::data_too_long&) {
            return false;
        }
    };
    int low = 0, high = 7090;  // fits(low), not fits(high): version 40 at L holds 7089 digits
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        (fits(middle) ? low : high) = middle;
    }
    return low;
}

[[noreturn]] void throw_too_long(std::string_view text, const std::vector<QrSegment>& segments,
                                 QrCode::Ecc ecc, int max_version) {
    const int mode = segments.back().getMode().getModeBits();
    const std::string unit = mode == QrSegment::Mode::NUMERIC.getModeBits()        ? "digits"
                           : mode == QrSegment::Mode::ALPHANUMERIC.getModeBits()   ? "characters"
                                                                                   : "bytes";
    std::string message = "the text is too long for a QR Code: " +
                          std::to_string(code_points(text)) + " characters";
    if (unit == "bytes") message += " (" + std::to_string(text.size()) + " bytes of UTF-8)";
    message += "; at most " + std::to_string(largest_fit(segments, ecc, max_version)) + " " +
               unit + " of such text fit";
    if (max_version < 40) message += " in version " + std::to_string(max_version);
    throw Error(ErrorKind::text_too_long, message);
}

std::vector<int> alignment_centres(int version, int size) {
    if (version == 1) return {};
    const int count = version / 7 + 2;
    const int step = (version * 8 + count * 3 + 5) / (count * 4 - 4) * 2;
    std::vector<int> centres(static_cast<std::size_t>(count));
    centres[0] = 6;
    for (int i = count - 1, position = size - 7; i >= 1; --i, position -= step)
        centres[std::size_t(i)] = position;
    return centres;
}

}  // namespace

std::vector<std::uint8_t> function_modules(int version) {
    const int size = version * 4 + 17;
    std::vector<std::uint8_t> map(std::size_t(size) * size, 0);
    auto mark = [&](int x0, int y0, int w, int h) {
        for (int y = std::max(0, y0); y < std::min(size, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(size, x0 + w); ++x)
                map[std::size_t(y) * size + x] = 1;
    };
    // Finders with separators, and the format information beside them (with the dark module).
    mark(0, 0, 9, 9);
    mark(size - 8, 0, 8, 9);
    mark(0, size - 8, 9, 8);
    // Timing patterns.
    mark(0, 6, size, 1);
    mark(6, 0, 1, size);
    const std::vector<int> centres = alignment_centres(version, size);
    const int last = int(centres.size()) - 1;
    for (int i = 0; i <= last; ++i)
        for (int j = 0; j <= last; ++j)
            if (!((i == 0 && j == 0) || (i == 0 && j == last) || (i == last && j == 0)))
                mark(centres[std::size_t(i)] - 2, centres[std::size_t(j)] - 2, 5, 5);
    if (version >= 7) {
        mark(size - 11, 0, 3, 6);
        mark(0, size - 11, 6, 3);
    }
    return map;
}

namespace {

Symbol to_symbol(const QrCode& code, const std::vector<std::uint8_t>& function) {
    Symbol symbol;
    symbol.version = code.getVersion();
    symbol.mask = code.getMask();
    symbol.size = code.getSize();
    symbol.dark.resize(std::size_t(symbol.size) * symbol.size);
    for (int y = 0; y < symbol.size; ++y)
        for (int x = 0; x < symbol.size; ++x)
            symbol.dark[std::size_t(y) * symbol.size + x] = code.getModule(x, y) ? 1 : 0;
    symbol.function = function;
    return symbol;
}

// The data codewords of `segments` in `version`, as qrcodegen's encodeSegments lays them out.
DataCodewords data_codewords(const std::vector<QrSegment>& segments, Level level, int version) {
    DataCodewords data;
    data.version = version;
    data.level = level;
    qrcodegen::BitBuffer bits;
    for (const QrSegment& segment : segments) {
        bits.appendBits(std::uint32_t(segment.getMode().getModeBits()), 4);
        bits.appendBits(std::uint32_t(segment.getNumChars()),
                        segment.getMode().numCharCountBits(version));
        bits.insert(bits.end(), segment.getData().begin(), segment.getData().end());
    }
    const int capacity = 8 * data_codeword_count(version, level);
    bits.appendBits(0, std::min(4, capacity - int(bits.size())));
    bits.appendBits(0, (8 - int(bits.size() % 8)) % 8);
    data.fixed_bits = int(bits.size());
    for (std::uint8_t pad = 0xEC; int(bits.size()) < capacity; pad ^= 0xEC ^ 0x11)
        bits.appendBits(pad, 8);
    data.codewords.assign(bits.size() / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        data.codewords[i / 8] |= std::uint8_t(bits[i] ? 0x80 >> (i % 8) : 0);
    return data;
}

}  // namespace

Symbol symbol_of(const DataCodewords& data, int mask) {
    return to_symbol(QrCode(data.version, qrcodegen_ecc(data.level), data.codewords, mask),
                     function_modules(data.version));
}

Encoding encode_text(std::string_view text, Level level, int min_version, int max_version) {
    if (min_version < 1 || max_version > 40 || min_version > max_version)
        throw Error(ErrorKind::invalid_options,
                    "the versions " + std::to_string(min_version) + " to " +
                        std::to_string(max_version) + " are no range of QR Code versions (1 to "
                        "40)");
    const std::vector<QrSegment> segments = segments_for(text);
    const QrCode::Ecc ecc = qrcodegen_ecc(level);
    Encoding encoding;
    try {
        const QrCode standard =
            QrCode::encodeSegments(segments, ecc, min_version, max_version, -1, false);
        const int version = standard.getVersion();
        const std::vector<std::uint8_t> function = function_modules(version);
        encoding.standard_mask = standard.getMask();
        for (int mask = 0; mask < 8; ++mask)
            encoding.by_mask[std::size_t(mask)] = to_symbol(
                QrCode::encodeSegments(segments, ecc, version, version, mask, false),
                function);
        encoding.data = data_codewords(segments, level, version);
    } catch (const qrcodegen::data_too_long&) {
        throw_too_long(text, segments, ecc, max_version);
    }
    return encoding;
}

}  // namespace qrpic
