#include "vips_session.h"

#include <dlfcn.h>
#include <gmodule.h>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "qrpic/error.h"

namespace qrpic {
namespace {

// The folder of the libvips library that this process runs, which holds its modules' folder.
std::string vips_folder() {
    Dl_info info{};
    void* init = dlsym(RTLD_DEFAULT, "vips_init");
    if (init == nullptr || dladdr(init, &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// vips_init opens every module in libvips's modules folder: ImageMagick's, poppler's,
// OpenSlide's and JPEG XL's, with the hundred libraries that they bring, when only the HEIF
// loader among them reads a format of ours (the others are untrusted, or read formats that
// is_picture_loader refuses). libvips looks for that folder under the prefix that VIPSHOME
// names; for vips_init it names libvips's own folder, which is no prefix: nothing lies under it,
// and only its owner could put anything there. The HEIF module is opened from the true folder
// afterwards, as vips_init would have.
bool init_with_heif_alone(const std::string& folder) {
    const char* set = g_getenv("VIPSHOME");
    const std::string home = set != nullptr ? set : "";
    if (!folder.empty()) g_setenv("VIPSHOME", folder.c_str(), TRUE);
    const bool started = VIPS_INIT("qrpic") == 0;
    // libvips keeps its prefix in VIPSHOME; the image viewer that this process starts should
    // not inherit it.
    if (set != nullptr) {
        g_setenv("VIPSHOME", home.c_str(), TRUE);
    } else {
        g_unsetenv("VIPSHOME");
    }
    if (!started || folder.empty()) return started;
    const std::string heif = folder + "/vips-modules-" + std::to_string(vips_version(0)) + "." +
                             std::to_string(vips_version(1)) + "/vips-heif.so";
    // Missing, it leaves HEIC and AVIF unread, as a libvips built without it does.
    if (g_file_test(heif.c_str(), G_FILE_TEST_EXISTS))
        g_module_open(heif.c_str(), G_MODULE_BIND_LAZY);
    return true;
}

}  // namespace

void start_vips() {
    static const bool started = [] {
        // Never to disc: libvips would decode a large picture whose loader cannot stream into
        // a file in $TMPDIR, which a small file can make fill the disc. Decoding is bounded by
        // memory instead (picture_io.h). Read once, by the first load.
        g_setenv("VIPS_DISC_THRESHOLD", "1000000g", TRUE);
        if (!init_with_heif_alone(vips_folder())) return false;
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
        // Pictures and planes of a megabyte or more are mapped on their own and given back
        // when freed. glibc would otherwise raise this bound to the largest block freed so far,
        // and keep every later block of that size in its heaps after use: the peak of a still
        // picture grew by a tenth, of a long text's by a quarter.
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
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

vips::VImage viewed_by_vips(const Image& image) {
    VipsImage* view = vips_image_new_from_memory(image.rgb.data(), image.rgb.size(), image.width,
                                                 image.height, 3, VIPS_FORMAT_UCHAR);
    if (view == nullptr) throw vips::VError();
    return vips::VImage(view).copy(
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
