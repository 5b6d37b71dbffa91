#include "vips_session.h"

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "qrpic/error.h"

namespace qrpic {

void start_vips() {
    static const bool started = [] {
        // Never to disc: libvips would decode a large picture whose loader cannot stream into
        // a file in $TMPDIR, which a small file can make fill the disc. Decoding is bounded by
        // memory instead (picture_io.h). Read once, by the first load.
        g_setenv("VIPS_DISC_THRESHOLD", "1000000g", TRUE);
        if (VIPS_INIT("qrpic") != 0) return false;
        // Pictures come from anywhere: keep the loaders that are not fuzzed for hostile input
        // (PDF, SVG, ImageMagick and the like) out of reach.
        vips_block_untrusted_set(TRUE);
        // One picture at a time: its decoder runs in sequence, so a thread to decode and one to
        // resample are as fast as any more, and each thread more costs start-up time and memory
        // (libvips would start one per core).
        vips_concurrency_set(2);
        // Nothing is ever computed twice, so a cache only holds on to images past their use.
        vips_cache_set_max(0);
#ifdef __GLIBC__
        // glibc gives every thread an arena of its own, and what one thread frees the others
        // cannot reuse: 100 frames of an animation at 540 px peak at 325 MB that way on 15
        // cores, at 250 MB in eight shared arenas, for a twentieth more time.
        mallopt(M_ARENA_MAX, 8);
#endif
        // Failures reach the caller as errors; libvips's own warnings about damaged files
        // would only add lines to the console.
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING,
                          [](const char*, GLogLevelFlags, const char*, void*) {}, nullptr);
        return true;
    }();
    if (!started) throw Error(ErrorKind::failure, "cannot start the image library libvips");
}

std::string first_line(const vips::VError& error) {
    std::string text = error.what();
    // libvips appends every error to one buffer; emptied here, the next error starts afresh.
    vips_error_clear();
    text = text.substr(0, text.find('\n'));
    return text.empty() ? "unknown libvips error" : text;
}

vips::VImage to_vips(const Image& image) {
    VipsImage* copy = vips_image_new_from_memory_copy(image.rgb.data(), image.rgb.size(),
                                                      image.width, image.height, 3,
                                                      VIPS_FORMAT_UCHAR);
    if (copy == nullptr) throw vips::VError();
    return vips::VImage(copy).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

Image from_vips(vips::VImage image) {
    if (image.has_alpha())
        image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255}));
    image = image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
    if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    Image out(image.width(), image.height());
    std::size_t size = 0;
    void* data = image.write_to_memory(&size);
    std::copy_n(static_cast<std::uint8_t*>(data), out.rgb.size(), out.rgb.data());
    g_free(data);
    return out;
}

}  // namespace qrpic
