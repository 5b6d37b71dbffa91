// Between the UTF-8 that the program and the generator work in and the UTF-16 of the Windows
// API. Header-only, so that the front end, which links the generator's public functions alone,
// converts as the generator does.
#pragma once

#ifdef _WIN32
#include <optional>
#include <string>
#include <string_view>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qrpic {
namespace utf16_detail {

inline std::optional<std::wstring> to_wide(std::string_view utf8, DWORD flags) {
    if (utf8.empty()) return std::wstring();
    const int size =
        MultiByteToWideChar(CP_UTF8, flags, utf8.data(), int(utf8.size()), nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring wide(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, flags, utf8.data(), int(utf8.size()), wide.data(), size);
    return wide;
}

}  // namespace utf16_detail

// Invalid UTF-8 becomes U+FFFD, as it does for every other Windows program.
inline std::wstring to_wide(std::string_view utf8) {
    return utf16_detail::to_wide(utf8, 0).value_or(std::wstring());
}

// Nothing where `utf8` is not valid UTF-8, GetLastError saying why: a file name must not
// silently name another file.
inline std::optional<std::wstring> to_wide_exactly(std::string_view utf8) {
    return utf16_detail::to_wide(utf8, MB_ERR_INVALID_CHARS);
}

// A lone surrogate becomes U+FFFD.
inline std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string utf8(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

}  // namespace qrpic
#endif
