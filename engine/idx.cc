/*
 * Reads a single-tree index file through one pager and one tree, edits it in place when it is
 * compact, and writes new compact files whole. Opening takes the format from the header, loads the
 * tree at offset 0 and copies the header's facts into the tag info. Key edits first check the
 * format, then bring the key to the tree's fixed length, then change the tree. The key kind sets
 * the fill byte used for that, so it has to be set before short keys are passed in.
 */
#include "engine/idx.h"

#include <cstring>

#include "engine/cdx_tree.h"
#include "engine/error.h"

namespace xb::cdx {

IdxFile::IdxFile() = default;
IdxFile::IdxFile(IdxFile&&) noexcept = default;
IdxFile& IdxFile::operator=(IdxFile&&) noexcept = default;
IdxFile::~IdxFile() = default;

bool IdxFile::is_open() const { return pager_ && pager_->file.is_open(); }
void IdxFile::close() {
  // The tree was given a raw pointer to the pager, so it goes first.
  tree_.reset();
  pager_.reset();
}
bool IdxFile::compact() const { return tree_ && tree_->format() == Format::Compact; }

IdxFile IdxFile::open(const std::string& path, bool writable) {
  IdxFile f;
  f.pager_ = std::make_unique<Pager>();
  f.pager_->path = path;
  f.pager_->file = io::File::open(path, writable ? io::File::kReadWrite : io::File::kReadOnly);
  f.pager_->update_eof();
  uint8_t head[16];
  if (f.pager_->file.read_at(0, head, sizeof head) != sizeof head) f.pager_->bad("index header cut short", 0);
  uint8_t opt = head[14];
  // The options byte settles the format before the tree exists, because the tree's constructor
  // needs it.
  if (opt & kOptCompound) f.pager_->bad("a compound index, not a single index", 14);
  Format fmt = (opt & kOptCompact) ? Format::Compact : Format::Classic;
  f.tree_ = std::make_unique<Tree>(f.pager_.get(), 0, fmt);
  f.tree_->load();
  const TreeHeader& h = f.tree_->header();
  f.info_.expr = h.expr;
  f.info_.for_expr = h.for_expr;
  f.info_.key_len = h.key_len;
  f.info_.unique = h.options & kOptUnique;
  f.info_.descending = h.descending;
  f.info_.collation = h.collation;
  f.info_.options = h.options;
  f.info_.nullable = h.options & kOptNullable;
  return f;
}

void IdxFile::build(const std::string& path, const TagSpec& tag_spec, const KeySet& keys) {
  // Checked before anything is written, so a refused length leaves a file already at the path
  // untouched.
  if (tag_spec.key_len < 1 || tag_spec.key_len > kMaxKeyLen || keys.key_len() != tag_spec.key_len)
    throw Error(kErrFunctionArg, "Invalid key length " + std::to_string(tag_spec.key_len), path);
  Prepared p = prepare(keys, tag_spec.unique, false, "", path);
  std::vector<uint8_t> nodes;
  TreeHeader h;
  h.key_len = tag_spec.key_len;
  h.options = uint8_t(kOptCompact | (tag_spec.unique ? kOptUnique : 0) | (tag_spec.for_expr.empty() ? 0 : kOptFor));
  h.descending = tag_spec.descending;
  h.expr = tag_spec.expr;
  h.for_expr = tag_spec.for_expr;
  // Nodes are encoded as starting at 2 * kPage, right after the header area, and the header can
  // only be encoded once the root is known.
  h.root = encode_tree(p, 2 * kPage, Format::Compact, nodes);
  std::vector<uint8_t> img(2 * kPage);
  encode_header(h, Format::Compact, img.data());
  img.insert(img.end(), nodes.begin(), nodes.end());
  io::replace_file(path, std::string_view(reinterpret_cast<const char*>(img.data()), img.size()));
}

void IdxFile::set_key_kind(KeyKind kind) {
  // A different fill byte means the tree is loaded again; with the same one only the recorded kind
  // changes.
  if (tree_->fill() != fill_of(kind)) {
    tree_->set_fill(fill_of(kind));
    tree_->load();
  }
  info_.kind = kind;
}

void IdxFile::writable_compact() const {
  if (!compact())
    throw Error(kErrTableReadOnly, "Non-compact index files are read only: " + pager_->path, pager_->path);
}

// With a key length of 5, "AB" gains three fill bytes and "ABCDEFG" is cut to "ABCDE".
std::string IdxFile::pad(std::string_view key) const {
  std::string k(key.substr(0, size_t(tree_->kl())));
  k.resize(size_t(tree_->kl()), char(tree_->fill()));
  return k;
}

bool IdxFile::insert(std::string_view key, uint32_t recno) {
  writable_compact();
  std::string k = pad(key);
  bool r = tree_->insert(reinterpret_cast<const uint8_t*>(k.data()), recno);
  if (r) tree_->bump_counter();
  return r;
}

bool IdxFile::erase(std::string_view key, uint32_t recno) {
  writable_compact();
  std::string k = pad(key);
  bool r = tree_->erase(reinterpret_cast<const uint8_t*>(k.data()), recno);
  if (r) tree_->bump_counter();
  return r;
}

void IdxFile::replace(std::string_view old_key, std::string_view new_key, uint32_t recno) {
  writable_compact();
  std::string o = pad(old_key), n = pad(new_key);
  // Compared after padding, so keys differing only past the key length cause no write.
  if (o == n) return;
  tree_->erase(reinterpret_cast<const uint8_t*>(o.data()), recno);
  tree_->insert(reinterpret_cast<const uint8_t*>(n.data()), recno);
  tree_->bump_counter();
}

Cursor IdxFile::cursor() { return Cursor(tree_.get()); }

size_t IdxFile::count() {
  size_t c = 0;
  Tree::Pos p = tree_->first();
  NodeP leaf = p.leaf;
  int64_t hops = 0;
  while (leaf) {
    c += size_t(leaf->n());
    if (leaf->right == kNone) break;
    // Bounds the walk on a damaged file: with eof at 10 * kPage, the eleventh hop throws.
    if (++hops > pager_->eof / kPage) pager_->bad("sibling chain loops", leaf->off);
    leaf = tree_->node(leaf->right);
    if (!leaf->leaf) pager_->bad("sibling of a leaf is not a leaf", leaf->off);
  }
  return c;
}

bool IdxFile::refresh() {
  pager_->update_eof();
  return tree_->check_changed();
}

}  // namespace xb::cdx
