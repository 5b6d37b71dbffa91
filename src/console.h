// The console dialogue: UTF-8 text out, one typed line in.
#pragma once

#include <istream>
#include <string>
#include <string_view>

// Makes the console speak UTF-8 both ways (a no-op where it already does).
void use_utf8_console();

// Writes `text` and a line end to standard output.
void print_line(std::string_view text);

// Writes `text` without a line end and flushes it, so that the answer follows on the same line.
void print_prompt(std::string_view text);

// Reads one line from `in` and returns it without its line end ("\n" or "\r\n"); a last line
// without a line end counts. Throws std::runtime_error when the input ends before any character.
std::string read_line(std::istream& in);

// read_line on standard input; on a Windows console it reads the typed Unicode text.
std::string read_input_line();
