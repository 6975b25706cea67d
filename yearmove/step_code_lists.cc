// The code-list step: the company settings and code lists copied from the
// previous year, each with its new-year resets.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/column.h"
#include "engine/error.h"
#include "engine/fileio.h"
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
#include "yearmove/steps.h"
#include "yearmove/progress.h"
#include "yearmove/work_rows.h"

namespace ym {
namespace {

using qb_class::QbProc;
using xb::Value;

// Copies the settings and code lists one after another in the order of kCodeLists, each through
// xappe and then through the adjustment that its After value selects in after_copy. The
// adjustments work on the new table under the alias NOVY. DOD comes first because its old
// business-year bounds are left in session variables that the MRCESTY entry reads at the very end.
// A failure in DOD, DODF, CCENIK or DANDOK ends the run, while one in another table's adjustment
// is reported and the loop goes on.
constexpr double kFirstIssuedInvoice = 215001;
constexpr double kFirstAdvanceInvoice = 2158001;
constexpr double kFirstPenaltyInvoice = 2159001;

// The new table opened shared with its index when the copy left it closed.
xb::WorkArea* open_fallback(Run& run, const std::string& name) {
  // Tries the table already open first, so a second open happens only when there is none. The
  // result is null when opening fails, and callers then skip their adjustment.
  QbProc& qb = run.qb;
  if (xb::WorkArea* w = novy(run)) return w;
  if (!qb.use("NOVY", run.new_data + name, true, false)) return nullptr;
  return novy(run);
}

// Keeps the first row of a settings table current; a table that came over
// empty gets one blank row so that its new-year values stand.
void settings_row(Run& run, xb::WorkArea& w, const std::string& name) {
  // With rows present and the pointer on one, nothing moves. Otherwise go_bottom decides: only a
  // table still at end of file afterwards gets the blank row, so existing settings are not pushed
  // aside by an empty record.
  if (w.reccount() > 0 && !w.eof()) return;
  w.go_bottom();
  if (!w.eof()) return;
  w.append_blank();
  run.report.note(Say("%1: kopie neměla žádný řádek, přidán prázdný řádek", {name}));
}

// Rewrites the company settings for the new year in two writes, the computed resets first and the
// window title second. The old DOBDU1 and DOBDU2 must be read before the first write, since it
// replaces them.
void dod_resets(Run& run, xb::WorkArea& w) {
  QbProc& qb = run.qb;
  xb::VarRegistry& v = qb.vars();
  settings_row(run, w, "DOD");
  double nob = run.first_period;
  // Drops the month from the period: 202401 becomes 202400, a value below every month of that
  // year.
  double year0 = std::floor(nob / 100) * 100;
  double u1 = num_of(w, "DOBDU1"), u2 = num_of(w, "DOBDU2");
  // mrcesty_row needs the bounds of the previous year, but by then DOD holds the shifted ones, so
  // they are kept in session variables.
  v.set("mr_obdu1", Value::Number(u1, 0));
  v.set("mr_obdu2", Value::Number(u2, 0));
  RowWrite r(w);
  for (const char* f : {"DOBD", "DOBDP", "DOBDB", "DOBDD", "DOBDO", "DOBDU", "DOBDP_POR", "DOBDB_POR"}) r.num(f, nob);
  for (const char* f : {"DOBDZP", "DOBDZB", "DOBDZD", "DOBDZO"}) r.num(f, year0);
  r.num("DOBDS1", u1).num("DOBDS2", u2);
  // An unset business year (0) stays unset rather than becoming period 100.
  r.num("DOBDU1", u1 != 0 ? u1 + 100 : 0).num("DOBDU2", u2 != 0 ? u2 + 100 : 0);
  r.num("DSFAO", 1).num("DSFAD", 1).num("DCDOK", 1);
  r.num("DSD1", 15).num("DSD2", 21).num("DSD3", 10);
  r.num("DSD1A", 14).num("DSD2A", 20).num("DSD3A", 0);
  r.num("DSD1B", 0).num("DSD2B", 0).num("DSD3B", 0);
  r.num("DCZAPOC", 1);
  r.set("DCKNIHAS", Value::Char(run.old_data));
  r.num("VER_STRU", soubory::kStructureVersion);
  r.set("POSL_DOKL", Value::Char(""));
  r.write();
  // The title is asked for only after the resets are written, so they do not wait for the dialog.
  // The text now in FMTEXT is offered as the default.
  std::string title = qb.ui().input_box("Název okna:", "OK", text_of(w, "FMTEXT"));
  RowWrite(w).set("FMTEXT", Value::Char(title)).write();
}

// Restarts the three invoice number series at their fixed first values, whatever numbers the
// copied row held. An empty table first gets a row from settings_row.
void dodf_resets(Run& run, xb::WorkArea& w) {
  settings_row(run, w, "DODF");
  RowWrite(w)
      .num("DFAK", kFirstIssuedInvoice)
      .num("DFAZ", kFirstAdvanceInvoice)
      .num("DFAP", kFirstPenaltyInvoice)
      .num("DCDDPL", 1)
      .write();
}

// Raises old rates to the next of the two levels: 20 becomes 21 and 14 becomes 15. The comparisons
// are strict, so 0, 15, 21 and anything above 21 stay as they are, and running it again changes
// nothing.
void ccenik_rates(xb::WorkArea& w) {
  each_row(w, [](xb::WorkArea& a) {
    double r = num_of(a, "CSAZ");
    if (r > 15 && r < 21) RowWrite(a).num("CSAZ", 21).write();
    else if (r > 0 && r < 15) RowWrite(a).num("CSAZ", 15).write();
  });
}

// Adds the kinds AP and BP only where they are missing, each checked separately. A row already
// there keeps its own settings, and a repeated run makes no duplicates.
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

// Supplies two starting rows only for an empty list; a single existing row is enough to leave the
// table alone.
void pdp_cis_rows(xb::WorkArea& w) {
  if (has_rows(w)) return;
  w.append_blank();
  RowWrite(w).num("ID_PLN", 1).set("KOD_PLN", Value::Char("4")).set("NAZEV", Value::Char("stav.,mont.práce"))
      .set("JEDNOTKA", Value::Char("")).write();
  w.append_blank();
  RowWrite(w).num("ID_PLN", 2).set("KOD_PLN", Value::Char("5")).set("NAZEV", Value::Char("dle přílohy č.5"))
      .set("JEDNOTKA", Value::Char("kilogram")).write();
}

// An empty list gets the one kind OD; a filled one has its CISLO counters set back to 0. Rows
// already at 0 are not written.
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

// Both number counters restart at 0 and both period fields move to the first new period, in every
// cash register row.
void pokl_resets(xb::WorkArea& w, double nob) {
  each_row(w, [nob](xb::WorkArea& a) {
    RowWrite(a).num("CISPOP", 0).num("CISPOV", 0).num("OBDJP", nob).num("OBDJP_POR", nob).write();
  });
}

// The balance in ZUSTUC becomes the year's opening value in POC_ROK. POC_ROKM follows ZUSTMUC only
// for accounts with CIZMUC set; for the others it keeps its copied value.
void uctyb_resets(xb::WorkArea& w, double nob) {
  each_row(w, [nob](xb::WorkArea& a) {
    RowWrite r(a);
    r.num("OBDJB", nob).num("OBDJB_POR", nob).num("POC_ROK", num_of(a, "ZUSTUC"));
    if (logical_of(a, "CIZMUC")) r.num("POC_ROKM", num_of(a, "ZUSTMUC"));
    r.write();
  });
}

void drufakt_resets(xb::WorkArea& w, double nob) {
  each_row(w, [nob](xb::WorkArea& a) { RowWrite(a).num("CISFA", 0).num("OBDJF", nob).write(); });
}

// Adds the previous year to the list of years and their data folders. It relies on dod_resets
// having stored mr_obdu1 and mr_obdu2 earlier in the same run.
void mrcesty_row(Run& run, xb::WorkArea& w) {
  xb::VarRegistry& v = run.qb.vars();
  double u1 = v.get_num("mr_obdu1"), u2 = v.get_num("mr_obdu2");
  // The year is the period without its month: 202301 gives 2023.
  double rok = std::floor(u1 / 100);
  const std::string& dir_s = run.old_data;
  // The new year's own table (no previous-year file) may already list the
  // previous year from an earlier run.
  bool listed = false;
  // Year and folder must both match for a row to count as listed, so the same year kept in another
  // folder still gets its own row.
  each_row(w, [&](xb::WorkArea& a) {
    listed = listed || (num_of(a, "MROK") == rok && xb::paths::same_text(text_of(a, "MCESTA"), dir_s));
  });
  if (listed) return;
  w.append_blank();
  RowWrite(w).num("MROK", rok).set("MCESTA", Value::Char(dir_s)).num("DOBDU1", u1).num("DOBDU2", u2).write();
}

// Selects the adjustment in after_copy. It also marks the tables the run cannot do without, so a
// new value needs a case there and, if its table is required, a place in the conditions of
// code_list_copies and step_code_lists.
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

// One table to copy; index is handed to xappe unchanged, and after tells what is done to the new
// table once copied.
struct CodeList {
  const char* name;
  bool index;
  After after;
};

// The order is the order of work. MRCESTY must stay behind DOD, whose adjustment supplies its
// values.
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
  run.qb.mb("Soubor " + name + " - Převod se nazdařil.");
  return false;
}

// What follows one copy of the code-list step; false ends the run.
bool after_copy(Run& run, const CodeList& c) {
  QbProc& qb = run.qb;
  double nob = run.first_period;
  // Null when the copy left no table open. The required tables then end the run, some of the
  // others skip their adjustment, and the rest try open_fallback.
  xb::WorkArea* w = novy(run);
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
        // Moves to the first row so that browsing starts at the top.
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
      // The assignment replaces w with the reopened table; when that fails the case is passed over
      // and the run continues.
      if ((w = open_fallback(run, c.name))) {
        pdp_cis_rows(*w);
        run.session().close("NOVY");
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

}  // namespace

// Gives the list to other code with a flag for the tables whose failure ends the run. The four
// named here are the same four tested in step_code_lists.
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
    xappe(run, c.name, c.index);
    bool go_on = true;
    // Engine errors from the adjustment are caught here, so one table's trouble does not leave the
    // loop by itself. The copy by xappe stands outside this block.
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
    // Tables opened so far are closed on this early exit too, as they are after a full pass.
    if (!go_on) {
      run.session().close_all();
      return false;
    }
  }
  run.session().close_all();
  return true;
}

}  // namespace ym
