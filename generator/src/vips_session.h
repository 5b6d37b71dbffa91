// libvips, started once for the whole process with its untrusted loaders blocked.
#pragma once

#include <string>

#include <vips/vips8>

namespace qrpic {

// Starts libvips on first use; throws Error when it cannot start.
void start_vips();

// The first line of a libvips error, for one-line messages.
std::string first_line(const vips::VError& error);

}  // namespace qrpic
