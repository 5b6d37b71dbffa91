// What a picture file says about how to show it, read by the generator itself where the
// platform does not: Wine's JPEG decoder gives the Windows picture layer no metadata at all,
// neither the EXIF orientation nor the colour profile.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qrpic {

// How much of the start of a JPEG file jpeg_metadata looks at: its EXIF data and colour profile
// come in APP1 and APP2 segments, at most 64 KB each, before the picture data.
constexpr std::size_t kJpegHeadBytes = std::size_t(1) << 20;

struct JpegMetadata {
    int orientation = 1;      // EXIF orientation, 1 (upright) to 8
    std::string icc_profile;  // the ICC profile, whole, or empty
};

// The metadata of `head`, the start of a JPEG file: the orientation that the first image
// directory of its first Exif APP1 segment gives, and the ICC profile that its ICC_PROFILE APP2
// segments carry in numbered parts. Orientation 1 where it gives none, a value out of range, or
// where the data is not a JPEG, is damaged or is cut short; no profile where a part of it is
// missing, doubled or out of range.
JpegMetadata jpeg_metadata(std::string_view head);

// Whether the ICC profile `profile` describes sRGB closely enough that applying it changes no
// colour: an RGB profile whose red, green and blue primaries are sRGB's.
bool is_srgb_profile(std::string_view profile);

}  // namespace qrpic
