// Reads one line through the program's console layer and shows what it read, as text and as its
// UTF-8 bytes. console_wine.sh types into it on a terminal, which Wine makes a console of.
//   console_echo [--ctrl-z]
// --ctrl-z puts the keys Ctrl+Z and Enter into the console's input first, as a user would type
// them: typed on the terminal, Ctrl+Z never reaches a program under Wine.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <windows.h>

#include "console.h"

namespace {

void type_ctrl_z_and_enter() {
    INPUT_RECORD keys[4] = {};
    for (int i = 0; i < 4; ++i) {
        KEY_EVENT_RECORD& key = keys[i].Event.KeyEvent;
        keys[i].EventType = KEY_EVENT;
        key.bKeyDown = i % 2 == 0;
        key.wRepeatCount = 1;
        key.wVirtualKeyCode = i < 2 ? 'Z' : VK_RETURN;
        key.uChar.UnicodeChar = i < 2 ? L'\x1a' : L'\r';
        key.dwControlKeyState = i < 2 ? LEFT_CTRL_PRESSED : 0;
    }
    DWORD written = 0;
    if (!WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), keys, 4, &written) || written != 4)
        throw std::runtime_error("cannot type into the console");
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
        if (argc > 1 && std::strcmp(argv[1], "--ctrl-z") == 0) type_ctrl_z_and_enter();
        print_prompt("请输入文字：");
        const std::string line = read_input_line();
        print_line("读到：" + line);
        print_line("UTF-8: " + hex_of(line));
        return 0;
    } catch (const std::runtime_error& failure) {
        print_error(failure.what());
        return 1;
    }
}
