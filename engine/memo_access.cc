/*
 * Creates, opens, reads, writes and flushes memo files, choosing between the FPT object and the
 * plain DBT file by the dbt flag that memo_open sets. The DBT side is read here block by block;
 * memo_write throws for it and memo_flush does nothing.
 */
#include "engine/memo_access.h"

#include "engine/error.h"
#include "engine/fileio.h"

namespace xb {

void memo_create(const std::string& path) {
  FptFile f = FptFile::create(path);
  f.sync();
}

void memo_create_aside(const std::string& path) {
  // Here the file has its final name from the start, so the directory is synced separately and a
  // failure removes path itself. In the other branch a failure removes just the temporary file.
  if (io::InPlaceCreates::covers_new(path)) {
    try {
      memo_create(path);
      io::sync_dir_of(path);
    } catch (...) {
      io::remove_file(path);
      throw;
    }
    return;
  }
  const std::string tmp = io::temp_beside(path);
  try {
    memo_create(tmp);
    io::rename_over(tmp, path);
  } catch (...) {
    io::remove_file(tmp);
    throw;
  }
}

std::unique_ptr<MemoFile> memo_open(const std::string& path, bool writable, bool dbt) {
  auto m = std::make_unique<MemoFile>();
  m->dbt = dbt;
  if (dbt) m->dbt_file = io::File::open(path, io::File::kReadOnly);
  else m->fpt = FptFile::open(path, writable ? io::File::kReadWrite : io::File::kReadOnly);
  return m;
}

std::string memo_read(const MemoFile& m, uint32_t block) {
  if (!m.dbt) return m.fpt.read_data(block);
  // dBase memo: 512-byte blocks. The dBase IV form starts a memo with
  // FF FF 08 00 and its length; the dBase III form ends it with 1A 1A.
  const io::File& f = m.dbt_file;
  int64_t off = int64_t(block) * 512;
  int64_t size = f.size();
  if (block == 0 || off >= size)
    throw Error(kErrMemoMissing, "Memo file is missing or is invalid: " + f.path(), f.path(), off);
  unsigned char h[8];
  size_t got = f.read_at(off, h, 8);
  if (got == 8 && h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00) {
    // The length counts the 8 header bytes: a stored 20 means 12 bytes of text. Anything under 8
    // would make len - 8 wrap around.
    uint32_t len = uint32_t(h[4]) | (uint32_t(h[5]) << 8) | (uint32_t(h[6]) << 16) | (uint32_t(h[7]) << 24);
    if (len < 8 || off + int64_t(len) > size)
      throw Error(kErrMemoMissing, "Memo file is missing or is invalid: " + f.path(), f.path(), off);
    std::string s(len - 8, '\0');
    f.read_exact(off + 8, s.data(), s.size());
    return s;
  }
  std::string s;
  char buf[512];
  while (off < size) {
    size_t n = f.read_at(off, buf, sizeof buf);
    for (size_t i = 0; i < n; ++i) {
      // The first 1A ends the text, which may span several blocks; without one it runs to the end
      // of the file.
      if (buf[i] == 0x1A) return s;
      s.push_back(buf[i]);
    }
    off += int64_t(n);
    if (n == 0) break;
  }
  return s;
}

uint32_t memo_write(MemoFile& m, uint32_t old_block, std::string_view data, uint32_t type) {
  if (m.dbt) throw Error(kErrTableReadOnly, "Memo files of this table form are read only: " + m.dbt_file.path(), m.dbt_file.path());
  // Block 0 stands for no earlier memo, so the data goes to a fresh write instead of a replace.
  return old_block ? m.fpt.replace(old_block, data, type) : m.fpt.write(data, type);
}

void memo_flush(MemoFile& m, bool later) {
  if (m.dbt || !m.fpt.writable()) return;
  if (later)
    m.fpt.sync_later();
  else
    m.fpt.sync();
}

}  // namespace xb
