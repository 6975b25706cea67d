// The transfer options dialog (being written).
#include "yearmove/prevod.h"

namespace ym {

int i2012wp(Run&) { return 2; }

}  // namespace ym
