// Arguments of the transfer run.
#include "yearmove/batch.h"

#include <cctype>

#include "engine/memvars.h"
#include "yearmove/steps.h"

namespace ym {

namespace {

// "--name VALUE" or "--name=VALUE"; true when args[*i] is the option.
bool take_value(const std::vector<std::string>& args, size_t* i, const std::string& name, std::string* value,
                std::string* error) {
  const std::string& a = args[*i];
  if (a == name) {
    // The option is recognised but its value is missing. Returning true with *error set ends the
    // caller's else-if chain, so the argument is not reported as unknown as well.
    if (*i + 1 >= args.size()) {
      *error = name + " needs a value";
      return true;
    }
    *value = args[++*i];
    // *i now stands on the value and the caller's ++i steps past it: with the option at 2, the
    // value is args[3] and parsing goes on at 4. The value is taken whatever it looks like, even
    // when it starts with "--".
    return true;
  }
  // The size test keeps a[name.size()] inside the text, and the '=' keeps a longer word with the
  // same start from matching, as "--old-database" would for "--old-data". "--old-data=" gives an
  // empty value.
  if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
    *value = a.substr(name.size() + 1);
    return true;
  }
  // Here *i, *value and *error are untouched, so the caller can try the next option on the same
  // argument.
  return false;
}

bool parse_period(const std::string& s, int* out) {
  if (s.size() != 6) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // Six digits are certain by now, so stoi cannot throw or overflow. 201501 splits into month 1
  // and year 2015; 201513 fails on its month. *out is written only for a good period.
  int n = std::stoi(s);
  int month = n % 100;
  if (month < 1 || month > 12 || n / 100 < 1900) return false;
  *out = n;
  return true;
}

// A name of the "ccf" family that the saved-variables format can hold.
bool ccf_name(const std::string& n) {
  // The lower limit asks for at least one character after "ccf", so the bare prefix, 3 long, is
  // refused.
  if (n.size() < 4 || n.size() > 10 || !xb::name_like("ccf*", n)) return false;
  for (char c : n)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

}  // namespace

// One pass over the arguments, stopping at the first wrong one. *out is filled on the way, so
// after false it may hold part of the command line. A repeated option with a single value keeps
// the last one, while --set and the step options add up.
bool parse_transfer_args(const std::vector<std::string>& args, TransferArgs* out, std::string* error) {
  StartOptions& o = out->opt;
  error->clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string v;
    if (a == "--help" || a == "-h") {
      // Parsing goes on after --help, so a wrong argument behind it still makes the call fail.
      out->help = true;
    } else if (a == "--batch") {
      o.batch = true;
    } else if (a == "--all-companies") {
      o.all_companies = true;
    } else if (a == "--dry-run") {
      o.dry_run = true;
    } else if (a == "--again") {
      o.again = true;
    } else if (const Step* step = step_of_option(a)) {
      o.off.push_back(step->flag);
    } else if (take_value(args, &i, "--old-settings", &v, error)) {
      o.old_settings = v;
    } else if (take_value(args, &i, "--old-data", &v, error)) {
      o.old_data = v;
    } else if (take_value(args, &i, "--first-period", &v, error)) {
      int p = 0;
      // take_value may already have reported a missing value; testing error->empty() first keeps
      // that message. The other checks below do the same.
      if (error->empty() && !parse_period(v, &p)) *error = "--first-period wants YYYYMM, not \"" + v + "\"";
      o.first_period = p;
    } else if (take_value(args, &i, "--set", &v, error)) {
      // Cut at the first '=', so the value may hold more of them: "ccfnas=a=b" sets ccfnas to
      // "a=b". With no '=' at all, name is the whole text and the check below refuses it.
      size_t eq = v.find('=');
      std::string name = v.substr(0, eq);
      if (error->empty() && (eq == std::string::npos || !ccf_name(name)))
        *error = "--set wants NAME=VALUE with NAME a \"ccf\" variable of up to 10 characters, not \"" + v + "\"";
      else if (error->empty())
        o.sets.emplace_back(name, v.substr(eq + 1));
    } else if (take_value(args, &i, "--lang", &v, error)) {
      if (error->empty() && v != "cs" && v != "de" && v != "en") *error = "--lang wants cs, de or en, not \"" + v + "\"";
      // cs is 0, de 1 and en 2. A wrong language also gives 0 here, but the error check at the end
      // of the loop body ends the parse.
      o.lang = v == "de" ? 1 : v == "en" ? 2 : 0;
    } else if (take_value(args, &i, "--json-report", &v, error)) {
      if (error->empty() && v.empty()) *error = "--json-report needs a file";
      o.json_report = v;
    } else if (take_value(args, &i, "--window-title", &v, error)) {
      o.window_title = v;
    } else if (take_value(args, &i, "-C", &v, error)) {
      if (error->empty() && v.empty()) *error = "-C needs a folder";
      o.work_dir = v;
    } else if (take_value(args, &i, "--ui", &v, error)) {
      if (error->empty() && v != "qt" && v != "console") *error = "--ui wants qt or console, not \"" + v + "\"";
      out->ui_flag = v;
    } else {
      *error = "unknown argument \"" + a + "\"";
    }
    // The one place where an error from any branch ends the loop.
    if (!error->empty()) return false;
  }
  // Options that depend on each other are checked after the loop, so their order on the command
  // line does not matter.
  if (o.all_companies && !o.batch) {
    *error = "--all-companies is for --batch runs";
    return false;
  }
  // When both --old-data and --dry-run are given, the message names --old-data.
  if (o.all_companies && (o.old_data || o.dry_run)) {
    *error = o.old_data ? "--all-companies takes each company's folders from FIRMY, not --old-data"
                        : "--all-companies does not go with --dry-run";
    return false;
  }
  return true;
}

// The step options' lines come from step_usage(), the rest is written out here, so a new option in
// parse_transfer_args needs its own line in this text.
std::string transfer_usage() {
  return std::string("the year transfer 2014 -> 2015 (with no command), run in the new year's installation:\n"
         "  yearmove [--ui=qt|console] [-C DIR] [OPTIONS]   the options dialog in the window or the console\n"
         "  yearmove --batch [-C DIR] [OPTIONS]             unattended: no dialog, every question answered yes,\n"
         "                                                  every message on standard output\n"
         "  -C DIR                 run in DIR instead of the current folder\n"
         "  --old-settings DIR     previous year's settings folder (dir_s_uz)\n"
         "  --old-data DIR         previous year's data folder (dir_s)\n"
         "                         (both default to c:\\qb_soft\\jx2014v9\\..., else ...jx2014w\\...)\n"
         "  --first-period YYYYMM  first period of the new year (nobdobi, 201501)\n")
         + step_usage() +
         "  --set NAME=VALUE       a \"ccf\" folder variable (ccfcis, ccfnas, ccfcfi ...), over ICESTY.CFG\n"
         "  --window-title TEXT    the answer of the window-title question (otherwise its proposal)\n"
         "  --all-companies        (with --batch) every company of the new settings folder's FIRMY in turn:\n"
         "                         its data folder from its row, the previous year's from the previous\n"
         "                         year's FIRMY; each with its own section in prevod.log; the exit status\n"
         "                         is the worst of them\n"
         "  --dry-run              run the whole transfer on a scratch copy of the new year in a\n"
         "                         temporary folder and report it; both years stay as they are\n"
         "  --lang cs|de|en        the operator's language (txjazyk); the report and its summary speak it\n"
         "  --json-report FILE     also write the report as JSON to FILE (settings, steps, per-table\n"
         "                         counts, messages, the summary, the ending and the exit status)\n"
         "  --again                carry again into a new year already carried into (documents carried\n"
         "                         then are replaced by their current version, never doubled)\n"
         "  Without --batch these options are the dialog's proposals.\n"
         "  Every run writes its report to prevod.log in the working folder; the console and the\n"
         "  batch run print it at the end, its summary as the last lines. Exit status: 0 done,\n"
         "  1 done with errors or ended early (the last line says which), 2 cancelled or wrong arguments.\n";
}

}  // namespace ym
