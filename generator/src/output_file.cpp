/*
 * Picks an output format from a file name and puts finished bytes on disk. The two jobs share no
 * state: format_for looks only at the text of the path, while replace_file works on the disk and
 * tries to remove its temporary file before reporting a failed write or rename.
 */
#include "output_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "qrpic.h"

namespace qrpic {
namespace {

namespace fs = std::filesystem;

std::string lower_extension(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t separator = path.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: "out.d/code" has no extension,
    // "out.d/code.PNG" gives ".png".
    if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator))
        return {};
    std::string extension(path.substr(dot));
    // Taking unsigned char keeps non-ASCII bytes from reaching std::tolower as negative values,
    // which is undefined.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

fs::path to_path(std::string_view utf8) {
#ifdef _WIN32
    return fs::u8path(utf8.begin(), utf8.end());
#else
    return fs::path(std::string(utf8));
#endif
}

std::string random_suffix() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string suffix;
    for (int i = 0; i < 12; ++i) suffix += "0123456789abcdef"[digit(device)];
    return suffix;
}

}  // namespace

Format format_for(std::string_view path) {
    const std::string extension = lower_extension(path);
    if (extension == ".jpg" || extension == ".jpeg") return Format::jpeg;
    if (extension == ".webp") return Format::webp;
    if (extension == ".gif") return Format::gif;
    if (extension == ".tif" || extension == ".tiff") return Format::tiff;
    if (extension == ".bmp") return Format::bmp;
    return Format::png;
}

void replace_file(std::string_view path, const std::string& bytes) {
    const fs::path target = to_path(path);
    const std::string name(path);
    if (!target.has_filename()) throw Error("cannot write " + name + ": it names no file");
    fs::path temporary_name(".");
    temporary_name += target.filename();
    temporary_name += "." + random_suffix() + ".tmp";
    // Staying in the target's folder keeps the rename within one directory; a rename cannot move a
    // file across file systems.
    const fs::path temporary = fs::path(target).replace_filename(temporary_name);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // Closing flushes what is still buffered, so a full disk shows in the stream state before
        // the rename.
        out.close();
        if (!out) {
            // Read before the removal below, which may overwrite errno.
            const std::string reason = std::generic_category().message(errno);
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw Error("cannot write " + name + ": " + reason);
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw Error("cannot write " + name + ": " + error.message());
    }
}

}  // namespace qrpic
