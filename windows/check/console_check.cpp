// Writes the same UTF-8 line twice: through write_utf8 (WriteConsoleW or raw bytes), then
// through std::cout after SetConsoleOutputCP(CP_UTF8), the way a console program usually does.
// Tells on stderr which way the first one went.
#include <cstdio>
#include <iostream>

#include "utf8_out.h"

int main() {
    const std::string line = "选择图片文件 café ✓";
    const char* how = write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), line + "\n");
    SetConsoleOutputCP(CP_UTF8);
    std::cout << line << '\n' << std::flush;
    std::fprintf(stderr, "stdout: %s\n", how);
}
