// The run's report: a head, the settings the run used, each step with its
// tables, counts and messages in the order they happened, the rewritten
// tables and how the run ended. Kept in memory with its texts as keys of the
// text table and written as UTF-8 text in the run's language.
#include <algorithm>
#include <cstdio>

#include "engine/fileio.h"
#include "qb_class/tx.h"
#include "yearmove/prevod.h"

namespace ym {

namespace {

// Continuation lines of a multi-line text are indented under the first.
std::string indent_lines(const std::string& text, const std::string& pad) {
  // Spaces and newlines at the end are cut last, which also removes the pad added after a final
  // newline.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += pad;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  return out;
}

}  // namespace

// A JSON string: UTF-8 passes, quotes, backslashes and control characters
// are escaped.
static std::string jstr(const std::string& s) {
  std::string out = "\"";
  // The char is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and pass for
  // control characters below.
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

// The separator is kept in text_, the pieces in parts_; in() resolves each piece but puts the
// separator between them as it stands.
Say Say::join(std::vector<Say> parts, std::string sep) {
  Say s(std::move(sep));
  s.kind_ = kJoin;
  s.parts_ = std::move(parts);
  return s;
}

// text_ holds the first wording, parts_[0] the second and parts_[1] the third; in() hands them to
// jaz in that order.
Say Say::three(std::string cz, std::string de, std::string en) {
  Say s(std::move(cz));
  s.kind_ = kGiven;
  s.parts_ = {Say(std::move(de)), Say(std::move(en))};
  return s;
}

// Literals come back unchanged and given wordings are chosen by jaz; joins and table keys resolve
// their parts first, by recursion. Only keys that tx_format does not find are added to missing,
// and a null missing turns that off.
std::string Say::in(int txjazyk, bool sest_en, std::vector<std::string>* missing) const {
  if (kind_ == kLiteral) return text_;
  if (kind_ == kGiven) {
    qb_class::TxContext ctx;
    ctx.txjazyk = txjazyk;
    ctx.sest_en = sest_en;
    return qb_class::jaz(ctx, text_, parts_[0].text_, parts_[1].text_);
  }
  std::vector<std::string> parts;
  parts.reserve(parts_.size());
  for (const Say& p : parts_) parts.push_back(p.in(txjazyk, sest_en, missing));
  if (kind_ == kJoin) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? text_ : std::string()) + parts[i];
    return out;
  }
  qb_class::TxContext ctx;
  // A language outside 0 to 2 is looked up as 0.
  ctx.txjazyk = txjazyk >= 0 && txjazyk <= 2 ? txjazyk : 0;
  ctx.sest_en = sest_en;
  bool found = true;
  std::string out = qb_class::tx_format(ctx, text_, parts, &found);
  if (!found && missing) missing->push_back(text_);
  return out;
}

void Report::header(const Say& line) { head_.push_back(line); }

// fields must be finished JSON members without a trailing comma, as json() puts a brace before
// them and appends further members after them.
void Report::item(std::string fields, const Say& text, const Say& kind) {
  // An item recorded before any stage gets a nameless stage to hold it, so that back() has an
  // element.
  if (stages_.empty()) stages_.push_back({Say(), {}});
  stages_.back().items.push_back({std::move(fields), text, kind});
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

// lines_ feeds the text of render() and stages_ feeds json(), so stage, step, table, count, note
// and message each write to both. A record added to one alone would be absent from the other form.
void Report::stage(const Say& name) {
  lines_.push_back({Say::lit("== "), name, ""});
  stages_.push_back({name, {}});
  in_stage_ = true;
}

// After a call of stage() a step is an indented item of the current stage; without one it opens a
// stage of its own.
void Report::step(const Say& name) {
  lines_.push_back({Say::lit(in_stage_ ? "  -- " : "== "), name, ""});
  if (in_stage_) item("\"part\": " + jstr(name.en()), name);
  else stages_.push_back({name, {}});
}

void Report::table(const Say& name, uint64_t read, uint64_t carried, uint64_t dropped) {
  const Say line("%1: přečteno %2, převedeno %3, vyřazeno %4",
                 {name, std::to_string(read), std::to_string(carried), std::to_string(dropped)});
  lines_.push_back({Say::lit("  "), line, ""});
  // The name goes into the fields through en(), whatever language the run uses, so a reader of the
  // JSON can match on it; the text beside it follows the run's language.
  item("\"table\": " + jstr(name.en()) + ", \"read\": " + std::to_string(read) + ", \"carried\": " +
           std::to_string(carried) + ", \"dropped\": " + std::to_string(dropped),
       line);
}

void Report::count(const Say& what, uint64_t n) {
  lines_.push_back({Say::lit("  "), Say::join({what, std::to_string(n)}, ": "), ""});
  item("\"count\": " + jstr(what.en()) + ", \"n\": " + std::to_string(n), what);
}

void Report::note(const Say& text) {
  lines_.push_back({Say::lit("  "), text, "    "});
  item("\"note\": " + jstr(text.en()), text);
}

// The kind is stored beside the text as well, since json() writes it twice: through en() as
// message and in the run's language as kind.
void Report::message(const Say& kind, const Say& text) {
  lines_.push_back({Say::join({Say::lit("  ["), kind, Say::lit("] ")}), text, "    "});
  item("\"message\": " + jstr(kind.en()), text, kind);
}

// A table rewritten several times is listed once, at the place of its first rewriting.
void Report::rewritten(const std::string& table) {
  if (std::find(rewritten_.begin(), rewritten_.end(), table) == rewritten_.end())
    rewritten_.push_back(table);
}

// Counts of the same kind add up, where setting() replaces: 3 and then 4 leave one entry of 7.
void Report::carried(const std::string& kind, uint64_t n) {
  for (auto& [k, total] : carried_)
    if (k == kind) {
      total += n;
      return;
    }
  carried_.emplace_back(kind, n);
}

// Warnings are kept only while collect_ is set; they show up in json() and not in text().
void Report::warning(const std::string& text) {
  if (collect_) warnings_.push_back(text);
}

// The en() wording is kept too: json() derives the outcome from its first words, and render()
// takes an empty one to mean that the run did not finish.
void Report::end(const Say& how) {
  end_ = how;
  end_en_ = how.en();
}

// Keys without a translation are gathered in the same pass that builds the text; untranslated()
// wants only those and drops the text.
std::string Report::render(std::vector<std::string>* missing) const {
  auto say = [&](const Say& x) { return in(x, missing); };
  std::string s;
  for (const Say& l : head_) s += say(l) + "\n";
  if (!settings_.empty()) {
    if (!s.empty()) s += "\n";
    s += say("nastavení") + ":\n";
    for (auto& [n, v] : settings_) s += "  " + n + " = " + v + "\n";
  }
  if (!lines_.empty()) {
    if (!s.empty()) s += "\n";
    for (const Line& l : lines_) s += say(l.head) + indent_lines(say(l.body), l.pad) + "\n";
  }
  if (!s.empty()) s += "\n";
  if (rewritten_.empty()) {
    s += say("přepsáno: nic") + "\n";
  } else {
    for (auto& t : rewritten_) s += say(Say("přepsáno: %1", {t})) + "\n";
  }
  if (!summary_.empty()) {
    s += "\n";
    for (auto& l : summary_) s += indent_lines(say(l), "  ") + "\n";
  }
  s += say(Say("konec: %1", {end_en_.empty() ? Say("(převod nedoběhl)") : end_})) + "\n";
  return s;
}

std::string Report::text() const { return render(nullptr); }

std::vector<std::string> Report::untranslated() const {
  std::vector<std::string> missing;
  render(&missing);
  // The stages are walked as well, because json() takes its texts from them and not from lines_.
  for (const Stage& st : stages_) {
    in(st.name, &missing);
    for (const Item& it : st.items) {
      in(it.text, &missing);
      in(it.kind, &missing);
    }
  }
  // unique drops only equal neighbours, so the list has to be sorted first.
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  return missing;
}

void Report::write(const std::string& path) const {
  xb::io::replace_file(path, text());
}

std::string Report::json(int exit_status) const {
  auto list = [](const std::vector<std::string>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + jstr(v[i]);
    return out + "]";
  };
  std::string outcome = "unfinished";
  // The match is on the start of the ending, so the longer wording must come before the shorter:
  // "done with errors" also begins with "done". An ending that matches none stays "unfinished".
  for (const char* o : {"done with errors", "done", "ended early", "cancelled"})
    if (end_en_.rfind(o, 0) == 0) {
      outcome = o;
      break;
    }
  std::vector<std::string> head_en, head_text;
  for (const Say& h : head_) {
    head_en.push_back(h.en());
    head_text.push_back(in(h));
  }
  // Language 1 is written as de even when sest_en_ is set; for the others sest_en_ gives en.
  std::string j = "{\n  \"language\": " + jstr(txjazyk_ == 1 ? "de" : txjazyk_ == 2 || sest_en_ ? "en" : "cs") +
                  ",\n  \"head\": " + list(head_en) + ",\n  \"head_text\": " + list(head_text) +
                  ",\n  \"settings\": {";
  for (size_t i = 0; i < settings_.size(); ++i)
    j += (i ? ", " : "") + jstr(settings_[i].first) + ": " + jstr(settings_[i].second);
  j += "},\n  \"stages\": [";
  for (size_t i = 0; i < stages_.size(); ++i) {
    j += std::string(i ? "," : "") + "\n    {\"name\": " + jstr(stages_[i].name.en()) +
         ", \"text\": " + jstr(in(stages_[i].name)) + ", \"items\": [";
    for (size_t k = 0; k < stages_[i].items.size(); ++k) {
      const Item& it = stages_[i].items[k];
      j += std::string(k ? "," : "") + "\n      {" + it.fields;
      // Of the recording methods only message() passes a kind, so other items go without this
      // member.
      if (!it.kind.empty()) j += ", \"kind\": " + jstr(in(it.kind));
      j += ", \"text\": " + jstr(in(it.text));
      j += "}";
    }
    j += "]}";
  }
  j += "],\n  \"rewritten\": " + list(rewritten_) + ",\n  \"carried\": {";
  for (size_t i = 0; i < carried_.size(); ++i)
    j += (i ? ", " : "") + jstr(carried_[i].first) + ": " + std::to_string(carried_[i].second);
  std::vector<std::string> summary;
  for (const Say& l : summary_) summary.push_back(in(l));
  j += "},\n  \"warnings\": " + list(warnings_) + ",\n  \"summary\": " + list(summary) +
       ",\n  \"ending\": " + jstr(end_en_) + ",\n  \"ending_text\": " + jstr(in(end_)) +
       ",\n  \"outcome\": " + jstr(outcome) + ",\n  \"exit_status\": " + std::to_string(exit_status) + "\n}\n";
  return j;
}

void Report::write_json(const std::string& path, int exit_status) const {
  xb::io::replace_file(path, json(exit_status));
}

}  // namespace ym
