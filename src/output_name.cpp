#include "output_name.h"

#include <algorithm>
#include <filesystem>

#include "utf8.h"

namespace {

// Bytes that are not valid UTF-8 become the code points U+DC80..U+DCFF (lone surrogates, which
// valid UTF-8 never yields), so that they survive the round trip unchanged.
constexpr char32_t raw_byte_base = 0xDC00;

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const char32_t cp = next_code_point(text, i);
        out.push_back(cp == kNotUtf8 ? raw_byte_base + lead : cp);
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp >= raw_byte_base + 0x80 && cp <= raw_byte_base + 0xFF)
            out.push_back(static_cast<char>(cp - raw_byte_base));
        else
            append_utf8(out, cp);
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

std::string working_directory() {
    const std::filesystem::path directory = std::filesystem::current_path();
#ifdef _WIN32
    // The native form is UTF-16; in C++17 u8string() gives its UTF-8 as a std::string.
    return directory.u8string();
#else
    return directory.string();
#endif
}
