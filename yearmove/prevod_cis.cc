// Transfer of settings and code lists (being written).
#include "yearmove/prevod.h"

namespace ym {

bool step_structures(Run&) { return true; }
bool step_code_lists(Run&) { return true; }
bool xappe(Run&, const std::string&, bool) { return false; }

}  // namespace ym
