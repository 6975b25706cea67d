/*
 * Turns index tree pages in a compact and a classic form into nodes and back, and searches, walks
 * and updates the trees they make. A Tree needs load() first, since the header gives the key
 * length and the root that decoding and descent start from. Pages come through the Pager into
 * read_node(), and the decoded nodes stay in the node cache, where searches use a compact digest
 * of the keys, the probe. Interior entries repeat the last entry of the child they point to, so an
 * update that changes a node's last entry climbs the path recorded by descend(). Updates work on
 * copies of cached nodes, and write() puts a page on file before it replaces the cached node.
 */
#include "engine/cdx_tree.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/error.h"

namespace xb::cdx {

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Record numbers and child offsets in interior and classic entries are big-endian, while page
// heads and tree headers are little-endian; the two readers must not be swapped.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }
void put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void putbe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i)); }

// Text of a NUL-terminated field of at most n bytes.
std::string cstr(const uint8_t* p, size_t n) {
  size_t l = 0;
  while (l < n && p[l]) ++l;
  return std::string(reinterpret_cast<const char*>(p), l);
}

// Compares the first p bytes only; the record number decides a tie, and only when use_rec is set.
int compare_entry(const Node& n, int i, const uint8_t* t, int p, uint32_t rec, bool use_rec) {
  int c = std::memcmp(n.key(i), t, size_t(p));
  if (c != 0 || !use_rec) return c;
  uint32_t r = n.recs[size_t(i)];
  return r < rec ? -1 : r > rec ? 1 : 0;
}

// Strict order: two entries equal in key and record number are not less either way, so next() and
// prev() report such a pair across siblings as out of order.
bool entry_less(const Node& a, int i, const Node& b, int j) {
  int c = std::memcmp(a.key(i), b.key(j), size_t(a.kl));
  if (c != 0) return c < 0;
  return a.recs[size_t(i)] < b.recs[size_t(j)];
}

}  // namespace

// Hands out the page at the end of the file by moving eof in memory; the file itself grows when
// that page is written. Offsets are stored in 32 bits, hence the limit.
uint32_t Pager::alloc() {
  if (eof > int64_t(0xFFFFF000)) throw Error(kErrIndexMismatch, "Index file is too large: " + path, path, eof);
  uint32_t o = uint32_t(eof);
  eof += kPage;
  return o;
}

// A range wholly inside the copy in memory is served from it; one that crosses its end goes to the
// file as a whole. The count returned can be below n, so callers compare it with what they asked
// for.
size_t Pager::read_at(int64_t off, void* buf, size_t n) const {
  if (whole && off >= 0 && uint64_t(off) + n <= whole_len) {
    std::memcpy(buf, whole.get() + off, n);
    return n;
  }
  return file.read_at(off, buf, n);
}

// Rounds a partial last page up, so that alloc() hands out aligned offsets: one byte past a page
// boundary gives the next boundary. A negative `known` asks the file for its size.
void Pager::update_eof(int64_t known) {
  int64_t s = known >= 0 ? known : file.size();
  eof = (s + kPage - 1) / kPage * kPage;
}

void Pager::bad(const std::string& what, int64_t off) const {
  throw Error(kErrIndexMismatch, "Index does not match the table (" + what + "): " + path, path, off);
}

// Zero is handled apart because __builtin_clzll is undefined for it. For example, 10 needs 4 bits.
int bit_length(uint64_t v) { return v ? 64 - __builtin_clzll(v) : 0; }

// An entry packs a record number and two counts of up to kl into whole bytes; the bits left over
// by rounding go to the record number. For kl = 10 and record 1000: 4 bits a count, 10 for the
// record, (10 + 8 + 7) / 8 = 3 bytes, so 24 - 8 = 16 record bits. Record 65536 needs 17 bits and
// makes it 4 bytes.
LeafLayout leaf_layout(int kl, uint32_t max_recno) {
  LeafLayout l;
  l.bits = bit_length(uint64_t(kl));
  int need = std::max(1, bit_length(max_recno));
  l.bytes = (need + 2 * l.bits + 7) / 8;
  l.rec_bits = l.bytes * 8 - 2 * l.bits;
  return l;
}

// The whole leaf is measured again because one larger record number can widen all its entries. The
// first key has no predecessor to share bytes with.
bool leaf_fits(const uint8_t* keys, const uint32_t* recs, int n, int kl, uint8_t fill) {
  uint32_t mx = 0;
  int stored = 0;
  for (int i = 0; i < n; ++i) {
    mx = std::max(mx, recs[i]);
    stored += pack_key(i ? keys + size_t(i - 1) * kl : nullptr, keys + size_t(i) * kl, kl, fill).stored;
  }
  LeafLayout l = leaf_layout(kl, mx);
  return n * l.bytes + stored <= kLeafSpace;
}

void leaf_head(uint8_t* page, uint16_t attr, int cnt, uint32_t left, uint32_t right, const LeafLayout& l, int used) {
  put16(page, attr);
  put16(page + 2, uint16_t(cnt));
  put32(page + 4, left);
  put32(page + 8, right);
  // Free bytes between the entry table, growing up from the head, and the key bytes, growing down
  // from the page's end.
  put16(page + 12, uint16_t(kLeafSpace - cnt * l.bytes - used));
  // A 32-bit value must not be shifted by 32 or more, so full width is a case of its own; 16 bits
  // give 0xFFFF.
  uint32_t recmask = l.rec_bits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << l.rec_bits) - 1;
  put32(page + 14, recmask);
  page[18] = page[19] = uint8_t((1u << l.bits) - 1);
  page[20] = uint8_t(l.rec_bits);
  page[21] = page[22] = uint8_t(l.bits);
  page[23] = uint8_t(l.bytes);
}

// Entries go up from the head while their key bytes go down from the page's end, the first key's
// bytes last on the page. The fit is not checked here: set_leaf() measures a leaf, or cuts it into
// halves that fit, before it calls write().
void encode_leaf(const Node& n, uint8_t fill, uint8_t* page) {
  std::memset(page, 0, kPage);
  int cnt = n.n(), kl = n.kl;
  uint32_t mx = 0;
  for (uint32_t r : n.recs) mx = std::max(mx, r);
  LeafLayout l = leaf_layout(kl, mx);
  int pos = kPage, used = 0;
  for (int i = 0; i < cnt; ++i) {
    Packed pk = pack_key(i ? n.key(i - 1) : nullptr, n.key(i), kl, fill);
    leaf_entry(page, i, l, n.recs[size_t(i)], pk.dup, pk.trail);
    pos -= pk.stored;
    std::memcpy(page + pos, n.key(i) + pk.dup, size_t(pk.stored));
    used += pk.stored;
  }
  leaf_head(page, n.attr, cnt, n.left, n.right, l, used);
}

// Keys are stored whole, each followed by the record number and then the child's offset.
void encode_interior(const Node& n, uint8_t* page) {
  std::memset(page, 0, kPage);
  put16(page, n.attr);
  put16(page + 2, uint16_t(n.n()));
  put32(page + 4, n.left);
  put32(page + 8, n.right);
  uint8_t* e = page + 12;
  for (int i = 0; i < n.n(); ++i) {
    std::memcpy(e, n.key(i), size_t(n.kl));
    putbe32(e + n.kl, n.recs[size_t(i)]);
    putbe32(e + n.kl + 4, n.kids[size_t(i)]);
    e += n.kl + 8;
  }
}

// Leaves and interior nodes share one entry form with a single number after the key: the record
// number in a leaf, the child's offset above. An interior entry's record number is therefore not
// kept on disk.
void encode_classic(const Node& n, uint8_t* page) {
  std::memset(page, 0, kPage);
  put16(page, n.attr);
  put16(page + 2, uint16_t(n.n()));
  put32(page + 4, n.left);
  put32(page + 8, n.right);
  uint8_t* e = page + 12;
  for (int i = 0; i < n.n(); ++i) {
    std::memcpy(e, n.key(i), size_t(n.kl));
    putbe32(e + n.kl, n.leaf ? n.recs[size_t(i)] : n.kids[size_t(i)]);
    e += n.kl + 4;
  }
}

// For keys of 10 bytes an entry takes 18 bytes in the compact form and 14 in the classic one.
int max_interior(int kl, Format fmt) { return kInteriorSpace / (kl + (fmt == Format::Compact ? 8 : 4)); }

void encode_header(const TreeHeader& h, Format fmt, uint8_t* out) {
  if (fmt == Format::Classic) {
    std::memset(out, 0, kPage);
    put32(out, h.root);
    put32(out + 4, h.free);
    put32(out + 8, h.counter);  // end of file in this form
    put16(out + 12, uint16_t(h.key_len));
    out[14] = h.options;
    out[15] = h.signature;
    // load() reads these fields as 220 bytes, so 219 leaves room for the NUL that the memset put
    // there.
    if (h.expr.size() > 219 || h.for_expr.size() > 219)
      throw Error(kErrFunctionArg, "Index expression is too long: " + h.expr);
    std::memcpy(out + 16, h.expr.data(), h.expr.size());
    std::memcpy(out + 236, h.for_expr.data(), h.for_expr.size());
    return;
  }
  std::memset(out, 0, 2 * kPage);
  if (h.expr.size() + h.for_expr.size() + 2 > size_t(kPage))
    throw Error(kErrFunctionArg, "Index expression is too long: " + h.expr);
  put32(out, h.root);
  put32(out + 4, h.free);
  put32(out + 8, h.counter);
  put16(out + 12, uint16_t(h.key_len));
  out[14] = h.options;
  out[15] = h.signature;
  put16(out + 502, h.descending ? 1 : 0);
  // Both lengths count the closing NUL left by the memset. A key text NAME gives klen 5, so the
  // FOR text starts at 5 in the pool, and an empty FOR text has flen 1.
  uint16_t klen = uint16_t(h.expr.size() + 1), flen = uint16_t(h.for_expr.size() + 1);
  put16(out + 504, klen);  // FOR text follows the key text
  put16(out + 506, flen);
  put16(out + 508, 0);
  put16(out + 510, klen);
  std::memcpy(out + 512, h.expr.data(), h.expr.size());
  std::memcpy(out + 512 + klen, h.for_expr.data(), h.for_expr.size());
}

// ---------------------------------------------------------------------------

Tree::Tree(Pager* pager, uint32_t hdr_off, Format fmt) : pager_(pager), hdr_off_(hdr_off), fmt_(fmt) {}

// Fills a local header and takes it over at the end, so a failed check leaves h_ as it was, though
// the cache is already empty. The pager's eof must be current, as the root is checked against it.
void Tree::load() {
  cache_.clear();
  ++gen_;
  uint8_t b[2 * kPage];
  size_t want = fmt_ == Format::Compact ? 2 * kPage : kPage;
  if (hdr_off_ % kPage != 0 || pager_->read_at(hdr_off_, b, want) != want)
    pager_->bad("index header cut short", hdr_off_);
  TreeHeader h;
  h.root = le32(b);
  h.free = le32(b + 4);
  h.counter = le32(b + 8);
  h.key_len = le16(b + 12);
  h.options = b[14];
  h.signature = b[15];
  if (h.key_len < 1 || h.key_len > kMaxKeyLen) pager_->bad("key length " + std::to_string(h.key_len), hdr_off_ + 12);
  if (fmt_ == Format::Compact) {
    h.descending = le16(b + 502) != 0;
    uint16_t fpos = le16(b + 504), flen = le16(b + 506), kpos = le16(b + 508), klen = le16(b + 510);
    // The positions index into the header's second page, so a text that would reach past it is
    // refused before it is read.
    if (size_t(kpos) + klen > size_t(kPage) || size_t(fpos) + flen > size_t(kPage))
      pager_->bad("expression pool", hdr_off_ + 504);
    h.expr = cstr(b + kPage + kpos, klen);
    h.for_expr = cstr(b + kPage + fpos, flen);
    // A name with blanks, control or non-ASCII bytes becomes UNKNOWN instead of empty, so that it
    // does not pass for a header that names no collation.
    std::string coll = cstr(b + 0x1EE, 8);
    bool printable = !coll.empty();
    for (char c : coll) printable = printable && c > ' ' && c < 127;
    h.collation = printable ? coll : std::string();
    if (!printable && !coll.empty()) h.collation = "UNKNOWN";
  } else {
    h.expr = cstr(b + 16, 220);
    h.for_expr = cstr(b + 236, 220);
  }
  // The root must be an aligned page after the file's first one, lie wholly within the file and
  // not fall on this tree's own header.
  if (h.root % kPage != 0 || h.root < kPage || int64_t(h.root) + kPage > pager_->eof ||
      (h.root >= hdr_off_ && h.root < hdr_off_ + want))
    pager_->bad("root node pointer", hdr_off_);
  h_ = std::move(h);
}

// Reads from the file itself, not through Pager::read_at(), whose copy in memory could hide a
// change. The counter is compared as well as the root because most edits leave the root where it
// is. Key length and expressions are not read again, and the pager's eof must be current for the
// root check.
bool Tree::check_changed() {
  uint8_t b[12];
  if (pager_->file.read_at(hdr_off_, b, 12) != 12) pager_->bad("index header cut short", hdr_off_);
  uint32_t root = le32(b), counter = le32(b + 8);
  if (root == h_.root && counter == h_.counter) return false;
  if (root % kPage != 0 || root < kPage || int64_t(root) + kPage > pager_->eof) pager_->bad("root node pointer", hdr_off_);
  h_.root = root;
  h_.counter = counter;
  cache_.clear();
  ++gen_;
  return true;
}

// Updates place entries by plain byte comparison, which would break the order of a tree sorted by
// a collation.
void Tree::require_plain() const {
  if (!plain())
    throw Error(kErrIndexMismatch,
                "Index tag uses collation " + h_.collation + " and must be rebuilt in plain order: " + path(),
                path(), hdr_off_);
}

// The returned pointer shares ownership, so the node outlives its slot in the cache; node_ref()
// gives a reference that lasts only as long as the slot.
NodeP Tree::node(uint32_t off) { return node_ref(off); }

// Decodes a page into a node with whole keys, checking counts and widths before they are used as
// sizes or offsets. Each failed check ends in bad(), which throws.
NodeP Tree::read_node(uint32_t off) {
  uint8_t b[kPage];
  bool in_header = off >= hdr_off_ && off < hdr_off_ + uint32_t(fmt_ == Format::Compact ? 2 * kPage : kPage);
  if (off % kPage != 0 || off < kPage || in_header || pager_->read_at(off, b, kPage) != size_t(kPage))
    pager_->bad("node pointer", off);
  auto n = std::make_shared<Node>();
  n->off = off;
  n->attr = le16(b);
  n->left = le32(b + 4);
  n->right = le32(b + 8);
  n->kl = h_.key_len;
  int cnt = le16(b + 2), kl = n->kl;
  if (n->attr & ~uint16_t(kAttrRoot | kAttrLeaf | kAttrCandidate)) pager_->bad("node attribute", off);
  n->leaf = (n->attr & kAttrLeaf) != 0;
  if (fmt_ == Format::Classic) {
    // An empty leaf is accepted, but an interior node needs at least one child for a descent to
    // follow.
    if (cnt * (kl + 4) > kInteriorSpace || (!n->leaf && cnt == 0)) pager_->bad("key count", off + 2);
    n->keys.resize(size_t(cnt) * kl);
    n->recs.resize(size_t(cnt));
    if (!n->leaf) n->kids.resize(size_t(cnt));
    for (int i = 0; i < cnt; ++i) {
      const uint8_t* e = b + 12 + i * (kl + 4);
      std::memcpy(n->keys.data() + size_t(i) * kl, e, size_t(kl));
      if (n->leaf) {
        n->recs[size_t(i)] = be32(e + kl);
      } else {
        // The page holds no record number here. write_split() and fix_parent() put the same kNone,
        // so a cached node matches one read back.
        n->recs[size_t(i)] = kNone;
        n->kids[size_t(i)] = be32(e + kl);
      }
    }
    return n;
  }
  if (!n->leaf) {
    if (cnt == 0 || cnt * (kl + 8) > kInteriorSpace) pager_->bad("key count", off + 2);
    n->keys.resize(size_t(cnt) * kl);
    n->recs.resize(size_t(cnt));
    n->kids.resize(size_t(cnt));
    for (int i = 0; i < cnt; ++i) {
      const uint8_t* e = b + 12 + i * (kl + 8);
      std::memcpy(n->keys.data() + size_t(i) * kl, e, size_t(kl));
      n->recs[size_t(i)] = be32(e + kl);
      n->kids[size_t(i)] = be32(e + kl + 4);
    }
    return n;
  }
  int rb = b[20], db = b[21], tb = b[22], bytes = b[23];
  // The bit widths are checked even for an empty leaf: the masks below
  // are built from them.
  if (rb > 32 || db > 16 || tb > 16 ||
      (cnt > 0 && (bytes < 1 || bytes > 8 || rb + db + tb > bytes * 8 || rb < 1 || cnt * bytes > kLeafSpace)))
    pager_->bad("leaf layout", off + 20);
  n->keys.resize(size_t(cnt) * kl);
  n->recs.resize(size_t(cnt));
  // Key bytes are taken from the page's end downwards and must not reach below lim, where the
  // entry table ends.
  int pos = kPage, lim = 24 + cnt * bytes;
  uint64_t rmask = (uint64_t(1) << rb) - 1, dmask = (uint64_t(1) << db) - 1, tmask = (uint64_t(1) << tb) - 1;
  for (int i = 0; i < cnt; ++i) {
    const uint8_t* e = b + 24 + i * bytes;
    uint64_t v = 0;
    // The entry is a little-endian number with the record number lowest, then dup, then trail.
    // With widths 16, 4 and 4, bytes E8 03 52 make 0x5203E8: record 1000, dup 2, trail 5. For kl =
    // 10 that leaves 3 stored bytes.
    for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | e[k];
    uint32_t rec = uint32_t(v & rmask);
    int dup = int((v >> rb) & dmask), trail = int((v >> (rb + db)) & tmask);
    // The first entry has no key before it to copy shared bytes from.
    if (dup + trail > kl || (i == 0 && dup > 0)) pager_->bad("leaf entry", off + 24 + i * bytes);
    int stored = kl - dup - trail;
    pos -= stored;
    if (pos < lim) pager_->bad("leaf keys overlap", off);
    uint8_t* k = n->keys.data() + size_t(i) * kl;
    // The shared bytes come from the previous key as already decoded, so entries must be decoded
    // in order.
    if (dup) std::memcpy(k, k - kl, size_t(dup));
    std::memcpy(k + dup, b + pos, size_t(stored));
    std::memset(k + dup + stored, fill_, size_t(trail));
    n->recs[size_t(i)] = rec;
  }
  return n;
}

namespace {

// Bytes [0, w) of p as the top bytes of a big-endian number.
inline uint64_t be_word(const uint8_t* p, int w) {
  if (w >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }
  // Fewer than 8 bytes are read one by one, not past w, and padded with zeros: bytes 41 42 with w
  // = 2 give 0x4142000000000000, and w = 0 gives 0.
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | (i < w ? p[i] : 0);
  return v;
}

}  // namespace

namespace {

// Where the parts of a probe block lie, from its start.
struct ProbeLayout {
  size_t summary, groups, links, end;
  ProbeLayout(int n, int common, bool leaf) {
    const size_t g = (size_t(n) + Probe::kPer - 1) / Probe::kPer;
    // Rounded up so that the summary can be read as 64-bit numbers; 13 bytes of head and prefix
    // put it at 16. The groups start on a multiple of 64.
    summary = (Probe::kHead + size_t(common) + 7) & ~size_t(7);
    groups = (summary + 8 * g + 63) & ~size_t(63);
    links = groups + Probe::kGroup * g;
    end = leaf ? links : links + ((Probe::kLinkBytes * size_t(n) + 63) & ~size_t(63));
  }
};

// Selects the top w bytes: w = 2 gives 0xFFFF000000000000. From 8 on the mask is all ones, as
// shifting right by 64 would be undefined.
inline uint64_t word_mask(int w) { return w >= 8 ? ~uint64_t(0) : ~(~uint64_t(0) >> (8 * w)); }

}  // namespace

// At most kl bytes of prefix: an upper bound that does not depend on the keys.
size_t Probe::bytes(int n, int kl) { return ProbeLayout(n, kl, false).end; }

// Counts the probe at its upper bound whether or not it is built yet, so building it later does
// not change the figure.
size_t Node::bytes() const {
  return sizeof(Node) + 16 + keys.capacity() + 4 * (recs.capacity() + kids.capacity()) + Probe::bytes(n(), kl);
}

// Builds one block holding the prefix shared by the node's keys, the next 8 bytes of each key as a
// number, and the record numbers or child offsets beside them. An empty node gets a probe with no
// prefix and no groups.
void Node::make_probe() const {
  const int cnt = n();
  int c = cnt > 0 ? kl : 0;
  // Each key is compared with the first, so the prefix is right even if a page has its keys out of
  // order; the loop ends early once nothing is shared.
  for (int i = 1; i < cnt && c > 0; ++i) {
    const uint8_t *a = key(0), *b = key(i);
    int j = 0;
    while (j < c && a[j] == b[j]) ++j;
    c = j;
  }
  const ProbeLayout l(cnt, c, leaf);
  void* mem = std::aligned_alloc(64, l.end);
  if (!mem) throw std::bad_alloc();
  uint8_t* base = static_cast<uint8_t*>(mem);
  // Clears the block before the Probe is constructed in it; done afterwards, it would wipe the
  // head.
  std::memset(base, 0, l.end);
  Probe* pr = new (mem) Probe;
  pr->n = uint16_t(cnt);
  pr->common = uint16_t(c);
  pr->groups = uint16_t((cnt + Probe::kPer - 1) / Probe::kPer);
  pr->leaf = leaf;
  pr->group_at = uint32_t(l.groups);
  pr->links_at = uint32_t(l.links);
  pr->owner = this;
  if (cnt > 0) std::memcpy(base + Probe::kHead, key(0), size_t(c));
  auto* summary = reinterpret_cast<uint64_t*>(base + l.summary);
  for (int i = 0; i < cnt; ++i) {
    const int j = i % Probe::kPer;
    uint8_t* g = base + l.groups + Probe::kGroup * size_t(i / Probe::kPer);
    // With fewer than 8 bytes after the prefix the number is padded with zeros; when all keys are
    // equal the prefix is the whole key and each number is 0.
    const uint64_t w = be_word(key(i) + c, std::min(8, kl - c));
    const uint32_t r = leaf ? recs[size_t(i)] : kids[size_t(i)];
    std::memcpy(g + 8 * j, &w, 8);
    std::memcpy(g + 8 * Probe::kPer + 4 * j, &r, 4);
    // The summary keeps the last number of each group, including a last group that is only partly
    // filled.
    if (j == Probe::kPer - 1 || i == cnt - 1) summary[i / Probe::kPer] = w;
  }
  probe.p.reset(pr);
}

// Tests the shared prefix, then up to 8 bytes as a number, then the rest. With a prefix of 4 and p
// = 14, the number covers bytes 4 to 11 and memcmp the last 2.
bool Node::starts_with(int i, const uint8_t* t, int p) const {
  const Probe& pr = probe_ref();
  const int cp = std::min(int(pr.common), p);
  if (detail::common_prefix(pr.prefix(), t, cp) < cp) return false;
  if (p <= cp) return true;
  const int rem = p - cp, w = std::min(rem, 8);
  if ((pr.word(i) & word_mask(w)) != be_word(t + cp, w)) return false;
  return rem <= 8 || std::memcmp(key(i) + cp + 8, t + cp + 8, size_t(rem - 8)) == 0;
}

// Returns the index of the first entry not below the target, or with `upper` of the first above
// it; pr.n when there is none. Only p bytes count. use_rec needs whole keys, since entries that
// share just a prefix are ordered by the rest of the key before the record number.
int Tree::search_node(const Node& n, const Probe& pr, const uint8_t* t, int p, uint32_t rec, bool use_rec,
                      bool upper) const {
  const int cnt = pr.n;
  if (cnt == 0) return 0;
  // The shared prefix orders the target against every key at once.
  const int cp = std::min(int(pr.common), p);
  // All keys have the same byte at d, so the target lies before all of them or after all of them.
  if (const int d = detail::common_prefix(pr.prefix(), t, cp); d < cp) return pr.prefix()[d] < t[d] ? cnt : 0;
  if (p > cp) {
    // Then the next 8 bytes as numbers; the rest only where they tie. The
    // groups' last numbers narrow the search to the groups where they tie.
    const int rem = p - cp, w = std::min(rem, 8);
    // A target with fewer than 8 bytes left is compared with the same number of key bytes; the
    // rest are masked off.
    const uint64_t mask = word_mask(w);
    const uint64_t tw = be_word(t + cp, w);
    int lo = 0, hi = cnt;
    if (pr.groups > 1) {
      // Groups wholly below the target, then those that may tie with it:
      // counted, not searched, so that no branch depends on the keys.
      const uint64_t* summary = pr.summary();
      int below = 0, upto = 0;
      for (int g = 0; g < pr.groups; ++g) {
        const uint64_t s = summary[g] & mask;
        below += s < tw;
        upto += s <= tw;
      }
      // With last numbers 10, 20 and 30 and target 20, below is 1 and upto is 2: the search skips
      // the first group and runs through the third, which may still begin with 20. The min covers
      // a last group that is not full.
      lo = std::min(cnt, Probe::kPer * below);
      hi = std::min(cnt, Probe::kPer * (upto + 1));
    }
    // The child references of those groups come while their numbers are compared.
    if (!pr.leaf && lo < cnt) pr.prefetch_link(lo);
    // Entries before lo are known to be below, so counting starts there. Numbers 3, 5, 5, 9 with
    // target 5 give lt = 1 and le = 3, the range of ties.
    int lt = lo, le = lo;
    for (int i = lo; i < hi; ++i) {
      const uint64_t kw = pr.word(i) & mask;
      lt += kw < tw;
      le += kw <= tw;
    }
    // Either nothing ties, or the number already covered the rest of the target and no record
    // number is asked for.
    if (lt == le || (rem <= 8 && !use_rec)) return upper ? le : lt;
    // Entries whose numbers tie with the target, by the rest of the key and the record number.
    lo = lt;
    hi = le;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      int c = rem > 8 ? std::memcmp(n.key(mid) + cp + 8, t + cp + 8, size_t(rem - 8)) : 0;
      if (c == 0 && use_rec) {
        const uint32_t r = n.recs[size_t(mid)];
        c = r < rec ? -1 : r > rec ? 1 : 0;
      }
      if (c < 0 || (upper && c == 0))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
  // Reached when the target is no longer than the shared prefix and equals its start: the keys all
  // tie, and the record number, if used, decides. Otherwise the result is 0 or cnt.
  int lo = 0, hi = cnt;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int c = compare_entry(n, mid, t, p, rec, use_rec);
    if (c < 0 || (upper && c == 0))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// A page that fails to decode throws before put(), so it never enters the cache. A later put() may
// start the cache again, so the reference must not be kept across one.
NodeCache::Slot& Tree::slot_of(uint32_t off) {
  if (NodeCache::Slot* hit = cache_.find_slot(off)) return *hit;
  return cache_.put(off, read_node(off));
}

const NodeP& Tree::node_ref(uint32_t off) { return slot_of(off).node; }

namespace {
constexpr size_t kPrefetchBlock = 768;
}  // namespace

// Finds the first entry in the tree not below the target, or with `upper` above it. When there is
// none, idx is the entry count of the last leaf reached.
Tree::Pos Tree::bound(const uint8_t* t, int p, uint32_t rec, bool use_rec, bool upper) {
  // Interior nodes by their probes alone, a child's probe through its
  // parent's link while the cache holds both. A parent is left before a
  // child is read, which may start the cache again.
  const Probe* pr;
  {
    NodeCache::Slot& s = slot_of(h_.root);
    if (!s.probe) s.probe = &s.node->probe_ref();
    pr = s.probe;
  }
  for (int depth = 0; !pr->leaf; ++depth) {
    // Stops a descent through child pointers that form a loop.
    if (depth > kMaxDepth) pager_->bad("tree too deep", pr->owner->off);
    int i = search_node(*pr->owner, *pr, t, p, rec, use_rec, upper);
    // A target beyond the last separator can only belong in the last child.
    if (i == pr->n) i = pr->n - 1;
    const uint64_t epoch = cache_.epoch();
    const Probe* child = pr->link(i, epoch);
    if (!child) {
      NodeCache::Slot& s = slot_of(pr->ref(i));
      if (!s.probe) s.probe = &s.node->probe_ref();
      child = s.probe;
      // If reading the child started the cache again, the parent's probe may be gone, so the link
      // is stored only while the epoch is unchanged.
      if (cache_.epoch() == epoch) pr->set_link(i, child, epoch);
    }
    // The child's block at once, its size not known before its head comes:
    // as far as a full leaf's block of short keys goes.
    for (size_t at = 0; at < kPrefetchBlock; at += 64) __builtin_prefetch(child->base() + at);
    pr = child;
  }
  // The leaf's shared count is taken below: its line comes during the search.
  const Node* leaf = pr->owner;
  __builtin_prefetch(reinterpret_cast<const char*>(leaf) - 16, 1);
  int idx = search_node(*leaf, *pr, t, p, rec, use_rec, upper);
  // Takes ownership before the sibling walk, whose reads may drop this leaf from the cache.
  NodeP n = leaf->shared_from_this();
  // A key beyond a leaf's last entry continues in its right sibling.
  for (int64_t hops = 0; idx == n->n() && n->right != kNone; ++hops) {
    // A chain without loops cannot have more hops than the file has pages.
    if (hops > pager_->eof / kPage) pager_->bad("sibling chain loops", n->off);
    n = node(n->right);
    if (!n->leaf) pager_->bad("sibling of a leaf is not a leaf", n->off);
    idx = search_node(*n, n->probe_ref(), t, p, rec, use_rec, upper);
  }
  return {n, idx};
}

// Goes down the leftmost children, then right past empty leaves. In a tree without entries the
// position is index 0 of an empty leaf.
Tree::Pos Tree::first() {
  NodeP n = node(h_.root);
  for (int depth = 0; !n->leaf; ++depth) {
    if (depth > kMaxDepth) pager_->bad("tree too deep", n->off);
    n = node(n->kids.front());
  }
  for (int64_t hops = 0; n->n() == 0 && n->right != kNone; ++hops) {
    if (hops > pager_->eof / kPage) pager_->bad("sibling chain loops", n->off);
    n = node(n->right);
    if (!n->leaf) pager_->bad("sibling of a leaf is not a leaf", n->off);
  }
  return {n, 0};
}

// Mirror of first(); in a tree without entries idx comes out as -1.
Tree::Pos Tree::last() {
  NodeP n = node(h_.root);
  for (int depth = 0; !n->leaf; ++depth) {
    if (depth > kMaxDepth) pager_->bad("tree too deep", n->off);
    n = node(n->kids.back());
  }
  for (int64_t hops = 0; n->n() == 0 && n->left != kNone; ++hops) {
    if (hops > pager_->eof / kPage) pager_->bad("sibling chain loops", n->off);
    n = node(n->left);
    if (!n->leaf) pager_->bad("sibling of a leaf is not a leaf", n->off);
  }
  return {n, n->n() - 1};
}

// Moves to the next entry, skipping empty leaves. At the end of the chain the position rests one
// past the last entry, from where prev() returns to that entry.
void Tree::next(Pos& pos) {
  if (!pos.leaf) return;
  if (pos.idx + 1 < pos.leaf->n()) {
    ++pos.idx;
    return;
  }
  NodeP cur = pos.leaf;
  // The entry that the next leaf's first one must follow; -1 when this leaf is empty and there is
  // nothing to compare.
  int ci = std::min(pos.idx, cur->n() - 1);
  NodeP n = cur;
  for (int64_t hops = 0; n->right != kNone; ++hops) {
    if (hops > pager_->eof / kPage) pager_->bad("sibling chain loops", n->off);
    n = node(n->right);
    if (!n->leaf) pager_->bad("sibling of a leaf is not a leaf", n->off);
    if (n->n() == 0) continue;
    if (ci >= 0 && !entry_less(*cur, ci, *n, 0)) pager_->bad("sibling chain out of order", n->off);
    pos = {n, 0};
    return;
  }
  pos = {n, n->n()};
}

// Mirror of next(): at the start of the chain idx becomes -1, from where next() moves to entry 0.
void Tree::prev(Pos& pos) {
  if (!pos.leaf) return;
  if (pos.idx > pos.leaf->n()) pos.idx = pos.leaf->n();
  if (pos.idx - 1 >= 0) {
    --pos.idx;
    return;
  }
  NodeP cur = pos.leaf;
  // When the position is already before the first entry, or the leaf is empty, ci is -1 and the
  // order check is skipped.
  int ci = pos.idx == 0 && cur->n() > 0 ? 0 : -1;
  NodeP n = cur;
  for (int64_t hops = 0; n->left != kNone; ++hops) {
    if (hops > pager_->eof / kPage) pager_->bad("sibling chain loops", n->off);
    n = node(n->left);
    if (!n->leaf) pager_->bad("sibling of a leaf is not a leaf", n->off);
    if (n->n() == 0) continue;
    if (ci >= 0 && !entry_less(*n, n->n() - 1, *cur, ci)) pager_->bad("sibling chain out of order", n->off);
    pos = {n, n->n() - 1};
    return;
  }
  pos = {n, -1};
}

// --------------------------------------------------------------- updates

void Tree::write(const Node& node) {
  auto n = std::make_shared<Node>(node);
  if (h_.options & kOptCandidate) n->attr |= kAttrCandidate;
  uint8_t page[kPage];
  if (fmt_ == Format::Classic)
    encode_classic(*n, page);
  else if (n->leaf)
    encode_leaf(*n, fill_, page);
  else
    encode_interior(*n, page);
  try {
    pager_->file.write_at(n->off, page, kPage);
  } catch (...) {
    // A write cut short leaves part of the new page on disk: put the page
    // as the cache knows it back, so that the tree on disk stays the one
    // that rollbacks work from.
    if (const NodeP* hit = cache_.find(n->off)) {
      try {
        const Node& old = **hit;
        if (fmt_ == Format::Classic)
          encode_classic(old, page);
        else if (old.leaf)
          encode_leaf(old, fill_, page);
        else
          encode_interior(old, page);
        pager_->file.write_at(old.off, page, kPage);
      } catch (...) {
      }
    }
    throw;
  }
  // Read before the move: the order in which arguments are evaluated is not fixed, and n could
  // already be empty.
  const uint32_t off = n->off;
  cache_.put(off, std::move(n));
}

// The new root's page must be on file before this call, as readers follow the header to it. h_
// changes once the write has succeeded.
void Tree::write_root(uint32_t root) {
  uint8_t b[4];
  put32(b, root);
  pager_->file.write_at(hdr_off_, b, 4);
  h_.root = root;
}

// Raises the number that check_changed() compares. h_ follows the file, so this tree does not take
// its own update for a foreign one.
void Tree::bump_counter() {
  uint8_t b[4];
  put32(b, h_.counter + 1);
  pager_->file.write_at(hdr_off_ + 8, b, 4);
  ++h_.counter;
}

// The entry a parent keeps for n: its last key and record number with its own offset. n must not
// be empty.
Tree::Entry Tree::entry_of(const Node& n) const {
  Entry e;
  e.key.assign(n.key(n.n() - 1), n.key(n.n() - 1) + n.kl);
  e.rec = n.recs.back();
  e.child = n.off;
  return e;
}

// Records the nodes from root to leaf with the child index taken in each, and in the leaf the
// position where the entry is or would go. The path keeps the nodes as they were before the
// update, which set_leaf() and fix_parent() compare with. It does not go on to a right sibling as
// bound() does.
void Tree::descend(const uint8_t* key, uint32_t rec, std::vector<Step>& path) {
  path.clear();
  NodeP n = node(h_.root);
  for (int depth = 0; !n->leaf; ++depth) {
    if (depth > kMaxDepth) pager_->bad("tree too deep", n->off);
    int i = search_node(*n, n->probe_ref(), key, n->kl, rec, true, false);
    if (i == n->n()) i = n->n() - 1;
    path.push_back({n, i});
    n = node(n->kids[size_t(i)]);
  }
  path.push_back({n, search_node(*n, n->probe_ref(), key, n->kl, rec, true, false)});
}

namespace {
// Copies entries [from, to); offset, attributes and sibling pointers are left to the caller.
Node slice(const Node& n, int from, int to) {
  Node r;
  r.kl = n.kl;
  r.leaf = n.leaf;
  r.keys.assign(n.key(from), n.key(from) + size_t(to - from) * n.kl);
  r.recs.assign(n.recs.begin() + from, n.recs.begin() + to);
  if (!n.leaf) r.kids.assign(n.kids.begin() + from, n.kids.begin() + to);
  return r;
}

// Where to cut an overfull compact leaf so that both halves fit, as evenly as
// possible; -1 when no cut fits.
int leaf_cut(const Node& n, uint8_t fill) {
  // Running sums let each cut be measured in constant time: pre[i] is the key bytes of the first i
  // entries, pmax[i] their largest record number, and smax[i] the largest from i on. Each half
  // gets its own entry width.
  int cnt = n.n(), kl = n.kl;
  std::vector<int> stored(static_cast<size_t>(cnt)), trail(static_cast<size_t>(cnt));
  std::vector<uint32_t> pmax(size_t(cnt) + 1, 0), smax(size_t(cnt) + 1, 0);
  std::vector<long> pre(size_t(cnt) + 1, 0);
  for (int i = 0; i < cnt; ++i) {
    Packed pk = pack_key(i ? n.key(i - 1) : nullptr, n.key(i), kl, fill);
    stored[size_t(i)] = pk.stored;
    trail[size_t(i)] = pk.trail;
    pre[size_t(i) + 1] = pre[size_t(i)] + pk.stored;
    pmax[size_t(i) + 1] = std::max(pmax[size_t(i)], n.recs[size_t(i)]);
  }
  for (int i = cnt - 1; i >= 0; --i) smax[size_t(i)] = std::max(smax[size_t(i) + 1], n.recs[size_t(i)]);
  int best = -1;
  long best_diff = 0;
  for (int i = 1; i < cnt; ++i) {
    long left = long(i) * leaf_layout(kl, pmax[size_t(i)]).bytes + pre[size_t(i)];
    // The right half's first key loses its predecessor and must store its shared bytes too: with
    // kl = 10, dup 2 and trail 5 it takes 5 bytes instead of 3.
    long right = long(cnt - i) * leaf_layout(kl, smax[size_t(i)]).bytes + (pre[size_t(cnt)] - pre[size_t(i)]) -
                 stored[size_t(i)] + (kl - trail[size_t(i)]);
    if (left > kLeafSpace || right > kLeafSpace) continue;
    long diff = left > right ? left - right : right - left;
    if (best < 0 || diff < best_diff) {
      best = i;
      best_diff = diff;
    }
  }
  return best;
}
}  // namespace

// Joins the two neighbours around n. The page of n itself is neither rewritten nor handed back to
// the pager.
void Tree::unlink(const Node& n) {
  if (n.left != kNone) {
    Node l = *node(n.left);
    l.right = n.right;
    write(l);
  }
  if (n.right != kNone) {
    Node r = *node(n.right);
    r.left = n.left;
    write(r);
  }
}

// Puts a changed leaf in place of the one at the end of path: removes it when empty, writes it
// when it fits, splits it otherwise. A root leaf may stay empty.
void Tree::set_leaf(std::vector<Step>& path, Node leaf) {
  int level = int(path.size()) - 1;
  const Node& old = *path.back().node;
  if (leaf.n() == 0 && level > 0) {
    // The parent's entry goes first, so descents no longer reach the leaf when the sibling chain
    // closes over it.
    fix_parent(path, level - 1, {});
    unlink(leaf);
    return;
  }
  bool fits = fmt_ == Format::Classic ? leaf.n() * (leaf.kl + 4) <= kInteriorSpace
                                      : leaf_fits(leaf.keys.data(), leaf.recs.data(), leaf.n(), leaf.kl, fill_);
  if (fits) {
    write(leaf);
    if (level > 0 && leaf.n() > 0) {
      // The parent repeats this leaf's last entry, so it needs rewriting only when that entry
      // changed.
      bool same = old.n() > 0 && old.recs.back() == leaf.recs.back() &&
                  std::memcmp(old.key(old.n() - 1), leaf.key(leaf.n() - 1), size_t(leaf.kl)) == 0;
      if (!same) fix_parent(path, level - 1, {entry_of(leaf)});
    }
    return;
  }
  int cut = fmt_ == Format::Classic ? leaf.n() / 2 : leaf_cut(leaf, fill_);
  if (cut <= 0) pager_->bad("leaf cannot be split", leaf.off);
  Node right = slice(leaf, cut, leaf.n());
  right.off = pager_->alloc();
  right.attr = kAttrLeaf;
  right.left = leaf.off;
  right.right = leaf.right;
  // The left half keeps the old page, so the left neighbour's pointer still holds; the right half
  // takes a new one.
  Node left = slice(leaf, 0, cut);
  left.off = leaf.off;
  left.attr = kAttrLeaf;
  left.left = leaf.left;
  left.right = right.off;
  write_split(path, level, left, right);
}

// Writes the two halves of a split node at path[level] and links them in:
// the new right half first (unreachable), then the back pointer of the next
// node, then the cut left half, then the parent (a new root above level 0).
// A reader sees every entry going forwards at each step (past the cut
// through the left half's sibling pointer); an update stopped half way shows
// going backwards as an out-of-order chain, never as entries silently
// missing.
void Tree::write_split(std::vector<Step>& path, int level, const Node& left, const Node& right) {
  write(right);
  if (right.right != kNone) {
    Node rr = *node(right.right);
    rr.left = right.off;
    write(rr);
  }
  write(left);
  if (level == 0) {
    Node root;
    root.kl = left.kl;
    root.leaf = false;
    root.attr = kAttrRoot;
    root.off = pager_->alloc();
    for (const Node* h : {&left, &right}) {
      Entry e = entry_of(*h);
      root.keys.insert(root.keys.end(), e.key.begin(), e.key.end());
      root.recs.push_back(fmt_ == Format::Classic ? kNone : e.rec);
      root.kids.push_back(e.child);
    }
    write(root);
    // The header is switched last, when the new root and both halves are written.
    write_root(root.off);
    return;
  }
  fix_parent(path, level - 1, {entry_of(left), entry_of(right)});
}

// Replaces the entry at path[level] with none for a removed child, one for a child whose last
// entry changed, or two for a split child. It then writes, removes or splits this node and goes on
// upwards as far as needed.
void Tree::fix_parent(std::vector<Step>& path, int level, std::vector<Entry> repl) {
  Node p = *path[size_t(level)].node;
  int ci = path[size_t(level)].idx;
  bool had = p.n() > 0;
  Entry old_last = had ? entry_of(p) : Entry{};
  size_t kl = size_t(p.kl);
  p.keys.erase(p.keys.begin() + long(ci * kl), p.keys.begin() + long((ci + 1) * kl));
  p.recs.erase(p.recs.begin() + ci);
  p.kids.erase(p.kids.begin() + ci);
  for (size_t j = 0; j < repl.size(); ++j) {
    int at = ci + int(j);
    p.keys.insert(p.keys.begin() + long(size_t(at) * kl), repl[j].key.begin(), repl[j].key.end());
    p.recs.insert(p.recs.begin() + at, fmt_ == Format::Classic ? kNone : repl[j].rec);
    p.kids.insert(p.kids.begin() + at, repl[j].child);
  }
  if (p.n() == 0) {
    if (level == 0) {  // the tree is empty again: the root becomes an empty leaf
      Node r;
      r.kl = p.kl;
      r.off = p.off;
      r.leaf = true;
      r.attr = kAttrRoot | kAttrLeaf;
      write(r);
      return;
    }
    // An interior node left without children is removed like an empty leaf: from its parent first,
    // then from the sibling chain.
    fix_parent(path, level - 1, {});
    unlink(p);
    return;
  }
  if (p.n() <= max_interior(p.kl, fmt_)) {
    write(p);
    if (level > 0) {
      Entry nl = entry_of(p);
      // The level above changes only if this node's last entry did. In the classic form both
      // record numbers are kNone, so the key decides.
      if (nl.key != old_last.key || nl.rec != old_last.rec) fix_parent(path, level - 1, {nl});
    }
    return;
  }
  // With room for 27 entries, a node of 28 is cut into 14 and 14. Neither half carries the root or
  // leaf attribute.
  int cut = p.n() / 2;
  Node right = slice(p, cut, p.n());
  right.off = pager_->alloc();
  right.attr = 0;
  right.left = p.off;
  right.right = p.right;
  Node left = slice(p, 0, cut);
  left.off = p.off;
  left.attr = 0;
  left.left = p.left;
  left.right = right.off;
  write_split(path, level, left, right);
}

// Returns true only when an entry was added. The checks come before any page is written, so a
// refused key leaves the tree as it was.
bool Tree::insert(const uint8_t* key, uint32_t rec) {
  require_plain();
  if (h_.options & (kOptUnique | kOptCandidate)) {
    // Looks for the key under any record number. A candidate tag throws on a hit, while a unique
    // one keeps the entry it has and returns false.
    Pos p = bound(key, kl(), 0, false, false);
    if (p.valid() && std::memcmp(p.leaf->key(p.idx), key, size_t(kl())) == 0) {
      if (h_.options & kOptCandidate)
        throw Error(kErrUniqueness, "Uniqueness of index is violated: " + path(), path(), hdr_off_);
      return false;
    }
  }
  std::vector<Step> path;
  descend(key, rec, path);
  Node leaf = *path.back().node;
  int idx = path.back().idx;
  if (idx < leaf.n() && leaf.recs[size_t(idx)] == rec && std::memcmp(leaf.key(idx), key, size_t(kl())) == 0)
    return false;  // already there
  // idx is the first entry not below the new one, so inserting there keeps the leaf in order.
  leaf.keys.insert(leaf.keys.begin() + long(size_t(idx) * size_t(kl())), key, key + kl());
  leaf.recs.insert(leaf.recs.begin() + idx, rec);
  set_leaf(path, std::move(leaf));
  return true;
}

// Removes the entry that matches both key and record number; false, with nothing written, when the
// leaf reached has no such entry.
bool Tree::erase(const uint8_t* key, uint32_t rec) {
  require_plain();
  std::vector<Step> path;
  descend(key, rec, path);
  Node leaf = *path.back().node;
  int idx = path.back().idx;
  if (idx >= leaf.n() || leaf.recs[size_t(idx)] != rec || std::memcmp(leaf.key(idx), key, size_t(kl())) != 0)
    return false;
  leaf.keys.erase(leaf.keys.begin() + long(size_t(idx) * size_t(kl())),
                  leaf.keys.begin() + long(size_t(idx + 1) * size_t(kl())));
  leaf.recs.erase(leaf.recs.begin() + idx);
  set_leaf(path, std::move(leaf));
  return true;
}

}  // namespace xb::cdx
