/*
 * Wraps WebP files that are already compressed into one animation container, without compressing
 * any pixel again.
 */
#include "webp_animation.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <webp/mux.h>

namespace qrpic {

std::optional<std::string> join_webp_frames(const std::vector<std::string>& encoded,
                                            const Picture& picture) {
    const std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxNew(), WebPMuxDelete);
    // A negative loop count becomes 0, which WebP plays without end.
    const WebPMuxAnimParams animation{0xffffffff, std::max(0, picture.loop)};  // white, loop
    bool assembled = mux && WebPMuxSetAnimationParams(mux.get(), &animation) == WEBP_MUX_OK;
    for (std::size_t i = 0; assembled && i < encoded.size(); ++i) {
        WebPMuxFrameInfo frame{};
        frame.bitstream = {reinterpret_cast<const std::uint8_t*>(encoded[i].data()),
                           encoded[i].size()};
        frame.duration = picture.frames[i].delay_ms;
        frame.id = WEBP_CHUNK_ANMF;
        frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
        frame.blend_method = WEBP_MUX_NO_BLEND;
        // The 0 tells the mux not to copy the frame, so it points into `encoded` until
        // WebPMuxAssemble has run; those strings must not change or go before then.
        assembled = WebPMuxPushFrame(mux.get(), &frame, 0) == WEBP_MUX_OK;
    }
    WebPData file{};
    if (!assembled || WebPMuxAssemble(mux.get(), &file) != WEBP_MUX_OK) return std::nullopt;
    std::string bytes(reinterpret_cast<const char*>(file.bytes), file.size);
    // The assembled buffer is this function's to free, once `bytes` holds a copy.
    WebPDataClear(&file);
    return bytes;
}

}  // namespace qrpic
