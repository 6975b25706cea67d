// The whole transfer under I/O faults and under a second process holding a
// new-year table: the run ends with a clear message and a report naming the
// rewritten tables, no new-year table is left half written, the previous
// year's installation is never written, and a later run succeeds.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "install_util.h"
#include "platform/ui_scripted.h"
#include "demo/demo.h"
#include "yearmove/dump.h"
#include "yearmove/precheck.h"
#include "yearmove/snapshot.h"
#include "yearmove/startup.h"

namespace fs = std::filesystem;
using xb::io::Fault;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A fresh folder, in memory when the machine has /dev/shm (the runs sync
// every rewrite), removed with everything in it at the end.
struct ScratchDir {
  explicit ScratchDir(const std::string& tag) {
    std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/ym_" + tag + "_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;
};

// Every file under root with its size and hash, by relative path.
std::map<std::string, std::pair<size_t, uint64_t>> hash_tree(const std::string& root) {
  std::map<std::string, std::pair<size_t, uint64_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string b = slurp(e.path().string());
    out[fs::relative(e.path(), root).string()] = {b.size(), fnv1a(b)};
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Opens every table under root with our reader, checks that the header's
// record count fits the file, and walks the table and each of its tags.
// Returns the problems found ("" when none); *tables gets the count checked.
std::string check_tables(const std::string& root, int* tables = nullptr) {
  std::string problems;
  int n = 0;
  xb::Session& s = xb::session(61);
  s.set_deleted(false);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || lower(e.path().extension().string()) != ".dbf") continue;
    const std::string path = e.path().string();
    const std::string rel = fs::relative(e.path(), root).string();
    try {
      xb::UseOptions uo;
      uo.read_only = true;
      xb::WorkArea& w = s.use(path, "CHK", uo);
      const xb::Table& t = w.table();
      const uint32_t count = t.record_count();
      // The records the header claims are all in the file.
      const std::string head = slurp(path).substr(0, 12);
      const uint16_t hlen = uint16_t(uint8_t(head[8]) | uint8_t(head[9]) << 8);
      const uint16_t rlen = uint16_t(uint8_t(head[10]) | uint8_t(head[11]) << 8);
      const uint64_t need = uint64_t(hlen) + uint64_t(count) * rlen;
      if (uint64_t(fs::file_size(e.path())) < need)
        problems += rel + ": " + std::to_string(count) + " records claimed, file too short\n";
      uint32_t seen = 0;
      for (w.go_top(); !w.eof(); w.skip()) ++seen;
      if (seen != count) problems += rel + ": " + std::to_string(seen) + " of " + std::to_string(count) + " walked\n";
      for (const xb::IndexTag& tag : xb::index_tags(w)) {
        if (!tag.usable) {
          problems += rel + " tag " + tag.name + ": " + tag.problem + "\n";
          continue;
        }
        xb::set_order(w, tag.name);
        uint32_t in_tag = 0;
        for (w.go_top(); !w.eof() && in_tag <= count; w.skip()) ++in_tag;
        // A tag with a filter or a unique key lists fewer; else every record.
        if (tag.for_expr.empty() && !tag.unique ? in_tag != count : in_tag > count)
          problems += rel + " tag " + tag.name + ": " + std::to_string(in_tag) + " keys for " +
                      std::to_string(count) + " records\n";
      }
      ++n;
    } catch (const xb::Error& err) {
      problems += rel + ": error " + std::to_string(err.code()) + " " + err.describe() + "\n";
    }
    s.close("CHK");
  }
  xb::release_session(61);
  if (tables) *tables = n;
  return problems;
}

// Files left beside the tables by an interrupted rewrite (the backups in
// ZAL and the run's own files of the working folder aside).
std::vector<std::string> leftovers(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string name = lower(e.path().filename().string());
    std::string ext = lower(e.path().extension().string());
    if (ext == ".dbf" || ext == ".cdx" || ext == ".fpt" || ext == ".cfg" || ext == ".log" || name == "chyby.!!!" ||
        name == "prevod.inf" || name == "prevod.lck" || lower(fs::relative(e.path(), root).string()).rfind("zal/", 0) == 0)
      continue;
    out.push_back(fs::relative(e.path(), root).string());
  }
  return out;
}

// The new year's tables (data and settings folders) as text, by file name:
// every record, those marked deleted too, every field by its value. The IDs
// a run gives (a type letter, "_" and nine characters from the clock) are
// renamed in the order they appear, so that two runs that carried the same
// compare equal, links from the journal included.
std::map<std::string, std::string> contents(const std::string& new_root) {
  static const std::regex given("[PBDO]_[0-9A-Z]{9}");
  std::map<std::string, std::string> ids;
  std::map<std::string, std::string> out;
  std::vector<std::string> files;
  for (const char* dir : {"DATA", "DATA_NAST"})
    for (const auto& e : fs::directory_iterator(new_root + "/" + dir))
      if (lower(e.path().extension().string()) == ".dbf") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  for (const std::string& path : files) {
    const std::string rel = lower(fs::relative(path, new_root).string());
    std::string text;
    try {
      xb::OpenOptions o;
      o.read_only = true;
      auto t = xb::Table::open(path, o);
      std::string rec(size_t(t->record_length()), ' ');
      for (uint32_t r = 1; r <= t->record_count(); ++r) {
        t->read_record(r, rec.data());
        text += xb::Table::is_deleted(rec.data()) ? "*" : " ";
        for (int i = 0; i < t->field_count(); ++i) {
          const xb::Field& f = t->fields()[size_t(i)];
          std::string v = f.is_memo() ? t->memo_text(rec.data(), i) : t->get(rec.data(), i).to_display();
          while (!v.empty() && v.back() == ' ') v.pop_back();
          if (std::regex_match(v, given)) {
            auto it = ids.emplace(v, "#" + std::to_string(ids.size())).first;
            v = it->second;
          }
          text += "|" + v;
        }
        text += "\n";
      }
    } catch (const xb::Error& e) {
      text = "error " + std::to_string(e.code()) + ": " + e.what();
    }
    out[rel] = text;
  }
  return out;
}

// Every table of got as in want; the first differing line of each is told.
void expect_same_tables(const std::map<std::string, std::string>& want, const std::map<std::string, std::string>& got,
                        const std::string& what) {
  for (const auto& [rel, text] : want) {
    auto it = got.find(rel);
    if (it == got.end()) {
      ADD_FAILURE() << what << ": " << rel << " is missing";
      continue;
    }
    if (it->second == text) continue;
    std::istringstream a(text), b(it->second);
    std::string la, lb;
    int line = 0;
    while (true) {
      ++line;
      bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
      if (ea && eb) break;
      if (ea || eb || la != lb) {
        ADD_FAILURE() << what << ": " << rel << " differs at record " << line << "\n want: " << (ea ? "(end)" : la)
                      << "\n got:  " << (eb ? "(end)" : lb);
        break;
      }
    }
  }
  for (const auto& [rel, text] : got)
    if (!want.count(rel)) ADD_FAILURE() << what << ": " << rel << " is there, and not after a clean run";
}

struct Outcome {
  int status = -1;
  std::string out;     // what the batch UI printed
  std::string report;  // the report in memory
  std::string log;     // prevod.log as written
  double seconds = 0;
  int64_t calls = 0;  // mutating calls of the run
  bool fired = false;  // the injected fault happened
  std::string call;    // the kind of call it hit
  std::vector<std::pair<int64_t, std::string>> marks;  // calls before each box
};

// The batch UI that also notes the mutating-call count at every wait window
// and message box: the boundaries of the run's steps and tables.
class MarkingUi : public ui::ScriptedUi {
 public:
  explicit MarkingUi(std::ostream& out) : ScriptedUi(Policy::Batch(out)), base_(xb::io::mutating_calls()) {}
  void wait_window(const std::string& text, ui::Wait how) override {
    marks.emplace_back(xb::io::mutating_calls() - base_, text);
    if (on_wait) on_wait(text);
    ScriptedUi::wait_window(text, how);
  }
  // Called at every wait window with its text.
  std::function<void(const std::string&)> on_wait;
  int message_box(const std::string& text, int type, const std::string& caption,
                  const std::string& icon_file) override {
    marks.emplace_back(xb::io::mutating_calls() - base_, text);
    if (on_box) on_box(text);
    return ScriptedUi::message_box(text, type, caption, icon_file);
  }
  // Called at every message box with its text.
  std::function<void(const std::string&)> on_box;
  std::vector<std::pair<int64_t, std::string>> marks;

 private:
  int64_t base_;
};

// One unattended run in the new-year folder of an installation under root
// (with --again: a new year already carried into is carried again).
Outcome run_batch(const std::string& root, int64_t fault_at = 0, Fault kind = Fault::None,
                  const std::function<void(ym::StartOptions&)>& more = nullptr,
                  const std::function<void(const std::string&)>& on_wait = nullptr,
                  const std::function<void(const std::string&)>& on_box = nullptr) {
  Outcome o;
  xb::paths::reset_drives();
  xb::paths::set_drive('C', root);
  xb::session(1).close_all();
  xb::session(1).set_deleted(true);
  std::ostringstream out;
  MarkingUi batch(out);
  batch.on_wait = on_wait;
  batch.on_box = on_box;
  ym::StartOptions opt;
  opt.work_dir = root + "/qb_soft/jx2015";
  opt.batch = true;
  opt.again = true;
  if (more) more(opt);
  ym::Report rep;
  const int64_t before = xb::io::mutating_calls();
  if (fault_at > 0) xb::io::inject_fault(fault_at, kind);
  auto t0 = std::chrono::steady_clock::now();
  o.status = ym::run_transfer(batch, opt, &rep);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  o.fired = fault_at > 0 && !xb::io::fault_pending();
  if (o.fired) o.call = xb::io::fault_call();
  xb::io::clear_fault();
  o.calls = xb::io::mutating_calls() - before;
  xb::paths::reset_drives();
  o.out = out.str();
  o.marks = std::move(batch.marks);
  o.report = rep.text();
  o.log = slurp(opt.work_dir + "/prevod.log");
  return o;
}

// A pristine demo written once; each run works on a copy of it.
class TransferFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pristine_ = new ScratchDir("tfaults_demo");
    ym::write_demo(pristine_->path);
    old_hashes_ = new std::map<std::string, std::pair<size_t, uint64_t>>(
        hash_tree(pristine_->path + "/qb_soft/jx2014v9"));
  }
  static void TearDownTestSuite() {
    delete old_hashes_;
    delete pristine_;
  }
  // A fresh installation in its own folder.
  static std::unique_ptr<ScratchDir> fresh() {
    auto d = std::make_unique<ScratchDir>("tfaults_run");
    fs::copy(pristine_->path, d->path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return d;
  }
  static std::string old_root(const std::string& root) { return root + "/qb_soft/jx2014v9"; }
  static std::string new_root(const std::string& root) { return root + "/qb_soft/jx2015"; }
  // The previous year's files are byte for byte those of the demo.
  static void expect_old_unchanged(const std::string& root, const std::string& what) {
    auto now = hash_tree(old_root(root));
    EXPECT_EQ(now.size(), old_hashes_->size()) << what;
    for (const auto& [rel, h] : *old_hashes_) {
      auto it = now.find(rel);
      if (it == now.end()) {
        ADD_FAILURE() << what << ": " << rel << " of the previous year is gone";
      } else if (it->second != h) {
        ADD_FAILURE() << what << ": " << rel << " of the previous year was written";
      }
    }
  }

  static ScratchDir* pristine_;
  static std::map<std::string, std::pair<size_t, uint64_t>>* old_hashes_;
  std::map<std::string, std::pair<size_t, uint64_t>> before_;
};
ScratchDir* TransferFaults::pristine_ = nullptr;
std::map<std::string, std::pair<size_t, uint64_t>>* TransferFaults::old_hashes_ = nullptr;

TEST_F(TransferFaults, CleanRunsWriteNothingOfThePreviousYear) {
  auto dir = fresh();
  Outcome first = run_batch(dir->path);
  ASSERT_EQ(first.status, 0) << first.out;
  expect_old_unchanged(dir->path, "first clean run");
  int tables = 0;
  EXPECT_EQ(check_tables(new_root(dir->path), &tables), "");
  EXPECT_GT(tables, 30);
  EXPECT_EQ(leftovers(new_root(dir->path)), std::vector<std::string>{});
  // A second run over the new year's tables of the first carries the same
  // again: nothing doubled.
  const auto once = contents(new_root(dir->path));
  Outcome second = run_batch(dir->path);
  ASSERT_EQ(second.status, 0) << second.out;
  expect_old_unchanged(dir->path, "second clean run");
  EXPECT_EQ(check_tables(new_root(dir->path)), "");
  expect_same_tables(once, contents(new_root(dir->path)), "second clean run");
  std::printf("clean run: %lld mutating calls, %.2f s; again: %lld calls, %.2f s\n",
              static_cast<long long>(first.calls), first.seconds, static_cast<long long>(second.calls),
              second.seconds);
}

// The fault points of a run of `calls` mutating calls: every k-th call,
// the first and last calls around each box the run showed (where its steps
// and tables begin), and the last calls of the run (the report's write).
std::vector<int64_t> fault_points(const Outcome& clean, int64_t spread) {
  // YM_FAULT_SPREAD makes a denser sweep (a long run, by hand).
  if (const char* e = std::getenv("YM_FAULT_SPREAD")) spread = std::max<int64_t>(spread, std::atoll(e));
  std::set<int64_t> at;
  const int64_t k = std::max<int64_t>(1, clean.calls / spread);
  for (int64_t n = 1; n <= clean.calls; n += k) at.insert(n);
  int64_t last = -1000;
  for (const auto& mark : clean.marks) {
    const int64_t m = mark.first;
    if (m - last < 40) continue;  // one boundary for a burst of boxes
    last = m;
    for (int64_t d : {-1, 0, 1, 2}) at.insert(m + d + 1);
  }
  for (int64_t d = 0; d < 6; ++d) at.insert(clean.calls - d);
  std::vector<int64_t> out;
  for (int64_t n : at)
    if (n >= 1 && n <= clean.calls) out.push_back(n);
  return out;
}

const char* kind_name(Fault f) {
  return f == Fault::DiskFull ? "disk full" : f == Fault::IoError ? "I/O error" : "short write";
}

// Runs the transfer once for every point over a copy of base, with the
// fault kinds in turn, and checks what each run left; then a run without
// faults over the same folder.
// After each faulted run (the new year put back), the run again leaves
// every new-year table as the clean run left it (clean).
void sweep(const std::function<std::unique_ptr<ScratchDir>()>& fresh, const std::vector<int64_t>& points,
           const std::function<void(const std::string&, const std::string&)>& expect_old_unchanged,
           const std::map<std::string, std::string>& clean) {
  const Fault kinds[] = {Fault::DiskFull, Fault::IoError, Fault::ShortWrite};
  int i = 0;
  for (int64_t at : points) {
    const Fault kind = kinds[i++ % 3];
    const std::string what = "fault (" + std::string(kind_name(kind)) + ") at call " + std::to_string(at);
    SCOPED_TRACE(what);
    auto d = fresh();
    Outcome f = run_batch(d->path, at, kind);
    // A run over a filled year makes a few calls more or less (lock waits,
    // names): a point past its end is no fault at all.
    if (!f.fired) continue;
    // A rename that fails after a replace was decided is finished on the
    // spot (as the next open would): the run goes on, and what it left is
    // checked like any other.
    const bool recovered = f.status == ym::kExitDone && f.call == "rename_over";
    if (recovered) {
      expect_old_unchanged(d->path, what);
      EXPECT_EQ(check_tables(d->path + "/qb_soft/jx2015"), "");
      expect_same_tables(clean, contents(d->path + "/qb_soft/jx2015"), what);
      continue;
    }
    EXPECT_EQ(f.status, ym::kExitEarly) << f.call << "\n" << f.report;
    const std::string cause = kind == Fault::IoError ? "Input/output error" : "disk space";
    // A failed write of the report leaves an older prevod.log, if any.
    const bool log_failed = f.out.find("Protokol prevod.log nelze zapsat") != std::string::npos;
    if (log_failed || f.log.empty()) {
      // The fault hit the report's own write: that is told.
      EXPECT_NE(f.out.find("Protokol prevod.log nelze zapsat"), std::string::npos) << f.out;
    } else {
      EXPECT_EQ(f.log, f.report);
      const size_t end = f.log.rfind("\nkonec: ");
      ASSERT_NE(end, std::string::npos) << f.log;
      const std::string ending = f.log.substr(end + 8);
      EXPECT_TRUE(ending.rfind("předčasně ukončeno", 0) == 0 || ending.rfind("dokončeno s chybami", 0) == 0) << ending;
      EXPECT_NE(f.log.find("\npřepsáno: "), std::string::npos) << f.log;
      // Every table the report calls rewritten is whole (checked below).
      // A run that had begun writing put the new year back, and said so.
      if (f.log.find("== záloha nového roku") != std::string::npos &&
          f.log.find("předčasně ukončeno: záloha nového roku") == std::string::npos) {
        EXPECT_NE(ending.find("nový rok byl vrácen"), std::string::npos) << ending;
      }
    }
    // The operator was told what failed.
    EXPECT_NE(f.out.find(cause), std::string::npos) << f.report;
    expect_old_unchanged(d->path, what);
    EXPECT_EQ(check_tables(d->path + "/qb_soft/jx2015"), "") << f.call << "\n" << f.report;

    Outcome again = run_batch(d->path);
    EXPECT_EQ(again.status, ym::kExitDone) << again.report;
    expect_old_unchanged(d->path, what + ", run again");
    EXPECT_EQ(check_tables(d->path + "/qb_soft/jx2015"), "");
    expect_same_tables(clean, contents(d->path + "/qb_soft/jx2015"), what + ", run again");
    if (::testing::Test::HasFailure()) return;  // the first broken point tells enough
  }
}

TEST_F(TransferFaults, FaultAtEveryStepOfAFirstRun) {
  auto dir = fresh();
  Outcome clean = run_batch(dir->path);
  ASSERT_EQ(clean.status, 0) << clean.report;
  std::vector<int64_t> points = fault_points(clean, 80);
  auto t0 = std::chrono::steady_clock::now();
  sweep([] { return fresh(); }, points, expect_old_unchanged, contents(new_root(dir->path)));
  std::printf("first run: %lld mutating calls, %zu fault points, %.1f s\n", static_cast<long long>(clean.calls),
              points.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

// The same over a new year that a first run has filled: every table is
// rewritten over one that is whole.
TEST_F(TransferFaults, FaultAtEveryStepOfARunAgain) {
  auto base = fresh();
  ASSERT_EQ(run_batch(base->path).status, 0);
  const std::string base_path = base->path;
  auto copy = [&] {
    auto d = std::make_unique<ScratchDir>("tfaults_again");
    fs::copy(base_path, d->path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return d;
  };
  auto probe = copy();
  Outcome clean = run_batch(probe->path);
  ASSERT_EQ(clean.status, 0) << clean.report;
  std::vector<int64_t> points = fault_points(clean, 30);
  auto t0 = std::chrono::steady_clock::now();
  sweep(copy, points, expect_old_unchanged, contents(new_root(probe->path)));
  std::printf("run again: %lld mutating calls, %zu fault points, %.1f s\n", static_cast<long long>(clean.calls),
              points.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

// ---- Early ends and runs again ---------------------------------------------

// A table file of folder found without regard to letter case.
std::string table_in(const std::string& folder, const std::string& name) {
  for (const auto& e : fs::directory_iterator(folder))
    if (lower(e.path().filename().string()) == lower(name) + ".dbf") return e.path().string();
  return folder + "/" + lower(name) + ".dbf";
}

// The new year's files but the run's own (the report, the folder's lock),
// as the checks before the first write must leave them.
std::map<std::string, std::pair<size_t, uint64_t>> new_year_files(const std::string& root) {
  auto h = hash_tree(root);
  h.erase("prevod.log");
  h.erase("prevod.lck");
  return h;
}

// A table held by another program from the moment the run shows a wait
// window: the step that opens it ends the run, the new year is put back;
// once it is let go, a run again carries the same as one clean run.
TEST_F(TransferFaults, TableHeldAtEachStepThenRunAgain) {
  auto base = fresh();
  ASSERT_EQ(run_batch(base->path).status, 0);
  const auto clean = contents(new_root(base->path));
  for (const char* t : {"data_nast/uzivatel.dbf", "data_nast/prg_nast.dbf", "data_nast/firmy.dbf"})
    ASSERT_FALSE(clean.count(t) == 0 || clean.at(t).empty()) << t;
  struct Case {
    const char* wait;   // the wait window at which the table is taken
    const char* table;  // a table of the new data folder
  };
  const Case cases[] = {
      {"Číselníky", "DOD"}, {"POKLADNA", "HLAKNIF"}, {"BANKA", "PLATBY"},
      {"FAKTURY", "FAKTURY"}, {"FAKTURY", "OPISY"}, {"Převádím bankovní účty", "AFM"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string("held ") + c.table + " at " + c.wait;
    SCOPED_TRACE(what);
    auto d = fresh();
    const std::string data = new_root(d->path) + "/DATA";
    std::unique_ptr<xb::Table> held;
    Outcome f = run_batch(d->path, 0, Fault::None, nullptr, [&](const std::string& text) {
      if (held || text != c.wait) return;
      xb::OpenOptions o;
      o.exclusive = true;
      held = xb::Table::open(table_in(data, c.table), o);
    });
    ASSERT_TRUE(held) << f.out;
    held.reset();
    EXPECT_EQ(f.status, ym::kExitEarly) << f.report;
    EXPECT_NE(f.report.find("nový rok byl vrácen do stavu před převodem"), std::string::npos) << f.report;
    EXPECT_NE(f.out.find("Nový rok byl vrácen do stavu před převodem"), std::string::npos) << f.out;
    // Put back as it was: nothing of the new year but the run's own files.
    EXPECT_EQ(fs::exists(data) ? std::distance(fs::directory_iterator(data), fs::directory_iterator()) : 0, 0);
    expect_old_unchanged(d->path, what);
    Outcome again = run_batch(d->path);
    ASSERT_EQ(again.status, ym::kExitDone) << again.report;
    // The users, program settings and companies among them.
    expect_same_tables(clean, contents(new_root(d->path)), what + ", run again");
  }
}

// A previous-year table damaged: the run refuses before writing; with the
// table whole again, a run carries what one clean run carries.
TEST_F(TransferFaults, DamagedPreviousYearTableThenRunAgain) {
  auto base = fresh();
  ASSERT_EQ(run_batch(base->path).status, 0);
  const auto clean = contents(new_root(base->path));
  const std::pair<const char*, const char*> cases[] = {
      {"FAKTURY", "Tabulka FAKTURY minulého roku je poškozená (chyba 2091)"},
      {"HLAKNIF", "Tabulka HLAKNIF minulého roku je poškozená (chyba 2091)"},
      {"DOD", "Tabulku DOD minulého roku nelze otevřít (chyba 15)"},  // its header cut
  };
  for (const auto& [table, told] : cases) {
    SCOPED_TRACE(table);
    auto d = fresh();
    const std::string path = table_in(old_root(d->path) + "/data", table);
    const std::string whole = slurp(path);
    fs::resize_file(path, whole.size() / 2);
    Outcome f = run_batch(d->path);
    EXPECT_EQ(f.status, ym::kExitEarly);
    EXPECT_NE(f.out.find(told), std::string::npos) << f.out;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole;
    Outcome again = run_batch(d->path);
    ASSERT_EQ(again.status, ym::kExitDone) << again.report;
    expect_same_tables(clean, contents(new_root(d->path)), std::string(table) + " whole again");
  }
}

// The new year cannot be put back after an early end (a file of the
// snapshot is away): the note stays, the operator is told, and the next run
// puts it back first.
TEST_F(TransferFaults, PutBackThatFailsIsFinishedByTheNextRun) {
  auto d = fresh();
  ASSERT_EQ(run_batch(d->path).status, 0);
  const auto clean = contents(new_root(d->path));
  const std::string work = new_root(d->path);
  std::unique_ptr<xb::Table> held;
  std::string away, aside = d->path + "/away.dbf";
  // A run again with PLATBY held from BANKA on: the bank step ends it. As
  // its end is told, the snapshot's copy of DOD (which the code-list step
  // rewrote) goes away.
  Outcome f = run_batch(
      d->path, 0, Fault::None, nullptr,
      [&](const std::string& text) {
        if (held || text != "BANKA") return;
        xb::OpenOptions o;
        o.exclusive = true;
        held = xb::Table::open(table_in(work + "/DATA", "PLATBY"), o);
      },
      [&](const std::string& text) {
        if (text.rfind("Převod byl ukončen v kroku", 0) != 0 || !away.empty()) return;
        std::string note = slurp(work + "/prevod.zal");
        std::string snap = note.substr(note.find('\t') + 1);
        snap = snap.substr(0, snap.find('\n'));
        away = table_in(snap + "/0", "DOD");
        fs::rename(away, aside);
      });
  held.reset();
  ASSERT_FALSE(away.empty());
  ASSERT_EQ(f.status, ym::kExitEarly);
  EXPECT_NE(f.out.find("nový rok se nepodařilo vrátit do stavu před převodem"), std::string::npos) << f.out;
  EXPECT_NE(f.report.find("vrátí ho příští běh z"), std::string::npos) << f.report;
  EXPECT_TRUE(fs::exists(work + "/prevod.zal"));
  fs::rename(aside, away);
  Outcome next = run_batch(d->path);
  ASSERT_EQ(next.status, ym::kExitDone) << next.report;
  EXPECT_NE(next.out.find("Předchozí převod v této složce nedoběhl do konce."), std::string::npos) << next.out;
  expect_same_tables(clean, contents(work), "after the put-back at the next run");
}

// Every check before the first write: its message, exit 1, and the new
// year's files as they were. All problems are told at once.
TEST_F(TransferFaults, ChecksBeforeTheFirstWrite) {
  struct Case {
    const char* name;
    std::function<void(const std::string& root, ym::StartOptions&)> set_up;
    std::vector<std::string> told;
  };
  std::vector<std::unique_ptr<xb::Table>> holds;
  auto hold = [&](const std::string& path, bool exclusive) {
    xb::OpenOptions o;
    o.exclusive = exclusive;
    holds.push_back(xb::Table::open(path, o));
  };
  auto cut = [](const std::string& path, uintmax_t size) { fs::resize_file(path, size); };
  const std::vector<Case> cases = {
      {"settings folder typo",
       [](const std::string&, ym::StartOptions& o) { o.old_settings = "c:\\qb_soft\\jx2014v9\\data_nastx"; },
       {"Složka uživatelů minulého roku /", "/qb_soft/jx2014v9/data_nastx/ neexistuje."}},
      {"data folder typo", [](const std::string&, ym::StartOptions& o) { o.old_data = "c:\\qb_soft\\jx2014v9\\dat"; },
       {"Složka dat minulého roku /", "/qb_soft/jx2014v9/dat/ neexistuje."}},
      // The folder the operator expects is named first, then its fallback.
      {"no previous year", [](const std::string& root, ym::StartOptions&) { fs::remove_all(old_root(root)); },
       {"Složka dat minulého roku /", "/qb_soft/jx2014v9/data/ (ani náhradní /",
        "/qb_soft/jx2014w/data/) neexistuje.", "/qb_soft/jx2014v9/data_nast/ (ani náhradní /"}},
      {"table missing",
       [](const std::string& root, ym::StartOptions&) { fs::remove(table_in(old_root(root) + "/data", "DODF")); },
       {"chybí tabulka DODF."}},
      {"invoices cut mid-file",
       [&](const std::string& root, ym::StartOptions&) {
         std::string p = table_in(old_root(root) + "/data", "FAKTURY");
         cut(p, fs::file_size(p) * 2 / 3);
       },
       {"Tabulka FAKTURY minulého roku je poškozená (chyba 2091): hlavička uvádí 360 záznamů, soubor"}},
      {"memo file cut",
       [&](const std::string& root, ym::StartOptions&) { cut(old_root(root) + "/data/opisy.fpt", 700); },
       {"Tabulka OPISY minulého roku je poškozená: memo pole", "leží mimo soubor opisy.fpt."}},
      {"index damaged",
       [&](const std::string& root, ym::StartOptions&) {
         std::ofstream(old_root(root) + "/data/meny.cdx", std::ios::binary | std::ios::trunc) << std::string(1024, 'x');
       },
       {"Tabulk", "MENY minulého roku"}},
      {"previous-year table held",
       [&](const std::string& root, ym::StartOptions&) { hold(table_in(old_root(root) + "/data", "PLATBY"), false); },
       {"Tabulku PLATBY minulého roku", "právě používá jiný program nebo stanice."}},
      {"new-year table held",
       [&](const std::string& root, ym::StartOptions&) {
         fs::create_directories(new_root(root) + "/DATA");
         fs::copy_file(table_in(old_root(root) + "/data", "POKLADNA"), new_root(root) + "/DATA/POKLADNA.DBF");
         hold(new_root(root) + "/DATA/POKLADNA.DBF", false);
       },
       {"Tabulku POKLADNA nového roku", "právě používá jiný program nebo stanice."}},
      {"run in the previous year's installation",
       [](const std::string& root, ym::StartOptions& o) { o.work_dir = old_root(root); },
       {"je instalací minulého roku nebo leží uvnitř ní"}},
      {"no room", [](const std::string&, ym::StartOptions&) { ym::set_free_space_override(uint64_t(5) << 20); },
       {"Na disku nového roku", "je volných 5 MB, převod potřebuje asi"}},
      {"two problems at once",
       [&](const std::string& root, ym::StartOptions& o) {
         o.old_settings = "c:\\nikde";
         std::string p = table_in(old_root(root) + "/data", "POKLADNA");
         cut(p, fs::file_size(p) - 700);
       },
       {"Složka uživatelů minulého roku /", "/nikde/ neexistuje.", "Tabulka POKLADNA minulého roku je poškozená"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = fresh();
    std::string work = new_root(d->path);
    Outcome f = run_batch(d->path, 0, Fault::None, [&](ym::StartOptions& o) {
      c.set_up(d->path, o);
      work = o.work_dir;
      before_ = new_year_files(work);
    });
    ym::set_free_space_override(std::nullopt);
    holds.clear();
    EXPECT_EQ(f.status, ym::kExitEarly) << f.report;
    EXPECT_NE(f.out.find("Převod nelze spustit, nic nebylo zapsáno:"), std::string::npos) << f.out;
    for (const std::string& t : c.told) EXPECT_NE(f.out.find(t), std::string::npos) << t << "\n" << f.out;
    EXPECT_NE(f.report.find("konec: předčasně ukončeno, odmítnuto:"), std::string::npos) << f.report;
    EXPECT_EQ(new_year_files(work), before_);
  }
}

// A second transfer in the same working folder refuses at once, naming the
// workstation and the time the first began.
TEST_F(TransferFaults, ASecondRunMeanwhileRefuses) {
  auto d = fresh();
  const std::string work = new_root(d->path);
  const auto before = new_year_files(work);
  ym::RunLock first;
  ASSERT_TRUE(first.acquire(work + "/prevod.lck", "STANICE7", "24.12.2026 10:00:00", nullptr));
  Outcome f = run_batch(d->path);
  EXPECT_EQ(f.status, ym::kExitEarly);
  EXPECT_NE(f.out.find("V této pracovní složce právě běží jiný převod (stanice a začátek: STANICE7, 24.12.2026 10:00:00)"),
            std::string::npos)
      << f.out;
  EXPECT_EQ(new_year_files(work), before);
  first.release();
  EXPECT_EQ(run_batch(d->path).status, ym::kExitDone);
}

// Unattended, a new year already carried into is carried again only with
// --again.
TEST_F(TransferFaults, ACarriedYearIsCarriedAgainOnlyWhenAsked) {
  auto d = fresh();
  ASSERT_EQ(run_batch(d->path).status, 0);
  const auto before = new_year_files(new_root(d->path));
  Outcome f = run_batch(d->path, 0, Fault::None, [](ym::StartOptions& o) { o.again = false; });
  EXPECT_EQ(f.status, ym::kExitEarly);
  EXPECT_NE(f.out.find("Převod do tohoto roku už proběhl dne "), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("Znovu jej spustí volba --again."), std::string::npos) << f.out;
  EXPECT_EQ(new_year_files(new_root(d->path)), before);
}

// Run, the new year gets documents and journal lines of its own, the
// previous year changes a carried document and gets a new one; run again:
// nothing doubled, the new year's rows kept, the changed document current.
TEST_F(TransferFaults, RunAgainReplacesWhatItCarriedAndKeepsTheNewYearsRows) {
  using ymtest::C;
  using ymtest::N;
  auto d = fresh();
  ASSERT_EQ(run_batch(d->path).status, 0);
  const std::string data = new_root(d->path) + "/DATA", old = old_root(d->path) + "/data";
  const std::string pokl = table_in(data, "POKLADNA"), hk = table_in(data, "HLAKNIF");
  const std::string faktury = table_in(data, "FAKTURY"), opisy = table_in(data, "OPISY");
  const uint32_t pokl1 = ymtest::record_count(pokl), hk1 = ymtest::record_count(hk);
  const uint32_t fa1 = ymtest::record_count(faktury), op1 = ymtest::record_count(opisy);
  const auto old_ids = ymtest::column(pokl, "ID");
  ASSERT_FALSE(old_ids.empty());
  const std::string changed = old_ids.front();

  // The new year's own rows.
  ymtest::append_rows(pokl, {{{"ID", C("P_NOVY00001")}, {"OBDPO", N(201502)}, {"CVUPO", N(900)}, {"OZNPO", C("01")},
                              {"CASPOP", N(150)}}});
  ymtest::append_rows(hk, {{{"OBDOBI", N(201502)}, {"DTYP", C("PP")}, {"DID", C("P_NOVY00001")}, {"MD", N(150)},
                            {"UCET", N(21100100)}},
                           // booked in the new year to a carried document
                           {{"OBDOBI", N(201501)}, {"DTYP", C("PV")}, {"DID", C(changed)}, {"DAL", N(1)},
                            {"UCET", N(39500000)}}});
  // The previous year: a carried document changed, a new one.
  {
    xb::OpenOptions o;
    o.exclusive = true;
    auto t = xb::Table::open(table_in(old, "POKLADNA"), o);
    std::string rec(size_t(t->record_length()), ' ');
    int id = t->field_index("ID"), naz = t->field_index("NAZ2PO");
    for (uint32_t r = 1; r <= t->record_count(); ++r) {
      t->read_record(r, rec.data());
      std::string v = t->get(rec.data(), id).str;
      while (!v.empty() && v.back() == ' ') v.pop_back();
      if (v != changed) continue;
      t->set(rec.data(), naz, xb::Value::Char("Opraveno v minulém roce"));
      t->write_record(r, rec.data());
    }
    t->flush();
  }
  ymtest::append_rows(table_in(old, "POKLADNA"), {{{"ID", C("P_STARY0001")}, {"OBDPO", N(201501)}, {"CVUPO", N(901)},
                                                   {"OZNPO", C("01")}, {"CASPOV", N(70)}}});
  ymtest::append_rows(table_in(old, "HLAKNIF"), {{{"OBDOBI", N(201501)}, {"DTYP", C("PV")}, {"DID", C("P_STARY0001")},
                                                  {"DAL", N(70)}, {"UCET", N(21100100)}}});

  Outcome again = run_batch(d->path);
  ASSERT_EQ(again.status, ym::kExitDone) << again.report;
  EXPECT_EQ(ymtest::record_count(pokl), pokl1 + 2);
  EXPECT_EQ(ymtest::record_count(hk), hk1 + 3);
  EXPECT_EQ(ymtest::record_count(faktury), fa1);
  EXPECT_EQ(ymtest::record_count(opisy), op1);
  // Every document once.
  for (const std::string& table : {pokl, faktury, opisy}) {
    auto ids = ymtest::column(table, "ID");
    std::set<std::string> once(ids.begin(), ids.end());
    EXPECT_EQ(once.size(), ids.size()) << table;
  }
  auto ids = ymtest::column(pokl, "ID");
  EXPECT_NE(std::find(ids.begin(), ids.end(), "P_NOVY00001"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "P_STARY0001"), ids.end());
  bool current = false;
  for (const ymtest::Row& r : ymtest::read_rows(pokl))
    if (r.at("ID").str.rfind(changed, 0) == 0) current = r.at("NAZ2PO").str.rfind("Opraveno v minulém roce", 0) == 0;
  EXPECT_TRUE(current);
  auto dids = ymtest::column(hk, "DID");
  EXPECT_EQ(std::count(dids.begin(), dids.end(), "P_NOVY00001"), 1);
  EXPECT_EQ(std::count(dids.begin(), dids.end(), "P_STARY0001"), 1);
  auto accounts = ymtest::column(hk, "UCET");
  EXPECT_EQ(std::count(accounts.begin(), accounts.end(), "39500000"), 1);
  EXPECT_EQ(check_tables(new_root(d->path)), "");
}

// A run again with steps switched off leaves their tables, and a later run
// still knows what the first run carried into them.
TEST_F(TransferFaults, StepsSwitchedOffInARunAgainStayKnown) {
  auto d = fresh();
  ASSERT_EQ(run_batch(d->path).status, 0);
  const auto once = contents(new_root(d->path));
  ASSERT_EQ(run_batch(d->path, 0, Fault::None, [](ym::StartOptions& o) {
              o.off = {"iq_pokl", "iq_fa"};
            }).status,
            0);
  Outcome third = run_batch(d->path);
  ASSERT_EQ(third.status, 0) << third.report;
  expect_same_tables(once, contents(new_root(d->path)), "after a run with steps off and a full one");
}

// `yearmove dump` of a table cut short shows what the file holds and says
// that the table is damaged.
TEST_F(TransferFaults, DumpOfATableCutShort) {
  auto d = fresh();
  std::string p = table_in(old_root(d->path) + "/data", "POKLADNA");
  const uint32_t all = ymtest::record_count(p);
  fs::resize_file(p, fs::file_size(p) - 1000);
  std::ostringstream out, err;
  EXPECT_EQ(ym::run_dump({p}, out, err), 1);
  EXPECT_NE(out.str().find("Damaged: Error 2091: the table is damaged"), std::string::npos) << out.str();
  EXPECT_NE(err.str().find("the header counts " + std::to_string(all) + " records"), std::string::npos) << err.str();
  EXPECT_NE(out.str().find("\n1 "), std::string::npos);  // the records that are there
}

// A run killed (kill -9, a power cut) at 30 points over a moderately large
// installation; then a plain run (no --again) puts the new year back first,
// says so, and leaves it as one clean run does. YM_KILL_POINTS sets another
// number of points.
TEST(TransferKilled, KilledAtThirtyPointsThenAPlainRun) {
  ScratchDir pristine("tkill_demo");
  ym::DemoSize size;
  size.invoices = 6000;
  size.cash = 3000;
  size.bank = 3000;
  size.journal_lines = 30000;
  size.copies = 1500;
  size.copy_items = 6000;
  ym::write_demo(pristine.path, size);
  auto copy = [&] {
    auto d = std::make_unique<ScratchDir>("tkill_run");
    fs::copy(pristine.path, d->path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return d;
  };
  auto probe = copy();
  Outcome clean = run_batch(probe->path);
  ASSERT_EQ(clean.status, 0) << clean.report;
  const auto want = contents(probe->path + "/qb_soft/jx2015");
  int points = 30;
  if (const char* e = std::getenv("YM_KILL_POINTS")) points = std::max(1, std::atoi(e));
  // Half the points over the whole run, half over the document steps, where
  // the large tables are rewritten in few calls.
  int64_t docs = 1;
  for (const auto& [calls, text] : clean.marks)
    if (text == "POKLADNA") {
      docs = calls + 1;
      break;
    }
  std::set<int64_t> at_calls;
  const int half = std::max(1, points / 2);
  for (int i = 0; i < half; ++i) at_calls.insert(1 + (clean.calls - 1) * i / std::max(1, half - 1));
  for (int i = 0; int(at_calls.size()) < points && i < 4 * points; ++i)
    at_calls.insert(docs + (clean.calls - docs) * i / std::max(1, points - half - 1));
  auto t0 = std::chrono::steady_clock::now();
  size_t killed = 0;
  for (const int64_t at : at_calls) {
    const std::string what = "killed at call " + std::to_string(at);
    SCOPED_TRACE(what);
    auto d = copy();
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      run_batch(d->path, at, Fault::Crash);
      _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // A run makes a few calls more or less (lock waits, names): a point past
    // its end kills nothing.
    if (WIFEXITED(st)) continue;
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "the run was not killed";
    ++killed;
    const std::string work = d->path + "/qb_soft/jx2015";
    const bool noted = fs::exists(work + "/prevod.zal");
    // Killed after the transfer was recorded (writing its report): the new
    // year is carried, and a plain run refuses to carry it again.
    const bool carried = !noted && fs::exists(work + "/prevod.inf");
    Outcome next = run_batch(d->path, 0, Fault::None, [](ym::StartOptions& o) { o.again = false; });
    if (carried) {
      EXPECT_EQ(next.status, ym::kExitEarly);
      EXPECT_NE(next.out.find("Převod do tohoto roku už proběhl"), std::string::npos) << next.out;
    } else {
      ASSERT_EQ(next.status, ym::kExitDone) << next.report;
    }
    if (noted) {
      EXPECT_NE(next.out.find("Předchozí převod v této složce nedoběhl do konce."), std::string::npos);
    }
    expect_same_tables(want, contents(work), what);
    EXPECT_EQ(check_tables(work + "/DATA"), "");
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GE(killed + 2, at_calls.size());
  std::printf("killed runs: %zu of %zu points over %lld mutating calls, %.1f s\n", killed, at_calls.size(),
              static_cast<long long>(clean.calls),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace
