// The error report dialog in the Qt window under the offscreen platform:
// continue, end and Escape pressed by a robot on the GUI thread, with the
// outcome each writes to the error log.
#include <gtest/gtest.h>

#if defined(YM_WITH_QT)

#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/codepage.h"
#include "platform/qt/qt_ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"
#include "tests/platform_qt/qt_robot.h"

namespace fs = std::filesystem;

namespace {

// Three error reports are raised one after another while the robot waits for each dialog and
// answers it in a different way. The robot's steps are listed in the order of the chyba calls, and
// the two must stay in step. What the steps see is copied into locals and checked after the run,
// when the log file is read too.
bool is_report(QWidget* m) { return m->findChild<QPushButton*>("ukoncit") != nullptr; }

TEST(FmChybaQt, ContinueEndAndEscape) {
  // Read when QApplication is built, so it has to be set first.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps a reference to argc and uses argv for its whole life, so neither may go
  // away before it.
  static int argc = 1;
  static char name[] = "fm_chyba_qt_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  std::string dir = (fs::temp_directory_path() / "ym_fmchyba_qt_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);

  QString popis;
  bool end_bold = false;
  QColor end_colour;
  Robot robot({
      {is_report,
       [&](QWidget* m) {
         popis = m->findChild<QLabel*>("popis")->text();
         m->findChild<QPushButton*>("pokracovat")->click();
       }},
      {is_report,
       [&](QWidget* m) {
         m->activateWindow();
         auto* end = m->findChild<QPushButton*>("ukoncit");
         end->setFocus();
         // Delivers the pending focus events, so that font and colour are read for the focused
         // button.
         QApplication::processEvents();
         end_bold = end->font().bold();
         end_colour = end->palette().color(QPalette::ButtonText);
         end->click();
       }},
      {is_report,
       [&](QWidget* m) {
         QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(m, &esc);
       }},
  });

  int ended = 0;
  int rc = ui::qt::run_with_qt(argc, argv, [&](ui::Ui& ui) {
    xb::app_vars().clear();
    qb_class::App a(ui, dir);
    // Counting in place of ending the program lets the third report still be raised.
    a.qb().ukonci_program = [&ended] { ++ended; };
    a.qb().chyba(1, "Soubor neexistuje", "PRG", true);
    a.qb().chyba(2, "Druhá", "PRG", true);
    a.qb().chyba(3, "Třetí", "PRG", true);
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(robot.finished());
  EXPECT_FALSE(robot.rescued());
  EXPECT_EQ(popis, QString::fromUtf8("Popis chyby: Soubor neexistuje"));
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(end_bold);
  EXPECT_EQ(end_colour, QColor(128, 0, 0));
  std::ifstream f(dir + "/chyby.!!!", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::string log = xb::to_utf8(s.str(), 1250);
  // The last match is taken for c. If Escape had logged nothing, it would fall back to the first
  // entry, equal a, and fail the b < c check.
  size_t a = log.find("POKRAČOVÁNÍ V PROGRAMU"), b = log.find("PROGRAM UKONČEN"), c = log.rfind("POKRAČOVÁNÍ V PROGRAMU");
  EXPECT_NE(a, std::string::npos) << log;
  EXPECT_NE(b, std::string::npos) << log;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  for (int i = 1; i <= 8; ++i) xb::release_session(i);
  xb::app_vars().clear();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

#else

TEST(FmChybaQt, NeedsTheQtWindow) { GTEST_SKIP() << "built without the Qt window"; }

#endif
