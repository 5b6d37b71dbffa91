#include "gif_encoder.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libimagequant.h>

#include "gif_writer.h"
#include "parallel.h"
#include "qrpic/error.h"

namespace qrpic {
namespace {

constexpr const char* kOutOfMemory = "cannot encode the picture as gif: out of memory";

// libimagequant's speed, 1 (slowest, best) to 10.
constexpr int kGifQuantiseSpeed = 8;

const char* liq_reason(liq_error error) {
    return error == LIQ_OUT_OF_MEMORY ? "out of memory" : "the palette could not be made";
}

// At most 256 colours for `picture`, chosen by libimagequant from every other pixel of every
// other row: a quarter of the work, and the exact colours of module centres and fixed patterns
// are still among them.
std::vector<std::uint8_t> palette_for(const Image& picture) {
    const int width = (picture.width + 1) / 2, height = (picture.height + 1) / 2;
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::copy_n(picture.at(2 * x, 2 * y), 3, &rgba[(std::size_t(y) * width + x) * 4]);
    using Attr = std::unique_ptr<liq_attr, void (*)(liq_attr*)>;
    using LiqImage = std::unique_ptr<liq_image, void (*)(liq_image*)>;
    using Result = std::unique_ptr<liq_result, void (*)(liq_result*)>;
    const Attr attr(liq_attr_create(), liq_attr_destroy);
    if (!attr) throw Error(ErrorKind::out_of_memory, kOutOfMemory);
    liq_set_speed(attr.get(), kGifQuantiseSpeed);
    const LiqImage image(liq_image_create_rgba(attr.get(), rgba.data(), width, height, 0),
                         liq_image_destroy);
    if (!image) throw Error(ErrorKind::out_of_memory, kOutOfMemory);
    liq_result* raw = nullptr;
    if (const liq_error error = liq_image_quantize(image.get(), attr.get(), &raw); error != LIQ_OK)
        throw Error(ErrorKind::failure,
                    std::string("cannot encode the picture as gif: ") + liq_reason(error));
    const Result result(raw, liq_result_destroy);
    const liq_palette* palette = liq_get_palette(result.get());
    std::vector<std::uint8_t> colours;
    for (unsigned i = 0; i < palette->count; ++i)
        colours.insert(colours.end(), {palette->entries[i].r, palette->entries[i].g,
                                       palette->entries[i].b});
    return colours;
}

}  // namespace

PaletteFrame gif_frame(const Image& picture, int delay_ms) {
    std::optional<PaletteFrame> exact = exact_palette(picture, delay_ms);
    return exact ? std::move(*exact) : mapped_to(picture, palette_for(picture), delay_ms);
}

std::string encode_gif(const Picture& picture, int threads) {
    std::vector<PaletteFrame> frames(picture.frames.size());
    for_each_index(int(frames.size()), threads, [&](int i) {
        const Frame& frame = picture.frames[std::size_t(i)];
        frames[std::size_t(i)] = gif_frame(frame.picture, frame.delay_ms);
    });
    return write_gif(frames, picture.loop, threads);
}

GifFrame gif_frame_saved(const Image& picture, int delay_ms, bool animated) {
    const PaletteFrame mapped = gif_frame(picture, delay_ms);
    GifFrame saved{{}, Image(mapped.width, mapped.height)};
    std::uint8_t* out = saved.picture.rgb.data();
    for (const std::uint8_t index : mapped.indices) {
        std::copy_n(&mapped.palette[std::size_t(index) * 3], 3, out);
        out += 3;
    }
    // As encode_gif stores the frame that went through this palette once: in its own colours,
    // so that the file is the one that keeping the pixels and encoding them again would give.
    std::optional<PaletteFrame> exact = exact_palette(saved.picture, delay_ms);
    saved.block = frame_block(exact ? *exact : mapped, animated);
    return saved;
}

}  // namespace qrpic
