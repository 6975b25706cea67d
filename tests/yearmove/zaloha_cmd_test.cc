// The backup commands over the demo installation's data folder: archives
// and volume sets that stock tools read, byte-identical restores, and the
// exit codes. YM_BIG_BACKUP=1 adds the same round trip over a generated
// folder of about 200 MB.
#include "yearmove/zaloha_cmd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/engine/tmpdir.h"
#include "demo/demo.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends and 0x1A bytes as they are. A file that cannot be opened gives an
// empty string, just like an empty file, so callers that need the file to be there check that
// separately.
std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Every file of a, byte for byte, in b, and nothing else in b.
void expect_same_folder(const std::string& a, const std::string& b) {
  // n counts every entry of a, m only the regular files of b. As each name of a was found in b,
  // equal counts mean that b holds nothing more. This works for flat folders only.
  size_t n = 0, m = 0;
  for (auto& e : fs::directory_iterator(a)) {
    ++n;
    std::string other = b + "/" + e.path().filename().string();
    // Checked before the contents, since a missing file would read as empty and so equal an empty
    // original. A failure here leaves this helper only; the calling test goes on.
    ASSERT_TRUE(fs::exists(other)) << other;
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps whole binary tables out of the failure
    // message.
    EXPECT_TRUE(slurp(e.path().string()) == slurp(other)) << other;
  }
  for (auto& e : fs::directory_iterator(b)) m += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(n, m);
}

// Runs the command in this process, with no child to start. The captured text is standard output
// first and errors after it, whatever order they were written in.
int cmd(bool backup, std::vector<std::string> args, std::string* out = nullptr) {
  std::ostringstream o, e;
  int rc = backup ? ym::run_backup(args, o, e) : ym::run_restore(args, o, e);
  if (out) *out = o.str() + e.str();
  return rc;
}

// Only a comparison with 0 is meaningful: the status is not decoded, and a tool that is not
// installed fails as well. The tests therefore need unzip and python3 on the path.
int sh(const std::string& c) { return std::system((c + " >/dev/null 2>&1").c_str()); }

// Exits 0 only when testzip() finds no damaged member and no name has a folder part. The blank at
// the end separates the archive's path, which callers append unquoted.
const char* kPyTest =
    "python3 -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); sys.exit(z.testzip() is not None or "
    "any(\"/\" in n for n in z.namelist()))' ";

void round_trip(const std::string& data, const TmpDir& t) {
  ASSERT_EQ(cmd(true, {data, t / "z.zip"}), 0);
  EXPECT_EQ(sh("unzip -tq " + (t / "z.zip")), 0);
  EXPECT_EQ(sh(kPyTest + (t / "z.zip")), 0);
  ASSERT_EQ(cmd(false, {t / "z.zip", t / "back"}), 0);
  expect_same_folder(data, t / "back");
}

TEST(BackupCommands, DemoDataFolderRoundTrips) {
  TmpDir t;
  ym::DemoResult demo = ym::write_demo(t / "demo");
  round_trip(demo.old_data, t);

  // Volumes: the table files, one volume without --size.
  ASSERT_EQ(cmd(true, {"--volumes", demo.old_data, t / "vol"}), 0);
  EXPECT_TRUE(fs::exists(t / "vol/ZAL_1.CAB"));
  EXPECT_FALSE(fs::exists(t / "vol/ZAL_2.CAB"));
  EXPECT_TRUE(fs::exists(t / "vol/ZAL.CFG"));
  ASSERT_EQ(cmd(false, {"--volumes", t / "vol", t / "vback"}), 0);
  // Volume mode takes table files only, so this equality also needs a demo folder without other
  // files.
  expect_same_folder(demo.old_data, t / "vback");
}

TEST(BackupCommands, FloppySizedVolumesAreOneArchiveCut) {
  TmpDir t;
  fs::create_directories(t / "data");
  // Incompressible bytes, so that the set needs several volumes.
  std::mt19937 r(3);
  // 3 files of 1,100,000 bytes make 3.3 MB, which at 1,200,000 bytes a volume needs 3 volumes. The
  // fixed seed gives the same bytes in each run.
  for (int i = 0; i < 3; ++i) {
    std::ofstream f(t / ("data/T" + std::to_string(i) + ".DBF"), std::ios::binary);
    for (int k = 0; k < 1100000; ++k) f.put(char(r()));
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // command reads the folder.
  std::ofstream(t / "data/POZN.TXT") << "not a table";
  ASSERT_EQ(cmd(true, {"--volumes", t / "data", t / "vol", "--size", "1200000"}), 0);
  std::string whole;
  int n = 0;
  // Probes n + 1 and stops at the first gap, so n ends as the number of volumes.
  for (; fs::exists(t / ("vol/ZAL_" + std::to_string(n + 1) + ".CAB")); ++n) {
    std::string b = slurp(t / ("vol/ZAL_" + std::to_string(n + 1) + ".CAB"));
    EXPECT_LE(b.size(), 1200000u);
    whole += b;
  }
  EXPECT_EQ(n, 3);
  {
    // The inner block closes the stream before the tools below open the file.
    std::ofstream f(t / "whole.zip", std::ios::binary);
    f << whole;
  }
  EXPECT_EQ(sh(kPyTest + (t / "whole.zip")), 0);
  EXPECT_EQ(sh("unzip -tq " + (t / "whole.zip")), 0);
  ASSERT_EQ(cmd(false, {"--volumes", t / "vol", t / "back"}), 0);
  EXPECT_FALSE(fs::exists(t / "back/POZN.TXT"));
  for (int i = 0; i < 3; ++i) {
    std::string name = "/T" + std::to_string(i) + ".DBF";
    EXPECT_TRUE(slurp(t / "data" + name) == slurp(t / "back" + name)) << name;
  }
}

TEST(BackupCommands, ExitCodes) {
  TmpDir t;
  fs::create_directories(t / "data");
  std::ofstream(t / "data/A.DBF") << "rows";
  std::ofstream(t / "bad.zip") << "not an archive";
  struct Case {
    bool backup;
    std::vector<std::string> args;
    int rc;
  };
  // The rows run in order in one folder: the restore in the last row reads the z.zip made by the
  // row before it. Wrong arguments give 2, a run that cannot be done gives 1.
  const Case cases[] = {
      {true, {}, 2},
      {true, {t / "data"}, 2},
      {true, {t / "data", t / "z.zip", "--bogus"}, 2},
      {true, {"--volumes", t / "data", t / "v", "--size", "0"}, 2},
      {true, {"--volumes", t / "data", t / "v", "--size", "x"}, 2},
      {true, {t / "data", t / "z.zip", "--size", "100"}, 2},
      {true, {"--volumes", t / "data", t / "v", "--mask", "*"}, 2},
      {false, {t / "z.zip"}, 2},
      {true, {t / "nothere", t / "z.zip"}, 1},
      {false, {t / "nothere.zip", t / "out"}, 1},
      {false, {t / "bad.zip", t / "out"}, 1},
      {false, {"--volumes", t / "novol", t / "out"}, 1},
      {true, {t / "data", t / "z.zip", "--mask", "*.dbf"}, 0},
      {false, {t / "z.zip", t / "out"}, 0},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(cmd(c.backup, c.args, &out), c.rc) << (c.backup ? "backup" : "restore") << " " << c.args.size() << ": "
                                                 << out;
  }
  // A.DBF came back through the mask "*.dbf", so the mask has to ignore case.
  EXPECT_EQ(slurp(t / "out/A.DBF"), "rows");
  // An archive kept in the data folder is not taken into the next one.
  ASSERT_EQ(cmd(true, {t / "data", t / "data/z.zip"}), 0);
  // The second run is the one that matters: only now does z.zip already lie in the folder being
  // backed up.
  ASSERT_EQ(cmd(true, {t / "data", t / "data/z.zip"}), 0);
  ASSERT_EQ(cmd(false, {t / "data/z.zip", t / "out2"}), 0);
  EXPECT_TRUE(fs::exists(t / "out2/A.DBF"));
  EXPECT_FALSE(fs::exists(t / "out2/z.zip"));
}

TEST(BackupCommands, LargeFolderRoundTrips) {
  if (!std::getenv("YM_BIG_BACKUP")) GTEST_SKIP() << "set YM_BIG_BACKUP=1 for the 200 MB folder";
  TmpDir t;
  ym::DemoSize big = ym::DemoSize::large();
  // The factor is about 0.37, and each product is cut to a whole number: 1000 rows become 370.
  double f = 200.0 / 540.0;  // the large demo is about 540 MB
  ym::DemoSize s;
  s.invoices = uint32_t(big.invoices * f);
  s.cash = uint32_t(big.cash * f);
  s.bank = uint32_t(big.bank * f);
  s.journal_lines = uint32_t(big.journal_lines * f);
  s.copies = uint32_t(big.copies * f);
  s.copy_items = uint32_t(big.copy_items * f);
  ym::DemoResult demo = ym::write_demo(t / "demo", s);
  round_trip(demo.old_data, t);
  // Floppy-sized volumes: laid end to end, an archive Python reads.
  ASSERT_EQ(cmd(true, {"--volumes", demo.old_data, t / "vol", "--size", "1200000"}), 0);
  {
    std::ofstream whole(t / "whole.zip", std::ios::binary);
    // A set without ZAL_1.CAB would leave whole.zip empty, which the Python check below turns
    // down.
    for (int n = 1; fs::exists(t / ("vol/ZAL_" + std::to_string(n) + ".CAB")); ++n) {
      std::string b = slurp(t / ("vol/ZAL_" + std::to_string(n) + ".CAB"));
      EXPECT_LE(b.size(), 1200000u);
      whole << b;
    }
  }
  EXPECT_EQ(sh(kPyTest + (t / "whole.zip")), 0);
  ASSERT_EQ(cmd(false, {"--volumes", t / "vol", t / "vback"}), 0);
  expect_same_folder(demo.old_data, t / "vback");
}

}  // namespace
