// The year transfer: the run's shared state and its steps.
//
// The main line (yearmove/startup.cc) sets the environment and the
// application-wide variables, shows the options dialog, resolves the run's
// folders and periods into its Run and then calls the steps of the step
// table (yearmove/steps.h) in their order. Every step reads the folders and
// periods from the Run, opens its tables through qb.use, shows its messages
// through qb.oznam/jistota and wait windows through the UI, and records what
// it did in the run's Report. A step returns false when the run must end
// early.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/value.h"

namespace qb_class {
class QbProc;
}
namespace xb {
class Session;
class Table;
class VarRegistry;
}

namespace ym {

// A text of the report, put in the run's language when the report is
// written: a key of the text table (its Czech wording, %1 ... %9 standing
// for the parts) with its parts, or a literal that stays as it is (a name,
// a number, a path, an engine message). A string literal is a key, a
// std::string a literal.
class Say {
 public:
  Say() : kind_(kLiteral) {}
  Say(const char* key) : kind_(kKey), text_(key) {}
  Say(const char* key, std::vector<Say> parts) : kind_(kKey), text_(key), parts_(std::move(parts)) {}
  Say(std::string literal) : kind_(kLiteral), text_(std::move(literal)) {}
  // The parts one after another, sep between them.
  static Say join(std::vector<Say> parts, std::string sep = "");
  static Say lit(std::string text) { return Say(std::move(text)); }
  // A text given in the three languages, not looked up.
  static Say three(std::string cz, std::string de, std::string en);
  bool empty() const { return kind_ == kLiteral && text_.empty(); }
  // txjazyk 0 Czech, 1 German, 2 English; sest_en: English. Keys the table
  // lacks are added to *missing when given.
  std::string in(int txjazyk, bool sest_en = false, std::vector<std::string>* missing = nullptr) const;
  // The English form: the machine text of the JSON report.
  std::string en() const { return in(2); }

 private:
  enum Kind { kKey, kLiteral, kJoin, kGiven };
  Kind kind_;
  std::string text_;  // the key, the literal, the separator or the Czech text
  std::vector<Say> parts_;
};

// The report of one run, written to prevod.log in the working folder, in
// the run's language (Czech unless language() says otherwise).
class Report {
 public:
  // txjazyk 0 Czech, 1 German, 2 English; sest_en: English.
  void language(int txjazyk, bool sest_en = false) {
    txjazyk_ = txjazyk;
    sest_en_ = sest_en;
  }
  void setting(const std::string& name, const std::string& value);
  // A part of the current stage (a table, a phase), opened by a step
  // function; before any stage it opens a section of its own.
  void step(const Say& name);
  // A section of the run: the main line opens one for the start-up and one
  // before each step function it calls.
  void stage(const Say& name);
  // Rows of one table in the current step.
  void table(const Say& name, uint64_t read, uint64_t carried, uint64_t dropped);
  void count(const Say& what, uint64_t n);  // documents carried, lines linked ...
  void message(const Say& kind, const Say& text);
  void rewritten(const std::string& table);  // a new-year table whose file was rewritten
  // Documents of one kind carried (summed per kind, in the order the kinds
  // first came), for the summary.
  void carried(const std::string& kind, uint64_t n);
  // A warning the operator was shown; kept for the summary while the steps
  // run (see collect_warnings), ignored otherwise.
  void warning(const std::string& text);
  void collect_warnings(bool on) { collect_ = on; }
  // The summary of the run: its lines come after the rewritten tables, just
  // before the ending.
  void summary(std::vector<Say> lines) { summary_ = std::move(lines); }
  // How the run ended: "done", "done with errors: ...", "ended early ..." or
  // "cancelled: ..." (as ending() gives it in English).
  void end(const Say& how);
  std::string text() const;
  // Keys of the texts in the report that the text table lacks.
  std::vector<std::string> untranslated() const;
  // Writes the report (UTF-8) crash-safe to path.
  void write(const std::string& path) const;
  // The same report as one JSON object (UTF-8) with English machine texts
  // and, under "text" (or "..._text"), the same in the report's language:
  // "head", "settings" (name to value), "stages" (each with its "name" and
  // "items": parts, tables with their rows read, carried and dropped,
  // counts, notes, messages), "rewritten", "carried" (kind to documents),
  // "warnings", "summary", "ending", "outcome" ("done", "done with errors",
  // "ended early", "cancelled" or "unfinished") and "exit_status".
  std::string json(int exit_status) const;
  void write_json(const std::string& path, int exit_status) const;

  // A line of the report's head (start time, working folder, mode).
  void header(const Say& line);
  // A free line in the current step.
  void note(const Say& text);
  // How the run ended, in English ("" while it runs); ended() as given.
  const std::string& ending() const { return end_en_; }
  const Say& ended() const { return end_; }
  const std::vector<std::pair<std::string, uint64_t>>& carried_kinds() const { return carried_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Where the summary says the log lies ("" before the summary).
  const std::string& summary_log() const { return log_; }
  void set_log(const std::string& path) { log_ = path; }

 private:
  std::string render(std::vector<std::string>* missing) const;
  std::string in(const Say& s, std::vector<std::string>* missing = nullptr) const {
    return s.in(txjazyk_, sest_en_, missing);
  }
  std::vector<std::pair<std::string, uint64_t>> carried_;
  std::vector<std::string> warnings_;
  std::vector<Say> summary_;
  bool collect_ = false;
  std::string log_;
  // A line of the text: head, then body with its continuation lines
  // indented by pad.
  struct Line {
    Say head, body;
    std::string pad;
  };
  // An item of the JSON report: its machine fields (without the braces) and
  // the texts shown beside them (a message's kind).
  struct Item {
    std::string fields;
    Say text, kind;
  };
  struct Stage {
    Say name;
    std::vector<Item> items;
  };
  void item(std::string fields, const Say& text, const Say& kind = Say());

  int txjazyk_ = 0;
  bool sest_en_ = false;
  std::vector<Stage> stages_;
  std::vector<Line> lines_;
  std::vector<std::pair<std::string, std::string>> settings_;
  std::vector<Say> head_;
  std::vector<std::string> rewritten_;
  Say end_;
  std::string end_en_;
  bool in_stage_ = false;
};

class CarriedRows;
class WorkCopies;
struct DocumentSteps;

// A run of the transfer: the framework it works through, its report, and
// its state. The variable registry stays the boundary to the dialog,
// ICESTY.CFG and the framework; the steps read the folders and periods from
// here, resolved once after the dialog.
struct Run {
  Run(qb_class::QbProc& q, xb::VarRegistry& v, Report& r) : qb(q), vars(v), report(r) {}

  qb_class::QbProc& qb;
  xb::VarRegistry& vars;
  Report& report;
  // The rows an earlier run carried into this new year (null: none), which
  // this run replaces instead of adding them again; and the rows this run
  // carries (null: not kept).
  CarriedRows* earlier = nullptr;
  CarriedRows* carried = nullptr;

  // The folders, each with its trailing backslash, as the package writes
  // them: the previous year's data (dir_s) and settings (dir_s_uz), the new
  // year's data (dir_n, else ccfcis) and settings (ccfnas).
  std::string old_data, old_settings, new_data, new_settings;
  // The first period of the new year (nobdobi) and the last of the closing
  // year (uobdobi), year * 100 + month.
  int first_period = 201501, last_period = 201412;
  // What the document steps share: KODYP and the journal lines of the new
  // periods (made by the KODYP step).
  std::shared_ptr<DocumentSteps> documents;
  // The WorkCopies that the copies of xappe leave their work file to (null:
  // each copy writes it at once).
  WorkCopies* work_copies = nullptr;

  // Reads the folders and periods from the variables.
  void resolve();
  // The run's data session (the framework's current one).
  xb::Session& session() const;
  // Whether a table file (a package path, with or without .dbf) exists.
  bool file_exists(const std::string& file) const;
  // A package path as the file system has it, for messages (see shown_path).
  std::string shown(const std::string& text) const;
};

// The previous year's tables that the code-list step copies, with the index
// flag of each copy, in their order; those a run cannot go without (a copy
// that fails ends the run).
struct CodeListCopy {
  const char* name;
  bool index;
  bool needed;
};
std::vector<CodeListCopy> code_list_copies();
// The invoice side tables that the invoice step copies whole.
const std::vector<const char*>& invoice_side_tables();

// What several steps share; the steps themselves are in yearmove/steps.h.
//
// xappe (table name, index flag; yearmove/xappe.cc): copies one table of the
// previous year's data or settings folder over the new year's through the
// work file xappe.dbf. Returns whether the new table (alias NOVY) is open
// afterwards.
bool xappe(Run& run, const std::string& table, bool index = false);
// While one lives, the copies of xappe carry their rows straight from the
// previous year's table into the new one and leave the work file to it:
// finish() writes the work file once, as the last copy would have left it.
// One made while another stands leaves everything to that one.
class WorkCopies {
 public:
  explicit WorkCopies(Run& run);
  ~WorkCopies();
  WorkCopies(const WorkCopies&) = delete;
  WorkCopies& operator=(const WorkCopies&) = delete;
  // The copy whose rows the work file is to hold: the previous year's
  // table, and whether rows marked deleted were left out.
  void defer(const std::string& source, bool skip_deleted);
  // Writes the work file of the last copy deferred; a failure is logged
  // (the copies themselves are done).
  void finish();

 private:
  Run& run_;
  bool inner_;
  std::string source_;
  bool skip_deleted_ = false;
};
// A folder text of the package (with a file name) as the file system has
// it, for messages; a folder keeps its trailing separator.
std::string shown_path(const qb_class::QbProc& qb, const std::string& text);

// A unique name: "_" and nine characters from the date and time, different
// for every call within a run.
std::string unique_name();

// The bank-account conversion of the new year's tables (the last step).
void prevest_ucty(Run& run);
// The period of a date: year * 100 + month; the empty date gives 0.
int obdobi(const xb::Value& date);
std::string uprav_ucet(const std::string& account);
// The account fields that prevest_ucty converts in a table, applied to one
// record buffer of it; the document and copy steps convert the rows they
// carry, so that the conversion finds them done.
class AccountFields {
 public:
  AccountFields(const std::string& table, const xb::Table& t);
  // True when a field changed.
  bool apply(xb::Table& t, char* rec) const;

 private:
  std::vector<int> fields_;
};

// The options dialog: edits the bound variables and sets volba (1 transfer,
// 2 end). Returns volba.
int i2012wp(Run& run);

}  // namespace ym
