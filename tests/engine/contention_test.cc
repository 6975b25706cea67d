// Whole-table operations while another process holds the table: open shared,
// open exclusively, with a record lock or with the file lock. The operation
// gets the engine's error naming the table (or, where sharing allows it, goes
// through and the other process sees its records), nothing is corrupted, and
// after the other process ends a second run succeeds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/session.h"
#include "engine/tableops.h"
#include "tests/engine/faults_fixture.h"
#include "tests/engine/tmpdir.h"

using namespace xb;
using namespace faults;

namespace {

enum class Hold { Shared, Exclusive, RecordLock, FileLock };

const char* hold_name(Hold h) {
  switch (h) {
    case Hold::Shared: return "shared";
    case Hold::Exclusive: return "exclusive";
    case Hold::RecordLock: return "record lock";
    default: return "file lock";
  }
}

std::string bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A child process holding the table until release(); its exit status is the
// record count it sees at the end (255 when it failed).
class Holder {
 public:
  Holder(const std::string& path, Hold hold) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(done_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      int code = 255;
      try {
        OpenOptions o;
        o.exclusive = hold == Hold::Exclusive;
        auto t = Table::open(path, o);
        bool ok = hold != Hold::RecordLock || t->lock_record(3);
        ok = ok && (hold != Hold::FileLock || t->lock_file());
        char c = ok ? 'r' : 'f';
        (void)!write(ready[1], &c, 1);
        (void)!read(done_[0], &c, 1);
        t->refresh();
        code = ok ? int(t->record_count()) : 255;
      } catch (...) {
        char c = 'f';
        (void)!write(ready[1], &c, 1);
      }
      _exit(code);
    }
    char c = 0;
    if (read(ready[0], &c, 1) != 1 || c != 'r') throw std::runtime_error("holder did not start");
    close(ready[0]);
    close(ready[1]);
  }
  // Lets the child go; returns its exit status.
  int release() {
    (void)!write(done_[1], "x", 1);
    int st = 0;
    waitpid(pid_, &st, 0);
    close(done_[0]);
    close(done_[1]);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  ~Holder() {
    if (pid_ > 0) release();
  }

 private:
  pid_t pid_ = -1;
  int done_[2];
};

struct Case {
  const char* name;
  bool exclusive;  // the operation needs the table exclusively
  std::function<void(WorkArea&, const std::string& dir)> run;
};

std::vector<Case> cases() {
  return {
      {"pack", true, [](WorkArea& w, const std::string&) { pack(w); }},
      {"zap", true, [](WorkArea& w, const std::string&) { zap(w); }},
      {"build_tags", true, [](WorkArea& w, const std::string&) { build_tags(w, kNewTags); }},
      {"append_from", false,
       [](WorkArea& w, const std::string& dir) { append_from_file(w.table(), dir + "/src.dbf"); }},
  };
}

}  // namespace

TEST(Contention, OperationsAgainstAnotherProcessHoldingTheTable) {
  for (const Case& c : cases()) {
    for (Hold hold : {Hold::Shared, Hold::Exclusive, Hold::RecordLock, Hold::FileLock}) {
      SCOPED_TRACE(std::string(c.name) + " against " + hold_name(hold));
      TmpDir d;
      make_fixture(d.path);
      const std::string p = d / "t.dbf";
      const State before = read_state(p);
      std::map<std::string, std::string> files;
      for (const std::string& f : files_in(d.path)) files[f] = bytes_of(d / f);

      // What the operation gives when nobody else holds the table.
      TmpDir alone;
      make_fixture(alone.path);
      {
        Session s(70);
        c.run(s.use(alone / "t.dbf", "T", {c.exclusive, false, false, false}), alone.path);
        s.close_all();
      }
      const State want = read_state(alone / "t.dbf");

      Holder holder(p, hold);
      Session s(71);
      int code = 0;
      std::string where;
      try {
        WorkArea& w = s.use(p, "T", {c.exclusive, false, false, false});
        c.run(w, d.path);
      } catch (const Error& e) {
        code = e.code();
        where = e.file();
      }
      s.close_all();
      // Sharing allows an append beside a shared open or a record lock.
      bool may_run = !c.exclusive && (hold == Hold::Shared || hold == Hold::RecordLock);
      if (may_run) {
        EXPECT_EQ(code, 0);
      } else {
        EXPECT_EQ(code, hold == Hold::FileLock && !c.exclusive ? kErrFileUnlocked : kErrFileInUse);
        EXPECT_EQ(where, p);
        for (auto& [f, b] : files) EXPECT_EQ(bytes_of(d / f), b) << f << " changed";
        EXPECT_EQ(files_in(d.path).size(), files.size());
      }
      int seen = holder.release();
      EXPECT_EQ(seen, int((may_run ? want : before).rows.size())) << "records the other process sees";

      State now = read_state(p);
      EXPECT_EQ(now.rows, may_run ? want.rows : before.rows);
      EXPECT_EQ(now.orders, fresh_orders(d / "t.dbf", now.defs));

      // With the other process gone, the operation goes through.
      if (!may_run) {
        Session s2(72);
        EXPECT_NO_THROW(c.run(s2.use(p, "T", {c.exclusive, false, false, false}), d.path));
        s2.close_all();
        State after = read_state(p);
        EXPECT_EQ(after.rows, want.rows);
        EXPECT_EQ(after.tags, want.tags);
        EXPECT_EQ(after.orders, fresh_orders(d / "t.dbf", after.defs));
      }
    }
  }
}
