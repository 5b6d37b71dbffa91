// Reading a code back with a real decoder.
#pragma once

#include <optional>
#include <string>

#include "image.h"

namespace qrpic {

// The payload of the QR Code that a real decoder finds in `picture`, as the bytes it holds, or
// nothing. zxing-cpp reads it (readback.cpp); where the target has no zxing-cpp, zbar does
// (readback_zbar.cpp).
std::optional<std::string> read_code(const Image& picture);

}  // namespace qrpic
