// The command line of the transfer run: `yearmove [OPTIONS]` (the window or
// the console) and `yearmove --batch [OPTIONS]` (unattended).
#pragma once

#include <string>
#include <vector>

#include "yearmove/startup.h"

namespace ym {

struct TransferArgs {
  StartOptions opt;
  std::string ui_flag;  // --ui=qt|console; "" automatic
  bool help = false;
};

// Parses the arguments of the transfer run (the drive map options are
// taken out before). False with *error for a wrong argument.
bool parse_transfer_args(const std::vector<std::string>& args, TransferArgs* out, std::string* error);

// The options of the transfer run, for --help.
std::string transfer_usage();

}  // namespace ym
