// Reading a code back with zbar, the second decoder the scan-quality tool holds pictures to.
#pragma once

#include <optional>
#include <string>

#include "image.h"
#include "zbar_read.h"

namespace qrpic::bench {

// The text of the first QR Code that zbar finds in the luma of `picture`, or nothing. zbar
// turns the payload into UTF-8 as a scanning app shows it, honouring an ECI when there is one.
inline std::optional<std::string> read_with_zbar(const Image& picture) {
    return zbar_read(picture, ZbarPayload::text);
}

}  // namespace qrpic::bench
