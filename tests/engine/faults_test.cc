// Whole-table operations under a failing disk: every mutating call of a
// pack, zap, tag build and append by name is made to fail in turn (full
// disk, I/O error, short write). Each time the operation reports the
// engine's error, and the table reopens with either all of its old records
// and tags or all of the new ones, its tags in the order a fresh build gives,
// no leftovers beside it, and a later run succeeds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/memo_access.h"
#include "engine/session.h"
#include "engine/tableops.h"
#include "tests/engine/faults_fixture.h"
#include "tests/engine/tmpdir.h"

using namespace xb;
namespace fs = std::filesystem;
using namespace faults;

namespace {

struct Op {
  const char* name;
  std::function<void(const std::string& dir)> run;
  bool repeatable;  // a second run from the new state gives the new state again
};

std::vector<Op> ops() {
  auto in_area = [](auto f) {
    return [f](const std::string& dir) {
      Session s(93);
      WorkArea& w = s.use(dir + "/t.dbf", "T", {true, false, false, false});
      f(w, dir);
      s.close_all();
    };
  };
  return {
      {"pack", in_area([](WorkArea& w, const std::string&) { pack(w); }), true},
      {"zap", in_area([](WorkArea& w, const std::string&) { zap(w); }), true},
      {"build_tags", in_area([](WorkArea& w, const std::string&) { build_tags(w, kNewTags); }), true},
      {"append_from", in_area([](WorkArea& w, const std::string& dir) { append_from_file(w.table(), dir + "/src.dbf"); }),
       false},
  };
}

int expected_code(io::Fault f) { return f == io::Fault::IoError ? kErrIoError : kErrDiskFull; }

const char* fault_name(io::Fault f) {
  switch (f) {
    case io::Fault::DiskFull: return "DiskFull";
    case io::Fault::IoError: return "IoError";
    case io::Fault::ShortWrite: return "ShortWrite";
    default: return "None";
  }
}

}  // namespace

class Faults : public ::testing::TestWithParam<size_t> {
 protected:
  void TearDown() override { io::clear_fault(); }
};

TEST_P(Faults, EveryFailingCallLeavesOldOrNewTable) {
  const Op op = ops()[GetParam()];
  SCOPED_TRACE(op.name);

  // A clean run: the old and new states and the number of mutating calls.
  TmpDir clean;
  make_fixture(clean.path);
  const State old_state = read_state(clean / "t.dbf");
  ASSERT_EQ(old_state.tags, tag_list(kOldTags));
  ASSERT_EQ(old_state.orders, fresh_orders(clean / "t.dbf", old_state.defs));
  const std::set<std::string> files_before = files_in(clean.path);
  int64_t start = io::mutating_calls();
  op.run(clean.path);
  const int64_t calls = io::mutating_calls() - start;
  const State new_state = read_state(clean / "t.dbf");
  ASSERT_GT(calls, 2);
  ASSERT_NE(old_state.rows == new_state.rows && old_state.tags == new_state.tags, true);
  ASSERT_EQ(new_state.orders, fresh_orders(clean / "t.dbf", new_state.defs));

  int failed_runs = 0;
  for (io::Fault kind : {io::Fault::DiskFull, io::Fault::IoError, io::Fault::ShortWrite}) {
    for (int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(fault_name(kind)) + " at call " + std::to_string(n) + " of " + std::to_string(calls));
      TmpDir d;
      make_fixture(d.path);
      io::inject_fault(n, kind);
      bool ok = true;
      std::string error;
      try {
        op.run(d.path);
      } catch (const Error& e) {
        ok = false;
        EXPECT_EQ(e.code(), expected_code(kind)) << e.describe();
        error = e.describe();
      }
      io::clear_fault();
      failed_runs += !ok;
      SCOPED_TRACE(ok ? "no error" : error);

      State st;
      try {
        st = read_state(d / "t.dbf");
      } catch (const Error& e) {
        ADD_FAILURE() << "table does not reopen: " << e.describe();
        continue;
      }
      bool is_old = st.rows == old_state.rows && st.tags == old_state.tags;
      bool is_new = st.rows == new_state.rows && st.tags == new_state.tags;
      EXPECT_TRUE(is_old || is_new) << "records " << st.rows.size() << " (old " << old_state.rows.size()
                                    << ", new " << new_state.rows.size() << "), tags "
                                    << ::testing::PrintToString(st.tags);
      if (ok) {
        EXPECT_TRUE(is_new);
      }
      EXPECT_EQ(st.orders, fresh_orders(d / "t.dbf", st.defs));
      EXPECT_EQ(files_in(d.path), files_before);

      // A later run goes through.
      EXPECT_NO_THROW(op.run(d.path));
      State again = read_state(d / "t.dbf");
      if (is_old || op.repeatable) {
        EXPECT_EQ(again.rows, new_state.rows);
        EXPECT_EQ(again.tags, new_state.tags);
      }
      EXPECT_EQ(again.orders, fresh_orders(d / "t.dbf", again.defs));
    }
  }
  EXPECT_GT(failed_runs, 0);
}

INSTANTIATE_TEST_SUITE_P(Ops, Faults, ::testing::Range<size_t>(0, 4), [](const auto& info) {
  return std::string(ops()[info.param].name);
});

// Syncs handed to a batch: a fault at the hand-over is told at once; the
// tables written read back whole after the batch has waited.
TEST(SyncBatch, HandsSyncsOverAndTellsFaultsAtOnce) {
  TmpDir d;
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    paths.push_back(d.path + "/s" + std::to_string(i) + ".dbf");
    create_table(paths.back(), {{"A", 'C', 8, 0}, {"M", 'M', 4, 0}});
  }
  {
    io::SyncBatch batch;
    for (size_t i = 0; i < paths.size(); ++i) {
      auto t = Table::open(paths[i], {true, false, {}});
      std::string rec = t->blank_record();
      t->set(rec.data(), 0, Value::Char("row" + std::to_string(i)));
      t->set_memo(rec.data(), 1, "memo " + std::to_string(i));
      t->append_record(rec.data());
      if (i == 2) {
        io::inject_fault(1, io::Fault::IoError);
        EXPECT_THROW(t->flush_later(), Error);
        io::clear_fault();
      }
      t->flush_later();
      t->close();
    }
    batch.wait();
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    auto t = Table::open(paths[i], {false, true, {}});
    ASSERT_EQ(t->record_count(), 1u);
    std::string rec(size_t(t->record_length()), '\0');
    t->read_record(1, rec.data());
    EXPECT_EQ(t->memo_text(rec.data(), 1), "memo " + std::to_string(i));
  }
}

// Held syncs: the same calls pass the fault gate as without them, a fault
// at one of them leaves the old file, and the commit syncs what was
// renamed under its new name, skips what was removed, and is one call.
// A few held files are synced one by one, many by one sync of their file
// system or (where that is not allowed) one by one on a few threads: the
// same calls every way.
TEST(HeldSyncs, CallsStayWhereTheyWereAndTheCommitIsOneCall) {
  struct Way {
    int many;
    bool whole;
  };
  for (const Way way : {Way{0, true}, Way{12, true}, Way{12, false}}) {
    const int many = way.many;
    SCOPED_TRACE(std::to_string(many) + " more files held, whole syncs " + (way.whole ? "allowed" : "not allowed"));
    io::HeldSyncs::allow_whole(way.whole);
    TmpDir d;
    const std::string held = d.path + "/held", other = d.path + "/other";
    io::make_dirs(held);
    io::make_dirs(other);
    const auto slurp = [](const std::string& p) {
      io::File f = io::File::open(p, io::File::kReadOnly);
      std::string s(size_t(f.size()), '\0');
      f.read_exact(0, s.data(), s.size());
      return s;
    };
    const auto calls_of = [](const std::function<void()>& work) {
      const int64_t before = io::mutating_calls();
      work();
      return io::mutating_calls() - before;
    };
    io::replace_file(held + "/a.txt", "old");
    const int64_t plain = calls_of([&] { io::replace_file(other + "/b.txt", "new b"); });
    {
      io::HeldSyncs syncs({held + "/"});
      EXPECT_EQ(calls_of([&] { io::replace_file(held + "/c.txt", "new c"); }), plain);
      for (int k = 0; k < many; ++k) io::replace_file(held + "/m" + std::to_string(k) + ".txt", std::to_string(k));
      // Every call of a write aside in turn: the target stays as it was.
      for (int64_t at = 1; at <= plain; ++at) {
        SCOPED_TRACE("fault at call " + std::to_string(at));
        io::inject_fault(at, io::Fault::IoError);
        EXPECT_THROW(io::replace_file(held + "/a.txt", "new a"), Error);
        io::clear_fault();
        EXPECT_EQ(slurp(held + "/a.txt"), "old");
      }
      io::replace_file(held + "/a.txt", "new a");
      {
        io::File f = io::File::create(held + "/gone.txt");
        f.write_at(0, "x", 1);
        f.sync();
      }
      io::remove_file(held + "/gone.txt");
      {
        io::File f = io::File::create(held + "/moved.tmp");
        f.write_at(0, "moved", 5);
        f.sync();
      }
      io::rename_over(held + "/moved.tmp", held + "/moved.txt");
      io::inject_fault(1, io::Fault::DiskFull);
      EXPECT_THROW(syncs.commit(), Error);
      io::clear_fault();
      EXPECT_EQ(calls_of([&] { syncs.commit(); }), 1);
      EXPECT_EQ(calls_of([&] { syncs.commit(); }), 0);  // nothing held any more
    }
    EXPECT_EQ(slurp(held + "/a.txt"), "new a");
    EXPECT_EQ(slurp(held + "/c.txt"), "new c");
    EXPECT_EQ(slurp(held + "/moved.txt"), "moved");
    if (many) {
      EXPECT_EQ(slurp(held + "/m" + std::to_string(many - 1) + ".txt"), std::to_string(many - 1));
    }
    EXPECT_FALSE(io::exists(held + "/gone.txt"));
  }
  io::HeldSyncs::allow_whole(true);
}

// A file put over another (swapped in, the old one removed) or where none
// was: the target holds the new bytes, nothing stays under the other name,
// an open of the old file still reads it, and each is one counted call; so
// is a scratch group of two.
TEST(RenameOver, LeavesTheNewFileAloneUnderItsName) {
  TmpDir d;
  const auto put = [](const std::string& p, const std::string& text) {
    io::File f = io::File::create(p);
    f.write_at(0, text.data(), text.size());
  };
  const auto slurp = [](const std::string& p) {
    io::File f = io::File::open(p, io::File::kReadOnly);
    std::string s(size_t(f.size()), '\0');
    f.read_exact(0, s.data(), s.size());
    return s;
  };
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "over a file" : "where none was");
    const std::string to = d / "t.dbf", from = io::temp_beside(to);
    io::remove_file(to);
    if (there) put(to, "old");
    std::optional<io::File> old;
    if (there) old.emplace(io::File::open(to, io::File::kReadOnly));
    put(from, "new");
    const int64_t before = io::mutating_calls();
    io::rename_over(from, to);
    EXPECT_EQ(io::mutating_calls() - before, 1);
    EXPECT_EQ(slurp(to), "new");
    EXPECT_FALSE(io::exists(from));
    if (old) {
      char b[3];
      old->read_exact(0, b, 3);
      EXPECT_EQ(std::string(b, 3), "old");
    }
  }
  put(d / "m.dbf", "old table");
  put(d / "m.fpt", "old memo");
  put(d / "m.new", "new table");
  put(d / "m.newfpt", "new memo");
  {
    io::ScratchWrites scratch;
    io::replace_group({{d / "m.new", d / "m.dbf"}, {d / "m.newfpt", d / "m.fpt"}});
  }
  EXPECT_EQ(slurp(d / "m.dbf"), "new table");
  EXPECT_EQ(slurp(d / "m.fpt"), "new memo");
  EXPECT_FALSE(io::exists(d / "m.new"));
  EXPECT_FALSE(io::exists(d / "m.newfpt"));
}

// Under an InPlaceCreates scope a file made where none was, in one of its
// folders and not under a name it leaves out, is written under its own name:
// a process killed while writing it leaves it there (for the work to put
// back), and a call that fails removes it. Elsewhere, under a name left out,
// and over a file that is there, it is written aside as before.
TEST(InPlaceCreates, NewFilesOfItsFoldersAreWrittenUnderTheirNames) {
  TmpDir d;
  fs::create_directories(d / "in");
  fs::create_directories(d / "out");
  const std::vector<std::string> folders{d / "in"}, skip{"keep.fpt"};
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> makes = {
      {"replace_file", [](const std::string& p) { io::replace_file(p, "bytes"); }},
      {"memo_create_aside", [](const std::string& p) { memo_create_aside(p); }},
  };
  const auto files_in = [](const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  };
  for (const auto& [what, make] : makes) {
    for (const auto& [path, in_place] : std::vector<std::pair<std::string, bool>>{
             {d / "in/t.fpt", true}, {d / "in/keep.fpt", false}, {d / "out/t.fpt", false}}) {
      SCOPED_TRACE(std::string(what) + " " + path);
      const std::string dir = fs::path(path).parent_path().string();
      // Killed at its first write (the second counted call, after the create).
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        io::InPlaceCreates scope(folders, skip);
        io::inject_fault(2, io::Fault::Crash);
        make(path);
        _exit(0);
      }
      int st = 0;
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
      EXPECT_EQ(io::exists(path), in_place);
      fs::remove_all(dir);
      fs::create_directories(dir);
      // Each call failing in turn leaves nothing behind; past them, the file.
      for (int n = 1;; ++n) {
        io::InPlaceCreates scope(folders, skip);
        io::inject_fault(n, io::Fault::DiskFull);
        try {
          make(path);
        } catch (const Error& e) {
          EXPECT_EQ(e.code(), kErrDiskFull);
          EXPECT_TRUE(files_in(dir).empty()) << "call " << n;
          continue;
        }
        io::clear_fault();
        EXPECT_EQ(files_in(dir), std::set<std::string>{fs::path(path).filename().string()});
        break;
      }
      // Over the file now there: swapped in, an open of the old one reads it.
      const io::File old = io::File::open(path, io::File::kReadOnly);
      char first = 0;
      old.read_exact(0, &first, 1);
      {
        io::InPlaceCreates scope(folders, skip);
        io::replace_file(path, "other");
      }
      char again = 0;
      old.read_exact(0, &again, 1);
      EXPECT_EQ(again, first);
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
  }
}

// A copy of a table with memos made again over an older copy: each failing
// call in turn leaves the older copy or the new one, whole with its memo
// file, and nothing beside them; a failure once the copy was decided is
// finished on the spot.
TEST(CopyTo, EveryFailingCallLeavesTheOldCopyOrTheNewWhole) {
  TmpDir d;
  make_fixture(d.path);
  const std::string copy = d / "c.dbf";
  Session s(94);
  WorkArea& w = s.use(d / "t.dbf", "T", {true, false, false, false});
  const auto copy_some = [&](bool all) {
    if (!all) w.set_filter([](WorkArea& a) { return a.get("K").as_double() < 20; });
    copy_to(w, copy);
    w.set_filter(nullptr);
  };
  copy_some(true);
  const State whole = read_state(copy, true);
  int fired = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    io::remove_file(copy);
    io::remove_file(d / "c.fpt");
    copy_some(false);
    const State older = read_state(copy, true);
    const std::set<std::string> files = files_in(d.path);
    io::inject_fault(n, io::Fault::DiskFull);
    try {
      copy_some(true);
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), kErrDiskFull);
    }
    const bool past_end = io::fault_pending();
    io::clear_fault();
    if (past_end) break;
    ++fired;
    const State now = read_state(copy, true);
    EXPECT_TRUE(now.rows == older.rows || now.rows == whole.rows);
    EXPECT_EQ(files_in(d.path), files);
  }
  EXPECT_GE(fired, 4);
}

static uint64_t inode_of(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
}

// An index set aside for a refill stays as a file where an InPlaceCreates
// scope covers its folder (the table naming no index meanwhile), and its
// build writes over it; a build that fails at any call is built whole by
// the next, with nothing left beside the table. Outside a scope the file
// goes with the drop.
TEST(IndexAside, KeptInPlaceUnderTheScopeAndWrittenOver) {
  for (int fault = 0; fault <= 4; ++fault) {
    SCOPED_TRACE("fault at call " + std::to_string(fault));
    TmpDir d;
    make_fixture(d.path);
    const std::set<std::string> files = files_in(d.path);
    const std::string cdx = d / "t.cdx";
    ASSERT_TRUE(io::exists(cdx));
    const auto inode = [&] { return inode_of(cdx); };
    const uint64_t kept = inode();
    io::InPlaceCreates scope({d.path}, {});
    Session s(95);
    WorkArea& w = s.use(d / "t.dbf", "T", {true, false, false, false});
    IndexAside ix;
    ix.drop(w);
    EXPECT_TRUE(io::exists(cdx));
    EXPECT_TRUE(w.table().header_names_no_index());
    for (int i = 0; i < 30; ++i) {
      w.append_blank();
      w.replace_many({{0, Value::Number(100 + i, 0)}, {1, Value::Char("nový " + std::to_string(i))}});
    }
    if (fault > 0) io::inject_fault(fault, io::Fault::DiskFull);
    try {
      ix.rebuild(w);
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), kErrDiskFull);
      EXPECT_TRUE(ix.dropped());
      io::clear_fault();
      ix.rebuild(w);
    }
    io::clear_fault();
    if (fault == 0) {
      EXPECT_EQ(inode(), kept);  // written over, not made anew
    }
    EXPECT_FALSE(ix.dropped());
    EXPECT_FALSE(w.table().header_names_no_index());
    EXPECT_EQ(check_index(w, 1000), "");
    s.close_all();
    EXPECT_EQ(files_in(d.path), files);
    EXPECT_EQ(read_state(d / "t.dbf").orders, fresh_orders(d / "t.dbf", kOldTags));
  }
  TmpDir d;
  make_fixture(d.path);
  Session s(96);
  WorkArea& w = s.use(d / "t.dbf", "T", {true, false, false, false});
  IndexAside ix;
  ix.drop(w);
  EXPECT_FALSE(io::exists(d / "t.cdx"));
  ix.rebuild(w);
  EXPECT_EQ(check_index(w, 1000), "");
  s.close_all();
}
