// How much more memory this process may take before an allocation fails or the system ends it.
#pragma once

#include <cstdint>

namespace qrpic {

// The bytes this process may still allocate: the least of what its address-space and data
// limits (ulimit -v, ulimit -d) leave, its control group's limit leaves, and the machine has
// available. Large when nothing says otherwise.
std::uint64_t memory_left();

}  // namespace qrpic
