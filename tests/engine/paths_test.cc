/*
 * Checks how path texts with drives and backslashes are taken apart and turned into native paths
 * whose names match whatever their case. The text helpers run on plain strings; the other tests
 * mostly use a fixture that builds a small tree under the temporary folder and maps drive C to it,
 * so that c:\x means root_/x. The drive map and the current folder belong to the whole process, so
 * the fixture sets both up and puts them back around each test. Later tests change folders behind
 * the library's back and ask again, to show that a kept folder listing never gives an outdated
 * name.
 */
#include "engine/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/fileio.h"

namespace fs = std::filesystem;
namespace p = xb::paths;

namespace {

TEST(FolderText, Helpers) {
  // In each row path and fname joined give the text back, and fname is split at its last dot:
  // a.tar.gz gives stem a.tar and ext gz. A leading dot starts no extension, so .cfg is all stem,
  // and a dot in a folder name does not count, as in a.b\c.
  struct Case {
    const char* text;
    // A backslash is added unless one is already last. A forward slash does not count as one, so
    // DATA/ becomes DATA/\, and an empty text stays empty.
    const char* addbs;
    const char* path;
    const char* fname;
    const char* stem;
    const char* ext;
  } cases[] = {
      {"DATA", "DATA\\", "", "DATA", "DATA", ""},
      {"DATA\\", "DATA\\", "DATA\\", "", "", ""},
      {"c:\\qb_soft\\jx2014v9\\data\\", "c:\\qb_soft\\jx2014v9\\data\\", "c:\\qb_soft\\jx2014v9\\data\\", "", "", ""},
      {"c:\\qb\\kursy.dbf", "c:\\qb\\kursy.dbf\\", "c:\\qb\\", "kursy.dbf", "kursy", "dbf"},
      {"c:kursy.dbf", "c:kursy.dbf\\", "c:", "kursy.dbf", "kursy", "dbf"},
      {"DATA_NAST\\UZIVATEL", "DATA_NAST\\UZIVATEL\\", "DATA_NAST\\", "UZIVATEL", "UZIVATEL", ""},
      {"a.b\\c", "a.b\\c\\", "a.b\\", "c", "c", ""},
      {"x\\.cfg", "x\\.cfg\\", "x\\", ".cfg", ".cfg", ""},
      {"ICESTY.CFG", "ICESTY.CFG\\", "", "ICESTY.CFG", "ICESTY", "CFG"},
      {"dir/a.tar.gz", "dir/a.tar.gz\\", "dir/", "a.tar.gz", "a.tar", "gz"},
      {"DATA/", "DATA/\\", "DATA/", "", "", ""},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(p::addbs(c.text), c.addbs);
    EXPECT_EQ(p::justpath(c.text), c.path);
    EXPECT_EQ(p::justfname(c.text), c.fname);
    EXPECT_EQ(p::juststem(c.text), c.stem);
    EXPECT_EQ(p::justext(c.text), c.ext);
  }
  // The old extension is replaced, or one is added where there is none. The new one may come with
  // or without its dot, and an empty one takes the dot away too.
  EXPECT_EQ(p::forceext("DATA\\KURSY.DBF", "cdx"), "DATA\\KURSY.cdx");
  EXPECT_EQ(p::forceext("DATA\\KURSY", ".FPT"), "DATA\\KURSY.FPT");
  EXPECT_EQ(p::forceext("a.b\\KURSY", "dbf"), "a.b\\KURSY.dbf");
  EXPECT_EQ(p::forceext("KURSY.DBF", ""), "KURSY");
  EXPECT_EQ(p::defaultext("KURSY", "dbf"), "KURSY.dbf");
  EXPECT_EQ(p::defaultext("KURSY.TMP", "dbf"), "KURSY.TMP");
  EXPECT_EQ(p::join("DATA", "KURSY.DBF"), "DATA\\KURSY.DBF");
  EXPECT_EQ(p::join("DATA\\", "KURSY.DBF"), "DATA\\KURSY.DBF");
  EXPECT_EQ(p::stripbs("DATA\\"), "DATA");
  // The backslash of a root must stay: c: alone means the current folder of that drive, not its
  // top.
  EXPECT_EQ(p::stripbs("c:\\"), "c:\\");
  EXPECT_EQ(p::stripbs("\\"), "\\");
  EXPECT_TRUE(p::same_text("DATA\\Kursy.dbf", "data/KURSY.DBF"));
  // Case is folded for letters outside ASCII too, but accents still count, as the last check with
  // ú and u shows.
  EXPECT_TRUE(p::same_text("ÚČTY\\Žádost", "účty\\žÁDOST"));
  EXPECT_FALSE(p::same_text("DATA\\KURSY", "DATA\\KURS"));
  EXPECT_FALSE(p::same_text("ú", "u"));
}

class PathsDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name keep runs side by side out of each other's folders. What an
    // earlier run with the same number left there is cleared first.
    root_ = fs::temp_directory_path() /
            ("paths_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "qb_soft/jx2014v9/data");
    // Data_Nast here and Categories.CDX below are spelled unlike the texts that ask for them, so a
    // result shows whether the spelling on disk was found or the given one was just passed
    // through.
    fs::create_directories(root_ / "qb_soft/jx2014v9/Data_Nast");
    touch("qb_soft/jx2014v9/data/kursy.dbf");
    touch("qb_soft/jx2014v9/data/categories.dbf");
    touch("qb_soft/jx2014v9/data/Categories.CDX");
    touch("qb_soft/jx2014v9/data/Účty.dbf");
    old_cwd_ = fs::current_path();
    p::reset_drives();
    p::set_drive('C', root_.string());
  }
  void TearDown() override {
    // The current folder is left before the tree is removed. Otherwise the process would stand in
    // a deleted folder, and current_path() in the next SetUp would fail.
    fs::current_path(old_cwd_);
    p::reset_drives();
    fs::remove_all(root_);
  }
  // Writes with the standard library and not through the engine, so to the engine it looks like a
  // change from outside. The temporary stream closes at the end of the statement, so the file is
  // complete on return.
  void touch(const std::string& rel) { std::ofstream(root_ / rel) << "x"; }
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }
  fs::path root_, old_cwd_;
};

TEST_F(PathsDisk, DrivesAndCaseInsensitiveResolution) {
  // A text that begins with a backslash and names no drive lands in the tree of C as well.
  struct Case {
    const char* text;
    const char* want;  // below root_
  } cases[] = {
      {"c:\\qb_soft\\jx2014v9\\data\\", "qb_soft/jx2014v9/data/"},
      {"C:\\QB_SOFT\\JX2014V9\\DATA\\KURSY.DBF", "qb_soft/jx2014v9/data/kursy.dbf"},
      {"c:\\qb_soft\\jx2014v9\\data_nast", "qb_soft/jx2014v9/Data_Nast"},
      {"\\qb_soft\\jx2014v9\\DATA\\ÚČTY.DBF", "qb_soft/jx2014v9/data/Účty.dbf"},
      // Missing names are kept as given from the first missing one on.
      {"c:\\qb_soft\\JX2014V9\\DATA\\NOVY.DBF", "qb_soft/jx2014v9/data/NOVY.DBF"},
      {"c:\\QB_SOFT\\NEW\\Sub\\x.dbf", "qb_soft/NEW/Sub/x.dbf"},
      {"c:/qb_soft/jx2014v9/data/kursy.dbf", "qb_soft/jx2014v9/data/kursy.dbf"},
  };
  for (const auto& c : cases) EXPECT_EQ(p::native_path(c.text), at(c.want)) << c.text;
  EXPECT_TRUE(p::exists("C:\\QB_SOFT\\JX2014V9\\DATA\\KURSY.DBF"));
  EXPECT_FALSE(p::exists("C:\\QB_SOFT\\JX2014V9\\DATA\\NOVY.DBF"));
  // Unmapped drives are the root.
  EXPECT_EQ(p::native_form("d:\\tmp\\x"), "/tmp/x");
  // A leading forward slash marks a native path, which is kept as it is and not put below a
  // drive's folder.
  EXPECT_EQ(p::native_form("/already/native"), "/already/native");
}

TEST_F(PathsDisk, ExactSpellingWinsOverCaseVariants) {
  touch("qb_soft/jx2014v9/data/KURSY.DBF");
  touch("qb_soft/jx2014v9/data/Kursy.dbf");
  EXPECT_EQ(p::native_path("c:\\qb_soft\\jx2014v9\\data\\kursy.dbf"), at("qb_soft/jx2014v9/data/kursy.dbf"));
  EXPECT_EQ(p::native_path("c:\\qb_soft\\jx2014v9\\data\\KURSY.DBF"), at("qb_soft/jx2014v9/data/KURSY.DBF"));
  // No exact match: the first variant in byte order.
  EXPECT_EQ(p::native_path("c:\\qb_soft\\jx2014v9\\data\\kURSY.dbf"), at("qb_soft/jx2014v9/data/KURSY.DBF"));
}

// Against a base folder that is not the current one; names with national
// letters match whatever the process locale is.
TEST_F(PathsDisk, ResolvedAgainstABaseFolder) {
  const std::string base = at("qb_soft/jx2014v9");
  // The current folder is one level below the base, so a look-up that used it by mistake would
  // search data/data and miss.
  fs::current_path(root_ / "qb_soft/jx2014v9/data");
  struct Case {
    std::string text, want;
  } cases[] = {
      {"DATA\\KURSY.DBF", at("qb_soft/jx2014v9/data/kursy.dbf")},
      {"data/ÚČTY.DBF", at("qb_soft/jx2014v9/data/Účty.dbf")},
      {"DATA_NAST\\", at("qb_soft/jx2014v9/Data_Nast")},
      {"Data\\Novy\\X.dbf", at("qb_soft/jx2014v9/data/Novy/X.dbf")},
      {".\\data\\..\\DATA\\categories.cdx", at("qb_soft/jx2014v9/./data/../data/Categories.CDX")},
      {"", base},
      // Drive and rooted texts leave the base aside.
      {"c:\\QB_SOFT\\JX2014V9\\DATA\\KURSY.DBF", at("qb_soft/jx2014v9/data/kursy.dbf")},
      {"\\qb_soft\\jx2014v9\\data_nast", at("qb_soft/jx2014v9/Data_Nast")},
      {(root_ / "QB_SOFT/jx2014v9/DATA/kursy.dbf").string(), at("qb_soft/jx2014v9/data/kursy.dbf")},
  };
  for (const auto& c : cases) EXPECT_EQ(p::resolve_in(base, c.text), c.want) << c.text;
  // A relative base (a native folder, taken as it is) stays relative.
  fs::current_path(root_);
  EXPECT_EQ(p::resolve_in("qb_soft/jx2014v9", "DATA\\KURSY.dbf"), "qb_soft/jx2014v9/data/kursy.dbf");
  EXPECT_EQ(p::resolve_in("", "QB_SOFT"), "qb_soft");
}

TEST_F(PathsDisk, RelativeTextsUseTheCurrentFolder) {
  fs::current_path(root_ / "qb_soft/jx2014v9");
  // Read back from the system and not built from root_, because the two differ when the temporary
  // folder is reached through a symbolic link.
  std::string cwd = fs::current_path().string();
  EXPECT_EQ(p::native_path("DATA\\KURSY.DBF"), cwd + "/data/kursy.dbf");
  EXPECT_EQ(p::native_path("DATA_NAST\\"), cwd + "/Data_Nast/");
  EXPECT_EQ(p::native_path("PRAC\\X.DBF"), cwd + "/PRAC/X.DBF");
  EXPECT_EQ(p::native_path("ICESTY.CFG"), cwd + "/ICESTY.CFG");
  EXPECT_EQ(p::native_path("..\\jx2014v9\\data"), cwd + "/../jx2014v9/data");
}

TEST_F(PathsDisk, DriveMapFromOptionAndEnvironment) {
  EXPECT_TRUE(p::set_drive_option("x=/srv/x"));
  EXPECT_EQ(p::drive_dir('X'), "/srv/x");
  // Refused are an empty text, a letter without a folder, with or without the equals sign, a digit
  // as the drive and a name of two letters.
  for (const char* bad : {"", "x", "x=", "1=/a", "xy=/a"}) EXPECT_FALSE(p::set_drive_option(bad)) << bad;
  ::setenv("YM_DRIVE_Q", "/from/env", 1);
  // The variable must be set before the reset to be seen after it. It is unset again at the end,
  // so that the reset in TearDown does not carry the mapping into other tests.
  p::reset_drives();
  EXPECT_EQ(p::drive_dir('q'), "/from/env");
  EXPECT_EQ(p::native_form("Q:\\a\\b"), "/from/env/a/b");
  p::set_drive('Q', "/from/option");  // the option overrides the environment
  EXPECT_EQ(p::drive_dir('Q'), "/from/option");
  ::unsetenv("YM_DRIVE_Q");
  EXPECT_EQ(p::drive_dir('C'), "/");  // reset dropped the fixture's mapping
}

TEST_F(PathsDisk, Companions) {
  std::string dir = at("qb_soft/jx2014v9/data/");
  // The extension is swapped and the name looked up without regard to case, so the answer has the
  // spelling on disk. The table itself need not exist as spelled, and an empty text means there is
  // no such file.
  EXPECT_EQ(p::find_companion(dir + "categories.dbf", "cdx"), dir + "Categories.CDX");
  EXPECT_EQ(p::find_companion(dir + "CATEGORIES.DBF", ".CDX"), dir + "Categories.CDX");
  EXPECT_EQ(p::find_companion(dir + "categories.dbf", "fpt"), "");
  // With both spellings present, the one that matches the table's own name exactly is now
  // preferred to Categories.CDX.
  touch("qb_soft/jx2014v9/data/categories.cdx");
  EXPECT_EQ(p::find_companion(dir + "categories.dbf", "cdx"), dir + "categories.cdx");
  fs::current_path(dir);
  EXPECT_EQ(p::find_companion("kursy.dbf", "DBF"), "kursy.dbf");
}

}  // namespace

// Names found without regard to case stay right while folders' listings are
// kept: a name another process makes, renames or removes is seen at the next
// look-up, also in a settled folder (last changed long ago), whose listing
// answers a missing name; and so are this process's own files.
TEST_F(PathsDisk, KeptListingsFollowChangesByThisAndOtherProcesses) {
  const std::string dir = at("qb_soft/jx2014v9/data");
  // No file made below has exactly this spelling, so getting KURSY2.DBF back means the name was
  // not found.
  const char* text = "c:\\qb_soft\\jx2014v9\\data\\KURSY2.DBF";
  // Sets the folder's access and change times back, so that it looks long untouched. ASSERT_EQ
  // returns from the lambda alone, so after a failure the test itself goes on.
  auto age_folder = [&](int seconds_ago) {
    struct timespec t[2];
    ::clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= seconds_ago;
    t[1] = t[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), t, 0), 0);
  };
  EXPECT_EQ(p::native_path(text), dir + "/KURSY2.DBF");  // missing, kept as given
  touch("qb_soft/jx2014v9/data/Kursy2.dbf");            // "another process": no hook
  EXPECT_EQ(p::native_path(text), dir + "/Kursy2.dbf");
  fs::rename(dir + "/Kursy2.dbf", dir + "/kursy2.DBF");
  EXPECT_EQ(p::native_path(text), dir + "/kursy2.DBF");
  fs::remove(dir + "/kursy2.DBF");
  EXPECT_EQ(p::native_path(text), dir + "/KURSY2.DBF");
  // Settled: the listing taken now answers misses until the folder changes.
  age_folder(30);
  EXPECT_EQ(p::native_path(text), dir + "/KURSY2.DBF");
  EXPECT_FALSE(p::exists(text));
  touch("qb_soft/jx2014v9/data/kUrsy2.dbf");
  EXPECT_EQ(p::native_path(text), dir + "/kUrsy2.dbf");
  fs::remove(dir + "/kUrsy2.dbf");
  age_folder(30);
  EXPECT_EQ(p::native_path(text), dir + "/KURSY2.DBF");
  // Changes made right after a look-up, within the same tick of the clock.
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    // From the second round on, this also checks that the removal at the end of the round before
    // was noticed.
    EXPECT_EQ(p::native_path(text), dir + "/KURSY2.DBF");
    touch("qb_soft/jx2014v9/data/kursy2.Dbf");
    EXPECT_EQ(p::native_path(text), dir + "/kursy2.Dbf");
    fs::remove(dir + "/kursy2.Dbf");
  }
  // This process's own files.
  xb::io::File::create(dir + "/kursY2.dbf").close();
  EXPECT_EQ(p::native_path(text), dir + "/kursY2.dbf");
  // Old and new name differ in case only, so a listing that still held the old one would give
  // kursY2.dbf.
  xb::io::rename_over(dir + "/kursY2.dbf", dir + "/KuRsY2.dbf");
  EXPECT_EQ(p::native_path(text), dir + "/KuRsY2.dbf");
  xb::io::remove_file(dir + "/KuRsY2.dbf");
  EXPECT_EQ(p::native_path(text), dir + "/KURSY2.DBF");
}

// The same through names swapped, renamed over or moved away, and through a
// folder put in place of another at its path.
TEST_F(PathsDisk, KeptListingsFollowExchangesRenamesOverAndReplacedFolders) {
  const std::string dir = at("qb_soft/jx2014v9/data");
  const char* three = "c:\\qb_soft\\jx2014v9\\data\\KURSY3.DBF";
  const char* four = "c:\\qb_soft\\jx2014v9\\data\\KURSY4.DBF";
  touch("qb_soft/jx2014v9/data/Kursy3.dbf");
  touch("qb_soft/jx2014v9/data/kursy4.DBF");
  EXPECT_EQ(p::native_path(three), dir + "/Kursy3.dbf");
  // The exchange swaps what the two names stand for, but both names remain, so the look-ups must
  // answer as before.
  ASSERT_TRUE(xb::io::exchange_files(dir + "/Kursy3.dbf", dir + "/kursy4.DBF"));
  EXPECT_EQ(p::native_path(three), dir + "/Kursy3.dbf");
  EXPECT_EQ(p::native_path(four), dir + "/kursy4.DBF");
  // Renaming over the second file takes the first name away and leaves the second spelled as it
  // was.
  fs::rename(dir + "/Kursy3.dbf", dir + "/kursy4.DBF");
  EXPECT_EQ(p::native_path(three), dir + "/KURSY3.DBF");
  EXPECT_EQ(p::native_path(four), dir + "/kursy4.DBF");
  fs::rename(dir + "/kursy4.DBF", at("qb_soft/kursy4.moved"));
  EXPECT_EQ(p::native_path(four), dir + "/KURSY4.DBF");
  fs::rename(at("qb_soft/kursy4.moved"), dir + "/KuRsY4.dbf");
  EXPECT_EQ(p::native_path(four), dir + "/KuRsY4.dbf");
  // Another folder at the same path.
  fs::rename(dir, dir + ".old");
  fs::create_directory(dir);
  // The path is the same but the folder is new and empty. A listing tied to the path alone would
  // still answer KuRsY4.dbf.
  EXPECT_EQ(p::native_path(four), dir + "/KURSY4.DBF");
  touch("qb_soft/jx2014v9/data/kursY3.dbf");
  EXPECT_EQ(p::native_path(three), dir + "/kursY3.dbf");
  fs::remove_all(dir);
  fs::rename(dir + ".old", dir);
  // With the first folder back, its names count again: KuRsY4.dbf is found, while kursY3.dbf went
  // with the replacement.
  EXPECT_EQ(p::native_path(four), dir + "/KuRsY4.dbf");
  EXPECT_EQ(p::native_path(three), dir + "/KURSY3.DBF");
}

// The parts of a native path are those std::filesystem::path tells.
TEST(Paths, NativePartsMatchTheStandardLibrary) {
  for (const char* text : {"/a/b.dbf", "a/b.dbf", "b.dbf", "/b.dbf", "/a/b", "/a/.hidden", "/a/b.c.d", "a/b.",
                           "/a/b/", "b", "/", "a//b.dbf", "/a.x/b", ".", "/a/..", "x/.fpt"}) {
    SCOPED_TRACE(text);
    const fs::path f(text);
    EXPECT_EQ(std::string(p::native_name(text)), f.filename().string());
    EXPECT_EQ(std::string(p::native_stem(text)), f.stem().string());
    // The extension here includes its dot, as in the standard library, while justext gives it
    // without.
    EXPECT_EQ(std::string(p::native_ext(text)), f.extension().string());
    // Both sides are normalized, so a folder may differ in spelling, such as by a doubled slash,
    // but not in meaning.
    EXPECT_EQ(fs::path(std::string(p::native_folder(text))).lexically_normal(), f.parent_path().lexically_normal());
  }
}

// A child of a fork has notifications of its own: its look-ups take no
// event from its parent's queue.
TEST_F(PathsDisk, ListingsOfAForkedChildLeaveTheParentItsEvents) {
  const std::string dir = at("qb_soft/jx2014v9/data");
  const char* five = "c:\\qb_soft\\jx2014v9\\data\\KURSY5.DBF";
  // This look-up comes before the fork so that the child starts with whatever the parent already
  // keeps for the folder.
  EXPECT_EQ(p::native_path(five), dir + "/KURSY5.DBF");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::ofstream(dir + "/kursy5.dbf") << "x";
    // _exit skips the test framework's clean-up, so the child does not remove the tree the parent
    // still uses. Its result travels in the exit code, because a failed EXPECT in the child would
    // not be counted in the parent.
    _exit(p::native_path(five) == dir + "/kursy5.dbf" ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // The child has ended by now, so its file surely exists, and the parent must learn of it even
  // though the child has already looked it up.
  EXPECT_EQ(p::native_path(five), dir + "/kursy5.dbf");
}
