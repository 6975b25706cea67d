// Keys of a bulk build gathered within a memory budget: past it, the keys
// so far are sorted and spilled to a temporary file beside the index as one
// run, and the build merges the runs. The file comes out byte for byte as a
// build from the keys held in memory would make it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cdx.h"
#include "engine/fileio.h"

namespace xb::cdx {

// Bytes of keys (with their record numbers) a build holds at most before it
// spills, for all its tags together. Settable for tests.
size_t build_budget();
void set_build_budget(size_t bytes);

// The order of a key set's entries by (key, record number), equal ones in
// the order they were added: for KeyRuns::add_sorted. Any thread may make it.
std::vector<uint32_t> sorted_order(const KeySet& keys);

class KeyRuns {
 public:
  // budget: bytes of entries held before a spill; near: the index file the
  // spill file is made beside.
  KeyRuns(int key_len, KeyKind kind, size_t budget, std::string near);
  KeyRuns(KeyRuns&&) noexcept;
  KeyRuns& operator=(KeyRuns&&) = delete;
  ~KeyRuns();

  // Keys are added here (in record order, for the runs to merge in it)...
  KeySet& tail() { return tail_; }
  const KeySet& tail() const { return tail_; }
  // ...and settle() is called now and then: it spills when over the budget.
  void settle() {
    if (tail_.size() >= cap_) spill();
  }
  // Room in the tail for n keys, at most the budget's worth.
  void reserve(size_t n) { tail_.reserve(std::min(n, cap_)); }
  // A part of the keys sorted already (order: sorted_order of it), whose
  // records come after those spilled so far and before the tail's; it is
  // merged as a run held in memory.
  void add_sorted(KeySet part, std::vector<uint32_t> order);
  bool spilled() const { return !runs_.empty(); }
  bool has_parts() const { return !parts_.empty(); }
  size_t runs() const { return runs_.size() + parts_.size() + (tail_.size() ? 1 : 0); }
  int key_len() const { return tail_.key_len(); }
  KeyKind kind() const { return tail_.kind(); }

 private:
  struct Run {
    int64_t at;
    size_t n;
  };
  void spill();
  struct Part {
    KeySet keys;
    std::vector<uint32_t> order;
  };
  KeySet tail_;
  std::vector<Part> parts_;
  size_t cap_;
  std::string near_, spill_path_;
  io::File spill_;
  int64_t spill_end_ = 0;
  std::vector<Run> runs_;
  friend class RunMerger;
};

// CdxFile::build for keys gathered in KeyRuns: a few keys, none of them
// spilled, are built by CdxFile::build; otherwise tag after tag is merged
// and written out a page batch at a time, making the same bytes.
void build_from_runs(const std::string& path, const std::vector<TagSpec>& tags, std::vector<KeyRuns>& keys);

}  // namespace xb::cdx
