// The base controls and the path field qb_getdir with mincesta.
#include "qb_class/qb_class.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/paths.h"
#include "qb_class/qb_get.h"
#include "qb_env_util.h"

namespace fs = std::filesystem;
using qb_class::mincesta;
using qbtest::QbEnv;

namespace {

// The stream is a temporary, so the file is closed and on disk when the function returns. The
// parent folder must exist already, as a failed open goes unreported.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(QbClass, BaseControlsCarryTheirClassDefaults) {
  qb_class::qb_form f("F", 200, 100);
  ui::Control& l = qb_class::qb_label(f, "l", "Popis:", 0, 0, 10, 10);
  ui::Control& t = qb_class::qb_tbox(f, "t", 0, 0, 10, 10);
  ui::Control& c = qb_class::qb_checkbox(f, "c", "Zapnout", 0, 0, 10, 10);
  ui::Control& x = qb_class::qb_cbx(f, "x", "Jiný", 0, 0, 10, 10);
  ui::Control& b = qb_class::qb_commandbutton(f, "b", "OK", 0, 0, 10, 10);
  EXPECT_EQ(l.kind, ui::ControlKind::kLabel);
  EXPECT_FALSE(l.tab_stop);
  EXPECT_EQ(t.kind, ui::ControlKind::kTextBox);
  EXPECT_TRUE(t.select_on_entry);
  EXPECT_TRUE(t.tab_stop);
  EXPECT_EQ(c.kind, ui::ControlKind::kCheckBox);
  EXPECT_FALSE(c.tab_stop);
  EXPECT_FALSE(x.tab_stop);
  EXPECT_EQ(x.value(), xb::Value::Logical(false));
  EXPECT_EQ(b.kind, ui::ControlKind::kButton);
  EXPECT_EQ(b.caption, "OK");
}

// The names show that look-up ignores case: the box is bound to ccfEXP, while the checks ask for
// ccfexp and CCFEXP.
TEST(QbClass, VarBindingReadsAndDefinesTheVariable) {
  xb::VarRegistry vars;
  qb_class::qb_form f("F", 200, 100);
  ui::Control& t = qb_class::qb_tbox(f, "t", 0, 0, 10, 10);
  t.binding = qb_class::var_binding(vars, "ccfEXP", xb::Value::Char(""));
  ui::Control& n = qb_class::qb_tbox(f, "n", 0, 0, 10, 10);
  n.binding = qb_class::var_binding(vars, "nobdobi", xb::Value::Number(0, 0));
  n.input_mask = "9999/99";
  // Set after the binding was made, so the text read below proves that the binding looks the
  // variable up at each read. The mask then turns 201501 into 2015/01.
  vars.set("NOBDOBI", xb::Value::Number(201501, 0));

  EXPECT_EQ(t.value(), xb::Value::Char(""));  // undefined: the fallback, nothing defined
  EXPECT_FALSE(vars.exists("ccfexp"));
  EXPECT_EQ(n.text(), "2015/01");

  ui::FormDriver d(f);
  f.begin(nullptr);
  // Typing is what creates the variable: until here reads gave only the fallback. For the second
  // box the slash belongs to the mask, so 2015/04 is stored as the number 201504.
  EXPECT_TRUE(d.set("t", "EXPORTY\\"));
  EXPECT_TRUE(d.set("n", "2015/04"));
  f.end();
  EXPECT_EQ(vars.get_str("CCFEXP"), "EXPORTY\\");
  EXPECT_EQ(vars.get_num("nobdobi"), 201504);
}

// Sets up a small folder tree for path tests. The env member is built before SetUp runs and
// destroyed after TearDown, so its folder exists throughout both.
class GetdirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drive letters are held outside the fixture, so they are reset at both ends; a D: mapped by
    // one test would otherwise change the paths another one gets.
    xb::paths::reset_drives();
    fs::create_directories(env.path("DATA/Sub"));
    fs::create_directories(env.path("other"));
    touch(env.path("DATA/firmy.dbf"));
  }
  void TearDown() override {
    xb::paths::reset_drives();
    std::error_code ec;
    // Stays empty unless a test makes a second folder. The error_code form keeps a failed removal
    // from throwing out of TearDown.
    if (!elsewhere.empty()) fs::remove_all(elsewhere, ec);
  }
  // Gives only the path; a test that needs the folder on disk creates it itself.
  std::string work() { return env.dir + "/work"; }
  QbEnv env{"getdir"};
  std::string elsewhere;
};

TEST_F(GetdirTest, MincestaGivesTheShortestForm) {
  fs::create_directories(work());
  struct Case {
    xb::Value path;
    std::string expect;
  };
  const std::string root = env.dir;
  const Case cases[] = {
      {xb::Value::Char("data"), "DATA\\"},                                  // below, any case
      {xb::Value::Char("  data\\sub "), "DATA\\SUB\\"},                     // trimmed, nested
      {xb::Value::Char("DATA\\FIRMY.DBF"), "DATA\\FIRMY.DBF"},              // a file: no backslash
      {xb::Value::Char(root + "/data/"), "DATA\\"},                         // native, absolute
      {xb::Value::Char("other\\..\\data"), "DATA\\"},
      {xb::Value::Char("neni\\tady"), "NENI\\TADY"},                        // missing: upper case
      {xb::Value::Char(root), ".\\"},                                       // the working folder
      {xb::Value::Number(3), " "},                                          // not text
      {xb::Value::Char(""), ""},
  };
  // The base folder is passed in, so the same path can shorten differently: with root as the base
  // data becomes DATA\, while from work() it has to climb first.
  for (const Case& c : cases) EXPECT_EQ(mincesta(c.path, root), c.expect) << c.path.str;
  // A sibling of the working folder climbs.
  EXPECT_EQ(mincesta(xb::Value::Char("..\\other"), work()), "..\\OTHER\\");
  // An absolute path on the same drive is made relative too: from work one step up reaches root,
  // then DATA\SUB follows, with a final backslash because it is an existing folder.
  EXPECT_EQ(mincesta(xb::Value::Char(root + "/DATA/sub"), work()), "..\\DATA\\SUB\\");
}

TEST_F(GetdirTest, MincestaKeepsTheFullPathOnAnotherDrive) {
  elsewhere = qbtest::make_temp_dir("getdir_d");
  fs::create_directories(elsewhere + "/Firma/data");
  // Maps D: to a folder outside env.dir, so a path below it shares no drive with the working
  // folder and cannot be written relative to it.
  xb::paths::set_drive('D', elsewhere);
  // The native path and the D: spelling on the next line must end in the same text. The folder on
  // disk is Firma, so the lower-case firma also shows that case is ignored.
  EXPECT_EQ(mincesta(xb::Value::Char(elsewhere + "/firma/data"), env.dir), "D:\\FIRMA\\DATA\\");
  EXPECT_EQ(mincesta(xb::Value::Char("d:\\firma\\DATA\\"), env.dir), "D:\\FIRMA\\DATA\\");
  // The working folder on that drive too: relative again.
  EXPECT_EQ(mincesta(xb::Value::Char("d:\\firma\\data"), elsewhere + "/Firma"), "DATA\\");
  // folder_text names the drive whose folder holds the path.
  EXPECT_EQ(qb_class::folder_text(elsewhere + "/Firma/data/"), "D:\\Firma\\data\\");
  // A path under no mapped folder falls to C:. Unlike mincesta, folder_text keeps the case of the
  // names, and the next line shows a relative text passing through unchanged.
  EXPECT_EQ(qb_class::folder_text("/"), "C:\\");
  EXPECT_EQ(qb_class::folder_text("DATA\\"), "DATA\\");
}

// A form with one path field bound to value. The form is declared before the field because the
// field is built on it, and the destructor ends the form while both still live.
struct Dialog {
  explicit Dialog(qb_class::QbProc& qb) : f("Cesty", 400, 100), g(f, qb, "gd", 0, 0, 300, 24, "Data:") {
    g.control().binding = ui::Binding::To(&value);
    f.begin(nullptr);
  }
  ~Dialog() { f.end(); }
  ui::Form f;
  qb_class::qb_getdir g;
  xb::Value value = xb::Value::Char("DATA\\");
  // Runs the leaving step alone, without typing, so a test can look at the value between the
  // picking and the shortening.
  void leave() { f.leave(g.control()); }
};

TEST_F(GetdirTest, ButtonTakesTheChosenFolderAndLeavingShortensIt) {
  Dialog d(env.qb());
  EXPECT_EQ(d.g.control().caption, "Data:");
  std::string picked;
  d.g.set_start([] { return std::string("DATA\\"); });
  d.g.set_on_pick([&](const std::string& s) { picked = s; });
  // Queues one answer, used up by the click below. The later double click finds none left and so
  // acts as a cancelled dialog.
  env.ui.answer_folder("Zvolte adresář", env.dir + "/other/");
  d.f.click(d.g.control());
  const ui::Event* e = env.ui.last(ui::EventKind::kFolder);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->text, "Zvolte adresář");
  EXPECT_EQ(e->caption, "");
  EXPECT_EQ(e->start, env.dir + "/DATA");
  // The pick stores the full path first; only leaving the field turns it into OTHER\. The hook has
  // therefore already received the long form.
  EXPECT_EQ(d.value.str, qb_class::folder_text(env.dir + "/other/"));
  EXPECT_EQ(picked, d.value.str);
  EXPECT_EQ(d.f.take_focus_request(), "gd");
  d.leave();
  EXPECT_EQ(d.value.str, "OTHER\\");

  // Cancelled: the path stays; the hook hears "".
  d.f.dbl_click(d.g.control());
  EXPECT_EQ(d.value.str, "OTHER\\");
  EXPECT_EQ(picked, "");
  EXPECT_EQ(d.f.take_focus_request(), "gd");
  EXPECT_TRUE(env.ui.messages().empty());
}

TEST_F(GetdirTest, LeavingWithAMissingFolderOffersToCreateIt) {
  Dialog d(env.qb());
  // No: nothing created, the text stays as typed.
  env.ui.answer("neexistuje", ui::kNo);
  // The driver's set types the text and also leaves the field, so each call below runs the whole
  // check, including the question.
  ui::FormDriver drv(d.f);
  EXPECT_TRUE(drv.set("gd", "nova\\slozka"));
  EXPECT_EQ(d.value.str, "nova\\slozka");
  EXPECT_FALSE(fs::exists(env.path("nova")));
  const ui::Event* q = env.ui.last(ui::EventKind::kMessage);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->text, "Požadovaná složka neexistuje.\nMá se vytvořit ?");
  EXPECT_EQ(q->caption, "Dotaz");
  EXPECT_EQ(q->type, ui::kBoxYesNo + ui::kIconQuestion);

  // Yes: created, shown relative with a final backslash.
  env.ui.answer("neexistuje", ui::kYes);
  // The blank at the end is trimmed before the folder is made, and a single Yes creates both
  // levels, nova and slozka.
  EXPECT_TRUE(drv.set("gd", "nova\\slozka "));
  EXPECT_TRUE(fs::is_directory(env.path("nova/slozka")));
  EXPECT_EQ(d.value.str, "NOVA\\SLOZKA\\");

  // A folder that cannot be made (a file stands in the way).
  env.ui.answer("neexistuje", ui::kYes);
  // firmy.dbf is a regular file from SetUp, so no folder can be created below it. The Yes is
  // followed by a stop message, and the text stays as typed, neither shortened nor upper-cased.
  EXPECT_TRUE(drv.set("gd", "DATA\\firmy.dbf\\x"));
  q = env.ui.last(ui::EventKind::kMessage);
  EXPECT_EQ(q->text, "Složku DATA\\firmy.dbf\\x nelze vytvořit.");
  EXPECT_EQ(q->caption, "Oznámení");
  EXPECT_EQ(q->type, ui::kBoxOk + ui::kIconStop);
  EXPECT_EQ(d.value.str, "DATA\\firmy.dbf\\x");

  // An empty path is not checked.
  size_t shown = env.ui.messages().size();
  EXPECT_TRUE(drv.set("gd", ""));
  EXPECT_EQ(env.ui.messages().size(), shown);
  // No scripted answer is left over, which proves that each queued No or Yes was really asked for.
  EXPECT_TRUE(env.ui.unused().empty());
}

// Once set_soubor names a file, a missing file is reported with a plain message instead of the
// offer to create a folder.
TEST_F(GetdirTest, WithAFileTheFolderMustHoldIt) {
  Dialog d(env.qb());
  d.g.set_soubor("firmy.dbf");
  ui::FormDriver drv(d.f);
  // A folder that holds the file: the file's shortest path.
  EXPECT_TRUE(drv.set("gd", "data"));
  EXPECT_EQ(d.value.str, "DATA\\FIRMY.DBF");
  // The file named in the path.
  EXPECT_TRUE(drv.set("gd", "data\\firmy.dbf"));
  EXPECT_EQ(d.value.str, "DATA\\FIRMY.DBF");
  EXPECT_TRUE(env.ui.messages().empty());
  // Not there: told, the path stays.
  EXPECT_TRUE(drv.set("gd", "other"));
  EXPECT_EQ(d.value.str, "other");
  EXPECT_TRUE(drv.set("gd", "other\\FIRMY.DBF"));
  EXPECT_EQ(d.value.str, "other\\FIRMY.DBF");
  // One message for each of the two failed paths above; the two good ones before them added none.
  ASSERT_EQ(env.ui.messages().size(), 2u);
  EXPECT_EQ(env.ui.messages()[0], "Soubor se na zadané cestě nenachází.");
  EXPECT_EQ(env.ui.last(ui::EventKind::kMessage)->caption, "Cesta");

  // The picker: a folder with the file takes folder + file; one without is told.
  env.ui.answer_folder("", env.dir + "/data/");
  // The answers are used in the order queued: the first click gets data, the second gets other.
  env.ui.answer_folder("", env.dir + "/other/");
  drv.click("gd");
  // The picked path is upper-cased but still full, since the click alone does not leave the field
  // and so does not shorten it.
  EXPECT_EQ(d.value.str, qb_class::upper_text(qb_class::folder_text(env.dir + "/DATA/") + "firmy.dbf"));
  std::string before = d.value.str;
  drv.click("gd");
  EXPECT_EQ(d.value.str, before);
  EXPECT_EQ(env.ui.messages().size(), 3u);
}

}  // namespace
