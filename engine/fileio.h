// The engine's one narrow file-I/O layer. Every read, write, sync, truncate,
// create and rename of a table, memo or index file passes through here, so
// that tests can make the Nth mutating call fail (full disk, I/O error,
// short write) and check what the caller left behind.
//
// Locks are Linux open-file-description byte-range locks (F_OFD_SETLK): they
// belong to one open of a file, so two opens in one process exclude each
// other just as two processes do.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xb::io {

// Crash: the process is killed (SIGKILL) at the call, before it is made, as
// a power cut or kill -9 would end it.
enum class Fault { None, DiskFull, IoError, ShortWrite, Crash };

// Makes the nth mutating call from now on (1 = the next one) fail with kind.
// Mutating calls are write, sync, truncate, create and rename.
void inject_fault(int64_t nth, Fault kind);
void clear_fault();
// True while an injected fault has not fired yet.
bool fault_pending();
// The kind of call the last injected fault hit ("write_at", "sync",
// "truncate", "create", "rename_over").
const char* fault_call();
// Mutating calls made since the process started (for tests that sweep N).
int64_t mutating_calls();

// Bytes of a file mapped for reading; empty when the file could not be
// mapped. The caller keeps the file from shrinking while it lives.
class Mapping {
 public:
  Mapping() = default;
  Mapping(Mapping&& o) noexcept;
  Mapping& operator=(Mapping&& o) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();
  const char* data() const { return data_; }
  size_t size() const { return len_; }
  explicit operator bool() const { return data_ != nullptr; }
  // Lets go of the pages of the bytes before off (they stay readable).
  void release_before(size_t off);

 private:
  friend class File;
  const char* data_ = nullptr;
  size_t len_ = 0;
  size_t released_ = 0;
};

class File {
 public:
  enum Mode { kReadOnly, kReadWrite };

  File() = default;
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Throws Error 1 (missing), 1705 (access denied) or 1104.
  static File open(const std::string& path, Mode mode);
  // Creates or truncates; counted as a mutating call.
  static File create(const std::string& path);
  // As create, but a file already there keeps its bytes until they are
  // written over; the caller cuts it to its new size (truncate). A file
  // emptied and written again is flushed to the disk when it is closed by
  // some file systems (ext4), which a scratch file has no need of.
  static File create_over(const std::string& path);
  // Creates a file that must not be there yet; counted as create.
  static File create_new(const std::string& path);

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  bool writable() const { return writable_; }

  // Reads up to n bytes at off; returns the count read (short at end of file).
  size_t read_at(int64_t off, void* buf, size_t n) const;
  // Reads exactly n bytes or throws Error 15 naming the offset.
  void read_exact(int64_t off, void* buf, size_t n) const;
  // Safe from several threads at once on one open when their byte ranges
  // do not overlap; everything else of a File belongs to one thread.
  void write_at(int64_t off, const void* buf, size_t n);
  // The nb bytes at b written just after the na bytes at a: one write (and
  // one call through the fault gate).
  void write_at(int64_t off, const void* a, size_t na, const void* b, size_t nb);
  int64_t size() const;
  // The size that open() found (-1 for a file made by create): for a caller
  // that reads a file's shape right after opening it.
  int64_t size_at_open() const { return open_size_; }
  // The device and inode of the file this open reaches (as open() found
  // them, else asked now); false when they cannot be told.
  bool identity(uint64_t& dev, uint64_t& ino) const;
  void truncate(int64_t n);
  // Maps the first len bytes for a read from start to end; an empty mapping
  // when the file is shorter or cannot be mapped.
  Mapping map(size_t len) const;
  void sync();
  // Appends at the end of the file go through a writable mapping of the
  // bytes to come, so that each append is a copy and not a call into the
  // kernel; what was copied is in the file as soon as a write would have put
  // it there (a killed process loses none of it). The space is reserved
  // ahead in blocks, the file growing by a window at a time; the bytes past
  // the last one written are not the file's, and close_window() (or
  // truncate() or close()) cuts them off again. size() counts only the
  // bytes written. Without a window of its own (a file system that cannot
  // reserve space or map the file) write_at writes as before.
  // Makes the bytes up to end writable through the window.
  void reserve_to(int64_t end) {
    if (!win_ || end > win_off_ + win_len_) grow_window(end);
  }
  void close_window();
  bool has_window() const { return win_ != nullptr; }
  // Fills this new, empty file with the whole of src: the file system
  // shares src's blocks (a reflink) where it can, else the kernel copies
  // them. Counted as writes (the fault gate applies). Returns true for a
  // reflink.
  bool fill_from(const File& src);
  // The same sync, handed to the SyncBatch of this thread when there is one
  // (it is made in the background and waited for at the batch's end), for
  // data that nothing else waits on: no rename or replace follows it.
  void sync_later();
  void close();

  // Byte-range locks; false when another open holds a conflicting lock.
  bool try_lock(int64_t off, int64_t len, bool exclusive);
  // Waits up to timeout_ms for the lock.
  bool lock_wait(int64_t off, int64_t len, bool exclusive, int timeout_ms);
  void unlock(int64_t off, int64_t len);

 private:
  // create (flags O_TRUNC) and create_over (0).
  static File make(const std::string& path, int flags);
  void grow_window(int64_t end);
  // write_at through the fault gate (every write but a window's with no
  // fault armed), and its part for bytes outside the window: the kernel's write.
  void write_counted(int64_t off, const char* a, size_t na, const char* b, size_t nb, bool in_window);
  void write_through(int64_t off, const char* a, size_t na, const char* b, size_t nb);
  // write_at meeting an injected fault (short write: half of it reaches the file).
  [[noreturn]] void write_faulted(int fault, int64_t off, const char* a, size_t na, const char* b, size_t nb, bool in_window);

  int fd_ = -1;
  int64_t open_size_ = -1;
  mutable uint64_t dev_ = 0, ino_ = 0;  // 0: not known yet
  bool writable_ = false;
  std::string path_;
  // Bytes written since writeback was last started; atomic, as two threads
  // may write one open at different offsets (see write_at).
  std::atomic<uint64_t> unflushed_{0};
  // The append window: the mapping of [win_off_, win_off_ + win_len_), and
  // the file's length as written (the file itself is longer).
  char* win_ = nullptr;
  int64_t win_off_ = 0, win_len_ = 0, written_end_ = 0;
  bool no_window_ = false;  // the file system refused one
};

bool exists(const std::string& path);
bool is_dir(const std::string& path);
// Atomically replaces `to` with `from` and syncs the folder; counted.
void rename_over(const std::string& from, const std::string& to);
// Swaps the files at a and b (both there) in one step and syncs the folder;
// counted as rename_over. False, with nothing done, where the file system
// cannot swap.
bool exchange_files(const std::string& a, const std::string& b);
// Removes a file if it is there; missing files are no error.
void remove_file(const std::string& path);
void sync_dir_of(const std::string& path);
// While one lives on this thread, syncs (of files and folders) are counted
// but not made: for scratch files whose loss at a power cut costs nothing,
// such as work copies of rows that stay in their own table.
class ScratchWrites {
 public:
  ScratchWrites();
  ~ScratchWrites();
  ScratchWrites(const ScratchWrites&) = delete;
  ScratchWrites& operator=(const ScratchWrites&) = delete;
};
// While one lives on this thread, File::sync_later hands syncs to a
// background thread. wait() (and the end) waits for them; wait() throws the
// first failure, the end drops it.
class SyncBatch {
 public:
  SyncBatch();
  ~SyncBatch();
  SyncBatch(const SyncBatch&) = delete;
  SyncBatch& operator=(const SyncBatch&) = delete;
  void wait();
  // wait() of the batch of this thread, if there is one.
  static void wait_current();

 private:
  friend class File;
  void add(int fd, const std::string& path);
  void work();
  struct State;
  State* st_;
  SyncBatch* outer_;
};
// While one lives on this thread, the syncs of files and of folders that
// lie directly in the folders it covers are counted as before (the fault
// gate applies at the same calls) but held: commit() makes them together,
// by one sync of each local disk file system they lie on when there are
// many and the rest of the system has little unwritten, else file by file
// (the writeback of every held file started before it waits for the first),
// and then syncs each folder not synced with its file system. For work
// whose every file in those folders is also kept aside and put back after a
// crash (the transfer's snapshot of the new year): the order of the renames
// alone leaves each file old or new for a killed process, and only the end
// of the work needs the disk. A sync on another thread, of a relative path or of a file
// elsewhere is made at once. Without commit() the held syncs are dropped.
// commit() may sync many files on a few threads of its own at once: they
// touch the held files' opens and their own error slots only, and are
// joined before it returns.
class HeldSyncs {
 public:
  explicit HeldSyncs(const std::vector<std::string>& folders);
  ~HeldSyncs();
  HeldSyncs(const HeldSyncs&) = delete;
  HeldSyncs& operator=(const HeldSyncs&) = delete;
  // Makes every held sync (one counted call when any is held); throws the
  // first failure.
  void commit();
  // Whether a commit may sync a file system whole (true by default); tests
  // turn it off to take the file-by-file way. Process-wide.
  static void allow_whole(bool on);

 private:
  friend struct HeldAccess;
  struct State;
  State* st_;
  HeldSyncs* outer_;
};
// While one lives on this thread, a file that replace_file, write_aside or
// memo_create_aside makes where none was, directly in one of its folders and
// under a name not among skip, is written under its own name instead of
// aside, and removed again when writing it fails. For folders whose every
// file the work puts back after a crash, removing those that were not there
// (the transfer's snapshot of the new year): a file that a killed process
// left half made goes with the rest, and the rename spared is the dearest
// part of making a small file. Names are compared as spelt.
class InPlaceCreates {
 public:
  InPlaceCreates(const std::vector<std::string>& folders, const std::vector<std::string>& skip);
  ~InPlaceCreates();
  InPlaceCreates(const InPlaceCreates&) = delete;
  InPlaceCreates& operator=(const InPlaceCreates&) = delete;
  // Whether a scope of this thread covers path: it lies directly in one of
  // its folders, under a name not left out.
  static bool covers(const std::string& path);
  // Whether a scope of this thread lets path be made in place now: it is
  // covered, and nothing is there.
  static bool covers_new(const std::string& path);

 private:
  std::vector<std::string> folders_, skip_;
  InPlaceCreates* outer_;
};
// While one lives on this thread, replace_file of its path writes over the
// file there in place (and removes it when that fails) instead of aside: for
// a file stale anyway that its writer alone reaches (an index set aside
// while its table, open exclusively, is refilled), in a folder of an
// InPlaceCreates scope.
class OverwriteInPlace {
 public:
  explicit OverwriteInPlace(std::string path);
  ~OverwriteInPlace();
  OverwriteInPlace(const OverwriteInPlace&) = delete;
  OverwriteInPlace& operator=(const OverwriteInPlace&) = delete;
  static bool permits(const std::string& path);

 private:
  std::string path_;
  OverwriteInPlace* outer_;
};
void make_dirs(const std::string& path);
// Writes bytes to a new file beside path, syncs it and renames it over path
// (the folder synced); path is as it was when anything fails.
void replace_file(const std::string& path, std::string_view bytes);
// The same for a file that fill() writes: made aside, synced, renamed over
// path; removed again when anything fails.
void write_aside(const std::string& path, const std::function<void(File&)>& fill);
// A fresh name in the folder of `path` for a file written aside:
// path + ".tmp" + the process ID + "_" + a number. While the File that
// create() makes of it is open, it holds a shared lock on it, so that
// remove_stale_temps() of another process (or workstation) leaves it alone.
std::string temp_beside(const std::string& path);
// Whether path is a name temp_beside gave in this process.
bool is_own_temp(const std::string& path);
// Removes the files written aside (temp_beside) in folder dir by processes
// that were killed before they could remove them: those whose process no
// longer lives here (or was started after the file was last written), that
// no open holds, that were not written in the last few seconds, and that no
// pending replace_group of the folder still names. Returns the names removed.
// Errors are not thrown: a file that cannot be removed stays.
std::vector<std::string> remove_stale_temps(const std::string& dir);
// Translates errno of a failed call into the engine's Error and throws it.
[[noreturn]] void throw_errno(int err, const std::string& what, const std::string& path);

}  // namespace xb::io

namespace xb::io {

// Replaces several files as one step that survives a crash: each pair is
// (new file written aside and synced, file it replaces). An intent file
// beside the first target lists the pairs before any rename, so that a crash
// in the middle is finished by recover_replace() at the next open. A new
// path of "" removes the target instead.
void replace_group(const std::vector<std::pair<std::string, std::string>>& pairs);
// Finishes a replace_group that a crash interrupted for this target file.
// Returns true when something was finished.
bool recover_replace(const std::string& first_target);
// The intent file of a target.
std::string intent_path(const std::string& first_target);

}  // namespace xb::io
