// Reading a code back with a real decoder.
#pragma once

#include <optional>
#include <string>

#include "image.h"

namespace qrpic {

// The text of the QR Code that zxing-cpp finds in `picture`, or nothing.
std::optional<std::string> read_with_zxing(const Image& picture);

}  // namespace qrpic
