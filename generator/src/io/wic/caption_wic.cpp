// Captions on Windows: its imaging component draws no text, and the program brings no text
// renderer of its own there.
#include "caption.h"
#include "qrpic/error.h"

namespace qrpic {

Image caption_text(const std::string&, int, int, const Colour&, const Colour&) {
    throw Error(ErrorKind::invalid_options,
                "captions are not drawn on Windows, which has no text rendering here; leave out "
                "--caption, or make the code on Linux");
}

}  // namespace qrpic
