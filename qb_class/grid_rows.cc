/*
 * Translates between grid rows and record numbers for one work area. count() chooses the mode and
 * fixes the number of rows, and recno() and row_of() call it first, so the choice holds until
 * reset(). In kBlocks a row is found through the running totals in before_ and one loaded block;
 * in kWalk the lists head_ and tail_ grow from both ends as rows are asked for. Record bytes come
 * through a cache of their own.
 */
#include "qb_class/grid_rows.h"

#include <algorithm>
#include <cctype>

#include "engine/index.h"

namespace qb_class {

namespace {

bool iequal(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has. The
  // casts keep letters above 127 from reaching tolower as negative numbers.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

GridRows::GridRows(xb::WorkArea& w) : w_(w) {}

void GridRows::reset() {
  counted_ = false;
  before_.clear();
  block_.clear();
  block_at_ = 0;
  head_.clear();
  tail_.clear();
  head_done_ = tail_done_ = false;
  cache_.clear();
}

// Without a filter the deletion mark in the cached record decides. With one, the area itself is
// moved to the record and put back afterwards, so the caller's position is kept.
bool GridRows::shown(uint32_t recno) {
  xb::Table& t = w_.table();
  const bool deleted_on = w_.session().deleted_on();
  if (w_.filter_text().empty()) {
    if (!deleted_on) return true;
    return !xb::Table::is_deleted(record(recno));
  }
  // A filter reads the area's current record.
  uint32_t saved = w_.recno();
  bool at_eof = w_.eof();
  w_.go(recno);
  bool ok = w_.visible(w_.record(), recno);
  // An area that stood at its end, or on a number outside the table, is put back to its end, since
  // go() needs a record that exists.
  if (at_eof || saved < 1 || saved > t.record_count()) w_.set_eof();
  else w_.go(saved);
  return ok;
}

uint32_t GridRows::step(uint32_t from, bool forward) {
  // 0 stands for "no further record" in both directions; the walks stop on it.
  if (xb::Order* o = w_.order()) return forward ? o->next(from) : o->prev(from);
  uint32_t n = w_.table().record_count();
  if (forward) return from < n ? from + 1 : 0;
  return from > 1 ? from - 1 : 0;
}

uint32_t GridRows::first(bool top) {
  if (xb::Order* o = w_.order()) return top ? o->first() : o->last();
  uint32_t n = w_.table().record_count();
  return n == 0 ? 0 : (top ? 1 : n);
}

// Fills before_ with the number of visible records ahead of each block and closes it with the
// total. With 10000 records and none hidden it becomes 0, 4096, 8192, 10000.
void GridRows::count_marks() {
  xb::Table& t = w_.table();
  before_.clear();
  int64_t seen = 0;
  const uint32_t n = t.record_count();
  before_.reserve(n / kBlock + 2);
  if (!w_.session().deleted_on()) {
    // The product is taken in 64 bits so that it cannot wrap for a table near the 32-bit limit.
    for (uint32_t b = 0; b * uint64_t(kBlock) < n; ++b) before_.push_back(int64_t(b) * kBlock);
    seen = n;
  } else {
    xb::scan_records(t, false, [&](const char* rec, uint32_t recno) {
      // Stored before the record itself is counted, so the entry covers the earlier blocks alone.
      // This relies on the records coming in ascending order.
      if ((recno - 1) % kBlock == 0) before_.push_back(seen);
      if (!xb::Table::is_deleted(rec)) ++seen;
    });
  }
  before_.push_back(seen);
  count_ = seen;
}

int64_t GridRows::count() {
  if (counted_) return count_;
  counted_ = true;
  if (!w_.used()) {
    mode_ = Mode::kDirect;
    count_ = 0;
    return 0;
  }
  xb::Table& t = w_.table();
  t.refresh();
  const bool deleted_on = w_.session().deleted_on();
  const bool filtered = !w_.filter_text().empty();
  bool tag_for = false;
  // A tag with a FOR condition can leave records out, so the deletion marks alone would give too
  // high a count.
  if (w_.order())
    for (const xb::IndexTag& tag : xb::index_tags(w_))
      if (iequal(tag.name, w_.order_tag()) && !tag.for_expr.empty()) tag_for = true;
  if (!w_.order() && !filtered && !deleted_on) {
    mode_ = Mode::kDirect;
    count_ = t.record_count();
  } else if (!w_.order() && !filtered) {
    mode_ = Mode::kBlocks;
    count_marks();
  } else if (!filtered && !tag_for) {
    mode_ = Mode::kWalk;
    count_marks();
  } else {
    mode_ = Mode::kWalk;
    // The bound is never reached, so the walk runs to the end and head_ then holds every row.
    extend_head(INT64_MAX);
    count_ = int64_t(head_.size());
  }
  return count_;
}

// upto is a row index, not a length: the loop ends with upto + 1 entries, or earlier when the
// records run out.
void GridRows::extend_head(int64_t upto) {
  while (!head_done_ && int64_t(head_.size()) <= upto) {
    uint32_t r = head_.empty() ? first(true) : step(head_.back(), true);
    while (r != 0 && !shown(r)) r = step(r, true);
    if (r == 0) head_done_ = true;
    else head_.push_back(r);
  }
}

void GridRows::extend_tail(int64_t upto) {
  // tail_ is stored from the bottom up: entry 0 is the last row, so row n - 1 - j stands at index
  // j.
  while (!tail_done_ && int64_t(tail_.size()) <= upto) {
    uint32_t r = tail_.empty() ? first(false) : step(tail_.back(), false);
    while (r != 0 && !shown(r)) r = step(r, false);
    if (r == 0) tail_done_ = true;
    else tail_.push_back(r);
  }
}

uint32_t GridRows::recno(int64_t row) {
  int64_t n = count();
  if (row < 0 || row >= n) return 0;
  switch (mode_) {
    case Mode::kDirect: return uint32_t(row + 1);
    case Mode::kBlocks: {
      // Finds the first total greater than row; the block before it holds the row. With totals 0,
      // 4096, 4096, 8192 row 4096 gives block 2, passing over block 1, which has no visible
      // record.
      auto it = std::upper_bound(before_.begin(), before_.end(), row);
      uint32_t b = uint32_t(it - before_.begin()) - 1;
      if (block_.empty() || block_at_ != b) {
        xb::Table& t = w_.table();
        uint32_t from = b * kBlock + 1;
        // The last block may be short: of 10000 records block 2 starts at 8193 and has 1808.
        uint32_t k = std::min<uint32_t>(kBlock, t.record_count() - from + 1);
        std::string buf(size_t(k) * size_t(t.record_length()), '\0');
        t.read_records(from, k, buf.data());
        block_.clear();
        for (uint32_t i = 0; i < k; ++i)
          if (!xb::Table::is_deleted(buf.data() + size_t(i) * size_t(t.record_length()))) block_.push_back(from + i);
        block_at_ = b;
      }
      size_t i = size_t(row - before_[b]);
      // Marks may have changed since the count, so the block can hold fewer visible records than
      // its totals promise.
      return i < block_.size() ? block_[i] : 0;
    }
    case Mode::kWalk: break;
  }
  if (row < int64_t(head_.size())) return head_[size_t(row)];
  int64_t j = n - 1 - row;
  if (j < int64_t(tail_.size())) return tail_[size_t(j)];
  // Extends the list that needs fewer new entries. With 100 rows, 10 in head_ and 5 in tail_, row
  // 40 has j = 59, and 30 against 54 chooses the head.
  if (row - int64_t(head_.size()) <= j - int64_t(tail_.size())) {
    extend_head(row);
    if (row < int64_t(head_.size())) return head_[size_t(row)];
  } else {
    extend_tail(j);
    if (j < int64_t(tail_.size())) return tail_[size_t(j)];
  }
  return 0;
}

int64_t GridRows::row_of(uint32_t r) {
  int64_t n = count();
  if (r == 0 || n == 0) return -1;
  switch (mode_) {
    case Mode::kDirect: return r <= uint32_t(n) ? int64_t(r) - 1 : -1;
    case Mode::kBlocks: {
      uint32_t b = (r - 1) / kBlock;
      // The last entry of before_ is the total and not a block, so a record in a block added after
      // the count is rejected here.
      if (b + 1 >= before_.size()) return -1;
      recno(before_[b] < n ? before_[b] : n - 1);  // loads block b when it has rows
      // A block without visible rows shares its total with the next one, so the call above loaded
      // another block and the record is not shown.
      if (block_at_ != b) return -1;
      auto it = std::lower_bound(block_.begin(), block_.end(), r);
      if (it == block_.end() || *it != r) return -1;
      return before_[b] + (it - block_.begin());
    }
    case Mode::kWalk: break;
  }
  auto h = std::find(head_.begin(), head_.end(), r);
  if (h != head_.end()) return h - head_.begin();
  auto t = std::find(tail_.begin(), tail_.end(), r);
  if (t != tail_.end()) return n - 1 - (t - tail_.begin());
  // Walks from both ends in turn, so a record near either end is found soon.
  while ((!head_done_ || !tail_done_) && int64_t(head_.size() + tail_.size()) < n) {
    size_t from = head_.size();
    // Adds up to 1024 rows at this end and searches just the new ones; the older ones were
    // searched before.
    extend_head(int64_t(from) + 1023);
    auto f = std::find(head_.begin() + int64_t(from), head_.end(), r);
    if (f != head_.end()) return f - head_.begin();
    size_t tfrom = tail_.size();
    extend_tail(int64_t(tfrom) + 1023);
    auto g = std::find(tail_.begin() + int64_t(tfrom), tail_.end(), r);
    if (g != tail_.end()) return n - 1 - (g - tail_.begin());
  }
  return -1;
}

// The pointer holds until the cache is cleared, which begin_paint(), reset() or a later call that
// finds more than 4096 records cached will do.
const char* GridRows::record(uint32_t recno) {
  auto it = cache_.find(recno);
  if (it != cache_.end()) return it->second.data();
  if (cache_.size() > 4096) cache_.clear();
  xb::Table& t = w_.table();
  std::string& b = cache_[recno];
  b.assign(size_t(t.record_length()), '\0');
  t.read_record(recno, b.data());
  return b.data();
}

}  // namespace qb_class
