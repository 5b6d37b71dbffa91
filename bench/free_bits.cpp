// How many bits of each symbol are free for the picture, and whether pad codewords of any value
// read as the text with every decoder family the scan-quality tool holds pictures to. It prints
// figures and asserts nothing.
//
//   free_bits            the table by version and text at level H, then the pad-byte reads
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "free_bits.h"
#include "opencv_reader.h"
#include "readback.h"
#include "render.h"
#include "symbol.h"
#include "zbar_reader.h"

namespace {

using namespace qrpic;

struct Text {
    const char* id;
    std::string content;
};

std::vector<Text> texts() {
    return {
        {"short url", "https://qr.example/a1"},
        {"url (41 B)", "https://example.com/menu?table=12&lang=en"},
        {"chinese (42 B)", "扫码查看今日菜单，欢迎光临！"},
        {"long-url (120 B)",
         "https://shop.example.org/catalogue/garden/tools/pruning-shears-deluxe?colour=forest-"
         "green&size=medium&utm_source=mailing"},
        {"url-262 (262 B)",
         "https://tickets.example.net/events/2025/summer-festival/checkout/confirm?order=8F3K2M9Q"
         "7X&seat=row-14-seat-22&gate=north-entrance&valid-from=2025-07-12T16%3A00&valid-to=2025-"
         "07-12T23%3A30&holder=Jane%20Doe&lang=en&ref=newsletter-july&sig=4b1c9e77d2a05f3e0c1d9a7e"},
    };
}

// The free bits of `text` in `version` at H, or -1 where it does not fit.
int free_bits_in(const std::string& text, int version) {
    try {
        const Encoding encoding = encode_text(text, Level::H, version, version);
        return free_bit_count(encoding.data);
    } catch (const Error&) {
        return -1;
    }
}

void print_table() {
    const std::vector<Text> all = texts();
    std::printf("Free bits at level H (all data bits, of them free; - where the text does not fit)\n\n");
    std::printf("| version | modules | data bits |");
    for (const Text& t : all) std::printf(" %s |", t.id);
    std::printf("\n| --- | --- | --- |");
    for (std::size_t i = 0; i < all.size(); ++i) std::printf(" --- |");
    std::printf("\n");
    for (int version = 1; version <= 40; ++version) {
        if (version > 12 && version % 5 != 0 && version != 17 && version != 16) continue;
        const int size = version * 4 + 17;
        const Encoding probe = encode_text("", Level::H, version, version);
        std::printf("| %d | %d² | %zu |", version, size, probe.data.codewords.size() * 8);
        for (const Text& t : all) {
            const int free = free_bits_in(t.content, version);
            if (free < 0)
                std::printf(" - |");
            else
                std::printf(" %d (%.0f %%) |", free, 100.0 * free / (probe.data.codewords.size() * 8));
        }
        std::printf("\n");
    }
}

// Every text in its smallest version and a few above, its pad codewords random bytes, under
// every mask, read by zxing-cpp, zbar and OpenCV.
void read_random_pads() {
    bench::OpenCvReader opencv(std::filesystem::path(QRPICTURE_OPENCV_READER),
                               int(std::max(1u, std::thread::hardware_concurrency() / 2)));
    std::mt19937 random(2026);
    int codes = 0, zxing = 0, zbar = 0, cv = 0, cv_plain = 0;
    for (const Text& t : texts()) {
        const int smallest = encode_text(t.content).by_mask[0].version;
        for (int version = smallest; version <= std::min(40, smallest + 3); ++version) {
            const Encoding encoding = encode_text(t.content, Level::H, version, version);
            for (int mask = 0; mask < 8; ++mask) {
                DataCodewords data = encoding.data;
                for (std::size_t i = std::size_t(data.fixed_bits) / 8; i < data.codewords.size(); ++i)
                    data.codewords[i] = std::uint8_t(random());
                const Symbol symbol = symbol_of(data, mask);
                const Layout layout = layout_for(symbol.size, 600);
                const Image picture = render_plain(symbol, layout);
                ++codes;
                zxing += read_code(picture) == t.content;
                zbar += bench::read_with_zbar(picture) == t.content;
                if (opencv.available()) {
                    cv += opencv.read(picture) == t.content;
                    cv_plain += opencv.read(render_plain(encoding.by_mask[std::size_t(mask)],
                                                         layout)) == t.content;
                }
            }
        }
    }
    std::printf("\nRandom pad bytes, plain codes at 600 px, read as exactly the text, of %d codes\n"
                "(5 texts, their smallest version and 3 above, every mask):\n"
                "zxing-cpp %d, zbar %d, OpenCV ",
                codes, zxing, zbar);
    if (opencv.available())
        std::printf("%d (the same codes with the standard pad bytes: %d)\n", cv, cv_plain);
    else
        std::printf("not measured: %s\n", opencv.unavailable_reason().c_str());
}

}  // namespace

int main() {
    print_table();
    read_random_pads();
}
