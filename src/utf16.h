// Between the UTF-8 that the program works in and the UTF-16 of the Windows API.
#pragma once

#ifdef _WIN32
#include <string>
#include <string_view>

#include <windows.h>

// Invalid UTF-8 becomes U+FFFD, as it does for every other Windows program.
inline std::wstring to_wide(std::string_view utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), size);
    return wide;
}

// A lone surrogate becomes U+FFFD.
inline std::string to_utf8(std::wstring_view wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}
#endif
