// Invoice copies and bank-account conversion (being written).
#include "yearmove/prevod.h"

namespace ym {

bool step_invoice_copies(Run&) { return true; }
void prevest_ucty(Run&) {}
int obdobi(const xb::Value& date) {
  if (date.i64 == 0) return 0;
  int y, m, d;
  xb::ymd_from_julian(date.julian(), &y, &m, &d);
  return y * 100 + m;
}
std::string uprav_ucet(const std::string& account) { return account; }

}  // namespace ym
