// Login, the users list and the password change in the Qt window under the
// offscreen platform, driven by a robot on the GUI thread.
#include <gtest/gtest.h>

#if defined(YM_WITH_QT)

#include <stdlib.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

#include <cstdlib>
#include <filesystem>

#include "engine/memvars.h"
#include "engine/session.h"
#include "platform/digest.h"
#include "platform/qt/qt_ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_login.h"
#include "qb_class/qb_proc.h"
#include "qb_class/qb_uzivatele.h"
#include "tests/platform_qt/qt_robot.h"

namespace fs = std::filesystem;

namespace {

// Drives login, the users list and the password change through Qt windows, with four robot steps
// acting as the user. The work function calls the three forms one after another, while the robot
// recognises a window by a widget it holds, fills it in and clicks the button that ends it. What
// the windows showed is kept in local strings and checked after the run. The users table is then
// reopened to see which digest was stored.
void type_into(QWidget* m, const char* box, const char* text) {
  auto* e = m->findChild<QLineEdit*>(box);
  ASSERT_NE(e, nullptr) << box;
  m->activateWindow();
  e->setFocus();
  e->setText(QString::fromUtf8(text));
}

TEST(UsersQt, LoginListAndPasswordChange) {
  // Must come before QApplication is constructed, because Qt picks its platform plugin at that
  // moment.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps a reference to argc and uses the argv strings for its whole life, so they
  // are static and outlive it.
  static int argc = 1;
  static char name[] = "users_qt_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  xb::app_vars().clear();

  std::string dir = (fs::temp_directory_path() / "ym_users_qt_XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so from here on dir names the folder it
  // created.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string cmd = "/usr/bin/python3 " YM_SOURCE_DIR "/tests/tools/make_users.py '" + dir + "/DATA_NAST' hash";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  QString stars, header, saved;
  Robot robot({
      {[](QWidget* m) { return m->findChild<QLineEdit*>("heslo") != nullptr; },
       [&](QWidget* m) {
         type_into(m, "jmeno", "Správce");
         type_into(m, "heslo", "admin");
         m->findChild<QPushButton*>("start")->click();
       }},
      {[](QWidget* m) { return m->findChild<QTableView*>("grid") != nullptr; },
       [&](QWidget* m) {
         auto* v = m->findChild<QTableView*>("grid");
         // Model indexes count from zero: row 1, column 2 is the third column of the second user,
         // expected to read as ten asterisks.
         stars = v->model()->index(1, 2).data().toString();
         header = v->model()->headerData(1, Qt::Horizontal).toString();
         m->findChild<QPushButton*>("zrusit")->click();
       }},
      {[](QWidget* m) { return m->findChild<QLineEdit*>("znovu") != nullptr; },
       [&](QWidget* m) {
         type_into(m, "stare", "admin");
         type_into(m, "nove", "Zima2015");
         type_into(m, "znovu", "Zima2015");
         m->findChild<QPushButton*>("start")->click();
       }},
      {[](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
       [&](QWidget* m) {
         auto* box = qobject_cast<QMessageBox*>(m);
         // The text is copied before the click, which ends the message box.
         saved = box->text();
         box->findChild<QPushButton*>("answer_1")->click();
       }},
  });

  bool logged = false;
  int rc = ui::qt::run_with_qt(argc, argv, [&](ui::Ui& u) {
    qb_class::App a(u, dir);
    logged = qb_class::login(a.qb(), {}, {}, "uzivatel.FIDAR");
    qb_class::uzivatele(a.qb());
    qb_class::zmenheslo(a.qb());
    // Closes the tables this run opened before the check below opens UZIVATEL.DBF through a
    // session of its own.
    qb_class::current_session().close_all();
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(robot.finished());
  EXPECT_FALSE(robot.rescued());
  EXPECT_TRUE(logged);
  EXPECT_EQ(xb::app_vars().get_num("uz_cislo"), 1);
  EXPECT_EQ(stars.toStdString(), "**********");
  EXPECT_EQ(header.toStdString(), "  Jméno uživatele");
  EXPECT_EQ(saved.toStdString(), qb_class::FM_ZHESLO::kSaved);
  {
    xb::Session s(91);
    xb::WorkArea& w = s.use(dir + "/DATA_NAST/UZIVATEL.DBF", "U");
    ASSERT_TRUE(qb_class::users::seek_number(w, 1));
    // A character field is padded with blanks to its width, so the value is trimmed before it is
    // compared with the digest.
    EXPECT_EQ(qb_class::trim_text(w.get("JM_HASH").str), platform::md5_hex("Zima2015"));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

#endif
