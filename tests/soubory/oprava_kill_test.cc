// The structure rebuild under stops it cannot clean up after: a failing disk
// at every mutating call, another process holding the table, and a real
// kill -9 of a process in the middle of rebuilding a large table. Each time
// no visible record is lost, the tags agree with the records, and a later
// run ends with the new structure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"
#include "soubory/oprava.h"
#include "tests/soubory/repair_env.h"
#include "soubory/soubory.h"
#include "tests/engine/faults_fixture.h"

namespace soubory {
namespace {

namespace fs = std::filesystem;
using xb::Value;

// The working folder of the repair tests.
struct Env : RepairEnv {
  Env() : RepairEnv("ym_oprkill") {}
  std::string meny() const { return dir + "/DATA/MENY.dbf"; }
  // The rebuild can leave the table open in session 1, so it is closed there whatever the result,
  // before look() opens the same file through a session of its own.
  bool repair() {
    bool ok = oprstru(qb(), "MENY");
    xb::session(1).close_all();
    return ok;
  }
};

// MENY of an older version: ZEME narrower, a memo and an extra field that go
// away, and the tags of the dictionary already there.
void make_old_meny(const std::string& path, int rows) {
  xb::create_table(path, {{"ZEME", 'C', 10, 0}, {"MENA", 'C', 3, 0}, {"KURS", 'N', 8, 3},
                          {"POZN", 'M', 4, 0}, {"EXTRA", 'C', 5, 0}});
  {
    auto t = xb::Table::open(path, {true, false, {}});
    const size_t rl = size_t(t->record_length());
    // Whole records collect here and go out in blocks of about 1 MiB, so 200000 rows do not take
    // one append each. Dividing by the record length is exact because no partial record ever
    // enters the buffer.
    std::string buf;
    for (int i = 1; i <= rows; ++i) {
      std::string rec = t->blank_record();
      t->set(rec.data(), 0, Value::Char("Z" + std::to_string(i)));
      t->set(rec.data(), 1, Value::Char(i % 7 ? "EUR" : "USD"));
      // Eighths fit three decimals exactly: row 999 gives 124.875 and row 1000 starts again at 0.
      t->set(rec.data(), 2, Value::Number(i % 1000 / 8.0, 3));
      // Rows 1, 51, 101 and so on carry a memo. None is a multiple of ten, so no memo belongs to a
      // row marked deleted below.
      if (i % 50 == 1) t->set_memo(rec.data(), 3, "poznámka " + std::to_string(i));
      t->set(rec.data(), 4, Value::Char("x"));
      // Every tenth row is marked deleted: 60 rows leave 54 visible, 200000 leave 180000.
      if (i % 10 == 0) rec[0] = '*';
      buf += rec;
      if (buf.size() >= (1u << 20)) {
        t->append_raw(buf.data(), uint32_t(buf.size() / rl));
        buf.clear();
      }
    }
    if (!buf.empty()) t->append_raw(buf.data(), uint32_t(buf.size() / rl));
    t->flush();
  }
  // The tags are built after the block above has closed its Table, so they cover every record
  // appended there.
  xb::Session s(96);
  xb::WorkArea& w = s.use(path, "M", {true, false, false, false});
  xb::build_tags(w, {{"MENA", "MENA", "", false, false, false},
                     {"ZEME", "ZEME", "", false, false, false},
                     {"DEL", "DELETED()", "", false, false, false}});
  s.close_all();
}

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// What a reopen shows: visible records by ZEME (with the memo while the old
// structure stands), whether the structure is the new one, and whether every
// tag traverses as a fresh build would.
struct Seen {
  // The key is the trimmed ZEME, which make_old_meny() keeps unique, so a lost record shows as a
  // missing key and the size of the map is the number of visible records.
  std::map<std::string, std::string> visible;
  bool new_structure = false;
  bool tags_ok = false;
  size_t tags = 0;
};

Seen look(const std::string& path) {
  Seen r;
  xb::Session s(97);
  xb::WorkArea& w = s.use(path, "M", {true, false, false, false});
  xb::Table& t = w.table();
  // The old table has five fields and a ZEME of 10. The count is tested first, so the access to
  // the second field stays in range.
  r.new_structure = t.field_count() == 4 && t.field_index("MNOZST") == 2 && t.fields()[1].len == 20;
  int memo = t.field_index("POZN");
  std::string rec(size_t(t.record_length()), ' ');
  for (uint32_t n = 1; n <= t.record_count(); ++n) {
    t.read_record(n, rec.data());
    if (xb::Table::is_deleted(rec.data())) continue;
    // Without a POZN field the index is negative and the text stays empty, which is the form
    // without_memos() gives to the expected map.
    r.visible[trim(t.get(rec.data(), t.field_index("ZEME")).str)] = memo >= 0 ? t.memo_text(rec.data(), memo) : "";
  }
  std::vector<xb::TagDef> defs = xb::tag_defs(w);
  std::map<std::string, std::vector<uint32_t>> orders;
  // The orders must be collected while the work area is open; the comparison below needs just the
  // path and the definitions.
  for (const xb::TagDef& d : defs) orders[d.name] = faults::traverse(w, d.name);
  s.close_all();
  r.tags = defs.size();
  // This compares the tags the index has, so a tag that is absent altogether would not show here.
  // The tests that care check the count in `tags` as well.
  r.tags_ok = orders == faults::fresh_orders(path, defs);
  return r;
}

// The old records as the new structure shows them (no memo).
std::map<std::string, std::string> without_memos(std::map<std::string, std::string> m) {
  for (auto& [k, v] : m) v.clear();
  return m;
}

}  // namespace

TEST(OpravaFaults, FailingDiskAtEveryCallOfTheRebuild) {
  int64_t calls = 0;
  std::map<std::string, std::string> want;
  {
    Env env;
    make_old_meny(env.meny(), 60);
    want = look(env.meny()).visible;
    // Counting starts after the table is made, so `calls` covers the repair alone and gives the
    // upper bound for the fault positions below.
    int64_t start = xb::io::mutating_calls();
    ASSERT_TRUE(env.repair()) << env.log();
    calls = xb::io::mutating_calls() - start;
    Seen s = look(env.meny());
    ASSERT_TRUE(s.new_structure);
    ASSERT_EQ(s.visible, without_memos(want));
    ASSERT_TRUE(s.tags_ok);
    ASSERT_EQ(s.tags, 3u);
  }
  ASSERT_GT(calls, 10);
  for (xb::io::Fault kind : {xb::io::Fault::DiskFull, xb::io::Fault::IoError, xb::io::Fault::ShortWrite}) {
    for (int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE("fault " + std::to_string(int(kind)) + " at call " + std::to_string(n) + " of " +
                   std::to_string(calls));
      Env env;
      make_old_meny(env.meny(), 60);
      // The count to the n-th call starts here, after the set-up, so each position falls inside
      // the repair.
      xb::io::inject_fault(n, kind);
      bool ok = env.repair();
      // Cleared before the checks, so that a fault not yet reached cannot fire in look() or in the
      // second repair.
      xb::io::clear_fault();
      if (!ok) {
        // A short write is expected to be reported with the same text as a full disk.
        EXPECT_NE(env.log().find(kind == xb::io::Fault::IoError ? "Input/output error" : "Not enough disk space"),
                  std::string::npos)
            << env.log();
      }
      Seen s = look(env.meny());
      // Either structure is acceptable after a failure, but it must be complete: the old one still
      // with its memos, the new one without them.
      EXPECT_EQ(s.visible, s.new_structure ? without_memos(want) : want);
      EXPECT_TRUE(s.tags_ok);
      // Success implies the new structure, but the reverse is not demanded: a repair may report
      // failure after the new table is already in place.
      if (ok) {
        EXPECT_TRUE(s.new_structure);
      }
      // A later run ends with the new structure, nothing lost.
      EXPECT_TRUE(env.repair()) << env.log();
      Seen again = look(env.meny());
      EXPECT_TRUE(again.new_structure);
      EXPECT_EQ(again.visible, without_memos(want));
      EXPECT_TRUE(again.tags_ok);
      EXPECT_EQ(again.tags, 3u);
      // Once the later run succeeds, the old memo file and any working files of the failed run
      // must be gone too.
      for (const auto& de : fs::directory_iterator(env.dir + "/DATA")) {
        std::string f = de.path().filename().string();
        EXPECT_TRUE(f == "MENY.dbf" || f == "MENY.cdx") << "left in DATA: " << f;
      }
    }
  }
}

TEST(OpravaFaults, TableHeldByAnotherProcess) {
  enum Hold { kShared, kExclusive, kRecordLock, kFileLock };
  for (int hold : {kShared, kExclusive, kRecordLock, kFileLock}) {
    SCOPED_TRACE(hold);
    Env env;
    make_old_meny(env.meny(), 30);
    const Seen before = look(env.meny());
    // The child writes to `ready` once it holds the table and then blocks on `done`, so the repair
    // runs while the hold is in force.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 1;
      try {
        auto t = xb::Table::open(env.meny(), {hold == kExclusive, false, {}});
        // For the first two kinds the open itself is the hold; the other two open shared and add a
        // record or file lock.
        bool ok = (hold != kRecordLock || t->lock_record(2)) && (hold != kFileLock || t->lock_file());
        char c = ok ? 'r' : 'f';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        code = ok ? 0 : 1;
      } catch (...) {
        (void)!write(ready[1], "f", 1);
      }
      // _exit() keeps the child from running on into the parent's checks or its exit handlers.
      _exit(code);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'r');
    bool ok = env.repair();
    (void)!write(done[1], "x", 1);
    int st = 0;
    waitpid(pid, &st, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // Even a plain shared open elsewhere must make the repair give up, not just a lock.
    EXPECT_FALSE(ok);
    EXPECT_TRUE(env.has_message("QB.USE: Nepodařilo se otevřít soubor  " + env.meny()))
        << ::testing::PrintToString(env.ui.messages());
    Seen s = look(env.meny());
    EXPECT_FALSE(s.new_structure);
    EXPECT_EQ(s.visible, before.visible);
    EXPECT_TRUE(s.tags_ok);
    // The child has ended and its hold with it, so the same repair now goes through.
    EXPECT_TRUE(env.repair()) << env.log();
    Seen again = look(env.meny());
    EXPECT_TRUE(again.new_structure);
    EXPECT_EQ(again.visible, without_memos(before.visible));
    EXPECT_TRUE(again.tags_ok);
  }
}

TEST(OpravaFaults, KillDuringRebuildOfALargeTable) {
  Env env;
  const std::string master = env.dir + "/master";
  fs::create_directories(master);
  // The large table is built once and copied for each round.
  make_old_meny(master + "/MENY.dbf", 200000);
  const auto want = without_memos(look(master + "/MENY.dbf").visible);
  ASSERT_EQ(want.size(), 180000u);
  auto fresh_copy = [&] {
    // Everything is removed first, so leftovers of a killed round cannot influence the next one.
    for (const auto& de : fs::directory_iterator(env.dir + "/DATA")) fs::remove(de.path());
    for (const char* f : {"MENY.dbf", "MENY.fpt", "MENY.cdx"})
      fs::copy_file(master + "/" + f, env.dir + "/DATA/" + f);
  };
  // A child runs the rebuild; the parent kills it after `delay` (or waits).
  auto run_child = [&](std::chrono::microseconds delay, bool kill_it) {
    // Closed before the fork, so the child does not inherit a table the parent has open.
    xb::session(1).close_all();
    pid_t pid = fork();
    if (pid == 0) {
      bool ok = false;
      try {
        ok = oprstru(env.qb(), "MENY");
      } catch (...) {
      }
      _exit(ok ? 0 : 1);
    }
    if (kill_it) {
      std::this_thread::sleep_for(delay);
      kill(pid, SIGKILL);
    }
    int st = 0;
    // The raw status is returned, so the caller can tell a kill from a child that finished before
    // the signal came.
    waitpid(pid, &st, 0);
    return st;
  };

  fresh_copy();
  auto t0 = std::chrono::steady_clock::now();
  int st = run_child({}, false);
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ASSERT_TRUE(look(env.meny()).new_structure);

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int64_t> pick(0, took.count());
  int killed = 0;
  for (int round = 0; round < 6; ++round) {
    // The first round stops at half the measured time; the others pick a random moment, which the
    // trace prints because the seed differs between runs.
    auto delay = std::chrono::microseconds(round == 0 ? took.count() / 2 : pick(rng));
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us of " + std::to_string(took.count()));
    fresh_copy();
    st = run_child(delay, true);
    killed += WIFSIGNALED(st);
    Seen s = look(env.meny());
    // The memos are dropped on this side too, because the kill may have left either structure.
    EXPECT_EQ(without_memos(s.visible), want);
    EXPECT_TRUE(s.tags_ok);
    EXPECT_TRUE(env.repair()) << env.log();
    Seen again = look(env.meny());
    EXPECT_TRUE(again.new_structure);
    EXPECT_EQ(again.visible, want);
    EXPECT_TRUE(again.tags_ok);
  }
  // At least one kill must have landed, or the rounds would have tested nothing but complete
  // rebuilds.
  EXPECT_GT(killed, 0);
}

}  // namespace soubory
