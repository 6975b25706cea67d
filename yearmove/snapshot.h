// The new year's files kept aside before a transfer run writes anything, and
// the lock that lets one run at a time work in a working folder.
//
// A Snapshot copies every file of the new year's folders (and a few named
// files of the working folder) into a folder of its own under ZAL\, as a
// reflink where the file system shares blocks, else as a copy made by the
// kernel. Only when every copy and the list of them (obsah.txt) are on disk
// is the note written in the working folder (prevod.zal): from then on the
// new year can be put back. restore() puts every file back as it was
// (write aside, sync, rename), removes the files that were not there, and
// then removes the note and the snapshot. keep() removes only the note: the
// snapshot stays as the backup of the new year before the run. A run that
// was killed leaves the note; the next run finds it with pending() and
// restores first.
//
// Threads: one run per working folder (RunLock); not for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/fileio.h"

namespace ym {

// What a snapshot keeps of one folder: every regular file in it but the
// names in skip, or, with only given, just those names (kept as absent when
// they are not there).
struct SnapshotPlace {
  std::string folder;               // native path
  std::vector<std::string> only;    // empty: every file of the folder
  std::vector<std::string> skip;    // names never kept nor removed
};

struct SnapshotStats {
  uint64_t files = 0, bytes = 0, reflinks = 0;
  double seconds = 0;
};

class Snapshot {
 public:
  // Copies the places into a new folder under zal (native; made when
  // missing), then writes the note at note_path. Throws xb::Error when
  // anything fails; what was copied so far is removed again.
  static Snapshot take(const std::string& zal, const std::string& note_path, const std::vector<SnapshotPlace>& places);
  // The snapshot that a note names, when there is a note. Throws xb::Error
  // when the note or the list of its snapshot cannot be read.
  static std::optional<Snapshot> pending(const std::string& note_path);

  // Puts every place back as the snapshot holds it, then removes the note
  // and the snapshot's folder. Throws xb::Error when a file cannot be put
  // back; the note then stays, and a later restore() starts again.
  void restore();
  // Removes the note: the snapshot stays as a backup.
  void keep();

  // The snapshot's folder (native).
  const std::string& folder() const { return folder_; }
  const SnapshotStats& stats() const { return stats_; }
  // What restore() did: files written back and files removed.
  uint64_t restored() const { return restored_; }
  uint64_t removed() const { return removed_; }

 private:
  struct File {
    int place = 0;
    std::string name;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t inode = 0;
  };
  void read_list();
  std::string copy_path(const File& f) const;

  std::string folder_, note_;
  std::vector<SnapshotPlace> places_;
  std::vector<File> files_;
  int64_t taken_ns_ = 0;  // wall clock when the snapshot began
  SnapshotStats stats_;
  uint64_t restored_ = 0, removed_ = 0;
};

// The lock of a working folder, held while a transfer runs there: an OS
// lock on prevod.lck, which names the workstation and the time the run
// began. The OS lets go of it when the process ends in any way.
class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();
  // Takes the lock at path; false when another run holds it, with what it
  // wrote (workstation and start) in *holder.
  bool acquire(const std::string& path, const std::string& station, const std::string& started,
               std::string* holder);
  void release();

 private:
  xb::io::File file_;
};

}  // namespace ym
