// The B-tree of one index (a CDX tag, the CDX tag directory, an IDX file):
// node codecs for the compact and the classic node forms, a cache of decoded
// nodes, searches, and in-place inserts and erases with node splits.
// Internal to the index layer; see engine/cdx.h for the rules of sharing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <algorithm>
#include <array>
#include <vector>

#include "engine/cdx.h"
#include "engine/fileio.h"

namespace xb::cdx {

constexpr int kPage = 512;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kLeafSpace = 488;      // compact leaf: bytes after its 24-byte head
constexpr int kInteriorSpace = 500;  // interior: bytes after its 12-byte head
constexpr int kMaxDepth = 32;

// Node attributes. Nodes of a candidate tag also carry kAttrCandidate.
constexpr uint16_t kAttrRoot = 1, kAttrLeaf = 2, kAttrCandidate = 4;

// Option bits of a header.
constexpr uint8_t kOptUnique = 0x01, kOptNullable = 0x02, kOptCandidate = 0x04, kOptFor = 0x08,
                  kOptCompact = 0x20, kOptCompound = 0x40, kOptDirectory = 0x80;

inline uint8_t fill_of(KeyKind k) { return k == KeyKind::Char ? uint8_t(' ') : uint8_t(0); }

// The open index file and where new pages go.
struct Pager {
  io::File file;
  std::string path;
  int64_t eof = 0;  // end of the last page, a multiple of 512
  // The whole file as an open read it in one go, while the open reads its
  // tags' headers (empty otherwise).
  std::unique_ptr<char[]> whole;
  size_t whole_len = 0;
  size_t read_at(int64_t off, void* buf, size_t n) const;
  uint32_t alloc();
  // From the file's size now, or from known (a size just found) when >= 0.
  void update_eof(int64_t known = -1);
  [[noreturn]] void bad(const std::string& what, int64_t off) const;
};

enum class Format : uint8_t { Compact, Classic };

struct Node;

// What searches of one node read, in one block: the prefix every key
// shares, each key's next 8 bytes after it as a big-endian number (zeros
// past the key's end) with the entry's record number (leaf) or child offset
// (interior), and the number of the last entry of each group. A group of 5
// entries fills one cache line, numbers and references together, so that a
// search reads the head and one line of one group. An interior node's probe
// also keeps its children's probes (and a leaf child's node) once found,
// while the cache's epoch stays the one they were found in (nothing
// replaced or dropped since).
struct Probe {
  uint16_t n = 0, common = 0, groups = 0;
  bool leaf = true;
  uint32_t group_at = 0;  // offset of group 0 from the block's start
  uint32_t links_at = 0;  // offset of the children's probes (interior)
  const Node* owner = nullptr;
  mutable uint64_t link_epoch = 0;  // 0: no child found yet
  static constexpr int kPer = 5;
  static constexpr size_t kHead = 32, kGroup = 64;
  const uint8_t* base() const { return reinterpret_cast<const uint8_t*>(this); }
  const uint8_t* prefix() const { return base() + kHead; }  // common bytes
  const uint64_t* summary() const {                        // groups
    return reinterpret_cast<const uint64_t*>(base() + ((kHead + common + 7) & ~size_t(7)));
  }
  const uint8_t* group(int i) const { return base() + group_at + kGroup * size_t(unsigned(i) / kPer); }
  uint64_t word(int i) const { return reinterpret_cast<const uint64_t*>(group(i))[unsigned(i) % kPer]; }
  uint32_t ref(int i) const { return reinterpret_cast<const uint32_t*>(group(i) + 8 * kPer)[unsigned(i) % kPer]; }
  // The probe of child i found in epoch e, or nullptr. A leaf child's node,
  // which a search reads last, starts coming at once.
  const Probe* link(int i, uint64_t e) const {
    if (link_epoch != e) return nullptr;
    const Link& l = links()[i];
    if (l.leaf_node) __builtin_prefetch(reinterpret_cast<const char*>(l.leaf_node) - 16, 1);
    return l.probe;
  }
  void prefetch_link(int i) const { __builtin_prefetch(links() + i); }
  void set_link(int i, const Probe* child, uint64_t e) const {
    if (link_epoch != e) {
      std::fill_n(links(), n, Link{});
      link_epoch = e;
    }
    links()[i] = {child, child->leaf ? child->owner : nullptr};
  }
  // Bytes of the block for n keys of length kl.
  static size_t bytes(int n, int kl);

 private:
  // The block is written by its maker only; links are a cache beside it.
  struct Link {
    const Probe* probe = nullptr;
    const Node* leaf_node = nullptr;
  };
  Link* links() const { return reinterpret_cast<Link*>(const_cast<uint8_t*>(base()) + links_at); }

 public:
  static constexpr size_t kLinkBytes = sizeof(Link);
};
static_assert(sizeof(Probe) <= Probe::kHead);
struct ProbeFree {
  void operator()(Probe* p) const { std::free(p); }
};

struct Node : std::enable_shared_from_this<Node> {
  // Made at the first search (by the thread that owns the tree). A copy of a
  // node starts without it, as its keys are about to change. First, so that
  // it shares a cache line with the shared count of a cached node.
  struct ProbeHold {
    std::unique_ptr<Probe, ProbeFree> p;
    ProbeHold() = default;
    ProbeHold(const ProbeHold&) {}
    ProbeHold& operator=(const ProbeHold&) {
      p.reset();
      return *this;
    }
  };
  mutable ProbeHold probe;
  std::vector<uint32_t> recs;  // n (classic interior: kNone)
  uint32_t off = 0;
  uint16_t attr = 0;
  uint32_t left = kNone, right = kNone;
  bool leaf = true;
  int kl = 0;
  std::vector<uint8_t> keys;   // n * kl bytes, expanded
  std::vector<uint32_t> kids;  // interior: n child offsets
  int n() const { return int(recs.size()); }
  const uint8_t* key(int i) const { return keys.data() + size_t(i) * size_t(kl); }
  const Probe& probe_ref() const {
    if (!probe.p) make_probe();
    return *probe.p;
  }
  // Whether the first p bytes of key i are t.
  bool starts_with(int i, const uint8_t* t, int p) const;
  // Bytes held by the node and its probe.
  size_t bytes() const;

 private:
  void make_probe() const;
};
using NodeP = std::shared_ptr<const Node>;

// Decoded nodes of one tree by page: a slot per page of the file, so that a
// look-up is one index; the slot also points at the node's probe once made.
// Slots come in chunks that never move, so that a reference to a held node
// stays good until clear(). At most kMaxNodes nodes of kMaxBytes together
// are held; past that the cache starts again empty.
class NodeCache {
 public:
  static constexpr size_t kMaxNodes = 65536;
  static constexpr size_t kMaxBytes = size_t(64) << 20;
  // Moves on whenever a held node is replaced or dropped.
  uint64_t epoch() const { return epoch_; }
  struct Slot {
    NodeP node;
    const Probe* probe = nullptr;
  };
  Slot* find_slot(uint32_t off) {
    const size_t i = off / uint32_t(kPage);
    const size_t c = i / kChunk;
    if (c >= chunks_.size() || !chunks_[c]) return nullptr;
    Slot& s = (*chunks_[c])[i % kChunk];
    return s.node ? &s : nullptr;
  }
  const NodeP* find(uint32_t off) {
    const Slot* s = find_slot(off);
    return s ? &s->node : nullptr;
  }
  Slot& put(uint32_t off, NodeP n) {
    const size_t i = off / uint32_t(kPage);
    const size_t c = i / kChunk;
    if (c >= chunks_.size()) chunks_.resize(c + 1);
    if (!chunks_[c]) chunks_[c] = std::make_unique<Chunk>();
    Slot& slot = (*chunks_[c])[i % kChunk];
    const size_t add = n->bytes(), old = slot.node ? slot.node->bytes() : 0;
    if ((!slot.node && held_ >= kMaxNodes) || bytes_ - old + add > kMaxBytes) {
      clear();
      return put(off, std::move(n));
    }
    if (slot.node) ++epoch_;
    else ++held_;
    bytes_ += add - old;
    slot.node = std::move(n);
    slot.probe = nullptr;
    return slot;
  }
  void clear() {
    chunks_.clear();
    held_ = 0;
    bytes_ = 0;
    ++epoch_;
  }
  size_t bytes() const { return bytes_; }

 private:
  // Small chunks: most indexes are a few pages, and a tree of each tag has
  // a cache of its own.
  static constexpr size_t kChunk = 64;
  using Chunk = std::array<Slot, kChunk>;
  std::vector<std::unique_ptr<Chunk>> chunks_;
  size_t held_ = 0, bytes_ = 0;
  uint64_t epoch_ = 1;
};

struct TreeHeader {
  uint32_t root = 0, free = 0, counter = 0;
  int key_len = 0;
  uint8_t options = 0, signature = 1;
  bool descending = false;
  std::string expr, for_expr, collation;
};

// Compact leaf packing: bits for duplicate and trailing counts follow the key
// length, the bytes per entry the largest record number of the leaf.
struct LeafLayout {
  int bits = 0;      // duplicate and trailing count bits each
  int bytes = 0;     // bytes per entry
  int rec_bits = 0;
};
LeafLayout leaf_layout(int kl, uint32_t max_recno);
int bit_length(uint64_t v);

// Size of the stored key part of key i given its predecessor (nullptr first).
struct Packed {
  int dup, trail, stored;
};
namespace detail {
// Eight bytes at a time where the key has them, the rest one by one.
inline int trailing_fill(const uint8_t* k, int kl, uint8_t fill) {
  const uint64_t fills = 0x0101010101010101ull * fill;
  int t = 0;
  for (; kl - t >= 8; t += 8) {
    uint64_t w;
    std::memcpy(&w, k + kl - t - 8, 8);
    if (const uint64_t x = w ^ fills) return t + __builtin_clzll(x) / 8;  // the last bytes are the highest
  }
  while (t < kl && k[kl - 1 - t] == fill) ++t;
  return t;
}
inline int common_prefix(const uint8_t* a, const uint8_t* b, int lim) {
  int d = 0;
  for (; lim - d >= 8; d += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + d, 8);
    std::memcpy(&y, b + d, 8);
    if (x != y) return d + __builtin_ctzll(x ^ y) / 8;
  }
  while (d < lim && a[d] == b[d]) ++d;
  return d;
}
}  // namespace detail
inline Packed pack_key(const uint8_t* prev, const uint8_t* cur, int kl, uint8_t fill) {
  const int t = detail::trailing_fill(cur, kl, fill);
  const int d = prev ? detail::common_prefix(prev, cur, kl - t) : 0;
  return {d, t, kl - d - t};
}

// Encoders: write one 512-byte page.
void encode_leaf(const Node& n, uint8_t fill, uint8_t* page);  // REQUIRES: fits
// The parts of a compact leaf: its head (used: bytes of stored keys) and
// entry i, the stored key bytes going from the page's end down.
void leaf_head(uint8_t* page, uint16_t attr, int cnt, uint32_t left, uint32_t right, const LeafLayout& l, int used);
inline void leaf_entry(uint8_t* page, int i, const LeafLayout& l, uint32_t rec, int dup, int trail) {
  const uint64_t v = uint64_t(rec) | uint64_t(dup) << l.rec_bits | uint64_t(trail) << (l.rec_bits + l.bits);
  uint8_t* e = page + 24 + i * l.bytes;
  for (int b = 0; b < l.bytes; ++b) e[b] = uint8_t(v >> (8 * b));
}
bool leaf_fits(const uint8_t* keys, const uint32_t* recs, int n, int kl, uint8_t fill);
void encode_interior(const Node& n, uint8_t* page);
void encode_classic(const Node& n, uint8_t* page);
// Header and expression pool: 1024 bytes (compact) or 512 (classic).
void encode_header(const TreeHeader& h, Format fmt, uint8_t* out);
int max_interior(int kl, Format fmt);

class Tree {
 public:
  Tree(Pager* pager, uint32_t hdr_off, Format fmt);

  void load();  // reads the header, drops the cache
  // Re-reads root and counter; when they differ, drops the cache. True if changed.
  bool check_changed();
  const TreeHeader& header() const { return h_; }
  uint32_t hdr_off() const { return hdr_off_; }
  int kl() const { return h_.key_len; }
  Format format() const { return fmt_; }
  uint8_t fill() const { return fill_; }
  void set_fill(uint8_t f) { fill_ = f; }
  // Another fill byte for the keys: the nodes decoded with the old one go.
  void refill(uint8_t f) {
    fill_ = f;
    cache_.clear();
    ++gen_;
  }
  bool descending() const { return h_.descending; }
  bool plain() const { return h_.collation.empty() || h_.collation == "MACHINE"; }
  uint64_t generation() const { return gen_; }
  const std::string& path() const { return pager_->path; }
  void require_plain() const;

  NodeP node(uint32_t off);

  struct Pos {
    NodeP leaf;
    int idx = 0;
    bool valid() const { return leaf && idx >= 0 && idx < leaf->n(); }
  };
  // First entry not less than (upper: greater than) the target: the first p
  // key bytes t, then with use_rec the record number. May be invalid (end).
  Pos bound(const uint8_t* t, int p, uint32_t rec, bool use_rec, bool upper);
  Pos first();
  Pos last();
  void next(Pos& pos);  // invalid past the end
  void prev(Pos& pos);  // invalid before the start (idx -1)

  // REQUIRES: compact format, plain order, writable file, write lock held.
  // key: kl bytes.
  bool insert(const uint8_t* key, uint32_t rec);
  bool erase(const uint8_t* key, uint32_t rec);
  void bump_counter();

 private:
  struct Step {
    NodeP node;
    int idx;
  };
  NodeP read_node(uint32_t off);
  const NodeP& node_ref(uint32_t off);
  NodeCache::Slot& slot_of(uint32_t off);
  int search_node(const Node& n, const Probe& pr, const uint8_t* t, int p, uint32_t rec, bool use_rec,
                  bool upper) const;
  void descend(const uint8_t* key, uint32_t rec, std::vector<Step>& path);
  void write(const Node& n);
  void write_root(uint32_t root);
  // Replaces entry ci of the interior node at path[level] by repl.
  struct Entry {
    std::vector<uint8_t> key;
    uint32_t rec, child;
  };
  void fix_parent(std::vector<Step>& path, int level, std::vector<Entry> repl);
  void write_split(std::vector<Step>& path, int level, const Node& left, const Node& right);
  void set_leaf(std::vector<Step>& path, Node leaf);
  void unlink(const Node& n);
  Entry entry_of(const Node& n) const;

  Pager* pager_;
  uint32_t hdr_off_;
  Format fmt_;
  uint8_t fill_ = ' ';
  TreeHeader h_;
  uint64_t gen_ = 1;
  NodeCache cache_;
};

// Bulk build of one tree.
struct Prepared {
  int kl = 0;
  uint8_t fill = ' ';
  uint16_t attr_extra = 0;            // kAttrCandidate for candidate tags
  std::vector<uint8_t> keys;          // sorted and filtered entries, kl bytes each
  std::vector<uint32_t> recs;
  std::vector<uint32_t> leaf_starts;  // first entry of each leaf
  std::vector<int> level_nodes;       // nodes per interior level, bottom up
  uint32_t pages() const;             // node pages (without the header)
};
// Sorts (key, recno) ascending; returns the permutation.
std::vector<uint32_t> sort_keys(const uint8_t* keys, int kl, const uint32_t* recs, size_t n);
// Sorts, applies unique/candidate, plans the pages. Throws 1884 (candidate).
Prepared prepare(const KeySet& keys, bool unique, bool candidate, const std::string& tag, const std::string& path);
// Node pages at `base` (root last); returns the root offset.
uint32_t encode_tree(const Prepared& p, uint32_t base, Format fmt, std::vector<uint8_t>& out);
// The last entry of a node one level down and where that node is.
struct LevelEntry {
  const uint8_t* key;
  uint32_t rec, off;
};
// The interior levels over the leaves (level_nodes nodes per level, bottom
// up), their pages at offset `first` on, written to out (one page each);
// returns the root offset (first when there are no levels).
uint32_t encode_levels(const std::vector<LevelEntry>& leaves, int kl, Format fmt, const std::vector<int>& level_nodes,
                       uint32_t first, uint16_t attr_extra, uint8_t* out);
TreeHeader header_for(const TagSpec& tag_spec, bool directory);
// The directory's key of a tag name.
std::string dir_key(std::string_view name);
// Throws when a tag's name or key length is not right, or its keys' length.
void check_spec(const TagSpec& s, const KeySet& keys, const std::string& path);
// The directory of tags whose headers are at base[i]: its node pages at off
// and the file's first two pages (its header).
void encode_directory(const std::vector<TagSpec>& tags, const std::vector<uint32_t>& base, uint64_t off,
                      std::vector<uint8_t>& nodes, std::vector<uint8_t>& head, const std::string& path);

}  // namespace xb::cdx
