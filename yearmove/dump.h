// `yearmove dump`: prints a table's structure, tags and records.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ym {

// Runs the dump command with its arguments (after "dump"); returns the exit
// status. Errors go to err.
int run_dump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// JSON string literal of a UTF-8 text.
std::string json_string(const std::string& s);

}  // namespace ym
