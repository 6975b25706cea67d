// The options dialog in the Qt window under the offscreen platform: a robot
// on the GUI thread answers it while the run waits on its worker thread.
#include <gtest/gtest.h>

#if defined(YM_WITH_QT)

#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

#include "engine/memvars.h"
#include "engine/session.h"
#include "platform/qt/qt_ui.h"
#include "qb_class/app.h"
#include "yearmove/i2012wp.h"
#include "tests/platform_qt/qt_robot.h"

namespace fs = std::filesystem;
using xb::Value;

namespace {

// Opens the transfer options dialog over a fresh temporary folder and checks both what it showed
// and what it left in the variables. The robot's two steps are each picked by a test on the window
// that is up: the first edits the form and presses the transfer button, the second answers the
// question which the missing folder raises. The steps only act and store what they saw in locals,
// so the expectations run after run_with_qt has returned.
TEST(I2012wpQt, DialogAnsweredInTheWindow) {
  // Qt picks its platform while QApplication is constructed, so this has to come first.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps references to argc and argv, which must therefore outlive it.
  static int argc = 1;
  static char name[] = "i2012wp_qt_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  std::string dir = (fs::temp_directory_path() / "ym_i2012wp_qt_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  fs::create_directories(dir + "/ZAL");

  QString caption, shown_period, question;
  Robot robot({
      {[](QWidget* m) { return m->findChild<QLineEdit*>("txtNobdobi") != nullptr; },
       [&](QWidget* m) {
         caption = m->windowTitle();
         auto* period = m->findChild<QLineEdit*>("txtNobdobi");
         shown_period = period->text();
         m->activateWindow();
         period->setFocus();
         period->setText("2015/03");
         m->findChild<QCheckBox*>("cbxBank")->click();  // commits the period first
         auto* zal = m->findChild<QLineEdit*>("gdZal");
         zal->setFocus();
         zal->setText("zal2");
         m->findChild<QPushButton*>("cmdPrevest")->click();  // leaving the picker asks first
       }},
      {[](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
       [&](QWidget* m) {
         auto* box = qobject_cast<QMessageBox*>(m);
         question = box->text();
         box->findChild<QPushButton*>("answer_6")->click();  // "Ano"
       }},
  });

  int volba = 0;
  xb::VarRegistry& v = xb::app_vars();
  int rc = ui::qt::run_with_qt(argc, argv, [&](ui::Ui& ui) {
    // The registry is shared by the whole process, so it is emptied before the run and again at
    // the end.
    v.clear();
    qb_class::App a(ui, dir);
    for (const char* s : {"iq_cis", "iq_pokl", "iq_bank", "iq_fa", "iq_struktury"}) v.set(s, Value::Logical(true));
    // Periods are year * 100 + month: 201501 is shown as "2015/01", and the typed "2015/03" comes
    // back as 201503.
    v.set("nobdobi", Value::Number(201501, 0));
    v.set("uobdobi", Value::Number(201412, 0));
    v.set("ccfzal", Value::Char("ZAL\\"));
    v.set("s_rok", Value::Char("2014"));
    ym::Report report;
    ym::Run run{a.qb(), v, report};
    volba = ym::i2012wp(run);
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(robot.finished());
  EXPECT_FALSE(robot.rescued());
  EXPECT_EQ(caption, QString::fromUtf8("Převedení dat z předchozího roku"));
  EXPECT_EQ(shown_period, "2015/01");
  EXPECT_EQ(question, QString::fromUtf8("Požadovaná složka neexistuje.\nMá se vytvořit ?"));
  EXPECT_EQ(volba, 1);
  EXPECT_EQ(v.get_num("volba"), 1);
  EXPECT_EQ(v.get_num("nobdobi"), 201503);
  EXPECT_FALSE(v.get_bool("iq_bank"));
  // The variable gets the capital form with a closing backslash, while the folder on disk keeps
  // the typed "zal2".
  EXPECT_EQ(v.get_str("ccfzal"), "ZAL2\\");
  EXPECT_TRUE(fs::is_directory(dir + "/zal2"));
  for (int i = 1; i <= 8; ++i) xb::release_session(i);
  v.clear();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

#else

TEST(I2012wpQt, NeedsTheQtWindow) { GTEST_SKIP() << "built without the Qt window"; }

#endif
