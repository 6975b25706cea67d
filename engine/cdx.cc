/*
 * Walks, searches, builds and edits a compound index: one file of sorted tags plus a directory
 * tree that maps tag names to header offsets. A Cursor holds a leaf and a place in it, and finds
 * its entry again when the tree's generation has moved on. CdxFile keeps trees_ and infos_ in
 * step; load_directory fills both and must run before a tag is used. build_file makes a whole file
 * anew, in memory or through a temporary file, while add_tag and remove_tag edit the directory in
 * place and then reload it.
 */
#include "engine/cdx.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/ascii.h"
#include "engine/cdx_tree.h"
#include "engine/error.h"

namespace xb::cdx {

// ------------------------------------------------------------------ Cursor

bool Cursor::eof() const { return !bof_ && !(leaf_ && idx_ >= 0 && idx_ < leaf_->n()); }

// Returns 0 when the cursor stands on no entry.
uint32_t Cursor::recno() const {
  if (eof() || bof_) return 0;
  // A searched leaf has its record numbers beside the numbers just compared.
  if (const Probe* pr = leaf_->probe.p.get()) return pr->ref(idx_);
  return leaf_->recs[size_t(idx_)];
}

// The result is a view and not a copy, so use its bytes before the cursor moves and lets go of the
// leaf.
std::string_view Cursor::key() const {
  if (eof() || bof_) return {};
  return {reinterpret_cast<const char*>(leaf_->key(idx_)), size_t(leaf_->kl)};
}

// Notes the generation the position belongs to, which step() compares later, and tells whether the
// cursor stands on an entry. Call it after leaf_ and idx_ are set.
bool Cursor::settle() {
  gen_ = tree_->generation();
  return leaf_ && idx_ >= 0 && idx_ < leaf_->n();
}

namespace {
struct Found {
  Tree::Pos pos;
  bool exact;
};
// Looks up key and record number together, since equal keys may belong to several records. If the
// entry is gone, exact is false and the position is that of its successor.
Found refind(Tree* t, const Node& leaf, int idx) {
  std::vector<uint8_t> k(leaf.key(idx), leaf.key(idx) + leaf.kl);
  uint32_t rec = leaf.recs[size_t(idx)];
  Tree::Pos p = t->bound(k.data(), leaf.kl, rec, true, false);
  bool exact = p.valid() && p.leaf->recs[size_t(p.idx)] == rec &&
               std::memcmp(p.leaf->key(p.idx), k.data(), size_t(leaf.kl)) == 0;
  return {p, exact};
}

// One step in physical order from the cursor's entry. After the tag changed,
// the entry is found again first; when it is gone, the entry that followed it
// is already the next one.
Tree::Pos step(Tree* t, NodeP leaf, int idx, uint64_t gen, bool forward) {
  Tree::Pos p{leaf, idx};
  bool exact = true;
  if (gen != t->generation() && p.valid()) {
    Found f = refind(t, *leaf, idx);
    p = f.pos;
    exact = f.exact;
  }
  // Say B was removed from A, B, C. The search then lands on C: going forward C is already the
  // answer, while going back one step from C gives A, so prev needs no such test.
  if (forward) {
    if (exact) t->next(p);
  } else {
    t->prev(p);
  }
  return p;
}
}  // namespace

bool Cursor::first() {
  if (!tree_) return false;
  // Entries lie in ascending order whatever the tag's direction; a descending tag is simply read
  // from the other end.
  Tree::Pos p = tree_->descending() ? tree_->last() : tree_->first();
  leaf_ = p.leaf;
  idx_ = p.idx;
  bof_ = false;
  return settle();
}

bool Cursor::last() {
  if (!tree_) return false;
  Tree::Pos p = tree_->descending() ? tree_->first() : tree_->last();
  leaf_ = p.leaf;
  idx_ = p.idx;
  bof_ = false;
  return settle();
}

bool Cursor::next() {
  if (!tree_) return false;
  // From before the first entry, next() goes to the first one; at the end it stays there and
  // returns false.
  if (bof_) return first();
  if (eof()) return false;
  Tree::Pos p = step(tree_, leaf_, idx_, gen_, !tree_->descending());
  leaf_ = p.leaf;
  idx_ = p.idx;
  if (!p.valid()) leaf_.reset();
  return settle();
}

bool Cursor::prev() {
  if (!tree_) return false;
  if (bof_) return false;
  // From the end, prev() returns to the last entry. Stepping back past the first sets bof_, which
  // keeps eof() false there.
  if (eof()) return last();
  Tree::Pos p = step(tree_, leaf_, idx_, gen_, tree_->descending());
  leaf_ = p.leaf;
  idx_ = p.idx;
  if (!p.valid()) {
    leaf_.reset();
    bof_ = true;
  }
  return settle();
}

// Without exact only the bytes given are compared, so a short key finds the first entry that
// begins with them. With exact the key is padded to full length. When nothing matches, the cursor
// still stands on the next entry in the tag's order, if there is one, and the result is false.
bool Cursor::seek(std::string_view key, bool exact) {
  if (!tree_) return false;
  tree_->require_plain();
  const size_t kl = size_t(tree_->kl());
  uint8_t tp[kMaxKeyLen];
  size_t p = std::min(key.size(), kl);
  if (p) std::memcpy(tp, key.data(), p);
  if (exact) {
    std::memset(tp + p, tree_->fill(), kl - p);
    p = kl;
  }
  Tree::Pos pos;
  if (!tree_->descending()) {
    pos = tree_->bound(tp, int(p), 0, false, false);
  } else {
    // Here bound() goes behind all matches, and the step back gives the last of them, which comes
    // first in descending order. With keys 10, 20, 30 and a search for 25 it lands on 30 and steps
    // back to 20; an ascending tag would stay on 30.
    pos = tree_->bound(tp, int(p), 0, false, true);
    tree_->prev(pos);
  }
  bof_ = false;
  bool valid = pos.valid();
  bool found = valid && pos.leaf->starts_with(pos.idx, tp, int(p));
  idx_ = pos.idx;
  if (valid)
    leaf_ = std::move(pos.leaf);
  else
    leaf_.reset();
  gen_ = tree_->generation();
  return found;
}

// Places the cursor on one record's entry, the key cut or padded to the tag's length.
bool Cursor::go_to(std::string_view key, uint32_t recno) {
  if (!tree_) return false;
  tree_->require_plain();
  int kl = tree_->kl();
  std::string t(key.substr(0, size_t(kl)));
  t.resize(size_t(kl), char(tree_->fill()));
  const uint8_t* tp = reinterpret_cast<const uint8_t*>(t.data());
  Tree::Pos pos = tree_->bound(tp, kl, recno, true, false);
  bool found = pos.valid() && pos.leaf->recs[size_t(pos.idx)] == recno &&
               std::memcmp(pos.leaf->key(pos.idx), tp, size_t(kl)) == 0;
  // bound() gave the physically following entry; the next one in a descending tag lies before it.
  if (!found && tree_->descending()) tree_->prev(pos);
  bof_ = false;
  leaf_ = pos.valid() ? pos.leaf : nullptr;
  idx_ = pos.idx;
  // Called for the generation it stores; its result is not the answer here.
  settle();
  return found;
}

// ----------------------------------------------------------------- CdxFile

namespace {

std::string upper(std::string_view s) { return ascii_upper(s); }

// Estimated size in bytes up to which build_file works in memory.
constexpr size_t kInMemoryBuild = 256 * 1024;

// Whether the file at path holds exactly these bytes.
bool same_file(const std::string& image, const std::string& path) {
  // A missing, unreadable or differently sized file counts as different, so the caller writes the
  // new one.
  if (!io::exists(path)) return false;
  try {
    io::File old = io::File::open(path, io::File::kReadOnly);
    if (old.size() != int64_t(image.size())) return false;
    std::string b(image.size(), '\0');
    return old.read_at(0, b.data(), b.size()) == b.size() && b == image;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

// Directory keys have one fixed length and are upper case, which makes tag names independent of
// case.
std::string dir_key(std::string_view name) {
  std::string k = upper(name);
  k.resize(kMaxTagName, ' ');
  return k;
}

// Run before anything is written, so a bad name, length or key set leaves the file as it was.
void check_spec(const TagSpec& s, const KeySet& keys, const std::string& path) {
  if (s.name.empty() || s.name.size() > size_t(kMaxTagName))
    throw Error(kErrFunctionArg, "Invalid tag name \"" + s.name + "\"", path);
  if (s.key_len < 1 || s.key_len > kMaxKeyLen)
    throw Error(kErrFunctionArg, "Invalid key length " + std::to_string(s.key_len) + " of tag " + s.name, path);
  if (keys.key_len() != s.key_len)
    throw Error(kErrFunctionArg, "Keys of tag " + s.name + " do not have the tag's key length", path);
}

void encode_directory(const std::vector<TagSpec>& tags, const std::vector<uint32_t>& base, uint64_t off,
                      std::vector<uint8_t>& nodes, std::vector<uint8_t>& head, const std::string& path) {
  // The directory is a tree like the tags, with tag names as keys and header offsets in place of
  // record numbers. off is where its nodes will lie; its two header pages come back separately in
  // head, for the start of the file.
  KeySet dk(kMaxTagName, KeyKind::Char);
  for (size_t i = 0; i < tags.size(); ++i) dk.add(dir_key(tags[i].name), base[i]);
  Prepared dp = prepare(dk, false, false, "", path);
  TagSpec dspec;
  dspec.key_len = kMaxTagName;
  TreeHeader dh = header_for(dspec, true);
  dh.root = encode_tree(dp, uint32_t(off), Format::Compact, nodes);
  head.assign(2 * kPage, 0);
  encode_header(dh, Format::Compact, head.data());
}

CdxFile::CdxFile() = default;
CdxFile::CdxFile(CdxFile&&) noexcept = default;
CdxFile& CdxFile::operator=(CdxFile&&) noexcept = default;
CdxFile::~CdxFile() = default;

bool CdxFile::is_open() const { return pager_ && pager_->file.is_open(); }

const std::string& CdxFile::path() const {
  // Needed because the method returns a reference, which must outlive the call even when no file
  // is open.
  static const std::string none;
  return pager_ ? pager_->path : none;
}

void CdxFile::close() {
  // The trees hold a pointer to the pager, so they go first. Cursors point to the trees and must
  // not be used after this.
  trees_.clear();
  retired_.clear();
  infos_.clear();
  dir_.reset();
  pager_.reset();
}

CdxFile CdxFile::open(const std::string& path, bool writable) {
  CdxFile f;
  f.pager_ = std::make_unique<Pager>();
  f.pager_->path = path;
  f.pager_->file = io::File::open(path, writable ? io::File::kReadWrite : io::File::kReadOnly);
  f.pager_->update_eof(f.pager_->file.size_at_open());
  // A small file is read whole for the headers of its tags, which lie
  // all over it.
  constexpr int64_t kWholeAtMost = 16 << 10;
  const int64_t size = f.pager_->file.size_at_open();
  if (size > 0 && size <= kWholeAtMost) {
    f.pager_->whole.reset(new char[size_t(size)]);
    f.pager_->whole_len = f.pager_->file.read_at(0, f.pager_->whole.get(), size_t(size));
  }
  // The whole-file copy serves this load only and is dropped right after, so that no later read is
  // answered from it.
  f.load_directory();
  f.pager_->whole.reset();
  f.pager_->whole_len = 0;
  return f;
}

// Reads the tags from the directory and rebuilds trees_ and infos_. It runs at opening and again
// after each change of the directory, when trees already open are taken over.
void CdxFile::load_directory() {
  Pager& pg = *pager_;
  dir_ = std::make_unique<Tree>(&pg, 0, Format::Compact);
  dir_->load();
  const TreeHeader& dh = dir_->header();
  if (dh.key_len != kMaxTagName || !(dh.options & kOptCompound)) pg.bad("not a compound index", 12);
  std::vector<std::unique_ptr<Tree>> trees;
  std::vector<TagInfo> infos;
  Tree::Pos p = dir_->first();
  for (; p.valid(); dir_->next(p)) {
    uint32_t off = p.leaf->recs[size_t(p.idx)];
    // Names are stored padded to full length; the padding is cut off here.
    std::string name(reinterpret_cast<const char*>(p.leaf->key(p.idx)), kMaxTagName);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    // A tag already open keeps its tree, so that its cursors stay valid.
    std::unique_ptr<Tree> t;
    // The header offset identifies a tag. Moving a tree out leaves a null in trees_, so what is
    // still set after the loop belongs to tags that are gone.
    for (auto& old : trees_)
      if (old && old->hdr_off() == off) t = std::move(old);
    if (t)
      t->check_changed();
    else {
      t = std::make_unique<Tree>(&pg, off, Format::Compact);
      t->load();
    }
    const TreeHeader& h = t->header();
    TagInfo info;
    info.name = name;
    info.expr = h.expr;
    info.for_expr = h.for_expr;
    info.key_len = h.key_len;
    // Every tag starts as Char; reload() puts back the kinds set earlier through set_key_kind().
    info.kind = KeyKind::Char;
    info.unique = h.options & kOptUnique;
    info.candidate = h.options & kOptCandidate;
    info.descending = h.descending;
    info.collation = h.collation;
    info.options = h.options;
    info.nullable = h.options & kOptNullable;
    info.header_offset = off;
    trees.push_back(std::move(t));
    infos.push_back(std::move(info));
  }
  // The directory yields tags by name, but tag numbers follow the header offset. Tags built as B,
  // A are read as A, B and numbered B = 0, A = 1. A tag added at the end of the file therefore
  // gets the last number.
  std::vector<size_t> ord(infos.size());
  for (size_t i = 0; i < ord.size(); ++i) ord[i] = i;
  std::sort(ord.begin(), ord.end(), [&](size_t a, size_t b) { return infos[a].header_offset < infos[b].header_offset; });
  // Trees of removed tags are kept until close(), because cursors may still point to them.
  for (auto& old : trees_)
    if (old) retired_.push_back(std::move(old));
  trees_.clear();
  infos_.clear();
  for (size_t i : ord) {
    trees_.push_back(std::move(trees[i]));
    infos_.push_back(std::move(infos[i]));
  }
}

void CdxFile::reload() {
  // Kinds are remembered by header offset, as tag numbers can shift when the directory changes.
  std::vector<std::pair<uint32_t, KeyKind>> kinds;
  for (const TagInfo& i : infos_) kinds.push_back({i.header_offset, i.kind});
  load_directory();
  for (auto& [off, kind] : kinds)
    for (size_t i = 0; i < infos_.size(); ++i)
      if (infos_[i].header_offset == off && kind != KeyKind::Char) set_key_kind(int(i), kind);
}

// Ignores ASCII case and returns -1 for an unknown name.
int CdxFile::find_tag(std::string_view name) const {
  std::string u = upper(name);
  for (size_t i = 0; i < infos_.size(); ++i)
    if (upper(infos_[i].name) == u) return int(i);
  return -1;
}

Tree& CdxFile::tree(int tag) const {
  if (tag < 0 || size_t(tag) >= trees_.size())
    throw Error(kErrTagNotFound, "Index tag is not found", path());
  return *trees_[size_t(tag)];
}

void CdxFile::set_key_kind(int tag, KeyKind kind) {
  Tree& t = tree(tag);
  // The kind decides the byte that short keys are padded with, so the tree is refilled only when
  // that byte differs.
  if (t.fill() != fill_of(kind)) {
    t.refill(fill_of(kind));
  }
  infos_[size_t(tag)].kind = kind;
}

namespace {
// CdxFile::build, or with out the bytes it would write, made in memory.
void build_file(const std::string& path, const std::vector<TagSpec>& tags, const std::vector<const KeySet*>& keys,
                std::string* out) {
  if (keys.size() != tags.size()) throw Error(kErrFunctionArg, "A key set is needed for every tag", path);
  // Names are compared without case, because the directory stores them in upper case and two would
  // collide there.
  for (size_t i = 0; i < tags.size(); ++i) {
    check_spec(tags[i], *keys[i], path);
    for (size_t j = 0; j < i; ++j)
      if (upper(tags[i].name) == upper(tags[j].name))
        throw Error(kErrFunctionArg, "Tag " + tags[i].name + " is given twice", path);
  }
  const size_t n = tags.size();
  // Layout: directory header, then each tag's header and nodes in the
  // order of the tags, then the directory's nodes. Each tag is sorted by
  // its own thread; a tag's place is known once the tags before it are
  // sorted, and it is encoded then while later tags are still sorting. The
  // tags are written in file order, one write each.
  std::vector<Prepared> prep(n);
  std::vector<uint32_t> base(n);
  std::vector<char> sorted(n, 0);
  std::mutex mu;
  std::condition_variable cv;
  // Both counters are guarded by mu: placed tags have a known base, written tags are in the file.
  // off is the next free offset, starting behind the directory's two header pages.
  size_t placed = 0, written = 0;
  uint64_t off = 2 * kPage;
  bool failed = false;
  std::vector<std::exception_ptr> err(n);
  // A small index is put together in memory: when it comes out as the file
  // on disk already is (an empty table, say), nothing is written.
  size_t estimate = 0;
  // Each key counts its length plus 8 bytes, each tag two pages more. 20000 keys of 10 bytes give
  // at least 360000, above the limit of 262144, so they go through a file.
  for (const KeySet* k : keys) estimate += k->size() * (size_t(k->key_len()) + 8) + 2 * kPage;
  const bool in_memory = out || estimate <= kInMemoryBuild;
  std::string image;
  std::string tmp = out ? std::string() : io::temp_beside(path);
  try {
    io::File f;
    if (!in_memory) f = io::File::create(tmp);
    auto put = [&](uint64_t at, const void* data, size_t len) {
      if (!in_memory) {
        f.write_at(int64_t(at), data, len);
        return;
      }
      // Tags arrive before the directory header, so the image grows with zeros and the start is
      // filled in last.
      if (image.size() < at + len) image.resize(size_t(at + len), '\0');
      std::memcpy(image.data() + at, data, len);
    };
    // Takes one tag through sorting, placing, encoding and writing. The lock is held only for the
    // shared counters and given up for the long work in between.
    auto one = [&](size_t i) {
      try {
        prep[i] = prepare(*keys[i], tags[i].unique, tags[i].candidate, tags[i].name, path);
        std::unique_lock<std::mutex> lk(mu);
        sorted[i] = 1;
        // Whoever closes a gap places all tags sorted behind it. If tag 1 is ready before tag 0,
        // it places nothing and waits; tag 0 then places both.
        while (placed < n && sorted[placed]) {
          base[placed] = uint32_t(off);
          off += 2 * kPage + uint64_t(prep[placed].pages()) * kPage;
          // Offsets are kept in 32 bits, so the end of each tag is checked before its place is
          // released.
          if (off > 0xFFF00000ull) throw Error(kErrIndexMismatch, "Index file would be too large: " + path, path);
          ++placed;
        }
        cv.notify_all();
        cv.wait(lk, [&] { return failed || placed > i; });
        // The thread that failed has stored the error; the others just leave.
        if (failed) return;
        lk.unlock();
        std::vector<uint8_t> img;
        TreeHeader h = header_for(tags[i], false);
        h.root = encode_tree(prep[i], base[i] + 2 * kPage, Format::Compact, img);
        // Frees the sorted keys before the wait for this tag's turn to write.
        prep[i] = Prepared();
        std::vector<uint8_t> hb(2 * kPage);
        encode_header(h, Format::Compact, hb.data());
        img.insert(img.begin(), hb.begin(), hb.end());
        lk.lock();
        // Only the tag whose number equals written passes, so put() is never run by two threads at
        // once although the lock is released around it.
        cv.wait(lk, [&] { return failed || written == i; });
        if (failed) return;
        lk.unlock();
        put(base[i], img.data(), img.size());
        lk.lock();
        ++written;
        cv.notify_all();
      } catch (...) {
        std::lock_guard<std::mutex> g(mu);
        // An exception leaving a thread's function would end the process, so it is stored for the
        // caller. Setting failed wakes the threads waiting for this tag, which would otherwise
        // wait forever.
        err[i] = std::current_exception();
        failed = true;
        cv.notify_all();
      }
    };
    {
      std::vector<std::thread> th;
      if (in_memory) {
        // In file order, each tag sorted, placed and encoded in turn.
        for (size_t i = 0; i < n; ++i) one(i);
      } else {
        th.reserve(n);
        try {
          // The calling thread takes tag 0 itself, so n tags need n - 1 new threads.
          for (size_t i = 1; i < n; ++i) th.emplace_back(one, i);
        } catch (...) {
          // When a thread cannot be started, those already running are told to stop, since a tag
          // without a thread would never be placed. They must still be joined, as destroying a
          // joinable thread ends the process.
          std::lock_guard<std::mutex> g(mu);
          failed = true;
          cv.notify_all();
        }
        if (n > 0 && th.size() + 1 == n) one(0);
        for (auto& t : th) t.join();
      }
      // Of several errors the one of the lowest tag number is thrown.
      for (auto& e : err)
        if (e) std::rethrow_exception(e);
      // Reached with no stored error when a thread could not be started.
      if (failed) throw Error(kErrIndexMismatch, "Index tags could not be built: " + path, path);
    }
    // All bases are final now, so the directory can be encoded; its nodes follow the last tag.
    std::vector<uint8_t> dnodes, head;
    encode_directory(tags, base, off, dnodes, head, path);
    put(off, dnodes.data(), dnodes.size());
    put(0, head.data(), head.size());
    if (out) {
      *out = std::move(image);
      return;
    }
    if (in_memory) {
      if (!same_file(image, path)) io::replace_file(path, image);
      return;
    }
    // The data is synced and the file closed before the rename, so path does not come to name a
    // half-written file.
    f.sync();
    f.close();
    io::rename_over(tmp, path);
  } catch (...) {
    if (!out) io::remove_file(tmp);
    throw;
  }
}
}  // namespace

void CdxFile::build(const std::string& path, const std::vector<TagSpec>& tags, const std::vector<const KeySet*>& keys) {
  build_file(path, tags, keys, nullptr);
}

// Touches no file; path serves the error messages only.
std::string CdxFile::image(const std::vector<TagSpec>& tags, const std::vector<const KeySet*>& keys,
                           const std::string& path) {
  std::string bytes;
  build_file(path, tags, keys, &bytes);
  return bytes;
}

// Appends the tag behind the end of the file and then names it in the directory. A tag of the same
// name is replaced; its old pages stay in the file, no longer named.
void CdxFile::add_tag(const TagSpec& tag_spec, const KeySet& keys) {
  check_spec(tag_spec, keys, path());
  Pager& pg = *pager_;
  Prepared p = prepare(keys, tag_spec.unique, tag_spec.candidate, tag_spec.name, pg.path);
  // The end is measured again, as the file may have grown since it was opened.
  pg.update_eof();
  uint32_t base = uint32_t(pg.eof);
  if (uint64_t(base) + 2 * kPage + uint64_t(p.pages()) * kPage > 0xFFF00000ull)
    throw Error(kErrIndexMismatch, "Index file would be too large: " + pg.path, pg.path);
  std::vector<uint8_t> nodes;
  TreeHeader h = header_for(tag_spec, false);
  h.root = encode_tree(p, base + 2 * kPage, Format::Compact, nodes);
  std::vector<uint8_t> img(2 * kPage);
  encode_header(h, Format::Compact, img.data());
  img.insert(img.end(), nodes.begin(), nodes.end());
  pg.file.write_at(base, img.data(), img.size());
  pg.eof = base + int64_t(img.size());
  // The tag becomes visible when the directory names it.
  std::string k = dir_key(tag_spec.name);
  const uint8_t* kp = reinterpret_cast<const uint8_t*>(k.data());
  int old = find_tag(tag_spec.name);
  if (old >= 0) dir_->erase(kp, infos_[size_t(old)].header_offset);
  dir_->insert(kp, base);
  // The raised counter is how refresh() in other users of the file learns of the change.
  dir_->bump_counter();
  reload();
  // Looked up again because reload() renumbers the tags and reads a new one as Char.
  int t = find_tag(tag_spec.name);
  if (t >= 0) set_key_kind(t, tag_spec.kind);
}

void CdxFile::remove_tag(int tag) {
  // Called only for its range check, before infos_ is indexed.
  tree(tag);
  std::string k = dir_key(infos_[size_t(tag)].name);
  dir_->erase(reinterpret_cast<const uint8_t*>(k.data()), infos_[size_t(tag)].header_offset);
  dir_->bump_counter();
  reload();
}

void CdxFile::delete_all_tags() {
  std::string p = path();
  bool writable = pager_->file.writable();
  // Closed first, since build() may replace the file at this path; it is then opened again in the
  // same mode.
  pager_->file.close();
  build(p, {}, {});
  pager_->file = io::File::open(p, writable ? io::File::kReadWrite : io::File::kReadOnly);
  pager_->update_eof();
  load_directory();
}

// The key is cut or padded to the tag's length. The counter rises only when an entry was really
// added, so a call without effect does not make others reread.
bool CdxFile::insert(int tag, std::string_view key, uint32_t recno) {
  Tree& t = tree(tag);
  std::string k(key.substr(0, size_t(t.kl())));
  k.resize(size_t(t.kl()), char(t.fill()));
  bool r = t.insert(reinterpret_cast<const uint8_t*>(k.data()), recno);
  if (r) t.bump_counter();
  return r;
}

// Key and record number together name the entry; the key is shaped exactly as in insert(), or it
// would not be found.
bool CdxFile::erase(int tag, std::string_view key, uint32_t recno) {
  Tree& t = tree(tag);
  std::string k(key.substr(0, size_t(t.kl())));
  k.resize(size_t(t.kl()), char(t.fill()));
  bool r = t.erase(reinterpret_cast<const uint8_t*>(k.data()), recno);
  if (r) t.bump_counter();
  return r;
}

void CdxFile::replace(int tag, std::string_view old_key, std::string_view new_key, uint32_t recno) {
  Tree& t = tree(tag);
  size_t kl = size_t(t.kl());
  std::string o(old_key.substr(0, kl)), n(new_key.substr(0, kl));
  o.resize(kl, char(t.fill()));
  n.resize(kl, char(t.fill()));
  // Compared after padding: with length 3 and a space as fill, "ab" and "ab " are the same key and
  // nothing is written.
  if (o == n) return;
  if (t.header().options & kOptCandidate) {
    // Refuse before anything changes, so the old entry stays.
    t.require_plain();
    // Record number 0 with a full-length key asks for the key itself, whichever record holds it.
    Tree::Pos p = t.bound(reinterpret_cast<const uint8_t*>(n.data()), int(kl), 0, false, false);
    if (p.valid() && std::memcmp(p.leaf->key(p.idx), n.data(), kl) == 0)
      throw Error(kErrUniqueness, "Uniqueness of index " + infos_[size_t(tag)].name + " is violated", path());
  }
  t.erase(reinterpret_cast<const uint8_t*>(o.data()), recno);
  t.insert(reinterpret_cast<const uint8_t*>(n.data()), recno);
  t.bump_counter();
}

Cursor CdxFile::cursor(int tag) { return Cursor(&tree(tag)); }

// Adds up the entries leaf by leaf through the right-hand links, without visiting each entry.
size_t CdxFile::count(int tag) {
  Tree& t = tree(tag);
  size_t c = 0;
  Tree::Pos p = t.first();
  NodeP leaf = p.leaf;
  int64_t hops = 0;
  while (leaf) {
    c += size_t(leaf->n());
    if (leaf->right == kNone) break;
    // A chain cannot have more leaves than the file has pages, so a longer one must run in a
    // circle.
    if (++hops > pager_->eof / kPage) pager_->bad("sibling chain loops", leaf->off);
    leaf = t.node(leaf->right);
    if (!leaf->leaf) pager_->bad("sibling of a leaf is not a leaf", leaf->off);
  }
  return c;
}

uint32_t CdxFile::change_counter(int tag) const { return tree(tag).header().counter; }

// Picks up changes made to the file by others and tells whether there were any. After a directory
// change reload() checks the kept trees itself, hence the early return.
bool CdxFile::refresh() {
  pager_->update_eof();
  if (dir_->check_changed()) {
    reload();
    return true;
  }
  bool any = false;
  // check_changed() stands on the left so that it runs for every tree; the other way round, the
  // first change would skip the rest.
  for (auto& t : trees_) any = t->check_changed() || any;
  return any;
}

}  // namespace xb::cdx
