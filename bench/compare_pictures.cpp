// compare_pictures A B MODULES: how alike two pictures of a code MODULES modules across are (the
// same code over the same background, made two ways), at the scale that the fidelity figures
// use: both resampled to 8 px per module, then the luma SSIM of scan_quality's fidelity figures
// and the PSNR over R, G and B, as one line "SSIM PSNR_DB".
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vips/vips8>

#include "fidelity.h"

namespace {

vips::VImage at_module_scale(const char* file, int modules) {
    vips::VImage image = vips::VImage::new_from_file(file).colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.has_alpha()) image = image.flatten();
    image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    const double scale = double(modules * qrpic::bench::kFidelityModulePx) / image.width();
    return image.resize(scale).cast(VIPS_FORMAT_UCHAR);
}

qrpic::bench::Plane luma(const vips::VImage& image) {
    qrpic::bench::Plane plane{image.width(), image.height(), {}};
    std::size_t size = 0;
    auto* data = static_cast<unsigned char*>(image.write_to_memory(&size));
    plane.values.resize(std::size_t(image.width()) * image.height());
    for (std::size_t i = 0; i < plane.values.size(); ++i)
        plane.values[i] = 0.299 * data[3 * i] + 0.587 * data[3 * i + 1] + 0.114 * data[3 * i + 2];
    g_free(data);
    return plane;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "usage: compare_pictures A B MODULES\n");
        return 2;
    }
    try {
        const int modules = std::atoi(argv[3]);
        const vips::VImage a = at_module_scale(argv[1], modules);
        const vips::VImage b = at_module_scale(argv[2], modules);
        if (a.width() != b.width() || a.height() != b.height()) {
            std::fprintf(stderr, "compare_pictures: the pictures differ in size\n");
            return 1;
        }
        const double mse = (a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT)).pow(2).avg();
        const double psnr = mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
        std::printf("%.4f %.2f\n", qrpic::bench::ssim(luma(a), luma(b)), psnr);
        return 0;
    } catch (const vips::VError& e) {
        std::fprintf(stderr, "compare_pictures: %s\n", e.what());
        return 1;
    }
}
