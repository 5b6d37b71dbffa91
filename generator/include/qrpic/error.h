// The one exception type of the generator.
#pragma once

#include <stdexcept>
#include <string>

#include "qrpic/export.h"

namespace qrpic {

// What kind of failure an Error is, for a caller that acts on it without reading its message.
enum class ErrorKind {
    text_too_long,       // the text fits no code of the level and versions asked for
    unreadable_picture,  // the background is missing, not readable, not a picture or damaged
    picture_too_large,   // the background is beyond the picture or frame limits, or would take
                         // more memory to decode than the process has
    cannot_write,        // the output file cannot be written
    does_not_read_back,  // no rendering of the code over the background reads back
    out_of_memory,       // memory or threads ran out while the picture was made
    invalid_options,     // an Options field outside its range
    failure,             // anything else: an image library that does not start or encode
};

// Every failure of the generator. what() is one line saying what failed and, where there is
// one, with which file; kind() says which of the kinds above it is.
class QRPIC_API Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

}  // namespace qrpic
