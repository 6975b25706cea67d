// Index tags of a work area as the commands of the program see them.
#pragma once

#include <string>
#include <vector>

#include "engine/index.h"

namespace ym {

using TagInfo = xb::TagDef;

std::vector<TagInfo> list_tags(xb::WorkArea& w);
// Makes the tag the controlling order; throws Error 1683 when there is none.
void set_order_by_tag(xb::WorkArea& w, const std::string& tag);

}  // namespace ym
