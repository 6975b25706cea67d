/*
 * Hands tag listing and order setting to the engine's index functions, converting the tags to
 * TagInfo.
 */
#include "yearmove/index_info.h"

#include "engine/error.h"

namespace ym {

std::vector<TagInfo> list_tags(xb::WorkArea& w) {
  std::vector<xb::IndexTag> tags = xb::index_tags(w);
  return {tags.begin(), tags.end()};
}

void set_order_by_tag(xb::WorkArea& w, const std::string& tag) { xb::set_order(w, tag); }

}  // namespace ym
