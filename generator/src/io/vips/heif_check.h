// HEIF and AVIF files (phone photos) checked against their own length and the size limit before
// libheif reads them. libheif 1.15 allocates what a box, an item or a grid of tiles claims, up to
// 512 MB at a time, before it notices that the file is shorter: the fuzzer found an 808-byte
// file whose grid made it allocate more than a gigabyte.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace qrpic {

// Why a HEIF file cannot be read, in the words of the bad-input table; `too_large` when that is
// its size rather than damage.
struct HeifProblem {
    HeifProblem() = default;
    HeifProblem(std::string reason, bool too_large = false)
        : reason(std::move(reason)), too_large(too_large) {}
    HeifProblem(const char* reason) : reason(reason) {}
    std::string reason;
    bool too_large = false;
};

// Why the HEIF file `bytes` cannot be what it claims: a box that runs past its container or the
// end of the file, an item whose data lies outside the file, a coded picture without data, or
// a grid that claims more than `max_pixels`, more tiles than libheif decodes or more pixels
// than its tiles cover. An empty reason when nothing is wrong with it that way.
HeifProblem heif_structure_problem(std::string_view bytes, long long max_pixels);

}  // namespace qrpic
