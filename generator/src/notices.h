// What the platform could not keep of the user's picture, for make_picture to hand to its
// caller (Report::notices in qrpic.h): the picture layer meets it deep inside a call, on any
// thread.
#pragma once

#include <string>
#include <vector>

namespace qrpic {

// Adds one line to the notices of the running make_picture; the same line once only.
void add_notice(const std::string& line);

// The notices added since the last call, in the order they came, and forgets them.
std::vector<std::string> take_notices();

}  // namespace qrpic
