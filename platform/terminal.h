// Reading a secret (a password) on a terminal: without echo when the
// stream is the standard input and that is a terminal, else a plain line.
//
// Threads: one caller at a time (it changes the terminal's modes).
#pragma once

#include <iosfwd>
#include <string>

namespace platform {

// True when the standard input is a terminal.
bool stdin_is_terminal();

// Prints the prompt to out and reads one line (without its line end) from
// in; the echo is off meanwhile when in is std::cin on a terminal. False at
// the end of the input.
bool read_secret(std::istream& in, std::ostream& out, const std::string& prompt, std::string* line);

}  // namespace platform
