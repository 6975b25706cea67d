// Bulk build of index trees: sorting fixed-width keys and packing them into
// full leaves and interior levels.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/cdx_tree.h"
#include "engine/error.h"

namespace xb::cdx {

void KeySet::grow(size_t need) { bytes_.resize(std::max(need, 2 * bytes_.size())); }

void KeySet::append(const KeySet& other) {
  const size_t at = size() * size_t(kl_), n = other.size() * size_t(kl_);
  if (bytes_.size() < at + n) grow(at + n);
  if (n) std::memcpy(bytes_.data() + at, other.data(), n);
  recnos_.insert(recnos_.end(), other.recnos_.begin(), other.recnos_.end());
}

namespace {

// An entry being sorted: 8 key bytes (the word the sort is at, big-endian)
// and the entry's index in the key set.
struct __attribute__((packed)) Item {
  uint64_t pfx;
  uint32_t idx;
};

// Key bytes [8w, 8w + 8) as a big-endian number, zeros past the key's end.
inline uint64_t word_of(const uint8_t* key, int kl, int w) {
  const int from = 8 * w;
  if (from + 8 <= kl) {
    uint64_t v;
    std::memcpy(&v, key + from, 8);
    return __builtin_bswap64(v);
  }
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | (from + i < kl ? key[from + i] : 0);
  return v;
}

// A stable MSD radix sort of items by their keys, 8 bytes at a time: the
// current word a byte at a time from the top, then runs equal in the whole
// word by the next word. Stability keeps entries of equal keys in the order
// they came in, which is record number order.
class KeySorter {
 public:
  KeySorter(const uint8_t* keys, int kl) : keys_(keys), kl_(kl), words_((kl + 7) / 8) {}

  void sort(Item* a, Item* tmp, size_t n, int word, int byte) {
    for (;;) {
      if (n <= 1) return;
      if (n <= 48) return small(a, n, word);
      // A run equal in the whole word (common: blank keys, few distinct
      // values) goes on to the next word at once.
      const uint64_t p0 = a[0].pfx;
      size_t k = 1;
      while (k < n && a[k].pfx == p0) ++k;
      if (k == n || byte >= 8) {
        if (!next_word(a, n, word)) return;
        ++word;
        byte = 0;
        continue;
      }
      const int sh = 56 - 8 * byte;
      size_t cnt[256] = {0};
      for (size_t i = 0; i < n; ++i) ++cnt[(a[i].pfx >> sh) & 0xFF];
      if (cnt[(p0 >> sh) & 0xFF] == n) {
        ++byte;
        continue;
      }
      size_t pos[256], sum = 0;
      for (int v = 0; v < 256; ++v) {
        pos[v] = sum;
        sum += cnt[v];
      }
      for (size_t i = 0; i < n; ++i) tmp[pos[(a[i].pfx >> sh) & 0xFF]++] = a[i];
      std::memcpy(static_cast<void*>(a), tmp, n * sizeof(Item));
      size_t start = 0;
      for (int v = 0; v < 256; ++v) {
        if (cnt[v] > 1) sort(a + start, tmp + start, cnt[v], word, byte + 1);
        start += cnt[v];
      }
      return;
    }
  }

 private:
  // Loads the next word into the items; false when the key has no more.
  bool next_word(Item* a, size_t n, int word) {
    if (word + 1 >= words_) return false;
    for (size_t i = 0; i < n; ++i) {
      if (i + 8 < n) __builtin_prefetch(keys_ + size_t(a[i + 8].idx) * size_t(kl_) + 8 * (word + 1));
      a[i].pfx = word_of(keys_ + size_t(a[i].idx) * size_t(kl_), kl_, word + 1);
    }
    return true;
  }
  // Insertion sort (stable) of a short run, then runs equal in this word by
  // the next one.
  void small(Item* a, size_t n, int word) {
    for (size_t i = 1; i < n; ++i) {
      Item x = a[i];
      size_t j = i;
      while (j > 0 && a[j - 1].pfx > x.pfx) {
        a[j] = a[j - 1];
        --j;
      }
      a[j] = x;
    }
    if (word + 1 >= words_) return;
    size_t i = 0;
    while (i < n) {
      size_t j = i + 1;
      while (j < n && a[j].pfx == a[i].pfx) ++j;
      if (j - i > 1) {
        next_word(a + i, j - i, word);
        small(a + i, j - i, word + 1);
      }
      i = j;
    }
  }

  const uint8_t* keys_;
  int kl_;
  int words_;
};

// A stable LSD radix sort by the low `bits` bits of key(item), a digit of
// at most 12 bits a pass: the items come from make(i), i < n, in the order
// equal keys keep; their entries idx(item) go to out in sorted order. The
// first pass takes the items from make, the last writes out, so that a
// sort of two passes holds one array of items.
template <class T, class Make, class Key, class Idx>
void lsd_sort(size_t n, int bits, Make make, Key key, Idx idx, uint32_t* out) {
  const int passes = std::max(1, (bits + 11) / 12), width = (bits + passes - 1) / passes;
  const size_t buckets = size_t(1) << width;
  const uint64_t mask = buckets - 1;
  std::vector<uint32_t> cnt(size_t(passes) * buckets, 0);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t k = key(make(i));
    for (int p = 0; p < passes; ++p) ++cnt[size_t(p) * buckets + ((k >> (p * width)) & mask)];
  }
  std::vector<int> active;  // passes where the digit is not the same for all
  const uint64_t k0 = key(make(0));
  for (int p = 0; p < passes; ++p) {
    uint32_t* c = cnt.data() + size_t(p) * buckets;
    if (c[(k0 >> (p * width)) & mask] == n) continue;
    active.push_back(p);
    uint32_t sum = 0;
    for (size_t v = 0; v < buckets; ++v) {
      const uint32_t x = c[v];
      c[v] = sum;
      sum += x;
    }
  }
  if (active.empty()) {
    for (size_t i = 0; i < n; ++i) out[i] = idx(make(i));
    return;
  }
  std::unique_ptr<T[]> a, b;
  if (active.size() >= 2) b = std::make_unique_for_overwrite<T[]>(n);
  if (active.size() >= 3) a = std::make_unique_for_overwrite<T[]>(n);
  T* from = nullptr;
  T* to = b.get();
  for (size_t s = 0; s < active.size(); ++s) {
    const int sh = active[s] * width;
    uint32_t* c = cnt.data() + size_t(active[s]) * buckets;
    const bool last = s + 1 == active.size();
    for (size_t i = 0; i < n; ++i) {
      const T e = from ? from[i] : make(i);
      const uint32_t at = c[(key(e) >> sh) & mask]++;
      if (last)
        out[at] = idx(e);
      else
        to[at] = e;
    }
    from = to;
    to = to == b.get() ? a.get() : b.get();
  }
}

// Ranks of the byte values seen at each key position. Keys compare as the
// ranks of their bytes do, position by position, so the positions that
// differ between keys, packed into one number with as many bits each as
// its ranks need, sort as the keys do.
class Ranks {
 public:
  // False when the packed number would need more than 64 bits.
  bool make(const uint8_t* keys, int kl, size_t n) {
    std::vector<uint8_t> seen(size_t(kl) * 256, 0);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* k = keys + i * size_t(kl);
      for (int p = 0; p < kl; ++p) seen[size_t(p) * 256 + k[p]] = 1;
    }
    for (int p = 0; p < kl; ++p) {
      const uint8_t* s = seen.data() + size_t(p) * 256;
      int distinct = 0;
      for (int v = 0; v < 256; ++v) distinct += s[v];
      if (distinct <= 1) continue;
      const int b = 32 - __builtin_clz(uint32_t(distinct - 1));
      if ((bits_ += b) > 64) return false;
      at_.push_back({p, b});
      uint8_t r = 0;
      for (int v = 0; v < 256; ++v) {
        rank_.push_back(r);
        r = uint8_t(r + s[v]);
      }
    }
    return true;
  }
  int bits() const { return bits_; }
  uint64_t pack(const uint8_t* k) const {
    uint64_t v = 0;
    const uint8_t* r = rank_.data();
    for (const Pos& p : at_) {
      v = (v << p.bits) | r[k[p.at]];
      r += 256;
    }
    return v;
  }

 private:
  struct Pos {
    int at, bits;
  };
  std::vector<Pos> at_;        // positions whose bytes differ
  std::vector<uint8_t> rank_;  // 256 for each of them
  int bits_ = 0;
};

// Keys of few differing bits sorted by their packed ranks; `order(i)` gives
// the entries in the order equal keys keep.
template <class Order>
void sort_ranked(const uint8_t* keys, size_t kl, const Ranks& rk, size_t n, Order order, uint32_t* out) {
  if (rk.bits() <= 32) {
    // The packed key above the entry's index: one word an entry.
    lsd_sort<uint64_t>(
        n, rk.bits(),
        [&](size_t i) {
          const uint32_t x = order(i);
          return rk.pack(keys + x * kl) << 32 | x;
        },
        [](uint64_t e) { return e >> 32; }, [](uint64_t e) { return uint32_t(e); }, out);
    return;
  }
  lsd_sort<Item>(
      n, rk.bits(),
      [&](size_t i) {
        const uint32_t x = order(i);
        return Item{rk.pack(keys + x * kl), x};
      },
      [](const Item& e) { return e.pfx; }, [](const Item& e) { return e.idx; }, out);
}

// Below this many keys, or past this key length, ranks do not pay.
constexpr size_t kRankedMinKeys = 2048;
constexpr int kRankedMaxLen = 32;

}  // namespace

// Sorts by key bytes with a stable radix sort over entries taken in record
// number order, so that equal keys come out by record number.
std::vector<uint32_t> sort_keys(const uint8_t* keys, int kl, const uint32_t* recs, size_t n) {
  std::vector<uint32_t> out(n);
  if (n == 0) return out;
  const bool in_rec_order = std::is_sorted(recs, recs + n);
  std::vector<uint32_t> by_rec;
  if (in_rec_order) {
    // Keys that already come in order (numbers given out in record order)
    // need no sorting.
    size_t run = 1;
    while (run < n && std::memcmp(keys + (run - 1) * size_t(kl), keys + run * size_t(kl), size_t(kl)) <= 0) ++run;
    if (run == n) {
      for (size_t k = 0; k < n; ++k) out[k] = uint32_t(k);
      return out;
    }
  } else {
    by_rec.resize(n);
    for (size_t i = 0; i < n; ++i) by_rec[i] = uint32_t(i);
    std::stable_sort(by_rec.begin(), by_rec.end(), [&](uint32_t x, uint32_t y) { return recs[x] < recs[y]; });
  }
  auto order = [&](size_t i) { return in_rec_order ? uint32_t(i) : by_rec[i]; };
  Ranks rk;
  if (n >= kRankedMinKeys && kl <= kRankedMaxLen && rk.make(keys, kl, n)) {
    sort_ranked(keys, size_t(kl), rk, n, order, out.data());
    return out;
  }
  std::vector<Item> a(n), b(n);
  for (size_t i = 0; i < n; ++i) a[i] = {word_of(keys + size_t(order(i)) * size_t(kl), kl, 0), order(i)};
  by_rec = {};
  // Leading bytes that every key shares need no passes of their own.
  uint64_t differ = 0;
  for (size_t i = 1; i < n; ++i) differ |= a[i].pfx ^ a[0].pfx;
  const int skip = differ ? __builtin_clzll(differ) / 8 : 8;
  KeySorter(keys, kl).sort(a.data(), b.data(), n, 0, skip);
  for (size_t k = 0; k < n; ++k) out[k] = a[k].idx;
  return out;
}

uint32_t Prepared::pages() const {
  uint32_t p = uint32_t(std::max<size_t>(1, leaf_starts.size()));
  for (int c : level_nodes) p += uint32_t(c);
  return p;
}

Prepared prepare(const KeySet& keys, bool unique, bool candidate, const std::string& tag, const std::string& path) {
  Prepared p;
  p.kl = keys.key_len();
  p.fill = fill_of(keys.kind());
  p.attr_extra = candidate ? kAttrCandidate : 0;
  const int kl = p.kl;
  const size_t skl = size_t(kl);
  const uint8_t* src = keys.data();
  const uint32_t* recs = keys.recnos().data();
  std::vector<uint32_t> order = sort_keys(src, kl, recs, keys.size());
  // Gather the entries in order once, so that everything after runs sequentially.
  p.keys.resize(order.size() * skl);
  p.recs.resize(order.size());
  size_t w = 0;
  const bool dedup = unique || candidate;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 16 < order.size()) __builtin_prefetch(src + size_t(order[i + 16]) * skl);
    const uint8_t* k = src + size_t(order[i]) * skl;
    if (dedup && w > 0 && std::memcmp(p.keys.data() + (w - 1) * skl, k, skl) == 0) {
      if (candidate) throw Error(kErrUniqueness, "Uniqueness of index " + tag + " is violated", path);
      continue;
    }
    std::memcpy(p.keys.data() + w * skl, k, skl);
    p.recs[w++] = recs[order[i]];
  }
  p.keys.resize(w * skl);
  p.recs.resize(w);
  order = {};
  // Leaves, filled as far as they go.
  int n = 0, stored = 0, bytes = 0;
  uint32_t mx = 0;
  const uint8_t* prev = nullptr;
  for (size_t i = 0; i < w; ++i) {
    const uint8_t* k = p.keys.data() + i * skl;
    uint32_t r = p.recs[i];
    if (n > 0) {
      int st = pack_key(prev, k, kl, p.fill).stored;
      uint32_t m = r > mx ? r : mx;
      int b = m == mx ? bytes : leaf_layout(kl, m).bytes;
      if ((n + 1) * b + stored + st <= kLeafSpace) {
        ++n;
        stored += st;
        mx = m;
        bytes = b;
        prev = k;
        continue;
      }
    }
    p.leaf_starts.push_back(uint32_t(i));
    n = 1;
    stored = pack_key(nullptr, k, kl, p.fill).stored;
    mx = r;
    bytes = leaf_layout(kl, mx).bytes;
    prev = k;
  }
  size_t count = std::max<size_t>(1, p.leaf_starts.size());
  const size_t per = size_t(max_interior(kl, Format::Compact));
  while (count > 1) {
    count = (count + per - 1) / per;
    p.level_nodes.push_back(int(count));
  }
  return p;
}

uint32_t encode_levels(const std::vector<LevelEntry>& leaves, int kl, Format fmt, const std::vector<int>& level_nodes,
                       uint32_t first, uint16_t attr_extra, uint8_t* out) {
  std::vector<LevelEntry> level = leaves, up;
  uint32_t root = first;
  size_t page = 0;
  const size_t per = size_t(max_interior(kl, fmt));
  Node nd;
  nd.kl = kl;
  nd.leaf = false;
  for (size_t lv = 0; lv < level_nodes.size(); ++lv) {
    up.clear();
    size_t nodes = size_t(level_nodes[lv]);
    bool top = lv + 1 == level_nodes.size();
    for (size_t k = 0; k < nodes; ++k) {
      size_t from = k * per, to = std::min(level.size(), from + per);
      nd.off = first + uint32_t(page) * kPage;
      nd.attr = uint16_t((top ? kAttrRoot : 0) | attr_extra);
      nd.left = k > 0 ? nd.off - kPage : kNone;
      nd.right = k + 1 < nodes ? nd.off + kPage : kNone;
      nd.keys.resize((to - from) * size_t(kl));
      nd.recs.resize(to - from);
      nd.kids.resize(to - from);
      for (size_t i = from; i < to; ++i) {
        std::memcpy(nd.keys.data() + (i - from) * size_t(kl), level[i].key, size_t(kl));
        nd.recs[i - from] = level[i].rec;
        nd.kids[i - from] = level[i].off;
      }
      if (fmt == Format::Classic)
        encode_classic(nd, out + page * kPage);
      else
        encode_interior(nd, out + page * kPage);
      up.push_back({level[to - 1].key, level[to - 1].rec, nd.off});
      root = nd.off;
      ++page;
    }
    level.swap(up);
  }
  return root;
}

uint32_t encode_tree(const Prepared& p, uint32_t base, Format fmt, std::vector<uint8_t>& out) {
  const int kl = p.kl;
  const size_t skl = size_t(kl);
  size_t nleaves = std::max<size_t>(1, p.leaf_starts.size());
  out.assign(size_t(p.pages()) * kPage, 0);
  std::vector<LevelEntry> level;
  level.reserve(nleaves);
  bool single = p.level_nodes.empty();
  Node nd;
  nd.kl = kl;
  for (size_t l = 0; l < nleaves; ++l) {
    size_t from = l < p.leaf_starts.size() ? p.leaf_starts[l] : 0;
    size_t to = l + 1 < p.leaf_starts.size() ? p.leaf_starts[l + 1] : p.recs.size();
    nd.off = base + uint32_t(l) * kPage;
    nd.leaf = true;
    nd.attr = uint16_t((single ? (kAttrRoot | kAttrLeaf) : kAttrLeaf) | p.attr_extra);
    nd.left = l > 0 ? nd.off - kPage : kNone;
    nd.right = l + 1 < nleaves ? nd.off + kPage : kNone;
    nd.keys.assign(p.keys.begin() + long(from * skl), p.keys.begin() + long(to * skl));
    nd.recs.assign(p.recs.begin() + long(from), p.recs.begin() + long(to));
    if (fmt == Format::Classic)
      encode_classic(nd, out.data() + l * kPage);
    else
      encode_leaf(nd, p.fill, out.data() + l * kPage);
    if (to > from) level.push_back({p.keys.data() + (to - 1) * skl, p.recs[to - 1], nd.off});
  }
  if (single) return base;
  return encode_levels(level, kl, fmt, p.level_nodes, base + uint32_t(nleaves) * kPage, p.attr_extra,
                       out.data() + nleaves * kPage);
}

TreeHeader header_for(const TagSpec& tag_spec, bool directory) {
  TreeHeader h;
  h.key_len = tag_spec.key_len;
  h.options = kOptCompact | kOptCompound;
  if (directory) h.options |= kOptDirectory;
  if (tag_spec.unique) h.options |= kOptUnique;
  if (tag_spec.candidate) h.options |= kOptCandidate;
  if (!tag_spec.for_expr.empty()) h.options |= kOptFor;
  h.descending = tag_spec.descending;
  h.expr = tag_spec.expr;
  h.for_expr = tag_spec.for_expr;
  return h;
}

}  // namespace xb::cdx
