/*
 * Reads the orientation and the ICC profile out of a JPEG's leading segments, and tells whether a
 * profile describes sRGB. jpeg_metadata walks the segments in file order, hands the first Exif
 * body to orientation_in_tiff and gathers profile pieces in ProfileParts, which are joined only
 * after the walk. is_srgb_profile works on a whole profile and reads its tags through xyz_tag.
 * Damaged or truncated input raises no error: it ends in an upright orientation, an empty profile
 * or false. Numbers are read through number, which checks no bounds, so sizes are compared before
 * each call.
 */
#include "picture_metadata.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace qrpic {
namespace {

constexpr int kUpright = 1;
constexpr std::uint32_t kOrientationTag = 0x0112;
constexpr std::uint32_t kShortType = 3;

// The unsigned number of `bytes` bytes at `at`, which the caller has checked lie in `data`.
std::uint32_t number(std::string_view data, std::size_t at, int bytes, bool big_endian) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        // Takes the most significant byte first in either order: 01 12 big-endian and 12 01
        // little-endian both give 0x0112.
        const std::size_t next = at + std::size_t(big_endian ? i : bytes - 1 - i);
        value = value << 8 | static_cast<unsigned char>(data[next]);
    }
    return value;
}

// The orientation in the first image directory of EXIF's TIFF structure.
int orientation_in_tiff(std::string_view tiff) {
    if (tiff.size() < 8) return kUpright;
    bool big_endian = false;
    if (tiff.substr(0, 4) == std::string_view("MM\0*", 4))
        big_endian = true;
    else if (tiff.substr(0, 4) != std::string_view("II*\0", 4))
        return kUpright;
    const std::uint32_t directory = number(tiff, 4, 4, big_endian);
    // Subtracting after the first test cannot wrap, whereas directory + 2 could for an offset near
    // 2^32.
    if (directory > tiff.size() || tiff.size() - directory < 2) return kUpright;
    const std::uint32_t entries = number(tiff, directory, 2, big_endian);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + std::size_t(i) * 12;
        if (entry + 12 > tiff.size()) return kUpright;
        if (number(tiff, entry, 2, big_endian) != kOrientationTag) continue;
        if (number(tiff, entry + 2, 2, big_endian) != kShortType ||
            number(tiff, entry + 4, 4, big_endian) < 1)
            return kUpright;
        // A SHORT fills the first two of the value field's four bytes in either byte order:
        // big-endian 00 06 00 00 gives 6.
        const std::uint32_t orientation = number(tiff, entry + 8, 2, big_endian);
        return orientation >= 1 && orientation <= 8 ? int(orientation) : kUpright;
    }
    return kUpright;
}

// The parts of an ICC profile, each in an APP2 segment with its number and the number of parts.
class ProfileParts {
public:
    void add(std::string_view segment) {
        if (segment.size() < 2) return damaged();
        const int index = static_cast<unsigned char>(segment[0]);
        const int count = static_cast<unsigned char>(segment[1]);
        // Parts are numbered from 1 and must agree on the count: part 3 of 2, or a count that
        // changes midway, spoils the whole profile.
        if (count == 0 || index == 0 || index > count || (count_ != 0 && count != count_))
            return damaged();
        count_ = count;
        parts_.resize(std::size_t(count));
        std::string& part = parts_[std::size_t(index - 1)];
        // An empty slot means a part not yet seen, so a filled one is a duplicate, and a part
        // without content has to count as damage too.
        if (!part.empty()) return damaged();
        part = segment.substr(2);
        if (part.empty()) damaged();
    }

    std::string whole() const {
        std::string profile;
        if (damaged_) return profile;
        for (const std::string& part : parts_) {
            // One part that never came gives no profile at all, rather than one with a gap.
            if (part.empty()) return {};
            profile += part;
        }
        return profile;
    }

private:
    void damaged() { damaged_ = true; }

    std::vector<std::string> parts_;
    int count_ = 0;
    bool damaged_ = false;
};

// The XYZ value of the tag `signature` of an ICC profile, or false.
bool xyz_tag(std::string_view profile, std::uint32_t signature, double xyz[3]) {
    if (profile.size() < 132) return false;
    const std::uint32_t tags = number(profile, 128, 4, true);
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::size_t entry = 132 + std::size_t(i) * 12;
        if (entry + 12 > profile.size()) return false;
        if (number(profile, entry, 4, true) != signature) continue;
        const std::size_t at = number(profile, entry + 4, 4, true);
        // 20 bytes hold the type signature, four reserved bytes and three 4-byte numbers.
        if (at > profile.size() || profile.size() - at < 20 ||
            profile.substr(at, 4) != std::string_view("XYZ ", 4))
            return false;
        // Signed 16.16 fixed point: 0x00006FA2 is 28578, and 28578 / 65536 is about 0.4361.
        for (int k = 0; k < 3; ++k)
            xyz[k] = double(std::int32_t(number(profile, at + 8 + std::size_t(k) * 4, 4, true))) /
                     65536.0;
        return true;
    }
    return false;
}

}  // namespace

JpegMetadata jpeg_metadata(std::string_view head) {
    JpegMetadata metadata;
    if (head.size() < 2 || static_cast<unsigned char>(head[0]) != 0xFF ||
        static_cast<unsigned char>(head[1]) != 0xD8)
        return metadata;
    bool exif_seen = false;
    ProfileParts profile;
    std::size_t at = 2;
    while (at + 4 <= head.size()) {
        if (static_cast<unsigned char>(head[at]) != 0xFF) break;
        const auto marker = static_cast<unsigned char>(head[at + 1]);
        if (marker == 0xFF) {  // fill before a marker
            ++at;
            continue;
        }
        // The picture data, or the end: no metadata comes after them.
        if (marker == 0xDA || marker == 0xD9) break;
        // Markers without a segment.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker's. With `at` 2 and length 16, the
        // body is the 14 bytes from 6, and the next marker is at 20.
        const std::size_t length = number(head, at + 2, 2, true);
        // A segment that runs past the end of `head` stops the walk; what was found before it is
        // kept.
        if (length < 2 || head.size() - (at + 2) < length) break;
        const std::string_view body = head.substr(at + 4, length - 2);
        // The explicit lengths keep the NUL bytes, which a plain literal would end at.
        const std::string_view exif("Exif\0\0", 6), icc("ICC_PROFILE\0", 12);
        if (marker == 0xE1 && body.substr(0, exif.size()) == exif && !exif_seen) {
            metadata.orientation = orientation_in_tiff(body.substr(exif.size()));
            exif_seen = true;
        } else if (marker == 0xE2 && body.substr(0, icc.size()) == icc) {
            profile.add(body.substr(icc.size()));
        }
        at += 2 + length;
    }
    metadata.icc_profile = profile.whole();
    return metadata;
}

bool is_srgb_profile(std::string_view profile) {
    // Bytes 16 to 19 of the header name the colour space, padded with a space; the size test also
    // keeps substr from throwing.
    if (profile.size() < 20 || profile.substr(16, 4) != "RGB ") return false;
    // sRGB's primaries as ICC profiles give them, adapted to D50; profiles of sRGB differ from
    // one another in the fourth decimal.
    static constexpr double kSrgb[3][3] = {
        {0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
    // The tags rXYZ, gXYZ and bXYZ.
    static constexpr std::uint32_t kTags[3] = {0x7258595A, 0x6758595A, 0x6258595A};
    for (int c = 0; c < 3; ++c) {
        double xyz[3];
        if (!xyz_tag(profile, kTags[c], xyz)) return false;
        // A red X of 0.4358 is 0.0003 off and passes; 0.6 is 0.1639 off and fails.
        for (int k = 0; k < 3; ++k)
            if (std::abs(xyz[k] - kSrgb[c][k]) > 0.005) return false;
    }
    return true;
}

}  // namespace qrpic
