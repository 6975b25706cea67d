/*
 * Writes files into a ZIP archive with parallel deflate, and lists, checks or restores such
 * archives. For writing, files are cut into chunks that workers compress in any order, while the
 * calling thread takes the results in archive order and passes them through minizip, whose file
 * callbacks lead to PieceSink; the finished pieces are then read back. Reading starts in
 * open_archive, which checks the directory data of each entry before run_entries spreads the
 * inflating over threads. A restore fills a staging folder first and reaches the target by one
 * group replacement, which recover_restore can finish after a crash.
 */
#include "qb_class/zaloha_zip.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"

namespace backup {

namespace fs = std::filesystem;
using xb::Error;
namespace io = xb::io;

namespace {

constexpr size_t kChunk = 1u << 20;   // bytes of a file deflated by one job
constexpr size_t kDict = 32u << 10;   // deflate's window
constexpr size_t kIoBuf = 1u << 20;   // reads and writes of the archive
constexpr int kErrBadArchive = xb::kErrIoError;

unsigned worker_count(unsigned asked) {
  if (asked) return asked;
  // hardware_concurrency may return 0 when the number is not known; two threads are used then.
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 2;
}

// Only a to z change, whatever the locale. The bytes of UTF-8 letters stay as they are, so
// accented letters are not matched across case.
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// ext must be given in upper case, because only the end of s is converted before the comparison.
bool ends_with_ci(const std::string& s, const char* ext) {
  size_t n = std::strlen(ext);
  return s.size() >= n && upper_ascii(s.substr(s.size() - n)) == ext;
}

[[noreturn]] void bad_archive(const std::string& what, const std::string& path) {
  throw Error(kErrBadArchive, "Archive is damaged or not allowed: " + what, path);
}

// Runs fn(i) for i in [0, n) on up to `threads` threads (the caller's among
// them); the first exception stops the others and is rethrown.
void parallel_for(size_t n, unsigned threads, const std::function<void(size_t)>& fn,
                  std::atomic<bool>* stop_flag = nullptr) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr err;
  std::mutex mu;
  auto work = [&] {
    for (;;) {
      // The flags are looked at between items only: an fn(i) already running is finished, not
      // broken off.
      if (stop || (stop_flag && *stop_flag)) return;
      size_t i = next++;
      if (i >= n) return;
      try {
        fn(i);
      } catch (...) {
        std::lock_guard<std::mutex> g(mu);
        if (!err) err = std::current_exception();
        stop = true;
      }
    }
  };
  // No more threads than items: with 8 workers asked for and 3 items, two are started beside the
  // caller. The max with 1 lets n = 0 run through the caller alone, which returns at once.
  unsigned t = std::min<size_t>(worker_count(threads), std::max<size_t>(n, 1));
  std::vector<std::thread> pool;
  for (unsigned k = 1; k < t; ++k) pool.emplace_back(work);
  work();
  for (auto& th : pool) th.join();
  // After the joins no other thread can touch err, so it is read without the mutex.
  if (err) std::rethrow_exception(err);
}

// ---- the archive as bytes: pieces laid end to end -------------------------

// Reads the pieces of an archive as one run of bytes. read_at is safe from
// several threads.
class PieceSource {
 public:
  // Sizes are taken once, at opening, and fix the offsets: pieces of 1200000 and 300000 bytes give
  // starts 0 and 1200000 and a total of 1500000. The order of paths is the order of the bytes.
  explicit PieceSource(const std::vector<std::string>& paths) {
    uint64_t at = 0;
    for (const std::string& p : paths) {
      files_.push_back(io::File::open(p, io::File::kReadOnly));
      starts_.push_back(at);
      at += uint64_t(files_.back().size());
    }
    size_ = at;
  }
  uint64_t size() const { return size_; }
  size_t read_at(uint64_t off, void* buf, size_t n) const {
    size_t got = 0;
    char* p = static_cast<char*>(buf);
    while (got < n && off + got < size_) {
      uint64_t o = off + got;
      // Finds the last piece that starts at or before o. With starts 0 and 1200000, offset 1199999
      // falls in the first piece and 1200000 in the second. An empty piece shares its start with
      // the next one and is passed over.
      size_t i = size_t(std::upper_bound(starts_.begin(), starts_.end(), o) - starts_.begin()) - 1;
      uint64_t end = i + 1 < starts_.size() ? starts_[i + 1] : size_;
      // A read that crosses a border is split here: the loop takes the rest of one piece, then
      // goes on at the start of the next.
      size_t want = size_t(std::min<uint64_t>(n - got, end - o));
      size_t r = files_[i].read_at(int64_t(o - starts_[i]), p + got, want);
      got += r;
      if (r < want) break;  // a piece shorter than when it was opened
    }
    return got;
  }

 private:
  std::vector<io::File> files_;
  std::vector<uint64_t> starts_;
  uint64_t size_ = 0;
};

// Writes the archive into pieces of at most `limit` bytes (0: one piece),
// through a buffer of sequential bytes. Owned by the caller's thread.
class PieceSink {
 public:
  PieceSink(std::function<std::string(int)> piece_path, uint64_t limit)
      : piece_path_(std::move(piece_path)), limit_(limit) {}

  void write(uint64_t off, const void* data, size_t n) {
    // minizip goes back to an entry's local header to fill in sizes and CRC when the entry is
    // closed. Such a jump flushes first, so buf_ holds one unbroken run that starts at buf_off_.
    if (!buf_.empty() && off != buf_off_ + buf_.size()) flush();
    if (buf_.empty()) buf_off_ = off;
    const char* p = static_cast<const char*>(data);
    buf_.insert(buf_.end(), p, p + n);
    if (buf_.size() >= kIoBuf) flush();
    // The highest offset reached, not the latest one: a step back to a header must not shrink the
    // size that s_seek and the summary take from here.
    end_ = std::max(end_, off + n);
  }
  void flush() {
    if (buf_.empty()) return;
    write_span(buf_off_, buf_.data(), buf_.size());
    buf_.clear();
  }
  // Syncs and closes every piece.
  void finish() {
    flush();
    if (files_.empty()) open_piece(0);  // an empty archive is still one piece
    // The pieces stay open until now because a header filled in late may lie in a piece that was
    // left long ago.
    for (io::File& f : files_) f.sync();
    for (io::File& f : files_) f.close();
  }
  uint64_t end() const { return end_; }
  // Pieces count from 1: with a limit of 1200000, offset 1199999 is in piece 1 and offset 1200000
  // in piece 2.
  int piece_at(uint64_t off) const { return limit_ ? int(off / limit_) + 1 : 1; }
  const std::vector<std::string>& paths() const { return paths_; }
  // Bytes still in the buffer are dropped. A piece that cannot be removed does not keep the others
  // from being tried.
  void discard() {
    for (io::File& f : files_) f.close();
    for (const std::string& p : paths_) {
      try {
        io::remove_file(p);
      } catch (...) {
      }
    }
  }

 private:
  void open_piece(size_t i) {
    // Pieces are created in order without gaps, so piece n is at index n - 1 in both files_ and
    // paths_.
    while (files_.size() <= i) {
      std::string p = piece_path_(int(files_.size()) + 1);
      // Noted before the file is created, so that discard also covers a piece whose creation
      // failed halfway.
      paths_.push_back(p);
      files_.push_back(io::File::create(p));
    }
  }
  void write_span(uint64_t off, const char* p, size_t n) {
    while (n) {
      size_t i = limit_ ? size_t(off / limit_) : 0;
      uint64_t in_piece = limit_ ? off % limit_ : off;
      // With a limit of 1200000, 30 bytes at offset 1199990 are split: 10 go to the end of piece
      // 1, then 20 to the start of piece 2.
      size_t len = limit_ ? size_t(std::min<uint64_t>(n, limit_ - in_piece)) : n;
      open_piece(i);
      files_[i].write_at(int64_t(in_piece), p, len);
      off += len;
      p += len;
      n -= len;
    }
  }

  std::function<std::string(int)> piece_path_;
  uint64_t limit_;
  std::vector<io::File> files_;
  std::vector<std::string> paths_;
  std::vector<char> buf_;
  uint64_t buf_off_ = 0;
  uint64_t end_ = 0;
};

// ---- minizip's file functions over the pieces -------------------------------

struct Stream {
  // One of src and sink is set, never both: src when reading, sink when writing. pos is the place
  // in the whole archive, across all pieces.
  PieceSource* src = nullptr;
  PieceSink* sink = nullptr;
  uint64_t pos = 0;
  std::exception_ptr error;  // the first failure of a call, rethrown by our caller
};

// The Stream passed as opaque serves as the open file itself. The file name is ignored, which is
// why callers can pass just "archive".
voidpf ZCALLBACK s_open(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK s_read(voidpf, voidpf stream, void* buf, uLong size) {
  Stream* s = static_cast<Stream*>(stream);
  if (!s->src) return 0;
  try {
    size_t got = s->src->read_at(s->pos, buf, size);
    s->pos += got;
    return uLong(got);
  } catch (...) {
    // A C++ exception must not travel through minizip's C code. It is kept here, minizip sees a
    // short read, and the caller rethrows it.
    if (!s->error) s->error = std::current_exception();
    return 0;
  }
}
// A failed write is kept for our caller and reported to minizip as done,
// so that minizip goes on through its own clean-up (it leaks what it
// allocated when a header write fails); every call after it writes nothing.
uLong ZCALLBACK s_write(voidpf, voidpf stream, const void* buf, uLong size) {
  Stream* s = static_cast<Stream*>(stream);
  if (!s->sink) return 0;
  if (!s->error) {
    try {
      s->sink->write(s->pos, buf, size);
    } catch (...) {
      s->error = std::current_exception();
    }
  }
  // The position moves on even after a failure, so that the offsets minizip works out from it stay
  // consistent.
  s->pos += size;
  return size;
}
ZPOS64_T ZCALLBACK s_tell(voidpf, voidpf stream) { return static_cast<Stream*>(stream)->pos; }
long ZCALLBACK s_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  Stream* s = static_cast<Stream*>(stream);
  uint64_t size = s->src ? s->src->size() : s->sink->end();
  uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->pos : size;
  uint64_t to = base + offset;
  if (s->src && to > size) return -1;
  s->pos = to;
  return 0;
}
int ZCALLBACK s_close(voidpf, voidpf) { return 0; }
int ZCALLBACK s_error(voidpf, voidpf stream) { return static_cast<Stream*>(stream)->error ? 1 : 0; }

zlib_filefunc64_def file_functions(Stream* s) {
  zlib_filefunc64_def d{};
  d.zopen64_file = s_open;
  d.zread_file = s_read;
  d.zwrite_file = s_write;
  d.ztell64_file = s_tell;
  d.zseek64_file = s_seek;
  d.zclose_file = s_close;
  d.zerror_file = s_error;
  // The Stream must outlive the minizip handle, because closing the handle still calls back into
  // it.
  d.opaque = s;
  return d;
}

// ---- deflate of chunks ----------------------------------------------------

struct Chunk {
  // off and len count uncompressed bytes of the source file. len is 0 only for the single chunk of
  // an empty file, and last marks the chunk that ends the file's deflate stream.
  size_t file = 0;
  uint64_t off = 0;
  size_t len = 0;
  bool last = false;
};

struct Packed {
  std::string bytes;
  // The CRC of this chunk's uncompressed bytes alone; the writer joins them into the CRC of the
  // file.
  uint32_t crc = 0;
};

// One worker's deflate state, reused from chunk to chunk.
class Deflater {
 public:
  explicit Deflater(int level) {
    std::memset(&z_, 0, sizeof z_);
    // Negative window bits give raw deflate without zlib's header and checksum, which is the form
    // a ZIP entry holds.
    if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Error(xb::kErrOutOfMemory, "deflate could not start");
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Deflates data[dict, n) with data[0, dict) as the dictionary.
  void pack(const char* data, size_t dict, size_t n, bool last, std::string* out) {
    // The reset cuts all ties to the chunk this worker packed before. The dictionary then supplies
    // the bytes that come just before this chunk in the file, so matches may reach back over the
    // border; a reader inflating the chunks in a row has the same bytes in its window.
    deflateReset(&z_);
    if (dict) deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(data), uInt(dict));
    size_t len = n - dict;
    out->resize(deflateBound(&z_, uLong(len)) + 16);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + dict));
    z_.avail_in = uInt(len);
    size_t written = 0;
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(out->data() + written);
      z_.avail_out = uInt(out->size() - written);
      int r = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
      written = out->size() - z_.avail_out;
      if (r == Z_STREAM_ERROR) throw Error(xb::kErrIoError, "deflate failed");
      // A chunk that is not the last ends with a sync flush: on a byte boundary and without a
      // final block, so the next chunk's bytes can follow directly. Room left in the output shows
      // that the flush is complete; a full buffer may mean more is waiting, so it is doubled and
      // deflate called again.
      bool done = last ? r == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out > 0);
      if (done) break;
      out->resize(out->size() * 2);
    }
    out->resize(written);
  }

 private:
  z_stream z_;
};

uint32_t dos_time_of(time_t t) {
  struct tm tmv;
  localtime_r(&t, &tmv);
  if (tmv.tm_year < 80) return (1u << 21) | (1u << 16);  // 1.1.1980
  // The DOS format packs years since 1980 and halves the seconds: 15 March 2024, 14:30:11 is
  // stored as year 44, month 3, day 15, hour 14, minute 30, and 5, which reads back as 10 seconds.
  return uint32_t((tmv.tm_year - 80) << 25 | (tmv.tm_mon + 1) << 21 | tmv.tm_mday << 16 |
                  tmv.tm_hour << 11 | tmv.tm_min << 5 | tmv.tm_sec / 2);
}

bool is_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
}

// Takes shared holds on a table's open byte and file-lock range through
// its open f: an exclusive open, or any record, header or file lock of a
// writer, keeps us out; other readers and backups do not. The holds go
// with the open.
void lock_table(io::File& f, int timeout_ms) {
  bool ok = f.lock_wait(xb::kLockOpenByte, 1, false, timeout_ms) &&
            f.lock_wait(xb::kLockHeaderByte, xb::kLockFileLen, false, timeout_ms);
  if (!ok) throw Error(xb::kErrFileUnlocked, "File is in use by another user: " + f.path(), f.path());
}

// ---- the ordered pipeline of the writer ------------------------------------

// Jobs are chunks in archive order; workers take the next job while fewer
// than `window` results wait for the writer; the writer takes results in
// order. All fields are guarded by mu.
struct Pipeline {
  std::mutex mu;
  std::condition_variable work_cv, done_cv;
  size_t next = 0;       // next job to take
  size_t consumed = 0;   // results taken by the writer
  size_t window = 0;
  bool abort = false;
  std::exception_ptr error;
  std::map<size_t, Packed> ready;
};

}  // namespace

// Only a plain file name passes, of 1 to 255 bytes. Bytes from 0x80 up are accepted, so UTF-8
// names work; the loop reads them as unsigned char because a signed one would make them negative
// and fail the test against 0x20.
bool safe_entry_name(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  if (name[0] == '.') return false;  // ".", "..", and names of our own staging
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

Summary write_zip_pieces(const std::vector<SourceFile>& files,
                         const std::function<std::string(int)>& piece_path, const WriteOptions& opt) {
  // Every table is held before the first byte is read, and its size taken
  // under the hold.
  std::vector<io::File> sources;
  // sizes, times and sources run parallel to files: index i means the same file in each.
  std::vector<uint64_t> sizes;
  std::vector<uint32_t> times;
  for (const SourceFile& f : files) {
    sources.push_back(io::File::open(f.path, io::File::kReadOnly));
    if (ends_with_ci(f.path, ".DBF")) lock_table(sources.back(), opt.lock_timeout_ms);
  }
  uint64_t total = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    sizes.push_back(uint64_t(sources[i].size()));
    struct stat st;
    // If stat fails, the entry gets the present time rather than ending the backup.
    times.push_back(::stat(f.path.c_str(), &st) == 0 ? dos_time_of(st.st_mtime) : dos_time_of(time(nullptr)));
    total += sizes.back();
  }
  std::vector<Chunk> chunks;
  std::vector<size_t> first_chunk;
  for (size_t i = 0; i < files.size(); ++i) {
    first_chunk.push_back(chunks.size());
    uint64_t off = 0;
    // A file of 2.5 MiB gives chunks of 1, 1 and 0.5 MiB, and one of exactly 1 MiB gives a single
    // chunk. The test stands at the end so that an empty file still gets one chunk, of length 0
    // and marked last.
    do {
      Chunk c;
      c.file = i;
      c.off = off;
      c.len = size_t(std::min<uint64_t>(kChunk, sizes[i] - off));
      off += c.len;
      c.last = off >= sizes[i];
      chunks.push_back(c);
    } while (off < sizes[i]);
  }
  // One entry more than there are files, so that the chunks of file f are first_chunk[f] up to
  // first_chunk[f + 1] for the last file too.
  first_chunk.push_back(chunks.size());

  unsigned nthreads = worker_count(opt.threads);
  Pipeline pl;
  // Limits memory when the disk is slower than the workers: with 4 threads at most 16 chunks are
  // taken and not yet consumed, about 16 MiB of source data.
  pl.window = size_t(nthreads) * 4;
  auto worker = [&] {
    std::optional<Deflater> def;
    std::vector<char> in;
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> g(pl.mu);
        pl.work_cv.wait(g, [&] { return pl.abort || pl.next >= chunks.size() || pl.next < pl.consumed + pl.window; });
        if (pl.abort || pl.next >= chunks.size()) return;
        i = pl.next++;
      }
      Packed out;
      try {
        // Built inside the try, so that a failure to start deflate reaches the writer like a read
        // error does.
        if (!def) def.emplace(opt.level);
        const Chunk& c = chunks[i];
        // The bytes before the chunk are read from the file again, since the chunk before may be
        // with another worker. For offset 1048576 the read starts at 1015808, 32 KiB earlier; for
        // offset 0 there is no dictionary.
        size_t dict = size_t(std::min<uint64_t>(c.off, kDict));
        in.resize(dict + c.len);
        sources[c.file].read_exact(int64_t(c.off - dict), in.data(), in.size());
        out.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(in.data() + dict), uInt(c.len)));
        if (sizes[c.file] == 0) {
          out.bytes.clear();  // stored, empty
        } else {
          def->pack(in.data(), dict, in.size(), c.last, &out.bytes);
        }
      } catch (...) {
        std::lock_guard<std::mutex> g(pl.mu);
        // Only the first error is kept. The writer has to be woken as well, for it may be waiting
        // for the very chunk that will now never come.
        if (!pl.error) pl.error = std::current_exception();
        pl.abort = true;
        pl.done_cv.notify_all();
        pl.work_cv.notify_all();
        return;
      }
      std::lock_guard<std::mutex> g(pl.mu);
      pl.ready.emplace(i, std::move(out));
      pl.done_cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  // Called at the end of the work and again from the catch block if a later step fails; joinable()
  // makes the second call harmless.
  auto stop_pool = [&] {
    {
      std::lock_guard<std::mutex> g(pl.mu);
      pl.abort = true;
    }
    pl.work_cv.notify_all();
    for (auto& t : pool)
      if (t.joinable()) t.join();
  };
  for (unsigned k = 0; k < nthreads; ++k) pool.emplace_back(worker);

  PieceSink sink(piece_path, opt.volume_size);
  Stream st;
  st.sink = &sink;
  zlib_filefunc64_def ff = file_functions(&st);
  zipFile zf = nullptr;
  Summary sum;
  auto first_piece = [&] { return sink.paths().empty() ? std::string() : sink.paths()[0]; };
  try {
    auto check = [&](int r, const std::string& what) {
      // s_write reports success even after a failure, so the kept error is looked at before
      // minizip's own result, and it names the real cause.
      if (st.error) std::rethrow_exception(st.error);
      if (r != ZIP_OK) throw Error(xb::kErrIoError, "Archive could not be written (" + what + ")", first_piece());
    };
    zf = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &ff);
    if (!zf) {
      if (st.error) std::rethrow_exception(st.error);
      throw Error(xb::kErrIoError, "Archive could not be created", first_piece());
    }
    uint64_t done = 0;
    for (size_t f = 0; f < files.size(); ++f) {
      zip_fileinfo zi{};
      zi.dosDate = times[f];
      // The mode of a regular Unix file, in the upper half. It goes with the host number 3 passed
      // below as 3u << 8, and open_archive tests the two together.
      zi.external_fa = uLong(0100644) << 16;
      bool stored = sizes[f] == 0;
      // Has to be decided before the data are written, because the local header needs room for
      // 64-bit sizes from the start.
      int zip64 = sizes[f] >= 0xffffffffULL ? 1 : 0;
      uLong flag = is_ascii(files[f].name) ? 0 : 0x800;  // names in UTF-8
      // The 1 before -MAX_WBITS turns on raw mode: minizip stores the bytes it is handed without
      // deflating them. It therefore cannot know the original size and CRC, which
      // zipCloseFileInZipRaw64 is given below.
      check(zipOpenNewFileInZip4_64(zf, files[f].name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                    stored ? 0 : Z_DEFLATED, opt.level, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                    nullptr, 0, (3u << 8) | 20, flag, zip64),
            files[f].name);
      uint32_t crc = 0;
      for (size_t c = first_chunk[f]; c < first_chunk[f + 1]; ++c) {
        Packed p;
        {
          std::unique_lock<std::mutex> g(pl.mu);
          // After an abort a chunk that is ready is still used. The worker's error comes out at
          // the first chunk that is missing.
          pl.done_cv.wait(g, [&] { return pl.abort || pl.ready.count(c); });
          if (!pl.ready.count(c)) std::rethrow_exception(pl.error);
          p = std::move(pl.ready[c]);
          pl.ready.erase(c);
          ++pl.consumed;
        }
        // Taking a result moves the window on, so workers held back by it may continue.
        pl.work_cv.notify_all();
        if (!p.bytes.empty()) check(zipWriteInFileInZip(zf, p.bytes.data(), unsigned(p.bytes.size())), files[f].name);
        // Joins the CRCs without going over the data again. This works only in file order and
        // needs the uncompressed length of the chunk being added.
        crc = uint32_t(crc32_combine(crc, p.crc, z_off_t(chunks[c].len)));
        done += chunks[c].len;
        if (opt.progress) opt.progress({done, total, files[f].name, sink.piece_at(st.pos)});
      }
      check(zipCloseFileInZipRaw64(zf, sizes[f], crc), files[f].name);
      ++sum.entries;
    }
    // The workers read through sources, so they must have ended before the files are released
    // below.
    stop_pool();
    int r = zipClose(zf, nullptr);
    // zipClose frees the handle whatever it returns. Without the null a failed check would make
    // the catch block close it a second time.
    zf = nullptr;
    check(r, "central directory");
    sources.clear();  // every byte is in the archive: the holds go
    sink.finish();
    sum.bytes_in = total;
    sum.bytes_out = sink.end();
    sum.pieces = sink.paths();
    // Read back what the disk holds.
    ReadOptions ro;
    ro.threads = opt.threads;
    verify_zip(sum.pieces, ro);
    std::vector<EntryInfo> back = list_zip(sum.pieces);
    // The verification covers only what the archive says of itself; the comparison with the input
    // names and sizes also finds an entry that is missing or mixed up. The entries come back in
    // the order they were written.
    if (back.size() != files.size()) bad_archive("entries missing after writing", sum.pieces[0]);
    for (size_t i = 0; i < back.size(); ++i)
      if (back[i].name != files[i].name || back[i].size != sizes[i])
        bad_archive("entry " + back[i].name + " differs after writing", sum.pieces[0]);
  } catch (...) {
    stop_pool();
    if (zf) {
      if (!st.error) st.error = std::current_exception();  // nothing more reaches the pieces
      zipClose(zf, nullptr);
    }
    sink.discard();
    throw;
  }
  return sum;
}

Summary write_zip(const std::vector<SourceFile>& files, const std::string& archive_path,
                  const WriteOptions& opt) {
  io::remove_stale_temps(fs::path(archive_path).parent_path().string());
  std::string aside = io::temp_beside(archive_path);
  WriteOptions one = opt;
  one.volume_size = 0;
  // With volume_size 0 the sink asks for piece 1 only, so the number can be ignored.
  Summary s = write_zip_pieces(files, [&](int) { return aside; }, one);
  try {
    io::rename_over(aside, archive_path);
  } catch (...) {
    try {
      io::remove_file(aside);
    } catch (...) {
    }
    throw;
  }
  // The piece was written under its temporary name; the caller gets the name it has now.
  s.pieces = {archive_path};
  return s;
}

// ---- reading ---------------------------------------------------------------

namespace {

struct Opened {
  // The pieces stay open together with the entry list, so content is later read through the same
  // handles as the directory.
  PieceSource src;
  std::vector<EntryInfo> entries;
  explicit Opened(const std::vector<std::string>& pieces) : src(pieces) {}
};

std::unique_ptr<Opened> open_archive(const std::vector<std::string>& pieces) {
  if (pieces.empty()) bad_archive("no archive", "");
  auto o = std::make_unique<Opened>(pieces);
  const std::string& where = pieces[0];
  Stream st;
  st.src = &o->src;
  zlib_filefunc64_def ff = file_functions(&st);
  unzFile uf = unzOpen2_64("archive", &ff);
  if (!uf) {
    if (st.error) std::rethrow_exception(st.error);
    // minizip does not open an archive without entries: its end record alone.
    unsigned char eocd[22];
    uint16_t comment = 0;
    if (o->src.size() >= 22 && o->src.read_at(0, eocd, 22) == 22 && std::memcmp(eocd, "PK\5\6", 4) == 0) {
      comment = uint16_t(eocd[20] | eocd[21] << 8);
      // Bytes 4 to 19 hold the disk numbers, the entry counts and the size and offset of the
      // directory, all 0 in an empty archive. The comment length follows in bytes 20 and 21, low
      // byte first: with a comment of 5 bytes the archive must be exactly 27 bytes long.
      bool none = std::all_of(eocd + 4, eocd + 20, [](unsigned char c) { return c == 0; });
      if (none && o->src.size() == 22u + comment) return o;
    }
    bad_archive("no central directory (truncated or not a ZIP file)", where);
  }
  // Closes the handle on every way out. It is declared after st and so destroyed before it, as
  // unzClose still uses the Stream.
  std::unique_ptr<void, int (*)(unzFile)> guard(uf, unzClose);
  std::map<std::string, int> seen;
  int r = unzGoToFirstFile(uf);
  while (r == UNZ_OK) {
    unz_file_info64 info;
    char name[1024];
    if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
      bad_archive("bad central directory entry", where);
    EntryInfo e;
    e.name.assign(name, std::min<size_t>(info.size_filename, sizeof name - 1));
    // minizip cuts a name that does not fit the buffer, so the stored length is tested as well as
    // the text.
    if (info.size_filename >= sizeof name || !safe_entry_name(e.name))
      bad_archive("entry name \"" + e.name + "\" would leave the target folder", where);
    // The upper byte tells which system made the entry. For 3, Unix, the upper half of external_fa
    // holds the file mode; a file type of 0 says nothing and is let through.
    unsigned host = unsigned(info.version >> 8);
    unsigned mode = unsigned(info.external_fa >> 16) & 0170000;
    if (host == 3 && mode != 0 && mode != 0100000) bad_archive("entry " + e.name + " is a link or a folder", where);
    // Host 0 is MS-DOS, where bit 0x10 of the attributes marks a folder.
    if ((info.external_fa & 0x10) && host == 0) bad_archive("entry " + e.name + " is a folder", where);
    if (info.flag & 1) bad_archive("entry " + e.name + " is encrypted", where);
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
      bad_archive("entry " + e.name + " uses an unknown compression", where);
    if (info.compression_method == 0 && info.compressed_size != info.uncompressed_size)
      bad_archive("entry " + e.name + " has wrong sizes", where);
    // Compared in upper case: "a.dbf" and "A.DBF" would be restored into the same file.
    if (seen[upper_ascii(e.name)]++) bad_archive("entry " + e.name + " is there twice", where);
    e.size = info.uncompressed_size;
    e.csize = info.compressed_size;
    e.crc = uint32_t(info.crc);
    e.method = int(info.compression_method);
    e.dos_time = uint32_t(info.dosDate);
    int method = 0, level = 0;
    // Opened raw, with the 1, only to have minizip check the local header and find where the data
    // begin. Nothing is inflated here.
    if (unzOpenCurrentFile2(uf, &method, &level, 1) != UNZ_OK) {
      if (st.error) std::rethrow_exception(st.error);
      bad_archive("entry " + e.name + " has a bad local header", where);
    }
    e.data_offset = unzGetCurrentFileZStreamPos64(uf);
    unzCloseCurrentFile(uf);
    if (e.data_offset + e.csize > o->src.size()) bad_archive("entry " + e.name + " is cut short", where);
    o->entries.push_back(std::move(e));
    r = unzGoToNextFile(uf);
  }
  if (st.error) std::rethrow_exception(st.error);
  if (r != UNZ_END_OF_LIST_OF_FILE) bad_archive("bad central directory", where);
  return o;
}

// Inflates one entry, handing the bytes to sink in pieces; checks the size
// and CRC.
void inflate_entry(const PieceSource& src, const EntryInfo& e, const std::string& where,
                   const std::function<void(const char*, size_t)>& sink,
                   const std::function<void(uint64_t)>& on_bytes) {
  // An entry with no data still gets a buffer of one byte; a large one is read in steps of at most
  // 1 MiB.
  std::vector<char> in(std::min<uint64_t>(std::max<uint64_t>(e.csize, 1), kIoBuf));
  std::vector<char> out(kIoBuf);
  uint64_t read = 0, produced = 0;
  uint32_t crc = 0;
  auto emit = [&](const char* p, size_t n) {
    produced += n;
    // Tested before the bytes are passed on, so a sink never gets more than e.size bytes. The disk
    // space check of a restore counts on that size.
    if (produced > e.size) bad_archive("entry " + e.name + " is longer than it says", where);
    crc = uint32_t(crc32(crc, reinterpret_cast<const Bytef*>(p), uInt(n)));
    sink(p, n);
    if (on_bytes) on_bytes(n);
  };
  if (e.method == 0) {
    while (read < e.csize) {
      size_t n = size_t(std::min<uint64_t>(in.size(), e.csize - read));
      if (src.read_at(e.data_offset + read, in.data(), n) != n) bad_archive("entry " + e.name + " is cut short", where);
      read += n;
      emit(in.data(), n);
    }
  } else {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw Error(xb::kErrOutOfMemory, "inflate could not start");
    // bad_archive throws from inside the loop; the guard frees zlib's state then too.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    int r = Z_OK;
    while (r != Z_STREAM_END) {
      if (z.avail_in == 0) {
        if (read >= e.csize) bad_archive("entry " + e.name + " is cut short", where);
        size_t n = size_t(std::min<uint64_t>(in.size(), e.csize - read));
        if (src.read_at(e.data_offset + read, in.data(), n) != n) bad_archive("entry " + e.name + " is cut short", where);
        read += n;
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = uInt(n);
      }
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = uInt(out.size());
      r = inflate(&z, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END) bad_archive("entry " + e.name + " has bad compressed data", where);
      size_t n = out.size() - z.avail_out;
      if (n) emit(out.data(), n);
    }
  }
  if (produced != e.size) bad_archive("entry " + e.name + " is shorter than it says", where);
  if (crc != e.crc) bad_archive("entry " + e.name + " has a wrong CRC", where);
}

// Progress of readers: workers add bytes, the caller's thread reports.
struct ReadProgress {
  std::atomic<uint64_t> done{0};
  uint64_t total = 0;
};

// For entry i, make_sink sets up the receiver, inflate_entry feeds it, and after runs only if size
// and CRC were right. One entry stays on one thread with its bytes in order, but different entries
// run at the same time, so both callbacks must cope with that.
void run_entries(const Opened& o, const ReadOptions& opt, const std::string& where,
                 const std::function<void(size_t, std::function<void(const char*, size_t)>&)>& make_sink,
                 const std::function<void(size_t)>& after) {
  ReadProgress rp;
  for (const EntryInfo& e : o.entries) rp.total += e.size;
  std::mutex name_mu;
  std::string current;
  auto body = [&] {
    parallel_for(o.entries.size(), opt.threads, [&](size_t i) {
      if (opt.progress) {
        std::lock_guard<std::mutex> g(name_mu);
        // Several entries may be in work at once; the name reported is that of the one started
        // last.
        current = o.entries[i].name;
      }
      std::function<void(const char*, size_t)> sink;
      make_sink(i, sink);
      inflate_entry(o.src, o.entries[i], where, sink, [&](uint64_t n) { rp.done += n; });
      after(i);
    });
  };
  if (!opt.progress) {
    body();
    return;
  }
  // The pool inflates; the caller's thread reports.
  std::mutex fin_mu;
  std::condition_variable fin_cv;
  bool finished = false;
  std::exception_ptr err;
  std::thread runner([&] {
    try {
      body();
    } catch (...) {
      // An exception that left the thread function would end the process. It is carried over and
      // read only after the join.
      err = std::current_exception();
    }
    std::lock_guard<std::mutex> g(fin_mu);
    finished = true;
    fin_cv.notify_all();
  });
  for (;;) {
    {
      std::unique_lock<std::mutex> g(fin_mu);
      // Wakes every 50 ms to report, or at once when the work is finished, so a short job does not
      // wait out the interval.
      if (fin_cv.wait_for(g, std::chrono::milliseconds(50), [&] { return finished; })) break;
    }
    std::string name;
    {
      std::lock_guard<std::mutex> g(name_mu);
      name = current;
    }
    opt.progress({rp.done.load(), rp.total, name, 0});
  }
  runner.join();
  if (err) std::rethrow_exception(err);
  // Brings the display to the full total even if the work ended before the first report. It is not
  // reached after an error.
  opt.progress({rp.total, rp.total, o.entries.empty() ? std::string() : o.entries.back().name, 0});
}

// The time of an entry on its restored file (as unzip does); a failure
// leaves the time of the restore.
void set_mtime(const std::string& path, uint32_t dos) {
  struct tm tmv {};
  tmv.tm_year = int((dos >> 25) & 0x7f) + 80;
  tmv.tm_mon = int((dos >> 21) & 0x0f) - 1;
  tmv.tm_mday = int((dos >> 16) & 0x1f);
  tmv.tm_hour = int((dos >> 11) & 0x1f);
  tmv.tm_min = int((dos >> 5) & 0x3f);
  tmv.tm_sec = int(dos & 0x1f) * 2;
  // Lets mktime decide whether summer time applied on that date, since the DOS time holds local
  // time without saying so.
  tmv.tm_isdst = -1;
  time_t t = mktime(&tmv);
  if (t == time_t(-1)) return;
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = t;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  (void)::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

std::string marker_of(const std::string& target_dir) { return (fs::path(target_dir) / ".obnova.ok").string(); }

// The file of the folder that a name stands for, letter case ignored (an
// exact spelling wins); the name itself when there is none.
std::string target_file(const std::string& dir, const std::string& name,
                        const std::map<std::string, std::string>& by_upper) {
  // The entry "DATA.DBF" thus replaces an existing "data.dbf" under its old spelling, rather than
  // adding a second file beside it.
  if (io::exists((fs::path(dir) / name).string())) return (fs::path(dir) / name).string();
  auto it = by_upper.find(upper_ascii(name));
  if (it != by_upper.end()) return (fs::path(dir) / it->second).string();
  return (fs::path(dir) / name).string();
}

}  // namespace

std::vector<EntryInfo> list_zip(const std::vector<std::string>& pieces) { return open_archive(pieces)->entries; }

void verify_zip(const std::vector<std::string>& pieces, const ReadOptions& opt) {
  auto o = open_archive(pieces);
  run_entries(*o, opt, pieces[0], [](size_t, std::function<void(const char*, size_t)>& s) { s = [](const char*, size_t) {}; },
              [](size_t) {});
}

std::string staging_dir(const std::string& target_dir) { return (fs::path(target_dir) / ".obnova").string(); }

bool recover_restore(const std::string& target_dir) {
  // The replacement has to be finished before the staging folder is removed, because the files it
  // still has to move are in there.
  bool done = io::recover_replace(marker_of(target_dir));
  std::error_code ec;
  fs::remove_all(staging_dir(target_dir), ec);
  return done;
}

ExtractSummary extract_zip(const std::vector<std::string>& pieces, const std::string& target_dir,
                           const ReadOptions& opt) {
  auto o = open_archive(pieces);  // every name checked before anything is written
  io::make_dirs(target_dir);
  // Comes before the folder is listed, since finishing an earlier restore can change which files
  // it holds.
  recover_restore(target_dir);
  // Where each file goes: the folder's file of that name in any letter case.
  std::map<std::string, std::string> by_upper;
  std::error_code ec;
  for (auto& de : fs::directory_iterator(target_dir, ec)) {
    std::string n = de.path().filename().string();
    auto [it, fresh] = by_upper.emplace(upper_ascii(n), n);
    // When names differ only in case the smallest one is kept, so the choice does not depend on
    // the order of the listing.
    if (!fresh && n < it->second) it->second = n;
  }
  ExtractSummary sum;
  std::string stage = staging_dir(target_dir);
  std::vector<std::pair<std::string, std::string>> pairs;
  // The marker comes first, and it is the name from which the intent file and recover_restore's
  // lookup are derived. It shifts the rest by one: entry i is pairs[i + 1].
  pairs.emplace_back("", marker_of(target_dir));
  for (const EntryInfo& e : o->entries) {
    std::string to = target_file(target_dir, e.name, by_upper);
    if (io::is_dir(to)) throw Error(xb::kErrFileExists, "A folder stands where a file is to be restored: " + to, to);
    pairs.emplace_back((fs::path(stage) / e.name).string(), to);
    sum.names.push_back(e.name);
    sum.bytes += e.size;
  }
  sum.entries = int(o->entries.size());
  struct statvfs vs;
  // The old files stay until the replacement, so the full uncompressed size must fit beside them.
  // If statvfs fails, the restore goes on without this check.
  if (::statvfs(target_dir.c_str(), &vs) == 0 && uint64_t(vs.f_bavail) * vs.f_frsize < sum.bytes)
    throw Error(xb::kErrDiskFull, "Not enough disk space for the restore", target_dir);
  // No table to be replaced may be open anywhere: each is held as an
  // exclusive open would be until the new files stand.
  std::vector<io::File> held;
  // Starts at 1 to leave out the marker. A table that is not there yet has nothing to hold.
  for (size_t i = 1; i < pairs.size(); ++i) {
    const std::string& to = pairs[i].second;
    if (!ends_with_ci(to, ".DBF") || !io::exists(to)) continue;
    held.push_back(io::File::open(to, io::File::kReadWrite));
    if (!held.back().lock_wait(xb::kLockOpenByte, 1, true, opt.lock_timeout_ms))
      throw Error(xb::kErrFileInUse, "File is in use: " + to, to);
  }
  try {
    io::make_dirs(stage);
    // Both vectors get their full size before the threads start. Each worker then uses only the
    // index of its own entry, so no lock is needed.
    std::vector<io::File> outs(o->entries.size());
    std::vector<uint64_t> written(o->entries.size(), 0);
    run_entries(
        *o, opt, pieces[0],
        [&](size_t i, std::function<void(const char*, size_t)>& sink) {
          outs[i] = io::File::create(pairs[i + 1].first);
          // i is copied because the sink is used after this call has returned, when a reference to
          // the parameter would be dead.
          sink = [&, i](const char* p, size_t n) {
            outs[i].write_at(int64_t(written[i]), p, n);
            written[i] += n;
          };
        },
        [&](size_t i) {
          // The content must be on disk before the replacement starts, or a crash could leave a
          // new name on an unfinished file.
          outs[i].sync();
          outs[i].close();
        });
    // Every entry is there and checked: the files take their places, with
    // their times (set here: mktime is not for several threads).
    for (size_t i = 0; i < o->entries.size(); ++i) set_mtime(pairs[i + 1].first, o->entries[i].dos_time);
    // The function takes the path of a file and works on its folder; "x" need not exist.
    io::sync_dir_of((fs::path(stage) / "x").string());
    io::replace_group(pairs);
  } catch (...) {
    // Nothing of the target was replaced unless the intent file stands, and
    // then the next restore or recover_restore finishes the step.
    if (!io::exists(io::intent_path(marker_of(target_dir)))) fs::remove_all(stage, ec);
    throw;
  }
  // An error is ignored here: what stays behind is removed by recover_restore at the next restore.
  fs::remove_all(stage, ec);
  return sum;
}

}  // namespace backup
