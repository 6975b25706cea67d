#include "engine/fileio.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/error.h"
#include "engine/paths.h"

namespace xb::io {

namespace {
long temp_pid(const std::string& name);
constexpr int64_t kTempLockByteDecl = 0x7FFFFFFFFFFFLL;
// The lock a writer of a file aside holds (shared) and a cleaner tries
// (exclusive) on the byte kTempLockByteDecl; false when it is held.
bool lock_temp_byte(int fd, bool exclusive) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = short(exclusive ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = kTempLockByteDecl;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}
// Mutating calls are counted per thread, each in a slot of its own that
// only it writes (no locked instruction per call); the count of all is the
// sum of the slots. A thread's slot is left with its count when the thread
// ends and taken on by the next thread, so that no call is lost. While a
// fault is armed each call also takes a number from one shared counter,
// and the call that draws the armed number fails.
struct alignas(64) CallSlot {
  std::atomic<int64_t> calls{0};
  std::atomic<bool> taken{false};
};
constexpr int kCallSlots = 512;
CallSlot g_slots[kCallSlots];
std::atomic<int> g_slots_seen{0};    // slots ever taken: the sum reads no further
std::atomic<int64_t> g_calls_left{0};  // calls of threads that found no slot
thread_local CallSlot* t_slot = nullptr;
thread_local bool t_slot_gone = false;  // this thread's slot was given back

struct SlotHolder {
  CallSlot* slot = nullptr;
  ~SlotHolder() {
    if (!slot) return;
    t_slot = nullptr;
    t_slot_gone = true;
    slot->taken.store(false, std::memory_order_release);
  }
};
thread_local SlotHolder t_slot_holder;

[[gnu::noinline]] void count_call_slow() {
  if (!t_slot_gone) {
    for (int i = 0; i < kCallSlots; ++i) {
      bool free = false;
      if (g_slots[i].taken.load(std::memory_order_relaxed) ||
          !g_slots[i].taken.compare_exchange_strong(free, true, std::memory_order_acquire))
        continue;
      int seen = g_slots_seen.load();
      while (seen <= i && !g_slots_seen.compare_exchange_weak(seen, i + 1)) {
      }
      t_slot_holder.slot = &g_slots[i];
      t_slot = &g_slots[i];
      t_slot->calls.fetch_add(1);
      return;
    }
  }
  g_calls_left.fetch_add(1);
}

std::atomic<int64_t> g_fail_at{0};     // the armed number (0: none armed)
std::atomic<int64_t> g_armed_calls{0};  // numbers drawn since it was armed
std::atomic<int> g_fault_kind{0};
std::atomic<const char*> g_fault_op{""};

[[gnu::noinline]] Fault armed_call(const char* op) {
  const int64_t n = ++g_armed_calls;
  const int64_t at = g_fail_at.load();
  if (at > 0 && n >= at) {
    g_fail_at = 0;
    g_fault_op = op;
    if (Fault(g_fault_kind.load()) == Fault::Crash) ::kill(::getpid(), SIGKILL);
    return Fault(g_fault_kind.load());
  }
  return Fault::None;
}

// Counts a mutating call; returns the fault to apply to it, if any.
inline Fault count_call(const char* op) {
  if (CallSlot* slot = t_slot) [[likely]]
    slot->calls.store(slot->calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  else
    count_call_slow();
  if (g_fail_at.load(std::memory_order_acquire) > 0) [[unlikely]]
    return armed_call(op);
  return Fault::None;
}

[[noreturn]] void throw_fault(Fault f, const std::string& path) {
  if (f == Fault::IoError) throw_errno(EIO, "write", path);
  throw_errno(ENOSPC, "write", path);
}
}  // namespace

void inject_fault(int64_t nth, Fault kind) {
  g_fail_at = 0;
  g_fault_kind = int(kind);
  g_armed_calls = 0;
  g_fail_at = kind == Fault::None ? 0 : std::max<int64_t>(nth, 1);
}
void clear_fault() { g_fail_at = 0; }
bool fault_pending() { return g_fail_at.load() > 0; }
const char* fault_call() { return g_fault_op.load(); }
int64_t mutating_calls() {
  int64_t n = g_calls_left.load();
  const int seen = g_slots_seen.load();
  for (int i = 0; i < seen; ++i) n += g_slots[i].calls.load(std::memory_order_relaxed);
  return n;
}

void throw_errno(int err, const std::string& what, const std::string& path) {
  std::string msg = what + ": " + std::strerror(err);
  switch (err) {
    case ENOENT: throw Error(kErrFileNotFound, "File does not exist: " + path, path);
    case EACCES:
    case EPERM:
    case EROFS: throw Error(kErrAccessDenied, "File access is denied: " + path, path);
    case ENOSPC:
    case EDQUOT:
    case EFBIG: throw Error(kErrDiskFull, "Not enough disk space for " + path, path);
    case EISDIR:
    case ENOTDIR:
    case ENAMETOOLONG: throw Error(kErrInvalidPath, "Invalid path or file name: " + path, path);
    default: throw Error(kErrIoError, "Error " + msg + ": " + path, path);
  }
}

File::File(File&& o) noexcept
    : fd_(o.fd_), open_size_(o.open_size_), dev_(o.dev_), ino_(o.ino_), writable_(o.writable_),
      path_(std::move(o.path_)), unflushed_(o.unflushed_.load()),
      win_(o.win_), win_off_(o.win_off_), win_len_(o.win_len_), written_end_(o.written_end_), no_window_(o.no_window_) {
  o.fd_ = -1;
  o.win_ = nullptr;
}
File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    open_size_ = o.open_size_;
    dev_ = o.dev_;
    ino_ = o.ino_;
    writable_ = o.writable_;
    unflushed_ = o.unflushed_.load();
    path_ = std::move(o.path_);
    win_ = o.win_;
    win_off_ = o.win_off_;
    win_len_ = o.win_len_;
    written_end_ = o.written_end_;
    no_window_ = o.no_window_;
    o.fd_ = -1;
    o.win_ = nullptr;
  }
  return *this;
}
File::~File() { close(); }

void File::close() {
  if (win_) {
    try {
      close_window();
    } catch (...) {
      // The reserved bytes stay: past the last record they are no record.
    }
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  open_size_ = -1;
  dev_ = ino_ = 0;
}

namespace {
// A window starts small, for the many tables that get a few records, and
// doubles with each one filled.
constexpr int64_t kFirstWindow = 64 << 10, kLastWindow = 4 << 20;
}  // namespace

void File::grow_window(int64_t end) {
  if (no_window_ || fd_ < 0 || !writable_) return;
  static const int64_t page = int64_t(sysconf(_SC_PAGESIZE));
  const int64_t size = win_ ? written_end_ : this->size();
  if (end <= size) return;  // no append
  if (win_) {
    ::munmap(win_, size_t(win_len_));
    win_ = nullptr;
  }
  const int64_t from = std::min(size, end) / page * page;
  const int64_t want = win_len_ ? std::min(win_len_ * 2, kLastWindow) : kFirstWindow;
  const int64_t len = (std::max(end - from, want) + page - 1) / page * page;
  // The space is taken before the pages are written, so that a full disk
  // is an error here and never a fault on a page of the mapping: by
  // writing zeros past the end, which leaves the pages in the cache, so
  // that mapping them reads nothing (reserving the blocks alone would have
  // each page read and cleared on its first touch).
  Fault fault = count_call("truncate");
  if (fault != Fault::None) throw_fault(fault, path_);
  // The zeros go in calls of 512 KB, not one per block of them: the file's
  // pages are then taken in large pieces, which makes both the write and the
  // mapping of them several times cheaper. Larger calls gain little more and
  // wait on the largest free blocks of memory, which a virtual machine may
  // have handed back to its host, at times several times as long.
  static const char zeros[64 << 10] = {};
  for (int64_t at = size; at < from + len;) {
    iovec parts[8];
    int np = 0;
    for (int64_t left = from + len - at; left > 0 && np < 8; ++np) {
      parts[np].iov_base = const_cast<char*>(zeros);
      parts[np].iov_len = size_t(std::min<int64_t>(left, int64_t(sizeof zeros)));
      left -= int64_t(parts[np].iov_len);
    }
    const ssize_t w = ::pwritev(fd_, parts, np, at);
    if (w > 0) {
      at += w;
      continue;
    }
    const int e = w < 0 ? errno : ENOSPC;
    if (e == EINTR) continue;
    // Best effort: the file is cut back to its records; the write's own
    // error is the one reported.
    if (ftruncate(fd_, size) != 0) {
    }
    if (e == ENOSPC || e == EDQUOT || e == EFBIG || e == EIO) throw_errno(e, "write", path_);
    no_window_ = true;
    return;
  }
  void* p = ::mmap(nullptr, size_t(len), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, from);
  if (p == MAP_FAILED) {
    no_window_ = true;
    if (ftruncate(fd_, size) != 0) throw_errno(errno, "truncate", path_);
    return;
  }
#ifdef MADV_POPULATE_WRITE
  // One call makes the pages writable, not a fault for each.
  (void)::madvise(p, size_t(len), MADV_POPULATE_WRITE);
#endif
  win_ = static_cast<char*>(p);
  win_off_ = from;
  win_len_ = len;
  written_end_ = size;
}

void File::close_window() {
  if (!win_) return;
  ::munmap(win_, size_t(win_len_));
  win_ = nullptr;
  if (ftruncate(fd_, written_end_) != 0) throw_errno(errno, "truncate", path_);
}

File File::open(const std::string& path, Mode mode) {
  int fd = ::open(path.c_str(), (mode == kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) throw_errno(errno, "open", path);
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw_errno(EISDIR, "open", path);
  }
  File f;
  f.fd_ = fd;
  f.writable_ = mode == kReadWrite;
  f.path_ = path;
  if (known) {
    f.open_size_ = st.st_size;
    f.dev_ = uint64_t(st.st_dev);
    f.ino_ = uint64_t(st.st_ino);
  }
  return f;
}

bool File::identity(uint64_t& dev, uint64_t& ino) const {
  if (ino_ == 0) {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
    dev_ = uint64_t(st.st_dev);
    ino_ = uint64_t(st.st_ino);
  }
  dev = dev_;
  ino = ino_;
  return true;
}

File File::create(const std::string& path) { return make(path, O_TRUNC); }

File File::create_over(const std::string& path) { return make(path, 0); }

File File::create_new(const std::string& path) { return make(path, O_EXCL); }

File File::make(const std::string& path, int flags) {
  Fault fault = count_call("create");
  if (fault != Fault::None) throw_fault(fault, path);
  paths::forget_listing(path);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags | O_CLOEXEC, 0666);
  if (fd < 0) throw_errno(errno, "create", path);
  // Held while this open lives: see remove_stale_temps.
  if (is_own_temp(path)) (void)lock_temp_byte(fd, false);
  File f;
  f.fd_ = fd;
  f.writable_ = true;
  f.path_ = path;
  return f;
}

size_t File::read_at(int64_t off, void* buf, size_t n) const {
  size_t got = 0;
  char* p = static_cast<char*>(buf);
  while (got < n) {
    ssize_t r = ::pread(fd_, p + got, n - got, off + int64_t(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "read", path_);
    }
    if (r == 0) break;
    got += size_t(r);
  }
  return got;
}

void File::read_exact(int64_t off, void* buf, size_t n) const {
  if (read_at(off, buf, n) != n)
    throw Error(kErrNotTable, "File is truncated: " + path_, path_, off);
}

namespace {
thread_local int t_scratch = 0;
constexpr uint64_t kWriteBehind = 8u << 20;
}  // namespace

void File::write_at(int64_t off, const void* buf, size_t n) { write_at(off, buf, n, nullptr, 0); }

void File::write_at(int64_t off, const void* a, size_t na, const void* b, size_t nb) {
  const size_t n = na + nb;
  const auto* pa = static_cast<const char*>(a);
  const auto* pb = static_cast<const char*>(b);
  const bool in_window = win_ && off >= win_off_ && off + int64_t(n) <= win_off_ + win_len_;
  CallSlot* slot = t_slot;
  if (in_window && slot && g_fail_at.load(std::memory_order_acquire) <= 0) [[likely]] {
    // A copy into the window, counted as count_call counts it (no fault armed).
    slot->calls.store(slot->calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    char* to = win_ + (off - win_off_);
    std::memcpy(to, pa, na);
    // The end mark after a record: one byte, no call.
    if (nb == 1) to[na] = *pb;
    else if (nb) std::memcpy(to + na, pb, nb);
    if (off + int64_t(n) > written_end_) written_end_ = off + int64_t(n);
    return;
  }
  write_counted(off, pa, na, pb, nb, in_window);
}

[[gnu::noinline]] void File::write_counted(int64_t off, const char* pa, size_t na, const char* pb, size_t nb, bool in_window) {
  Fault fault = count_call("write_at");
  if (fault != Fault::None) [[unlikely]]
    write_faulted(int(fault), off, pa, na, pb, nb, in_window);
  if (!in_window) {
    write_through(off, pa, na, pb, nb);
    return;
  }
  char* to = win_ + (off - win_off_);
  std::memcpy(to, pa, na);
  if (nb) std::memcpy(to + na, pb, nb);
  written_end_ = std::max(written_end_, off + int64_t(na + nb));
}

[[gnu::noinline, gnu::cold]] void File::write_faulted(int f, int64_t off, const char* pa, size_t na, const char* pb, size_t nb, bool in_window) {
  const Fault fault = Fault(f);
  const size_t n = na + nb;
  if (fault == Fault::ShortWrite && n > 1) {
    // Half the bytes reach the file, then the disk is full.
    const size_t half = n / 2, ha = std::min(half, na);
    if (in_window) {
      std::memcpy(win_ + (off - win_off_), pa, ha);
      if (half > ha) std::memcpy(win_ + (off - win_off_) + int64_t(na), pb, half - ha);
      written_end_ = std::max(written_end_, off + int64_t(half));
    } else {
      (void)!::pwrite(fd_, pa, ha, off);
      if (half > ha) (void)!::pwrite(fd_, pb, half - ha, off + int64_t(na));
    }
    throw_fault(Fault::DiskFull, path_);
  }
  throw_fault(fault, path_);
}

void File::write_through(int64_t off, const char* pa, size_t na, const char* pb, size_t nb) {
  const size_t n = na + nb;
  if (win_) written_end_ = std::max(written_end_, off + int64_t(n));
  size_t done = 0;
  while (done < n) {
    iovec parts[2];
    int np = 0;
    if (done < na) parts[np++] = {const_cast<char*>(pa + done), na - done};
    if (nb) {
      const size_t from = done > na ? done - na : 0;
      parts[np++] = {const_cast<char*>(pb + from), nb - from};
    }
    ssize_t w = np == 1 ? ::pwrite(fd_, parts[0].iov_base, parts[0].iov_len, off + int64_t(done))
                        : ::pwritev(fd_, parts, np, off + int64_t(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "write", path_);
    }
    done += size_t(w);
  }
  // Large writes start going to the disk at once, so that the sync that
  // makes them durable later has little left to wait for.
  if (unflushed_.fetch_add(n) + n >= kWriteBehind) {
    unflushed_ = 0;
    if (t_scratch == 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

Mapping::Mapping(Mapping&& o) noexcept : data_(o.data_), len_(o.len_), released_(o.released_) {
  o.data_ = nullptr;
  o.len_ = 0;
}
Mapping& Mapping::operator=(Mapping&& o) noexcept {
  if (this != &o) {
    this->~Mapping();
    data_ = o.data_;
    len_ = o.len_;
    released_ = o.released_;
    o.data_ = nullptr;
    o.len_ = 0;
  }
  return *this;
}
Mapping::~Mapping() {
  if (data_) ::munmap(const_cast<char*>(data_), len_);
  data_ = nullptr;
}

void Mapping::release_before(size_t off) {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  off = std::min(off, len_) / page * page;
  if (!data_ || off <= released_) return;
  ::madvise(const_cast<char*>(data_) + released_, off - released_, MADV_DONTNEED);
  released_ = off;
}

Mapping File::map(size_t len) const {
  Mapping m;
  struct stat st;
  if (len == 0 || fd_ < 0 || fstat(fd_, &st) != 0 || uint64_t(st.st_size) < len) return m;
  void* p = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return m;
  ::madvise(p, len, MADV_SEQUENTIAL);
  m.data_ = static_cast<const char*>(p);
  m.len_ = len;
  return m;
}

int64_t File::size() const {
  if (win_) return written_end_;
  struct stat st;
  if (fstat(fd_, &st) != 0) throw_errno(errno, "stat", path_);
  return st.st_size;
}

void File::truncate(int64_t n) {
  Fault fault = count_call("truncate");
  if (fault != Fault::None) throw_fault(fault, path_);
  if (win_) {
    ::munmap(win_, size_t(win_len_));
    win_ = nullptr;
  }
  if (ftruncate(fd_, n) != 0) throw_errno(errno, "truncate", path_);
}

namespace {
thread_local SyncBatch* t_batch = nullptr;
thread_local HeldSyncs* t_held = nullptr;

// A folder's name as the scopes below compare it: lexically normal, without
// a trailing '/'.
std::string normal_folder(const std::string& f) {
  std::string d = std::filesystem::path(f).lexically_normal().string();
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

// Held files kept open for commit(); past this many they are synced at once.
constexpr size_t kMaxHeldFiles = 256;
// From this many held files on, a commit syncs each local disk file system
// they lie on once (one journal commit and one cache flush) instead of each
// file, as long as the rest of the system has little unwritten data, which
// such a sync writes too.
constexpr size_t kWholeFromFiles = 8;
constexpr int64_t kOthersUnwrittenAtMost = int64_t(32) << 20;
// Threads that sync files one by one at a commit of many (see sync_files).
constexpr size_t kSyncThreads = 8;
std::atomic<bool> g_whole_allowed{true};

// Whether the system's unwritten file data, less `own` bytes, is at most
// kOthersUnwrittenAtMost (false when it cannot be told).
bool little_else_unwritten(int64_t own) {
  int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  int64_t total = 0;
  int found = 0;
  for (const char* key : {"\nDirty:", "\nWriteback:"}) {
    const char* at = std::strstr(buf, key);
    if (!at) continue;
    total += std::strtoll(at + std::strlen(key), nullptr, 10) * 1024;  // in kB
    ++found;
  }
  return found == 2 && total - own <= kOthersUnwrittenAtMost;
}
// A held file this large has its writeback started when it is held, so that
// the disk works while the step goes on.
constexpr off_t kEarlyWritebackFrom = off_t(1) << 20;
}  // namespace

struct HeldSyncs::State {
  std::vector<std::string> folders;  // absolute, without a trailing '/'
  // An open of each folder once a sync in it is held (-1 before), its file
  // system's device, and whether that file system is one that a sync of it
  // whole makes every file on it durable (local disk file systems; a
  // network one may leave the data with its server).
  std::vector<int> folder_fds;
  std::vector<dev_t> folder_devs;
  std::vector<char> folder_whole;
  // An open of each held file (its own, so that it holds none of the
  // locks of the open that wrote it), its name while it has one, and the
  // folder whose file system holds it (-1 when another one does, or when
  // that file system is not one to sync whole).
  struct Held {
    int fd;
    std::string path;
    int folder;
    int64_t size;  // when it was held
  };
  std::vector<Held> files;
  std::vector<std::string> dirs;
};

struct HeldAccess {
  // The scope of this thread whose folders hold dir, if any, and the
  // folder's place in it.
  static HeldSyncs::State* covering(const std::string& dir, int* at = nullptr) {
    for (HeldSyncs* h = t_held; h; h = h->outer_) {
      auto& f = h->st_->folders;
      auto it = std::find(f.begin(), f.end(), dir);
      if (it == f.end()) continue;
      if (at) *at = int(it - f.begin());
      return h->st_;
    }
    return nullptr;
  }
  static std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
  }
  // The open of folder k of st, made at its first use; false when it
  // cannot be opened.
  static bool open_folder(HeldSyncs::State& st, int k) {
    if (st.folder_fds[size_t(k)] >= 0) return true;
    int fd = ::open(st.folders[size_t(k)].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat sb;
    if (fd < 0) return false;
    if (::fstat(fd, &sb) != 0) {
      ::close(fd);
      return false;
    }
    st.folder_fds[size_t(k)] = fd;
    st.folder_devs[size_t(k)] = sb.st_dev;
    struct statfs fs;
    if (::fstatfs(fd, &fs) == 0) st.folder_whole[size_t(k)] = paths::local_disk_type(static_cast<unsigned long>(fs.f_type));
    return true;
  }
  // True when the sync of the file that the open own_fd has of path is
  // held. The file is opened anew: by its name when that reaches the file
  // of own_fd, else through own_fd (which still reaches it after a rename).
  static bool hold_file(const std::string& path, int own_fd) {
    if (!t_held) return false;
    int k = -1;
    HeldSyncs::State* st = covering(folder_of(path), &k);
    if (!st) return false;
    for (const auto& f : st->files)
      if (f.path == path) return true;
    struct stat sb, named;
    const bool known = ::fstat(own_fd, &sb) == 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && (!known || ::fstat(fd, &named) != 0 || sb.st_dev != named.st_dev || sb.st_ino != named.st_ino)) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) fd = ::open(("/proc/self/fd/" + std::to_string(own_fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (st->files.size() >= kMaxHeldFiles) {
      std::string failed;
      if (int e = sync_files(*st, &failed)) {
        ::close(fd);
        throw_errno(e, "sync", failed);
      }
    }
    const int folder = known && open_folder(*st, k) && st->folder_devs[size_t(k)] == sb.st_dev &&
                               st->folder_whole[size_t(k)]
                           ? k
                           : -1;
    if (!known || folder < 0 || sb.st_size >= kEarlyWritebackFrom) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    st->files.push_back({fd, path, folder, known ? int64_t(sb.st_size) : 0});
    return true;
  }
  // True when the sync of the folder dir is held.
  static bool hold_dir(const std::string& dir) {
    if (!t_held || dir.empty() || dir[0] != '/') return false;
    int k = -1;
    HeldSyncs::State* st = covering(dir, &k);
    if (!st) return false;
    open_folder(*st, k);
    if (std::find(st->dirs.begin(), st->dirs.end(), dir) == st->dirs.end()) st->dirs.push_back(dir);
    return true;
  }
  // A held file renamed keeps its sync under its new name; the file a
  // rename or remove does away with needs none.
  static void renamed(const std::string& from, const std::string& to) {
    for (HeldSyncs* h = t_held; h; h = h->outer_) {
      drop(*h->st_, to);
      for (auto& f : h->st_->files)
        if (f.path == from) f.path = to;
    }
  }
  // Both names stay; a held sync follows its file to the other name.
  static void exchanged(const std::string& a, const std::string& b) {
    for (HeldSyncs* h = t_held; h; h = h->outer_)
      for (auto& f : h->st_->files) {
        if (f.path == a) f.path = b;
        else if (f.path == b) f.path = a;
      }
  }
  static void removed(const std::string& path) {
    for (HeldSyncs* h = t_held; h; h = h->outer_) drop(*h->st_, path);
  }
  static void drop(HeldSyncs::State& st, const std::string& path) {
    for (size_t i = 0; i < st.files.size();) {
      if (st.files[i].path == path) {
        ::close(st.files[i].fd);
        st.files.erase(st.files.begin() + long(i));
      } else {
        ++i;
      }
    }
  }
  // Syncs and closes the held files; returns the first failure's errno
  // (its file or folder in *failed). Many files, while the rest of the
  // system has little unwritten, are made durable by one sync of each file
  // system they lie on (which reports a writeback error of any file there
  // since the folder was opened); otherwise, and on other file systems
  // (network ones among them), each by its own, their writeback started
  // together.
  // *synced (when given) receives the devices synced whole.
  static int sync_files(HeldSyncs::State& st, std::string* failed, std::vector<dev_t>* synced = nullptr) {
    int64_t own = 0;
    for (const auto& f : st.files) own += f.size;
    const bool whole = st.files.size() >= kWholeFromFiles && g_whole_allowed.load(std::memory_order_relaxed) &&
                       little_else_unwritten(own);
    auto by_file = [&](const HeldSyncs::State::Held& f) { return !whole || f.folder < 0; };
    for (const auto& f : st.files)
      if (by_file(f)) (void)::sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    int err = 0;
    auto fail = [&](const std::string& what) {
      if (err) return;
      err = errno;
      *failed = what;
    };
    std::vector<dev_t> done;
    if (whole)
      for (const auto& f : st.files) {
        if (f.folder < 0) continue;
        const dev_t dev = st.folder_devs[size_t(f.folder)];
        if (std::find(done.begin(), done.end(), dev) != done.end()) continue;
        done.push_back(dev);
        if (::syncfs(st.folder_fds[size_t(f.folder)]) != 0) fail(st.folders[size_t(f.folder)]);
      }
    // The files synced one by one: by a few threads at once when there are
    // many, so that their waits on the disk overlap. Each thread owns the
    // error slots of the files it takes (by the shared counter) and nothing
    // else; the fds stay open until every thread is joined.
    std::vector<size_t> each;
    for (size_t i = 0; i < st.files.size(); ++i)
      if (by_file(st.files[i])) each.push_back(i);
    std::vector<int> errs(each.size(), 0);
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t k; (k = next.fetch_add(1)) < each.size();)
        if (fdatasync(st.files[each[k]].fd) != 0) errs[k] = errno;
    };
    std::vector<std::thread> helpers;
    if (each.size() >= kWholeFromFiles) {
      try {
        for (size_t n = 1; n < std::min<size_t>(each.size() / 2, kSyncThreads); ++n) helpers.emplace_back(work);
      } catch (const std::system_error&) {
        // Fewer threads, or this one alone.
      }
    }
    work();
    for (auto& h : helpers) h.join();
    for (size_t k = 0; k < each.size(); ++k)
      if (errs[k]) {
        errno = errs[k];
        fail(st.files[each[k]].path);
      }
    for (const auto& f : st.files) ::close(f.fd);
    st.files.clear();
    if (synced) *synced = std::move(done);
    return err;
  }
};

HeldSyncs::HeldSyncs(const std::vector<std::string>& folders) : st_(new State), outer_(t_held) {
  for (const std::string& f : folders) {
    std::string d = normal_folder(f);
    if (!d.empty() && d[0] == '/' && std::find(st_->folders.begin(), st_->folders.end(), d) == st_->folders.end())
      st_->folders.push_back(d);
  }
  st_->folder_fds.assign(st_->folders.size(), -1);
  st_->folder_devs.assign(st_->folders.size(), dev_t(0));
  st_->folder_whole.assign(st_->folders.size(), 0);
  t_held = this;
}

HeldSyncs::~HeldSyncs() {
  t_held = outer_;
  for (const auto& f : st_->files) ::close(f.fd);
  for (int fd : st_->folder_fds)
    if (fd >= 0) ::close(fd);
  delete st_;
}

void HeldSyncs::commit() {
  if (st_->files.empty() && st_->dirs.empty()) return;
  Fault fault = count_call("sync");
  if (fault != Fault::None) throw_fault(fault, st_->dirs.empty() ? st_->files.front().path : st_->dirs.front());
  std::string failed;
  std::vector<dev_t> whole;
  int err = HeldAccess::sync_files(*st_, &failed, &whole);
  for (const std::string& d : st_->dirs) {
    // A folder on a file system synced whole is on disk with it.
    const size_t k = size_t(std::find(st_->folders.begin(), st_->folders.end(), d) - st_->folders.begin());
    if (k < st_->folders.size() && st_->folder_fds[k] >= 0 && st_->folder_whole[k] &&
        std::find(whole.begin(), whole.end(), st_->folder_devs[k]) != whole.end())
      continue;
    int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    if (fsync(fd) != 0 && !err) {
      err = errno;
      failed = d;
    }
    ::close(fd);
  }
  st_->dirs.clear();
  if (err) throw_errno(err, "sync", failed);
}

void HeldSyncs::allow_whole(bool on) { g_whole_allowed.store(on, std::memory_order_relaxed); }

struct SyncBatch::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<int, std::string>> queue;
  size_t busy = 0;
  bool stop = false;
  int err = 0;
  std::string err_path;
  std::thread worker;
};

SyncBatch::SyncBatch() : st_(new State), outer_(t_batch) {
  st_->worker = std::thread([this] { work(); });
  t_batch = this;
}

SyncBatch::~SyncBatch() {
  t_batch = outer_;
  {
    std::lock_guard<std::mutex> g(st_->mu);
    st_->stop = true;
  }
  st_->cv.notify_all();
  st_->worker.join();
  delete st_;
}

void SyncBatch::add(int fd, const std::string& path) {
  std::lock_guard<std::mutex> g(st_->mu);
  st_->queue.emplace_back(fd, path);
  st_->cv.notify_all();
}

void SyncBatch::work() {
  std::unique_lock<std::mutex> lk(st_->mu);
  for (;;) {
    st_->cv.wait(lk, [&] { return st_->stop || !st_->queue.empty(); });
    if (st_->queue.empty()) return;
    auto [fd, path] = std::move(st_->queue.front());
    st_->queue.pop_front();
    ++st_->busy;
    lk.unlock();
    int e = fdatasync(fd) == 0 ? 0 : errno;
    ::close(fd);
    lk.lock();
    --st_->busy;
    if (e && !st_->err) {
      st_->err = e;
      st_->err_path = path;
    }
    st_->cv.notify_all();
  }
}

void SyncBatch::wait() {
  std::unique_lock<std::mutex> lk(st_->mu);
  st_->cv.wait(lk, [&] { return st_->queue.empty() && st_->busy == 0; });
  if (st_->err) {
    int e = st_->err;
    std::string path = st_->err_path;
    st_->err = 0;
    lk.unlock();
    throw_errno(e, "sync", path);
  }
}

void SyncBatch::wait_current() {
  if (t_batch) t_batch->wait();
}

void File::sync_later() {
  if (!t_batch || t_scratch > 0) {
    sync();
    return;
  }
  Fault fault = count_call("sync");
  if (fault != Fault::None) throw_fault(fault, path_);
  if (HeldAccess::hold_file(path_, fd_)) return;
  // A new open of the file, not a dup: a dup would share this open's
  // locks and hold them until the background sync is done.
  int d = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (d < 0) {
    if (fdatasync(fd_) != 0) throw_errno(errno, "sync", path_);
    return;
  }
  t_batch->add(d, path_);
}

ScratchWrites::ScratchWrites() { ++t_scratch; }
ScratchWrites::~ScratchWrites() { --t_scratch; }

void File::sync() {
  Fault fault = count_call("sync");
  if (fault != Fault::None) throw_fault(fault, path_);
  if (t_scratch == 0 && !HeldAccess::hold_file(path_, fd_) && fdatasync(fd_) != 0) throw_errno(errno, "sync", path_);
}

bool File::fill_from(const File& src) {
  Fault fault = count_call("write_at");
  if (fault != Fault::None) throw_fault(fault == Fault::ShortWrite ? Fault::DiskFull : fault, path_);
  if (::ioctl(fd_, FICLONE, src.fd_) == 0) return true;
  const int64_t len = src.size();
  int64_t done = 0;
  bool kernel = true;
  std::string buf;
  while (done < len) {
    // Each 64 MB is one write for the fault gate.
    const size_t n = size_t(std::min<int64_t>(len - done, int64_t(64) << 20));
    if (done > 0) {
      Fault f = count_call("write_at");
      if (f != Fault::None) throw_fault(f == Fault::ShortWrite ? Fault::DiskFull : f, path_);
    }
    size_t part = 0;
    while (part < n) {
      ssize_t w = -1;
      if (kernel) {
        loff_t in = done + int64_t(part), out = in;
        w = ::copy_file_range(src.fd_, &in, fd_, &out, n - part, 0);
        if (w < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
          kernel = false;
          continue;
        }
      } else {
        if (buf.empty()) buf.resize(1 << 20);
        size_t want = std::min(buf.size(), n - part);
        size_t got = src.read_at(done + int64_t(part), buf.data(), want);
        if (got == 0) throw Error(kErrIoError, "File changed while it was copied: " + src.path_, src.path_);
        w = ::pwrite(fd_, buf.data(), got, done + int64_t(part));
      }
      if (w < 0) {
        if (errno == EINTR) continue;
        throw_errno(errno, "write", path_);
      }
      if (w == 0) throw Error(kErrIoError, "File changed while it was copied: " + src.path_, src.path_);
      part += size_t(w);
    }
    done += int64_t(n);
  }
  return false;
}

bool File::try_lock(int64_t off, int64_t len, bool exclusive) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = short(exclusive ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = off;
  fl.l_len = len;
  if (fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) return false;
  throw_errno(errno, "lock", path_);
}

bool File::lock_wait(int64_t off, int64_t len, bool exclusive, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (try_lock(off, len, exclusive)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void File::unlock(int64_t off, int64_t len) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off;
  fl.l_len = len;
  fcntl(fd_, F_OFD_SETLK, &fl);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void sync_dir_of(const std::string& path) {
  if (t_scratch > 0) return;
  std::string dir(paths::native_folder(path));
  if (dir.empty()) dir = ".";
  if (HeldAccess::hold_dir(dir)) return;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    ::close(fd);
  }
}

namespace {
// Puts from in the place of to. With swap, a file at to is swapped with
// from in one step and then removed: a rename over a file makes some file
// systems (ext4) start the writeback of the file renamed first, and the
// removal of the file it does away with waits for an earlier one. Either
// way to is old or new at every point; a crash between the swap and the
// removal leaves the old file under from's name (for a file written aside,
// a temporary name that remove_stale_temps removes once its process is
// gone). Not for the pairs of a replace_group's intent, whose recovery
// takes a pair whose from is there for one not yet renamed.
void rename_unsynced(const std::string& from, const std::string& to, bool swap = false) {
  Fault fault = count_call("rename_over");
  if (fault != Fault::None) throw_fault(fault, to);
  paths::forget_listing(from);
  paths::forget_listing(to);
  if (swap && ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    // The file it replaced needs no sync.
    if (t_held) HeldAccess::renamed(from, to);
    (void)::unlink(from.c_str());
    return;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) throw_errno(errno, "rename", to);
  if (t_held) HeldAccess::renamed(from, to);
}
}  // namespace

void rename_over(const std::string& from, const std::string& to) {
  rename_unsynced(from, to, true);
  sync_dir_of(to);
}

bool exchange_files(const std::string& a, const std::string& b) {
  Fault fault = count_call("rename_over");
  if (fault != Fault::None) throw_fault(fault, b);
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
    throw_errno(errno, "rename", b);
  }
  if (t_held) HeldAccess::exchanged(a, b);
  sync_dir_of(b);
  return true;
}

void remove_file(const std::string& path) {
  paths::forget_listing(path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw_errno(errno, "remove", path);
  if (t_held) HeldAccess::removed(path);
}

void make_dirs(const std::string& path) {
  std::error_code ec;
  for (std::string p = path; p.size() > 1 && p.back() != '/'; p.resize(p.rfind('/') == std::string::npos ? 0 : p.rfind('/')))
    paths::forget_listing(p);
  std::filesystem::create_directories(path, ec);
  if (ec && !is_dir(path)) throw_errno(ec.value(), "mkdir", path);
}

namespace {
thread_local OverwriteInPlace* t_overwrite = nullptr;
}  // namespace

OverwriteInPlace::OverwriteInPlace(std::string path) : path_(std::move(path)), outer_(t_overwrite) {
  t_overwrite = this;
}

OverwriteInPlace::~OverwriteInPlace() { t_overwrite = outer_; }

bool OverwriteInPlace::permits(const std::string& path) {
  for (const OverwriteInPlace* o = t_overwrite; o; o = o->outer_)
    if (o->path_ == path) return true;
  return false;
}

namespace {
// Fills f, the file at path opened or made in place, syncs and closes it; a
// failure removes the file.
void fill_in_place(File f, const std::string& path, const std::function<void(File&)>& fill) {
  try {
    fill(f);
    f.sync();
    f.close();
  } catch (...) {
    f = File();
    remove_file(path);
    throw;
  }
}
}  // namespace

void replace_file(const std::string& path, std::string_view bytes) {
  if (OverwriteInPlace::permits(path) && exists(path)) {
    fill_in_place(File::open(path, File::kReadWrite), path, [&](File& f) {
      f.write_at(0, bytes.data(), bytes.size());
      if (f.size_at_open() > int64_t(bytes.size())) f.truncate(int64_t(bytes.size()));
    });
    return;
  }
  write_aside(path, [&](File& f) { f.write_at(0, bytes.data(), bytes.size()); });
}

namespace {
thread_local InPlaceCreates* t_in_place = nullptr;
}  // namespace

InPlaceCreates::InPlaceCreates(const std::vector<std::string>& folders, const std::vector<std::string>& skip)
    : skip_(skip), outer_(t_in_place) {
  for (const std::string& f : folders) {
    std::string d = normal_folder(f);
    if (!d.empty() && d[0] == '/') folders_.push_back(std::move(d));
  }
  t_in_place = this;
}

InPlaceCreates::~InPlaceCreates() { t_in_place = outer_; }

bool InPlaceCreates::covers_new(const std::string& path) {
  struct stat st;
  return covers(path) && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool InPlaceCreates::covers(const std::string& path) {
  if (!t_in_place || path.empty() || path[0] != '/') return false;
  const std::string_view dir = paths::native_folder(path);
  const std::string_view name = paths::native_name(path);
  bool covered = false;
  for (const InPlaceCreates* s = t_in_place; s && !covered; s = s->outer_)
    covered = std::find(s->folders_.begin(), s->folders_.end(), dir) != s->folders_.end() &&
              std::find(s->skip_.begin(), s->skip_.end(), name) == s->skip_.end();
  return covered;
}

void write_aside(const std::string& path, const std::function<void(File&)>& fill) {
  if (InPlaceCreates::covers_new(path)) {
    fill_in_place(File::create_new(path), path, fill);
    sync_dir_of(path);
    return;
  }
  std::string tmp = temp_beside(path);
  try {
    File f = File::create(tmp);
    fill(f);
    f.sync();
    f.close();
    rename_over(tmp, path);
  } catch (...) {
    remove_file(tmp);
    throw;
  }
}

std::string temp_beside(const std::string& path) {
  static std::atomic<unsigned> seq{0};
  return path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(++seq);
}

bool is_own_temp(const std::string& path) {
  const long pid = temp_pid(std::string(paths::native_name(path)));
  return pid != 0 && pid == long(getpid());
}

namespace {

// The byte a temporary file's writer holds a shared lock on.

// The process ID of a name made by temp_beside, or 0.
long temp_pid(const std::string& name) {
  size_t at = name.rfind(".tmp");
  if (at == std::string::npos || at == 0) return 0;
  size_t i = at + 4, us = name.find('_', i);
  if (us == std::string::npos || us == i || us + 1 >= name.size()) return 0;
  for (size_t k = i; k < name.size(); ++k)
    if (k != us && !std::isdigit(static_cast<unsigned char>(name[k]))) return 0;
  if (name.size() - i > 24) return 0;
  return std::atol(name.c_str() + i);
}

// When the process started, in seconds since the epoch; -1 when it does not
// live (or cannot be told).
double process_start(long pid) {
  if (pid <= 0) return -1;
  if (::kill(pid_t(pid), 0) != 0 && errno != EPERM) return -1;
  std::string stat;
  {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return 0;  // alive, start unknown
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    stat.assign(buf, n);
  }
  // Field 22, counted after the command's closing parenthesis.
  size_t p = stat.rfind(')');
  if (p == std::string::npos) return 0;
  unsigned long long ticks = 0;
  const char* c = stat.c_str() + p + 1;
  for (int field = 3; field <= 22 && *c; ++field) {
    while (*c == ' ') ++c;
    if (field == 22) ticks = std::strtoull(c, nullptr, 10);
    while (*c && *c != ' ') ++c;
  }
  double boot = 0;
  if (FILE* f = std::fopen("/proc/stat", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "btime ", 6) == 0) boot = std::atof(line + 6);
    std::fclose(f);
  }
  long hz = sysconf(_SC_CLK_TCK);
  if (boot <= 0 || hz <= 0) return 0;
  return boot + double(ticks) / double(hz);
}

}  // namespace

std::vector<std::string> remove_stale_temps(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> removed;
  std::error_code ec;
  std::vector<fs::path> temps, intents;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ymr") == 0) intents.push_back(it->path());
    else if (temp_pid(name) > 0 && it->is_regular_file(ec)) temps.push_back(it->path());
  }
  if (temps.empty()) return removed;
  // Files that a decided replacement will still put in place.
  std::vector<std::string> named;
  for (const auto& p : intents) {
    std::string text;
    if (FILE* f = std::fopen(p.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
      std::fclose(f);
    }
    for (size_t a = 0; a < text.size();) {
      size_t e = text.find('\n', a);
      if (e == std::string::npos) e = text.size();
      if (e > a) named.push_back(fs::path(text.substr(a, e - a)).filename().string());
      a = e + 1;
    }
  }
  const double now = double(std::time(nullptr));
  for (const auto& p : temps) {
    const std::string name = p.filename().string();
    if (std::find(named.begin(), named.end(), name) != named.end()) continue;
    const long pid = temp_pid(name);
    if (pid == long(getpid())) continue;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) continue;
    const double written = double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    if (now - written < 5) continue;  // maybe between its writer's close and rename
    const double start = process_start(pid);
    if (start == 0) continue;  // alive
    // Alive under that number: the file is stale only when the process was
    // started after the file was last written.
    if (start > 0 && start <= written + 1) continue;
    // An open of a live writer (on any workstation) holds its shared lock.
    int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    bool free = lock_temp_byte(fd, true);
    if (free) paths::forget_listing(p);
    if (free && ::unlink(p.c_str()) == 0) removed.push_back(name);
    ::close(fd);
  }
  if (!removed.empty()) {
    try {
      sync_dir_of((fs::path(dir) / "x").string());
    } catch (...) {
    }
  }
  return removed;
}

}  // namespace xb::io

namespace xb::io {

std::string intent_path(const std::string& first_target) { return first_target + ".ymr"; }

namespace {
// The intent file is on disk, so the renames need not each be: their
// folders are synced once after all of them.
// swap: no intent names the pairs (see rename_unsynced).
void finish_pairs(const std::vector<std::pair<std::string, std::string>>& pairs, bool swap = false) {
  std::vector<std::filesystem::path> renamed;  // one file of each folder
  for (auto& [from, to] : pairs) {
    if (from.empty()) {
      remove_file(to);
    } else if (exists(from)) {
      rename_unsynced(from, to, swap);
      const std::filesystem::path t(to);
      if (std::none_of(renamed.begin(), renamed.end(), [&](const auto& r) { return r.parent_path() == t.parent_path(); }))
        renamed.push_back(t);
    }
  }
  for (const auto& r : renamed) sync_dir_of(r.string());
}
}  // namespace

void replace_group(const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return;
  if (pairs.size() == 1 && !pairs[0].first.empty()) {
    rename_over(pairs[0].first, pairs[0].second);
    return;
  }
  // Scratch files need no record of the step: a crash costs nothing.
  if (t_scratch > 0) {
    finish_pairs(pairs, true);
    return;
  }
  std::string intent = intent_path(pairs[0].second);
  std::string text = "YMR1\n";
  for (auto& [from, to] : pairs) {
    text += (from.empty() ? std::string() : std::filesystem::absolute(from).string()) + "\n";
    text += std::filesystem::absolute(to).string() + "\n";
  }
  text += "END\n";
  // Written where it is, not aside: an intent file cut short (without its
  // END) is one that was never acted on.
  try {
    File f = File::create(intent);
    f.write_at(0, text.data(), text.size());
    f.sync();
  } catch (...) {
    try {
      remove_file(intent);
    } catch (...) {
    }
    throw;
  }
  sync_dir_of(intent);
  // From here on the step is decided: a failure leaves the intent file for
  // recover_replace().
  finish_pairs(pairs);
  remove_file(intent);
  sync_dir_of(intent);
}

bool recover_replace(const std::string& first_target) {
  std::string intent = intent_path(first_target);
  if (!exists(intent)) return false;
  File f = File::open(intent, File::kReadOnly);
  int64_t n = f.size();
  if (n > (1 << 20)) n = 1 << 20;
  std::string text(size_t(n), '\0');
  text.resize(f.read_at(0, text.data(), text.size()));
  f.close();
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t e = text.find('\n', pos);
    if (e == std::string::npos) break;
    lines.push_back(text.substr(pos, e - pos));
    pos = e + 1;
  }
  // A torn intent file (no END) was never acted on: the old files stand.
  if (lines.size() < 2 || lines.front() != "YMR1" || lines.back() != "END") {
    remove_file(intent);
    return false;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 1; i + 1 < lines.size(); i += 2) pairs.emplace_back(lines[i], lines[i + 1]);
  finish_pairs(pairs);
  remove_file(intent);
  sync_dir_of(intent);
  return true;
}

}  // namespace xb::io
