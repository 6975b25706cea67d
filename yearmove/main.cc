#include <iostream>
#include <string>
#include <vector>

#include "engine/index.h"
#include "yearmove/dump.h"

int main(int argc, char** argv) {
  xb::install_index_layer();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "dump") {
    return ym::run_dump(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
  }
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << "usage: yearmove [dump TABLE [--json] [--all] [--order TAG]]\n";
    return 0;
  }
  std::cerr << "yearmove: the year transfer is not available in this build yet\n";
  return 2;
}
