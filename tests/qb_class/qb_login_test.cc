// Login against users tables written by a second writer (python3-dbf, the
// digests by hashlib): passwords as digests, and of the older plain form.
#include "qb_class/qb_login.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/memvars.h"
#include "platform/digest.h"
#include "qb_class/qb_proc.h"
#include "qb_env_util.h"

using namespace qb_class;
using qbtest::QbEnv;

namespace {

// Plays a scripted user at the login dialog and checks the result in the return of login(), the
// published uz_ variables, the ui's messages and the files on disk. LoginEnv has an outside script
// write its users table in the mode given by the test parameter, while OwnTable builds one record
// by record for cases needing special users. Both store kCaption in qb().fmtext and use it again
// as the key for on_form, so the two have to stay equal. Their run() registers the script, calls
// login() and then closes the current session, so that the next step starts with no table left
// open there.
constexpr const char* kCaption = "Přihlášení testu";

struct LoginEnv : QbEnv {
  explicit LoginEnv(const std::string& mode) : QbEnv("login") {
    // The directory stands in single quotes for the shell, while mode goes in bare and has to be
    // one plain word. A status other than zero throws, so no test goes on without its table.
    std::string cmd = "/usr/bin/python3 " YM_SOURCE_DIR "/tests/tools/make_users.py '" + dir + "/DATA_NAST' " + mode;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_users.py failed");
    qb().fmtext = kCaption;
  }
  // One login with the dialog driven by f; true when a user logged in.
  bool run(std::function<void(ui::FormDriver&)> f) {
    // The script has to be registered before login(), because the dialog runs and ends inside that
    // call.
    ui.on_form(kCaption, std::move(f));
    bool ok = login(qb(), {}, {}, "uzivatel.FIDAR");
    current_session().close_all();
    return ok;
  }
  // The user record as it stands in the file.
  xb::Value field(int user, const char* name) {
    // Session 91 keeps this read apart from the areas login() uses. w refers into s, so the value
    // is taken before s goes out of scope.
    xb::Session s(91);
    xb::WorkArea& w = s.use(path("DATA_NAST/UZIVATEL.DBF"), "U");
    users::seek_number(w, user);
    return w.get(name);
  }
  // The default of -1 tells a missing variable from one set to 0. The tests expect 0 after a
  // refused or cancelled login, so the variable has to exist then as well.
  double uz_cislo() { return xb::app_vars().get_num("uz_cislo", -1); }
  std::string uz_jmeno() { return trim_text(xb::app_vars().get_str("uz_jmeno")); }
};

// Name, then password, then the login button.
std::function<void(ui::FormDriver&)> typed(std::string name, std::string password) {
  // Captured by value, because the returned function runs after the parameters of typed() are
  // gone.
  return [name, password](ui::FormDriver& d) {
    d.set("jmeno", name);
    d.set("heslo", password);
    d.click("start");
  };
}

// The parameter is the mode passed to LoginEnv, so each TEST_P below runs once for a table of
// digests and once for one of plain passwords.
class LoginTest : public ::testing::TestWithParam<std::string> {};

TEST_P(LoginTest, RightAndWrongPasswordsNumbersAndBlockedUsers) {
  // ok decides three checks: the return value, whether LOGIN.CFG was written, and whether a
  // refusal showed a message. For "3" with "ucetni", run() is true, uz_cislo is 3 and the file
  // exists; for "Host" with "x" it is false, uz_cislo is 0, there is no file and at least one
  // message.
  struct Case {
    const char* name;
    const char* password;
    bool ok;
    int user;
  };
  const Case cases[] = {
      {"Novák", "jihlava", true, 2},
      {"  nOVÁK ", "jihlava", true, 2},     // other case, blanks around
      {"Novák", "Jihlava", false, 0},       // digests are of the exact text
      {"3", "ucetni", true, 3},             // a number for the name
      {"Host", "", true, 4},                // no password: only the empty one
      {"Host", "x", false, 0},
      {"Brigádník", "leto2013", false, 0},  // blocked
      {"5", "leto2013", false, 0},          // blocked, by number too
      {"Nikdo", "admin", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.password);
    // Built anew for each case, since a LOGIN.CFG or a message left by an earlier case would spoil
    // the checks below.
    LoginEnv e(GetParam());
    EXPECT_EQ(e.run(typed(c.name, c.password)), c.ok);
    EXPECT_EQ(e.uz_cislo(), c.user);
    std::error_code ec;
    EXPECT_EQ(std::filesystem::exists(e.path("LOGIN.CFG"), ec), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(e.ui.messages().empty());
    }
  }
}

TEST_P(LoginTest, PlainPasswordTurnsIntoItsDigestAtTheFirstCheck) {
  LoginEnv e(GetParam());
  // A failed check converts as well.
  EXPECT_FALSE(e.run(typed("Dvořáková", "spatne")));
  EXPECT_EQ(trim_text(e.field(3, "JM_HESLO").str), "");
  // The digest is that of the stored password, "ucetni", not of the wrong one just typed. With the
  // "hash" table the same two checks hold because the record was in this form from the start.
  EXPECT_EQ(trim_text(e.field(3, "JM_HASH").str), platform::md5_hex("ucetni"));
  // Users not checked keep what they had.
  EXPECT_EQ(trim_text(e.field(2, "JM_HESLO").str), GetParam() == "plain" ? "jihlava" : "");
  // The second login is checked against the digest alone, as JM_HESLO is blank by now.
  EXPECT_TRUE(e.run(typed("Dvořáková", "ucetni")));
  EXPECT_EQ(e.uz_cislo(), 3);
}

TEST_P(LoginTest, OneAttemptPerWrongPasswordAndFiveInAll) {
  LoginEnv e(GetParam());
  // Both variables live outside the script so that they can be read once the dialog has closed.
  // Rounds 1 to 4 set a password and click; in round 5 the set itself releases the form and the
  // loop breaks before the click. A loop that ran through would leave 6.
  int rounds = 0;
  bool released_early = false;
  EXPECT_FALSE(e.run([&](ui::FormDriver& d) {
    d.set("jmeno", "Novák");
    for (rounds = 1; rounds <= 5; ++rounds) {
      d.set("heslo", "zkouska" + std::to_string(rounds));
      if (d.form().released()) break;
      d.click("start");
      if (d.form().released()) {
        released_early = true;
        break;
      }
    }
  }));
  // Four wrong passwords each cost one attempt; the fifth closes the dialog
  // as the password box is left.
  EXPECT_EQ(rounds, 5);
  // rounds would also be 5 if the fifth click had closed the form; this flag tells the two apart.
  EXPECT_FALSE(released_early);
  EXPECT_EQ(e.ui.messages().size(), 4u);
  for (const std::string& m : e.ui.messages()) EXPECT_EQ(m, FM_LOGIN::kWrongLogin);
}

TEST_P(LoginTest, UnknownNamesUseAttemptsAndCloseTheDialog) {
  LoginEnv e(GetParam());
  int refused = 0;
  EXPECT_FALSE(e.run([&](ui::FormDriver& d) {
    // The limit of 10 ends the loop even if the form is never released, so a broken attempt count
    // fails the check instead of hanging the test.
    while (!d.form().released() && refused < 10)
      if (!d.set("jmeno", "Nikdo")) ++refused;
  }));
  EXPECT_EQ(refused, 4);  // the fifth wrong name closes the dialog
  EXPECT_EQ(e.ui.wait_text(), FM_LOGIN::kUnknownUser);
}

TEST_P(LoginTest, LoginCfgRemembersTheUserAndTheNextLoginStartsFromIt) {
  LoginEnv e(GetParam());
  EXPECT_TRUE(e.run(typed("2", "jihlava")));
  xb::VarRegistry cfg;
  xb::restore_mem_file(cfg, e.path("LOGIN.CFG"));
  EXPECT_EQ(trim_text(cfg.get_str("uz_jmeno")), "Novák");
  EXPECT_EQ(cfg.get_num("uz_cislo"), 2);
  // The variable is kept as ten blanks, neither left out nor empty.
  EXPECT_EQ(cfg.get_str("uz_heslo"), std::string(10, ' '));
  EXPECT_FALSE(cfg.exists("uz_datum") && cfg.type("uz_datum") != 'D');

  // A file of another writer with more than the uz_ variables, and a
  // password in uz_heslo: only the uz_ variables come, uz_heslo blank.
  {
    xb::VarRegistry other;
    // The file is read back first, so that the changed copy still holds the name and number the
    // next login starts from.
    xb::restore_mem_file(other, e.path("LOGIN.CFG"));
    other.set("uz_heslo", xb::Value::Char("jihlava"));
    other.set("cappuziv", xb::Value::Char("C:\\JINDE\\UZIVATEL"));
    xb::save_mem_file(other, e.path("LOGIN.CFG"));
  }
  // With the variables of the first login gone, the name and number shown in the dialog have to
  // come from LOGIN.CFG.
  xb::app_vars().clear();
  std::string shown;
  EXPECT_TRUE(e.run([&](ui::FormDriver& d) {
    shown = trim_text(d.text("jmeno")) + "/" + trim_text(d.text("cislo"));
    d.set("heslo", "jihlava");
    d.click("start");
  }));
  EXPECT_EQ(shown, "Novák/2");
  EXPECT_EQ(e.uz_jmeno(), "Novák");
  EXPECT_FALSE(xb::app_vars().exists("cappuziv"));
  // The login has written the file again, and the password planted in it above must not survive
  // that.
  EXPECT_EQ(qbtest::read_cp1250(e.path("LOGIN.CFG")).find("jihlava"), std::string::npos);

  // Cancel: nothing written, nobody published.
  std::string before = qbtest::read_cp1250(e.path("LOGIN.CFG"));
  EXPECT_FALSE(e.run([](ui::FormDriver& d) { d.click("zrusit"); }));
  EXPECT_EQ(qbtest::read_cp1250(e.path("LOGIN.CFG")), before);
  EXPECT_EQ(e.uz_cislo(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tables, LoginTest, ::testing::Values("hash", "plain"));

// --- Tables of our own writing ---------------------------------------------

struct OwnTable : QbEnv {
  OwnTable() : QbEnv("login_own") {
    std::filesystem::create_directories(path("DATA_NAST"));
    xb::create_table(path("DATA_NAST/UZIVATEL.DBF"),
                     {{"JM_ZRUSEN", 'L', 1, 0}, {"JM_CISLO", 'N', 5, 0}, {"JM_UZIV", 'C', 20, 0},
                      {"JM_HESLO", 'C', 10, 0}, {"JM_HASH", 'C', 32, 0}, {"ADMIN", 'L', 1, 0},
                      {"FIDAR", 'M', 4, 0}});
    qb().fmtext = kCaption;
  }
  // Stores the password as a digest in JM_HASH and leaves JM_HESLO blank. With empty rights the
  // FIDAR memo is not touched.
  void add(int n, const std::string& name, const std::string& pw, const std::string& rights = {}) {
    xb::Session s(92);
    xb::WorkArea& w = s.use(path("DATA_NAST/UZIVATEL.DBF"), "U");
    w.append_blank();
    w.replace("JM_CISLO", xb::Value::Number(n, 0));
    w.replace("JM_UZIV", xb::Value::Char(name));
    w.replace("JM_HASH", xb::Value::Char(platform::password_digest(pw)));
    if (!rights.empty()) {
      // set_memo_raw changes a record buffer, so it gets a copy, which is then written back whole.
      // The copy has to be made after the replaces, or the write would put blanks over the number,
      // name and digest.
      std::string rec(w.record(), size_t(w.table().record_length()));
      w.table().set_memo_raw(rec.data(), w.table().field_index("FIDAR"), rights);
      w.table().write_record(w.recno(), rec.data());
    }
  }
  bool run(std::function<void(ui::FormDriver&)> f) {
    ui.on_form(kCaption, std::move(f));
    bool ok = login(qb(), {}, {}, "uzivatel.FIDAR");
    current_session().close_all();
    return ok;
  }
};

TEST(Login, EmptyNameWithoutPasswordGetsTheHintUntilANameIsRemembered) {
  OwnTable e;
  e.add(1, "", "");
  e.add(2, "Jana", "tajne1");
  EXPECT_TRUE(e.run([](ui::FormDriver& d) {
    d.set("jmeno", "");
    d.set("heslo", "");
    d.click("start");
  }));
  ASSERT_EQ(e.ui.messages().size(), 1u);
  EXPECT_NE(e.ui.messages()[0].find("Jméno ani heslo není vyplněno"), std::string::npos);
  // Messages add up over several runs, so they are cleared for the last check to see the cancelled
  // dialog alone.
  e.ui.clear_events();
  EXPECT_TRUE(e.run(typed("Jana", "tajne1")));
  e.ui.clear_events();
  EXPECT_FALSE(e.run([](ui::FormDriver& d) { d.click("zrusit"); }));
  EXPECT_TRUE(e.ui.messages().empty());  // a name is remembered now
}

TEST(Login, ASharedNameLogsInByNumberOnly) {
  OwnTable e;
  e.add(1, "Petr", "prvni");
  e.add(2, "PETR", "druhy");
  EXPECT_FALSE(e.run([](ui::FormDriver& d) {
    EXPECT_FALSE(d.set("jmeno", "petr"));
    d.click("zrusit");
  }));
  EXPECT_EQ(e.ui.wait_text(), FM_LOGIN::kSharedName);
  EXPECT_TRUE(e.run(typed("2", "druhy")));
  EXPECT_EQ(xb::app_vars().get_num("uz_cislo"), 2);
  // The number selects the record and its own password counts: "druhy" belongs to number 2 and
  // does not open number 1.
  EXPECT_FALSE(e.run(typed("1", "druhy")));
}

TEST(Login, RightsOfTheApplicationAreLoadedAndAnUnreadableMemoGivesNone) {
  OwnTable e;
  xb::VarRegistry block;
  xb::VarArray& a = block.dimension("aPrava", 3, 2);
  a.at(1, 1) = xb::Value::Number(5, 0);
  a.at(1, 2) = xb::Value::Char("FAKTURY");
  // The rights are a saved-variables block holding the array aPrava, put into the memo as raw
  // bytes.
  e.add(1, "Jana", "tajne1", xb::save_mem(block));
  e.add(2, "Petr", "tajne2", "nothing a saved-variables block holds");
  EXPECT_TRUE(e.run(typed("Jana", "tajne1")));
  const xb::VarArray* got = xb::app_vars().array("aPrava");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->at(1, 2).str, "FAKTURY");
  EXPECT_EQ(got->at(1, 1).as_double(), 5);

  EXPECT_TRUE(e.run(typed("Petr", "tajne2")));
  EXPECT_EQ(xb::app_vars().array("aPrava"), nullptr);
  ASSERT_FALSE(e.ui.messages().empty());
  EXPECT_EQ(e.ui.messages().back(), kIllegalRights);

  // A user without rights after one with them keeps none of them.
  e.add(3, "Eva", "tajne3");
  // Jana logs in again because Petr's login has already removed the array; without this step its
  // absence after Eva's login would prove nothing.
  EXPECT_TRUE(e.run(typed("Jana", "tajne1")));
  EXPECT_NE(xb::app_vars().array("aPrava"), nullptr);
  EXPECT_TRUE(e.run(typed("Eva", "tajne3")));
  EXPECT_EQ(xb::app_vars().array("aPrava"), nullptr);
}

TEST(Login, AnOlderTableIsRepairedFirstAndAFailedRepairIsMessageTwo) {
  QbEnv e("login_old");
  std::filesystem::create_directories(e.path("DATA_NAST"));
  const std::string table = e.path("DATA_NAST/UZIVATEL.DBF");
  // The older structure: JM_CISLO is text, and JM_ZRUSEN and JM_HASH do not exist.
  xb::create_table(table, {{"JM_CISLO", 'C', 5, 0}, {"JM_UZIV", 'C', 20, 0}, {"JM_HESLO", 'C', 10, 0}});
  e.qb().fmtext = kCaption;
  int repairs = 0;
  set_users_repair([&](QbProc&) {
    ++repairs;
    return false;
  });
  EXPECT_FALSE(login(e.qb()));
  EXPECT_EQ(repairs, 1);
  EXPECT_EQ(e.ui.messages().back(), "Pravděpodobně nejste správně připojeni na síť (2)");
  current_session().close_all();

  // A repair that brings the table to the new structure: the login goes on.
  set_users_repair([&](QbProc&) {
    std::filesystem::remove(table);
    xb::create_table(table, {{"JM_ZRUSEN", 'L', 1, 0}, {"JM_CISLO", 'N', 5, 0}, {"JM_UZIV", 'C', 20, 0},
                             {"JM_HESLO", 'C', 10, 0}, {"JM_HASH", 'C', 32, 0}});
    xb::Session s(92);
    xb::WorkArea& w = s.use(table, "U");
    w.append_blank();
    w.replace("JM_CISLO", xb::Value::Number(7, 0));
    w.replace("JM_UZIV", xb::Value::Char("Eva"));
    // The repaired record has a plain password and a blank JM_HASH, so this login also passes
    // through the older form.
    w.replace("JM_HESLO", xb::Value::Char("stare1"));
    return true;
  });
  e.ui.on_form(kCaption, typed("Eva", "stare1"));
  EXPECT_TRUE(login(e.qb()));
  EXPECT_EQ(xb::app_vars().get_num("uz_cislo"), 7);
  // The handler holds references to locals of this test, so it has to be removed before they go
  // away.
  set_users_repair(nullptr);
  current_session().close_all();

  // Without the table: message one with the path.
  std::filesystem::remove(table);
  EXPECT_FALSE(login(e.qb()));
  EXPECT_EQ(e.ui.messages().back(), "Pravděpodobně nejste správně připojeni na síť (1)\nSoubor: DATA_NAST\\UZIVATEL");
}

}  // namespace
