// The year transfer while another process holds a table of the new year:
// open shared, open exclusive, with a record lock or with the file lock.
// The run names the table and ends, nothing is left damaged, and a run
// after the other process let go succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "platform/ui_scripted.h"
#include "demo/demo.h"
#include "yearmove/startup.h"

namespace fs = std::filesystem;

namespace {

enum class Hold { kShared, kExclusive, kRecordLock, kFileLock };

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome run_batch(const std::string& root) {
  xb::paths::reset_drives();
  xb::paths::set_drive('C', root);
  xb::session(1).close_all();
  xb::session(1).set_deleted(true);
  xb::app_vars().clear();
  std::ostringstream out;
  ui::ScriptedUi batch(ui::ScriptedUi::Policy::Batch(out));
  ym::StartOptions opt;
  opt.work_dir = root + "/qb_soft/jx2015";
  opt.batch = true;
  opt.again = true;  // the later runs carry into a new year already carried into
  Outcome o;
  o.status = ym::run_transfer(batch, opt);
  o.out = out.str();
  xb::paths::reset_drives();
  return o;
}

struct Holder {
  pid_t pid = -1;
  int release = -1;  // closing it lets the child go
};

// A child that holds the table as asked until the parent closes the pipe.
Holder hold(const std::string& path, Hold how) {
  int ready[2], release[2];
  if (pipe(ready) != 0 || pipe(release) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(release[1]);
    char ok = 'n';
    try {
      xb::OpenOptions o;
      o.exclusive = how == Hold::kExclusive;
      auto t = xb::Table::open(path, o);
      bool held = true;
      if (how == Hold::kRecordLock) held = t->lock_record(1);
      if (how == Hold::kFileLock) held = t->lock_file();
      ok = held ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release[0], &c, 1);
    } catch (...) {
      (void)!write(ready[1], &ok, 1);
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char ok = 'n';
  (void)!read(ready[0], &ok, 1);
  close(ready[0]);
  if (ok != 'y') {
    close(release[1]);
    waitpid(pid, nullptr, 0);
    return {};
  }
  return {pid, release[1]};
}

void let_go(const Holder& h) {
  close(h.release);
  int status = 0;
  waitpid(h.pid, &status, 0);
}

// Every table of the new year opens and reads its records.
std::string check_tables(const std::string& data) {
  std::string bad;
  for (auto& e : fs::directory_iterator(data)) {
    std::string ext = e.path().extension().string();
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".dbf") continue;
    try {
      xb::Session s(77);
      xb::UseOptions uo;
      uo.read_only = true;
      xb::WorkArea& w = s.use(e.path().string(), "T", uo);
      uint32_t n = 0;
      for (w.go_top(); !w.eof(); w.skip()) ++n;
      if (n != w.reccount()) bad += e.path().filename().string() + " ";
      s.close_all();
    } catch (const xb::Error& err) {
      bad += e.path().filename().string() + ": " + err.what() + " ";
    }
  }
  return bad;
}

}  // namespace

class TransferContention : public ::testing::TestWithParam<Hold> {};

TEST_P(TransferContention, HeldTableIsNamedAndALaterRunSucceeds) {
  std::string dir = (fs::temp_directory_path() / "ym_contention_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  ym::DemoResult demo = ym::write_demo(dir);
  ASSERT_EQ(run_batch(dir).status, ym::kExitDone);  // the new year's tables exist now

  std::string pokl = xb::paths::native_path(demo.new_root + "/DATA/POKLADNA.DBF");
  ASSERT_TRUE(fs::exists(pokl));
  Holder child = hold(pokl, GetParam());
  ASSERT_GT(child.pid, 0);
  Outcome held = run_batch(dir);
  let_go(child);
  EXPECT_EQ(held.status, ym::kExitEarly) << held.out;
  EXPECT_NE(held.out.find("POKLADNA"), std::string::npos) << held.out;
  EXPECT_EQ(check_tables(demo.new_root + "/DATA"), "");

  Outcome later = run_batch(dir);
  EXPECT_EQ(later.status, ym::kExitDone) << later.out;
  EXPECT_EQ(check_tables(demo.new_root + "/DATA"), "");
  if (!HasFailure()) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

INSTANTIATE_TEST_SUITE_P(Holds, TransferContention,
                         ::testing::Values(Hold::kShared, Hold::kExclusive, Hold::kRecordLock, Hold::kFileLock));
