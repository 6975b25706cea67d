// The whole transfer in the Qt window under the offscreen platform: the
// options dialog answered with "Převést", every question after it answered
// yes and every notice with OK, browse windows closed, and the new year's tables filled.
#include <gtest/gtest.h>

#if defined(YM_WITH_QT)

#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

#include "engine/dbf.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "platform/qt/qt_ui.h"
#include "demo/demo.h"
#include "yearmove/progress.h"
#include "yearmove/startup.h"

namespace fs = std::filesystem;

TEST(TransferQt, WholeRunInTheWindow) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "transfer_qt_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  std::string dir = (fs::temp_directory_path() / "ym_transfer_qt_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  ym::DemoResult demo = ym::write_demo(dir);
  xb::paths::set_drive('C', dir);

  // The robot on the GUI thread: the dialog gets "Převést", a message box
  // its default button, any other modal window is closed.
  int dialogs = 0, boxes = 0, others = 0;
  std::string summary;
  bool summary_open = false;
  QTimer robot;
  QObject::connect(&robot, &QTimer::timeout, [&] {
    QWidget* m = QApplication::activeModalWidget();
    if (!m) return;
    if (auto* go = m->findChild<QPushButton*>("cmdPrevest")) {
      ++dialogs;
      go->click();
    } else if (m->objectName() == "summary_box") {
      summary = static_cast<QMessageBox*>(m)->text().toStdString();
      summary_open = m->findChild<QPushButton*>("summary_open") != nullptr;
      m->findChild<QPushButton*>("summary_ok")->click();
    } else if (auto* box = qobject_cast<QMessageBox*>(m)) {
      ++boxes;
      // Questions are answered yes, as the operator confirming the run.
      if (auto* yes = box->findChild<QPushButton*>("answer_6")) yes->click();
      else if (box->defaultButton()) box->defaultButton()->click();
      else box->accept();
    } else if (auto* d = qobject_cast<QDialog*>(m)) {
      ++others;
      d->accept();
    } else {
      ++others;
      m->close();
    }
  });
  robot.start(30);

  int rc = ui::qt::run_with_qt(argc, argv, [&](ui::Ui& ui) {
    xb::app_vars().clear();
    ym::StartOptions opt;
    opt.work_dir = demo.new_root;
    return ym::run_transfer(ui, opt);
  });
  robot.stop();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(dialogs, 1);
  EXPECT_GT(boxes, 0);
  // The run closes with its summary box and the button that opens the log.
  EXPECT_EQ(summary.rfind("Převod byl dokončen.\nPřevedeno: pokladní doklady ", 0), 0u) << summary;
  EXPECT_NE(summary.find("Protokol: " + demo.new_root + "/prevod.log"), std::string::npos) << summary;
  EXPECT_TRUE(summary_open);
  // The documents of the new year are there.
  std::string pokl = xb::paths::native_path(demo.new_root + "/DATA/POKLADNA.DBF");
  ASSERT_TRUE(fs::exists(pokl)) << pokl;
  auto t = xb::Table::open(pokl);
  EXPECT_GT(t->record_count(), 0u);
  EXPECT_TRUE(fs::exists(demo.new_root + "/prevod.log") || fs::exists(demo.new_root + "/PREVOD.LOG"));
  if (!HasFailure()) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

// A step over a large table shows its progress in the window: the table
// as the title, the rows done of the rows to do.
TEST(TransferQt, ProgressWindowShowsTheTableAndItsRows) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "transfer_qt_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  std::string title, text;
  int bar = -1;
  bool visible = false, hidden_after = false;
  auto look = [&] {
    QMetaObject::invokeMethod(
        qApp,
        [&] {
          for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* t = w->findChild<QLabel*>("progress_title");
            if (!t) continue;
            title = t->text().toStdString();
            text = w->findChild<QLabel*>("progress_text")->text().toStdString();
            auto* b = w->findChild<QProgressBar*>("progress_bar");
            bar = b->value();
            visible = !b->isHidden();
          }
        },
        Qt::BlockingQueuedConnection);
  };
  ui::qt::run_with_qt(argc, argv, [&](ui::Ui& ui) {
    {
      ym::RowProgress p(ui, "HLAKNIF", 40000);
      for (int i = 0; i < 30000; ++i) p.tick();
      look();
    }
    QMetaObject::invokeMethod(
        qApp,
        [&] {
          for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = w->findChild<QProgressBar*>("progress_bar")) hidden_after = b->isHidden();
        },
        Qt::BlockingQueuedConnection);
    return 0;
  });
  EXPECT_EQ(title, "HLAKNIF");
  EXPECT_EQ(text, "HLAKNIF: 30 000 z 40 000 řádků");
  EXPECT_EQ(bar, 750);
  EXPECT_TRUE(visible);
  EXPECT_TRUE(hidden_after);
}

#else
TEST(TransferQt, WholeRunInTheWindow) { GTEST_SKIP() << "built without Qt"; }
#endif
