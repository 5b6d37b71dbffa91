// Pictures for print: the rendered picture embedded once as a raster, with the parts that carry
// the code (fixed patterns, module centres) drawn over it as vector shapes, so that they print
// sharp at any size.
#pragma once

#include <string>
#include <vector>

#include "image.h"
#include "qrpic/options.h"

namespace qrpic {

struct VectorShape {
    enum class Kind { rectangle, disc } kind = Kind::rectangle;
    double x = 0, y = 0, width = 0, height = 0;  // in the raster's pixels; a disc fills its box
    Colour colour;
};

struct VectorPicture {
    Image raster;                     // the whole picture, which the shapes lie on
    std::vector<VectorShape> shapes;  // drawn in order, over the raster
    double width_mm = 50;             // the printed width; the height keeps the raster's aspect
};

// `value` as SVG and PDF read a number, whatever the locale: at most three decimals.
std::string vector_number(double value);

// An SVG document: the raster as an embedded PNG, the shapes as paths, one per colour.
std::string encode_svg(const VectorPicture& picture);

// A one-page PDF of the picture's size: the raster as an embedded JPEG (quality 95, no chroma
// subsampling), the shapes as filled paths.
std::string encode_pdf(const VectorPicture& picture);

}  // namespace qrpic
