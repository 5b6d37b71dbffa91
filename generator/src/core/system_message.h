// The system's words for a Windows error code. Header-only, like utf16.h, so that the front end,
// which links the generator's public functions alone, says a failure as the picture layer does.
#pragma once

#ifdef _WIN32
#include <cctype>
#include <string>

#include "utf16.h"  // and <windows.h>, as the generator includes it

namespace qrpic {

// FormatMessageW's text for `code` (a Win32 error or an HRESULT), without the full stop and the
// line end that it ends with, to sit inside a sentence of ours; empty where the system has no
// text for it (the imaging codecs' own codes, among others).
inline std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? to_utf8(std::wstring_view(text, length)) : std::string();
    LocalFree(text);
    while (!message.empty() && (std::isspace(static_cast<unsigned char>(message.back())) ||
                                message.back() == '.'))
        message.pop_back();
    return message;
}

}  // namespace qrpic
#endif
