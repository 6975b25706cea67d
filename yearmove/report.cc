// The run's report (being written).
#include "yearmove/prevod.h"

namespace ym {

void Report::setting(const std::string& n, const std::string& v) { lines_.push_back(n + " = " + v); }
void Report::step(const std::string& n) { lines_.push_back("== " + n); }
void Report::table(const std::string& n, uint64_t r, uint64_t c, uint64_t d) {
  lines_.push_back(n + ": " + std::to_string(r) + " read, " + std::to_string(c) + " carried, " + std::to_string(d) + " dropped");
}
void Report::count(const std::string& w, uint64_t n) { lines_.push_back(w + ": " + std::to_string(n)); }
void Report::message(const std::string& k, const std::string& t) { lines_.push_back("[" + k + "] " + t); }
void Report::rewritten(const std::string& t) { lines_.push_back("rewritten: " + t); }
void Report::end(const std::string& h) { lines_.push_back("end: " + h); }
std::string Report::text() const {
  std::string s;
  for (auto& l : lines_) s += l + "\n";
  return s;
}
void Report::write(const std::string&) const {}

}  // namespace ym
