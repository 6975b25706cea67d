// The print dialog in the Qt window under the offscreen platform: the
// controls are wired to the presenter (variants, copies, page range 5 to 3).
#include <gtest/gtest.h>

#if defined(YM_WITH_QT)

#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/codepage.h"
#include "engine/dbf.h"
#include "engine/memvars.h"
#include "engine/session.h"
#include "platform/qt/qt_ui.h"
#include "report/list.h"
#include "report/tiskw.h"
#include "tests/platform_qt/qt_robot.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps form feeds and single-byte text as they were written. A file that can't be
// opened gives an empty string, so a print that produced no job fails the text checks below
// without stopping the test.
std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(TiskwQt, DialogPrintsFromTheWindow) {
  // Qt picks its platform plugin while QApplication is constructed, so the variable has to be set
  // before that.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps a reference to argc and uses argv for its whole life, so both are static.
  // The name is a writable array because argv holds plain char pointers.
  static int argc = 1;
  static char name[] = "tiskw_qt_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  std::string dir = (fs::temp_directory_path() / "ym_tiskw_qt_XXXXXX").string();
  // mkdtemp replaces the XXXXXX inside dir itself, so each path built from dir must come after
  // this call.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  xb::create_table(dir + "/zbozi.dbf", {{"KOD", 'C', 6}});
  {
    auto t = xb::Table::open(dir + "/zbozi.dbf", {});
    std::string rec = t->blank_record();
    // Enough rows to carry the listing to page 5, which the page range below asks for. The longest
    // value, K300, fits the six-character column.
    for (int i = 1; i <= 300; ++i) {
      t->set(rec.data(), 0, xb::Value::Char("K" + std::to_string(i)));
      t->append_record(rec.data());
    }
    t->flush();
  }
  report::write_layout(dir + "/LIST.frx", report::list_layout("Ceník", {{"Kód", "KOD", 6, false}}));
  // The title differs from that of LIST, so finding "Ceník" in the job shows that the base layout
  // was printed and not this one.
  report::write_layout(dir + "/VAR.frx", report::list_layout("Varianta", {{"Kód", "KOD", 6, false}}));
  xb::create_table(dir + "/UREPORTY.DBF", {{"REPORT", 'C', 20}, {"UREPORT", 'C', 120}, {"UPOPIS", 'C', 30},
                                           {"UHLAVNI", 'L'}, {"PORADI", 'N', 3}});
  {
    auto t = xb::Table::open(dir + "/UREPORTY.DBF", {});
    std::string rec = t->blank_record();
    t->set(rec.data(), 0, xb::Value::Char("LIST"));
    // The variant is registered by its path without the .frx extension, the same form in which
    // tiskw is given LIST.
    t->set(rec.data(), 1, xb::Value::Char(dir + "/VAR"));
    t->set(rec.data(), 2, xb::Value::Char("Uživatelská"));
    t->set(rec.data(), 3, xb::Value::Logical(false));
    t->append_record(rec.data());
    t->flush();
  }
  std::string jobs = dir + "/jobs.bin";
  QString title;
  QStringList variants;
  bool edit_before = true, edit_after = false;
  // The step pairs a test that recognises the dialog with the action to run on it. The action
  // stores what it sees in the locals above, which are checked only after run_with_qt has
  // returned.
  Robot robot({
      {[](QWidget* m) { return m->findChild<QComboBox*>("sestava") != nullptr; },
       [&](QWidget* m) {
         title = m->windowTitle();
         auto* s = m->findChild<QComboBox*>("sestava");
         for (int i = 0; i < s->count(); ++i) variants << s->itemText(i);
         auto* edit = m->findChild<QPushButton*>("cmbEDIT");
         edit_before = edit->isEnabled();
         s->setCurrentIndex(1);
         // setCurrentIndex from code doesn't emit activated, which Qt reserves for a user's
         // choice, so the signal is sent by hand to reach handlers connected to it.
         emit s->activated(1);
         edit_after = edit->isEnabled();
         // Back to the base report before printing, since the job is expected to carry its title.
         s->setCurrentIndex(0);
         emit s->activated(0);
         m->findChild<QDoubleSpinBox*>("kopie")->setValue(2);
         m->findChild<QDoubleSpinBox*>("qq_sod")->setValue(5);
         m->findChild<QDoubleSpinBox*>("qq_sdo")->setValue(3);
         m->findChild<QPushButton*>("tisk")->click();
         m->findChild<QPushButton*>("Konec")->click();
       }},
  });
  int rc = ui::qt::run_with_qt(argc, argv, [&](ui::Ui& u) {
    xb::Session& s = xb::session(1);
    s.use(dir + "/zbozi.dbf", "ZBOZI");
    report::TiskwEnv env;
    env.ui = &u;
    env.session = &s;
    env.work_dir = dir;
    env.printers_given = true;
    env.printers = {{"Sklad", ""}};
    env.default_printer = "Sklad";
    // With sh -c, the first argument after the script becomes $0 and the next $1, so $0 is the
    // jobs file and $1 whatever stands in for %f. Appending keeps the output of every call, should
    // the command run more than once.
    env.commands.raw = {"/bin/sh", "-c", "cat \"$1\" >> \"$0\"", jobs, "%f"};
    report::tiskw(env, dir + "/LIST", false, true);
    s.close_all();
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(robot.finished());
  EXPECT_FALSE(robot.rescued());
  EXPECT_EQ(title, QString::fromUtf8("Tisk sestavy"));
  EXPECT_EQ(variants, (QStringList{QString::fromUtf8("Základní sestava"), QString::fromUtf8("Uživatelská")}));
  EXPECT_FALSE(edit_before);
  EXPECT_TRUE(edit_after);
  // The job is in code page 1250, while the literals it is compared with are UTF-8.
  std::string j = xb::to_utf8(slurp(jobs), 1250);
  EXPECT_NE(j.find("Ceník"), std::string::npos);
  EXPECT_NE(j.find("Strana 5"), std::string::npos);
  EXPECT_EQ(j.find("Strana 4"), std::string::npos);
  // One form feed per page is expected: 1 page x 2 copies = 2. Had the reversed range been turned
  // into 3 to 5, it would be 3 x 2 = 6.
  EXPECT_EQ(std::count(j.begin(), j.end(), '\f'), 2);  // two copies of page 5
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(TiskwQt, GraphicPreviewIsQtsPrintPreview) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "tiskw_qt_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  std::string dir = (fs::temp_directory_path() / "ym_tiskw_qt_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  xb::create_table(dir + "/zbozi.dbf", {{"KOD", 'C', 6}});
  report::write_layout(dir + "/LIST.frx", report::list_layout("Ceník", {{"Kód", "KOD", 6, false}}));
  QString preview_title;
  Robot robot({
      {[](QWidget* m) { return m->findChild<QComboBox*>("tiskarna") != nullptr; },
       [&](QWidget* m) {
         // click() returns only after its slots have, so if the preview runs modally, the next
         // step closes it while this action is still waiting, and Konec is pressed afterwards.
         m->findChild<QPushButton*>("nahled")->click();
         m->findChild<QPushButton*>("Konec")->click();
       }},
      {[](QWidget* m) { return qobject_cast<QPrintPreviewDialog*>(m) != nullptr; },
       [&](QWidget* m) {
         preview_title = m->windowTitle();
         qobject_cast<QDialog*>(m)->reject();
       }},
  });
  int rc = ui::qt::run_with_qt(argc, argv, [&](ui::Ui& u) {
    xb::Session& s = xb::session(1);
    s.use(dir + "/zbozi.dbf", "ZBOZI");
    report::TiskwEnv env;
    env.ui = &u;
    env.session = &s;
    env.work_dir = dir;
    // The printer list stays empty here, so the preview has to open without any printer named.
    env.printers_given = true;
    report::tiskw(env, dir + "/LIST");
    s.close_all();
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(robot.finished());
  EXPECT_EQ(preview_title, QString::fromUtf8(("Náhled tiskové sestavy - " + dir + "/LIST").c_str()));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

#else

// Without YM_WITH_QT the suite still shows up, as skipped, instead of vanishing from the results.
TEST(TiskwQt, NeedsTheQtWindow) { GTEST_SKIP() << "built without the Qt window"; }

#endif
