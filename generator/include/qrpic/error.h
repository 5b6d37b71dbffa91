// The exception types of the generator: Error, and the one kind of it that carries more.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// ErrorKind::does_not_read_back for a style: no drawing of it over `over()` read back, however
// far it was weakened. fields() are the parts of the style that it sets, which the caller may
// change or leave out, as Style names them ("logo", "shape", "dark", "light", "finder",
// "quiet", "caption"), so that a front end can say them in its own words.
class QRPIC_API StyleRefused : public Error {
public:
    StyleRefused(std::string over, std::vector<std::string> fields)
        : Error(ErrorKind::does_not_read_back, message(over, fields)), over_(std::move(over)),
          fields_(std::move(fields)) {}

    const std::string& over() const noexcept { return over_; }
    const std::vector<std::string>& fields() const noexcept { return fields_; }

private:
    static std::string message(const std::string& over, const std::vector<std::string>& fields) {
        std::string parts;
        for (std::size_t i = 0; i < fields.size(); ++i)
            parts += (i == 0 ? "" : i + 1 == fields.size() ? " or " : ", ") + fields[i];
        return "no drawing of the style over " + over + " reads back; change or leave out its " +
               parts;
    }

    std::string over_;
    std::vector<std::string> fields_;
};

}  // namespace qrpic
