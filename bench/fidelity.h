// How much of the background picture survives in a rendering, measured identically for every
// picture (bench/README.md gives the definitions).
#pragma once

#include <optional>
#include <vector>

#include "pipeline.h"

namespace qrpic::bench {

struct Fidelity {
    // The measure the pictures are judged by: both at one pixel a module (area mean in linear
    // light), blurred by one module, back in sRGB.
    double ssim_module = 0;       // luma SSIM, data range 1
    double delta_e00_module = 0;  // mean CIEDE2000
    // The older measures at 8 px a module, whose SSIM window covers a fifth of a module.
    double ssim_blurred = 0;  // luma SSIM after a blur of one module: the picture at arm's length
    double ssim_sharp = 0;    // luma SSIM at the working resolution
    double delta_e00 = 0;     // mean CIEDE2000 difference after the same blur
};

// Pixels per module at which both pictures are compared.
inline constexpr int kFidelityModulePx = 8;

// The fidelity of the symbol area of `rendering` to the background placed under it; nothing
// for a rendering without a background.
std::optional<Fidelity> measure_fidelity(const Rendering& rendering);

// The mean CIEDE2000 difference (Sharma, Wu and Dalal 2005) between two colours in CIE Lab.
double ciede2000(const double lab1[3], const double lab2[3]);

// A luma plane, row by row.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<double> values;
};

// Mean structural similarity of two planes of the same size: an 11 × 11 Gaussian window of
// sigma 1.5, C1 = (0.01 · L)², C2 = (0.03 · L)² for the data range L, over the window positions
// that lie wholly inside the planes.
double ssim(const Plane& a, const Plane& b, double data_range = 255);

}  // namespace qrpic::bench
