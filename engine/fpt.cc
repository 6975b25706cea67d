/*
 * Memos are read and stored here, and appends take one of two paths. A shared open rereads the
 * next-free pointer, writes the memo to the file and then the header. A sole writer hands out
 * blocks from next_free_ and end_ in memory, gathers the bytes in pending_ and lets the header lag
 * until flush(). Reading or replacing a gathered memo first pushes the batch out through
 * write_pending(), and storing memo bytes empties window_, so that a later read cannot see old
 * contents.
 */
#include "engine/fpt.h"

#include <algorithm>
#include <cstring>

#include "engine/error.h"

namespace xb {

namespace {

uint32_t get_be32(const unsigned char* p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
  // overflow a signed int.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void put_be32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Tested after a memo is added, so the buffer can exceed this by up to one memo.
constexpr size_t kPendingLimit = 1u << 20;

}  // namespace

void FptFile::bad(const std::string& what, int64_t offset) const {
  throw Error(kErrMemoMissing, "Memo file is missing or invalid: " + what, f_.path(), offset);
}

FptFile FptFile::open(const std::string& path, io::File::Mode mode) {
  FptFile m;
  m.f_ = io::File::open(path, mode);
  unsigned char h[8];
  if (m.f_.read_at(0, h, sizeof h) != sizeof h || m.f_.size_at_open() < kHeaderSize)
    m.bad("the header is truncated", 0);
  m.block_size_ = uint32_t(h[6]) << 8 | h[7];
  // Zero must be refused here because first_block() and blocks_for() divide by the block size.
  if (m.block_size_ == 0) m.bad("block size 0", 6);
  m.next_free_ = get_be32(h);
  return m;
}

FptFile FptFile::create(const std::string& path, uint32_t block_size) {
  if (block_size == 0 || block_size > 0xFFFF)
    throw Error(kErrFunctionArg, "Invalid memo block size " + std::to_string(block_size), path);
  FptFile m;
  m.f_ = io::File::create(path);
  m.block_size_ = block_size;
  // Needs block_size_ set first: blocks of 64 bytes give (512 + 63) / 64 = 8, blocks of 1000 give
  // 1.
  m.next_free_ = m.first_block();
  unsigned char h[kHeaderSize] = {};
  put_be32(h, m.next_free_);
  h[6] = uint8_t(block_size >> 8);
  h[7] = uint8_t(block_size);
  m.f_.write_at(0, h, sizeof h);
  return m;
}

FptFile::~FptFile() {
  try {
    flush();
  } catch (...) {
  }
}

void FptFile::set_sole_writer(bool on) {
  if (on == sole_) return;
  // Runs while sole_ is still set; afterwards appends take the next-free pointer from the disk,
  // which must not lag by then. If it throws, the open stays a sole writer.
  if (!on) flush();
  sole_ = on && f_.writable();
  if (sole_) end_ = f_.size();
}

void FptFile::set_unshared(bool on) {
  unshared_ = on;
  window_.clear();
  // Only a read-only open can keep the size, as a writable one may grow the file itself.
  if (on && !f_.writable()) unshared_size_ = f_.size();
}

void FptFile::write_pending() {
  if (pending_.empty()) return;
  window_.clear();
  std::string buf;
  // Emptying pending_ before the write means a failed batch is not tried again by a later flush()
  // or the destructor.
  buf.swap(pending_);
  try {
    f_.write_at(pending_at_, buf.data(), buf.size());
  } catch (...) {
    // Whatever part was written stays unused: appends go past the end.
    try {
      end_ = std::max<int64_t>(f_.size(), pending_at_);
    } catch (...) {
    }
    throw;
  }
  if (pending_.capacity() == 0) {
    buf.clear();
    pending_.swap(buf);
  }
}

FptFile::Pending FptFile::take_pending() {
  Pending p;
  if (pending_.empty()) return p;
  window_.clear();
  p.at = pending_at_;
  // end_ and next_free_ stay as they are, so the next append starts a new batch behind these
  // bytes. read() can no longer push them out, so a memo among them is readable only once
  // write_taken() has finished.
  p.bytes.swap(pending_);
  return p;
}

void FptFile::write_taken(const Pending& p) {
  // Nothing of this open but its descriptor: end_ already lies past these
  // bytes, so a failed write leaves blocks that nobody points to.
  if (!p.empty()) f_.write_at(p.at, p.bytes.data(), p.bytes.size());
}

void FptFile::flush() {
  if (!f_.is_open()) return;
  // Memos go before the header: if the process dies in between, the pointer is merely too low, and
  // write() makes up for that from the file's size.
  write_pending();
  if (!header_behind_) return;
  unsigned char h[4];
  put_be32(h, next_free_);
  f_.write_at(0, h, 4);
  header_behind_ = false;
}

void FptFile::close() {
  if (!f_.is_open()) return;
  try {
    flush();
  } catch (...) {
    header_behind_ = false;
    pending_.clear();
    f_.close();
    throw;
  }
  f_.close();
}

uint32_t FptFile::read_next_free() const {
  unsigned char h[4];
  if (f_.read_at(0, h, 4) != 4) bad("the header is truncated", 0);
  return get_be32(h);
}

Memo FptFile::read(uint32_t block) const {
  Memo m;
  if (block == 0) return m;
  // Widened before multiplying: block 67108864 of 64 bytes starts at 4 GiB, past 32 bits.
  int64_t off = int64_t(block) * block_size_;
  // Memos gathered in memory are written before one of them is read back.
  if (!pending_.empty() && off + 8 > pending_at_) const_cast<FptFile*>(this)->write_pending();
  if (block < first_block()) bad("memo block " + std::to_string(block) + " lies in the header", off);
  int64_t size = sole_ ? end_ : unshared_ && !f_.writable() ? unshared_size_ : f_.size();
  if (off + 8 > size) bad("memo block " + std::to_string(block) + " lies past the end of the file", off);
  // Most memos are short: the header and the first bytes come in one read;
  // an unshared open reads a window of the file that the next memos share.
  constexpr size_t kFirst = 1024, kWindow = 64 * 1024;
  char small[kFirst];
  const char* first = small;
  size_t got;
  if (unshared_) {
    // Refills unless the memo's whole 8-byte header lies in the window. With 65536 bytes held from
    // offset 512, a memo at 65984 still has 64 bytes there: its header and 56 bytes of data, the
    // rest being read below.
    if (off < window_at_ || off + 8 > window_at_ + int64_t(window_.size())) {
      window_.resize(size_t(std::min<int64_t>(int64_t(kWindow), size - off)));
      window_.resize(f_.read_at(off, window_.data(), window_.size()));
      window_at_ = off;
    }
    first = window_.data() + (off - window_at_);
    got = size_t(window_at_ + int64_t(window_.size()) - off);
  } else {
    got = f_.read_at(off, small, size_t(std::min<int64_t>(int64_t(kFirst), size - off)));
  }
  if (got < 8) bad("memo block " + std::to_string(block) + " lies past the end of the file", off);
  const auto* h = reinterpret_cast<const unsigned char*>(first);
  m.type = get_be32(h);
  uint32_t len = get_be32(h + 4);
  // Checked before the string is sized, so a damaged length cannot ask for up to 4 GiB of memory.
  if (int64_t(len) > size - off - 8)
    bad("memo of " + std::to_string(len) + " bytes at block " + std::to_string(block) +
            " runs past the end of the file",
        off);
  // A memo of 3000 bytes read without the window gets 1016 from the first read and the other 1984
  // from a second.
  size_t have = std::min<size_t>(len, got - 8);
  m.data.assign(first + 8, have);
  if (have < len) {
    m.data.resize(len);
    if (f_.read_at(off + 8 + int64_t(have), m.data.data() + have, len - have) != len - have)
      bad("memo at block " + std::to_string(block) + " is truncated", off);
  }
  return m;
}

void FptFile::store_at(uint64_t block, std::string_view data, uint32_t type, uint64_t pad_to_blocks) {
  window_.clear();
  uint64_t total = pad_to_blocks * block_size_;
  // Zeros fill the last block: 100 bytes of data plus the header take two 64-byte blocks, leaving
  // 20 zeros.
  std::string buf(size_t(total), '\0');
  unsigned char* p = reinterpret_cast<unsigned char*>(buf.data());
  put_be32(p, type);
  put_be32(p + 4, uint32_t(data.size()));
  if (!data.empty()) std::memcpy(p + 8, data.data(), data.size());
  f_.write_at(int64_t(block * block_size_), buf.data(), buf.size());
}

uint32_t FptFile::write(std::string_view data, uint32_t type) {
  if (!f_.writable()) throw Error(kErrTableReadOnly, "Memo file is read-only: " + f_.path(), f_.path());
  if (data.size() > 0xFFFFFFFFull - 8)
    throw Error(kErrFunctionArg, "Memo is too long: " + std::to_string(data.size()) + " bytes", f_.path());
  // Never overwrite bytes already in the file, even when the header lags.
  int64_t size = sole_ ? end_ : f_.size();
  // Rounds up to a whole block: a file of 1000 bytes with 64-byte blocks gives block 16, at offset
  // 1024.
  uint64_t by_size = (uint64_t(size) + block_size_ - 1) / block_size_;
  uint64_t at = std::max<uint64_t>({sole_ ? next_free_ : read_next_free(), first_block(), by_size});
  uint64_t blocks = blocks_for(data.size());
  // Block numbers are stored in 32 bits, the next-free pointer included.
  if (at + blocks > 0xFFFFFFFFull) throw Error(kErrDiskFull, "Memo file is full: " + f_.path(), f_.path());
  if (sole_) {
    const int64_t off = int64_t(at * block_size_);
    // A batch goes out as one contiguous write, so a gap, as when the next-free pointer lies
    // beyond the file's end, ends the batch.
    if (!pending_.empty() && off != pending_at_ + int64_t(pending_.size())) write_pending();
    if (pending_.empty()) pending_at_ = off;
    const size_t start = pending_.size();
    pending_.resize(start + size_t(blocks * block_size_), '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(pending_.data() + start);
    put_be32(p, type);
    put_be32(p + 4, uint32_t(data.size()));
    if (!data.empty()) std::memcpy(p + 8, data.data(), data.size());
    // Both move on before the bytes reach the file, so the next append gets the blocks behind this
    // memo.
    end_ = std::max<int64_t>(end_, int64_t((at + blocks) * block_size_));
    next_free_ = uint32_t(at + blocks);
    header_behind_ = true;
    if (pending_.size() >= kPendingLimit) write_pending();
    return uint32_t(at);
  }
  store_at(at, data, type, blocks);
  unsigned char h[4];
  put_be32(h, uint32_t(at + blocks));
  f_.write_at(0, h, 4);
  next_free_ = uint32_t(at + blocks);
  return uint32_t(at);
}

uint32_t FptFile::replace(uint32_t old_block, std::string_view data, uint32_t type) {
  if (!f_.writable()) throw Error(kErrTableReadOnly, "Memo file is read-only: " + f_.path(), f_.path());
  // The old memo's header is read straight from the file below, and that memo may still be in
  // memory.
  write_pending();
  if (old_block >= first_block()) {
    int64_t off = int64_t(old_block) * block_size_;
    unsigned char h[8];
    int64_t size = sole_ ? end_ : f_.size();
    if (off + 8 <= size && f_.read_at(off, h, 8) == 8) {
      uint64_t old_len = get_be32(h + 4);
      uint64_t old_blocks = blocks_for(old_len);
      // The old memo must really have been inside the file to be reused.
      if (off + 8 + int64_t(old_len) <= size && blocks_for(data.size()) <= old_blocks) {
        // The stored length is now the new one, so blocks given up by a shorter memo are not
        // counted at the next replace.
        store_at(old_block, data, type, blocks_for(data.size()));
        return old_block;
      }
    }
  }
  return write(data, type);
}

void FptFile::sync() {
  // Without this the sync would miss memos and a next-free pointer still held in memory.
  flush();
  f_.sync();
}

void FptFile::sync_later() {
  flush();
  f_.sync_later();
}

}  // namespace xb
