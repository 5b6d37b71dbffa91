// Running a command line: every picture made, the results said, the exit status.
#pragma once

#include <string>
#include <vector>

// Exit statuses of the command line.
constexpr int kExitMade = 0;
constexpr int kExitFailed = 1;  // a picture could not be made or shown
constexpr int kExitUsage = 2;   // the command line is wrong

// Runs qrpicture with `arguments` (UTF-8, the program's name left out, at least one): prints
// the help or the version, or makes a code over every picture, several at once as memory and
// the cores allow, and prints the path of each saved code on standard output, in the order of
// the pictures, then opens them. Every failure is one line on standard error, "qrpicture: "
// first; a failed picture leaves the others to be made. Never throws.
int run_command_line(const std::vector<std::string>& arguments);
