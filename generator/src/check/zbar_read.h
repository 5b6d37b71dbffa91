// Reading a code with zbar: the read-back where the target has no zxing-cpp, and the second
// decoder that the scan-quality tool and the tests hold pictures to.
#pragma once

#include <optional>
#include <string>

#include "image.h"

namespace qrpic {

// What zbar gives of a code's payload.
enum class ZbarPayload {
    bytes,  // the bytes the code holds, as zxing-cpp's bytes() gives them
    text,   // UTF-8 as a scanning app shows it, through zbar's guess at a character set or the
            // ECI the code declares
};

// The payload of the first QR Code that zbar finds in the luma of `picture`, or nothing. zbar
// looks for the finders along every `line_step`-th row and column.
std::optional<std::string> zbar_read(const Image& picture, ZbarPayload payload,
                                     int line_step = 1);

}  // namespace qrpic
