// The ZIP writer and reader of the backups: archives that stock tools read,
// volumes that are one archive cut into pieces, hostile archives refused,
// and a fault at any write leaving the old archive or the target folder
// whole.
#include "qb_class/zaloha_zip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "tests/engine/tmpdir.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // name -> bytes

// A missing file reads as an empty string, so a comparison fails instead of throwing; an absent
// file and an empty one look alike here.
std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
void spit(const std::string& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// The ordinary files of a folder, by name.
Files folder(const std::string& dir) {
  Files out;
  // A missing folder gives an empty map. Subfolders and names with a leading dot are left out, so
  // leftovers of those kinds need checks of their own.
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.')
      out[e.path().filename().string()] = slurp(e.path().string());
  return out;
}

// Data of table-like content: records of text and numbers with runs of
// blanks, compressible as the package's tables are, but not trivially.
std::string table_bytes(size_t n, unsigned seed) {
  // The standard fixes the output of mt19937, so a seed gives the same bytes on each run and a
  // failure can be repeated. Different seeds make swapped entries show.
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n);
  static const char* words[] = {"Novák", "faktura", "PRAHA", "1250", "Kč", "dodavatel", "311000", "0.00"};
  while (s.size() < n) {
    s += ' ';
    s += words[rng() % 8];
    s += std::string(rng() % 12, ' ');
    s += std::to_string(rng() % 100000);
  }
  // The loop overshoots by part of a record; the cut makes the size exact, down to the single
  // blank that n = 1 gives.
  s.resize(n);
  return s;
}

// Writes the files into dir and lists them as sources in name order.
std::vector<backup::SourceFile> make_folder(const std::string& dir, const Files& files) {
  fs::create_directories(dir);
  std::vector<backup::SourceFile> src;
  for (auto& [name, bytes] : files) {
    spit(dir + "/" + name, bytes);
    src.push_back({dir + "/" + name, name});
  }
  return src;
}

Files sample_files() {
  return {
      {"FAKTURY.DBF", table_bytes(3 * (1 << 20) + 12345, 1)},  // several chunks
      {"FAKTURY.CDX", table_bytes(70000, 2)},
      {"PRAZDNY.FPT", ""},
      {"KURZY.DBF", table_bytes(1, 3)},
      {"číselník.dbf", table_bytes(5000, 4)},
      {"RANDOM.FPT", [] {
         // Random bytes hardly compress, so this entry gains nothing from deflate. It stands
         // beside the other edge cases: an empty file, a file of one byte and a name outside
         // ASCII.
         std::mt19937 r(9);
         std::string s(200000, '\0');
         for (char& c : s) c = char(r());
         return s;
       }()},
  };
}

// Gives 0 only when the command succeeds. The command goes through the shell with paths put in
// unquoted, so the temporary folder's path must hold no blanks.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// The code stands between single quotes for the shell and may not contain one itself.
std::string py(const std::string& code) { return "python3 -c '" + code + "'"; }

TEST(ZipArchive, RoundTripIsByteIdenticalAndReadByStockTools) {
  TmpDir t;
  Files files = sample_files();
  auto src = make_folder(t / "data", files);
  backup::Summary s = backup::write_zip(src, t / "b.zip");
  EXPECT_EQ(s.entries, int(files.size()));
  EXPECT_LT(s.bytes_out, s.bytes_in);
  EXPECT_EQ(run("unzip -tq " + (t / "b.zip")), 0);
  // testzip() returns None when every entry reads back with the right CRC, and only then does the
  // script exit with 0.
  EXPECT_EQ(run(py("import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); sys.exit(z.testzip() is not None)") + " " +
                (t / "b.zip")),
            0);
  // Names are bare, in the order given.
  std::vector<backup::EntryInfo> es = backup::list_zip({t / "b.zip"});
  ASSERT_EQ(es.size(), src.size());
  for (size_t i = 0; i < es.size(); ++i) EXPECT_EQ(es[i].name, src[i].name);

  backup::ExtractSummary x = backup::extract_zip(t / "b.zip", t / "back");
  EXPECT_EQ(x.entries, int(files.size()));
  EXPECT_EQ(folder(t / "back"), files);
  EXPECT_FALSE(fs::exists(backup::staging_dir(t / "back")));
  // What unzip makes of it is the same.
  ASSERT_EQ(run("unzip -q " + (t / "b.zip") + " -d " + (t / "unz")), 0);
  EXPECT_EQ(folder(t / "unz"), files);
}

// Equal bytes mean that the data is placed by source order and not by which worker finishes first,
// and that the time of writing does not get into the archive.
TEST(ZipArchive, OneWorkerAndManyWriteTheSameArchive) {
  TmpDir t;
  auto src = make_folder(t / "data", sample_files());
  backup::WriteOptions one;
  one.threads = 1;
  backup::WriteOptions many;
  many.threads = 8;
  backup::write_zip(src, t / "1.zip", one);
  backup::write_zip(src, t / "8.zip", many);
  EXPECT_EQ(slurp(t / "1.zip"), slurp(t / "8.zip"));
}

TEST(ZipArchive, RestoreReplacesFilesOfAnyLetterCaseAndLeavesOthers) {
  TmpDir t;
  // The entry FAKTURY.DBF is matched to the existing faktury.dbf: the content is replaced and the
  // spelling on disk stays. With an exact match the two would lie side by side.
  auto src = make_folder(t / "data", {{"FAKTURY.DBF", "new rows"}, {"NOVY.DBF", "new table"}});
  backup::write_zip(src, t / "b.zip");
  make_folder(t / "target", {{"faktury.dbf", "old rows"}, {"JINY.TXT", "stays"}});
  backup::extract_zip(t / "b.zip", t / "target");
  EXPECT_EQ(folder(t / "target"),
            (Files{{"faktury.dbf", "new rows"}, {"NOVY.DBF", "new table"}, {"JINY.TXT", "stays"}}));
  // The files keep their times (to the two seconds of the format).
  auto age = [](const std::string& p) {
    return std::chrono::duration_cast<std::chrono::seconds>(fs::last_write_time(p).time_since_epoch()).count();
  };
  EXPECT_LE(std::abs(age(t / "target/NOVY.DBF") - age(t / "data/NOVY.DBF")), 2);

  // A folder where a file is to go: refused before anything is written.
  make_folder(t / "blocked", {{"faktury.dbf", "old rows"}});
  // FAKTURY.DBF comes first in the archive and could be restored; that it stays old shows that the
  // later target is examined before the first is replaced.
  fs::create_directories(t / "blocked/NOVY.DBF");
  EXPECT_THROW(backup::extract_zip(t / "b.zip", t / "blocked"), xb::Error);
  EXPECT_EQ(folder(t / "blocked"), (Files{{"faktury.dbf", "old rows"}}));
}

TEST(ZipArchive, VolumesAreOneArchiveCutIntoPieces) {
  TmpDir t;
  Files files = sample_files();
  auto src = make_folder(t / "data", files);
  fs::create_directories(t / "vol");
  backup::WriteOptions o;
  // Volumes are cut by size alone, wherever an entry happens to be. All but the last must be
  // filled to exactly 300000 bytes, and joining them in order must give an ordinary ZIP archive
  // again.
  o.volume_size = 300000;
  std::vector<int> volumes_seen;
  o.progress = [&](const backup::Progress& p) { volumes_seen.push_back(p.volume); };
  backup::Summary s =
      backup::write_zip_pieces(src, [&](int n) { return t / ("vol/ZAL_" + std::to_string(n) + ".CAB"); }, o);
  ASSERT_GT(s.pieces.size(), 3u);
  std::string whole;
  for (size_t i = 0; i < s.pieces.size(); ++i) {
    std::string b = slurp(s.pieces[i]);
    if (i + 1 < s.pieces.size()) {
      EXPECT_EQ(b.size(), o.volume_size);
    }
    EXPECT_LE(b.size(), o.volume_size);
    whole += b;
  }
  EXPECT_EQ(whole.size(), s.bytes_out);
  EXPECT_TRUE(std::is_sorted(volumes_seen.begin(), volumes_seen.end()));
  // Allows the last progress report to name the last volume but one.
  EXPECT_GE(volumes_seen.back(), int(s.pieces.size()) - 1);
  spit(t / "whole.zip", whole);
  EXPECT_EQ(run(py("import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); sys.exit(z.testzip() is not None)") + " " +
                (t / "whole.zip")),
            0);
  backup::extract_zip(s.pieces, t / "back");
  EXPECT_EQ(folder(t / "back"), files);
}

TEST(ZipArchive, EmptyFileListMakesAnEmptyArchive) {
  TmpDir t;
  // A backup of no files still makes an archive that lists and restores without error. folder() is
  // also empty for a folder that was never made, so the test leaves open whether the restore
  // creates it.
  backup::write_zip({}, t / "e.zip");
  EXPECT_TRUE(backup::list_zip({t / "e.zip"}).empty());
  backup::extract_zip(t / "e.zip", t / "back");
  EXPECT_TRUE(folder(t / "back").empty());
}

TEST(ZipArchive, SafeNames) {
  // A usable name is bare: no folder part in either slash style, no drive colon, no line break, no
  // leading dot. Blanks and letters outside ASCII pass.
  for (const char* ok : {"FAKTURY.DBF", "číselník.dbf", "a b", "X"}) EXPECT_TRUE(backup::safe_entry_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "/etc/x", "C:\\x", "C:x", "a/b", "a\\b", ".obnova", "a\nb"})
    EXPECT_FALSE(backup::safe_entry_name(bad)) << bad;
}

// Archives made by Python's zipfile the way an attacker would.
struct Hostile {
  // Names the case in failure messages.
  const char* what;
  const char* script;  // writes the archive to sys.argv[1]
};

// Each script writes a harmless OK.DBF first, and the target holds an OK.DBF of its own, so a
// restore that wrote entries as it met them would already have replaced it. The link entry carries
// the Unix mode 0o120777, a symbolic link, in the upper 16 bits of external_attr.
const Hostile kHostile[] = {
    {"parent folder", "z.writestr(\"OK.DBF\", \"x\"); z.writestr(\"../x\", \"evil\")"},
    {"absolute path", "z.writestr(\"OK.DBF\", \"x\"); z.writestr(\"/tmp/ym_evil_abs\", \"evil\")"},
    {"absolute path in /etc", "z.writestr(\"OK.DBF\", \"x\"); z.writestr(\"/etc/x\", \"evil\")"},
    {"drive letter", "z.writestr(\"OK.DBF\", \"x\"); z.writestr(\"C:\\\\x\", \"evil\")"},
    {"folder part", "z.writestr(\"OK.DBF\", \"x\"); z.writestr(\"sub/x\", \"evil\")"},
    {"symbolic link",
     "i = zipfile.ZipInfo(\"LINK.DBF\"); i.create_system = 3; i.external_attr = 0o120777 << 16; "
     "z.writestr(\"OK.DBF\", \"x\"); z.writestr(i, \"/etc/passwd\")"},
    {"twice in two letter cases", "z.writestr(\"OK.DBF\", \"x\"); z.writestr(\"ok.dbf\", \"y\")"},
};

std::string hostile_zip(const std::string& path, const char* body) {
  std::string script = "import zipfile,sys\nz = zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED)\n" +
                       std::string(body) + "\nz.close()\n";
  // The script goes into a file, so body needs no shell quoting. A failed Python run is reported
  // below and not taken for a refused archive.
  std::string sp = path + ".py";
  spit(sp, script);
  EXPECT_EQ(run("python3 " + sp + " " + path), 0) << body;
  return path;
}

// A sound archive of the given files, then damaged by `damage`.
std::string damaged_zip(const TmpDir& t, const std::function<void(std::string&)>& damage) {
  // The target in expect_refused has an A.DBF with other content, so a partly restored archive
  // would show there.
  auto src = make_folder(t / "src", {{"A.DBF", table_bytes(100000, 5)}, {"B.DBF", table_bytes(50000, 6)}});
  backup::write_zip(src, t / "d.zip");
  std::string b = slurp(t / "d.zip");
  damage(b);
  spit(t / "d.zip", b);
  return t / "d.zip";
}

// t must be fresh: t/x is where "../x" would land when unpacked into t/target, and a file left by
// another case would be blamed on this one. Besides the exception, the folder has to be byte for
// byte as before.
void expect_refused(const std::string& archive, const TmpDir& t, const std::string& what) {
  Files before = {{"A.DBF", "old a"}, {"OK.DBF", "old ok"}};
  make_folder(t / "target", before);
  EXPECT_THROW(backup::extract_zip(archive, t / "target"), xb::Error) << what;
  EXPECT_EQ(folder(t / "target"), before) << what;
  EXPECT_FALSE(fs::exists(t / "x")) << what;
  EXPECT_FALSE(fs::exists("/tmp/ym_evil_abs")) << what;
  EXPECT_FALSE(fs::exists("/etc/x")) << what;
  EXPECT_FALSE(fs::exists(backup::staging_dir(t / "target"))) << what;
  std::error_code ec;
  // folder() passes over subfolders, so this walk looks for one that was made, at whatever depth.
  for (auto& e : fs::recursive_directory_iterator(t / "target", ec))
    EXPECT_TRUE(e.is_regular_file()) << what << ": " << e.path();
}

TEST(ZipArchive, HostileArchivesAreRefusedWithNothingWritten) {
  for (const Hostile& h : kHostile) {
    TmpDir t;
    expect_refused(hostile_zip(t / "h.zip", h.script), t, h.what);
  }
}

TEST(ZipArchive, DamagedArchivesAreRefusedWithNothingWritten) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  // Each case breaks something else the reader relies on. Cutting 10 bytes reaches into the end
  // record, which is at least 22 bytes long; the CRC case leaves the data alone and changes only
  // the value they are compared with.
  const Case cases[] = {
      {"truncated", [](std::string& b) { b.resize(b.size() / 2); }},
      {"cut before the directory's end", [](std::string& b) { b.resize(b.size() - 10); }},
      {"wrong CRC", [](std::string& b) {
         // The CRC of the first entry in its central directory record.
         size_t cd = b.find("PK\x01\x02");
         b[cd + 16] ^= 0x5a;
       }},
      {"changed data", [](std::string& b) { b[200] ^= 0x01; }},
      {"not a ZIP", [](std::string& b) { b = "just some text, not an archive at all"; }},
      {"empty", [](std::string& b) { b.clear(); }},
  };
  for (const Case& c : cases) {
    TmpDir t;
    expect_refused(damaged_zip(t, c.damage), t, c.what);
  }
}

// Bytes changed at random all over a small archive: every restore either
// brings back exactly the files or is refused with the folder unchanged.
TEST(ZipArchive, RandomDamageIsRefusedOrHarmless) {
  TmpDir t;
  Files files = {{"A.DBF", table_bytes(40000, 21)}, {"B.CDX", table_bytes(3000, 22)}, {"C.FPT", "m"}};
  backup::write_zip(make_folder(t / "src", files), t / "good.zip");
  const std::string good = slurp(t / "good.zip");
  std::mt19937 rng(5);
  Files before = {{"A.DBF", "old"}};
  for (int round = 0; round < 300; ++round) {
    // Each round overwrites one to four bytes, and every tenth also cuts the archive to a random
    // length, possibly 0. A new byte may equal the old one or hit a field without effect, so an
    // accepted restore is no error in itself.
    std::string b = good;
    int flips = 1 + int(rng() % 4);
    for (int k = 0; k < flips; ++k) b[rng() % b.size()] = char(rng());
    if (round % 10 == 0) b.resize(rng() % b.size());
    spit(t / "d.zip", b);
    std::string target = t / ("t" + std::to_string(round));
    make_folder(target, before);
    try {
      backup::extract_zip(t / "d.zip", target);
      Files now = folder(target);
      // An accepted restore may hold only names and bytes of the good files. An A.DBF left as it
      // was fails too, since "old" differs from the archived content.
      for (auto& [name, bytes] : now) {
        if (name == "A.DBF" && !files.count("A.DBF")) continue;
        ASSERT_TRUE(files.count(name)) << "round " << round << ": " << name;
        EXPECT_EQ(bytes, files.at(name)) << "round " << round;
      }
    } catch (const xb::Error&) {
      EXPECT_EQ(folder(target), before) << "round " << round;
    }
    EXPECT_FALSE(fs::exists(backup::staging_dir(target))) << round;
    fs::remove_all(target);
  }
}

TEST(ZipArchive, ATableLockedByAWriterFailsTheBackupAndKeepsTheOldArchive) {
  TmpDir t;
  auto src = make_folder(t / "data", {{"FAKTURY.DBF", "rows"}, {"FAKTURY.CDX", "tags"}});
  spit(t / "b.zip", "old archive");
  // A writer's record lock (another open, as another workstation's).
  xb::io::File other = xb::io::File::open(t / "data/FAKTURY.DBF", xb::io::File::kReadWrite);
  // The lock and the backup are in one process, so the test needs locks that count per open file
  // and not per process.
  ASSERT_TRUE(other.try_lock(xb::kLockHeaderByte + 3, 1, true));
  backup::WriteOptions o;
  o.lock_timeout_ms = 100;
  try {
    backup::write_zip(src, t / "b.zip", o);
    ADD_FAILURE() << "no error";
  } catch (const xb::Error& e) {
    EXPECT_EQ(e.code(), xb::kErrFileUnlocked);
    EXPECT_NE(e.file().find("FAKTURY.DBF"), std::string::npos);
  }
  EXPECT_EQ(slurp(t / "b.zip"), "old archive");
  other.unlock(xb::kLockHeaderByte + 3, 1);
  // The same call with the same options succeeds once the lock is gone, so the lock alone caused
  // the failure.
  backup::write_zip(src, t / "b.zip", o);
  EXPECT_EQ(backup::list_zip({t / "b.zip"}).size(), 2u);
}

// A restore does not pull a table from under an open of it.
TEST(ZipArchive, ARestoreOverAnOpenTableIsRefused) {
  TmpDir t;
  fs::create_directories(t / "data");
  fs::create_directories(t / "target");
  xb::create_table(t / "data/FIRMY.DBF", {{"NAZEV", 'C', 20, 0}});
  backup::write_zip({{t / "data/FIRMY.DBF", "FIRMY.DBF"}}, t / "b.zip");
  // The target's table has another structure than the archived one, so the bytes tell which of the
  // two lies there.
  xb::create_table(t / "target/FIRMY.DBF", {{"JINE", 'N', 5, 0}});
  std::string before = slurp(t / "target/FIRMY.DBF");
  backup::ReadOptions o;
  o.lock_timeout_ms = 50;
  // A shared open has to stop the restore just as an exclusive one does. The table is closed at
  // the end of each round, so the last restore, after the loop, must succeed.
  for (bool exclusive : {false, true}) {
    xb::OpenOptions oo;
    oo.exclusive = exclusive;
    auto open = xb::Table::open(t / "target/FIRMY.DBF", oo);
    try {
      backup::extract_zip(t / "b.zip", t / "target", o);
      ADD_FAILURE() << "restored over an open table";
    } catch (const xb::Error& e) {
      EXPECT_EQ(e.code(), xb::kErrFileInUse);
      EXPECT_NE(e.file().find("FIRMY.DBF"), std::string::npos);
    }
    EXPECT_EQ(slurp(t / "target/FIRMY.DBF"), before);
  }
  backup::extract_zip(t / "b.zip", t / "target", o);
  EXPECT_EQ(slurp(t / "target/FIRMY.DBF"), slurp(t / "data/FIRMY.DBF"));
}

// Every mutating call of a backup and of a restore, failed in turn.
TEST(ZipArchive, AFaultAtAnyWriteLeavesTheOldArchiveWhole) {
  TmpDir t;
  Files files = {{"A.DBF", table_bytes(2500000, 7)}, {"B.CDX", table_bytes(3000, 8)}, {"C.FPT", ""}};
  auto src = make_folder(t / "data", files);
  backup::write_zip(make_folder(t / "olddata", {{"OLD.DBF", "old"}}), t / "b.zip");
  std::string old = slurp(t / "b.zip");
  // A run without faults counts the mutating calls, so that the loop can fail the first, the
  // second and so on to the last. This works only while equal input leads to an equal number of
  // calls.
  int64_t before = xb::io::mutating_calls();
  backup::write_zip(src, t / "probe.zip");
  int64_t calls = xb::io::mutating_calls() - before;
  ASSERT_GT(calls, 3);
  for (int64_t n = 1; n <= calls; ++n) {
    for (xb::io::Fault kind : {xb::io::Fault::IoError, xb::io::Fault::ShortWrite}) {
      xb::io::inject_fault(n, kind);
      bool threw = false;
      try {
        backup::write_zip(src, t / "b.zip");
      } catch (const xb::Error&) {
        threw = true;
      }
      // Cleared before anything else: the restore below makes mutating calls too, and a fault not
      // yet reached would strike there.
      xb::io::clear_fault();
      std::string now = slurp(t / "b.zip");
      if (threw) {
        EXPECT_EQ(now, old) << "fault at call " << n;
      } else {
        // Without an exception the new archive must be complete, as when the rest of a short write
        // was written after all. The old archive is then put back, or the next fault would be
        // judged against the wrong content.
        backup::extract_zip(t / "b.zip", t / ("x" + std::to_string(n)));
        EXPECT_EQ(folder(t / ("x" + std::to_string(n))), files);
        spit(t / "b.zip", old);
      }
      // Nothing written aside is left.
      for (auto& e : fs::directory_iterator(t.path))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path() << " at " << n;
    }
  }
}

TEST(ZipArchive, AFaultAtAnyWriteOfARestoreLeavesTheFolderOldOrNew) {
  TmpDir t;
  Files fresh = {{"A.DBF", table_bytes(1500000, 9)}, {"B.CDX", table_bytes(3000, 10)}, {"C.FPT", "memo"}};
  backup::write_zip(make_folder(t / "data", fresh), t / "b.zip");
  Files old = {{"A.DBF", "old a"}, {"B.CDX", "old b"}, {"D.DBF", "untouched"}};
  Files fresh_over_old = fresh;
  // D.DBF is not in the archive and has to survive in both outcomes; C.FPT is only in the archive,
  // so the old state lacks it.
  fresh_over_old["D.DBF"] = "untouched";
  make_folder(t / "probe", old);
  int64_t before = xb::io::mutating_calls();
  backup::extract_zip(t / "b.zip", t / "probe");
  int64_t calls = xb::io::mutating_calls() - before;
  ASSERT_GT(calls, 5);
  for (int64_t n = 1; n <= calls; ++n) {
    std::string target = t / ("t" + std::to_string(n));
    make_folder(target, old);
    // Whether the restore throws is left open; what counts is the state of the folder after
    // recovery.
    xb::io::inject_fault(n, xb::io::Fault::IoError);
    try {
      backup::extract_zip(t / "b.zip", target);
    } catch (const xb::Error&) {
    }
    // Recovery changes the folder as well and must not meet a fault that is still armed.
    xb::io::clear_fault();
    // The next look at the folder finishes a decided step.
    backup::recover_restore(target);
    Files now = folder(target);
    // The states are compared whole: a new A.DBF beside an old B.CDX, a table with an index that
    // does not belong to it, equals neither and fails.
    EXPECT_TRUE(now == old || now == fresh_over_old) << "fault at call " << n;
    EXPECT_FALSE(fs::exists(backup::staging_dir(target))) << n;
  }
}

}  // namespace
