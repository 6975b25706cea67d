// Bulk builds within a memory budget: sorted runs spilled beside the index,
// merged into a tree written out a batch of pages at a time.
//
// Threads: a build writes its file on the calling thread while two threads
// of its own (TailSorter) sort the tags' tails, at most two tags ahead, and
// while a tag is merged, a thread of its own (TailAhead) gathers a large
// tail's entries in sorted order a chunk ahead. These threads only read the
// key sets and the orders handed over, which nothing changes meanwhile; a
// sorting thread owns the order it is making and the gathering thread the
// chunk it is filling, until they hand them over under their class's
// mutex. The calling thread owns everything else.
#include "engine/cdx_runs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/ascii.h"
#include "engine/cdx_tree.h"
#include "engine/error.h"

namespace xb::cdx {

namespace {

std::atomic<size_t> g_budget{32u << 20};

constexpr size_t kPageBatch = 256;      // leaf pages written at once
constexpr size_t kReadBudget = 8u << 20;  // read buffers of one tag's runs together
constexpr size_t kTailChunk = 4096;     // entries of the tail gathered at once, to stay in cache
constexpr size_t kTailAheadFrom = 65536;  // entries of a tail gathered by a thread of its own
constexpr size_t kStreamFrom = 1u << 20;  // bytes of keys held past which they are written as merged

}  // namespace

size_t build_budget() { return g_budget.load(); }
void set_build_budget(size_t bytes) { g_budget.store(bytes); }

KeyRuns::KeyRuns(int key_len, KeyKind kind, size_t budget, std::string near)
    : tail_(key_len, kind), cap_(std::max<size_t>(1, budget / (size_t(key_len) + 4))), near_(std::move(near)) {}

KeyRuns::KeyRuns(KeyRuns&& o) noexcept
    : tail_(std::move(o.tail_)),
      parts_(std::move(o.parts_)),
      cap_(o.cap_),
      near_(std::move(o.near_)),
      spill_path_(std::move(o.spill_path_)),
      spill_(std::move(o.spill_)),
      spill_end_(o.spill_end_),
      runs_(std::move(o.runs_)) {
  o.spill_path_.clear();
}

KeyRuns::~KeyRuns() {
  if (spill_path_.empty()) return;
  try {
    spill_.close();
    io::remove_file(spill_path_);
  } catch (...) {
    // A spill file left behind is a stale temporary file, removed later.
  }
}

std::vector<uint32_t> sorted_order(const KeySet& keys) {
  return sort_keys(keys.data(), keys.key_len(), keys.recnos().data(), keys.size());
}

void KeyRuns::add_sorted(KeySet part, std::vector<uint32_t> order) {
  if (part.key_len() != tail_.key_len() || order.size() != part.size())
    throw Error(kErrFunctionArg, "A sorted part does not match its keys", near_);
  parts_.push_back({std::move(part), std::move(order)});
}

// A run is the tail's entries in order: key bytes, then the record number.
void KeyRuns::spill() {
  const size_t n = tail_.size();
  if (n == 0) return;
  if (!spill_.is_open()) {
    spill_path_ = io::temp_beside(near_);
    spill_ = io::File::create(spill_path_);
  }
  const size_t kl = size_t(tail_.key_len()), es = kl + 4;
  std::vector<uint32_t> order = sort_keys(tail_.data(), int(kl), tail_.recnos().data(), n);
  const size_t per = std::max<size_t>(1, (1u << 20) / es);
  std::vector<uint8_t> buf(std::min(n, per) * es);
  const int64_t at = spill_end_;
  for (size_t i = 0; i < n; i += per) {
    const size_t m = std::min(per, n - i);
    uint8_t* d = buf.data();
    for (size_t j = i; j < i + m; ++j, d += es) {
      std::memcpy(d, tail_.key(order[j]), kl);
      std::memcpy(d + kl, &tail_.recnos()[order[j]], 4);
    }
    spill_.write_at(spill_end_, buf.data(), m * es);
    spill_end_ += int64_t(m * es);
  }
  runs_.push_back({at, n});
  tail_.clear();
}

namespace {

// Orders keys of kl bytes as memcmp does, 8 bytes at a time.
inline int compare_keys(const uint8_t* a, const uint8_t* b, size_t kl) {
  size_t i = 0;
  for (; i + 8 <= kl; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  for (; i < kl; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// m entries of a tail in sorted order (from ord on, `left` of them there)
// into d, es bytes each: a tight loop of its own, the keys fetched well
// ahead.
void gather_entries(const KeySet& t, const uint32_t* ord, size_t left, size_t m, size_t es, uint8_t* d) {
  constexpr size_t kAhead = 32;
  const size_t kl = size_t(t.key_len());
  for (size_t j = 0; j < m; ++j, d += es) {
    if (j + kAhead < left) {
      __builtin_prefetch(t.key(ord[j + kAhead]));
      __builtin_prefetch(&t.recnos()[ord[j + kAhead]]);
    }
    copy_short(d, t.key(ord[j]), kl);
    std::memcpy(d + kl, &t.recnos()[ord[j]], 4);
  }
}

// Gathers a large tail's entries in sorted order a chunk ahead of the
// merger, on a thread of its own. The thread owns the chunk it is filling
// and reads the key set and the order, which stay as they are meanwhile;
// the merger owns the chunk it reads; full chunks change hands under mu_.
class TailAhead {
 public:
  TailAhead(const KeySet& t, const uint32_t* order, size_t n, size_t es, size_t chunk)
      : t_(t), order_(order), n_(n), es_(es), chunk_(chunk), full_(chunk * es), th_([this] { loop(); }) {}
  ~TailAhead() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    th_.join();
  }
  // The next chunk into buf (a buffer of a chunk, given over in turn);
  // returns its count of entries.
  size_t next(std::vector<uint8_t>& buf) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return ready_ || err_; });
    if (err_) std::rethrow_exception(err_);
    buf.swap(full_);
    ready_ = false;
    cv_.notify_all();
    return full_n_;
  }

 private:
  void loop() {
    try {
      std::vector<uint8_t> work(chunk_ * es_);
      for (size_t at = 0; at < n_; at += chunk_) {
        const size_t m = std::min(chunk_, n_ - at);
        gather_entries(t_, order_ + at, n_ - at, m, es_, work.data());
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return !ready_ || stop_; });
        if (stop_) return;
        full_.swap(work);
        full_n_ = m;
        ready_ = true;
        cv_.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> g(mu_);
      err_ = std::current_exception();
      cv_.notify_all();
    }
  }

  const KeySet& t_;
  const uint32_t* order_;
  const size_t n_, es_, chunk_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint8_t> full_;  // the chunk filled and not yet taken, when ready_
  size_t full_n_ = 0;
  bool ready_ = false, stop_ = false;
  std::exception_ptr err_;
  std::thread th_;  // last: it starts once the rest is made
};

}  // namespace

// The entries of a KeyRuns in (key, record number) order, equal ones in the
// order they were added: a k-way merge of the spilled runs and the tail.
class RunMerger {
 public:
  // tail_order: the tail's entries sorted (sort_keys).
  RunMerger(const KeyRuns& k, std::vector<uint32_t> tail_order) : k_(k), kl_(size_t(k.key_len())), es_(kl_ + 4) {
    const size_t nsrc = k.runs_.size() + k.parts_.size() + 1;
    const size_t per = std::clamp<size_t>(kReadBudget / nsrc / es_, 1024, (1u << 20) / es_ + 1);
    src_.resize(nsrc);
    for (size_t i = 0; i < k.runs_.size(); ++i) {
      Source& s = src_[i];
      s.at = k.runs_[i].at;
      s.left = k.runs_[i].n;
      s.buf.resize(std::min(per, s.left) * es_);
      fill(s);
    }
    for (size_t i = 0; i < k.parts_.size(); ++i) {
      const KeyRuns::Part& part = k.parts_[i];
      held(src_[k.runs_.size() + i], part.keys, part.order.data(), part.order.size());
    }
    Source& t = src_.back();
    t.order = std::move(tail_order);
    held(t, k.tail_, t.order.data(), t.order.size());
    for (size_t i = 0; i < nsrc; ++i)
      if (src_[i].key) heap_.push_back(i);
    std::make_heap(heap_.begin(), heap_.end(), after_);
  }

  // The next entry; false at the end. The key stays until the next call.
  bool next(const uint8_t*& key, uint32_t& rec) {
    if (cur_ != kNoSource) {
      Source& c = src_[cur_];
      advance(c);
      // Still before every other source: the heap stays as it is.
      if (c.key && (heap_.empty() || !after_(cur_, heap_.front()))) {
        key = c.key;
        rec = c.rec;
        return true;
      }
      if (c.key) {
        heap_.push_back(cur_);
        std::push_heap(heap_.begin(), heap_.end(), after_);
      }
      cur_ = kNoSource;
    }
    if (heap_.empty()) return false;
    std::pop_heap(heap_.begin(), heap_.end(), after_);
    cur_ = heap_.back();
    heap_.pop_back();
    key = src_[cur_].key;
    rec = src_[cur_].rec;
    return true;
  }

 private:
  static constexpr size_t kNoSource = ~size_t(0);
  struct Source {
    const KeySet* held = nullptr;  // of keys held in memory (the tail, a part); else a spilled run
    int64_t at = 0;     // next byte of the run in the spill file
    size_t left = 0;    // entries not yet taken, the current one included
    std::vector<uint8_t> buf;
    size_t pos = 0, have = 0;  // entries in buf: the current one, how many
    std::vector<uint32_t> order;  // the tail's entries in order
    const uint32_t* ord = nullptr;  // the held keys' entries in order (the tail's: order)
    size_t ord_n = 0;
    size_t idx = 0;               // of the first not yet gathered
    std::unique_ptr<TailAhead> ahead;  // of a large tail (after order: it goes first)
    const uint8_t* key = nullptr;  // the current entry; nullptr at the end
    uint32_t rec = 0;
  };
  // A source of keys held in memory, in `order`.
  void held(Source& s, const KeySet& keys, const uint32_t* order, size_t n) {
    s.held = &keys;
    s.ord = order;
    s.ord_n = n;
    s.left = n;
    s.buf.resize(std::min(kTailChunk, s.left) * es_);
    if (s.left >= kTailAheadFrom) s.ahead = std::make_unique<TailAhead>(keys, order, n, es_, kTailChunk);
    if (s.left) fill(s);
  }
  // The next entries of a source into its buffer: read from the spill
  // file, or gathered from the held keys in sorted order.
  void fill(Source& s) {
    const size_t m = std::min(s.buf.size() / es_, s.left);
    if (s.ahead)
      s.ahead->next(s.buf);
    else if (s.held)
      gather(s, m);
    else
      k_.spill_.read_exact(s.at, s.buf.data(), m * es_);
    s.at += int64_t(m * es_);
    s.pos = 0;
    s.have = m;
    set_disk(s);
  }
  void set_disk(Source& s) {
    s.key = s.buf.data() + s.pos * es_;
    std::memcpy(&s.rec, s.key + kl_, 4);
  }
  void gather(Source& s, size_t m) {
    gather_entries(*s.held, s.ord + s.idx, s.ord_n - s.idx, m, es_, s.buf.data());
    s.idx += m;
  }
  void advance(Source& s) {
    if (--s.left == 0) {
      s.key = nullptr;
      s.ahead.reset();
      s.buf = {};
      s.order = {};
      return;
    }
    if (++s.pos < s.have) {
      set_disk(s);
    } else {
      fill(s);
    }
  }
  struct After {
    const RunMerger* m;
    bool operator()(size_t a, size_t b) const {
      const Source &x = m->src_[a], &y = m->src_[b];
      int c = compare_keys(x.key, y.key, m->kl_);
      if (c != 0) return c > 0;
      if (x.rec != y.rec) return x.rec > y.rec;
      return a > b;
    }
  };

  const KeyRuns& k_;
  size_t kl_, es_;
  std::vector<Source> src_;
  std::vector<size_t> heap_;
  size_t cur_ = kNoSource;
  After after_{this};
};

namespace {

constexpr uint64_t kMaxFile = 0xFFF00000ull;

// Sorts the tails of a build's key sets in tag order on two threads, at
// most two tags ahead of the writer that takes them.
class TailSorter {
 public:
  explicit TailSorter(const std::vector<KeyRuns>& keys) : keys_(keys), orders_(keys.size()), done_(keys.size(), 0) {
    try {
      for (size_t i = 0; i < std::min<size_t>(kThreads, keys.size()); ++i) th_.emplace_back([this] { loop(); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~TailSorter() { stop(); }
  // The sorted order of tag i's tail; tags are taken in order.
  std::vector<uint32_t> take(size_t i) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return done_[i] || err_; });
    if (err_) std::rethrow_exception(err_);
    taken_ = i + 1;
    cv_.notify_all();
    return std::move(orders_[i]);
  }

 private:
  static constexpr size_t kThreads = 2, kAhead = 2;
  void stop() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : th_) t.join();
    th_.clear();
  }
  void loop() {
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return stop_ || err_ || next_ >= keys_.size() || next_ < taken_ + kAhead; });
        if (stop_ || err_ || next_ >= keys_.size()) return;
        i = next_++;
      }
      try {
        const KeySet& t = keys_[i].tail();
        std::vector<uint32_t> o = sort_keys(t.data(), t.key_len(), t.recnos().data(), t.size());
        std::lock_guard<std::mutex> g(mu_);
        orders_[i] = std::move(o);
        done_[i] = 1;
      } catch (...) {
        std::lock_guard<std::mutex> g(mu_);
        if (!err_) err_ = std::current_exception();
      }
      cv_.notify_all();
    }
  }

  const std::vector<KeyRuns>& keys_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<uint32_t>> orders_;
  std::vector<char> done_;
  size_t next_ = 0, taken_ = 0;  // tags given to a sorting thread; taken by the writer
  bool stop_ = false;
  std::exception_ptr err_;
  std::vector<std::thread> th_;
};

// Packs entries coming in order into leaves as prepare() plans them and
// writes the pages as encode_tree() makes them, from `first` on; the
// interior levels at the end. A leaf is encoded on its page as its entries
// come: the stored key bytes at once, the entries when it is full (their
// width follows its largest record number).
class TreeWriter {
 public:
  TreeWriter(io::File& f, uint32_t first, const TagSpec& tag, const std::string& path)
      : f_(f), first_(first), kl_(tag.key_len), fill_(fill_of(tag.kind)),
        extra_(tag.candidate ? kAttrCandidate : 0), dedup_(tag.unique || tag.candidate),
        candidate_(tag.candidate), tag_(tag), path_(path), batch_(kPageBatch * kPage), prev_(size_t(kl_)),
        recs_(kLeafSpace), packs_(kLeafSpace) {}

  void add(const uint8_t* k, uint32_t r) {
    if (n_ > 0) {
      if (dedup_ && std::memcmp(prev_.data(), k, size_t(kl_)) == 0) {
        if (candidate_) throw Error(kErrUniqueness, "Uniqueness of index " + tag_.name + " is violated", path_);
        return;
      }
      const Packed pk = pack_key(prev_.data(), k, kl_, fill_);
      uint32_t m = r > mx_ ? r : mx_;
      int b = m == mx_ ? bytes_ : leaf_layout(kl_, m).bytes;
      if ((n_ + 1) * b + stored_ + pk.stored <= kLeafSpace) {
        mx_ = m;
        bytes_ = b;
        put(k, r, pk);
        return;
      }
      emit(false);
    }
    start();
    mx_ = r;
    bytes_ = leaf_layout(kl_, mx_).bytes;
    put(k, r, pack_key(nullptr, k, kl_, fill_));
  }

  // Writes the last leaf and the interior levels; returns the root offset
  // and the count of node pages.
  uint32_t finish(uint32_t& pages) {
    if (!page_) start();
    emit(true);
    flush();
    std::vector<int> level_nodes;
    const size_t per = size_t(max_interior(kl_, Format::Compact));
    for (size_t count = leaves_; count > 1;) {
      count = (count + per - 1) / per;
      level_nodes.push_back(int(count));
    }
    pages = uint32_t(leaves_);
    for (int c : level_nodes) pages += uint32_t(c);
    if (level_nodes.empty()) return first_;
    std::vector<LevelEntry> level(ends_.size());
    for (size_t i = 0; i < ends_.size(); ++i) level[i] = {last_keys_.data() + i * size_t(kl_), ends_[i].rec, ends_[i].off};
    const uint32_t at = first_ + uint32_t(leaves_) * kPage;
    std::vector<uint8_t> img((pages - leaves_) * size_t(kPage), 0);
    check_room(pages);
    uint32_t root = encode_levels(level, kl_, Format::Compact, level_nodes, at, extra_, img.data());
    f_.write_at(at, img.data(), img.size());
    return root;
  }

 private:
  struct Pack {
    uint8_t dup, trail;
  };
  // A fresh page for the next leaf.
  void start() {
    if (in_batch_ == kPageBatch) flush();
    page_ = batch_.data() + in_batch_ * kPage;
    std::memset(page_, 0, kPage);
    pos_ = kPage;
    n_ = 0;
    stored_ = 0;
  }
  void put(const uint8_t* k, uint32_t r, Packed pk) {
    pos_ -= pk.stored;
    copy_short(page_ + pos_, k + pk.dup, size_t(pk.stored));
    stored_ += pk.stored;
    recs_[size_t(n_)] = r;
    packs_[size_t(n_)] = {uint8_t(pk.dup), uint8_t(pk.trail)};
    ++n_;
    copy_short(prev_.data(), k, size_t(kl_));
  }
  void check_room(uint64_t pages) const {
    if (first_ + pages * kPage > kMaxFile) throw Error(kErrIndexMismatch, "Index file would be too large: " + path_, path_);
  }
  // The leaf being filled is done; `last`: no other follows.
  void emit(bool last) {
    check_room(leaves_ + 1);
    const uint32_t off = first_ + uint32_t(leaves_) * kPage;
    const uint16_t attr = uint16_t((last && leaves_ == 0 ? (kAttrRoot | kAttrLeaf) : kAttrLeaf) | extra_);
    const LeafLayout l = leaf_layout(kl_, n_ > 0 ? mx_ : 0);
    for (int i = 0; i < n_; ++i) leaf_entry(page_, i, l, recs_[size_t(i)], packs_[size_t(i)].dup, packs_[size_t(i)].trail);
    leaf_head(page_, attr, n_, leaves_ > 0 ? off - kPage : kNone, last ? kNone : off + kPage, l, stored_);
    if (n_ > 0) {
      last_keys_.insert(last_keys_.end(), prev_.begin(), prev_.end());
      ends_.push_back({recs_[size_t(n_ - 1)], off});
    }
    ++in_batch_;
    ++leaves_;
    page_ = nullptr;
    n_ = 0;
  }
  void flush() {
    if (!in_batch_) return;
    f_.write_at(int64_t(first_) + int64_t(leaves_ - in_batch_) * kPage, batch_.data(), in_batch_ * kPage);
    in_batch_ = 0;
  }

  io::File& f_;
  uint32_t first_;
  int kl_;
  uint8_t fill_;
  uint16_t extra_;
  bool dedup_, candidate_;
  const TagSpec& tag_;
  const std::string& path_;
  int stored_ = 0, bytes_ = 0;  // of the leaf being filled: key bytes stored, bytes an entry
  uint32_t mx_ = 0;             // its largest record number
  size_t leaves_ = 0, in_batch_ = 0;
  std::vector<uint8_t> batch_;
  uint8_t* page_ = nullptr;  // its page in batch_
  int pos_ = kPage, n_ = 0;  // where its stored keys start; its entries
  std::vector<uint8_t> prev_;  // its last key
  std::vector<uint32_t> recs_;
  std::vector<Pack> packs_;
  struct End {
    uint32_t rec, off;
  };
  std::vector<uint8_t> last_keys_;  // each leaf's last key
  std::vector<End> ends_;
};

}  // namespace

void build_from_runs(const std::string& path, const std::vector<TagSpec>& tags, std::vector<KeyRuns>& keys) {
  bool spilled = false;
  for (const auto& k : keys) spilled |= k.spilled() || k.has_parts();
  // Many keys held in memory go the way of spilled runs too: the same
  // bytes, without sorted copies of the keys and images of the trees, and
  // at most three tags' sorted orders held at a time.
  size_t held = 0;
  for (const auto& k : keys) held += k.tail().size() * (size_t(k.key_len()) + 8);
  if (!spilled && held <= kStreamFrom) {
    std::vector<const KeySet*> kp;
    for (auto& k : keys) kp.push_back(&k.tail());
    CdxFile::build(path, tags, kp);
    return;
  }
  if (keys.size() != tags.size()) throw Error(kErrFunctionArg, "A key set is needed for every tag", path);
  for (size_t i = 0; i < tags.size(); ++i) {
    check_spec(tags[i], keys[i].tail(), path);
    for (size_t j = 0; j < i; ++j)
      if (ascii_upper(tags[i].name) == ascii_upper(tags[j].name))
        throw Error(kErrFunctionArg, "Tag " + tags[i].name + " is given twice", path);
  }
  // The layout of CdxFile::build: the directory's header, each tag's header
  // and nodes in turn, the directory's nodes.
  TailSorter sorter(keys);
  io::write_aside(path, [&](io::File& f) {
    std::vector<uint32_t> base(tags.size());
    uint64_t off = 2 * kPage;
    for (size_t i = 0; i < tags.size(); ++i) {
      base[i] = uint32_t(off);
      TreeWriter w(f, base[i] + 2 * kPage, tags[i], path);
      RunMerger m(keys[i], sorter.take(i));
      const uint8_t* k;
      uint32_t r;
      while (m.next(k, r)) w.add(k, r);
      uint32_t pages = 0;
      TreeHeader h = header_for(tags[i], false);
      h.root = w.finish(pages);
      std::vector<uint8_t> hb(2 * kPage);
      encode_header(h, Format::Compact, hb.data());
      f.write_at(base[i], hb.data(), hb.size());
      off += 2 * kPage + uint64_t(pages) * kPage;
      if (off > kMaxFile) throw Error(kErrIndexMismatch, "Index file would be too large: " + path, path);
    }
    std::vector<uint8_t> dnodes, head;
    encode_directory(tags, base, off, dnodes, head, path);
    f.write_at(int64_t(off), dnodes.data(), dnodes.size());
    f.write_at(0, head.data(), head.size());
  });
}

}  // namespace xb::cdx
