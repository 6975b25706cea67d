// Files written aside by killed processes are removed; nothing of a live one.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>

#include "engine/fileio.h"
#include "tests/engine/tmpdir.h"

namespace {

// A process that has ended, so its number names nobody.
pid_t dead_pid() {
  pid_t p = fork();
  if (p == 0) _exit(0);
  waitpid(p, nullptr, 0);
  return p;
}

// The lock of the byte a writer of a file aside holds.
bool writer_lock(int fd, short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0x7FFFFFFFFFFFLL;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

void write_file(const std::string& path, time_t mtime) {
  std::ofstream(path) << "aside";
  struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
  utimes(path.c_str(), tv);
}

}  // namespace

TEST(StaleTemps, OnlyThoseOfProcessesThatAreGone) {
  TmpDir d;
  const time_t now = std::time(nullptr);
  const std::string dead = std::to_string(dead_pid());
  const std::string mine = std::to_string(getpid());
  // The first process lives since the machine started: a file of its
  // number written before then is from an earlier process of that number.
  const std::string alive = "1";

  struct Case {
    std::string name;
    time_t mtime;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"OPISY.cdx.tmp" + dead + "_3", now - 60, true},
      {"QB_LOCK.dbf.tmp" + dead + "_12", now - 3600, true},
      {"prevod.log.tmp" + dead + "_1", now, false},          // just written: maybe about to be renamed
      {"FAKTURY.dbf.tmp" + mine + "_7", now - 60, false},    // ours
      {"POKLADNA.dbf.tmp" + alive + "_2", now - 10, false},  // written by the live process
      {"PLATBY.dbf.tmp" + alive + "_2", 1000000000, true},   // older than the live process
      {"KURSY.dbf.tmp" + dead + "_", now - 60, false},       // not a name of ours
      {"KURSY.dbf.tmpx" + dead + "_1", now - 60, false},
      {"KURSY.tmp", now - 60, false},
      {"HLAKNIF.dbf.tmp" + dead + "_4", now - 60, false},    // named by a pending replacement
      {"HLAKNIF.cdx.tmp" + dead + "_5", now - 60, false},    // held open by a writer
  };
  for (const Case& c : cases) write_file(d / c.name, c.mtime);
  std::ofstream(d / "HLAKNIF.dbf.ymr") << "YMR1\n" << d / ("HLAKNIF.dbf.tmp" + dead + "_4") << "\n"
                                       << d / "HLAKNIF.dbf" << "\nEND\n";
  int held = open((d / ("HLAKNIF.cdx.tmp" + dead + "_5")).c_str(), O_RDWR);
  ASSERT_TRUE(writer_lock(held, F_RDLCK));

  auto removed = xb::io::remove_stale_temps(d.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!xb::io::exists(d / c.name), c.removed);
    EXPECT_EQ(std::count(removed.begin(), removed.end(), c.name), c.removed ? 1 : 0);
  }
  close(held);
}

// The lock a writer of ours holds on a file it writes aside keeps a
// cleaner of another process away.
TEST(StaleTemps, WritersOfOursHoldTheirFiles) {
  TmpDir d;
  std::string tmp = xb::io::temp_beside(d / "T.dbf");
  xb::io::File f = xb::io::File::create(tmp);
  int other = open(tmp.c_str(), O_RDWR);
  EXPECT_FALSE(writer_lock(other, F_WRLCK));
  f.close();
  EXPECT_TRUE(writer_lock(other, F_WRLCK));
  close(other);
}
