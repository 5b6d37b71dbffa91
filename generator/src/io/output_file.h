// Writing the finished picture.
#pragma once

#include <string>
#include <string_view>

#include "picture_io.h"

namespace qrpic {

// The extension of a file name, its dot included, in lower case; empty where it has none.
std::string lower_extension(std::string_view path);

// The format a file name asks for by its extension, compared case-insensitively; PNG for any
// other name.
Format format_of(std::string_view path);

// How replace_file holds the new content until it is whole: in an unnamed file where the system
// has them (Linux's O_TMPFILE), which nothing can leave behind, or under a temporary name, which
// it falls back to elsewhere.
enum class Temporary { unnamed_where_possible, named };

// Writes `bytes` to a new file beside `path` and gives it that name at the end, so that `path`
// either keeps what it had or gets the whole new content. A temporary name is never longer than
// `path`'s own, and is removed when SIGINT, SIGTERM or SIGHUP ends the process while it exists.
// A file in an append-only folder is not replaced. Throws Error naming the file.
void replace_file(std::string_view path, const std::string& bytes,
                  Temporary temporary = Temporary::unnamed_where_possible);

}  // namespace qrpic
