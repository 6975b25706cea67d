// yearmove print: a layout rendered unattended over a table.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ym {

int run_print(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ym
