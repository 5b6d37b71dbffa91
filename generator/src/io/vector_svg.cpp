/*
 * Writes a picture as one self-contained SVG: its raster goes in first as an embedded PNG, then
 * the shapes are drawn over it as filled paths. The viewBox is in raster pixels, so shape
 * coordinates need no conversion, while width and height give the printed size in millimetres.
 * Coordinates and lengths in millimetres pass through one formatter, which other code can call
 * too.
 */
#include <charconv>
#include <map>
#include <string>

#include "picture_io.h"
#include "vector_output.h"

namespace qrpic {
namespace {

// Numbers as SVG and PDF read them, whatever the locale: at most three decimals.
std::string number(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    std::string out(text, result.ptr);
    // Trims only behind a decimal point: "12.500" becomes "12.5" and "3.000" becomes "3".
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    // A tiny negative such as -0.0004 rounds to "-0.000" and is trimmed to "-0".
    return out == "-0" ? "0" : out;
}

// Turns each three bytes into four digits; a short last group is filled with zero bits and marked
// with "=", so the single byte "M" gives "TQ==".
std::string base64(const std::string& bytes) {
    static const char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Without the cast, a signed char above 127 would sign-extend over the other bytes of the
        // triple.
        const unsigned a = std::uint8_t(bytes[i]);
        const unsigned b = i + 1 < bytes.size() ? std::uint8_t(bytes[i + 1]) : 0;
        const unsigned c = i + 2 < bytes.size() ? std::uint8_t(bytes[i + 2]) : 0;
        const unsigned triple = (a << 16) | (b << 8) | c;
        out += digits[(triple >> 18) & 63];
        out += digits[(triple >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(triple >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[triple & 63] : '=';
    }
    return out;
}

std::string hex(const Colour& c) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "#";
    for (std::uint8_t v : {c.r, c.g, c.b}) {
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

}  // namespace

std::string vector_number(double value) { return number(value); }

std::string encode_svg(const VectorPicture& picture) {
    const int width = picture.raster.width, height = picture.raster.height;
    // Keeps the raster's proportions, so its width must not be zero: 200x100 pixels at 50 mm wide
    // gives 25 mm.
    const double height_mm = picture.width_mm * height / width;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\"" +
                      number(picture.width_mm) + "mm\" height=\"" + number(height_mm) +
                      "mm\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "\">\n";
    const std::string png = encode_file(Picture{{Frame{picture.raster, 0}}, 0, {}}, Format::png);
    svg += "<image x=\"0\" y=\"0\" width=\"" + std::to_string(width) + "\" height=\"" +
           std::to_string(height) + "\" preserveAspectRatio=\"none\" xlink:href=\"data:image/png;base64," +
           base64(png) + "\"/>\n";
    // One path per colour, in the order the colours first come.
    std::vector<std::string> order;
    std::map<std::string, std::string> paths;
    for (const VectorShape& shape : picture.shapes) {
        const std::string colour = hex(shape.colour);
        // Must come before the lookup below, which inserts the colour.
        if (!paths.count(colour)) order.push_back(colour);
        std::string& d = paths[colour];
        if (shape.kind == VectorShape::Kind::rectangle) {
            d += "M" + number(shape.x) + " " + number(shape.y) + "h" + number(shape.width) + "v" +
                 number(shape.height) + "h" + number(-shape.width) + "z";
        } else {
            // Two half-circle arcs from the leftmost point, since an arc that ends where it starts
            // draws nothing; only the width sets the size.
            const double r = shape.width / 2;
            d += "M" + number(shape.x) + " " + number(shape.y + r) + "a" + number(r) + " " +
                 number(r) + " 0 1 0 " + number(2 * r) + " 0a" + number(r) + " " + number(r) +
                 " 0 1 0 " + number(-2 * r) + " 0z";
        }
    }
    // Grouping changes the stacking: a late shape in an early colour lies under the colours that
    // came between.
    for (const std::string& colour : order)
        svg += "<path fill=\"" + colour + "\" d=\"" + paths[colour] + "\"/>\n";
    svg += "</svg>\n";
    return svg;
}

}  // namespace qrpic
