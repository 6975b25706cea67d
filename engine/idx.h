// Standalone single-index files (IDX): one index tree per file. Both forms
// are read: the compact one (the layout of a CDX tag, header at offset 0)
// and the older non-compact one (uncompressed keys). Only the compact form
// is written. Sharing rules as for engine/cdx.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/cdx.h"

namespace xb::cdx {

class IdxFile {
 public:
  IdxFile();
  IdxFile(IdxFile&&) noexcept;
  IdxFile& operator=(IdxFile&&) noexcept;
  ~IdxFile();

  // Throws Error 1 when missing, 19 when damaged.
  static IdxFile open(const std::string& path, bool writable);
  // Writes a compact IDX over the keys, aside and renamed over `path`.
  // tag_spec.name and tag_spec.candidate are not used (the form has neither).
  static void build(const std::string& path, const TagSpec& tag_spec, const KeySet& keys);

  bool is_open() const;
  void close();
  bool compact() const;
  // name is empty; collation empty for the non-compact form.
  const TagInfo& info() const { return info_; }
  void set_key_kind(KeyKind kind);

  // As CdxFile's; Error 111 on the non-compact form.
  bool insert(std::string_view key, uint32_t recno);
  bool erase(std::string_view key, uint32_t recno);
  void replace(std::string_view old_key, std::string_view new_key, uint32_t recno);

  Cursor cursor();
  size_t count();
  bool refresh();

 private:
  void writable_compact() const;
  std::string pad(std::string_view key) const;
  std::unique_ptr<Pager> pager_;
  std::unique_ptr<Tree> tree_;
  TagInfo info_;
};

}  // namespace xb::cdx
