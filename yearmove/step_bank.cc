// The bank step: the bank payments (PLATBY) of the new periods.
#include "yearmove/documents.h"
#include "yearmove/steps.h"

namespace ym {

using namespace doc;

// Carries the rows of PLATBY by giving carry_cash_like its field names and messages, plus a
// callback that sets both balances of a row to its full amounts and clears ZRUPL.
bool step_bank(Run& run) {
  Ctx c(run);
  if (!c.start("BANKA", "PLATBY")) return false;
  return guarded(c, "PLATBY", [&] {
    CashLike k{"PLATBY", "bankovní platby převedené už dříve, znovu", "bankovní platby převedené",
               "bankovní platby s novým ID", "bank20", "OBDPL", "BANPL", "CVUPL", "CASPL", true, "BP", "BV", 'B'};
    std::optional<xb::Column> zby, zbym, zru, cas, casm;
    return carry_cash_like(c, k, [&](xb::Table& nt, char* out) {
      // Columns are bound on the first callback, when the new table is first at hand, then reused.
      if (!zby) {
        zby.emplace(nt, "ZBYPL"), zbym.emplace(nt, "ZBYPLM"), zru.emplace(nt, "ZRUPL");
        cas.emplace(nt, "CASPL"), casm.emplace(nt, "CASPLM");
      }
      zby->set(out, xb::Value::Number(cas->num(out)));
      zbym->set(out, xb::Value::Number(casm->num(out)));
      zru->set(out, xb::Value::Logical(false));
    });
  });
}

}  // namespace ym
