// The console dialogue: UTF-8 text out, one typed line in.
#pragma once

#include <istream>
#include <string>
#include <string_view>

// Writes `text` and a line end to standard output. On a Windows console the text shows as the
// Unicode it is, whatever the console's code page; redirected, it is the UTF-8 bytes.
void print_line(std::string_view text);

// Writes `text` without a line end, so that the answer follows on the same line.
void print_prompt(std::string_view text);

// Writes `text` and a line end to standard error, the same way.
void print_error(std::string_view text);

// Reads one line from `in` and returns it without its line end ("\n" or "\r\n"); a last line
// without a line end counts. Throws std::runtime_error when the input ends before any character.
std::string read_line(std::istream& in);

// read_line on standard input, as UTF-8. On a Windows console it reads the typed Unicode text,
// and a line that begins with Ctrl+Z ends the input; redirected, it reads the bytes as they are.
std::string read_input_line();
