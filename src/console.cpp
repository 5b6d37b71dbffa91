#include "console.h"

#include <iostream>
#include <stdexcept>

#ifdef _WIN32
#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "utf16.h"
#endif

namespace {

enum class Stream { output, error };

[[noreturn]] void input_ended() {
    throw std::runtime_error("the input ended before a line of text was read");
}

#ifdef _WIN32
// A console shows UTF-16 whatever its code page is (std::cout's bytes would be read in that code
// page); a file or pipe gets the UTF-8 bytes as they are, without the C runtime's CR before LF.
void write_text(Stream stream, std::string_view text) {
    HANDLE out = GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(out, &mode)) {
        const std::wstring wide = qrpic::to_wide(text);
        WriteConsoleW(out, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    while (!text.empty() && WriteFile(out, text.data(), DWORD(text.size()), &written, nullptr) &&
           written > 0)
        text.remove_prefix(written);
}

// A console hands out typed text as UTF-16 only; its bytes would be in the legacy code page.
// Returns false when standard input is not a console.
bool read_console_line(std::string& line) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) return false;
    std::wstring typed;
    wchar_t c = 0;
    DWORD count = 0;
    while (ReadConsoleW(input, &c, 1, &count, nullptr) && count == 1 && c != L'\n') typed += c;
    if (typed.empty() && count == 0) input_ended();
    if (!typed.empty() && typed.back() == L'\r') typed.pop_back();
    // Ctrl+Z and Enter is how a Windows console says that the input ends.
    if (!typed.empty() && typed.front() == L'\x1a') input_ended();
    line = qrpic::to_utf8(typed);
    return true;
}
#else
void write_text(Stream stream, std::string_view text) {
    (stream == Stream::output ? std::cout : std::cerr) << text << std::flush;
}
#endif

}  // namespace

void print_line(std::string_view text) {
    write_text(Stream::output, std::string(text) + '\n');
}

void print_prompt(std::string_view text) {
    write_text(Stream::output, text);
}

void print_error(std::string_view text) {
    write_text(Stream::error, std::string(text) + '\n');
}

std::string read_line(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) input_ended();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string read_input_line() {
#ifdef _WIN32
    std::string line;
    if (read_console_line(line)) return line;
    // In the C runtime's text mode a CR LF would lose its CR and a Ctrl+Z byte would end the
    // input; the bytes are the text.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return read_line(std::cin);
}
