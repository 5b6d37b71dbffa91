#include "console.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

void use_utf8_console() {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
#endif
}

void print_line(std::string_view text) {
    std::cout << text << '\n';
}

void print_prompt(std::string_view text) {
    std::cout << text << std::flush;
}

std::string read_line(std::istream& in) {
    std::string line;
    if (!std::getline(in, line))
        throw std::runtime_error("the input ended before a line of text was read");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

#ifdef _WIN32
namespace {

// A console hands out typed text as UTF-16 only; reading its bytes would give the legacy code page.
bool read_console_line(std::string& line) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return false;
    std::wstring typed;
    wchar_t c = 0;
    DWORD count = 0;
    while (ReadConsoleW(input, &c, 1, &count, nullptr) && count == 1 && c != L'\n') typed += c;
    if (typed.empty() && count == 0)
        throw std::runtime_error("the input ended before a line of text was read");
    if (!typed.empty() && typed.back() == L'\r') typed.pop_back();
    const int size = WideCharToMultiByte(CP_UTF8, 0, typed.data(), int(typed.size()), nullptr, 0,
                                         nullptr, nullptr);
    line.assign(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, typed.data(), int(typed.size()), line.data(), size, nullptr,
                        nullptr);
    return true;
}

}  // namespace
#endif

std::string read_input_line() {
#ifdef _WIN32
    std::string line;
    if (read_console_line(line)) return line;
#endif
    return read_line(std::cin);
}
