/*
 * Turns an Error into display text; an offset shows only beside a file name.
 */
#include "engine/error.h"

namespace xb {

std::string Error::describe() const {
  std::string s = what();
  if (!file_.empty()) s += " (" + file_;
  if (!file_.empty() && offset_ >= 0) s += ", offset " + std::to_string(offset_);
  if (!file_.empty()) s += ")";
  return s;
}

}  // namespace xb
