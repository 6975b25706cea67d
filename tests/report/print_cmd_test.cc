// yearmove print and yearmove dump over layouts, as a script runs them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/dbf.h"
#include "engine/session.h"
#include "report/list.h"
#include "tests/engine/tmpdir.h"

namespace {

// Binary mode keeps the \r\n pairs that the tests compare. A file that cannot be opened gives an
// empty string, so a missing output shows up as a failed search.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Each test gets its own directory with one table and one layout, then drives the built program
// through a shell and judges it by exit code and output files.
class PrintCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xb::create_table(dir / "ucty.dbf", {{"UCET", 'C', 6}, {"NAZEV", 'C', 30}, {"OBRAT", 'N', 12, 2}});
    {
      // The inner scope lets go of the table before the program, a separate process, opens the
      // same file.
      auto t = xb::Table::open(dir / "ucty.dbf", {});
      const char* names[] = {"Pokladna", "Bankovní účty", "Odběratelé", "Dodavatelé"};
      for (int i = 0; i < 4; ++i) {
        std::string rec = t->blank_record();
        t->set(rec.data(), 0, xb::Value::Char(std::to_string(211 + i * 10)));
        t->set(rec.data(), 1, xb::Value::Char(names[i]));
        // The amounts are 1000.50, 2001.00, 3001.50 and 4002.00, on accounts 211 to 241; the
        // filter and text checks below depend on them.
        t->set(rec.data(), 2, xb::Value::Number(1000.5 * (i + 1), 2));
        t->append_record(rec.data());
      }
      t->flush();
    }
    report::write_layout(dir / "UCTY.FRX", report::list_layout("Účty", {{"Účet", "UCET", 6, false},
                                                                          {"Název", "NAZEV", 30, false},
                                                                          {"Obrat", "OBRAT", 12, true}}));
  }
  // Changing into the directory first lets the tests pass bare file names. Both output streams go
  // to out.txt, which every call overwrites, and the result is the program's exit code taken out
  // of the wait status.
  int run(const std::string& args, std::string* out) {
    std::string cmd = std::string("cd '") + dir.path + "' && '" YM_BIN_DIR "/yearmove' " + args + " > out.txt 2>&1";
    int rc = std::system(cmd.c_str());
    *out = slurp(dir / "out.txt");
    return WEXITSTATUS(rc);
  }
  TmpDir dir;
};

TEST_F(PrintCmdTest, PdfOfAFilteredTableReadsBackThroughPdftotext) {
  std::string out;
  // OBRAT > 1500 drops only the first row, 1000.50, which is why Pokladna must be absent and the
  // row count must be 3.
  ASSERT_EQ(run("print UCTY --table ucty --for \"OBRAT > 1500\" --pdf ucty.pdf", &out), 0) << out;
  ASSERT_EQ(std::system(("pdftotext -layout '" + dir / "ucty.pdf" + "' '" + dir / "ucty.txt" + "'").c_str()), 0);
  std::string t = slurp(dir / "ucty.txt");
  EXPECT_NE(t.find("Bankovní účty"), std::string::npos) << t;
  EXPECT_NE(t.find("4002,00"), std::string::npos) << t;
  EXPECT_EQ(t.find("Pokladna"), std::string::npos);
  EXPECT_NE(t.find("Počet řádků: 3"), std::string::npos);
  EXPECT_NE(t.find("Strana 1"), std::string::npos);
}

TEST_F(PrintCmdTest, TextHtmlAndErrors) {
  std::string out;
  ASSERT_EQ(run("print UCTY.FRX --table ucty.dbf --text ucty.txt", &out), 0) << out;
  std::string t = slurp(dir / "ucty.txt");
  // Cells are padded to their column: 221 and four blanks make the width of 6 plus a gap of one,
  // and the amount ends at the right edge of its 12.
  EXPECT_NE(t.find("     221    Bankovní účty                       2001,00\r\n"), std::string::npos) << t;
  ASSERT_EQ(run("print ucty --table ucty --html ucty.htm", &out), 0) << out;
  EXPECT_NE(slurp(dir / "ucty.htm").find("Odběratelé"), std::string::npos);
  // A layout that is not found ends with 1 and is named in the output; two outputs at once, or a
  // filter that does not parse, end with 2.
  EXPECT_EQ(run("print NIC --table ucty --pdf x.pdf", &out), 1);
  EXPECT_NE(out.find("NIC"), std::string::npos);
  EXPECT_EQ(run("print UCTY --table ucty --doc x.doc --text y.txt", &out), 2);
  EXPECT_EQ(run("print UCTY --table ucty --for \"OBRAT >\" --pdf x.pdf", &out), 2);
}

TEST_F(PrintCmdTest, WordThroughTheOfficeProgram) {
  // Both tools are probed first, so a machine without them skips the test instead of failing it.
  if (std::system("command -v libreoffice >/dev/null 2>&1") != 0 || std::system("command -v antiword >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "libreoffice or antiword not installed";
  std::string out;
  ASSERT_EQ(run("print UCTY --table ucty --doc ucty.doc", &out), 0) << out;
  ASSERT_EQ(std::system(("antiword '" + dir / "ucty.doc" + "' > '" + dir / "doc.txt" + "'").c_str()), 0);
  // The search stops before the accented last letter, so it does not depend on how antiword writes
  // that letter.
  EXPECT_NE(slurp(dir / "doc.txt").find("Dodavatel"), std::string::npos) << slurp(dir / "doc.txt");
}

TEST_F(PrintCmdTest, DumpReadsALayoutWithItsMemo) {
  std::string out;
  ASSERT_EQ(run("dump UCTY.FRX", &out), 0) << out;
  EXPECT_NE(out.find("OBJTYPE"), std::string::npos);
  EXPECT_NE(out.find("Strana"), std::string::npos) << out;  // a memo of the .FRT
}

}  // namespace
