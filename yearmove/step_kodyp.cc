// The KODYP step: the run's key table made anew, before the documents that fill it.
#include "yearmove/documents.h"
#include "yearmove/steps.h"

namespace ym {

using namespace doc;

bool step_kodyp(Run& run) {
  Ctx c(run);
  c.session().close_all();
  run.documents = std::make_shared<DocumentSteps>();
  run.documents->kodyp.create();
  return true;
}

}  // namespace ym
