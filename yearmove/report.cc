// The run's report: a head, the settings the run used, each step with its
// tables, counts and messages in the order they happened, the rewritten
// tables and how the run ended. Kept in memory and written as UTF-8 text.
#include <algorithm>

#include "engine/fileio.h"
#include "yearmove/prevod.h"

namespace ym {

namespace {

// Continuation lines of a multi-line text are indented under the first.
std::string indent_lines(const std::string& text, const std::string& pad) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += pad;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  return out;
}

}  // namespace

void Report::header(const std::string& line) { head_.push_back(line); }

void Report::setting(const std::string& name, const std::string& value) {
  std::string line = name + " = " + value;
  // A setting recorded again (the dialog changed it) replaces the old line.
  std::string key = name + " = ";
  for (auto& s : settings_)
    if (s.compare(0, key.size(), key) == 0) {
      s = line;
      return;
    }
  settings_.push_back(line);
}

void Report::stage(const std::string& name) {
  lines_.push_back("== " + name);
  in_stage_ = true;
}

void Report::step(const std::string& name) { lines_.push_back((in_stage_ ? "  -- " : "== ") + name); }

void Report::table(const std::string& name, uint64_t read, uint64_t carried, uint64_t dropped) {
  lines_.push_back("  " + name + ": " + std::to_string(read) + " read, " + std::to_string(carried) +
                   " carried, " + std::to_string(dropped) + " dropped");
}

void Report::count(const std::string& what, uint64_t n) {
  lines_.push_back("  " + what + ": " + std::to_string(n));
}

void Report::note(const std::string& text) { lines_.push_back("  " + indent_lines(text, "    ")); }

void Report::message(const std::string& kind, const std::string& text) {
  lines_.push_back("  [" + kind + "] " + indent_lines(text, "    "));
}

void Report::rewritten(const std::string& table) {
  if (std::find(rewritten_.begin(), rewritten_.end(), table) == rewritten_.end())
    rewritten_.push_back(table);
}

void Report::carried(const std::string& kind, uint64_t n) {
  for (auto& [k, total] : carried_)
    if (k == kind) {
      total += n;
      return;
    }
  carried_.emplace_back(kind, n);
}

void Report::warning(const std::string& text) {
  if (collect_) warnings_.push_back(text);
}

void Report::end(const std::string& how) { end_ = how; }

std::string Report::text() const {
  std::string s;
  for (auto& l : head_) s += l + "\n";
  if (!settings_.empty()) {
    if (!s.empty()) s += "\n";
    s += "settings:\n";
    for (auto& l : settings_) s += "  " + l + "\n";
  }
  if (!lines_.empty()) {
    if (!s.empty()) s += "\n";
    for (auto& l : lines_) s += l + "\n";
  }
  if (!s.empty()) s += "\n";
  if (rewritten_.empty()) {
    s += "rewritten: none\n";
  } else {
    for (auto& t : rewritten_) s += "rewritten: " + t + "\n";
  }
  if (!summary_.empty()) {
    s += "\n";
    for (auto& l : summary_) s += indent_lines(l, "  ") + "\n";
  }
  s += "end: " + (end_.empty() ? std::string("(the run did not finish)") : end_) + "\n";
  return s;
}

void Report::write(const std::string& path) const {
  xb::io::replace_file(path, text());
}

}  // namespace ym
