// HEIF and AVIF files (phone photos) checked against their own length before libheif reads them.
// libheif 1.15 allocates what a box or an item claims to hold, up to 512 MB at a time, before it
// notices that the file is shorter: an 800-byte file could take a gigabyte.
#pragma once

#include <string>
#include <string_view>

namespace qrpic {

// Why the boxes of the HEIF file `bytes` do not fit in it: a box that runs past its container
// or the end of the file, or an item whose data lies outside the file. Empty when they fit.
std::string heif_structure_problem(std::string_view bytes);

}  // namespace qrpic
