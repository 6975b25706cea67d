// The rows of a work area as a grid shows them: in the area's order, under
// its filter and, with SET DELETED ON, without records marked deleted. Row
// numbers (from 0) map to record numbers lazily, so a table of any size
// opens at once:
//   - physical order, nothing hidden: row r is record r + 1;
//   - physical order, deleted records hidden: one pass over the deletion
//     marks counts visible records per block; a row is found in its block;
//   - an index order (or a filter): record numbers are walked from the top
//     and from the bottom as far as rows are asked for; the count comes from
//     the pass over the marks (a tag with a FOR condition, or a filter, is
//     walked through once).
// Records are read again after begin_paint(), so values written by another
// workstation show at the next repaint; reset() starts over after the order,
// the filter or the number of records changed.
//
// Threads: as the work area, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/session.h"

namespace qb_class {

class GridRows {
 public:
  explicit GridRows(xb::WorkArea& w);

  xb::WorkArea& area() const { return w_; }
  void reset();
  int64_t count();
  // 0 when row is out of range.
  uint32_t recno(int64_t row);
  // The row of a record, -1 when it is not shown.
  int64_t row_of(uint32_t recno);
  // The record's bytes as the file holds them now (cached until the next
  // begin_paint).
  const char* record(uint32_t recno);
  void begin_paint() { cache_.clear(); }

 private:
  enum class Mode { kDirect, kBlocks, kWalk };
  void count_marks();
  bool shown(uint32_t recno);
  uint32_t step(uint32_t from, bool forward);
  uint32_t first(bool top);
  void extend_head(int64_t upto);
  void extend_tail(int64_t upto);

  xb::WorkArea& w_;
  bool counted_ = false;
  Mode mode_ = Mode::kDirect;
  int64_t count_ = 0;
  // kBlocks: visible records before each block of kBlock records.
  static constexpr uint32_t kBlock = 4096;
  std::vector<int64_t> before_;
  uint32_t block_at_ = 0;           // block whose records are in block_
  std::vector<uint32_t> block_;     // its visible record numbers
  // kWalk: record numbers from the top and from the bottom.
  std::vector<uint32_t> head_, tail_;
  bool head_done_ = false, tail_done_ = false;
  std::string buf_;
  std::unordered_map<uint32_t, std::string> cache_;
};

}  // namespace qb_class
