// The toolbox in the Qt window under the offscreen platform: it opens the
// demo's invoices, sorts by a tag from the header menu, hides a column and
// exports, driven by a robot on the GUI thread.
#include <gtest/gtest.h>

#if defined(YM_WITH_QT)

#include <stdlib.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QTabWidget>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/session.h"
#include "platform/qt/qt_ui.h"
#include "qb_class/app.h"
#include "soubory/dictionary.h"
#include "tests/platform_qt/qt_robot.h"
#include "demo/demo.h"
#include "yearmove/tools.h"

namespace fs = std::filesystem;

namespace {

// Picks the item of the shortcut menu that opens next.
void pick_menu_item(const QString& text) {
  // Opening a menu blocks its caller, so the choice is scheduled beforehand and the timer fires
  // inside the menu's own event loop.
  QTimer::singleShot(50, [text] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions())
      if (a->text() == text) {
        // Making the action current and sending Return triggers it the way a user at the keyboard
        // would, which also closes the menu.
        menu->setActiveAction(a);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &enter);
        return;
      }
    // No item has this text: closing the menu lets the blocked caller go on instead of hanging the
    // test.
    menu->close();
  });
}

// Gives the section whose caption matches, or -1. The result holds until columns are hidden or
// shown, because the sections are then numbered anew.
int section_of(QTableView* v, const QString& caption) {
  for (int i = 0; i < v->model()->columnCount(); ++i)
    if (v->model()->headerData(i, Qt::Horizontal).toString() == caption) return i;
  return -1;
}

// Raises the header's context menu signal for a point two pixels into the section, at half the
// header's height. The pick must be scheduled first, since the emit returns only after the menu
// has closed.
void header_menu(QTableView* v, int section, const QString& item) {
  pick_menu_item(item);
  QHeaderView* h = v->horizontalHeader();
  QPoint at(h->sectionViewportPosition(section) + 2, h->height() / 2);
  emit h->customContextMenuRequested(at);
}

TEST(ToolsQt, OpensInvoicesSortsHidesAndExports) {
  // Qt chooses its platform plugin when QApplication is constructed, so the variable has to be set
  // before that.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps references to argc and argv, which therefore must outlive it.
  static int argc = 1;
  static char name[] = "tools_qt_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  std::string dir = (fs::temp_directory_path() / "ym_tools_qt_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string root = ym::write_demo(dir).old_root;
  std::string out = dir + "/faktury.csv";
  // The caption comes from the dictionary, so the test finds the column even if its title is
  // reworded.
  const QString cisfa = QString::fromUtf8(soubory::find_field(*soubory::find_entry("FAKTURY")->set, "CISFA")->title);

  QStringList first_two;
  int columns_before = 0, columns_after = 0;
  QString saved;
  bool edit_enabled = false;
  // A step pairs a condition that recognises a window with the action to take on it, in the order
  // the windows appear. The export and the editing in the grid step open dialogs that block it, so
  // the following steps up to the edit form run while that action is still waiting.
  Robot robot({
      {[](QWidget* m) { return m->findChild<QListWidget*>("tabulky") != nullptr; },
       [&](QWidget* m) {
         auto* list = m->findChild<QListWidget*>("tabulky");
         // The blank after the name keeps out tables whose names merely begin with FAKTURY.
         for (int i = 0; i < list->count(); ++i)
           if (list->item(i)->text().startsWith("FAKTURY ")) list->setCurrentRow(i);
         m->findChild<QPushButton*>("otevrit")->click();
       }},
      {[](QWidget* m) { return m->findChild<QTableView*>("grid") != nullptr; },
       [&](QWidget* m) {
         auto* v = m->findChild<QTableView*>("grid");
         int s = section_of(v, cisfa);
         ASSERT_GE(s, 0);
         header_menu(v, s, QString::fromUtf8("Setřídit sestupně"));
         // Read before the first column is hidden, while s still points at the sorted column.
         first_two << v->model()->index(0, s).data().toString() << v->model()->index(1, s).data().toString();
         columns_before = v->model()->columnCount();
         header_menu(v, 0, QString::fromUtf8("Skrýt sloupec"));
         columns_after = v->model()->columnCount();
         // Hiding section 0 shifts the sections after it to the left, so the column is looked up
         // again.
         header_menu(v, section_of(v, cisfa), QString::fromUtf8("Exportovat"));
         // Editing: switched on after the warning, then the edit form.
         m->findChild<QCheckBox*>("upravy")->click();
         // The click on the check box returns after the warning has been answered, so this sees
         // the result of that answer.
         edit_enabled = m->findChild<QPushButton*>("oprav")->isEnabled();
         m->findChild<QPushButton*>("oprav")->click();
         // Closing the table window brings back the list of tables, which the last step then
         // closes.
         qobject_cast<QDialog*>(m)->reject();
       }},
      {[](QWidget* m) { return qobject_cast<QFileDialog*>(m) != nullptr; },
       [&](QWidget* m) {
         auto* fd = qobject_cast<QFileDialog*>(m);
         fd->selectFile(QString::fromStdString(out));
         if (auto* name = fd->findChild<QLineEdit*>("fileNameEdit")) name->setText(QString::fromStdString(out));
         // accept is a protected slot of QFileDialog, so it is called by name through the
         // meta-object.
         QMetaObject::invokeMethod(fd, "accept");
       }},
      {[](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
       [&](QWidget* m) {
         auto* box = qobject_cast<QMessageBox*>(m);
         saved = box->text();
         box->findChild<QPushButton*>("answer_1")->click();
       }},
      {[](QWidget* m) {
         auto* box = qobject_cast<QMessageBox*>(m);
         return box && box->text().startsWith(QString::fromUtf8("Změny se zapisují"));
       },
       [&](QWidget* m) { m->findChild<QPushButton*>("answer_6")->click(); }},
      {[](QWidget* m) { return m->findChild<QTabWidget*>("stranky") != nullptr; },
       [&](QWidget* m) {
         auto* pozn = m->findChild<QLineEdit*>("POZN");
         auto* tabs = m->findChild<QTabWidget*>("stranky");
         // A widget on a hidden tab page cannot take the focus, so the page that is the field's
         // parent is brought to the front first.
         for (int i = 0; i < tabs->count(); ++i)
           if (pozn->parentWidget() == tabs->widget(i)) tabs->setCurrentIndex(i);
         m->activateWindow();
         pozn->setFocus();
         pozn->setText(QString::fromUtf8("Z okna"));
         m->findChild<QPushButton*>("uloz")->click();
       }},
      {[](QWidget* m) { return m->findChild<QListWidget*>("tabulky") != nullptr; },
       [&](QWidget* m) { qobject_cast<QDialog*>(m)->reject(); }},
  });

  // The robot works during this call. The checks after it read what its steps stored in the local
  // variables.
  int rc = ui::qt::run_with_qt(argc, argv, [&](ui::Ui& u) {
    qb_class::App a(u, root);
    ym::Toolbox box(a.qb());
    box.run();
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(robot.finished());
  EXPECT_FALSE(robot.rescued());
  ASSERT_EQ(first_two.size(), 2);
  EXPECT_GE(first_two[0].toDouble(), first_two[1].toDouble());
  EXPECT_GT(first_two[0].toDouble(), 0);
  EXPECT_EQ(columns_after, columns_before - 1);
  EXPECT_EQ(saved.toStdString(), "Export byl uložen do souboru " + out + " .");
  std::ifstream f(out);
  std::string header;
  std::getline(f, header);
  // A header of n columns has n - 1 commas, so 12 columns left would give 11.
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), columns_after - 1);
  EXPECT_TRUE(edit_enabled);
  {
    // A separate session reads the table from disk, independent of the one the toolbox used.
    xb::Session s(91);
    xb::WorkArea& w = s.use(root + "/data/faktury.dbf", "F");
    int edited = 0;
    // A true comparison adds 1. Testing just the start of the field ignores the blanks that pad
    // it, and a total of 1 shows that no other record was changed.
    for (w.go_top(); !w.eof(); w.skip(1)) edited += w.get("POZN").str.rfind("Z okna", 0) == 0;
    EXPECT_EQ(edited, 1);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

#endif
