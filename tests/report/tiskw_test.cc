// tiskw under the scripted UI: the text pipeline byte for byte against the
// bytes a test printer command receives, the dialog's variants, page range,
// copies and export entry, the remembered printer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/codepage.h"
#include "engine/dbf.h"
#include "engine/fileio.h"
#include "engine/memvars.h"
#include "engine/session.h"
#include "platform/ui_scripted.h"
#include "report/list.h"
#include "report/output.h"
#include "report/tiskw.h"
#include "tests/engine/tmpdir.h"

namespace {

using namespace report;

// Binary mode keeps CR, LF and form feeds exactly as the printer command received them. A file
// that does not exist reads as an empty string, so a job that was not sent looks like an empty
// one.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Literals here are UTF-8 while a text job is in the printer's code page, so an expected job goes
// through this before it is compared.
std::string cp(const std::string& utf8, int page) { return xb::from_utf8(utf8, page); }

// ---- The pipeline's rows and edge cases, as pure bytes.

struct JobCase {
  // Printed when a row fails, since all rows are checked by the same source line.
  const char* what;
  std::string text;
  TextForm form;
  // Asks for the setup's control codes. By the rows below they come out in a direct form but not
  // from the dialog.
  bool lkody;
  // Name of the layout, which matters for the extra line ends of DL2 and DD2. It is matched
  // without regard to case and outer blanks, so " dl2 " counts as DL2.
  const char* report;
  TextPrinterSetup setup;
  std::string expected;
};

// Both control codes are filled in for each setup, so the rows with lkody false also prove that
// the codes are left out when not asked for.
TextPrinterSetup setup(int cp, bool cesky = false, bool str = false) {
  TextPrinterSetup s;
  s.ctfcp = cp;
  s.ctfCESKY = cesky;
  s.ctfSTR = str;
  s.codes_before = "\x1b@";
  s.codes_after = "\x1bP";
  return s;
}

TEST(TextJob, RowsOfTheTable) {
  // One text carries four cases: blanks before a CR LF, a form feed inside a line, a bare LF, and
  // a last line without an ending. In the first row "Účet  " loses its two blanks, "řádek\f2"
  // becomes "řádek2", and the three lines end in CR LF.
  const std::string t = "Účet  \r\nřádek\f2\ntři";
  // The form decides the last ending: kBang gives CR LF, kBackslash and kDialog a form feed
  // instead. The closing codes stand before that ending and the DL2 or DD2 extras after it, so "a"
  // for DD2 becomes a, FF, CR LF, CR LF. In the ctfCESKY rows the setup names page 852, yet ť, ó
  // and ď are expected in 1250: letter replacement takes the place of the page conversion.
  const std::vector<JobCase> cases = {
      {"bang ends CR LF", t, TextForm::kBang, false, "X", setup(852),
       cp("Účet\r\nřádek2\r\ntři\r\n", 852)},
      {"backslash ends FF", t, TextForm::kBackslash, false, "X", setup(852), cp("Účet\r\nřádek2\r\ntři\f", 852)},
      {"dialog ends FF", t, TextForm::kDialog, false, "X", setup(852), cp("Účet\r\nřádek2\r\ntři\f", 852)},
      {"codes when direct with lKODY", "a", TextForm::kBang, true, "X", setup(1250), "\x1b@a\x1bP\r\n"},
      {"never codes from the dialog", "a", TextForm::kDialog, true, "X", setup(1250), "a\f"},
      {"DL2 direct: two more CR LF", "a", TextForm::kBang, false, " dl2 ", setup(1250), "a\r\n\r\n\r\n"},
      {"DD2 direct backslash", "a", TextForm::kBackslash, false, "DD2", setup(1250), "a\f\r\n\r\n"},
      {"DL2 from the dialog: nothing more", "a", TextForm::kDialog, false, "DL2", setup(1250), "a\f"},
      {"ctfSTR keeps form feeds", "x\fy", TextForm::kBang, false, "X", setup(1250, false, true), "x\fy\r\n"},
      {"CR, LF and CR LF all part lines", "a\rb\nc\r\nd", TextForm::kBang, false, "X", setup(1250),
       "a\r\nb\r\nc\r\nd\r\n"},
      {"an ending at the end starts no line", "a\r\n", TextForm::kDialog, false, "X", setup(1250), "a\f"},
      {"empty lines stay", "a\r\n\r\nb", TextForm::kBang, false, "X", setup(1250), "a\r\n\r\nb\r\n"},
      {"the 25 letters replaced", "ÁČÉĚŇŘŠŤÚŮŽÍÝáčéěňřšúůžíý", TextForm::kBang, false, "X", setup(852, true),
       "ACEENRSTUUZIYaceenrsuuziy\r\n"},
      {"ť, ó, ď pass unchanged", "ťóď", TextForm::kBang, false, "X", setup(852, true), cp("ťóď", 1250) + "\r\n"},
      {"Kamenický", "žluť", TextForm::kBang, false, "X", setup(895), cp("žluť", 895) + "\r\n"},
  };
  for (const JobCase& c : cases)
    EXPECT_EQ(text_job(c.text, c.form, c.lkody, c.report, c.setup), c.expected) << c.what;
}

TEST(TextJob, ExistingFileIsOnlyConverted) {
  // The trailing blanks and the form feed are exactly what text_job would drop or move. They must
  // survive here, and with page 1250, the source's own, the bytes come back unchanged.
  std::string bytes = cp("Žluťoučký   \r\n\f", 1250);
  EXPECT_EQ(convert_existing(bytes, 852), cp("Žluťoučký   \r\n\f", 852));
  EXPECT_EQ(convert_existing(bytes, 1250), bytes);
}

TEST(TextExport, CleanedLinesKeepEmptyOnes) {
  // The second line holds nothing but a form feed; once that is dropped the line stays as an empty
  // one. "b\fc" closes up to "bc", and the last line gets the CR LF it lacked.
  EXPECT_EQ(clean_text_export("a  \r\n\f\r\nb\fc\r\n\r\nd"), "a\r\n\r\nbc\r\n\r\nd\r\n");
  // The type is the text after the last dot in capitals, with "htm" widened to "HTML". A name
  // without a dot gives an empty type.
  EXPECT_EQ(export_type("x.htm"), "HTML");
  EXPECT_EQ(export_type("a.b.Doc"), "DOC");
  EXPECT_EQ(export_type("bez"), "");
  // The code -7 gets the general text for an unknown error.
  EXPECT_EQ(export_refusal_text(-7), "Neznámá chyba během exportu tiskové sestavy do souboru. Export nebyl proveden.");
}

// ---- tiskw over a table and layouts in a work folder.

class TiskwTest : public ::testing::Test {
 protected:
  // The variables released here are shared by the whole process, and tiskw reads its settings from
  // them. A value left by an earlier test would change the printer, the copies or the bytes of the
  // next one.
  void SetUp() override {
    for (const char* v : {"zvol_tiskarnu", "pocet_kopii", "tiskw_tisk", "pr_pdf", "ctf98", "ctfCESKY", "ctfcp",
                          "ctfSTR", "ctfdl", "ctfdp", "ctfds", "cftwt"})
      xb::app_vars().release(v);
    std::string table = dir / "zbozi.dbf";
    xb::create_table(table, {{"KOD", 'C', 6}, {"NAZEV", 'C', 20}});
    // The same session 1 serves each test of the fixture, so TearDown has to close its tables.
    xb::Session& s = xb::session(1);
    xb::WorkArea& w = s.use(table, "ZBOZI");
    for (int i = 1; i <= rows; ++i) {
      // A record must be appended first, because replace writes into the current one.
      w.append_blank();
      w.replace("KOD", xb::Value::Char("K" + std::to_string(i)));
      w.replace("NAZEV", xb::Value::Char("Zboží č. " + std::to_string(i)));
    }
    write_layout(dir / "LIST.frx", list_layout("Ceník", {{"Kód", "KOD", 6, false}, {"Název", "NAZEV", 20, false}}));
    // The environment holds plain pointers to the fixture's scripted UI and to the session, so
    // both must outlive each tiskw call.
    env.ui = &u;
    env.session = &s;
    env.work_dir = dir.path;
    env.printers_given = true;
    env.printers = {{"Kancelar", "ipp://a"}, {"Sklad", "usb://b"}};
    // Deliberately the second printer of the list: a test that sees "Sklad" proves that the
    // default was used and not simply the first entry.
    env.default_printer = "Sklad";
    // The test printer: appends each job to jobs, its printer to printers.
    std::string script = "printf '%s\\n' \"$1\" >> \"$0.printers\"; cat \"$2\" >> \"$0\"";
    // After "-c script" the shell takes the next arguments as $0, $1 and $2: the jobs file, the
    // printer for %p and the job file for %f. Both outputs are appended, so several jobs end up
    // joined in one file, and the lines of jobs.bin.printers tell how many there were.
    env.commands.raw = {"/bin/sh", "-c", script, jobs, "%p", "%f"};
    // Writes the fixed word PRN in place of the printer's name, so a job sent this way can be told
    // from one sent through raw.
    env.commands.prn = {"/bin/sh", "-c", "printf 'PRN\\n' >> \"$0.printers\"; cat \"$2\" >> \"$0\"", jobs, "%p", "%f"};
    // Graphic jobs also log %n, the number of copies, which gives lines such as "Kancelar 3".
    env.graphic_command = {"/bin/sh", "-c", "printf '%s %s\\n' \"$1\" \"$2\" >> \"$0.printers\"; cat \"$3\" >> \"$0\"",
                           jobs, "%p", "%n", "%f"};
    // Wraps the setting in angle brackets, so that a test can recognise in the job which setting
    // its codes came from.
    env.control_codes = [](const std::string& sel) { return "<" + sel + ">"; };
    env.mail = [this](const MailHandOff& m) { mails.push_back(m); };
  }
  // Runs before the fixture's members are destroyed, so the session lets go of its tables while
  // the work folder object still exists.
  void TearDown() override {
    xb::session(1).close_all();
    for (const char* v : {"zvol_tiskarnu", "pocet_kopii", "ctfcp", "ctfdl", "ctfdp", "ctfds", "cftwt", "pr_pdf"})
      xb::app_vars().release(v);
  }
  std::string job() { return slurp(jobs); }
  std::string job_printers() { return slurp(jobs + ".printers"); }
  // Writes the table of layout variants that tiskw looks up in the work folder. A row gives the
  // layout's name, the variant's path without extension, its label, the main mark and its order.
  void variants(const std::vector<std::tuple<std::string, std::string, std::string, bool, int>>& rows) {
    std::string p = dir / "UREPORTY.DBF";
    xb::create_table(p, {{"REPORT", 'C', 20}, {"UREPORT", 'C', 120}, {"UPOPIS", 'C', 30}, {"UHLAVNI", 'L'},
                         {"PORADI", 'N', 3}});
    auto t = xb::Table::open(p, {});
    for (auto& [rep, urep, pop, main, ord] : rows) {
      std::string rec = t->blank_record();
      // Fields are set by position, so the numbers 0 to 4 must follow the order of the columns in
      // create_table above.
      t->set(rec.data(), 0, xb::Value::Char(rep));
      t->set(rec.data(), 1, xb::Value::Char(urep));
      t->set(rec.data(), 2, xb::Value::Char(pop));
      t->set(rec.data(), 3, xb::Value::Logical(main));
      t->set(rec.data(), 4, xb::Value::Number(ord));
      t->append_record(rec.data());
    }
    // tiskw reads the table from disk later in the test, so the records have to be written out by
    // then.
    t->flush();
  }
  // A variant layout: the list with another title.
  std::string variant(const std::string& name, const std::string& title) {
    write_layout(dir / (name + ".frx"), list_layout(title, {{"Kód", "KOD", 6, false}}));
    // Returned without ".frx", the form in which both UREPORT and the designer hook carry a
    // layout.
    return dir / name;
  }

  static constexpr int rows = 300;  // about six pages of the list
  // Must be declared before jobs, whose initializer below uses it; members are built in the order
  // of declaration.
  TmpDir dir;
  std::string jobs = dir / "jobs.bin";
  ui::ScriptedUi u;
  TiskwEnv env;
  std::vector<MailHandOff> mails;
};

// Covers the word "tisk" after "!", accepted in either case and with a trailing blank. Without
// PRINTER.TXT the call fails with one message; with it the bytes go straight to the default
// printer.
TEST_F(TiskwTest, BangTiskPrintsThePrinterFileAsItStands) {
  EXPECT_FALSE(tiskw(env, "!tisk "));
  ASSERT_EQ(u.messages().size(), 1u);
  EXPECT_EQ(u.messages()[0], "Nebyl nalezen soubor PRINTER.TXT pro tisk !");
  EXPECT_EQ(u.events(ui::EventKind::kMessage)[0].caption, "Upozornění ... ");
  EXPECT_EQ(u.events(ui::EventKind::kMessage)[0].type, 16);
  // A byte above 127, a form feed, trailing blanks and a lone CR: the text pipeline would alter
  // several of these, so an equal job proves it was bypassed.
  std::string raw = "raw \x9a\f  \r";
  xb::io::replace_file(dir / "PRINTER.TXT", raw);
  EXPECT_TRUE(tiskw(env, "!TISK"));
  EXPECT_EQ(job(), raw);
  EXPECT_EQ(job_printers(), "Sklad\n");
}

TEST_F(TiskwTest, DirectTextPrintsByThePipeline) {
  xb::app_vars().set("ctfcp", xb::Value::Number(852));
  xb::app_vars().set("ctfdp", xb::Value::Char("ON"));
  xb::app_vars().set("ctfds", xb::Value::Char("OFF"));
  // The / binds tighter than the +, so "!" lands in front of the full path. The three flags say no
  // label, text instead of graphic, and control codes wanted.
  ASSERT_TRUE(tiskw(env, "!" + dir / "LIST", false, true, true));
  std::string j = job();
  ASSERT_GT(j.size(), 10u);
  EXPECT_EQ(j.substr(0, 4), "<ON>");
  // Seven bytes: five for "<OFF>" and two for the CR LF that closes a "!" job.
  EXPECT_EQ(j.substr(j.size() - 7), "<OFF>\r\n");
  // The last of the 300 records, found in page 852, shows that the whole table was printed and
  // converted.
  EXPECT_NE(j.find(cp("Zboží č. 300", 852)), std::string::npos);
  // A text job is also left behind in PRINTER.TXT, byte for byte.
  EXPECT_EQ(slurp(dir / "PRINTER.TXT"), j);
  // The job is the pipeline over the rendered text.
  Document d;
  std::string err;
  ASSERT_TRUE(render_layout(env, dir / "LIST", false, {}, &d, &err)) << err;
  TextPrinterSetup s;
  s.ctfcp = 852;
  s.codes_before = "<ON>";
  s.codes_after = "<OFF>";
  EXPECT_EQ(j, text_job(to_text(d), TextForm::kBang, true, "LIST", s));
}

TEST_F(TiskwTest, BackslashEndsWithFormFeedAndDl2GetsItsExtras) {
  write_layout(dir / "DL2.frx", list_layout("DL", {{"Kód", "KOD", 6, false}}));
  xb::app_vars().set("ctfdl", xb::Value::Logical(true));
  ASSERT_TRUE(tiskw(env, "\\" + dir / "DL2", false, true));
  std::string j = job();
  // The first five of these six bytes are what the pipeline puts at the end of a DL2 job started
  // with a backslash. The sixth arrived through a second command, hence two printer lines below.
  EXPECT_EQ(j.substr(j.size() - 6), "\f\r\n\r\n\f");  // the job's end, then one more job of a form feed
  EXPECT_EQ(job_printers(), "Sklad\nSklad\n");
}

TEST_F(TiskwTest, DirectGraphicGoesToTheRememberedPrinterAndExportsWithMail) {
  {
    xb::VarRegistry r;
    r.set("cftwt", xb::Value::Char("Kancelar"));
    // The remembered printer lives in a memory variable file in the work folder. It wins over
    // env.default_printer, which is "Sklad".
    xb::save_mem_file(r, dir / "TISKW.CFG");
  }
  ASSERT_TRUE(tiskw(env, "!" + dir / "LIST"));
  EXPECT_EQ(job_printers(), "Kancelar 1\n");
  EXPECT_EQ(job().substr(0, 5), "%PDF-");
  std::string out = dir / "vystup";
  // With a file name the direct call exports instead of printing. The blanks around the name and
  // the address are cut off, and ".PDF" is added because the name has no extension.
  ASSERT_TRUE(tiskw(env, "!" + dir / "LIST", false, false, false, out + "  ", " a@b.cz "));
  EXPECT_TRUE(xb::io::exists(out + ".PDF"));
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, "a@b.cz");
  EXPECT_EQ(mails[0].attachment, out + ".PDF");
  EXPECT_EQ(mails[0].subject, "vystup.PDF");
  EXPECT_EQ(mails[0].body, "V příloze je připojený soubor: vystup.PDF");
}

TEST_F(TiskwTest, DirectExportOfABareNameGoesToTheCurrentFolder) {
  auto cwd = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back before the last checks.
  std::filesystem::current_path(dir.path);
  const std::string name = "prehled_pohledavek_a_zavazku_za_cely_rok_2015";  // 45 characters
  ASSERT_TRUE(tiskw(env, "\\" + dir / "LIST", false, false, false, name));
  EXPECT_TRUE(xb::io::exists(dir / (name + ".PDF")));
  EXPECT_TRUE(mails.empty());  // no address: no mail dialog
  ASSERT_TRUE(tiskw(env, "!" + dir / "LIST", false, false, false, name, "a@b.cz"));
  std::filesystem::current_path(cwd);
  ASSERT_EQ(mails.size(), 1u);
  // The name was given bare, but the mail gets the full path, which stays valid after the folder
  // changes.
  EXPECT_EQ(mails[0].attachment, (std::filesystem::path(dir.path) / (name + ".PDF")).string());
  // The subject is cut to 40 characters: the 49 of the name with ".PDF" lose "_2015.PDF".
  EXPECT_EQ(mails[0].subject, (name + ".PDF").substr(0, 40));
}

TEST_F(TiskwTest, DialogPrintsPagesFiveToFiveForFiveToThreeInCopies) {
  // The callback is registered first and runs while tiskw shows the form of that caption. Printer
  // entries start with a blank, which choose and text must include.
  u.on_form("Tisk sestavy", [](ui::FormDriver& d) {
    EXPECT_FALSE(d.control("sestava").visible);  // no variants
    EXPECT_EQ(d.text("tiskarna"), " Sklad");     // the system's default
    EXPECT_TRUE(d.choose("tiskarna", " Kancelar"));
    EXPECT_TRUE(d.set("kopie", "2"));
    EXPECT_TRUE(d.set("qq_sod", "5"));
    EXPECT_TRUE(d.set("qq_sdo", "3"));
    EXPECT_TRUE(d.click("tisk"));
    // Printing raised the end page from 3 to the start page 5. The form is still open after
    // "tisk", so the field can be read here and "Konec" is needed to leave.
    EXPECT_EQ(d.value("qq_sdo").as_double(), 5);
    d.click("Konec");
  });
  ASSERT_TRUE(tiskw(env, dir / "LIST", false, true));
  std::string j = xb::to_utf8(job(), 1250);
  EXPECT_NE(j.find("Strana 5"), std::string::npos);
  EXPECT_EQ(j.find("Strana 4"), std::string::npos);
  EXPECT_EQ(j.find("Strana 6"), std::string::npos);
  // Two copies of one page, each ending with a form feed.
  EXPECT_EQ(std::count(j.begin(), j.end(), '\f'), 2);
  EXPECT_EQ(j.back(), '\f');
  // In text mode two copies are two separate jobs, whereas a graphic job passes the number to its
  // command.
  EXPECT_EQ(job_printers(), "Kancelar\nKancelar\n");
  xb::VarRegistry r;
  // The printer chosen in the dialog is written to the same file that the direct graphic test
  // prepares by hand.
  xb::restore_mem_file(r, dir / "TISKW.CFG");
  EXPECT_EQ(r.get_str("cftwt"), "Kancelar");
}

TEST_F(TiskwTest, PresetPrinterIsNotRemembered) {
  xb::app_vars().set("zvol_tiskarnu", xb::Value::Char("Kancelar"));
  xb::app_vars().set("pocet_kopii", xb::Value::Number(3));
  u.on_form("Tisk sestavy", [](ui::FormDriver& d) {
    EXPECT_EQ(d.text("tiskarna"), " Kancelar");
    EXPECT_EQ(d.value("kopie").as_double(), 3);
    d.click("tisk");
    d.click("Konec");
  });
  ASSERT_TRUE(tiskw(env, dir / "LIST"));
  // A printer preset through zvol_tiskarnu holds for this call and leaves no TISKW.CFG behind.
  EXPECT_FALSE(xb::io::exists(dir / "TISKW.CFG"));
  EXPECT_EQ(job_printers(), "Kancelar 3\n");
}

TEST_F(TiskwTest, VariantsAreMatchedByBaseNameAndChosen) {
  std::string a = variant("VAR_A", "Varianta A"), b = variant("VAR_B", "Varianta B");
  // Four ways to match: "LIST" and "list " belong to the layout, "LIS" is just the start of its
  // name, and the last row points to files that do not exist. Both rows to be dropped are marked
  // main with order 0, so keeping either would change the preselected item.
  variants({{"LIST", a, "První", false, 2},
            {"list ", b, "Druhá", true, 1},
            {"LIS", a, "Jen začátek jména", true, 0},
            {"LIST", dir / "CHYBI", "Bez souborů", true, 0}});
  std::vector<std::string> items;
  bool edit_enabled = false;
  std::string designed;
  env.designer = [&](const std::string& l) { designed = l; };
  u.on_form("Tisk sestavy", [&](ui::FormDriver& d) {
    items = d.control("sestava").items;
    edit_enabled = d.control("cmbEDIT").enabled;
    EXPECT_EQ(d.text("sestava"), "Druhá");  // the main one
    // Opens the designer on the preselected variant; the path it received is checked after the
    // form has closed.
    d.click("cmbEDIT");
    EXPECT_TRUE(d.choose("sestava", "Základní sestava"));
    EXPECT_FALSE(d.control("cmbEDIT").enabled);
    EXPECT_TRUE(d.choose("sestava", "První"));
    EXPECT_TRUE(d.control("cmbEDIT").enabled);
    d.click("tisk");
    d.click("Konec");
  });
  ASSERT_TRUE(tiskw(env, dir / "LIST", false, true));
  // Reports the text of an unexpected message box, which says more than a wrong count would.
  for (auto& m : u.messages()) ADD_FAILURE() << m;
  // The basic layout leads the list and the variants follow by PORADI, not by their order in the
  // table.
  EXPECT_EQ(items, (std::vector<std::string>{"Základní sestava", "Druhá", "První"}));
  EXPECT_TRUE(edit_enabled);
  EXPECT_EQ(designed, b);
  EXPECT_NE(xb::to_utf8(job(), 1250).find("Varianta A"), std::string::npos);
}

TEST_F(TiskwTest, NoMainVariantLeavesTheBasicRow) {
  variants({{"LIST", variant("VAR_A", "Varianta A"), "První", false, 1}});
  u.on_form("Tisk sestavy", [&](ui::FormDriver& d) {
    EXPECT_TRUE(d.control("sestava").visible);
    EXPECT_EQ(d.text("sestava"), "Základní sestava");
    EXPECT_FALSE(d.control("cmbEDIT").enabled);
    // Leaving without printing still makes tiskw return true.
    d.click("Konec");
  });
  ASSERT_TRUE(tiskw(env, dir / "LIST"));
}

TEST_F(TiskwTest, DirectPrintTakesOnlyTheFirstMainVariant) {
  variants({{"LIST", dir / "CHYBI", "Bez souborů", true, 1},
            {"LIST", variant("VAR_B", "Varianta B"), "Druhá", true, 2}});
  // The first main row by order has no files. Direct printing then falls back to the basic layout
  // and does not go on to VAR_B, the next main row.
  ASSERT_TRUE(tiskw(env, "!" + dir / "LIST", false, true));
  std::string j = xb::to_utf8(job(), 1250);
  EXPECT_NE(j.find("Ceník"), std::string::npos);
  EXPECT_EQ(j.find("Varianta B"), std::string::npos);
}

TEST_F(TiskwTest, TiskCommandPrintsTheExistingFileConverted) {
  xb::app_vars().set("ctfcp", xb::Value::Number(852));
  xb::app_vars().set("ctfCESKY", xb::Value::Logical(true));  // converted all the same
  // The pipeline with ctfCESKY would turn Š into S and cut the two blanks. Here both remain, and
  // just the code page changes.
  xb::io::replace_file(dir / "PRINTER.TXT", cp("Šťáva  \r\n", 1250));
  u.on_form("Tisk sestavy", [](ui::FormDriver& d) {
    d.click("tisk");
    d.click("Konec");
  });
  ASSERT_TRUE(tiskw(env, "tisk", false, true));
  EXPECT_EQ(job(), cp("Šťáva  \r\n", 852));
  // TearDown does not release this variable, so the test does it itself.
  xb::app_vars().release("ctfCESKY");
}

TEST_F(TiskwTest, ExportEntryWritesTheChosenTypeForThePageRange) {
  // The answer must be ready before the form runs, because clicking "tisk" on the export entry
  // asks for a file.
  u.answer_file("Vyberte soubor", dir / "ven.htm");
  u.on_form("Tisk sestavy", [](ui::FormDriver& d) {
    EXPECT_TRUE(d.choose("tiskarna", " Export do souboru"));
    d.set("qq_sod", "2");
    d.set("qq_sdo", "2");
    d.click("tisk");
    d.click("Konec");
  });
  ASSERT_TRUE(tiskw(env, dir / "LIST", false, false, false, "", "x@y.cz"));
  std::string h = slurp(dir / "ven.htm");
  EXPECT_NE(h.find("Strana 2"), std::string::npos);
  EXPECT_EQ(h.find("Strana 3"), std::string::npos);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, "x@y.cz");
  const ui::Event* f = u.last(ui::EventKind::kFile);
  ASSERT_TRUE(f);
  // No file name was passed to tiskw, so the file dialog starts with "EXPORT"; the next test
  // passes "cenik" and finds that instead.
  EXPECT_EQ(f->start, "EXPORT");
  EXPECT_EQ(u.last(ui::EventKind::kProgressBegin)->caption, "Export tiskové sestavy do souboru");
}

TEST_F(TiskwTest, WordWithoutItsProgramIsRefusedAndNotMailed) {
  // A path that does not exist makes the start of the office program fail, whatever is installed
  // on the machine.
  env.office = dir / "no-such-office";
  u.answer_file("Vyberte soubor", dir / "ven.doc");
  u.on_form("Tisk sestavy", [](ui::FormDriver& d) {
    d.choose("tiskarna", " Export do souboru");
    d.click("tisk");
    d.click("Konec");
  });
  ASSERT_TRUE(tiskw(env, dir / "LIST", false, false, false, "cenik"));
  ASSERT_EQ(u.messages().size(), 1u);
  EXPECT_EQ(u.messages()[0], "Nepodařilo se otevřít instanci aplikace textový procesor. Export nebyl proveden.");
  EXPECT_FALSE(xb::io::exists(dir / "ven.doc"));
  EXPECT_TRUE(mails.empty());
  EXPECT_EQ(u.last(ui::EventKind::kFile)->start, "cenik");
  // Called without the dialog, the export reports by its return code: a PDF into a folder that
  // does not exist gives -3, where success gives 0.
  EXPECT_EQ(export_graphic(env, dir / "LIST", false, dir / "nikde/x.pdf", "PDF", {}), -3);
}

TEST_F(TiskwTest, WordThroughTheOfficeProgramWhenInstalled) {
  // The shell's "command -v" returns 0 when it finds a program; without both of them the test is
  // skipped and not failed.
  if (std::system("command -v libreoffice >/dev/null 2>&1") != 0 || std::system("command -v antiword >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "libreoffice or antiword not installed";
  std::string doc = dir / "cenik.doc";
  ASSERT_EQ(export_graphic(env, dir / "LIST", false, doc, "DOC", {1, 1}), 0);
  std::string txt = dir / "cenik.txt";
  ASSERT_EQ(std::system(("antiword '" + doc + "' > '" + txt + "'").c_str()), 0);
  std::string t = slurp(txt);
  // The output of antiword is compared without conversion, so it has to be UTF-8 for the Czech
  // words to be found.
  EXPECT_NE(t.find("Ceník"), std::string::npos) << t;
  EXPECT_NE(t.find("Zboží č. 1"), std::string::npos);
  EXPECT_EQ(t.find("Strana 2"), std::string::npos);  // the page range
}

TEST_F(TiskwTest, TextExportHasNoFormFeedsAndEndsEveryLine) {
  u.answer_file("Vyberte soubor", dir / "ven.txt");
  u.on_form("Tisk sestavy", [](ui::FormDriver& d) {
    d.choose("tiskarna", " Export do souboru");
    d.click("tisk");
    d.click("Konec");
  });
  ASSERT_TRUE(tiskw(env, dir / "LIST", false, true));
  std::string t = slurp(dir / "ven.txt");
  EXPECT_EQ(t.find('\f'), std::string::npos);
  EXPECT_EQ(t.substr(t.size() - 2), "\r\n");
  EXPECT_NE(t.find("\r\n\r\n"), std::string::npos);  // the empty lines stay
  // Trailing blanks are gone as well, as in the clean_text_export test above.
  EXPECT_EQ(t.find(" \r\n"), std::string::npos);
}

TEST_F(TiskwTest, LabelLayoutDisablesThePageRange) {
  write_layout(dir / "STITKY.lbx", list_layout("Štítky", {{"Kód", "KOD", 6, false}}));
  u.on_form("Tisk sestavy", [](ui::FormDriver& d) {
    // A label layout cannot be limited to certain pages, so both fields are locked and the job
    // runs from the first page on.
    EXPECT_FALSE(d.control("qq_sod").enabled);
    EXPECT_FALSE(d.control("qq_sdo").enabled);
    d.click("tisk");
    d.click("Konec");
  });
  ASSERT_TRUE(tiskw(env, dir / "STITKY", true, true));
  std::string j = xb::to_utf8(job(), 1250);
  EXPECT_NE(j.find("Strana 1"), std::string::npos);  // every page
  EXPECT_NE(j.find("Strana 5"), std::string::npos);
}

}  // namespace
