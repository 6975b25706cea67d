// An expression context over the work areas of one data session: an
// unqualified name is a field of the given area's current record, a name
// with an alias a field of that area's current record, anything else an
// application-wide variable. Used to evaluate search fields, seek values
// and filters the operator composes.
//
// Threads: as the session, one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/expr.h"
#include "engine/session.h"

namespace qb_class {

class AreaContext : public xb::EvalContext {
 public:
  AreaContext(xb::Session& s, xb::WorkArea& w) : s_(s), w_(&w) {}
  // The area unqualified names read.
  void set_area(xb::WorkArea& w) { w_ = &w; }
  xb::WorkArea& area() const { return *w_; }
  // The area's fields are read from its record buffer even while it stands
  // at its end (a filter tests records the area is loading).
  bool read_buffer = false;

  int find_field(std::string_view alias, std::string_view name) override;
  void read_field(int handle, xb::Value* out) override;
  bool variable(std::string_view name, xb::Value* out) override;
  int64_t area_info(xb::AreaInfo what, std::string_view alias) override;

 private:
  xb::WorkArea* area_of(std::string_view alias);
  xb::Session& s_;
  xb::WorkArea* w_;
  std::vector<std::pair<xb::WorkArea*, int>> handles_;
};

// The expression evaluated once over the area's current record. Throws
// xb::Error for a text that does not parse or evaluate.
xb::Value eval_on_area(xb::Session& s, xb::WorkArea& w, const std::string& expr);

// Sets the filter expression on the area (".t." or "" clears it). Throws
// xb::Error when it does not parse; records on which it cannot be
// evaluated are not shown.
void set_area_filter(xb::Session& s, xb::WorkArea& w, const std::string& expr);

}  // namespace qb_class
