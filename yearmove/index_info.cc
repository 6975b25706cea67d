#include "yearmove/index_info.h"

#include "engine/error.h"
#include "engine/index.h"

namespace ym {

std::vector<TagInfo> list_tags(xb::WorkArea& w) {
  std::vector<TagInfo> r;
  for (const auto& t : xb::index_tags(w)) r.push_back({t.name, t.expr, t.for_expr, t.unique, t.candidate, t.descending});
  return r;
}

void set_order_by_tag(xb::WorkArea& w, const std::string& tag) { xb::set_order(w, tag); }

}  // namespace ym
