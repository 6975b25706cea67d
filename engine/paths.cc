#include "engine/paths.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace xb::paths {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int drive_index(char c) { return (c >= 'a' && c <= 'z' ? c - 'a' : c - 'A'); }

struct DriveMap {
  std::mutex mu;
  bool loaded = false;
  std::array<std::optional<std::string>, 26> set;  // set_drive overrides
  std::array<std::string, 26> env;

  void load() {
    if (loaded) return;
    for (int i = 0; i < 26; ++i) {
      std::string var = std::string("YM_DRIVE_") + char('A' + i);
      const char* v = std::getenv(var.c_str());
      env[size_t(i)] = v && *v ? v : "/";
    }
    loaded = true;
  }
};

DriveMap& drives() {
  static DriveMap m;
  return m;
}

// Code point of the UTF-8 character at s[i], advancing i; a stray byte is
// taken as itself.
uint32_t next_cp(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80 || i + 1 >= s.size()) {
    ++i;
    return c;
  }
  unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
  if (c >= 0xC2 && c <= 0xDF && (c1 & 0xC0) == 0x80) {
    i += 2;
    return uint32_t((c & 0x1F) << 6 | (c1 & 0x3F));
  }
  ++i;
  return c | 0x80000000u;  // not folded, still compared byte-wise
}

// Lower case of the Latin letters the package's code pages hold.
uint32_t fold(uint32_t u) {
  if (u >= 'A' && u <= 'Z') return u + 32;
  if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return u + 32;
  if ((u >= 0x100 && u <= 0x137) || (u >= 0x14A && u <= 0x177)) return u | 1;
  if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) return (u & 1) ? u + 1 : u;
  if (u == 0x178) return 0xFF;
  return u;
}

bool same_name(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    uint32_t x = next_cp(a, i), y = next_cp(b, j);
    if (is_sep(char(x)) && is_sep(char(y)) && x < 0x80 && y < 0x80) continue;
    if (fold(x) != fold(y)) return false;
  }
  return i == a.size() && j == b.size();
}

bool lexists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// A name as same_name compares it: folded code points, separators alike.
std::string fold_key(std::string_view s) {
  std::string k;
  k.reserve(s.size() * 4);
  for (size_t i = 0; i < s.size();) {
    uint32_t x = next_cp(s, i);
    if (x < 0x80 && is_sep(char(x))) x = '/';
    x = fold(x);
    k.append(reinterpret_cast<const char*>(&x), 4);
  }
  return k;
}

// Listings of folders searched without regard to case: each folder's names
// by fold_key, and the folder's status when it was read.
// - On a local disk file system a listing is kept current by change
//   notifications (inotify): the watch is made before the names are read,
//   and the events are applied before each look-up, so it serves for as long
//   as the folder stands at its path. The kernel queues a change's event
//   before the call that made it returns, so every change finished before a
//   look-up began, by this process or another, is in the names it answers
//   from.
// - Elsewhere (or without a watch) a listing serves while the folder's
//   status is unchanged; a name it lacks is trusted missing only when the
//   listing was read after a later tick of the file system's clock than the
//   folder's last change (a change within one tick leaves the status as it
//   was), else the folder is read again. This process drops such a listing
//   when it creates, renames or removes a file in it (forget_listing).
struct Listing {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  bool settled = false;  // read in a later tick than the folder's names last changed
  int wd = -1;           // the watch that keeps it current; -1: none
  // Every name of each fold key; the first in byte order answers.
  std::unordered_map<std::string, std::vector<std::string>> names;

  void add(std::string_view n) {
    std::vector<std::string>& all = names[fold_key(n)];
    if (std::find(all.begin(), all.end(), n) == all.end()) all.emplace_back(n);
  }
  void remove(std::string_view n) {
    auto it = names.find(fold_key(n));
    if (it == names.end()) return;
    std::erase(it->second, n);
    if (it->second.empty()) names.erase(it);
  }
  const std::string* find(const std::string& key) const {
    auto it = names.find(key);
    if (it == names.end()) return nullptr;
    return &*std::min_element(it->second.begin(), it->second.end());
  }
};

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

int64_t ns_of(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

constexpr int64_t kSettleNs = 2'000'000'000;  // the coarsest clock of a file system: 2 s

struct FsKind {
  bool kernel = false;  // a local disk file system of the kernel's clock
  bool fine = false;    // seen to hand out finer times
};
std::mutex g_kinds_mu;
std::unordered_map<dev_t, FsKind> g_kinds;

// The kind of the file system of folder dir (status st); g_kinds_mu held.
FsKind& kind_of(const std::string& dir, const struct stat& st) {
  auto it = g_kinds.find(st.st_dev);
  if (it == g_kinds.end()) {
    struct statfs fs;
    FsKind n;
    if (::statfs(dir.c_str(), &fs) == 0) n.kernel = local_disk_type(static_cast<unsigned long>(fs.f_type));
    it = g_kinds.emplace(st.st_dev, n).first;
  }
  return it->second;
}

bool local_disk(const std::string& dir, const struct stat& st) {
  std::lock_guard lock(g_kinds_mu);
  return kind_of(dir, st).kernel;
}

// Whether a listing of the folder with status st, read from now on, misses
// nothing while the folder's status stays st.
// - On a local Linux file system whose times come from the kernel's coarse
//   real-time clock (or a finer one, never behind it), with nanoseconds in
//   this folder's times, a change made after a reading of that clock gets a
//   time no earlier than the reading: a listing read in a later tick than
//   the folder's last change misses nothing.
// - A folder time ahead of that clock was handed out finer than its ticks:
//   the file system gives a change after a status was asked for a time of
//   its own (fine-grained times), so a listing read after the status was
//   taken misses nothing. Such a device is remembered.
// - Elsewhere (a server's clock, whole seconds) a listing is trusted
//   kSettleNs after the folder's last change.
bool settled_from_now(const std::string& dir, const struct stat& st) {
  const int64_t last = std::max(ns_of(st.st_mtim), ns_of(st.st_ctim));
  FsKind k;
  if (st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0) {
    std::lock_guard lock(g_kinds_mu);
    FsKind& known = kind_of(dir, st);
    if (known.kernel && !known.fine) {
      timespec coarse{};
      ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
      if (last > ns_of(coarse)) known.fine = true;
      else if (ns_of(coarse) > last) return true;
    }
    k = known;
  }
  if (k.kernel) return k.fine;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return ns_of(now) - last > kSettleNs;
}
constexpr size_t kMaxListings = 64;

// Set in a child a fork makes: the notifications' instance it inherited is
// its parent's (one queue for both), so the child makes one of its own.
std::atomic<bool> g_forked{false};
void forked_child() { g_forked.store(true, std::memory_order_relaxed); }

struct Listings {
  std::mutex mu;
  std::unordered_map<std::string, Listing> of;
  // The notifications' instance (-1: none, or not made yet) and the folder
  // of each watch.
  int notify_fd = -1;
  bool notify_tried = false;
  std::unordered_map<int, std::string> dir_of;

  void unwatch(int& wd) {
    if (wd < 0) return;
    ::inotify_rm_watch(notify_fd, wd);
    dir_of.erase(wd);
    wd = -1;
  }
  void erase(const std::string& dir) {
    auto it = of.find(dir);
    if (it == of.end()) return;
    unwatch(it->second.wd);
    of.erase(it);
  }
  void clear() {
    for (auto& [d, l] : of) unwatch(l.wd);
    of.clear();
  }
  // In a child of a fork: the watched listings go, and so does the parent's
  // instance, without touching its watches.
  void after_fork() {
    if (!g_forked.exchange(false, std::memory_order_relaxed)) return;
    for (auto it = of.begin(); it != of.end();)
      if (it->second.wd >= 0) it = of.erase(it);
      else ++it;
    dir_of.clear();
    if (notify_fd >= 0) ::close(notify_fd);
    notify_fd = -1;
    notify_tried = false;
  }
  // A watch of dir made before its names are read (-1 when there is none).
  int watch(const std::string& dir) {
    if (!notify_tried) {
      notify_tried = true;
      static std::once_flag hooked;
      std::call_once(hooked, [] { ::pthread_atfork(nullptr, nullptr, forked_child); });
      notify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    if (notify_fd < 0) return -1;
    const int wd = ::inotify_add_watch(notify_fd, dir.c_str(),
                                       IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                           IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_CREATE);
    // Already watched under another name (EEXIST): that listing keeps it.
    if (wd < 0 || dir_of.count(wd)) return -1;
    dir_of[wd] = dir;
    return wd;
  }
  // Applies the events queued so far to the listings they keep.
  void drain() {
    if (notify_fd < 0) return;
    alignas(inotify_event) char buf[16384];
    for (;;) {
      const ssize_t n = ::read(notify_fd, buf, sizeof buf);
      if (n <= 0) return;
      for (const char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        p += sizeof(inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW) {
          clear();  // events were lost
          continue;
        }
        auto d = dir_of.find(e->wd);
        if (d == dir_of.end()) continue;
        auto it = of.find(d->second);
        if (it == of.end() || it->second.wd != e->wd) continue;
        Listing& l = it->second;
        if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          const std::string dir = d->second;
          erase(dir);
          continue;
        }
        if (e->len == 0) continue;
        // A name moved away stays listed: an exchange of two names tells
        // both as moved away and back in, in an order that would lose one.
        // A listed name is checked before it is given (match_other_case).
        const std::string_view name(e->name, ::strnlen(e->name, e->len));
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) l.add(name);
        else if (e->mask & IN_DELETE) l.remove(name);
      }
    }
  }
};

Listings& listings() {
  static Listings l;
  return l;
}

// Reads dir into a listing; false when it cannot be read. With wd (a
// watch made just before), the listing is kept by its events.
bool read_listing(const std::string& dir, const struct stat& st, int wd, Listing& out) {
  // Told before the names are read.
  const bool settled = wd >= 0 || settled_from_now(dir, st);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  out = Listing();
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.mtime = st.st_mtim;
  out.ctime = st.st_ctim;
  out.settled = settled;
  out.wd = wd;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    out.add(n);
  }
  ::closedir(d);
  return true;
}

// The entry of dir that matches name without regard to case, name not
// being there as it is spelt; "" when none, or when dir is no folder.
std::string match_other_case(const std::string& dir, const std::string& name, bool* dir_found = nullptr,
                             const struct stat* dir_stat = nullptr) {
  struct stat st;
  if (dir_found) *dir_found = false;
  if (dir_stat) st = *dir_stat;
  else if (::stat(dir.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) return {};
  if (dir_found) *dir_found = true;
  const std::string key = fold_key(name);
  Listings& ls = listings();
  std::lock_guard lock(ls.mu);
  ls.after_fork();
  ls.drain();
  auto it = ls.of.find(dir);
  if (it != ls.of.end()) {
    const Listing& l = it->second;
    const bool current = l.wd >= 0 || (same_time(l.mtime, st.st_mtim) && same_time(l.ctime, st.st_ctim));
    if (l.dev == st.st_dev && l.ino == st.st_ino && current) {
      const std::string* n = l.find(key);
      if (!n && l.settled) return {};
      // A name listed is still checked: another process may have removed it.
      if (n && lexists(dir == "/" ? "/" + *n : dir + "/" + *n)) return *n;
    }
    ls.erase(dir);
  }
  if (ls.of.size() >= kMaxListings) ls.clear();
  int wd = local_disk(dir, st) ? ls.watch(dir) : -1;
  Listing fresh;
  if (!read_listing(dir, st, wd, fresh)) {
    ls.unwatch(wd);
    return {};
  }
  const std::string* first = fresh.find(key);
  std::string answer = first ? *first : std::string();
  ls.of[dir] = std::move(fresh);
  // What changed while the names were read.
  ls.drain();
  auto again = ls.of.find(dir);
  if (again == ls.of.end()) return answer;
  first = again->second.find(key);
  return first ? *first : std::string();
}

// The entry of dir that matches name without regard to case; "" when none.
std::string match_in(const std::string& dir, const std::string& name) {
  if (lexists(dir == "/" ? "/" + name : dir + "/" + name)) return name;
  return match_other_case(dir, name);
}

std::string current_dir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE || buf.size() > (1u << 20)) return ".";
    buf.resize(buf.size() * 2);
  }
}

// Position after the last separator.
size_t name_start(std::string_view t) {
  size_t i = t.size();
  while (i > 0 && !is_sep(t[i - 1]) && !(i == 2 && t[1] == ':' && is_drive_letter(t[0]))) --i;
  return i;
}

// Position of the extension's dot within the name part, npos when none.
size_t ext_dot(std::string_view t) {
  size_t start = name_start(t);
  size_t dot = t.rfind('.');
  if (dot == std::string_view::npos || dot < start || dot == start) return std::string_view::npos;
  return dot;
}

}  // namespace

void set_drive(char letter, std::string dir) {
  if (!is_drive_letter(letter)) return;
  auto& m = drives();
  std::lock_guard lock(m.mu);
  m.set[size_t(drive_index(letter))] = std::move(dir);
}

bool set_drive_option(std::string_view opt) {
  if (opt.size() < 3 || !is_drive_letter(opt[0]) || opt[1] != '=') return false;
  set_drive(opt[0], std::string(opt.substr(2)));
  return true;
}

std::string drive_dir(char letter) {
  if (!is_drive_letter(letter)) return "/";
  auto& m = drives();
  std::lock_guard lock(m.mu);
  m.load();
  size_t i = size_t(drive_index(letter));
  return m.set[i] ? *m.set[i] : m.env[i];
}

void reset_drives() {
  auto& m = drives();
  std::lock_guard lock(m.mu);
  m.set = {};
  m.loaded = false;
}

std::string addbs(std::string_view t) {
  // An empty text is the current folder: a lone backslash would be the root.
  if (t.empty() || t.back() == '\\') return std::string(t);
  return std::string(t) + "\\";
}

std::string stripbs(std::string_view t) {
  std::string s(t);
  while (s.size() > 1 && is_sep(s.back()) && !(s.size() == 3 && s[1] == ':')) s.pop_back();
  return s;
}

std::string_view native_folder(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  return end == 0 ? path.substr(0, 1) : path.substr(0, end);
}

std::string_view native_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view native_stem(std::string_view path) {
  const std::string_view name = native_name(path);
  if (name == "." || name == "..") return name;
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string_view native_ext(std::string_view path) {
  const std::string_view name = native_name(path);
  return name.substr(native_stem(name).size());
}

std::string justpath(std::string_view t) { return std::string(t.substr(0, name_start(t))); }

std::string justfname(std::string_view t) { return std::string(t.substr(name_start(t))); }

std::string juststem(std::string_view t) {
  size_t start = name_start(t), dot = ext_dot(t);
  return std::string(t.substr(start, (dot == std::string_view::npos ? t.size() : dot) - start));
}

std::string justext(std::string_view t) {
  size_t dot = ext_dot(t);
  return dot == std::string_view::npos ? std::string() : std::string(t.substr(dot + 1));
}

std::string forceext(std::string_view t, std::string_view ext) {
  size_t dot = ext_dot(t);
  std::string base(t.substr(0, dot == std::string_view::npos ? t.size() : dot));
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  if (ext.empty()) return base;
  return base + "." + std::string(ext);
}

std::string defaultext(std::string_view t, std::string_view ext) {
  return ext_dot(t) == std::string_view::npos ? forceext(t, ext) : std::string(t);
}

std::string join(std::string_view folder, std::string_view name) { return addbs(folder) + std::string(name); }

bool same_text(std::string_view a, std::string_view b) { return same_name(a, b); }

std::string native_form(std::string_view t) {
  std::string base, rest;
  if (t.size() >= 2 && t[1] == ':' && is_drive_letter(t[0])) {
    base = drive_dir(t[0]);
    rest = std::string(t.substr(2));
  } else if (!t.empty() && t[0] == '/') {
    base = "/";  // already a native absolute path
    rest = std::string(t.substr(1));
  } else if (t.size() >= 2 && t[0] == '\\' && t[1] == '\\') {
    base = "/";  // a network name: kept below the root
    rest = std::string(t.substr(2));
  } else if (!t.empty() && t[0] == '\\') {
    base = drive_dir('C');
    rest = std::string(t.substr(1));
  } else {
    base = current_dir();
    rest = std::string(t);
  }
  for (char& c : rest)
    if (c == '\\') c = '/';
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  if (base.empty()) base = "/";
  if (rest.empty()) return base;
  return base.back() == '/' ? base + rest : base + "/" + rest;
}

std::string native_path(std::string_view t) {
  std::string full = native_form(t);
  bool trailing = full.size() > 1 && full.back() == '/';
  // A path without "." or ".." that stands on disk as it is spelt matches
  // itself (an exact match wins at every component); one whose folder so
  // stands needs only its last component matched.
  const bool plain = !full.empty() && full[0] == '/' && full.find("//") == std::string::npos &&
                     full.find("/./") == std::string::npos && full.find("/../") == std::string::npos;
  if (plain) {
    const std::string bare = trailing ? full.substr(0, full.size() - 1) : full;
    const size_t slash = bare.rfind('/');
    const std::string last = bare.substr(slash + 1);
    if (last != "." && last != "..") {
      if (lexists(bare)) return full;
      const std::string dir = slash == 0 ? std::string("/") : bare.substr(0, slash);
      struct stat dir_st;
      if (!last.empty() && ::lstat(dir.c_str(), &dir_st) == 0) {
        // A folder that is no link stands as its status says.
        std::string m = match_other_case(dir, last, nullptr, S_ISLNK(dir_st.st_mode) ? nullptr : &dir_st);
        std::string out = (dir == "/" ? dir : dir + "/") + (m.empty() ? last : m);
        return trailing ? out + "/" : out;
      }
    }
  }
  // Matched from the root down; once a component is missing the rest is
  // kept as given.
  std::string out = "/";
  size_t i = 1;
  bool found = true;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string comp = full.substr(i, j - i);
    i = j + 1;
    if (comp.empty()) continue;
    if (found && comp != "." && comp != "..") {
      std::string m = match_in(out, comp);
      if (m.empty())
        found = false;
      else
        comp = m;
    }
    if (out.back() != '/') out += '/';
    out += comp;
  }
  if (trailing && out.back() != '/') out += '/';
  return out;
}

std::string resolve_in(std::string_view base, std::string_view t) {
  const bool drive = t.size() >= 2 && t[1] == ':' && is_drive_letter(t[0]);
  if (drive || (!t.empty() && t[0] == '\\')) return native_path(t);
  std::string out = !t.empty() && t[0] == '/' ? "/" : std::string(base);
  // Spelt as it stands on disk, the path matches itself (an exact match wins
  // at every component); with only its last component missing so, that
  // one is matched in its folder.
  {
    std::string whole = out;
    size_t last = std::string::npos;  // where the last component begins in whole
    bool plain = true;
    for (size_t i = 0; i < t.size() && plain;) {
      size_t j = i;
      while (j < t.size() && !is_sep(t[j])) ++j;
      std::string_view comp = t.substr(i, j - i);
      i = j + 1;
      if (comp.empty()) continue;
      if (comp == "." || comp == "..") plain = false;
      if (!whole.empty() && whole.back() != '/') whole += '/';
      last = whole.size();
      whole += comp;
    }
    if (plain && last != std::string::npos) {
      if (lexists(whole)) return whole;
      const std::string dir = last == 0 ? std::string(".") : last == 1 ? std::string("/") : whole.substr(0, last - 1);
      bool dir_found = false;
      std::string m = match_other_case(dir, whole.substr(last), &dir_found);
      if (dir_found) return m.empty() ? whole : whole.substr(0, last) + m;
    }
  }
  size_t i = 0;
  while (i < t.size()) {
    size_t j = i;
    while (j < t.size() && !is_sep(t[j])) ++j;
    std::string comp(t.substr(i, j - i));
    i = j + 1;
    if (comp.empty()) continue;
    if (comp != "." && comp != "..") {
      std::string m = match_in(out.empty() ? "." : out, comp);
      if (!m.empty()) comp = m;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += comp;
  }
  return out;
}

bool exists(std::string_view t) {
  struct stat st;
  return ::stat(native_path(t).c_str(), &st) == 0;
}

bool local_disk_type(unsigned long t) {
  return t == 0xEF53UL /* ext2/3/4 */ || t == 0x58465342UL /* xfs */ || t == 0x9123683EUL /* btrfs */ ||
         t == 0x01021994UL /* tmpfs */;
}

void forget_listing(const std::string& path) {
  Listings& ls = listings();
  std::lock_guard lock(ls.mu);
  ls.after_fork();
  if (ls.of.empty()) return;
  size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos) {
    // A relative path: its folder is not known here. Watched listings
    // learn of the change by its event.
    for (auto it = ls.of.begin(); it != ls.of.end();)
      if (it->second.wd < 0) it = ls.of.erase(it);
      else ++it;
    return;
  }
  auto it = ls.of.find(slash == 0 ? std::string("/") : path.substr(0, slash));
  if (it != ls.of.end() && it->second.wd < 0) ls.of.erase(it);
}

std::string find_companion(const std::string& table_path, std::string_view ext) {
  size_t slash = table_path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : table_path.substr(0, slash));
  std::string name = slash == std::string::npos ? table_path : table_path.substr(slash + 1);
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  std::string m = match_in(dir, stem + "." + std::string(ext));
  if (m.empty()) return {};
  return slash == std::string::npos ? m : (dir == "/" ? "/" + m : dir + "/" + m);
}

}  // namespace xb::paths
