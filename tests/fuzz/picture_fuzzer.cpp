// Feeds arbitrary bytes, as a picture file, through what a picked picture goes through: the
// header probe, then loading, orienting, colour conversion, scaling and cropping, of the first
// frame and of a short animation's every frame. Every input must either give a background or
// fail with qrpic::Error.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include <unistd.h>

#include "background.h"
#include "picture_io.h"
#include "qrpic.h"
#include "vips_session.h"

namespace {

const std::string& input_path() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir != nullptr ? dir : "/tmp") + "/qrpic-fuzz-" +
               std::to_string(::getpid());
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qrpic::start_vips();
    // One thread and no operation cache: each input is decoded alone, and what stays allocated
    // between inputs is a leak.
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    try {
        const qrpic::PictureInfo info = qrpic::probe_picture(input_path());
        qrpic::place_background(input_path(), 48, true);
        // An animation's frames go through a decoder of their own; a few of them are enough.
        if (info.frames > 1 && info.frames <= 8) {
            qrpic::CoverRequest request;
            request.side = request.animated_side = 48;
            qrpic::place_frames(input_path(), request, true);
        }
    } catch (const qrpic::Error&) {
        // Refusing a file is a fine outcome; crashing, leaking or hanging are not.
    }
    ::unlink(input_path().c_str());
    return 0;
}
