// The run's report: a head, the settings the run used, each step with its
// tables, counts and messages in the order they happened, the rewritten
// tables and how the run ended. Kept in memory and written as UTF-8 text.
#include <algorithm>
#include <cstdio>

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

// A JSON string: UTF-8 passes, quotes, backslashes and control characters
// are escaped.
static std::string jstr(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

void Report::item(std::string json) {
  if (stages_.empty()) stages_.push_back({"", {}});
  stages_.back().items.push_back(std::move(json));
}

void Report::setting(const std::string& name, const std::string& value) {
  // A setting recorded again (the dialog changed it) replaces the old one.
  for (auto& [n, v] : settings_)
    if (n == name) {
      v = value;
      return;
    }
  settings_.emplace_back(name, value);
}

void Report::stage(const std::string& name) {
  lines_.push_back("== " + name);
  stages_.push_back({name, {}});
  in_stage_ = true;
}

void Report::step(const std::string& name) {
  lines_.push_back((in_stage_ ? "  -- " : "== ") + name);
  if (in_stage_) item("{\"part\": " + jstr(name) + "}");
  else stages_.push_back({name, {}});
}

void Report::table(const std::string& name, uint64_t read, uint64_t carried, uint64_t dropped) {
  lines_.push_back("  " + name + ": " + std::to_string(read) + " read, " + std::to_string(carried) +
                   " carried, " + std::to_string(dropped) + " dropped");
  item("{\"table\": " + jstr(name) + ", \"read\": " + std::to_string(read) + ", \"carried\": " +
       std::to_string(carried) + ", \"dropped\": " + std::to_string(dropped) + "}");
}

void Report::count(const std::string& what, uint64_t n) {
  lines_.push_back("  " + what + ": " + std::to_string(n));
  item("{\"count\": " + jstr(what) + ", \"n\": " + std::to_string(n) + "}");
}

void Report::note(const std::string& text) {
  lines_.push_back("  " + indent_lines(text, "    "));
  item("{\"note\": " + jstr(text) + "}");
}

void Report::message(const std::string& kind, const std::string& text) {
  lines_.push_back("  [" + kind + "] " + indent_lines(text, "    "));
  item("{\"message\": " + jstr(kind) + ", \"text\": " + jstr(text) + "}");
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
    for (auto& [n, v] : settings_) s += "  " + n + " = " + v + "\n";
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

std::string Report::json(int exit_status) const {
  auto list = [](const std::vector<std::string>& v, bool quote) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + (quote ? jstr(v[i]) : v[i]);
    return out + "]";
  };
  std::string outcome = "unfinished";
  for (const char* o : {"done with errors", "done", "ended early", "cancelled"})
    if (end_.rfind(o, 0) == 0) {
      outcome = o;
      break;
    }
  std::string j = "{\n  \"head\": " + list(head_, true) + ",\n  \"settings\": {";
  for (size_t i = 0; i < settings_.size(); ++i)
    j += (i ? ", " : "") + jstr(settings_[i].first) + ": " + jstr(settings_[i].second);
  j += "},\n  \"stages\": [";
  for (size_t i = 0; i < stages_.size(); ++i) {
    j += std::string(i ? "," : "") + "\n    {\"name\": " + jstr(stages_[i].name) + ", \"items\": [";
    for (size_t k = 0; k < stages_[i].items.size(); ++k) j += std::string(k ? "," : "") + "\n      " + stages_[i].items[k];
    j += "]}";
  }
  j += "],\n  \"rewritten\": " + list(rewritten_, true) + ",\n  \"carried\": {";
  for (size_t i = 0; i < carried_.size(); ++i)
    j += (i ? ", " : "") + jstr(carried_[i].first) + ": " + std::to_string(carried_[i].second);
  j += "},\n  \"warnings\": " + list(warnings_, true) + ",\n  \"summary\": " + list(summary_, true) +
       ",\n  \"ending\": " + jstr(end_) + ",\n  \"outcome\": " + jstr(outcome) +
       ",\n  \"exit_status\": " + std::to_string(exit_status) + "\n}\n";
  return j;
}

void Report::write_json(const std::string& path, int exit_status) const {
  xb::io::replace_file(path, json(exit_status));
}

}  // namespace ym
