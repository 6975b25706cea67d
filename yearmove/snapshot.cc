/*
 * Copies the regular files of a set of folders aside before a run and can put them back. take()
 * writes the copies, then their list, then a note naming the snapshot's folder; pending() follows
 * that note and reads the list, after which restore() or keep() settles the matter. The note is
 * what makes a snapshot count, so it is written last and removed once the files are back or the
 * run's changes are kept. Separately, a lock on one byte of a file lets a second run see that one
 * is under way and whose it is.
 */
#include "yearmove/snapshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>

#include "engine/error.h"
#include "engine/value.h"

namespace fs = std::filesystem;

namespace ym {

namespace {

const char* const kListName = "obsah.txt";
const char* const kListHead = "yearmove snapshot 1";

struct Stat {
  bool there = false;
  uint64_t size = 0, inode = 0;
  int64_t mtime_ns = 0;
};

// A missing path and anything but a regular file look the same to callers: there stays false and
// the numbers stay 0.
Stat stat_of(const std::string& path) {
  struct stat st;
  Stat r;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return r;
  r.there = true;
  r.size = uint64_t(st.st_size);
  r.inode = uint64_t(st.st_ino);
  r.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return r;
}

std::string slurp(const std::string& path) {
  xb::io::File f = xb::io::File::open(path, xb::io::File::kReadOnly);
  std::string s(size_t(f.size()), '\0');
  // Cut to what was really read, in case that is less than the size reported.
  s.resize(f.read_at(0, s.data(), s.size()));
  return s;
}

// Empty fields are kept, so "a\n" split at newlines gives "a" and "". The result has at least one
// element even for an empty line, which lets read_list() look at f[0] without a check.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t e = line.find(sep, at);
    out.push_back(line.substr(at, e == std::string::npos ? std::string::npos : e - at));
    if (e == std::string::npos) return out;
    at = e + 1;
  }
}

// Copies from to a new file at to (replacing it), synced; true for a reflink.
bool copy_synced(const std::string& from, const std::string& to) {
  xb::io::File src = xb::io::File::open(from, xb::io::File::kReadOnly);
  xb::io::File dst = xb::io::File::create(to);
  bool reflink = dst.fill_from(src);
  dst.sync();
  return reflink;
}

// The regular files of a folder, by name.
std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that does not exist yields an empty list, not an exception.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_regular_file(e2)) out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool listed(const std::vector<std::string>& names, const std::string& n) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

// Two seconds in nanoseconds. A file time closer than this to the moment of the snapshot is not
// taken as proof that nothing was written later.
constexpr int64_t kTimeStepNs = 2'000'000'000;

int64_t wall_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The two files hold the same bytes.
bool same_bytes(const std::string& a, const std::string& b) {
  xb::io::File fa = xb::io::File::open(a, xb::io::File::kReadOnly);
  xb::io::File fb = xb::io::File::open(b, xb::io::File::kReadOnly);
  if (fa.size() != fb.size()) return false;
  // Compared in blocks of 1 MiB; a read of 0 bytes from both files is the end, reached only if all
  // blocks before it agreed.
  std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
  for (int64_t off = 0;;) {
    size_t na = fa.read_at(off, ba.data(), ba.size()), nb = fb.read_at(off, bb.data(), bb.size());
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
    if (na == 0) return true;
    off += int64_t(na);
  }
}

std::string stamp_now() { return xb::local_time_text("%Y%m%d_%H%M%S"); }

}  // namespace

// Copies lie under the number of their place, so equal names from two folders do not collide:
// A.dbf of the second place becomes 1/A.dbf.
std::string Snapshot::copy_path(const File& f) const {
  return (fs::path(folder_) / std::to_string(f.place) / f.name).string();
}

Snapshot Snapshot::take(const std::string& zal, const std::string& note_path,
                        const std::vector<SnapshotPlace>& places) {
  auto t0 = std::chrono::steady_clock::now();
  Snapshot s;
  s.note_ = note_path;
  s.places_ = places;
  xb::io::make_dirs(zal);
  // A folder of its own, named by the time.
  std::string base = (fs::path(zal) / ("prevod_" + stamp_now())).string();
  s.folder_ = base;
  // Two snapshots within one second still get separate folders: a name in use is tried again with
  // _2, _3 and so on.
  for (int n = 2; xb::io::exists(s.folder_); ++n) s.folder_ = base + "_" + std::to_string(n);
  try {
    xb::io::make_dirs(s.folder_);
    // The copies and their list go to the disk together, before the note.
    std::vector<std::string> held{s.folder_};
    for (size_t p = 0; p < places.size(); ++p) held.push_back((fs::path(s.folder_) / std::to_string(p)).string());
    xb::io::HeldSyncs syncs(held);
    std::ostringstream list;
    list << kListHead << "\n";
    // Taken before the first copy, so a file written while the copying goes on is not older than
    // this time, and restore() compares its bytes.
    s.taken_ns_ = wall_ns();
    list << "taken\t" << s.taken_ns_ << "\n";
    for (size_t p = 0; p < places.size(); ++p) {
      const SnapshotPlace& place = places[p];
      // Tabs part the fields and newlines the records. read_list() needs a place's line before the
      // lines that refer to its number.
      list << "place\t" << p << "\t" << place.folder << "\n";
      for (const std::string& n : place.only) list << "only\t" << p << "\t" << n << "\n";
      for (const std::string& n : place.skip) list << "skip\t" << p << "\t" << n << "\n";
      // A place's folder is made with its first copy: one that keeps no
      // file needs none.
      const std::string copies = (fs::path(s.folder_) / std::to_string(p)).string();
      bool made = false;
      // An only list stands in for the folder's contents; names on it that are not there are
      // passed over below.
      std::vector<std::string> names = place.only.empty() ? files_in(place.folder) : place.only;
      for (const std::string& name : names) {
        if (listed(place.skip, name)) continue;
        const std::string from = (fs::path(place.folder) / name).string();
        Stat st = stat_of(from);
        if (!st.there) continue;
        if (!made) xb::io::make_dirs(copies);
        made = true;
        File f{int(p), name, st.size, st.mtime_ns, st.inode};
        if (copy_synced(from, s.copy_path(f))) ++s.stats_.reflinks;
        ++s.stats_.files;
        s.stats_.bytes += st.size;
        list << "file\t" << p << "\t" << name << "\t" << st.size << "\t" << st.mtime_ns << "\t" << st.inode << "\n";
        s.files_.push_back(f);
      }
      if (made) xb::io::sync_dir_of((fs::path(copies) / "x").string());
    }
    xb::io::replace_file((fs::path(s.folder_) / kListName).string(), list.str());
    // Copies and list must be on the disk before the note that vouches for them; otherwise a crash
    // could leave a note pointing at files that never arrived.
    syncs.commit();
    // The snapshot is whole: from here on the new year can be put back.
    xb::io::replace_file(note_path, "snapshot\t" + s.folder_ + "\n");
  } catch (...) {
    // A failed attempt leaves no half snapshot behind. The error_code form keeps trouble in the
    // cleanup from replacing the error that is rethrown.
    std::error_code ec;
    fs::remove_all(s.folder_, ec);
    throw;
  }
  s.stats_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return s;
}

std::optional<Snapshot> Snapshot::pending(const std::string& note_path) {
  if (!xb::io::exists(note_path)) return std::nullopt;
  Snapshot s;
  s.note_ = note_path;
  for (const std::string& line : split(slurp(note_path), '\n')) {
    std::vector<std::string> f = split(line, '\t');
    if (f.size() == 2 && f[0] == "snapshot") s.folder_ = f[1];
  }
  // A note that exists but names no folder throws; returning nullopt would tell the caller that
  // nothing is pending.
  if (s.folder_.empty()) throw xb::Error(xb::kErrNotTable, "The note names no snapshot: " + note_path, note_path);
  s.read_list();
  return s;
}

// Each line after the head must be a known kind with its exact number of fields. Empty lines pass,
// as the final newline leaves one after the split.
void Snapshot::read_list() {
  const std::string path = (fs::path(folder_) / kListName).string();
  std::vector<std::string> lines = split(slurp(path), '\n');
  if (lines.empty() || lines[0] != kListHead)
    throw xb::Error(xb::kErrNotTable, "Not a list of a snapshot: " + path, path);
  // Turns a place number into its entry and throws for one not yet listed; the file branch calls
  // it for that check alone.
  auto place = [&](const std::string& n) -> SnapshotPlace& {
    size_t p = size_t(std::stoul(n));
    if (p >= places_.size()) throw xb::Error(xb::kErrNotTable, "A snapshot's list is damaged: " + path, path);
    return places_[p];
  };
  try {
    for (size_t i = 1; i < lines.size(); ++i) {
      std::vector<std::string> f = split(lines[i], '\t');
      if (f[0] == "taken" && f.size() == 2) {
        taken_ns_ = std::stoll(f[1]);
      } else if (f[0] == "place" && f.size() == 3) {
        // Places must come as 0, 1, 2 without a gap, so that the number written equals the index
        // in places_.
        if (std::stoul(f[1]) != places_.size()) throw xb::Error(xb::kErrNotTable, "A snapshot's list is damaged: " + path, path);
        places_.push_back({f[2], {}, {}});
      } else if (f[0] == "only" && f.size() == 3) {
        place(f[1]).only.push_back(f[2]);
      } else if (f[0] == "skip" && f.size() == 3) {
        place(f[1]).skip.push_back(f[2]);
      } else if (f[0] == "file" && f.size() == 6) {
        place(f[1]);
        File file{int(std::stoul(f[1])), f[2], std::stoull(f[3]), std::stoll(f[4]), std::stoull(f[5])};
        stats_.bytes += file.size;
        ++stats_.files;
        files_.push_back(file);
      } else if (!(f.size() == 1 && f[0].empty())) {
        throw xb::Error(xb::kErrNotTable, "A snapshot's list is damaged: " + path, path);
      }
    }
  } catch (const std::logic_error&) {
    // stoul and its relatives throw invalid_argument or out_of_range, both logic_errors, so an
    // unreadable number is reported like other damage.
    throw xb::Error(xb::kErrNotTable, "A snapshot's list is damaged: " + path, path);
  }
}

// For each place, files that the run added are removed first, then recorded files that changed are
// copied back. The note goes only after all places are done, so an interrupted restore leaves the
// snapshot pending and can be started over from the same copies.
void Snapshot::restore() {
  restored_ = removed_ = 0;
  for (size_t p = 0; p < places_.size(); ++p) {
    const SnapshotPlace& place = places_[p];
    std::set<std::string> kept;
    for (const File& f : files_)
      if (f.place == int(p)) kept.insert(f.name);
    // What the run added goes: new tables, work files, files left aside.
    std::vector<std::string> names = place.only.empty() ? files_in(place.folder) : place.only;
    for (const std::string& name : names) {
      // Skipped names were never copied, so removing one here would lose it for good.
      if (kept.count(name) || listed(place.skip, name)) continue;
      const std::string path = (fs::path(place.folder) / name).string();
      if (!stat_of(path).there) continue;
      xb::io::remove_file(path);
      ++removed_;
    }
    xb::io::make_dirs(place.folder);
    for (const File& f : files_) {
      if (f.place != int(p)) continue;
      const std::string target = (fs::path(place.folder) / f.name).string();
      // With a snapshot taken at 100 s, an otherwise matching file last written at 97 s is left
      // alone on its time (97 + 2 < 100), while one written at 99 s has its bytes compared.
      Stat now = stat_of(target);
      // A file nothing wrote since the snapshot stands as it is. Its time
      // tells that only when it is older than the file system's time steps
      // (a second and more on some); else its bytes are compared.
      if (now.there && now.size == f.size && now.mtime_ns == f.mtime_ns && now.inode == f.inode &&
          (f.mtime_ns + kTimeStepNs < taken_ns_ || same_bytes(copy_path(f), target)))
        continue;
      // The copy is completed and synced beside the target before the rename, so an interruption
      // does not leave a half-written file under the real name.
      const std::string tmp = xb::io::temp_beside(target);
      try {
        copy_synced(copy_path(f), tmp);
        xb::io::rename_over(tmp, target);
      } catch (...) {
        xb::io::remove_file(tmp);
        throw;
      }
      ++restored_;
    }
    xb::io::sync_dir_of((fs::path(place.folder) / "x").string());
  }
  // The note goes before the folder, because a note must not outlive the copies it names. Failure
  // to delete the folder is ignored, as the files are already back.
  xb::io::remove_file(note_);
  xb::io::sync_dir_of(note_);
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

// Accepts what the run wrote: without the note pending() finds nothing, while the copies stay in
// their folder.
void Snapshot::keep() {
  xb::io::remove_file(note_);
  xb::io::sync_dir_of(note_);
}

// --- RunLock ------------------------------------------------------------------

RunLock::~RunLock() { release(); }

// On false another run has byte 0 locked, and holder, if given, receives up to 4096 bytes of that
// run's words without the line end.
bool RunLock::acquire(const std::string& path, const std::string& station, const std::string& started,
                      std::string* holder) {
  // A lock this object already has is given up first, so after a failed call it holds none.
  release();
  // The file stays between runs: it is opened as it is, so that the words
  // of the run holding it stand while another looks.
  xb::io::File f = xb::io::exists(path) ? xb::io::File::open(path, xb::io::File::kReadWrite)
                                        : xb::io::File::create(path);
  if (!f.try_lock(0, 1, true)) {
    if (holder) {
      std::string text(size_t(std::min<int64_t>(f.size(), 4096)), '\0');
      text.resize(f.read_at(0, text.data(), text.size()));
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      *holder = text;
    }
    return false;
  }
  // Written only once the lock is held, so a run that is turned away leaves the holder's words
  // alone.
  std::string text = station + ", " + started + "\n";
  f.truncate(0);
  f.write_at(0, text.data(), text.size());
  // The open file has to live on in file_, since release() unlocks and closes it there.
  file_ = std::move(f);
  return true;
}

void RunLock::release() {
  // Without a held lock this does nothing, which acquire() and the destructor count on.
  if (!file_.is_open()) return;
  file_.unlock(0, 1);
  file_.close();
}

}  // namespace ym
