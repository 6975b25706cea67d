// Transfer of open documents and journal re-linking (being written).
#include "yearmove/prevod.h"

namespace ym {

bool create_kodyp(Run&) { return true; }
bool step_cash(Run&) { return true; }
bool step_bank(Run&) { return true; }
bool step_invoices(Run&) { return true; }
std::string unique_name() { return "_000000000"; }

}  // namespace ym
