// The lookups of the toolbox in the Qt window under the offscreen
// platform: the environment dialog from the main form, and from a table's
// form the search dialog, the filter builder (creating filtr.dbf) and the
// code-list editor, driven by a robot on the GUI thread.
#include <gtest/gtest.h>

#if defined(YM_WITH_QT)

#include <stdlib.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

#include <filesystem>

#include "demo/demo.h"
#include "platform/qt/qt_ui.h"
#include "qb_class/app.h"
#include "tests/platform_qt/qt_robot.h"
#include "yearmove/tools.h"

namespace fs = std::filesystem;

namespace {

// findChild searches the whole tree below the window and matches the object name exactly, so the
// button's place in the layout doesn't matter.
bool has_button(QWidget* m, const char* name) { return m->findChild<QPushButton*>(name) != nullptr; }

TEST(ToolsLookupQt, EnvironmentSearchFilterAndCodeList) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "tools_lookup_qt_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  std::string dir = (fs::temp_directory_path() / "ym_tlook_qt_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // The toolbox works in this folder of the demo data, and filtr.dbf is expected to appear there.
  std::string root = ym::write_demo(dir).old_root;

  QString folder, asked, cis_title;
  // Starting at -1 exposes a step that never ran: an unset rows_after would pass the "less than"
  // check, but fails the one for at least 0.
  int rows_before = -1, rows_after = -1;
  bool search_shown = false;
  // The same test serves several steps, so only their order tells one visit to the main form from
  // the next. Adding or moving a step means following the sequence of windows again.
  auto main_form = [](QWidget* m) { return m->findChild<QListWidget*>("tabulky") != nullptr; };
  auto table_form = [](QWidget* m) { return m->findChild<QTableView*>("grid") && has_button(m, "hledat"); };
  Robot robot({
      {main_form, [](QWidget* m) { m->findChild<QPushButton*>("prostredi")->click(); }},
      {[](QWidget* m) { return m->findChild<QLineEdit*>("adresar") != nullptr; },
       [&](QWidget* m) {
         folder = m->findChild<QLineEdit*>("adresar")->text();
         m->findChild<QPushButton*>("qb_konec")->click();
       }},
      {main_form,
       [](QWidget* m) {
         auto* list = m->findChild<QListWidget*>("tabulky");
         // The space after FAKTURY keeps out longer names that merely begin with the same letters.
         // The loop doesn't stop at a match, so the last one would win.
         for (int i = 0; i < list->count(); ++i)
           if (list->item(i)->text().startsWith("FAKTURY ")) list->setCurrentRow(i);
         m->findChild<QPushButton*>("otevrit")->click();
       }},
      {table_form,
       [&](QWidget* m) {
         // Counted before any filter is applied, as the baseline for rows_after.
         rows_before = m->findChild<QTableView*>("grid")->model()->rowCount();
         m->findChild<QPushButton*>("hledat")->click();
       }},
      {[](QWidget* m) { return m->findChild<QLineEdit*>("hodnota") != nullptr; },
       [&](QWidget* m) {
         search_shown = m->windowTitle() == QString::fromUtf8("Hledání podle podmínky");
         // The search is run with its fields left as they opened. The following step waits for the
         // table's form, so the dialog has to give way to it.
         m->findChild<QPushButton*>("dalsi")->click();
       }},
      {table_form, [](QWidget* m) { m->findChild<QPushButton*>("filtr")->click(); }},
      {[](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
       [&](QWidget* m) {
         asked = qobject_cast<QMessageBox*>(m)->text();
         // This answer accepts the offer to create the filter table, on which the check for
         // filtr.dbf at the end depends.
         m->findChild<QPushButton*>("answer_6")->click();
       }},
      {[](QWidget* m) { return has_button(m, "spustit") && has_button(m, "vlozit_za"); },
       [](QWidget* m) { m->findChild<QPushButton*>("spustit")->click(); }},
      {[](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
       [](QWidget* m) { m->findChild<QPushButton*>("answer_6")->click(); }},
      {table_form,
       [&](QWidget* m) {
         // Read on the first return to the grid after the filter was run, before the code-list
         // editor is opened.
         rows_after = m->findChild<QTableView*>("grid")->model()->rowCount();
         m->findChild<QPushButton*>("ciselnik")->click();
       }},
      {[](QWidget* m) { return m->windowTitle() == QString::fromUtf8("Oprava číselníku"); },
       [&](QWidget* m) {
         cis_title = m->windowTitle();
         m->findChild<QPushButton*>("konec")->click();
       }},
      {table_form, [](QWidget* m) { qobject_cast<QDialog*>(m)->reject(); }},
      {main_form, [](QWidget* m) { qobject_cast<QDialog*>(m)->reject(); }},
  });

  // The application and toolbox need the Ui, so they are built inside the callback and destroyed
  // before run_with_qt returns. Rejecting the main form in the robot's last step is what lets
  // run() end.
  int rc = ui::qt::run_with_qt(argc, argv, [&](ui::Ui& u) {
    qb_class::App a(u, root);
    ym::Toolbox box(a.qb());
    box.run();
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(robot.finished());
  EXPECT_FALSE(robot.rescued());
  // The literal is a single backslash: the dialog shows the folder in DOS style even though the
  // path on disk uses forward slashes.
  EXPECT_TRUE(folder.endsWith("\\"));
  EXPECT_TRUE(search_shown);
  EXPECT_EQ(asked.toStdString(), "Databáze filtr neexistuje, chcete vytvořit novou ?");
  EXPECT_GT(rows_before, 0);
  // The new filter's one row asks for an empty first column: the grid shows
  // only the rows that have one.
  EXPECT_GE(rows_after, 0);
  // Strictly fewer rows, because an equal count would mean that the filter had no effect on the
  // grid.
  EXPECT_LT(rows_after, rows_before);
  EXPECT_EQ(cis_title.toStdString(), "Oprava číselníku");
  EXPECT_TRUE(fs::exists(root + "/filtr.dbf"));
  std::error_code ec;
  // The error_code overload doesn't throw on a file system error, so a failed cleanup leaves the
  // test result alone.
  fs::remove_all(dir, ec);
}

}  // namespace

#endif
