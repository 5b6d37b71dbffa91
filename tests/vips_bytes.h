// A libvips image as the bytes of a file, for the tests that make their pictures with libvips.
#pragma once

#include <string>

#include <vips/vips8>

namespace test_support {

// `image` saved in the format of the file suffix `format` (".png", ".jpg[Q=90]", ...).
inline std::string encoded(const vips::VImage& image, const char* format) {
    void* data = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(format, &data, &size);
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return bytes;
}

}  // namespace test_support
