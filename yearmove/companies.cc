/*
 * Runs the year transfer for one company after another and merges the results. read_companies()
 * pairs the rows of two FIRMY tables by name; run_all_companies() turns each pair into a changed
 * copy of the start options, hands it to run_transfer() and collects the text, JSON and status
 * from the Report. The whole list is read before the first transfer starts, and the joint log and
 * JSON are written after the last. A company lacking either folder is reported and skipped.
 */
#include "yearmove/companies.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "qb_class/qb_proc.h"

namespace fs = std::filesystem;

namespace ym {

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Rows of a FIRMY table: (JEDNOTKA, CIS), rows marked deleted left out.
std::vector<std::pair<std::string, std::string>> firmy_rows(const std::string& path) {
  xb::OpenOptions o;
  o.read_only = true;
  auto t = xb::Table::open(path, o);
  int jed = t->field_index("JEDNOTKA"), cis = t->field_index("CIS");
  if (jed < 0 || cis < 0) throw xb::Error(xb::kErrNotTable, "FIRMY without JEDNOTKA or CIS: " + path);
  std::vector<std::pair<std::string, std::string>> out;
  std::string rec(size_t(t->record_length()), ' ');
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    t->read_record(r, rec.data());
    if (xb::Table::is_deleted(rec.data())) continue;
    std::string name = trim(t->get(rec.data(), jed).str), data = trim(t->get(rec.data(), cis).str);
    // A row with only one of the two values is kept, so a company without a data folder still
    // reaches the report as refused.
    if (!name.empty() || !data.empty()) out.emplace_back(name, data);
  }
  return out;
}

std::string find_firmy(const std::string& folder) {
  std::error_code ec;
  // A folder that is missing or cannot be read sets ec and ends the loop, giving the same empty
  // path as a folder without the table.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (xb::paths::same_text(it->path().filename().string(), "FIRMY.DBF")) return it->path().string();
  return {};
}

// A "ccf" variable as the start-up would find it: --set, else ICESTY.CFG,
// else the default.
std::string ccf(const StartOptions& opt, const std::string& work, const std::string& name, const std::string& def) {
  // Searched from the back, so the last setting given for a name wins.
  for (auto it = opt.sets.rbegin(); it != opt.sets.rend(); ++it)
    if (xb::paths::same_text(it->first, name)) return it->second;
  std::string cfg = qb_class::resolve_in(work, "ICESTY.CFG");
  if (xb::io::exists(cfg)) {
    try {
      xb::VarRegistry v;
      xb::restore_mem_file(v, cfg, true);
      if (v.type(name) == 'C') return v.get_str(name);
    } catch (const xb::Error&) {
      // The run itself tells a damaged file.
    }
  }
  return def;
}

}  // namespace

// Fills *out only after both lists have been read, so a false return leaves it empty. The result
// keeps the row order of the new FIRMY, and repeated names stay separate entries.
bool read_companies(const StartOptions& opt, const std::string& work, std::vector<Company>* out,
                    std::string* error) {
  out->clear();
  const std::string nas = qb_class::resolve_in(work, xb::paths::addbs(ccf(opt, work, "ccfnas", "DATA_NAST\\")));
  const std::string old_nas_text = opt.old_settings ? *opt.old_settings : previous_year_folders("2014").first;
  const std::string old_nas = qb_class::resolve_in(work, xb::paths::addbs(old_nas_text));
  // With a closing separator in place, the first parent_path() takes off only that and the second
  // goes up a folder: /old/DATA_NAST/ gives /old/DATA_NAST, then /old.
  const std::string old_root = fs::path(old_nas).lexically_normal().parent_path().parent_path().string();
  std::string firmy = find_firmy(nas);
  if (firmy.empty()) {
    *error = "Ve složce uživatelů nového roku " + nas + " není seznam firem FIRMY.DBF.";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> now, before;
  try {
    now = firmy_rows(firmy);
    // Last year's list may be absent: before then stays empty and each company comes out without
    // an old folder. A list that is found but cannot be read fails the call.
    if (std::string f = find_firmy(old_nas); !f.empty()) before = firmy_rows(f);
  } catch (const xb::Error& e) {
    *error = "Seznam firem FIRMY nelze přečíst: " + e.describe();
    return false;
  }
  for (const auto& [name, data] : now) {
    Company c{name, data, {}};
    // The first row with the same name and a folder wins; one with a blank CIS is passed over and
    // the search goes on.
    for (const auto& [oname, odata] : before)
      if (xb::paths::same_text(oname, name) && !odata.empty()) {
        c.old_data = qb_class::resolve_in(old_root, xb::paths::addbs(odata));
        break;
      }
    out->push_back(c);
  }
  return true;
}

int run_all_companies(ui::Ui& ui, const StartOptions& opt) {
  std::error_code ec;
  const std::string work =
      fs::absolute(opt.work_dir.empty() ? fs::current_path(ec) : fs::path(opt.work_dir), ec).string();
  std::vector<Company> units;
  std::string error;
  auto say = [&](const Say& text) { return text.in(opt.lang); };
  std::string combined = say(Say("yearmove: převod roku 2014 -> 2015, všechny firmy %1", {work})) + "\n";
  int worst = kExitDone;
  std::vector<std::string> endings;
  std::string json = "{\n\"companies\": [";
  // After a refused or empty list units is empty, so the loop is skipped, but the log and any
  // requested print or JSON are still written.
  if (!read_companies(opt, work, &units, &error)) {
    ui.message_box(error, ui::kBoxOk | ui::kIconStop, "QB-FIDAR 2015");
    combined += "\n" + say(Say("konec: %1", {Say("předčasně ukončeno, odmítnuto: %1", {error})})) + "\n";
    worst = kExitEarly;
  } else if (units.empty()) {
    combined += "\n" + say(Say("konec: %1", {Say("předčasně ukončeno, odmítnuto: %1", {"seznam firem FIRMY neuvádí žádnou firmu"})})) + "\n";
    worst = kExitEarly;
  }
  for (size_t i = 0; i < units.size(); ++i) {
    const Company& c = units[i];
    std::string head = say(Say("=== firma %1 z %2: %3 (data %4)",
                               {std::to_string(i + 1), std::to_string(units.size()), c.name, c.data}));
    Report rep;
    int status = kExitEarly;
    if (c.data.empty() || c.old_data.empty()) {
      Say why = c.data.empty() ? Say("seznam firem jí neuvádí složku dat") : Say("FIRMY minulého roku firmu tohoto jména nemá");
      ui.message_box("Firma " + c.name + " nebyla převedena: " +
                         (c.data.empty() ? std::string("seznam firem neuvádí její složku dat.")
                                         : std::string("seznam firem minulého roku ji nezná.")),
                     ui::kBoxOk | ui::kIconStop, "QB-FIDAR 2015");
      rep.language(opt.lang);
      rep.end(Say("předčasně ukončeno, odmítnuto: %1", {why}));
    } else {
      // Changing a copy keeps one company's settings out of the next run. The print stream and
      // JSON name are cleared because the joint reports are written after the loop.
      StartOptions o = opt;
      o.all_companies = false;
      o.print_report = nullptr;
      o.json_report.clear();
      o.work_dir = work;
      o.old_data = c.old_data;
      // Added last so that it comes ahead of an earlier ccfcis in a lookup that, like ccf(),
      // starts from the back.
      o.sets.emplace_back("ccfcis", c.data);
      // Each company remembers its own transfer; the first keeps the usual name.
      std::string num = std::to_string(i + 1);
      // The number is the place in the list, filled to at least three digits: the second company
      // gets prevod_002.inf, the twelfth prevod_012.inf.
      if (i > 0) o.record_name = "prevod_" + std::string(num.size() < 3 ? 3 - num.size() : 0, '0') + num + ".inf";
      // The list names the folder: a company new in this year gets it.
      std::error_code mk;
      fs::create_directories(qb_class::resolve_in(work, xb::paths::addbs(c.data)), mk);
      status = run_transfer(ui, o, &rep);
    }
    // Statuses are compared as numbers, so a worse ending must have the larger value.
    worst = std::max(worst, status);
    combined += "\n" + head + " ===\n" + rep.text();
    json += std::string(i ? "," : "") + "\n{\"name\": " + json_text(c.name) + ", \"data\": " + json_text(c.data) +
            ", \"old_data\": " + json_text(c.old_data) + ", \"report\": " + rep.json(status) + "}";
    endings.push_back(c.name + ": " + say(rep.ending().empty() ? Say("(převod nedoběhl)") : rep.ended()));
  }
  if (!units.empty()) {
    combined += "\n" + say("přehled firem") + ":\n";
    for (const std::string& e : endings) combined += "  " + e + "\n";
    combined += say(Say("konec: %1", {worst == kExitDone        ? Say("dokončeno")
                                      : worst == kExitCancelled ? Say("zrušeno: jedna firma byla zrušena")
                                                                : Say("předčasně ukončeno: ne každá firma byla převedena")})) +
                "\n";
  }
  try {
    xb::io::replace_file(qb_class::resolve_in(work, "prevod.log"), combined);
  } catch (const std::exception& e) {
    ui.message_box(std::string("Protokol prevod.log nelze zapsat:\n") + e.what(), ui::kBoxOk | ui::kIconStop,
                   "QB-FIDAR 2015");
    worst = std::max<int>(worst, kExitEarly);
  }
  if (opt.print_report) *opt.print_report << combined << std::flush;
  if (!opt.json_report.empty()) {
    // The status is added only now so that it includes a failed log write; a failure to write the
    // JSON itself can show only in the message and the return value.
    json += "],\n\"exit_status\": " + std::to_string(worst) + "\n}\n";
    try {
      // A relative name is taken from the current directory, not from the working folder that
      // holds prevod.log.
      xb::io::replace_file(fs::absolute(opt.json_report, ec).string(), json);
    } catch (const std::exception& e) {
      ui.message_box("Protokol " + opt.json_report + " nelze zapsat:\n" + e.what(), ui::kBoxOk | ui::kIconStop,
                     "QB-FIDAR 2015");
      worst = std::max<int>(worst, kExitEarly);
    }
  }
  return worst;
}

}  // namespace ym
