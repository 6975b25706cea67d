// The snapshot of the new year and the working folder's lock on their own:
// what a put-back writes back, removes and leaves, from the object that
// took the snapshot or from the note a killed run left.
#include "yearmove/snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/error.h"
#include "install_util.h"

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, the same as an empty one, so absence is checked with
// fs::exists.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The stream is a temporary and closes at the end of the statement, so the bytes are in the file
// before the next line looks at it.
void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Folders {
  explicit Folders(const std::string& tag) : tmp(tag) {
    data = tmp.path + "/DATA";
    work = tmp.path;
    zal = tmp.path + "/ZAL";
    note = tmp.path + "/prevod.zal";
    fs::create_directories(data);
    put(data + "/A.DBF", "aaaa");
    put(data + "/B.DBF", "bbbb");
    put(data + "/C.DBF", "cccc");
    put(data + "/skip.log", "old log");
  }
  // DATA is kept whole except skip.log; in the working folder only prevod.inf is named, which
  // leaves the note and ZAL beside it alone. The position in this list is the subfolder in the
  // snapshot: 0 for DATA, 1 for the working folder.
  std::vector<ym::SnapshotPlace> places() const {
    return {{data, {}, {"skip.log"}}, {work, {"prevod.inf"}, {}}};
  }
  // What a run does to the folders after the snapshot.
  void write_run() const {
    // With the size unchanged, a put-back that compared sizes alone would miss this file.
    put(data + "/A.DBF", "AAAA");  // changed in place, same size
    fs::remove(data + "/C.DBF");
    put(data + "/NEW.DBF", "new");
    put(data + "/A.DBF.tmp123_1", "aside");
    put(work + "/prevod.inf", "record");
    put(data + "/skip.log", "new log");
  }
  void expect_put_back(const ym::Snapshot& s) const {
    EXPECT_EQ(slurp(data + "/A.DBF"), "aaaa");
    EXPECT_EQ(slurp(data + "/B.DBF"), "bbbb");
    EXPECT_EQ(slurp(data + "/C.DBF"), "cccc");
    EXPECT_FALSE(fs::exists(data + "/NEW.DBF"));
    EXPECT_FALSE(fs::exists(data + "/A.DBF.tmp123_1"));
    EXPECT_FALSE(fs::exists(work + "/prevod.inf"));
    EXPECT_EQ(slurp(data + "/skip.log"), "new log");  // never kept, never removed
    EXPECT_EQ(s.restored(), 2u);                      // A and C; B was not written
    // NEW.DBF, the file set aside and prevod.inf, which did not exist when the snapshot was taken.
    EXPECT_EQ(s.removed(), 3u);
    EXPECT_FALSE(fs::exists(note));
    EXPECT_FALSE(fs::exists(s.folder()));
  }
  ymtest::TempDir tmp;
  std::string data, work, zal, note;
};

TEST(Snapshot, PutBackFromTheRunAndFromTheNoteOfAKilledRun) {
  // In the killed case the object that took the snapshot is left unused and a second one is built
  // from the note, so everything the put-back needs must be on disk.
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "from the note" : "from the run");
    Folders f("snap");
    ym::Snapshot s = ym::Snapshot::take(f.zal, f.note, f.places());
    EXPECT_EQ(s.stats().files, 3u);
    // Three files of four bytes; skip.log is not counted.
    EXPECT_EQ(s.stats().bytes, 12u);
    EXPECT_TRUE(fs::exists(f.note));
    EXPECT_EQ(slurp(s.folder() + "/0/A.DBF"), "aaaa");
    f.write_run();
    if (killed) {
      std::optional<ym::Snapshot> left = ym::Snapshot::pending(f.note);
      ASSERT_TRUE(left);
      EXPECT_EQ(left->folder(), s.folder());
      left->restore();
      f.expect_put_back(*left);
    } else {
      s.restore();
      f.expect_put_back(s);
    }
    EXPECT_FALSE(ym::Snapshot::pending(f.note));
  }
}

// Keeping removes only the note: the copies stay, the run's changes stay, and no later start finds
// anything to put back.
TEST(Snapshot, KeptAsTheBackupAfterARunThatWentToItsEnd) {
  Folders f("snapkeep");
  ym::Snapshot s = ym::Snapshot::take(f.zal, f.note, f.places());
  f.write_run();
  s.keep();
  EXPECT_FALSE(fs::exists(f.note));
  EXPECT_EQ(slurp(s.folder() + "/0/C.DBF"), "cccc");
  EXPECT_EQ(slurp(f.data + "/A.DBF"), "AAAA");
  // A second snapshot in the same second gets a folder of its own.
  ym::Snapshot t = ym::Snapshot::take(f.zal, f.note, f.places());
  EXPECT_NE(t.folder(), s.folder());
  EXPECT_EQ(slurp(t.folder() + "/1/prevod.inf"), "record");
}

// Damage must throw and not look like "nothing pending", which would leave a half-written year as
// it is. The first case spoils the note; take then writes a good one, and the second spoils the
// list in the snapshot folder.
TEST(Snapshot, DamagedNoteOrListIsAnError) {
  Folders f("snapbad");
  put(f.note, "nothing here\n");
  EXPECT_THROW(ym::Snapshot::pending(f.note), xb::Error);
  ym::Snapshot s = ym::Snapshot::take(f.zal, f.note, f.places());
  put(s.folder() + "/obsah.txt", "yearmove snapshot 1\nplace\t5\t/x\n");
  EXPECT_THROW(ym::Snapshot::pending(f.note), xb::Error);
}

TEST(RunLock, OneRunAtATimeNamesTheHolder) {
  ymtest::TempDir tmp("runlock");
  const std::string path = tmp.path + "/prevod.lck";
  ym::RunLock first, second;
  ASSERT_TRUE(first.acquire(path, "STANICE1", "24.12.2026 10:00:00", nullptr));
  std::string holder;
  // The refused call fills in the holder's text, without the line end that stands in the file.
  EXPECT_FALSE(second.acquire(path, "STANICE2", "24.12.2026 10:05:00", &holder));
  EXPECT_EQ(holder, "STANICE1, 24.12.2026 10:00:00");
  first.release();
  EXPECT_TRUE(second.acquire(path, "STANICE2", "24.12.2026 10:05:00", &holder));
  // The second holder's line replaces the first one's and is not added after it.
  EXPECT_EQ(slurp(path), "STANICE2, 24.12.2026 10:05:00\n");
}

}  // namespace
