// Reads one line through the program's console layer and shows what it read, as text and as its
// UTF-8 bytes. console_wine.sh runs it on a terminal, which Wine makes a console of.
//   console_echo HEX
// First it types the text whose UTF-8 bytes HEX gives, and Enter, into its own console's input,
// key by key as a keyboard or an input method does: typed on the terminal instead, the keys
// would race Wine's console for the terminal's mode, and Ctrl+Z would never arrive.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <windows.h>

#include "console.h"
#include "utf16.h"

namespace {

INPUT_RECORD key(bool down, WORD virtual_key, wchar_t c, DWORD modifiers) {
    INPUT_RECORD record = {};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
    record.Event.KeyEvent.uChar.UnicodeChar = c;
    record.Event.KeyEvent.dwControlKeyState = modifiers;
    return record;
}

void type_line(const std::string& utf8) {
    std::vector<INPUT_RECORD> keys;
    for (wchar_t c : qrpic::to_wide(utf8) + L'\r') {
        // Ctrl+Z and Enter are keys of their own; other characters come as input methods send
        // them.
        const WORD virtual_key = c == L'\r' ? VK_RETURN : c == L'\x1a' ? 'Z' : VK_PACKET;
        const DWORD modifiers = c == L'\x1a' ? LEFT_CTRL_PRESSED : 0;
        keys.push_back(key(true, virtual_key, c, modifiers));
        keys.push_back(key(false, virtual_key, c, modifiers));
    }
    DWORD written = 0;
    if (!WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), keys.data(), DWORD(keys.size()),
                            &written) ||
        written != keys.size())
        throw std::runtime_error("cannot type into the console");
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string hex_of(const std::string& bytes) {
    std::string hex;
    for (unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc != 2) throw std::runtime_error("usage: console_echo HEX");
        type_line(from_hex(argv[1]));
        print_prompt("请输入文字：");
        const std::string line = read_input_line();
        print_line("读到：" + line);
        print_line("UTF-8: " + hex_of(line));
        return 0;
    } catch (const std::exception& failure) {
        print_error(failure.what());
        return 1;
    }
}
