#include "yearmove/index_info.h"

#include "engine/error.h"

namespace ym {

// Until the index layer is wired the table has no tags.
std::vector<TagInfo> list_tags(xb::WorkArea&) { return {}; }

void set_order_by_tag(xb::WorkArea&, const std::string& tag) {
  throw xb::Error(xb::kErrTagNotFound, "Index tag is not found: " + tag);
}

}  // namespace ym
