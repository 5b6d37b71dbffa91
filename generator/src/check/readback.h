// Reading a code back with real decoders.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "image.h"

namespace qrpic {

// The payload of the QR Code that a real decoder finds in `picture`, as the bytes it holds, or
// nothing. zxing-cpp reads it (readback.cpp); where the target has no zxing-cpp, zbar does
// (readback_zbar.cpp).
std::optional<std::string> read_code(const Image& picture);

// The decoders that the self-check holds a picture to, each of which a phone's scanning app may
// be built on: zxing-cpp and zbar where the target has zxing-cpp, zbar alone where it has not.
// Decoder 0 is the one read_code reads with. Each read has a decoder of its own, so any number
// of them may run at once.
std::size_t checking_decoders();

// The payload that checking decoder `decoder` (below checking_decoders()) finds in `picture`,
// as read_code gives it. `module_px`, where it is known, lets a decoder that looks along lines
// skip the ones that cross the same modules again.
std::optional<std::string> read_code_with(std::size_t decoder, const Image& picture,
                                          int module_px = 0);

}  // namespace qrpic
