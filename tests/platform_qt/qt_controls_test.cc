// The wiring of the newer controls in the Qt form view, offscreen: keys a
// box swallows, a grid's header right-click and active cell, a page frame's
// pages holding their controls, a list box, a spinner's arrows taken over.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdlib>

#include "platform/form.h"
#include "platform/grid.h"
#include "platform/qt/qt_views.h"

using namespace ui;

namespace {

// Makes its texts on demand for a million rows and counts the calls in reads, which shows whether
// the view fetches more than it paints. current and clicked keep what the view reports back; both
// count from 0.
class Rows : public GridSource {
 public:
  uint64_t layout_serial() const override { return serial; }
  int columns() override { return 2; }
  std::string header(int c) override { return c ? "Název" : "Kód"; }
  int header_fore(int c) override { return c ? -1 : rgb(0, 0, 255); }
  int64_t rows() override { return 1000000; }
  std::string text(int64_t r, int c) override {
    ++reads;
    return c ? "řádek " + std::to_string(r) : std::to_string(r + 1);
  }
  int64_t current_row() override { return current; }
  int current_column() override { return 0; }
  void activate(int64_t r, int) override { current = r; }
  void header_right_click(int c) override { clicked = c; }
  uint64_t serial = 1;
  int64_t current = 0;
  int clicked = -1;
  int64_t reads = 0;
};

// Delivers the key press straight to the widget and returns after it has been handled, so the
// result can be read at once.
void key(QWidget* w, int k, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
}

TEST(QtControls, KeysGridPagesListsAndSpinner) {
  // Must come before the QApplication, which picks its platform when it is built.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps using argc and argv after its constructor, so they must live at least as
  // long as it does.
  static int argc = 1;
  static char name[] = "qt_controls_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  Form f("Ovládací prvky", 600, 400);
  Control& box = f.add(ControlKind::kTextBox, "box", "", 10, 10, 100, 22);
  // Returning true swallows the key, so typing a-b leaves ab in the box.
  box.on_key = [](int k) { return k == '-'; };
  // The test keeps its own share of the source to read the counters after the dialog has closed.
  auto rows = std::make_shared<Rows>();
  Control& grid = f.add(ControlKind::kGrid, "grid", "", 10, 40, 300, 200);
  grid.grid = rows;
  Control& pages = f.add(ControlKind::kPageFrame, "pages", "", 320, 40, 260, 200);
  pages.items = {"První", "Druhá"};
  Control& on2 = f.add(ControlKind::kTextBox, "on2", "", 10, 10, 100, 22);
  // The parent is given by name and pages count from 1, so page 2 is widget(1) of the tab widget.
  on2.parent = "pages";
  on2.page = 2;
  Control& list = f.add(ControlKind::kListBox, "list", "", 10, 250, 150, 100);
  list.items = {"a", "b", "c"};
  Control& spin = f.add(ControlKind::kSpinner, "spin", "", 200, 250, 80, 22);
  spin.input_mask = "9999/99";
  spin.own = xb::Value::Number(201412, 0);
  int ups = 0;
  // The handler counts the step and does not touch the value.
  spin.on_spin_up = [&] { ++ups; };

  QString typed;
  int64_t reads_for_a_page = 0;
  bool on_page_two = false;
  QString shown_period;
  // show_form_dialog returns after the dialog has closed, so the steps are queued beforehand and
  // run inside its modal loop. What the widgets show is copied to locals there and checked
  // afterwards.
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(d);
    auto* e = d->findChild<QLineEdit*>("box");
    e->setFocus();
    for (QChar ch : QString("a-b")) {
      if (ch == '-') key(e, Qt::Key_Minus, "-");
      else {
        // Qt's letter keys follow each other like the letters do, so b is Key_A + 1.
        key(e, Qt::Key_A + (ch.unicode() - 'a'), QString(ch));
      }
    }
    typed = e->text();
    auto* v = d->findChild<QTableView*>("grid");
    // Taken before the later steps, so it counts the reads made for showing the dialog.
    reads_for_a_page = rows->reads;
    // Sends the header's signal directly; the point lies two pixels inside section 1, so the view
    // should report column 1.
    emit v->horizontalHeader()->customContextMenuRequested(QPoint(v->horizontalHeader()->sectionViewportPosition(1) + 2, 5));
    // Moving the active cell has to reach activate, which sets current to 5.
    v->setCurrentIndex(v->model()->index(5, 0));
    auto* tabs = d->findChild<QTabWidget*>("pages");
    on_page_two = d->findChild<QLineEdit*>("on2")->parentWidget() == tabs->widget(1);
    d->findChild<QListWidget*>("list")->setCurrentRow(2);
    shown_period = d->findChild<QDoubleSpinBox*>("spin")->text();
    d->findChild<QDoubleSpinBox*>("spin")->stepUp();
    // Ends the modal loop, without which show_form_dialog would not return.
    d->reject();
  });
  qt::show_form_dialog(f, nullptr);
  EXPECT_EQ(typed, "ab");
  EXPECT_EQ(rows->clicked, 1);
  EXPECT_EQ(rows->current, 5);
  EXPECT_LT(reads_for_a_page, 2000);  // a million rows, read as painted
  EXPECT_TRUE(on_page_two);
  // A list box reports its selected row through combo_index as well.
  EXPECT_EQ(list.combo_index(), 2);
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(shown_period.toStdString(), "2014/12");
}

}  // namespace
