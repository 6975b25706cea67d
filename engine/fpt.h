// FPT memo files: the family's memo store beside a table. A 512-byte header
// (next free block, block size), then blocks; each memo starts a block with
// an 8-byte header (type, length, both big-endian) followed by its bytes.
// The layout is written up in engine/doc/fpt.md.
//
// FptFile works on raw bytes; code-page conversion of text memos is the
// caller's. One FptFile is one open of the file and belongs to one thread,
// with one exception for bulk appends: take_pending() hands the gathered
// memo bytes (already given their blocks) to another thread, which writes
// them with write_taken() while the owner goes on appending memos behind
// them. The owner keeps the pending buffer, the next-free pointer and the
// file's end; the other thread touches only the bytes it was given and the
// file's descriptor (io::File::write_at, for a range nobody else writes).
// When several opens share a file, the caller serialises writers (the
// table's header lock); every append re-reads the next-free pointer from
// disk, so cooperating writers never hand out the same block. An open that
// nobody else writes (set_sole_writer) keeps the pointer and the file's end
// in memory and writes the header at flush, sync and close. Appends go past
// the file's end even when the header lags, so a memo written before a
// crash that left the header behind is never overwritten. Such an open
// also gathers appended memos in memory and writes them in one go: when the
// buffer is full, before any read or replace, at write_pending (which the
// table calls before it writes a record, so that a record never points to
// a memo not yet written), flush, sync and close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/fileio.h"

namespace xb {

enum : uint32_t {
  kMemoPicture = 0,  // binary (pictures, general fields, blobs)
  kMemoText = 1,
  kMemoObject = 2,
};

struct Memo {
  uint32_t type = kMemoText;
  std::string data;
};

class FptFile {
 public:
  static constexpr uint32_t kHeaderSize = 512;
  static constexpr uint32_t kDefaultBlockSize = 64;

  FptFile() = default;
  FptFile(FptFile&&) noexcept = default;
  FptFile& operator=(FptFile&&) noexcept = default;
  // Writes a lagging header (errors are lost here: flush or close first).
  ~FptFile();

  // Opens an existing memo file. Throws Error 1 when missing and 41 when the
  // header is not that of a memo file.
  static FptFile open(const std::string& path, io::File::Mode mode);
  // Creates (or truncates) an empty memo file.
  // REQUIRES: 1 <= block_size <= 65535.
  static FptFile create(const std::string& path, uint32_t block_size = kDefaultBlockSize);

  bool is_open() const { return f_.is_open(); }
  bool writable() const { return f_.writable(); }
  const std::string& path() const { return f_.path(); }
  uint32_t block_size() const { return block_size_; }
  // First block after the header.
  uint32_t first_block() const { return (kHeaderSize + block_size_ - 1) / block_size_; }
  // The next-free pointer as last read or written.
  uint32_t next_free() const { return next_free_; }
  // Blocks a memo of len bytes takes (its 8-byte header included).
  uint64_t blocks_for(uint64_t len) const { return (len + 8 + block_size_ - 1) / block_size_; }

  // The memo starting at block; block 0 is the empty memo (text, no bytes).
  // Throws Error 41 naming the file and offset when the block lies in the
  // header or past the end of the file, or the length runs past the end.
  Memo read(uint32_t block) const;
  std::string read_data(uint32_t block) const { return read(block).data; }

  // Appends a memo at the end and returns its first block.
  uint32_t write(std::string_view data, uint32_t type = kMemoText);
  // Stores data in place of the memo at old_block when it fits in the blocks
  // the old one took, else appends it; returns the block to point to. An
  // unreadable or zero old_block just appends.
  uint32_t replace(uint32_t old_block, std::string_view data, uint32_t type = kMemoText);

  // REQUIRES: no other open writes the file while this one is (its table
  // is opened exclusively).
  void set_sole_writer(bool on);
  // REQUIRES: nobody else writes the file while this open lasts (its table
  // is opened exclusively). Reads then go through a window of the file.
  void set_unshared(bool on);
  // Writes the memos gathered in memory.
  void write_pending();

  // Memos gathered in memory, taken out of this open: bytes for the file at
  // offset `at`, their blocks already handed out.
  struct Pending {
    int64_t at = 0;
    std::string bytes;
    bool empty() const { return bytes.empty(); }
  };
  // Takes the gathered memos; this open no longer touches those bytes.
  Pending take_pending();
  // Writes memos taken by take_pending(). May run on another thread than
  // the owner's while the owner appends further memos (see above).
  // REQUIRES: p came from take_pending() of this open, which stays open.
  void write_taken(const Pending& p);
  // Writes the gathered memos and the next-free pointer when it is ahead of
  // the header on disk.
  void flush();
  void sync();
  // flush, then File::sync_later.
  void sync_later();
  void close();

 private:
  uint32_t read_next_free() const;
  void store_at(uint64_t block, std::string_view data, uint32_t type, uint64_t pad_to_blocks);
  [[noreturn]] void bad(const std::string& what, int64_t offset) const;

  io::File f_;
  uint32_t block_size_ = kDefaultBlockSize;
  uint32_t next_free_ = 0;
  bool sole_ = false;          // set_sole_writer
  bool header_behind_ = false; // next_free_ is not on disk yet
  int64_t end_ = 0;            // the file's size, kept while sole_
  std::string pending_;        // appended memos not written yet, while sole_
  int64_t pending_at_ = 0;     // their offset in the file
  bool unshared_ = false;      // set_unshared
  int64_t unshared_size_ = 0;  // the file's size, kept while unshared_ and read-only
  mutable std::string window_; // bytes of the file from window_at_, while unshared_
  mutable int64_t window_at_ = 0;
};

}  // namespace xb
