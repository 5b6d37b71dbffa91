// The read-back with zbar, for targets that have no zxing-cpp (Windows, while its sources cannot
// be had): the same bytes as readback.cpp gives for every code the generator writes.
#include "readback.h"

#include "zbar_read.h"

namespace qrpic {

std::optional<std::string> read_code(const Image& picture) {
    return zbar_read(picture, ZbarPayload::bytes);
}

std::size_t checking_decoders() { return 1; }

std::optional<std::string> read_code_with(std::size_t, const Image& picture, int) {
    return read_code(picture);
}

}  // namespace qrpic
