// Index tags of a work area as the commands of the program see them.
#pragma once

#include <string>
#include <vector>

#include "engine/session.h"

namespace ym {

struct TagInfo {
  std::string name, expr, for_expr;
  bool unique = false, candidate = false, descending = false;
};

std::vector<TagInfo> list_tags(xb::WorkArea& w);
// Makes the tag the controlling order; throws Error 1683 when there is none.
void set_order_by_tag(xb::WorkArea& w, const std::string& tag);

}  // namespace ym
