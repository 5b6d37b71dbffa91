#include "output_name.h"

#include <algorithm>

namespace {

// Bytes that are not valid UTF-8 become the code points U+DC80..U+DCFF (lone surrogates, which
// valid UTF-8 never yields), so that they survive the round trip unchanged.
constexpr char32_t raw_byte_base = 0xDC00;

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xE ? 3
                         : lead >> 3 == 0x1E ? 4 : 0;
        char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F
                    : lead & 0x07;
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = next >> 6 == 0x2;
            cp = cp << 6 | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && cp >= smallest[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (valid) {
            out.push_back(cp);
            i += length;
        } else {
            out.push_back(raw_byte_base + lead);
            i += 1;
        }
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp >= raw_byte_base + 0x80 && cp <= raw_byte_base + 0xFF) {
            out.push_back(static_cast<char>(cp - raw_byte_base));
        } else if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Characters that cannot be part of a file name on Windows; they end a path component.
bool is_reserved(char32_t c) {
    return std::u32string_view(U"\\/:*?\"<>|\r\n").find(c) != std::u32string_view::npos;
}

std::u32string_view file_name_of(std::u32string_view path) {
    const auto start = std::find_if(path.rbegin(), path.rend(), is_reserved).base();
    return path.substr(static_cast<std::size_t>(start - path.begin()));
}

// Every run that a later dot closes, each without that dot; the text after the last dot goes.
// A run always takes the character it starts on, so a leading dot stays.
std::u32string stem_of(std::u32string_view file_name) {
    std::u32string stem;
    std::size_t position = 0;
    while (position < file_name.size()) {
        const std::size_t dot = file_name.find(U'.', position + 1);
        if (dot == std::u32string_view::npos) break;
        stem.append(file_name.substr(position, dot - position));
        position = dot + 1;
    }
    return stem;
}

// The last dot of the path and what follows it, when that is a non-empty run of ordinary
// characters; otherwise empty.
std::u32string_view extension_of(std::u32string_view path) {
    const std::size_t dot = path.rfind(U'.');
    if (dot == std::u32string_view::npos || dot + 1 == path.size()) return {};
    const std::u32string_view rest = path.substr(dot + 1);
    if (std::any_of(rest.begin(), rest.end(), is_reserved)) return {};
    return path.substr(dot);
}

// What follows the right-most slash that has a character on each side; empty without one.
std::u32string_view tail_after_last_slash(std::u32string_view path) {
    // size() - 2 wraps around for paths of fewer than two characters, which searches them all.
    const std::size_t slash = path.find_last_of(U'/', path.size() - 2);
    if (slash == std::u32string_view::npos || slash == 0) return {};
    return path.substr(slash + 1);
}

}  // namespace

std::string save_name_for(std::string_view open_paths) {
    const std::u32string path = decode_utf8(open_paths);
    std::u32string name = U"qrcode";
    if (extension_of(path) == U".jpg") {
        name += stem_of(file_name_of(path));
        name += U".png";
    } else {
        name += tail_after_last_slash(path);
    }
    return encode_utf8(name);
}

std::string save_path_for(std::string_view working_directory, std::string_view save_name) {
#ifdef _WIN32
    constexpr char separator = '\\';
#else
    constexpr char separator = '/';
#endif
    std::string path(working_directory);
    path += separator;
    path += save_name;
    return path;
}
