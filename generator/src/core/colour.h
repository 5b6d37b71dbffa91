// Colours named as CSS names them, and how far apart two of them look to a camera.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qrpic/options.h"

namespace qrpic {

// "#rrggbb", "#rgb" or one of the CSS colour names, in any case; nothing for anything else.
std::optional<Colour> colour_from(std::string_view text);

// "#rrggbb", lower case.
std::string colour_text(const Colour& colour);

// The luma that decoders threshold (Rec. 601 weights on the sRGB values), 0 to 255.
float colour_luma(const Colour& colour);

// The ratio of the lighter colour's relative luminance to the darker one's, each plus 0.05, as
// the web's accessibility rules define it: 1 for equal colours, 21 for black on white.
double contrast_ratio(const Colour& a, const Colour& b);

// The least contrast between a code's dark and light colours (and between its dark colour and
// its margin) that the style accepts: the web's rule for graphics that must be told apart.
// Near-black on near-white is 16:1; 3:1 (grey #949494 on white) leaves a camera's threshold a
// margin of 50 luma on either side.
constexpr double kMinStyleContrast = 3.0;

// Why a style's colours cannot make a code that reads, and the fields to change ("dark",
// "light", "finder", "quiet"); no message when they can.
struct StyleRefusal {
    std::string message;
    std::vector<std::string> fields;
};
StyleRefusal colour_refusal(const Style& style);

}  // namespace qrpic
