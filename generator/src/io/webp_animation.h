// Animated WebP put together from frames encoded on their own, for both picture layers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "picture_io.h"

namespace qrpic {

// `encoded[i]`, a WebP file of the whole canvas for frame i of `picture`, joined into one
// animated WebP with the picture's frame delays and loop count, each frame replacing the one
// before. Nothing when libwebpmux cannot put them together.
std::optional<std::string> join_webp_frames(const std::vector<std::string>& encoded,
                                            const Picture& picture);

}  // namespace qrpic
