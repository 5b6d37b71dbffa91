/*
 * Builds the heads of JPEG files and whole ICC profiles byte by byte, then checks what qrpic reads
 * from them. The helpers nest: u16 and u32 write numbers, tiff lays out a directory of them, and
 * exif and icc wrap their content in a marker segment. A case strings such segments together
 * between soi and sos, so each fault sits at a known byte. Segment lengths and ICC numbers are
 * big-endian throughout; only the TIFF structure comes in both byte orders.
 */
#include "picture_metadata.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Keeps the low 16 bits only: 0x0112 becomes 01 12 big-endian and 12 01 little-endian.
std::string u16(unsigned value, bool big_endian) {
    const char high = char(value >> 8), low = char(value & 0xFF);
    return big_endian ? std::string{high, low} : std::string{low, high};
}

// The order of the two halves must follow the byte order too: 8 is 00 00 00 08 or 08 00 00 00.
std::string u32(unsigned value, bool big_endian) {
    return big_endian ? u16(value >> 16, true) + u16(value & 0xFFFF, true)
                      : u16(value & 0xFFFF, false) + u16(value >> 16, false);
}

// A marker segment: FF, the marker, its length and `body`.
std::string segment(unsigned char marker, const std::string& body) {
    // The length counts its own two bytes but not the marker, so the 14-byte JFIF body is written
    // with 16. A body above 65533 bytes would not fit the field.
    return std::string{char(0xFF), char(marker)} + u16(unsigned(body.size() + 2), true) + body;
}

// EXIF's TIFF structure with one image directory of the given (tag, type, count, value)
// entries; values are SHORTs, left-justified in their four bytes.
struct Entry {
    // Type 3 is a SHORT and 4 a LONG, so {0x0112, 3, 1, 6} is one SHORT that gives orientation 6.
    unsigned tag, type, count, value;
};
std::string tiff(bool big_endian, const std::vector<Entry>& entries) {
    // The explicit length keeps the NUL, at which a plain C string would end.
    std::string out = big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    // The directory's offset counts from the start of this structure: 4 bytes of byte order and
    // magic and the 4 of the offset itself put it at 8.
    out += u32(8, big_endian) + u16(unsigned(entries.size()), big_endian);
    for (const Entry& e : entries)
        out += u16(e.tag, big_endian) + u16(e.type, big_endian) + u32(e.count, big_endian) +
               u16(e.value, big_endian) + std::string(2, '\0');
    // An offset of 0 says that no further directory follows.
    return out + u32(0, big_endian);
}

std::string exif(const std::string& structure) {
    // XMP shares the marker E1, so only these six bytes tell an EXIF segment from it.
    return segment(0xE1, std::string("Exif\0\0", 6) + structure);
}

// Part INDEX of COUNT of an ICC profile.
std::string icc(int index, int count, const std::string& part) {
    // Number and count take one byte each, and numbering starts at 1.
    return segment(0xE2, std::string("ICC_PROFILE\0", 12) + char(index) + char(count) + part);
}

const std::string soi = "\xFF\xD8";
const std::string jfif = segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
// Start of scan: metadata placed after it must be ignored.
const std::string sos = segment(0xDA, std::string(10, '\0')) + "picture data";

TEST(JpegMetadata, ReadsTheOrientationFromTheFirstDirectoryOfTheExifSegment) {
    // The orientation comes second where both entries are used. The case cut inside the directory
    // keeps 2 + 4 + 6 + 8 + 2 + 12 + 5 = 39 bytes, so the width is whole but only five of the
    // orientation's twelve bytes are left.
    const Entry width{0x0100, 3, 1, 640}, turned{0x0112, 3, 1, 6};
    const struct {
        const char* what;
        std::string head;
        int orientation;
    } cases[] = {
        {"little-endian", soi + exif(tiff(false, {width, turned})) + sos, 6},
        {"big-endian", soi + exif(tiff(true, {{0x0112, 3, 1, 8}})) + sos, 8},
        {"after JFIF and fill bytes", soi + jfif + "\xFF" + exif(tiff(false, {turned})) + sos, 6},
        {"after an XMP segment",
         soi + segment(0xE1, "http://ns.adobe.com/xap/1.0/") + exif(tiff(true, {turned})) + sos, 6},
        {"every orientation: 2", soi + exif(tiff(false, {{0x0112, 3, 1, 2}})), 2},
        {"every orientation: 3", soi + exif(tiff(true, {{0x0112, 3, 1, 3}})), 3},
        {"every orientation: 4", soi + exif(tiff(false, {{0x0112, 3, 1, 4}})), 4},
        {"every orientation: 5", soi + exif(tiff(true, {{0x0112, 3, 1, 5}})), 5},
        {"every orientation: 7", soi + exif(tiff(false, {{0x0112, 3, 1, 7}})), 7},
        {"upright", soi + exif(tiff(false, {{0x0112, 3, 1, 1}})), 1},
        // None given, or none that makes sense: upright.
        {"no EXIF", soi + jfif + sos, 1},
        {"no orientation", soi + exif(tiff(false, {width})) + sos, 1},
        {"orientation 0", soi + exif(tiff(false, {{0x0112, 3, 1, 0}})), 1},
        {"orientation 9", soi + exif(tiff(false, {{0x0112, 3, 1, 9}})), 1},
        {"orientation as a LONG", soi + exif(tiff(false, {{0x0112, 4, 1, 6}})), 1},
        {"orientation with no values", soi + exif(tiff(false, {{0x0112, 3, 0, 6}})), 1},
        {"EXIF after the picture data", soi + sos + exif(tiff(false, {turned})), 1},
        {"not a JPEG", "\x89PNG\r\n\x1a\n" + exif(tiff(false, {turned})), 1},
        {"empty", "", 1},
        {"no TIFF header", soi + segment(0xE1, std::string("Exif\0\0XX*\0", 10)), 1},
        // Cut short or claiming more than there is: nothing is read past the end.
        {"segment longer than the file", soi + "\xFF\xE1\x40\x00" + "Exif", 1},
        {"cut inside the directory",
         (soi + exif(tiff(false, {width, turned}))).substr(0, 2 + 4 + 6 + 8 + 2 + 12 + 5), 1},
        {"directory past the end",
         soi + exif(std::string("II*\0", 4) + u32(1000, false) + std::string(8, '\0')), 1},
        {"more entries than there are",
         soi + exif(std::string("II*\0", 4) + u32(8, false) + u16(4000, false) +
                    std::string(12, '\0')),
         1},
        {"segment length below 2", soi + "\xFF\xE1\x00\x01" + exif(tiff(false, {turned})), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qrpic::jpeg_metadata(c.head).orientation, c.orientation) << c.what;
}

// Parts are joined by number, not by their order in the file. One that is missing, repeated, empty
// or wrongly numbered voids the whole profile, rather than leaving a partial one. The case cut
// short keeps 20 bytes: 2 of soi, 4 of marker and length, 14 of ICC heading, and nothing of the
// profile.
TEST(JpegMetadata, JoinsTheProfileFromItsNumberedParts) {
    const struct {
        const char* what;
        std::string head;
        std::string profile;
    } cases[] = {
        {"one part", soi + jfif + icc(1, 1, "whole profile") + sos, "whole profile"},
        {"three parts", soi + icc(1, 3, "first ") + icc(2, 3, "second ") + icc(3, 3, "third") + sos,
         "first second third"},
        {"parts out of order", soi + icc(2, 2, "second") + icc(1, 2, "first ") + sos,
         "first second"},
        {"beside EXIF", soi + exif(tiff(false, {{0x0112, 3, 1, 6}})) + icc(1, 1, "p") + sos, "p"},
        {"none", soi + jfif + sos, ""},
        {"a part missing", soi + icc(1, 3, "first") + icc(3, 3, "third") + sos, ""},
        {"a part twice", soi + icc(1, 2, "first") + icc(1, 2, "first") + sos, ""},
        {"part 0", soi + icc(0, 1, "zero") + sos, ""},
        {"part beyond the count", soi + icc(1, 1, "one") + icc(2, 1, "two") + sos, ""},
        {"counts that differ", soi + icc(1, 2, "first") + icc(2, 3, "second") + sos, ""},
        {"an empty part", soi + icc(1, 1, "") + sos, ""},
        {"after the picture data", soi + sos + icc(1, 1, "late"), ""},
        {"cut short", (soi + icc(1, 1, "whole profile")).substr(0, 20), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qrpic::jpeg_metadata(c.head).icc_profile, c.profile) << c.what;
}

// An ICC profile of colour space `space` with the given rXYZ, gXYZ and bXYZ tags.
std::string profile(const char* space, const std::vector<std::vector<double>>& primaries) {
    std::string header(128, '\0');
    // The name must have exactly four characters, hence "RGB " with its space; otherwise the
    // header would no longer be 128 bytes long.
    header.replace(16, 4, space);
    const char* tags[] = {"rXYZ", "gXYZ", "bXYZ"};
    std::string table = u32(unsigned(primaries.size()), true), data;
    // The data starts after the header, the tag count and 12 bytes for each tag: at 168 for three
    // primaries, with the next two at 188 and 208.
    const std::size_t data_at = 128 + 4 + 12 * primaries.size();
    for (std::size_t i = 0; i < primaries.size(); ++i) {
        // The offset is taken before this tag's data is appended. Its 20 bytes are the type, four
        // zero bytes and three numbers.
        table += std::string(tags[i], 4) + u32(unsigned(data_at + data.size()), true) +
                 u32(20, true);
        data += "XYZ " + std::string(4, '\0');
        // Fixed point with 16 fractional bits: 0.4361 is stored as 28580. A negative number wraps
        // to two's complement, so -0.0011 becomes -72, or FFFFFFB8.
        for (double v : primaries[i]) data += u32(unsigned(std::lround(v * 65536)), true);
    }
    return header + table + data;
}

TEST(IsSrgbProfile, KnowsSrgbByItsPrimaries) {
    const std::vector<std::vector<double>> srgb = {
        {0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
    const std::vector<std::vector<double>> display_p3 = {
        {0.5151, 0.2412, -0.0011}, {0.2919, 0.6922, 0.0419}, {0.1572, 0.0666, 0.7841}};
    // Off by at most 0.0002, which must still pass; Display P3 is off by up to 0.0932 and must
    // not.
    const std::vector<std::vector<double>> nearly_srgb = {
        {0.4360, 0.2224, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7139}};
    EXPECT_TRUE(qrpic::is_srgb_profile(profile("RGB ", srgb)));
    EXPECT_TRUE(qrpic::is_srgb_profile(profile("RGB ", nearly_srgb)));
    EXPECT_FALSE(qrpic::is_srgb_profile(profile("RGB ", display_p3)));
    EXPECT_FALSE(qrpic::is_srgb_profile(profile("CMYK", srgb)));
    EXPECT_FALSE(qrpic::is_srgb_profile(profile("RGB ", {srgb[0], srgb[1]})));
    // 150 bytes end inside the second tag's table entry, before any of the primaries' data.
    EXPECT_FALSE(qrpic::is_srgb_profile(profile("RGB ", srgb).substr(0, 150)));
    EXPECT_FALSE(qrpic::is_srgb_profile(""));
}

}  // namespace
