// Our error-correction level as qrcodegen names it, for the encoder and for the tests that hold
// our own codeword layout against qrcodegen's.
#pragma once

#include <qrcodegen/qrcodegen.hpp>

#include "qrpic/options.h"

namespace qrpic {

inline qrcodegen::QrCode::Ecc qrcodegen_ecc(Level level) {
    switch (level) {
        case Level::L: return qrcodegen::QrCode::Ecc::LOW;
        case Level::M: return qrcodegen::QrCode::Ecc::MEDIUM;
        case Level::Q: return qrcodegen::QrCode::Ecc::QUARTILE;
        case Level::H: break;
    }
    return qrcodegen::QrCode::Ecc::HIGH;
}

}  // namespace qrpic
