// The structural index of an exclusively open table set aside while the
// table is refilled in bulk and built once afterwards, instead of being kept
// current row by row. A table whose index has a tag that cannot be evaluated
// on it, or a candidate tag (which refuses a repeated key at the append),
// keeps its index as it is, with the row-by-row upkeep.
#pragma once

#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/index.h"
#include "engine/session.h"
#include "engine/tableops.h"
#include "qb_class/qb_proc.h"

namespace ym {

class IndexAside {
 public:
  void drop(xb::WorkArea& w) {
    if (!w.table().exclusive()) return;
    std::vector<xb::IndexTag> tags = xb::index_tags(w);
    if (tags.empty()) return;
    for (const auto& tag : tags)
      if (!tag.usable || tag.candidate) return;
    for (const auto& tag : tags)
      defs_.push_back({tag.name, tag.expr, tag.for_expr, tag.unique, tag.candidate, tag.descending});
    // Set aside before the drop: one that fails part way is built again too.
    dropped_ = true;
    xb::build_tags(w, {});
  }
  // The tags as they were when they were set aside.
  // Stays set aside until a build went through, so that a failed one can be
  // tried again.
  void rebuild(xb::WorkArea& w) {
    if (!dropped_) return;
    xb::build_tags(w, defs_);
    dropped_ = false;
  }
  bool dropped() const { return dropped_; }

 private:
  std::vector<xb::TagDef> defs_;
  bool dropped_ = false;
};

// After a refill of the exclusively open target failed: the target is
// emptied and gets back the rows saved in the work file, and its index.
// Returns the line the operator is told; a failure here is logged under
// program.
inline std::string put_back_rows(qb_class::QbProc& qb, xb::WorkArea& target, IndexAside& ix,
                                 const std::string& work, const std::string& shown, const char* program) {
  try {
    xb::zap(target);
    xb::append_from_file(target.table(), work);
    ix.rebuild(target);
    target.table().flush();
    return "#Řádky nového roku byly obnoveny z " + shown + ".";
  } catch (const xb::Error& e) {
    qb.chyba(e.code(), e.what(), program, false);
    return "#Řádky nového roku zůstaly v pracovním souboru " + shown + ".";
  }
}

}  // namespace ym
