// Camera-like degradations of a rendered picture: what a phone does to a code between the
// screen or the print and the decoder. The generator's self-check uses phone_capture; the
// scan-quality tool uses the whole set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image.h"

namespace qrpic::camera {

// How a picture is laid out, so that degradations can be sized in modules.
struct Geometry {
    double module_px = 0;  // pixels per module in the picture given
};

// `picture` compressed as JPEG at `quality` and decoded again, as a phone stores its photographs.
// The caller supplies it from the picture layer, which the camera model stays below.
using JpegRoundTrip = std::function<Image(const Image& picture, int quality)>;

// One named degradation. `apply` is deterministic for a given seed.
struct Degradation {
    std::string name;
    std::function<Image(const Image& picture, Geometry geometry, std::uint32_t seed)> apply;
};

// A picture as a phone camera resolves it, and its geometry there.
struct View {
    Image picture;
    Geometry geometry;
};

// `picture` shrunk to the resolution every capture below starts from (4 pixels per module; a
// coarser picture stays as it is). A capture of the view is the capture of the picture, so
// several captures of one picture can share the shrinking, the costly part.
View camera_view(const Image& picture, Geometry geometry);

// camera_view of a picture of `width` × `height` given a row at a time, as area_average_rows
// takes it: a picture that is shrunk is never held whole.
View camera_view(int width, int height, const RowSource& rows, const SameRows& same,
                 Geometry geometry);

// A phone photograph of the code: 8% perspective, blur of 0.25 module, noise of 8/255 and
// JPEG quality 60, at 4 pixels per module.
Image phone_capture(const Image& picture, Geometry geometry, std::uint32_t seed,
                    const JpegRoundTrip& jpeg);

// phone_capture in its two steps: the lens (perspective and blur), which the noise does not
// change, and the sensor and the phone's JPEG (noise and compression). Captures of one picture
// with several seeds share the first: phone_capture(p, g, seed, jpeg) is
// phone_sensor(phone_optics(p, g), seed, jpeg).
Image phone_optics(const Image& picture, Geometry geometry);
Image phone_sensor(const Image& optics, std::uint32_t seed, const JpegRoundTrip& jpeg);

// A capture out of focus: a Gaussian blur of 0.375 module at 4 pixels per module.
Image out_of_focus(const Image& picture, Geometry geometry);

// Further out of focus: a Gaussian blur of 0.5 module at 4 pixels per module, where the
// surround of a module weighs as much in its blurred centre as the module itself.
Image far_out_of_focus(const Image& picture, Geometry geometry);

// The picture from far away: area-averaged down to 2.5 pixels per module.
Image far_away(const Image& picture, Geometry geometry);

// A poorer phone photograph: 12% perspective, 5° of rotation, blur of 0.3 module, contrast
// down to 0.8 and 10 darker, noise of 10/255 and JPEG quality 50, at 4 pixels per module.
Image harsh_phone_capture(const Image& picture, Geometry geometry, std::uint32_t seed,
                          const JpegRoundTrip& jpeg);

// The fixed set the scan-quality tool measures, nominal first, compressing through `jpeg`.
std::vector<Degradation> standard_degradations(const JpegRoundTrip& jpeg);

}  // namespace qrpic::camera
