// The cash step: the cash documents (POKLADNA) of the new periods with their
// journal lines.
#include "yearmove/documents.h"
#include "yearmove/steps.h"

namespace ym {

using namespace doc;

// Carries the rows of POKLADNA through carry_cash_like, then runs journal_step on their journal
// lines. A scan of the previous year comes first and may show a warning, which does not stop the
// step. The journal part runs only when the carry succeeded.
bool step_cash(Run& run) {
  Ctx c(run);
  set_error_count(run, 0);
  if (!c.start("POKLADNA", "POKLADNA")) return false;
  return guarded(c, "POKLADNA", [&] {
    {
      const xb::Table& st = c.area("STARY").table();
      xb::Column zru(st, "ZRUPO"), sta(st, "STAPO");
      bool open_items = false;
      // One live row with both ZRUPO and STAPO false is enough for the warning.
      xb::scan_records(st, c.hide_deleted(), [&](const char* rec, uint32_t) {
        if (!zru.flag(rec) && !sta.flag(rec)) open_items = true;
      });
      if (open_items) {
        const std::string text = "V pokladně jsou nazaúčtované platby a neproběhla záverka !";
        run.qb.mb(text, ui::kIconStop, "");
      }
    }
    CashLike k{"POKLADNA", "pokladní doklady převedené už dříve, znovu", "pokladní doklady převedené",
               "pokladní doklady s novým ID", "pokl20", "OBDPO", "OZNPO", "CVUPO", "CASPOP", false, "PP", "PV", 'P'};
    std::optional<xb::Column> typ, zby, zbym, zru, pop, pov, popm, povm;
    bool ok = carry_cash_like(c, k, [&](xb::Table& nt, char* out) {
      if (!typ) {
        typ.emplace(nt, "TYPPO"), zby.emplace(nt, "ZBYPO"), zbym.emplace(nt, "ZBYPOM"), zru.emplace(nt, "ZRUPO");
        pop.emplace(nt, "CASPOP"), pov.emplace(nt, "CASPOV"), popm.emplace(nt, "CASPOPM"), povm.emplace(nt, "CASPOVM");
      }
      // Rows of another type keep the balances and flag they arrived with.
      if (typ->first(out) != 'F') return;
      // The balance is receipts less payments: CASPOP 0 and CASPOV 500 give ZBYPO -500.
      zby->set(out, xb::Value::Number(pop->num(out) - pov->num(out)));
      zbym->set(out, xb::Value::Number(popm->num(out) - povm->num(out)));
      zru->set(out, xb::Value::Logical(false));
    });
    if (!ok) return false;
    return journal_step(c, 'P', true, "v pokladně", "Počet chyb při doplnění ID v zaúčtování v pokladně ");
  });
}

}  // namespace ym
