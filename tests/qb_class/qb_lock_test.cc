// The lock registry QB_LOCK: registrations, their expiry after 300 seconds,
// releases, the engine's file lock where a folder has no registry, and real
// processes contending for one registration.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/session.h"
#include "qb_env_util.h"

using qbtest::QbEnv;

namespace {

const char* const kTryLater = "Pravděpodobně s ním pracuje jiný uživatel. Zkuste za chvíli.";

// The fields of one QB_LOCK row.
struct Row {
  std::string program, soubor, stanice;
  double uzivatel = 0, ds = 0;
  // The raw number of the date and time, so that it can be compared directly with
  // fixed_time(seconds).i64.
  int64_t cas = 0;
};

// Reads the registry through its own read-only open, outside any session, and so sees what has
// been written to the file. Deleted rows are not left out, so the size tells whether a row was
// reused or added.
std::vector<Row> lock_rows(const std::string& path) {
  xb::OpenOptions ro;
  ro.read_only = true;
  auto t = xb::Table::open(path, ro);
  std::vector<Row> rows;
  // Gives a buffer of exactly one record's length, which read_record then fills again for each
  // row.
  std::string rec = t->blank_record();
  for (uint32_t i = 1; i <= t->record_count(); ++i) {
    t->read_record(i, rec.data());
    Row r;
    r.program = qb_class::trim_text(t->get(rec.data(), 0).str);
    r.soubor = qb_class::trim_text(t->get(rec.data(), 1).str);
    r.uzivatel = t->get(rec.data(), 2).num;
    r.stanice = qb_class::trim_text(t->get(rec.data(), 3).str);
    r.ds = t->get(rec.data(), 4).num;
    r.cas = t->get(rec.data(), 5).i64;
    rows.push_back(r);
  }
  return rows;
}

// Rewrites only the time of one registration. The whole record is read and written back under its
// lock, so the other fields stay as they are.
void set_cas(const std::string& path, uint32_t recno, const xb::Value& cas) {
  auto t = xb::Table::open(path);
  // In a helper, a failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_TRUE(t->lock_record(recno));
  std::string rec = t->blank_record();
  t->read_record(recno, rec.data());
  t->set(rec.data(), 5, cas);
  t->write_record(recno, rec.data());
  t->unlock_all();
}

// A data folder with QB_LOCK and FAKTURY, and the users table.
void make_installation(const std::string& dir, bool registry = true) {
  namespace fs = std::filesystem;
  fs::create_directories(dir + "/DATA");
  fs::create_directories(dir + "/DATA_NAST");
  // Without this table the folder has no registry, and locking falls back to the engine's file
  // lock.
  if (registry) qb_class::create_qb_lock_table(dir + "/DATA/QB_LOCK.DBF");
  qbtest::make_people(dir + "/DATA/FAKTURY.DBF", {"F1", "F2"});
  xb::create_table(dir + "/DATA_NAST/UZIVATEL.DBF", {{"JM_CISLO", 'N', 5}, {"JM_UZIV", 'C', 20}});
  auto t = xb::Table::open(dir + "/DATA_NAST/UZIVATEL.DBF");
  std::string rec = t->blank_record();
  // User 1 is the only one with a name, so any other number is reported as unknown.
  t->set(rec.data(), 0, xb::Value::Number(1, 0));
  t->set(rec.data(), 1, xb::Value::Char("Novák"));
  t->append_record(rec.data());
}

// A folder with a registry, with FAKTURY open and the caller acting as user 1 on STANICE A. One
// process plays several holders by changing its station, user, data session and clock.
class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_installation(env.dir);
    qb.station = "STANICE A";
    qb_class::vars().set("uz_cislo", xb::Value::Number(1, 0));
    ASSERT_TRUE(qb.use("FAKTURY", "DATA\\FAKTURY"));
  }
  // Moves the clock to the given number of seconds from the fixed start time. It does not run on,
  // so the age of a registration is exact.
  void at(int64_t seconds) {
    qb.now = [seconds] { return qbtest::fixed_time(seconds); };
  }
  // Changes the station and the user but not the data session, which is part of the holder's
  // identity as well.
  void become(const std::string& station, int user) {
    qb.station = station;
    qb_class::vars().set("uz_cislo", xb::Value::Number(user, 0));
  }
  std::vector<Row> rows() { return lock_rows(env.path("DATA/QB_LOCK.DBF")); }
  const ui::Event* last_box() { return env.ui.last(ui::EventKind::kMessage); }

  QbEnv env{"lock"};
  // A reference into env, so env has to be declared before it.
  qb_class::QbProc& qb = env.qb();
};

TEST_F(LockTest, RegistrationIsInsertedAndRenewedByItsHolder) {
  ASSERT_TRUE(qb.z_flock("FAKTURY"));
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].program, "FIDAR");
  EXPECT_EQ(r[0].soubor, "FAKTURY");
  EXPECT_EQ(r[0].uzivatel, 1);
  EXPECT_EQ(r[0].stanice, "STANICE A");
  EXPECT_EQ(r[0].ds, 1);
  EXPECT_EQ(r[0].cas, qbtest::fixed_time().i64);
  ASSERT_TRUE(qb.loSeznam_QB_Lock);
  EXPECT_EQ(qb.loSeznam_QB_Lock->size(), 1u);

  at(10);
  EXPECT_TRUE(qb.z_flock());  // the current alias
  r = rows();
  ASSERT_EQ(r.size(), 1u);
  // The holder's second call writes the new time into the same row, which starts the 300 seconds
  // again.
  EXPECT_EQ(r[0].cas, qbtest::fixed_time(10).i64);
  EXPECT_EQ(qb.loSeznam_QB_Lock->size(), 1u);
  // The caller's alias is current again; QB_LOCK is closed; no box.
  auto& s = qb_class::current_session();
  EXPECT_EQ(s.current().alias(), "FAKTURY");
  EXPECT_EQ(s.open_areas().size(), 1u);
  EXPECT_EQ(last_box(), nullptr);
  // The table itself is not locked by the engine in registry mode.
  auto other = xb::Table::open(env.path("DATA/FAKTURY.DBF"));
  // Another open of the table can still lock the whole file, so the registration binds only those
  // who ask through z_flock.
  EXPECT_TRUE(other->lock_file());
}

TEST_F(LockTest, AnotherStationIsRefusedUntilTheRegistrationIsOlderThan300Seconds) {
  ASSERT_TRUE(qb.z_flock("FAKTURY"));
  become("STANICE B", 2);
  // Opened beforehand to show that the refusal closes a wait window that is still on the screen.
  env.ui.wait_window("Pracuji", ui::Wait::NoWait());
  // At exactly 300 seconds the registration still holds; from 301 it may be taken over.
  for (int s : {299, 300}) {
    at(s);
    EXPECT_FALSE(qb.z_flock("FAKTURY")) << s;
  }
  ASSERT_NE(last_box(), nullptr);
  // The time in the text is when the holder registered, not when the caller was refused.
  EXPECT_EQ(last_box()->text,
            "Soubor FAKTURY má zamčený uživatel č. 1.\nJméno uživatele: Novák\n"
            "Od: 01.02.2015 09:05:07\nNa stanici: STANICE A.");
  EXPECT_EQ(last_box()->caption, "Upozornění ...");
  EXPECT_EQ(last_box()->type, 16);
  EXPECT_EQ(env.ui.wait_text(), "");  // the wait window was cleared
  EXPECT_EQ(rows()[0].stanice, "STANICE A");

  size_t shown = env.ui.messages().size();
  EXPECT_FALSE(qb.z_flock("FAKTURY", true));  // quiet
  EXPECT_EQ(env.ui.messages().size(), shown);

  at(301);
  EXPECT_TRUE(qb.z_flock("FAKTURY"));
  auto r = rows();
  // The expired row is overwritten with the new holder, so the registry does not grow.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].stanice, "STANICE B");
  EXPECT_EQ(r[0].uzivatel, 2);
}

TEST_F(LockTest, UnknownHolderAndSameStationInAnotherSession) {
  // User 99 has no record in UZIVATEL, which the box must survive with a substitute name.
  become("STANICE C", 99);
  ASSERT_TRUE(qb.z_flock("FAKTURY"));
  become("STANICE A", 1);
  EXPECT_FALSE(qb.z_flock("FAKTURY"));
  EXPECT_NE(last_box()->text.find("\nJméno uživatele: (neznámý)\n"), std::string::npos);
  // Same user and station, other data session: not the holder's.
  become("STANICE C", 99);
  // Each data session has its own work areas, so FAKTURY has to be opened again before it can be
  // locked here.
  qb.datses = 2;
  ASSERT_TRUE(qb.use("FAKTURY", "DATA\\FAKTURY"));
  EXPECT_FALSE(qb.z_flock("FAKTURY", true));
}

TEST_F(LockTest, ReleaseFreesTheRowForAnyone) {
  ASSERT_TRUE(qb.z_flock("FAKTURY"));
  at(5);
  EXPECT_TRUE(qb.z_unlock("FAKTURY"));
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].program, "");
  EXPECT_EQ(r[0].stanice, "");
  EXPECT_EQ(r[0].uzivatel, 0);
  EXPECT_EQ(r[0].ds, 0);
  // A release keeps the row, blanks its holder and stamps the time of the release. The next caller
  // gets it at the same moment, so a row without a holder need not expire.
  EXPECT_EQ(r[0].cas, qbtest::fixed_time(5).i64);
  become("STANICE B", 2);
  EXPECT_TRUE(qb.z_flock("FAKTURY"));
  EXPECT_EQ(rows()[0].stanice, "STANICE B");
  // Someone else's live registration is left alone by z_unlock.
  become("STANICE A", 1);
  EXPECT_FALSE(qb.z_unlock("FAKTURY"));
  EXPECT_EQ(rows()[0].stanice, "STANICE B");
}

TEST_F(LockTest, UnlockOfAnUnregisteredTableSucceeds) {
  // No z_flock has run yet, so there is no list of registrations either; there is nothing to
  // release, and that counts as success.
  EXPECT_TRUE(qb.z_unlock("FAKTURY"));  // nothing registered in this run
  ASSERT_TRUE(qb.z_flock("FAKTURY"));
  qbtest::make_people(env.path("DATA/POKL.DBF"), {"P"});
  ASSERT_TRUE(qb.use("POKL", "DATA\\POKL"));
  // The registry now exists but has no row for POKL, which is a success too and leaves the row of
  // FAKTURY alone.
  EXPECT_TRUE(qb.z_unlock("POKL"));
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(LockTest, AliasOtherThanTheFileNameIsReleasedOnlyByUnlockAll) {
  ASSERT_TRUE(qb.use("FA", "DATA\\FAKTURY", false, false, false, true));
  ASSERT_TRUE(qb.z_flock("FA"));
  // The row is stored under the file's name, not the alias, which is why the release by alias
  // below finds nothing and still returns true.
  EXPECT_EQ(rows()[0].soubor, "FAKTURY");
  EXPECT_TRUE(qb.z_unlock("FA"));  // looks for a row "FA": none
  EXPECT_EQ(rows()[0].stanice, "STANICE A");
  qb.z_unlock_all();
  EXPECT_EQ(rows()[0].stanice, "");
}

TEST_F(LockTest, UnlockAllReleasesOtherSessionsOnlyWhenAsked) {
  ASSERT_TRUE(qb.z_flock("FAKTURY"));
  qbtest::make_people(env.path("DATA/POKL.DBF"), {"P"});
  qb.datses = 2;
  ASSERT_TRUE(qb.use("POKL", "DATA\\POKL"));
  ASSERT_TRUE(qb.z_flock("POKL"));
  // The third row gets a different station and user but the same data session 1, so a release that
  // compared only the session would free it by mistake.
  become("STANICE B", 2);
  qb.datses = 1;
  ASSERT_TRUE(qb.use("FAKTURY", "DATA\\FAKTURY"));  // already open: stays
  qbtest::make_people(env.path("DATA/BANKA.DBF"), {"B"});
  ASSERT_TRUE(qb.use("BANKA", "DATA\\BANKA"));
  ASSERT_TRUE(qb.z_flock("BANKA"));  // another holder's row
  become("STANICE A", 1);

  qb.z_unlock_all();  // session 1 only
  // The rows stand in the order of registration: FAKTURY by A in session 1, POKL by A in session
  // 2, BANKA by B in session 1.
  auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].stanice, "");
  EXPECT_EQ(r[1].stanice, "STANICE A");
  EXPECT_EQ(r[2].stanice, "STANICE B");
  // The flag widens the release to the holder's other data sessions, but not to other holders.
  qb.z_unlock_all(true);
  r = rows();
  EXPECT_EQ(r[1].stanice, "");
  EXPECT_EQ(r[2].stanice, "STANICE B");
}

TEST_F(LockTest, AnOpenQbLockAliasIsUsedAndLeftOpen) {
  ASSERT_TRUE(qb.use("QB_LOCK", "DATA\\QB_LOCK"));
  // Opening QB_LOCK made it current, so FAKTURY is selected again to check that z_flock returns to
  // it.
  qb_class::current_session().select("FAKTURY");
  ASSERT_TRUE(qb.z_flock("FAKTURY"));
  auto& s = qb_class::current_session();
  EXPECT_TRUE(s.used("QB_LOCK"));
  EXPECT_EQ(s.current().alias(), "FAKTURY");
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(LockTest, ABadRegistryIsLoggedAndRefused) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* logged;
  } cases[] = {
      {"garbage", [](const std::string& p) { std::ofstream(p) << "not a table"; }, "Chyba:   15 - "},
      {"other fields", [](const std::string& p) { xb::create_table(p, {{"SOUBOR", 'C', 20}}); }, "Chyba:   47 - "},
  };
  for (const auto& c : cases) {
    // The file of the previous case has to go before the next bad one is made.
    std::filesystem::remove(env.path("DATA/QB_LOCK.DBF"));
    c.make(env.path("DATA/QB_LOCK.DBF"));
    EXPECT_FALSE(qb.z_flock("FAKTURY")) << c.what;
    EXPECT_NE(env.log().find(c.logged), std::string::npos) << c.what << env.log();
    ASSERT_NE(last_box(), nullptr);
    EXPECT_EQ(last_box()->text.rfind("QB.USE: Nepodařilo se otevřít soubor  ", 0), 0u) << c.what;
    auto& s = qb_class::current_session();
    // The refused registry must not stay open, and the caller's alias must be current again.
    EXPECT_EQ(s.open_areas().size(), 1u) << c.what;
    EXPECT_EQ(s.current().alias(), "FAKTURY") << c.what;
  }
}

TEST(LockFallback, FolderWithoutRegistryUsesTheEngineFileLock) {
  QbEnv env("nolock");
  make_installation(env.dir, false);
  auto& qb = env.qb();
  ASSERT_TRUE(qb.use("FAKTURY", "DATA\\FAKTURY"));
  ASSERT_TRUE(qb.z_flock("FAKTURY"));
  // The list belongs to the registry, so it is not created when the engine's lock is used.
  EXPECT_FALSE(qb.loSeznam_QB_Lock);
  auto other = xb::Table::open(env.path("DATA/FAKTURY.DBF"));
  // The file lock covers each record, so a second open cannot lock even one until z_unlock.
  EXPECT_FALSE(other->lock_record(1));
  EXPECT_TRUE(qb.z_unlock("FAKTURY"));
  // This lock stays held on purpose of the next step: while it lasts, z_flock cannot get the whole
  // file.
  EXPECT_TRUE(other->lock_record(1));

  EXPECT_FALSE(qb.z_flock("FAKTURY", true));  // the quiet flag does not silence it
  const ui::Event* e = env.ui.last(ui::EventKind::kMessage);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->text, std::string("Soubor FAKTURY se nepodařilo uzamknout.\n\n") + kTryLater);
  EXPECT_EQ(e->caption, "Upozornění ...");
  EXPECT_EQ(e->type, 16);
  // An alias that is not open is refused too.
  EXPECT_FALSE(qb.z_flock("NENI"));
}

// --- Real processes -----------------------------------------------------------
//
// The test program re-runs itself with a filter on LockChild.Register and
// QB_CHILD_DIR set: that run registers DATA\FAKTURY of the folder as the
// station and user it is given and writes "1" or "0" and the box it saw to
// QB_CHILD_OUT.

TEST(LockChild, Register) {
  const char* dir = std::getenv("QB_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "played by the contention tests";
  // Wait for the start signal so that every child asks at the same moment.
  if (const char* go = std::getenv("QB_CHILD_GO"))
    while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Puts the engine into its starting state before this process opens anything of its own.
  qbtest::reset_engine();
  ui::ScriptedUi ui;
  qb_class::QbProc qb(ui, dir);
  qb.station = std::getenv("QB_CHILD_STATION");
  qb_class::vars().set("uz_cislo", xb::Value::Number(std::atoi(std::getenv("QB_CHILD_USER")), 0));
  // Waits between looking the row up and writing it, so that the processes overlap there. Without
  // the pause one could finish before the next begins, and the race would go untested.
  qb.after_lock_lookup = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  // A failed open is reported as 0 as well, so the box texts that follow are needed to tell the
  // two apart.
  bool ok = qb.use("FAKTURY", "DATA\\FAKTURY") && qb.z_flock("FAKTURY");
  std::ofstream out(std::getenv("QB_CHILD_OUT"));
  out << (ok ? "1" : "0") << "\n";
  for (const auto& m : ui.messages()) out << m << "\n";
}

// Starts this test program again as a child and returns its process id at once; the caller has to
// wait for it. The settings travel in the environment, which is changed only in the child after
// the fork.
pid_t spawn_child(const std::string& dir, const std::string& station, int user, const std::string& out,
                  const std::string& go = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QB_CHILD_DIR", dir.c_str(), 1);
    setenv("QB_CHILD_STATION", station.c_str(), 1);
    setenv("QB_CHILD_USER", std::to_string(user).c_str(), 1);
    setenv("QB_CHILD_OUT", out.c_str(), 1);
    if (!go.empty()) setenv("QB_CHILD_GO", go.c_str(), 1);
    int null = open("/dev/null", O_WRONLY);
    // Only standard output is silenced, so the child's test report does not mix with the parent's,
    // while error output stays visible.
    if (null >= 0) dup2(null, 1);
    const char* argv[] = {"qb_lock_test", "--gtest_filter=LockChild.Register", nullptr};
    execv("/proc/self/exe", const_cast<char* const*>(argv));
    // Reached only when execv fails. _exit skips the exit handlers and buffers copied from the
    // parent, and the callers notice 127 as a non-zero status.
    _exit(127);
  }
  return pid;
}

// Runs one child to its end and returns what it wrote. It gets no start signal and so asks at
// once.
std::string run_child(const std::string& dir, const std::string& station, int user) {
  std::string out = dir + "/child.out";
  pid_t pid = spawn_child(dir, station, user, out);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream f(out);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(LockProcesses, SecondProcessIsRefusedNamingTheFirstThenTakesAStaleRegistration) {
  QbEnv env("proc2");
  make_installation(env.dir);
  auto& qb = env.qb();
  // Under the fixed clock the row would be stamped with a time in 2015, and the child, which uses
  // the real time, would take it over as expired.
  qb.now = nullptr;  // the real clock, as the other process has
  qb.station = "STANICE A";
  qb_class::vars().set("uz_cislo", xb::Value::Number(1, 0));
  ASSERT_TRUE(qb.use("FAKTURY", "DATA\\FAKTURY"));
  ASSERT_TRUE(qb.z_flock("FAKTURY"));

  std::string got = run_child(env.dir, "STANICE B", 2);
  // The first line is the child's result; the box it saw follows.
  EXPECT_EQ(got.substr(0, 2), "0\n");
  EXPECT_NE(got.find("Soubor FAKTURY má zamčený uživatel č. 1.\nJméno uživatele: Novák\nOd: "), std::string::npos)
      << got;
  EXPECT_NE(got.find("\nNa stanici: STANICE A.\n"), std::string::npos) << got;

  // Left behind for more than 300 seconds: the other process takes it over.
  auto rows = lock_rows(env.path("DATA/QB_LOCK.DBF"));
  ASSERT_EQ(rows.size(), 1u);
  // A zero time is older than any limit, which spares the test a real wait of 300 seconds.
  set_cas(env.path("DATA/QB_LOCK.DBF"), 1, xb::Value::DateTime(0, 0));
  got = run_child(env.dir, "STANICE B", 2);
  // The whole output is compared, so the takeover must also happen without any box.
  EXPECT_EQ(got, "1\n");
  rows = lock_rows(env.path("DATA/QB_LOCK.DBF"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].stanice, "STANICE B");
  EXPECT_EQ(rows[0].uzivatel, 2);
}

TEST(LockProcesses, OfProcessesAskingAtOnceExactlyOneWins) {
  QbEnv env("race");
  make_installation(env.dir);
  const int n = 6;
  std::string go = env.dir + "/go";
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i)
    pids.push_back(spawn_child(env.dir, "STANICE " + std::to_string(i), 10 + i, env.dir + "/out" + std::to_string(i), go));
  // Gives the children time to start and reach their waiting loop. One that is late finds the file
  // already there and goes on without waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Creating this file is the signal; the children test only that it exists.
  std::ofstream(go).put('x');
  int winners = 0;
  for (int i = 0; i < n; ++i) {
    int status = 0;
    waitpid(pids[size_t(i)], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream f(env.dir + "/out" + std::to_string(i));
    std::string first;
    std::getline(f, first);
    // A comparison yields 0 or 1, so this counts the children whose first line reports success.
    winners += first == "1";
  }
  EXPECT_EQ(winners, 1);
  // The losers must leave no row behind: two rows for the same table would mean that two processes
  // had each added their own.
  EXPECT_EQ(lock_rows(env.path("DATA/QB_LOCK.DBF")).size(), 1u);
}

}  // namespace
