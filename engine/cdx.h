// Compound index files (CDX) of the xBase engine.
//
// A CDX holds any number of tags, each a B-tree of fixed-width keys with
// record numbers, plus a directory tree whose keys are the tag names. This
// layer knows keys and record numbers only: the caller evaluates each tag's
// key expression (and FOR condition) on the records and hands over key bytes
// made with engine/indexkey.h. The on-disk layout is in engine/doc/cdx.md.
//
// Tags we build use plain byte order. A tag built by another engine under a
// national collation (TagInfo::plain() false) can be traversed in its stored
// order, but seeks, go_to and updates on it throw Error 19: rebuild it.
//
// Sharing: one CdxFile belongs to one thread. Writers update the trees in
// place, node by node, in an order that keeps the tree searchable after every
// single node write, and bump the tag's change counter when an update is
// complete. REQUIRES: the caller holds the table's write lock (or an exclusive
// open) around insert/erase/replace/add_tag/remove_tag, and calls refresh()
// after taking a lock in shared mode, so that nodes cached before another
// process changed the file are dropped. Rebuilding every tag (build,
// delete_all_tags) writes a new file aside and renames it over, which needs
// the table opened exclusively.
//
// Damaged files give Error 19 (kErrIndexMismatch) naming file and offset.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bytes.h"

namespace xb::cdx {

class Tree;
struct Pager;
struct Node;

// How trailing bytes of a key are padded: blanks for character keys,
// zero bytes for all binary (numeric, date, ...) keys.
enum class KeyKind : uint8_t { Char, Binary };

// Longest key a tag may have.
constexpr int kMaxKeyLen = 240;
// Longest tag name.
constexpr int kMaxTagName = 10;

// A tag as its user states it: name, key expression, FOR condition and
// options (the index layer's xb::TagDef; xb::IndexTag adds what it found).
struct TagDef {
  std::string name;      // up to 10 characters; stored upper case
  std::string expr;      // key expression text, stored for the caller
  std::string for_expr;  // FOR condition text; empty for none
  bool unique = false;     // keeps only the first (lowest) record of each key
  bool candidate = false;  // no duplicate keys at all: duplicates fail with 1884
  bool descending = false;
};

// What to build: the tag with the width and kind of its keys.
struct TagSpec : TagDef {
  int key_len = 0;  // 1..240
  KeyKind kind = KeyKind::Char;
};

// A tag as read from a file.
struct TagInfo : TagSpec {
  std::string collation;     // as stored; empty or "MACHINE" is plain byte order
  uint8_t options = 0;       // raw option byte of the tag header
  bool nullable = false;     // keys carry a leading null-flag byte (option 0x02)
  uint32_t header_offset = 0;
  bool plain() const { return collation.empty() || collation == "MACHINE"; }
};

// Keys of one tag, as handed over for a bulk build: key_len bytes each.
class KeySet {
 public:
  explicit KeySet(int key_len, KeyKind kind = KeyKind::Char) : kl_(key_len), kind_(kind) {}
  // Shorter keys are padded with the kind's fill byte, longer ones cut.
  void add(std::string_view key, uint32_t recno) {
    const size_t kl = size_t(kl_), at = recnos_.size() * kl;
    if (bytes_.size() < at + kl) grow(at + kl);
    uint8_t* d = bytes_.data() + at;
    if (key.size() >= kl) {
      copy_short(d, key.data(), kl);
    } else {
      std::memcpy(d, key.data(), key.size());
      std::memset(d + key.size(), kind_ == KeyKind::Char ? ' ' : 0, kl - key.size());
    }
    recnos_.push_back(recno);
  }
  // Appends every key of another set of the same key length.
  void append(const KeySet& other);
  void reserve(size_t n) {
    if (bytes_.size() < n * size_t(kl_)) bytes_.resize(n * size_t(kl_));
    recnos_.reserve(n);
  }
  // Empties the set, keeping its room.
  void clear() { recnos_.clear(); }
  size_t size() const { return recnos_.size(); }
  int key_len() const { return kl_; }
  KeyKind kind() const { return kind_; }
  const uint8_t* key(size_t i) const { return bytes_.data() + i * size_t(kl_); }
  // size() keys of key_len() bytes.
  const uint8_t* data() const { return bytes_.data(); }
  const std::vector<uint32_t>& recnos() const { return recnos_; }

 private:
  void grow(size_t need);
  int kl_;
  KeyKind kind_;
  std::vector<uint8_t> bytes_;  // the keys, then room for more
  std::vector<uint32_t> recnos_;
};

// A position in one tag, in the tag's order (reversed for descending tags).
// Valid while its CdxFile (or IdxFile) is open. After refresh() found the tag
// changed, the cursor finds its entry again on its next move. A new cursor
// stands at the end: start with first(), last() or a seek. A cursor on a
// removed tag keeps reading the old tree.
class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(Tree* tree) : tree_(tree) {}

  bool first();  // false when the tag is empty
  bool last();
  bool next();   // false (and eof()) past the end
  bool prev();   // false (and bof()) before the start
  // Finds the first key in the tag's order that begins with `key` (partial
  // match, the family's rule for character keys), or with exact, that equals
  // `key` padded to the key length. Returns whether it was found; when it was
  // not, the cursor stands on the nearest following key in the tag's order,
  // or eof() when there is none.
  bool seek(std::string_view key, bool exact = false);
  // Stands on the entry (key, recno); false (cursor on the next entry) if absent.
  bool go_to(std::string_view key, uint32_t recno);

  bool eof() const;
  bool bof() const { return bof_; }
  uint32_t recno() const;
  std::string_view key() const;  // key_len bytes

 private:
  bool settle();
  Tree* tree_ = nullptr;
  std::shared_ptr<const Node> leaf_;  // the leaf the position is in
  int idx_ = 0;
  bool bof_ = false;
  uint64_t gen_ = 0;
};

class CdxFile {
 public:
  CdxFile();
  CdxFile(CdxFile&&) noexcept;
  CdxFile& operator=(CdxFile&&) noexcept;
  ~CdxFile();

  // Opens an existing file. Throws Error 1 when missing, 19 when damaged.
  static CdxFile open(const std::string& path, bool writable);
  // Writes a complete file with exactly these tags (keys[i] for tags[i]),
  // aside and renamed over `path`. The tags are sorted and encoded in
  // parallel threads. Throws 1884 for duplicates in a candidate tag (nothing
  // is written then). An empty list writes a CDX without tags.
  static void build(const std::string& path, const std::vector<TagSpec>& tags,
                    const std::vector<const KeySet*>& keys);
  // The bytes build would write for a file at path, made in memory and
  // written nowhere (for a small index: an empty table's).
  static std::string image(const std::vector<TagSpec>& tags, const std::vector<const KeySet*>& keys,
                           const std::string& path);

  bool is_open() const;
  const std::string& path() const;
  void close();

  // Tags in creation order (the order of their headers in the file).
  const std::vector<TagInfo>& tags() const { return infos_; }
  // Index into tags(), compared without case; -1 when there is none.
  int find_tag(std::string_view name) const;
  // Sets how keys of a tag read from a file are padded (the header does not
  // say). Tags we build know it. Character keys are assumed until then.
  void set_key_kind(int tag, KeyKind kind);

  // Builds one tag and adds it to this file in place (pages appended, the
  // directory updated last). A tag of the same name is replaced.
  void add_tag(const TagSpec& tag_spec, const KeySet& keys);
  void remove_tag(int tag);
  // Leaves the file without tags (a new empty file written aside).
  void delete_all_tags();

  // Keep tags current. key is the tag's key (padded to key_len with the
  // tag's fill when shorter). insert returns false when a unique tag
  // already holds the key (the existing entry stays); a candidate tag
  // throws Error 1884 then. erase returns false when the entry is absent.
  bool insert(int tag, std::string_view key, uint32_t recno);
  bool erase(int tag, std::string_view key, uint32_t recno);
  void replace(int tag, std::string_view old_key, std::string_view new_key, uint32_t recno);

  Cursor cursor(int tag);
  // Number of entries (walks the leaves).
  size_t count(int tag);
  // The tag's change counter (bumped by every completed update).
  uint32_t change_counter(int tag) const;
  // Re-reads headers; drops cached nodes of every tag another process
  // changed and reloads the tag list when tags were added or removed.
  // Returns true when anything changed.
  bool refresh();

 private:
  void load_directory();
  void reload();  // load_directory keeping the key kinds set
  Tree& tree(int tag) const;
  std::unique_ptr<Pager> pager_;
  std::unique_ptr<Tree> dir_;
  std::vector<std::unique_ptr<Tree>> trees_;    // parallel to infos_
  std::vector<std::unique_ptr<Tree>> retired_;  // removed tags, kept for their cursors
  std::vector<TagInfo> infos_;
};

}  // namespace xb::cdx
