// Transfer of settings and code lists: the structure step (structure repair,
// re-indexing, users, program settings, companies), the code-list step with
// its new-year resets, and xappe, the table copy they share with the
// document step.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "engine/tableops.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"
#include "soubory/dictionary.h"
#include "soubory/oprava.h"
#include "yearmove/index_aside.h"
#include "yearmove/prevod.h"
#include "yearmove/progress.h"

namespace ym {
namespace {

using qb_class::QbProc;
using xb::Value;

// Constants that name the new year.
constexpr double kFirstIssuedInvoice = 215001;
constexpr double kFirstAdvanceInvoice = 2158001;
constexpr double kFirstPenaltyInvoice = 2159001;

// Also makes the framework's session the current one when datses names it, so a call can switch
// sessions; with datses below 1 the current session stays.
xb::Session& qb_session(QbProc& qb) {
  if (qb.datses >= 1) qb_class::set_datasession(qb.datses);
  return qb_class::current_session();
}

// The fallback is used when the variable is not a character one; a character variable that is
// empty does not fall back.
std::string folder_var(const xb::VarRegistry& v, const char* name, const char* fallback = "") {
  return xb::paths::addbs(v.type(name) == 'C' ? v.get_str(name) : std::string(fallback));
}

std::string new_data_folder(const xb::VarRegistry& v) {
  if (v.type("dir_n") == 'C') return xb::paths::addbs(v.get_str("dir_n"));
  return folder_var(v, "ccfcis", "DATA\\");
}

std::string settings_folder(const xb::VarRegistry& v) { return folder_var(v, "ccfnas", "DATA_NAST\\"); }

bool file_exists(QbProc& qb, const std::string& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(qb.table_path(file), ec);
}

// Changes the letters a to z alone; the bytes of accented letters pass through unchanged.
std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string trim(const std::string& s) { return qb_class::trim_text(s); }

// The first period of the new year as year * 100 + month, rounded so that the whole-number
// arithmetic on it holds; 201501 when the variable gives none.
double nobdobi(const xb::VarRegistry& v) { return std::round(v.get_num("nobdobi", 201501)); }

// Null when the copy left the table closed. The pointer must not be used after NOVY is closed,
// which the next xappe does first.
xb::WorkArea* novy(QbProc& qb) { return qb_session(qb).find("NOVY"); }

// Collects the writes of one row: fields that the table lacks are passed
// over (the structure repair gives every table its fields; a table left in
// an older structure keeps what it has).
class RowWrite {
 public:
  explicit RowWrite(xb::WorkArea& w) : w_(w) {}
  // Only queues the value; nothing reaches the table until write(), so a chain that does not end
  // in write() is lost.
  RowWrite& set(const char* field, Value v) {
    int i = w_.table().field_index(field);
    if (i >= 0) out_.push_back({i, std::move(v)});
    return *this;
  }
  RowWrite& num(const char* field, double n) { return set(field, Value::Number(n)); }
  // Sends the queued fields to the row that is current now, not the one that was current at set().
  // The queue is emptied, so the object can be used again.
  void write() {
    if (!out_.empty()) w_.replace_many(out_);
    out_.clear();
  }

 private:
  xb::WorkArea& w_;
  std::vector<std::pair<int, Value>> out_;
};

// A missing field and one that is not a number both give 0, so callers cannot tell them from a
// stored 0.
double num_of(xb::WorkArea& w, const char* field) {
  int i = w.table().field_index(field);
  if (i < 0) return 0;
  Value v = w.get(i);
  return v.is_number() ? v.as_double() : 0;
}

std::string text_of(xb::WorkArea& w, const char* field) {
  int i = w.table().field_index(field);
  return i < 0 ? std::string() : trim(w.get(i).str);
}

bool logical_of(xb::WorkArea& w, const char* field) {
  int i = w.table().field_index(field);
  return i >= 0 && w.get(i).logical();
}

// Applies fn to every visible row of the area.
template <class Fn>
void each_row(xb::WorkArea& w, Fn fn) {
  // fn must leave the area on the row it was given, since skip(1) goes on from there. The area
  // ends at end of file.
  for (w.go_top(); !w.eof(); w.skip(1)) fn(w);
}

// Moves the area to its first visible row, or to end of file when there is none.
bool has_rows(xb::WorkArea& w) {
  w.go_top();
  return !w.eof();
}

// Compares the trimmed text exactly, case included. The walk has no early end and leaves the area
// at end of file, so callers have to position it again before writing.
bool any_row(xb::WorkArea& w, const char* field, const std::string& value) {
  bool found = false;
  each_row(w, [&](xb::WorkArea& a) { found = found || text_of(a, field) == value; });
  return found;
}

// The browse window over an open work area: its visible rows, all fields or
// the named ones.
class AreaBrowse : public ui::BrowseSource {
 public:
  // The record numbers are taken once, here. An edit in the window therefore cannot move or drop a
  // line, even if it changes the index order or the visibility of the row.
  AreaBrowse(xb::WorkArea& w, const std::vector<std::string>& names) : w_(w) {
    const xb::Table& t = w.table();
    if (names.empty()) {
      for (int i = 0; i < t.field_count(); ++i) cols_.push_back(i);
    } else {
      for (const auto& n : names)
        if (int i = t.field_index(n); i >= 0) cols_.push_back(i);
    }
    each_row(w, [&](xb::WorkArea& a) { rows_.push_back(a.recno()); });
  }
  int columns() override { return int(cols_.size()); }
  std::string column_name(int col) override { return field(col).name; }
  xb::Type column_type(int col) override {
    switch (field(col).type) {
      case 'N': case 'F': case 'I': case 'B': return xb::Type::Number;
      case 'Y': return xb::Type::Currency;
      case 'L': return xb::Type::Logical;
      case 'D': return xb::Type::Date;
      case 'T': return xb::Type::DateTime;
      default: return xb::Type::Char;
    }
  }
  int column_width(int col) override { return field(col).is_memo() ? 20 : field(col).len; }
  int64_t rows() override { return int64_t(rows_.size()); }
  // Reading a cell moves the row pointer of the area, which is one reason why browse() puts it
  // back afterwards.
  Value get(int64_t row, int col) override {
    w_.go(rows_[size_t(row)]);
    return w_.get(cols_[size_t(col)]);
  }
  // An engine error does not leave the window: the edit is refused with false, and error() gives
  // the reason.
  bool set(int64_t row, int col, const Value& v) override {
    try {
      w_.go(rows_[size_t(row)]);
      w_.replace(cols_[size_t(col)], v);
      return true;
    } catch (const xb::Error& e) {
      error_ = e.what();
      return false;
    }
  }
  std::string error() override { return error_; }

 private:
  const xb::Field& field(int col) const { return w_.table().fields()[size_t(cols_[size_t(col)])]; }
  xb::WorkArea& w_;
  std::vector<int> cols_;
  std::vector<uint32_t> rows_;
  std::string error_;
};

void browse(QbProc& qb, xb::WorkArea& w, const std::string& caption, const std::vector<std::string>& cols = {}) {
  // Noted before AreaBrowse is made, because its constructor walks the area to the end. Afterwards
  // the area returns to this row, or to the top if it stood at end of file or the row is gone.
  uint32_t at = w.recno();
  bool eof = w.eof();
  AreaBrowse src(w, cols);
  // The window is editable: the operator is told where the changes go.
  qb.ui().browse(src, caption + " – změny se ukládají do nového roku");
  if (!eof && at >= 1 && at <= w.reccount()) w.go(at);
  else w.go_top();
}

// The new table opened shared with its index when the copy left it closed.
xb::WorkArea* open_fallback(Run& run, const std::string& name) {
  QbProc& qb = run.qb;
  if (xb::WorkArea* w = novy(qb)) return w;
  if (!qb.use("NOVY", new_data_folder(qb.vars()) + name, true, false)) return nullptr;
  return novy(qb);
}

// Keeps the first row of a settings table current; a table that came over
// empty gets one blank row so that its new-year values stand.
void settings_row(Run& run, xb::WorkArea& w, const std::string& name) {
  // An area already on a row is left there; after xappe that is the last row, as the copy ends
  // with go_bottom. A blank row is added only when no row is visible.
  if (w.reccount() > 0 && !w.eof()) return;
  w.go_bottom();
  if (!w.eof()) return;
  w.append_blank();
  run.report.note(name + ": the copied table had no row; a blank row was added for the new year's values");
}

void dod_resets(Run& run, xb::WorkArea& w) {
  QbProc& qb = run.qb;
  xb::VarRegistry& v = qb.vars();
  settings_row(run, w, "DOD");
  double nob = nobdobi(v);
  // Period 0 of the new year: 201501 gives 201500.
  double year0 = std::floor(nob / 100) * 100;
  double u1 = num_of(w, "DOBDU1"), u2 = num_of(w, "DOBDU2");
  // The old values are kept in variables before DOBDU1 and DOBDU2 are overwritten below.
  // mrcesty_row reads them much later, so DOD has to be handled before MRCESTY.
  v.set("mr_obdu1", Value::Number(u1, 0));
  v.set("mr_obdu2", Value::Number(u2, 0));
  RowWrite r(w);
  for (const char* f : {"DOBD", "DOBDP", "DOBDB", "DOBDD", "DOBDO", "DOBDU", "DOBDP_POR", "DOBDB_POR"}) r.num(f, nob);
  for (const char* f : {"DOBDZP", "DOBDZB", "DOBDZD", "DOBDZO"}) r.num(f, year0);
  // The closing business year moves to DOBDS1 and DOBDS2, and the next one is a year, that is 100,
  // further: DOBDU1 201401 leaves 201401 in DOBDS1 and becomes 201501.
  r.num("DOBDS1", u1).num("DOBDS2", u2);
  // An unset business year (0) stays unset rather than becoming period 100.
  r.num("DOBDU1", u1 != 0 ? u1 + 100 : 0).num("DOBDU2", u2 != 0 ? u2 + 100 : 0);
  r.num("DSFAO", 1).num("DSFAD", 1).num("DCDOK", 1);
  r.num("DSD1", 15).num("DSD2", 21).num("DSD3", 10);
  r.num("DSD1A", 14).num("DSD2A", 20).num("DSD3A", 0);
  r.num("DSD1B", 0).num("DSD2B", 0).num("DSD3B", 0);
  r.num("DCZAPOC", 1);
  r.set("DCKNIHAS", Value::Char(folder_var(v, "dir_s")));
  r.num("VER_STRU", soubory::kStructureVersion);
  r.set("POSL_DOKL", Value::Char(""));
  // Written before the title is asked for, so the new-year values do not wait for the operator.
  r.write();
  std::string title = qb.ui().input_box("Název okna:", "OK", text_of(w, "FMTEXT"));
  // Whatever the input box returns is stored, an empty text included.
  RowWrite(w).set("FMTEXT", Value::Char(title)).write();
}

// The three invoice numbers are constants and do not follow nobdobi, so another year needs them
// changed by hand.
void dodf_resets(Run& run, xb::WorkArea& w) {
  settings_row(run, w, "DODF");
  RowWrite(w)
      .num("DFAK", kFirstIssuedInvoice)
      .num("DFAZ", kFirstAdvanceInvoice)
      .num("DFAP", kFirstPenaltyInvoice)
      .num("DCDDPL", 1)
      .write();
}

// Raises rates between the fixed steps to the next one: 20 becomes 21, while 14 and 10 become 15.
// Rates of 0, 15, 21 and above stay, so a second pass changes nothing.
void ccenik_rates(xb::WorkArea& w) {
  each_row(w, [](xb::WorkArea& a) {
    double r = num_of(a, "CSAZ");
    if (r > 15 && r < 21) RowWrite(a).num("CSAZ", 21).write();
    else if (r > 0 && r < 15) RowWrite(a).num("CSAZ", 15).write();
  });
}

// Adds the kinds AP and BP only where no visible row has them, so repeating the step makes no
// duplicates. append_blank makes the new row current, and RowWrite then fills that row.
void dandok_rows(xb::WorkArea& w) {
  if (!any_row(w, "DRUDD", "AP")) {
    w.append_blank();
    RowWrite(w)
        .set("DRUDD", Value::Char("AP"))
        .set("NAZDD", Value::Char("Nákup-režim PDP"))
        .set("SMEDD", Value::Char("N"))
        .set("PDP_ANO", Value::Logical(true))
        .set("VYP_DPH", Value::Logical(true))
        .num("R9_PR1", 44).num("R9_PR2", 43).num("R9_OD1", 11).num("R9_OD2", 10)
        .write();
  }
  if (!any_row(w, "DRUDD", "BP")) {
    w.append_blank();
    RowWrite(w)
        .set("DRUDD", Value::Char("BP"))
        .set("NAZDD", Value::Char("Prod.-režim PDP"))
        .set("SMEDD", Value::Char("P"))
        .set("PDP_ANO", Value::Logical(true))
        .num("R9_PR0", 25).num("R9_PR1", 25).num("R9_PR2", 25)
        .write();
  }
}

// The two rows go only into a table without visible rows; a list that came over filled is left as
// it is.
void pdp_cis_rows(xb::WorkArea& w) {
  if (has_rows(w)) return;
  w.append_blank();
  RowWrite(w).num("ID_PLN", 1).set("KOD_PLN", Value::Char("4")).set("NAZEV", Value::Char("stav.,mont.práce"))
      .set("JEDNOTKA", Value::Char("")).write();
  w.append_blank();
  RowWrite(w).num("ID_PLN", 2).set("KOD_PLN", Value::Char("5")).set("NAZEV", Value::Char("dle přílohy č.5"))
      .set("JEDNOTKA", Value::Char("kilogram")).write();
}

// A table without visible rows gets the single kind OD. Otherwise CISLO returns to 0, and rows
// already at 0 are not written again.
void drudokl_rule(xb::WorkArea& w) {
  if (!has_rows(w)) {
    w.append_blank();
    RowWrite(w).set("DRUH", Value::Char("OD")).set("NAZEV", Value::Char("Ostatní doklady")).write();
    return;
  }
  each_row(w, [](xb::WorkArea& a) {
    if (num_of(a, "CISLO") != 0) RowWrite(a).num("CISLO", 0).write();
  });
}

void pokl_resets(xb::WorkArea& w, double nob) {
  each_row(w, [nob](xb::WorkArea& a) {
    RowWrite(a).num("CISPOP", 0).num("CISPOV", 0).num("OBDJP", nob).num("OBDJP_POR", nob).write();
  });
}

void uctyb_resets(xb::WorkArea& w, double nob) {
  each_row(w, [nob](xb::WorkArea& a) {
    RowWrite r(a);
    // The balance in ZUSTUC becomes the opening value of the year in POC_ROK. The second pair is
    // carried only for rows with CIZMUC set, so POC_ROKM of the others keeps what was copied.
    r.num("OBDJB", nob).num("OBDJB_POR", nob).num("POC_ROK", num_of(a, "ZUSTUC"));
    if (logical_of(a, "CIZMUC")) r.num("POC_ROKM", num_of(a, "ZUSTMUC"));
    r.write();
  });
}

void drufakt_resets(xb::WorkArea& w, double nob) {
  each_row(w, [nob](xb::WorkArea& a) { RowWrite(a).num("CISFA", 0).num("OBDJF", nob).write(); });
}

void mrcesty_row(Run& run, xb::WorkArea& w) {
  xb::VarRegistry& v = run.qb.vars();
  double u1 = v.get_num("mr_obdu1"), u2 = v.get_num("mr_obdu2");
  // The closing year from the period that dod_resets saved: 201401 gives 2014.
  double rok = std::floor(u1 / 100);
  std::string dir_s = folder_var(v, "dir_s");
  // The new year's own table (no previous-year file) may already list the
  // previous year from an earlier run.
  bool listed = false;
  each_row(w, [&](xb::WorkArea& a) {
    listed = listed || (num_of(a, "MROK") == rok && xb::paths::same_text(text_of(a, "MCESTA"), dir_s));
  });
  if (listed) return;
  w.append_blank();
  RowWrite(w).num("MROK", rok).set("MCESTA", Value::Char(dir_s)).num("DOBDU1", u1).num("DOBDU2", u2).write();
}

enum class After {
  kNone,
  kDod,
  kDodf,
  kCcenik,
  kVstup,
  kNastVf,
  kDandok,
  kPdpCis,
  kDrudokl,
  kPokl,
  kUctyb,
  kDrufakt,
  kNastimp,
  kMrcesty,
};

struct CodeList {
  const char* name;
  // Handed to xappe as its index flag and, through code_list_copies, to the check before the run.
  bool index;
  // Chooses the action in after_copy and also decides whether the run may go on without the table.
  After after;
};

// The order is the order of the copies. DOD has to stay ahead of MRCESTY, whose row is made from
// the periods saved while DOD is handled.
constexpr CodeList kCodeLists[] = {
    {"DOD", false, After::kDod},       {"DODF", false, After::kDodf},
    {"FILTRY", false, After::kNone},   {"CFG_FORM", false, After::kNone},
    {"UDOD", false, After::kNone},     {"DODN", false, After::kNone},
    {"DOD_XML", false, After::kNone},  {"MENY", true, After::kNone},
    {"AFM", true, After::kNone},       {"FAKTVZ", false, After::kNone},
    {"CCENIK", false, After::kCcenik}, {"PREDKB", false, After::kNone},
    {"UHRADYK", false, After::kNone},  {"DANEJ", false, After::kNone},
    {"VSTUP", false, After::kVstup},   {"NAST_VF", true, After::kNastVf},
    {"SYUCTY", true, After::kNone},    {"ANUCTY", true, After::kNone},
    {"STR", true, After::kNone},       {"UZAKAZ", true, After::kNone},
    {"DANDOK", true, After::kDandok},  {"PDP_CIS", true, After::kPdpCis},
    {"DRUDOKL", true, After::kDrudokl}, {"VYSL1", true, After::kNone},
    {"VYSL2", true, After::kNone},     {"ROZV1", true, After::kNone},
    {"ROZV2", true, After::kNone},     {"CFLOW1", true, After::kNone},
    {"CFLOW2", true, After::kNone},    {"POKL", true, After::kPokl},
    {"UCTYB", true, After::kUctyb},    {"DRUFAKT", true, After::kDrufakt},
    {"NASTIMP", false, After::kNastimp}, {"FA_VZORY", false, After::kNone},
    {"DO_VZORY", false, After::kNone}, {"OST_AKCE", false, After::kNone},
    {"BLOKYPOH", false, After::kNone}, {"MRCESTY", false, After::kMrcesty},
};

// Ends the run: the table that had to be carried was not.
bool failed_table(Run& run, const std::string& name) {
  // Returns false in each case, so that a caller can show the message and end the run in one
  // statement.
  run.qb.mb("Soubor " + name + " - Převod se nazdařil.");
  return false;
}

// What follows one copy of the code-list step; false ends the run.
bool after_copy(Run& run, const CodeList& c) {
  QbProc& qb = run.qb;
  double nob = nobdobi(qb.vars());
  // Null when the copy did not leave the table open. The cases differ in their answer: DOD, DODF,
  // CCENIK and DANDOK end the run, some are passed over, and the rest open the new year's own
  // table through open_fallback.
  xb::WorkArea* w = novy(qb);
  switch (c.after) {
    case After::kNone:
      return true;
    case After::kDod:
      if (!w) return failed_table(run, c.name);
      dod_resets(run, *w);
      return true;
    case After::kDodf:
      if (!w) return failed_table(run, c.name);
      dodf_resets(run, *w);
      return true;
    case After::kCcenik:
      if (!w) return failed_table(run, c.name);
      ccenik_rates(*w);
      return true;
    case After::kDandok:
      if (!w) return failed_table(run, c.name);
      dandok_rows(*w);
      return true;
    case After::kVstup:
      if (w) browse(qb, *w, c.name);
      return true;
    case After::kNastVf:
      if (w) {
        // The copy leaves the area on its last row; browse() returns to the row it found, so this
        // makes the first row current before and after the window.
        w->go_top();
        browse(qb, *w, c.name);
      }
      return true;
    case After::kNastimp:
      if (w) browse(qb, *w, c.name, {"NAZEV", "TYPIMP", "SOUBEX", "SOUBVF", "SOUBUC"});
      return true;
    case After::kDrudokl:
      if (w) drudokl_rule(*w);
      return true;
    case After::kPdpCis:
      if ((w = open_fallback(run, c.name))) {
        pdp_cis_rows(*w);
        qb_session(qb).close("NOVY");
      }
      return true;
    case After::kPokl:
      if ((w = open_fallback(run, c.name))) pokl_resets(*w, nob);
      return true;
    case After::kUctyb:
      if ((w = open_fallback(run, c.name))) uctyb_resets(*w, nob);
      return true;
    case After::kDrufakt:
      if ((w = open_fallback(run, c.name))) drufakt_resets(*w, nob);
      return true;
    case After::kMrcesty:
      if ((w = open_fallback(run, c.name))) mrcesty_row(run, *w);
      return true;
  }
  return true;
}

// Users, program settings or companies carried from the previous settings
// folder (structure step 5-7).
void carry_settings_table(Run& run, const char* flag, const std::string& name) {
  QbProc& qb = run.qb;
  xb::VarRegistry& v = qb.vars();
  if (!v.get_bool(flag, false)) return;
  std::string old_dir = folder_var(v, "dir_s_uz");
  std::string file = qb_class::trim_text(name);
  std::string lower = file;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (!file_exists(qb, old_dir + lower + ".dbf")) {
    qb.ui().wait_window("Není soubor " + shown_path(qb, old_dir + lower + ".dbf"), ui::Wait::For(2));
    return;
  }
  // The result is not needed here, because the lookup of NOVY below tells whether the table is
  // open.
  xappe(run, name);
  xb::WorkArea* w = novy(qb);
  if (!w) return;
  try {
    if (name == "PRG_NAST") {
      // The copied row brings the STRU_NAST of the previous year, so the current version is
      // written over it.
      RowWrite(*w).num("STRU_NAST", soubory::kSettingsVersion).write();
    } else {
      // Removes rows marked deleted for good. It relies on xappe having opened NOVY exclusively.
      xb::pack(*w);
      if (name == "FIRMY") browse(qb, *w, name);
    }
  } catch (const xb::Error& e) {
    // The error is logged and shown but not passed on, so the remaining settings tables still get
    // their turn.
    qb.chyba(e.code(), e.what(), "PREVOD_CIS", false);
    qb.oznam("Soubor " + name + ": " + e.what());
  }
}

}  // namespace

std::string shown_path(const QbProc& qb, const std::string& text) {
  std::string t = qb_class::trim_text(text);
  if (t.empty()) return t;
  std::string p = qb.work_file(t);
  // Puts the separator back if work_file dropped it, so that a folder can still be told from a
  // file in a message.
  if ((t.back() == '\\' || t.back() == '/') && (p.empty() || p.back() != '/')) p += '/';
  return p;
}

// Replaces all rows of the new year's table by way of a work file: previous year to xappe.dbf,
// then xappe.dbf into the emptied table. Engine errors are reported here and do not reach the
// caller, who has to look at the result or at NOVY.
bool xappe(Run& run, const std::string& table, bool index) {
  QbProc& qb = run.qb;
  xb::Session& s = qb_session(qb);
  // Closes whatever the session has open, so work area pointers from before the call are no longer
  // valid.
  s.close_all();
  xb::VarRegistry& v = qb.vars();
  std::string name = ascii_upper(trim(table));
  // These three live in the settings folders; any other name is taken from the data folders.
  bool settings = name == "UZIVATEL" || name == "PRG_NAST" || name == "FIRMY";
  std::string src = settings ? folder_var(v, "dir_s_uz") : folder_var(v, "dir_s");
  std::string dst = settings ? settings_folder(v) : new_data_folder(v);
  if (!file_exists(qb, src + name)) {
    qb.mb("Soubor ve starém roce " + shown_path(qb, src + name) + " nebyl nalezen !",
          ui::kBoxOk + ui::kIconInformation, "Převod");
    return false;
  }
  if (!qb.use("NOVY", dst + name, index, true)) return false;
  // True here means only that NOVY is open: no row has been copied and the table keeps its own.
  if (!qb.use("STARY", src + name, index, true)) return true;
  xb::WorkArea& nw = *s.find("NOVY");
  xb::WorkArea& old = *s.find("STARY");
  std::string work = qb.work_file("xappe.dbf");
  // Set once the new table has lost its rows. The work file is complete by then, so an error in
  // copy_to leaves the new table's rows untouched.
  bool emptied = false;
  IndexAside ix;
  try {
    // The count of records in the file. The report takes the difference to the rows appended as
    // dropped: 120 records with 115 appended give 5.
    uint32_t physical = old.reccount();
    // The engine copies the table whole: the window shows the table, its
    // rows counted when they stand in the new year.
    RowProgress progress(qb.ui(), name, physical);
    {
      // The rows stay in the previous year's table: the work copy is scratch.
      xb::io::ScratchWrites scratch;
      xb::copy_to(old, work);
    }
    if (nw.reccount() > 0) xb::zap(nw);
    emptied = true;
    // The index is set aside while the rows are appended and built once afterwards, which saves
    // its upkeep row by row.
    ix.drop(nw);
    xb::AppendStats st = xb::append_from_file(nw.table(), work);
    progress.add(physical);
    nw.table().flush_later();
    if (ix.dropped()) {
      ix.rebuild(nw);
    } else if (index) {
      // No index was set aside, so the tags are built again from their own definitions, if the
      // table has any.
      std::vector<xb::TagDef> tags = xb::tag_defs(nw);
      if (!tags.empty()) xb::build_tags(nw, tags);
    }
    // Leaves NOVY on its last row, where settings_row and the PRG_NAST version stamp expect a
    // current row.
    nw.go_bottom();
    run.report.table(name, physical, st.appended, physical - st.appended);
    run.report.rewritten(dst + name);
  } catch (const xb::Error& e) {
    qb.chyba(e.code(), e.what(), "XAPPE", false);
    std::string text = "Soubor " + name + " se nepodařilo převést (" + e.what() + ").";
    if (emptied) text += "#Tabulka minulého roku zůstala, jak byla.";
    if (ix.dropped()) {
      try {
        // The index was set aside before the error, so it is rebuilt over whatever rows the table
        // now has. A second error is only logged, and the operator still gets the first message.
        ix.rebuild(nw);
      } catch (const xb::Error& e2) {
        qb.chyba(e2.code(), e2.what(), "XAPPE", false);
      }
    }
    qb.oznam(text);
    // The copy did not go through: the caller sees NOVY closed, as when
    // nothing was done (a table the run needs ends it).
    s.close("NOVY");
  }
  return s.used("NOVY");
}

// Repairs and re-indexes the new year's tables first and carries the settings tables afterwards,
// so their rows arrive in tables whose structure has been dealt with. It returns true even when
// tables failed, and the failures are counted in the report.
bool step_structures(Run& run) {
  QbProc& qb = run.qb;
  xb::VarRegistry& v = qb.vars();
  run.report.step("Struktury");
  v.set("cesta_data", Value::Char(folder_var(v, "ccfcis", "DATA\\")));
  v.set("cappuziv", Value::Char(settings_folder(v) + "UZIVATEL"));
  v.set("lnoprava_struktur", Value::Number(0, 0));

  // Empties the session in use, switches to session 1 and empties that too, so the repair meets no
  // table still open here. datses is set along with it, otherwise qb_session would switch back.
  auto session_one = [&] {
    qb_class::current_session().close_all();
    qb_class::set_datasession(1);
    qb.datses = 1;
    qb_class::current_session().close_all();
  };
  // A repair that did not run is noted as skipped, which keeps it apart from one that checked 0
  // tables.
  auto record = [&](const char* what, const soubory::RepairSummary& sum) {
    if (!sum.ran) {
      run.report.note(std::string(what) + ": skipped");
      return;
    }
    run.report.count(std::string(what) + ": tables checked", uint64_t(sum.checked));
    if (sum.failed) run.report.count(std::string(what) + ": tables failed", uint64_t(sum.failed));
  };

  session_one();
  record("structure repair of the settings tables", soubory::vseoprav(qb, false));
  session_one();
  // 0 stood for the settings pass; this value has to be set before the two passes over the data
  // tables.
  v.set("lnoprava_struktur", Value::Number(1, 0));
  record("structure repair of the data tables", soubory::vseoprav(qb, false));
  qb_class::current_session().close_all();
  record("re-indexing of the data tables", soubory::vseoprav(qb, true));
  qb_class::current_session().close_all();

  carry_settings_table(run, "iq_uzivatel", "UZIVATEL");
  carry_settings_table(run, "iq_prgn", "PRG_NAST");
  carry_settings_table(run, "iq_firmy", "FIRMY");
  qb_session(qb).close_all();
  return true;
}

// The needed flag repeats the choice made in after_copy and in the error branch of
// step_code_lists. A table that becomes essential has to be changed in all three places, or the
// check before the run will not ask for it.
std::vector<CodeListCopy> code_list_copies() {
  std::vector<CodeListCopy> out;
  for (const CodeList& c : kCodeLists)
    out.push_back({c.name, c.index,
                   c.after == After::kDod || c.after == After::kDodf || c.after == After::kCcenik ||
                       c.after == After::kDandok});
  return out;
}

bool step_code_lists(Run& run) {
  QbProc& qb = run.qb;
  run.report.step("Číselníky");
  qb.ui().wait_window("Číselníky", ui::Wait::For(1));
  for (const CodeList& c : kCodeLists) {
    // The result is left aside: after_copy looks for NOVY itself, and some lists are still handled
    // when there was nothing to copy.
    xappe(run, c.name, c.index);
    bool go_on = true;
    try {
      go_on = after_copy(run, c);
    } catch (const xb::Error& e) {
      qb.chyba(e.code(), e.what(), "PREVOD_CIS", false);
      qb.oznam("Soubor " + std::string(c.name) + ": nastavení pro nový rok se nepodařilo zapsat (" +
               e.what() + ").");
      // The company and program settings, VAT rates and tax document kinds
      // are needed for the new year: without them the run does not go on.
      if (c.after == After::kDod || c.after == After::kDodf || c.after == After::kCcenik ||
          c.after == After::kDandok)
        go_on = failed_table(run, c.name);
    }
    if (!go_on) {
      // Tables copied up to here stay as they are; the early end closes the session and does not
      // undo them.
      qb_session(qb).close_all();
      return false;
    }
  }
  qb_session(qb).close_all();
  return true;
}

}  // namespace ym
