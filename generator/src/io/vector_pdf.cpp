/*
 * Builds a one-page PDF in memory as a single byte string. The raster fills the page as a JPEG,
 * and the shapes follow as filled paths in the page's content stream, so they lie on top of it.
 * That stream and the JPEG are completed first, because their objects state their lengths. The
 * objects are then appended one by one while their byte offsets are noted for the cross-reference
 * table at the end.
 */
#include <string>
#include <vector>

#include "picture_io.h"
#include "vector_output.h"

namespace qrpic {
namespace {

constexpr double points_per_mm = 72 / 25.4;
// A circle's quarter as a cubic Bézier curve: control points this far along the tangents.
constexpr double kappa = 0.5522847498;

std::string colour_operator(const Colour& c) {
    return vector_number(c.r / 255.0) + " " + vector_number(c.g / 255.0) + " " +
           vector_number(c.b / 255.0) + " rg\n";
}

}  // namespace

std::string encode_pdf(const VectorPicture& picture) {
    const double width = picture.width_mm * points_per_mm;
    // Points per raster pixel, so the raster's width must not be zero. A 1000-pixel raster printed
    // 50 mm wide gives a page of about 141.732 points and a scale of about 0.1417.
    const double scale = width / picture.raster.width;
    const double height = picture.raster.height * scale;
    const std::string n = " ";
    std::string content = "q " + vector_number(width) + " 0 0 " + vector_number(height) +
                          " 0 0 cm /Im0 Do Q\n";
    bool first = true;
    Colour current{};
    for (const VectorShape& shape : picture.shapes) {
        // Neighbouring shapes of one colour share a path, filled when the colour changes or the
        // shapes end. Sorting by colour would alter what covers what. The flag is needed because
        // the first shape may equal the default colour.
        if (first || !(shape.colour == current)) {
            if (!first) content += "f\n";
            content += colour_operator(shape.colour);
            current = shape.colour;
            first = false;
        }
        // PDF's y axis runs upwards.
        const double x = shape.x * scale, w = shape.width * scale, h = shape.height * scale;
        // The lower edge of the box: at scale 1 on a page 100 high, a shape at y 10 with height 20
        // starts at 70.
        const double y = height - shape.y * scale - h;
        if (shape.kind == VectorShape::Kind::rectangle) {
            content += vector_number(x) + n + vector_number(y) + n + vector_number(w) + n + vector_number(h) +
                       " re\n";
        } else {
            // The radius comes from the width alone, so a disc's box must be square. The four
            // curves run anticlockwise, as rectangles do, so overlapping shapes in one path stay
            // filled under the nonzero winding rule.
            const double r = w / 2, cx = x + r, cy = y + r, k = kappa * r;
            const auto point = [&](double px, double py) {
                return vector_number(px) + n + vector_number(py);
            };
            content += point(cx + r, cy) + " m\n";
            content += point(cx + r, cy + k) + n + point(cx + k, cy + r) + n + point(cx, cy + r) + " c\n";
            content += point(cx - k, cy + r) + n + point(cx - r, cy + k) + n + point(cx - r, cy) + " c\n";
            content += point(cx - r, cy - k) + n + point(cx - k, cy - r) + n + point(cx, cy - r) + " c\n";
            content += point(cx + k, cy - r) + n + point(cx + r, cy - k) + n + point(cx + r, cy) + " c\n";
        }
    }
    if (!first) content += "f\n";

    const std::string jpeg =
        encode_file(Picture{{Frame{picture.raster, 0}}, 0, {}}, Format::jpeg);
    // An object's number is its position here plus one, and references such as "4 0 R" rely on
    // that order.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + vector_number(width) + " " +
            vector_number(height) + "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(picture.raster.width) +
            " /Height " + std::to_string(picture.raster.height) +
            " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
            std::to_string(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        // Each entry must be exactly 20 bytes, the offset padded to ten digits: the first object,
        // after a 15-byte header, gets 0000000015.
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace qrpic
