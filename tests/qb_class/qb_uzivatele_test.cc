// The users list, the password change and the rights store.
#include "qb_class/qb_uzivatele.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/memvars.h"
#include "platform/digest.h"
#include "qb_class/qb_grid.h"
#include "qb_class/qb_login.h"
#include "qb_env_util.h"

using namespace qb_class;
using qbtest::QbEnv;

namespace {

// Tests the rights store, the users list and the password change against a freshly built users
// table. It holds administrator 1, user 2 and user 5, whose password is in plain text in JM_HESLO.
// The dialogs are scripted: answers and form handlers are registered first, then the call under
// test opens the form and the handler drives it. Results in the table are read through helpers
// that open it in a session of their own, so they show what was written and not what an object
// still holds.
struct UsersEnv : QbEnv {
  UsersEnv() : QbEnv("uzivatele") {
    std::filesystem::create_directories(path("DATA_NAST"));
    xb::create_table(table(), {{"JM_ZRUSEN", 'L', 1, 0}, {"JM_CISLO", 'N', 5, 0}, {"JM_UZIV", 'C', 20, 0},
                               {"JM_HESLO", 'C', 10, 0}, {"JM_HASH", 'C', 32, 0}, {"ADMIN", 'L', 1, 0},
                               {"FIDAR", 'M', 4, 0}, {"P_FIDAR", 'M', 4, 0}});
    add(1, "Správce", "admin", true);
    add(2, "Novák", "jihlava");
    add(5, "Dvořáková", "");
    xb::Session s(92);
    xb::WorkArea& w = s.use(table(), "U");
    users::seek_number(w, 5);
    w.replace("JM_HESLO", xb::Value::Char("ucetni"));  // the older form
    qb().fmtext = "Test";
  }
  std::string table() const { return dir + "/DATA_NAST/UZIVATEL.DBF"; }
  void add(int n, const std::string& name, const std::string& pw, bool admin = false) {
    xb::Session s(92);
    xb::WorkArea& w = s.use(table(), "U");
    w.append_blank();
    w.replace("JM_CISLO", xb::Value::Number(n, 0));
    w.replace("JM_UZIV", xb::Value::Char(name));
    w.replace("JM_HASH", xb::Value::Char(platform::password_digest(pw)));
    w.replace("ADMIN", xb::Value::Logical(admin));
  }
  xb::Value field(int user, const char* name) {
    xb::Session s(91);
    xb::WorkArea& w = s.use(table(), "U");
    if (!users::seek_number(w, user)) return {};
    return w.get(name);
  }
  // The user must exist, since the result of the seek is not looked at here; field() returns an
  // empty value for an unknown number instead.
  std::string raw_memo(int user, const char* name) {
    xb::Session s(91);
    xb::WorkArea& w = s.use(table(), "U");
    users::seek_number(w, user);
    return w.table().memo_raw(w.record(), w.table().field_index(name));
  }
  int count() {
    xb::Session s(91);
    return int(s.use(table(), "U").reccount());
  }
};

// --- Rights store -----------------------------------------------------------

TEST(Security, TwoApplicationsKeepTheirRightsInOneUsersRecord) {
  UsersEnv e;
  security a(e.qb(), 10), b(e.qb(), 10);
  a.cApplication = "FIDAR";
  b.cApplication = "P_FIDAR";
  a.user_id = b.user_id = xb::Value::Number(2, 0);
  // An empty memo gets the fresh rights, silently.
  a.restore_from_memo();
  EXPECT_FALSE(e.raw_memo(2, "FIDAR").empty());
  EXPECT_TRUE(e.ui.events().empty());
  // Column 1 of aPrava holds the level and column 2 the name. find() looks the name up and returns
  // the level from that row, so FAKTURY gives 3 from row 7 here and 9 from row 1 in the other
  // object.
  a.aPrava.at(7, 1) = xb::Value::Number(3, 0);
  a.aPrava.at(7, 2) = xb::Value::Char("FAKTURY");
  b.aPrava.at(1, 1) = xb::Value::Number(9, 0);
  b.aPrava.at(1, 2) = xb::Value::Char("FAKTURY");
  a.save_to_memo();
  b.save_to_memo();

  security a2(e.qb(), 10), b2(e.qb(), 10);
  a2.cApplication = "FIDAR";
  b2.cApplication = "P_FIDAR";
  a2.user_id = b2.user_id = xb::Value::Number(2, 0);
  a2.restore_from_memo();
  b2.restore_from_memo();
  EXPECT_EQ(a2.find("FAKTURY"), 3);
  EXPECT_EQ(b2.find("FAKTURY"), 9);
  // A name that is in no row gives 1.
  EXPECT_EQ(a2.find("POKLADNA"), 1);
  // The block is the saved variable aPrava that login restores.
  xb::VarRegistry block;
  xb::restore_mem(block, e.raw_memo(2, "FIDAR"));
  ASSERT_NE(block.array("aPrava"), nullptr);
  EXPECT_EQ(block.array("aPrava")->rows, 10);
  EXPECT_TRUE(e.raw_memo(1, "FIDAR").empty());

  // Clears the field named by cApplication; the rights of the other application in the same record
  // stay.
  a2.clear_memo_all();
  EXPECT_TRUE(e.raw_memo(2, "FIDAR").empty());
  EXPECT_FALSE(e.raw_memo(2, "P_FIDAR").empty());
}

TEST(Security, AnUnreadableMemoIsLeftAndGivesTheFreshRights) {
  UsersEnv e;
  security s(e.qb(), 5);
  s.cApplication = "FIDAR";
  s.user_id = xb::Value::Number(1, 0);
  // User 1 gets level 9 for VSE on purpose: if the failed load for user 2 left the old rights in
  // the object, find would return 9 and not 1.
  s.aPrava.at(1, 2) = xb::Value::Char("VSE");
  s.aPrava.at(1, 1) = xb::Value::Number(9, 0);
  s.save_to_memo();  // user 1's rights, loaded in the object
  {
    xb::Session x(91);
    xb::WorkArea& w = x.use(e.table(), "U");
    users::seek_number(w, 2);
    // The memo's block number is part of the record, so setting the memo changes this copy, which
    // then has to be written back.
    std::string rec(w.record(), size_t(w.table().record_length()));
    w.table().set_memo_raw(rec.data(), w.table().field_index("FIDAR"), "poškozeno");
    w.table().write_record(w.recno(), rec.data());
  }
  s.user_id = xb::Value::Number(2, 0);
  s.restore_from_memo();
  // An empty memo is filled with fresh rights; one with unreadable content is kept as it was.
  EXPECT_EQ(e.raw_memo(2, "FIDAR"), "poškozeno");
  EXPECT_EQ(s.find("VSE"), 1);
  ASSERT_EQ(e.ui.messages().size(), 1u);
  EXPECT_EQ(e.ui.messages()[0], kIllegalRights);
}

TEST(Security, GuardsAreNoticesThatChangeNothing) {
  UsersEnv e;
  security s(e.qb(), 3);
  // No application name is set yet, so this gives the first notice; the save for unknown user 77
  // gives the second.
  s.restore_from_memo();
  s.cApplication = "FIDAR";
  s.user_id = xb::Value::Number(77, 0);
  s.save_to_memo();
  std::vector<std::string> waits;
  for (const ui::Event& ev : e.ui.events(ui::EventKind::kWait)) waits.push_back(ev.text);
  EXPECT_EQ(waits, (std::vector<std::string>{"Security : není uveden název aplikace, pro kterou chcete práva načíst",
                                             "Security : specifikovaný uživatel nenalezen"}));
}

// --- Users list -------------------------------------------------------------

TEST(Uzivatele, AddRenameMarksAndPasswords) {
  UsersEnv e;
  // Two answers, for the two clicks on vloz below.
  e.ui.answer("Vložit nového uživatele", ui::kYes);
  e.ui.answer("Vložit nového uživatele", ui::kYes);
  e.ui.answer("Zrušit heslo u uživatele Novák ?", ui::kYes);
  std::string proposed;
  e.ui.on_form("Uživatelé", [&](ui::FormDriver& d) {
    // Columns are 1 name, 2 password, 3 administrator mark and 4 the JM_ZRUSEN mark; rows count
    // from 0, so row 1 is Novák and row 3 the added user.
    ui::GridSource& g = *d.control("grid").grid;
    EXPECT_EQ(g.rows(), 3);
    for (int64_t r = 0; r < g.rows(); ++r) EXPECT_EQ(g.text(r, 2), "**********");
    EXPECT_EQ(g.header(1), "  Jméno uživatele");
    d.click("vloz");
    // With 1, 2 and 5 taken, 6 is proposed: the gap at 3 is not filled.
    proposed = d.text("cislo");
    d.click("cislo_ok");
    EXPECT_EQ(g.rows(), 4);
    // A number that is taken adds nothing.
    d.click("vloz");
    d.set("cislo", "2");
    d.click("cislo_ok");
    EXPECT_EQ(g.rows(), 4);
    // Renaming to a taken name, in any case, is refused.
    EXPECT_FALSE(g.set_text(3, 1, "NOVÁK"));
    EXPECT_TRUE(g.set_text(3, 1, "Jana"));
    // The last administrator keeps the mark; a second one can drop it.
    EXPECT_FALSE(g.set_text(0, 3, ".F."));
    EXPECT_TRUE(g.set_text(1, 3, ".T."));
    EXPECT_TRUE(g.set_text(0, 3, ".F."));
    EXPECT_TRUE(g.set_text(3, 4, ".T."));
    // Delete on the password column clears Novák's password.
    d.form().activate_cell(d.control("grid"), 1, 2);
    EXPECT_TRUE(d.key("grid", ui::kKeyDel));
    d.click("zrusit");
  });
  EXPECT_TRUE(uzivatele(e.qb()));
  EXPECT_EQ(proposed, "6");
  EXPECT_EQ(e.count(), 4);
  EXPECT_EQ(trim_text(e.field(6, "JM_UZIV").str), "Jana");
  EXPECT_TRUE(e.field(6, "JM_ZRUSEN").logical());
  EXPECT_FALSE(e.field(1, "ADMIN").logical());
  EXPECT_TRUE(e.field(2, "ADMIN").logical());
  EXPECT_EQ(trim_text(e.field(2, "JM_HASH").str), "");
  std::vector<std::string> m = e.ui.messages();
  EXPECT_EQ(std::count(m.begin(), m.end(), FM_UZIV::kNameTaken), 1);
  EXPECT_EQ(std::count(m.begin(), m.end(), FM_UZIV::kLastAdmin), 1);

  // Without a password the user logs in with an empty one.
  current_session().close_all();
  // The login form is found by its title, which is the fmtext set in the fixture.
  e.ui.on_form("Test", [](ui::FormDriver& d) {
    d.set("jmeno", "Novák");
    d.set("heslo", "");
    d.click("start");
  });
  EXPECT_TRUE(login(e.qb()));
}

TEST(Uzivatele, RightsOfAnotherUserAreEditedAndTheLoggedUsersComeBack) {
  UsersEnv e;
  security s(e.qb(), 10);
  s.cApplication = "FIDAR";
  // user_id selects whose memo is loaded and saved, logged_user whose rights must be back in the
  // object when the list closes.
  s.user_id = s.logged_user = xb::Value::Number(2, 0);
  s.restore_from_memo();
  s.aPrava.at(1, 2) = xb::Value::Char("NOVAK");
  s.save_to_memo();
  // The list reaches the rights object through this pointer. It refers to a local variable, so it
  // is reset below before s goes out of scope.
  set_oSecurity(&s);
  std::string editing;
  register_class("frmTest", [&] {
    // Plays the rights form: it notes which user the shared object points to while the form is
    // open, then saves changed rights for that user. That leaves DVORAKOVA in the object, and the
    // reload for user 2 has to replace it.
    struct F : FormObject {
      security& s;
      std::string& seen;
      F(security& s, std::string& seen) : s(s), seen(seen) {}
      std::string class_name() const override { return "FRMTEST"; }
      void show(ui::Ui&) override {
        seen = std::to_string(int(s.user_id.as_double()));
        s.aPrava.at(1, 2) = xb::Value::Char("DVORAKOVA");
        s.save_to_memo();
      }
    };
    return std::make_unique<F>(s, editing);
  });
  e.ui.on_form("Uživatelé", [](ui::FormDriver& d) {
    d.form().activate_cell(d.control("grid"), 2, 1);  // user 5
    d.click("nastav");
    d.click("zrusit");
  });
  EXPECT_TRUE(uzivatele(e.qb(), {}, "frmTest"));
  set_oSecurity(nullptr);
  unregister_class("frmTest");
  EXPECT_EQ(editing, "5");
  EXPECT_EQ(int(s.user_id.as_double()), 2);
  EXPECT_EQ(s.aPrava.at(1, 2).str, "NOVAK");
}

TEST(Uzivatele, WithoutARightsObjectTheDefaultRightsFormShowsTheUser) {
  UsersEnv e;
  std::string shown;
  e.ui.on_form("Nastavení práv přístupu", [&](ui::FormDriver& d) {
    shown = trim_text(d.text("jmeno")) + "/" + trim_text(d.text("cislo"));
    // Entering the name field is refused, so the form shows the user without letting the name be
    // edited.
    EXPECT_FALSE(d.form().enter(d.control("jmeno")));
    d.click("OK");
  });
  e.ui.on_form("Uživatelé", [](ui::FormDriver& d) {
    d.form().activate_cell(d.control("grid"), 1, 1);
    d.click("nastav");
    d.click("zrusit");
  });
  EXPECT_TRUE(uzivatele(e.qb()));
  EXPECT_EQ(shown, "Novák/2");
}

// --- Password change ----------------------------------------------------------

TEST(Zmenheslo, CodesInTheirOrder) {
  struct Case {
    int user;
    const char* name;
    const char* old_pw;
    const char* new1;
    const char* new2;
    int code;
  };
  // The third case has both a wrong old password and two differing new ones and yields -3, which
  // fixes the order of the checks. The second shows that leading blanks and case in the name do
  // not matter.
  const Case cases[] = {
      {2, "Novák", "jihlava", "novy1", "novy1", 1},
      {2, "  NOVÁK", "jihlava", "", "", 1},         // removes the password
      {2, "Novák", "spatne", "a1", "b2", -3},       // the old one first
      {2, "Novák", "jihlava", "a1", "b2", -4},
      {2, "Dvořáková", "jihlava", "a1", "a1", -2},  // number and name must agree
      {5, "Dvořáková", "ucetni", "nove5", "nove5", 1},  // plain, converted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.old_pw);
    // A new table for each case, because a successful change would alter the password the next
    // case starts from.
    UsersEnv e;
    xb::app_vars().set("uz_cislo", xb::Value::Number(c.user, 0));
    xb::app_vars().set("uz_jmeno", xb::Value::Char(c.name));
    std::string before = trim_text(e.field(c.user, "JM_HASH").str);
    e.ui.on_form("Změna hesla", [&](ui::FormDriver& d) {
      d.set("stare", c.old_pw);
      d.set("nove", c.new1);
      d.set("znovu", c.new2);
      d.click("start");
    });
    // True means that the form could be run, not that the password was changed; the refused cases
    // return true as well.
    EXPECT_TRUE(zmenheslo(e.qb()));
    ASSERT_EQ(e.ui.messages().size(), 1u);
    std::string hash = trim_text(e.field(c.user, "JM_HASH").str);
    if (c.code == 1) {
      EXPECT_EQ(e.ui.messages()[0], FM_ZHESLO::kSaved);
      EXPECT_EQ(hash, platform::password_digest(c.new1));
    } else {
      EXPECT_EQ(e.ui.messages()[0], std::string(FM_ZHESLO::code_text(c.code)) + "\r\r" + FM_ZHESLO::kNotChanged);
      EXPECT_EQ(hash, before);
    }
    EXPECT_EQ(trim_text(e.field(c.user, "JM_HESLO").str), c.user == 5 && c.code == -2 ? "ucetni" : "");
    EXPECT_FALSE(current_session().used(kUsersAlias));  // closed: it was not open before
  }
}

TEST(Zmenheslo, WithoutTheUsersTableReportsAndReturnsFalse) {
  UsersEnv e;
  std::filesystem::remove(e.table());
  EXPECT_FALSE(zmenheslo(e.qb()));
  EXPECT_EQ(e.ui.messages().back(), "Pravděpodobně nejste správně připojeni na síť");
}

}  // namespace
