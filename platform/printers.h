// The system's printers (through CUPS's command-line tools) and starting an
// outside program by its arguments, never through a shell.
//
// Functions of the calling thread; nothing is kept between calls.
#pragma once

#include <string>
#include <vector>

namespace ui {

// Runs argv[0] (searched in PATH when it has no '/') with the arguments and
// waits for it. Returns its exit status, or -1 when it could not be
// started. *out (when given) receives what it wrote to its standard output.
int run_program(const std::vector<std::string>& argv, std::string* out = nullptr);

struct Printer {
  std::string name;
  std::string port;  // the device URI as CUPS reports it ("" when unknown)
};

// Installed printers (lpstat); empty when CUPS's tools are not there.
std::vector<Printer> printers();
// The default printer's name, "" when none is set.
std::string default_printer();

}  // namespace ui
