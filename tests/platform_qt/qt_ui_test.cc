// The Qt window under the offscreen platform: a robot on the GUI thread
// answers the modal windows that the job (on its worker thread) opens.
#include "platform/qt/qt_ui.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "engine/error.h"
#include "platform/form.h"
#include "tests/platform_qt/qt_robot.h"

using namespace ui;

namespace {

// Builds a robot predicate that recognises a window by what it contains: it matches when a
// descendant of type W carries that object name. The lambda keeps the bare pointer, not a copy of
// the text, so pass a literal or something that outlives the robot.
template <class W>
std::function<bool(QWidget*)> has(const char* name) {
  return [name](QWidget* m) { return m->findChild<W*>(name) != nullptr; };
}
// The cast gives null for other widgets, so a form window is never taken for a message box.
bool is_box(QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; }

// Qt allows one application object at a time and needs it before a widget is made, so the suite
// creates it once and its tests share it.
class QtUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before the QApplication constructor, which picks the platform plugin from this
    // variable. The 1 overwrites a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static because QApplication keeps a reference to argc and uses argv for as long as it lives.
    static int argc = 1;
    static char name[] = "qt_ui_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static QApplication* app_;
};
QApplication* QtUiTest::app_ = nullptr;

// An in-memory source of two rows with a text and a number column. It has no locking: the test
// looks into it only after run_with_qt has returned.
struct Table : BrowseSource {
  std::vector<std::vector<xb::Value>> rows_ = {
      {xb::Value::Char("Alfa"), xb::Value::Number(1)},
      {xb::Value::Char("Beta"), xb::Value::Number(2)},
  };
  // Set by rows() alone, so it holds the thread of the latest row count and stays null if the grid
  // never asks.
  QThread* used_on = nullptr;
  int columns() override { return 2; }
  std::string column_name(int c) override { return c ? "CISLO" : "NAZEV"; }
  xb::Type column_type(int c) override { return c ? xb::Type::Number : xb::Type::Char; }
  int64_t rows() override {
    used_on = QThread::currentThread();
    return int64_t(rows_.size());
  }
  xb::Value get(int64_t r, int c) override { return rows_[size_t(r)][size_t(c)]; }
  // Stores the value as it comes, without conversion. The test can therefore tell from rows_ what
  // type the grid handed over.
  bool set(int64_t r, int c, const xb::Value& v) override {
    rows_[size_t(r)][size_t(c)] = v;
    return true;
  }
};

QPushButton* button(QWidget* w, const char* name) { return w->findChild<QPushButton*>(name); }

}  // namespace

TEST_F(QtUiTest, MessageBoxAndBrowseFromTheWorkerThread) {
  Table table;
  QString seen_text, seen_title, seen_default;
  Robot robot({
      {is_box, [&](QWidget* m) {
        auto* box = qobject_cast<QMessageBox*>(m);
        seen_text = box->text();
        seen_title = box->windowTitle();
        // A box without a default button gives null here; the empty text then fails the comparison
        // with "Ne" below instead of crashing.
        seen_default = box->defaultButton() ? box->defaultButton()->text() : QString();
        box->findChild<QPushButton*>("answer_6")->click();  // "Ano"
      }},
      {has<QTableView>("browse_grid"), [&](QWidget* m) {
        auto* grid = m->findChild<QTableView*>("browse_grid");
        QAbstractItemModel* model = grid->model();
        EXPECT_EQ(model->rowCount(), 2);
        EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "NAZEV");
        EXPECT_EQ(model->data(model->index(0, 0)).toString(), "Alfa");
        EXPECT_TRUE(model->flags(model->index(1, 0)) & Qt::ItemIsEditable);
        // A letter does not start an edit; Enter does.
        auto editors = [&] {
          // Only visible line edits count, since the grid may own hidden ones; each bool adds 0 or
          // 1.
          int n = 0;
          for (QLineEdit* e : grid->findChildren<QLineEdit*>()) n += e->isVisible();
          return n;
        };
        grid->setCurrentIndex(model->index(0, 0));
        QKeyEvent letter(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
        // sendEvent handles the key before it returns, so the editors can be counted right away,
        // without an event loop turn.
        QApplication::sendEvent(grid, &letter);
        EXPECT_EQ(editors(), 0);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(grid, &enter);
        EXPECT_EQ(editors(), 1);
        // Escape abandons the editor opened by Enter, so the cell must still read "Alfa"
        // afterwards.
        if (QLineEdit* e = grid->findChild<QLineEdit*>()) {
          QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QApplication::sendEvent(e, &esc);
        }
        EXPECT_EQ(model->data(model->index(0, 0)).toString(), "Alfa");
        // Edits made through the model must land in the source: row 1, column 0 becomes
        // rows_[1][0]. In the number column the text "12" has to arrive as Number(12).
        EXPECT_TRUE(model->setData(model->index(1, 0), "Gama", Qt::EditRole));
        EXPECT_TRUE(model->setData(model->index(0, 1), "12", Qt::EditRole));
        // Closing the grid is what lets ui.browse return, and with it the job.
        button(m, "browse_close")->click();
      }},
  });
  QThread* job_thread = nullptr;
  int answer = 0;
  // The call returns once the job is done and passes on its result, here 7. That is why the job
  // may write to these locals by reference and the checks can follow directly.
  int rc = qt::run_with_qt(0, nullptr, [&](Ui& ui) {
    job_thread = QThread::currentThread();
    // The expected default button is "Ne" while the robot presses the other one, so kYes shows
    // that the click was returned and not the default.
    answer = ui.message_box("Dva\nřádky", 4 + 32 + 256, "FIDAR");
    ui.browse(table, "FIRMY");
    return 7;
  });
  EXPECT_EQ(rc, 7);
  EXPECT_TRUE(robot.finished());
  EXPECT_FALSE(robot.rescued());
  EXPECT_EQ(answer, kYes);
  EXPECT_EQ(seen_text, QString::fromUtf8("Dva\nřádky"));
  EXPECT_EQ(seen_title, "FIDAR");
  EXPECT_EQ(seen_default, "Ne");
  EXPECT_EQ(table.rows_[1][0].str, "Gama");
  EXPECT_EQ(table.rows_[0][1], xb::Value::Number(12));
  // The job ran beside the GUI thread; the table was read on the GUI thread.
  EXPECT_NE(job_thread, QThread::currentThread());
  EXPECT_EQ(table.used_on, QThread::currentThread());
}

TEST_F(QtUiTest, FormWithTextCheckAndButtonsAndANestedBox) {
  // Both values are bound by address, so they must outlive the form. They stand outside the job
  // because the edited contents are checked after it ends.
  xb::Value dir = xb::Value::Char("DATA\\");
  xb::Value cis = xb::Value::Logical(true);
  // Starts at a value other than the 1 that the cmdOk handler writes, so a handler that did not
  // run is noticed.
  int volba = 2;
  int nested = 0;
  // The first and third steps meet the same form window, told apart by the child they look for;
  // the nested box has to be answered between them.
  Robot robot({
      {has<QLineEdit>("txtDir"), [&](QWidget* m) {
        auto* edit = m->findChild<QLineEdit*>("txtDir");
        EXPECT_EQ(edit->text(), "DATA\\");
        m->activateWindow();
        edit->setFocus();
        edit->setText("/stary/rok/data/");
        m->findChild<QCheckBox*>("cbxCis")->click();
        m->findChild<QToolButton*>("gdNas_btn")->click();  // opens a box from the handler
      }},
      {is_box, [&](QWidget* m) {
        auto* box = qobject_cast<QMessageBox*>(m);
        EXPECT_EQ(box->text(), QString::fromUtf8("Vnořený dotaz"));
        box->findChild<QPushButton*>("answer_1")->click();
      }},
      // Enter on the focused button presses it (the form has no default button).
      {has<QPushButton>("cmdOk"), [&](QWidget* m) {
        auto* ok = m->findChild<QPushButton*>("cmdOk");
        ok->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(ok, &enter);
      }},
  });
  bool released = false;
  std::string closed_by;
  qt::run_with_qt(0, nullptr, [&](Ui& ui) {
    Form f("Převedení dat z předchozího roku", 420, 200);
    f.add(ControlKind::kLabel, "lbl", "Data (DATA firmy):", 10, 10, 120, 20);
    // add returns the new control, which lets the binding be set in the same statement, before
    // show_form displays it.
    f.add(ControlKind::kTextBox, "txtDir", "", 140, 10, 200, 22).binding = Binding::To(&dir);
    f.add(ControlKind::kCheckBox, "cbxCis", "Číselníky", 10, 40, 120, 20).binding = Binding::To(&cis);
    // The path control gets a button of its own, which the robot finds under the control's name
    // plus "_btn".
    Control& p = f.add(ControlKind::kPath, "gdNas", "Uživatelé,...:", 10, 70, 330, 22);
    // The handler calls back into the Ui while show_form is still running, so this covers a modal
    // box opened on top of a modal form.
    p.on_click = [&] { nested = ui.message_box("Vnořený dotaz", 0, "FIDAR"); };
    Control& ok = f.add(ControlKind::kButton, "cmdOk", "Převést", 10, 120, 90, 26);
    // The release is what ends show_form. The handler holds f by reference, which is valid because
    // f lives until the job returns.
    ok.on_click = [&] { volba = 1; f.release(); };
    ui.show_form(f);
    // The form is local to the job, so its final state is copied out before it is destroyed.
    released = f.released();
    closed_by = f.closed_by();
    return 0;
  });
  EXPECT_TRUE(robot.finished());
  EXPECT_FALSE(robot.rescued());
  EXPECT_TRUE(released);
  // The form reports the caption of the button that closed it, not its name cmdOk.
  EXPECT_EQ(closed_by, "Převést");
  EXPECT_EQ(volba, 1);
  EXPECT_EQ(nested, kOk);
  EXPECT_EQ(dir.str, "/stary/rok/data/");
  EXPECT_FALSE(cis.logical());
}

TEST_F(QtUiTest, HandlerErrorsAndJobErrorsReachTheirCallers) {
  Robot robot({{has<QPushButton>("cmdBad"), [&](QWidget* m) { m->findChild<QPushButton*>("cmdBad")->click(); }}});
  int code = 0;
  EXPECT_THROW(qt::run_with_qt(0, nullptr,
                               [&](Ui& ui) -> int {
                                 Form f("F", 200, 100);
                                 // Thrown inside a button handler, the error must come out of
                                 // show_form with its type and code kept, so that the job can
                                 // catch it like one of its own.
                                 f.add(ControlKind::kButton, "cmdBad", "Chyba", 10, 10, 80, 24).on_click = [] {
                                   throw xb::Error(xb::kErrFileNotFound, "Soubor neexistuje");
                                 };
                                 try {
                                   ui.show_form(f);
                                 } catch (const xb::Error& e) {
                                   code = e.code();
                                 }
                                 // A second path: an exception that leaves the job must come out
                                 // of run_with_qt on the calling side. The form's error is checked
                                 // separately through code, because EXPECT_THROW sees only this
                                 // one.
                                 throw std::runtime_error("konec");
                               }),
               std::runtime_error);
  EXPECT_TRUE(robot.finished());
  EXPECT_EQ(code, xb::kErrFileNotFound);
}

TEST_F(QtUiTest, WaitWindowsHoldOrNotWithoutTakingFocus) {
  // Both flags start opposite to what is expected, so the test fails if the look at the window
  // never happens.
  bool shown_nowait = false, took_focus = true;
  auto t0 = std::chrono::steady_clock::now();
  double held = 0;
  qt::run_with_qt(0, nullptr, [&](Ui& ui) {
    // NoWait returns at once and leaves the window up; it must still be visible after the status
    // and progress calls that follow.
    ui.wait_window("Moment, prosím...", Wait::NoWait());
    ui.status("Provádím kontrolu struktury tabulky …");
    ui.progress_begin("Kopíruji");
    for (int i = 0; i <= 100; ++i) ui.progress(i, "FIRMY");
    // A blocking call to look at the window from the GUI thread.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
          // Widgets may be touched only on the GUI thread, so the job sends this lambda there and
          // waits for it. The wait keeps the captured references valid; called from the GUI thread
          // itself, a blocking queued call would deadlock.
          for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "wait_window" && w->isVisible())
              shown_nowait = qobject_cast<QLabel*>(w)->text() == QString::fromUtf8("Moment, prosím...");
          // focusWidget() is null when nothing has the focus, which counts as not taken.
          took_focus = QApplication::focusWidget() && QApplication::focusWidget()->window()->objectName() == "wait_window";
        },
        Qt::BlockingQueuedConnection);
    ui.progress_end();
    auto a = std::chrono::steady_clock::now();
    // Here the job itself is held for the given time. The lower limit of 0.25 s leaves some slack
    // under the 0.3 s asked for.
    ui.wait_window("POKLADNA", Wait::For(0.3));
    held = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    ui.wait_clear();
    return 0;
  });
  EXPECT_TRUE(shown_nowait);
  EXPECT_FALSE(took_focus);
  EXPECT_GE(held, 0.25);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
}
