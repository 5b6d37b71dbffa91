// libvips, started once for the whole process with its untrusted loaders blocked, and the
// conversions between its images and ours.
#pragma once

#include <string>

#include <vips/vips8>

#include "image.h"

namespace qrpic {

// Starts libvips on first use; throws Error when it cannot start.
void start_vips();

// The first line of a libvips error, for one-line messages. Empties libvips's error buffer.
std::string first_line(const vips::VError& error);

// to_vips copies; from_vips takes any image that libvips can turn into 8-bit sRGB (it flattens
// alpha onto white).
vips::VImage to_vips(const Image& image);
// `image` as libvips sees it without a copy, for work that is done before `image` changes or
// goes: an encoder's, which runs while the image is held.
vips::VImage viewed_by_vips(const Image& image);
Image from_vips(vips::VImage image);

}  // namespace qrpic
