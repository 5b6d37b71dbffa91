// The command line for scripts and batches: qrpicture [OPTION]... PICTURE... (src/help.txt).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qrpic.h"

// What a command line asks for.
struct CommandLine {
    enum class Action { make, help, version };
    Action action = Action::make;
    std::optional<std::string> text;       // --text
    std::optional<std::string> text_file;  // --text-file; "-" is standard input
    std::optional<std::string> output;     // -o, --output
    std::optional<std::string> output_dir;
    qrpic::Options options;                // --level, --size, --grey
    bool open = true;                      // false with --no-open
    bool quiet = false;
    std::vector<std::string> pictures;
};

// A command line that asks for something this program does not do. what() says what, in one
// line without the program's name.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments that follow the program's name (UTF-8). Options and pictures may come in
// any order; "--" makes every argument after it a picture. A long option takes its value as the
// next argument or after "=", -o also joined to it. --help and --version end the reading where
// they stand. Throws UsageError for an unknown option, a missing or wrong value, an option given
// twice, no text or two of them, no picture, or -o with several pictures or with --output-dir.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The text that `command` encodes: --text, or the contents of --text-file less one line end
// ("\n" or "\r\n") at their end. Throws UsageError naming the file when it cannot be read or
// holds far more than any QR Code.
std::string text_of(const CommandLine& command);

// What a failure to make a picture says, in this program's words: a style that never read back
// names the options that set its parts.
std::string failure_said(const std::exception& failure);
