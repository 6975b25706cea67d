/*
 * Reads one line from a stream and, for standard input on a terminal, turns the echo off around
 * the read and puts the old modes back.
 */
#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace platform {

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

bool read_secret(std::istream& in, std::ostream& out, const std::string& prompt, std::string* line) {
  out << prompt << std::flush;
  line->clear();
  bool quiet = &in == &std::cin && stdin_is_terminal();
  termios old{};
  if (quiet && tcgetattr(STDIN_FILENO, &old) == 0) {
    termios t = old;
    t.c_lflag &= tcflag_t(~ECHO);
    // The typed Enter is still echoed, so later output starts on a new line.
    t.c_lflag |= ECHONL;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) != 0) quiet = false;
  } else {
    quiet = false;
  }
  bool got = bool(std::getline(in, *line));
  if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  if (!got) {
    out << "\n";
    return false;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace platform
