#pragma once

#include <string>
#include <string_view>

#include <windows.h>

inline std::wstring to_wide(std::string_view text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), size);
    return wide;
}

inline std::string to_utf8(std::wstring_view wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string text(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), size, nullptr,
                        nullptr);
    return text;
}

// A console shows UTF-16 whatever its code page is; a pipe or file gets the UTF-8 bytes
// untouched (no CR added). Returns which of the two it was.
inline const char* write_utf8(HANDLE out, std::string_view text) {
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(out, &mode)) {
        const std::wstring wide = to_wide(text);
        WriteConsoleW(out, wide.data(), DWORD(wide.size()), &written, nullptr);
        return "console";
    }
    WriteFile(out, text.data(), DWORD(text.size()), &written, nullptr);
    return "bytes";
}
