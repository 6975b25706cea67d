// The structure step: the structure repair and re-indexing of the settings
// and data tables, then users, program settings and companies carried from
// the previous year's settings folder when the new one lacks them.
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

// Users, program settings or companies carried from the previous settings
// folder (structure step 5-7).
void carry_settings_table(Run& run, const char* flag, const std::string& name) {
  // The lower-cased name serves the existence check and the message below, while xappe gets the
  // name as it was passed.
  QbProc& qb = run.qb;
  xb::VarRegistry& v = qb.vars();
  // A switch that was never set reads as false, so the table is then not carried.
  if (!v.get_bool(flag, false)) return;
  const std::string& old_dir = run.old_settings;
  std::string file = qb_class::trim_text(name);
  std::string lower = file;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (!run.file_exists(old_dir + lower + ".dbf")) {
    qb.ui().wait_window("Není soubor " + run.shown(old_dir + lower + ".dbf"), ui::Wait::For(2));
    return;
  }
  xappe(run, name);
  xb::WorkArea* w = novy(run);
  if (!w) return;
  try {
    // PRG_NAST gets kSettingsVersion in STRU_NAST. The other two are packed instead, and FIRMY is
    // then also passed to browse.
    if (name == "PRG_NAST") {
      RowWrite(*w).num("STRU_NAST", soubory::kSettingsVersion).write();
    } else {
      xb::pack(*w);
      if (name == "FIRMY") browse(qb, *w, name);
    }
  } catch (const xb::Error& e) {
    // An error from the writing, packing or browsing above is reported and goes no further, so the
    // next table still gets its turn.
    qb.chyba(e.code(), e.what(), "PREVOD_CIS", false);
    qb.oznam("Soubor " + name + ": " + e.what());
  }
}

}  // namespace

// The settings tables are repaired first, then the data tables, then vseoprav runs again with true
// to re-index, and last come the carried tables. Failed tables are counted in the report but do
// not end the run: the result is true.
bool step_structures(Run& run) {
  QbProc& qb = run.qb;
  xb::VarRegistry& v = qb.vars();
  run.report.step("Struktury");
  v.set("cesta_data", Value::Char(run.new_data));
  v.set("cappuziv", Value::Char(run.new_settings + "UZIVATEL"));
  v.set("lnoprava_struktur", Value::Number(0, 0));

  // close_all works on the current session, so it is called before the switch to session 1 and
  // again after it. qb.datses has to follow the switch.
  auto session_one = [&] {
    qb_class::current_session().close_all();
    qb_class::set_datasession(1);
    qb.datses = 1;
    qb_class::current_session().close_all();
  };
  auto record = [&](const char* what, const soubory::RepairSummary& sum) {
    if (!sum.ran) {
      run.report.note(Say("%1: vynecháno", {what}));
      return;
    }
    run.report.count(Say("%1: zkontrolováno tabulek", {what}), uint64_t(sum.checked));
    if (sum.failed) run.report.count(Say("%1: tabulek s chybou", {what}), uint64_t(sum.failed));
  };

  session_one();
  record("oprava struktury tabulek nastavení", soubory::vseoprav(qb, false));
  session_one();
  // This variable is all that tells the second repair pass from the first: 0 for the settings
  // tables, 1 for the data tables.
  v.set("lnoprava_struktur", Value::Number(1, 0));
  record("oprava struktury datových tabulek", soubory::vseoprav(qb, false));
  qb_class::current_session().close_all();
  record("přeindexování datových tabulek", soubory::vseoprav(qb, true));
  qb_class::current_session().close_all();

  carry_settings_table(run, "iq_uzivatel", "UZIVATEL");
  carry_settings_table(run, "iq_prgn", "PRG_NAST");
  carry_settings_table(run, "iq_firmy", "FIRMY");
  run.session().close_all();
  return true;
}

}  // namespace ym
