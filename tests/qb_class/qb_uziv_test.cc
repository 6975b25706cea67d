// Form set-up and the per-user parameter store.
#include "qb_class/qb_uziv.h"

#include <gtest/gtest.h>

#include "engine/dbf.h"
#include "engine/memvars.h"
#include "qb_class/qb_but.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"
#include "qb_env_util.h"

using namespace qb_class;
using qbtest::QbEnv;

namespace {

// Checks saving and loading of per-user parameters and the set-up of forms on screens of different
// sizes. The two parameter tests work on a small users table with users 1 and 2, in which just the
// numbers are filled, so the PARAM memos start out empty. A parametrs object finds its memo
// through cApplication, the field name, and logged_user, the record, so both are set before a save
// or load. The form test needs no table; it passes the screen in and puts the icon name into
// vars().
struct UzivEnv : QbEnv {
  UzivEnv() : QbEnv("uziv") {
    xb::create_table(path("uzivatel.dbf"), {{"JM_CISLO", 'N', 3, 0}, {"JMENO", 'C', 20, 0}, {"PARAM", 'M', 4, 0}});
    xb::Session s(93);
    xb::WorkArea& w = s.use(path("uzivatel.dbf"), "U");
    for (int n : {1, 2}) {
      w.append_blank();
      w.replace("JM_CISLO", xb::Value::Number(n, 0));
    }
  }
};

TEST(QbUziv, ParametersSavedAndReadBackPerUser) {
  UzivEnv e;
  parametrs p(e.qb());
  p.cApplication = "PARAM";
  p.logged_user = xb::Value::Number(2, 0);
  // With an empty memo, size decides how many pairs a load produces: here five pairs of .F.,
  // replacing the single pair set below.
  p.size = 5;
  // A user without saved parameters gets empty values, whatever was there.
  p.aparametrs = {{xb::Value::Char("x"), xb::Value::Number(1)}};
  p.restore_from_memo();
  ASSERT_EQ(p.aparametrs.size(), 5u);
  for (const auto& [a, b] : p.aparametrs) {
    EXPECT_EQ(a, xb::Value::Logical(false));
    EXPECT_EQ(b, xb::Value::Logical(false));
  }
  // Character, number, date and logical values plus accented text, so a memo format that lost a
  // type or a letter would show up below.
  const std::vector<std::pair<xb::Value, xb::Value>> saved = {
      {xb::Value::Char("sloupce"), xb::Value::Char("1,3,4")},
      {xb::Value::Char("obdobi"), xb::Value::Number(201503, 0)},
      {xb::Value::Char("od"), xb::Value::DateYmd(2015, 1, 31)},
      {xb::Value::Char("tisk"), xb::Value::Logical(true)},
      {xb::Value::Char("Čeština"), xb::Value::Char("Žluťoučký")},
  };
  p.aparametrs = saved;
  p.save_to_mem();
  p.aparametrs.clear();
  p.restore_from_memo();
  ASSERT_EQ(p.aparametrs.size(), saved.size());
  for (size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(p.aparametrs[i].first, saved[i].first) << i;
    // The type is compared on its own because display text could match when, say, a number came
    // back as characters.
    EXPECT_EQ(p.aparametrs[i].second.type, saved[i].second.type) << i;
    EXPECT_EQ(p.aparametrs[i].second.to_display(), saved[i].second.to_display()) << i;
  }
  // The other user's memo is untouched.
  parametrs other(e.qb());
  other.cApplication = "PARAM";
  other.logged_user = xb::Value::Number(1, 0);
  other.size = 5;
  other.restore_from_memo();
  EXPECT_EQ(other.aparametrs[0].first, xb::Value::Logical(false));
  EXPECT_TRUE(e.ui.events(ui::EventKind::kWait).empty());
}

TEST(QbUziv, FailuresAreNoticesThatChangeNothing) {
  UzivEnv e;
  struct Case {
    std::string field;
    xb::Value user;
    bool save;
    const char* notice;
  };
  const Case cases[] = {
      {"", xb::Value::Number(1, 0), true, "Parametrs : není uveden název pole pro uložení"},
      {"", xb::Value::Number(1, 0), false, "Parametrs : není uveden název pole pro načtení"},
      {"PARAM", xb::Value(), true, "Parametrs : není nastaven uživatel"},
      {"PARAM", xb::Value(), false, "Parametrs : není nastaven uživatel"},
      {"PARAM", xb::Value::Number(9, 0), true, "Parametrs : specifikovaný uživatel nenalezen v tabulce uživatelů"},
      {"PARAM", xb::Value::Number(9, 0), false, "Parametrs : specifikovaný uživatel nenalezen v tabulce uživatelů"},
  };
  for (const Case& c : cases) {
    e.ui.clear_events();
    parametrs p(e.qb());
    p.cApplication = c.field;
    p.logged_user = c.user;
    p.aparametrs = {{xb::Value::Char("a"), xb::Value::Char("b")}};
    c.save ? p.save_to_mem() : p.restore_from_memo();
    const ui::Event* w = e.ui.last(ui::EventKind::kWait);
    ASSERT_TRUE(w) << c.notice;
    EXPECT_EQ(w->text, c.notice);
    EXPECT_EQ(w->wait.mode, ui::Wait::kKey);
    // The pair is still there; a load from an empty memo would have replaced it with .F. pairs.
    ASSERT_EQ(p.aparametrs.size(), 1u);
    EXPECT_EQ(p.aparametrs[0].first, xb::Value::Char("a"));
  }
}

TEST(QbUziv, FormSetUpAndStretching) {
  vars().set("cAppIcon", xb::Value::Char("app.ico"));
  struct Case {
    Screen screen;
    bool stretched;
  };
  // 100 x 100 keeps the form's own size, while 101 x 151 already stretches it, to 81 x 111.
  // Stretching can therefore shrink a form, and qb_konec1 then lands at 10 + 81 - 85 = 6.
  for (Case c : {Case{{0, 0, 1024, 768}, true}, Case{{0, 0, 100, 100}, false}, Case{{0, 0, 101, 151}, true}}) {
    qb_form f("F", 400, 300);
    qb_konec(f, "qb_konec1", 300, 260);
    qb_commandbutton(f, "qb_help1", "?", 200, 260, 26, 26);
    qb_nastform(f, true, c.screen);
    EXPECT_TRUE(f.always_on_top);
    EXPECT_EQ(f.back_color, ui::rgb(240, 240, 240));
    EXPECT_EQ(f.icon_file, "app.ico");
    if (c.stretched) {
      EXPECT_EQ(f.width, c.screen.width - 20);
      EXPECT_EQ(f.height, c.screen.height - 40);
      EXPECT_EQ(f.top, 10);
      EXPECT_EQ(f.find("qb_konec1")->left, 10 + f.width - 85);
      EXPECT_EQ(f.find("qb_help1")->left, 10 + f.width - 170);
    } else {
      EXPECT_EQ(f.width, 400);
      EXPECT_EQ(f.height, 300);
      EXPECT_EQ(f.find("qb_konec1")->left, 300);
    }
  }
  qb_form g("G", 400, 300);
  qb_nastformc(g);
  EXPECT_EQ(g.back_color, ui::rgb(128, 128, 128));
  // The icon name would otherwise stay in vars() for tests that run later in the same process.
  vars().clear();
}

}  // namespace
