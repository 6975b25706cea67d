// The error report dialog FM_CHYBA through the scripted UI: continue, end,
// Escape and the close box with what each writes to the log, the focus
// colours, the e-mail label and its message to a real SMTP server, and the
// session detail a host frame feeds.
#include <gtest/gtest.h>

#include <filesystem>

#include "qb_class/fm_chyba.h"
#include "qb_class/host.h"
#include "qb_env_util.h"
#include "servers_util.h"

namespace fs = std::filesystem;
using namespace qb_class;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own environment and a
// zero counter. The clock is fixed so that log records can be compared as whole strings.
class FmChybaTest : public ::testing::Test {
 protected:
  FmChybaTest() {
    env.qb().now = [] { return qbtest::fixed_time(); };
    // Ending the program is replaced by a counter; the test process goes on and can check how
    // often the end was asked for.
    env.qb().ukonci_program = [this] { ++ended; };
  }
  qbtest::QbEnv env{"fmchyba"};
  int ended = 0;
};

TEST_F(FmChybaTest, OutcomesAndTheirLogRecords) {
  // act plays the user in the dialog; end tells which closing log line and how many program ends
  // to expect.
  struct Case {
    const char* name;
    std::function<void(ui::FormDriver&)> act;
    bool end;
  } cases[] = {
      {"continue", [](ui::FormDriver& d) { d.click("pokracovat"); }, false},
      {"end", [](ui::FormDriver& d) { d.click(FM_CHYBA::kEndCaption); }, true},
      {"escape", [](ui::FormDriver& d) { d.click(d.form().cancel_button()->name); }, false},
      {"close box", [](ui::FormDriver& d) { d.close_box(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is appended to, so the previous case's records must go first. Removing a file that
    // does not exist is no error.
    fs::remove(env.path("chyby.!!!"));
    ended = 0;
    // The script is tied to the dialog's title and must be in place before chyba, which shows the
    // dialog and returns only when it is closed.
    env.ui.on_form("QB-FIDAR", c.act);
    env.qb().chyba(1, "Soubor neexistuje ", " PRG", true);
    // The text and the program keep their blanks in the log, hence two spaces before "PROGRAM:"
    // and before "PRG". The record opens with a line break and its last line has none, so the next
    // record supplies it.
    EXPECT_EQ(env.log(), std::string("\r\n01.02.2015-09:05:07 Chyba:    1 - Soubor neexistuje  PROGRAM:  PRG\r\n") +
                             "01.02.2015-09:05:07 " + (c.end ? "PROGRAM UKONČEN" : "POKRAČOVÁNÍ V PROGRAMU"));
    EXPECT_EQ(ended, c.end ? 1 : 0);
  }
  EXPECT_TRUE(env.ui.messages().empty());
}

TEST_F(FmChybaTest, DialogContentAndFocusColours) {
  // Built directly and never shown: the captions are ready after construction. Unlike the log, the
  // dialog trims its texts, so " Nesoulad " appears as "Nesoulad".
  FM_CHYBA d(env.qb(), 9, " Nesoulad ", "PRG ");
  ui::Form& f = d.form();
  EXPECT_EQ(f.find("kod")->caption, "Číslo chyby: 9");
  EXPECT_EQ(f.find("popis")->caption, "Popis chyby: Nesoulad");
  EXPECT_EQ(f.find("program")->caption, "Program: PRG");
  EXPECT_TRUE(f.always_on_top);
  EXPECT_FALSE(f.min_max_buttons);
  EXPECT_FALSE(f.find("lab_email")->visible);  // no mail settings
  ui::Control& go = *f.find("pokracovat");
  ui::Control& end = *f.find("ukoncit");
  EXPECT_EQ(go.caption, " POKRAČOVAT");
  EXPECT_EQ(go.picture, "frm_bmp\\_save.bmp");
  EXPECT_EQ(end.picture, "frm_bmp\\_cancel.bmp");
  // enter and leave act as the focus moving, and bold and the colour follow it. Leaving has to
  // restore both.
  ASSERT_TRUE(f.enter(end));
  EXPECT_TRUE(end.bold);
  // The red part sits in the lowest byte: 128 is 0x80, which gives 0x000080 for red and 0x008000
  // for green.
  EXPECT_EQ(end.fore_color, 0x000080);  // RGB(128,0,0)
  ASSERT_TRUE(f.leave(end));
  EXPECT_FALSE(end.bold);
  EXPECT_EQ(end.fore_color, 0xFFFFFF);
  ASSERT_TRUE(f.enter(go));
  EXPECT_EQ(go.fore_color, 0x008000);  // RGB(0,128,0)
  // The label needs a logical switch and a text address.
  env.qb().vars().set("nast_eml_chyby", xb::Value::Logical(true));
  // The switch alone is not enough. A new dialog is built after each setting, since d was made
  // before them.
  EXPECT_FALSE(FM_CHYBA(env.qb(), 1, "", "").email_shown());
  // The blanks around the address must not reach the caption.
  env.qb().vars().set("nast_eml_prg", xb::Value::Char(" autor@firma.cz "));
  FM_CHYBA e(env.qb(), 1, "", "");
  EXPECT_TRUE(e.form().find("lab_email")->visible);
  EXPECT_EQ(e.form().find("lab_email")->caption, "Odeslat chybové hlášení programátorovi: autor@firma.cz");
  EXPECT_EQ(e.form().find("lab_email")->tooltip, "Připraví e-mail s chybovým hlášením");
}

TEST_F(FmChybaTest, EmailLabelMailsTheErrorToTheLocalServer) {
  // A machine without the Python mail server skips the test instead of failing it.
  if (!qbtest::python_has("aiosmtpd")) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  std::string out = env.path("mails");
  fs::create_directories(out);
  // The server writes what it receives into the folder as numbered files: 1.json for the first
  // mail, 2.json for the second.
  qbtest::ServerProcess server("smtp_server.py", env.dir, {out});
  ASSERT_GT(server.port(), 0);
  xb::VarRegistry& v = env.qb().vars();
  v.set("nast_eml_chyby", xb::Value::Logical(true));
  v.set("nast_eml_prg", xb::Value::Char("autor@firma.cz"));
  v.set("nast_eml_program", xb::Value::Char("Převod roku"));
  v.set("qb_verze", xb::Value::Char("2015.1"));
  // The port is known only once the server runs, so the host and port are joined here, after the
  // check above.
  v.set("smtp_server", xb::Value::Char("127.0.0.1:" + std::to_string(server.port())));
  v.set("smtp_tls", xb::Value::Char("none"));
  v.set("smtp_from", xb::Value::Char("program@firma.cz"));
  env.ui.on_form("QB-FIDAR", [](ui::FormDriver& d) {
    // Mailing leaves the dialog open, so the script still has to press continue to let chyba
    // return.
    d.click("lab_email");
    d.click("pokracovat");
  });
  env.qb().chyba(12, "Proměnná nebyla nalezena", "I2012WP", true);
  std::string got = qbtest::slurp(out + "/1.json");
  EXPECT_NE(got.find("\"subject\": \"Ohlášení chyby v programu Převod roku\""), std::string::npos) << got;
  EXPECT_NE(got.find("\"to\": \"autor@firma.cz\""), std::string::npos) << got;
  // The search runs over the raw JSON text, where a line break is written as the characters \r\n;
  // hence the doubled backslashes in the source.
  EXPECT_NE(got.find("\"body\": \"Program: Převod roku\\r\\nVerze programu: 2015.1\\r\\nČíslo chyby: 12\\r\\n"
                     "Popis chyby: Proměnná nebyla nalezena\\r\\nProgram: I2012WP\\r\\n\""),
            std::string::npos)
      << got;
  // Without a program name the subject stands alone and the body says ???.
  v.release("nast_eml_program");
  // send_email works on a dialog that is not shown, which spares a second script.
  FM_CHYBA d(env.qb(), 1, "x", "y");
  ASSERT_TRUE(d.send_email());
  got = qbtest::slurp(out + "/2.json");
  EXPECT_NE(got.find("\"subject\": \"Ohlášení chyby v programu \""), std::string::npos) << got;
  EXPECT_NE(got.find("\"body\": \"Program: ???\\r\\n"), std::string::npos) << got;
}

// These three fakes form the chain that the session detail walks: the host gives the frame, and
// the frame gives the toolbar and the list of forms.
struct FakeToolbar : HostToolbar {
  void set_enabled(bool) override {}
  std::string combo1() const override { return " faktury "; }
};
struct FakeFrame : HostFrame {
  FakeToolbar bar;
  std::string VRAT_VL_POL(const std::string&, const std::string& f) override { return f; }
  std::string RIDICI_KODY(const std::string&) override { return ""; }
  HostToolbar* tool() override { return &bar; }
  int posledni() const override { return 3; }
  // Forms are numbered from 1 to posledni(), here 3, while the array starts at 0. The last number
  // of each entry is the session under which the log lists that form.
  HostForm aFORM(int i) const override {
    static const HostForm forms[] = {{"FM_FAKT", "Faktury", 1}, {"FM_POKL", "Pokladna", 1}, {"FM_JINY", "Jiný", 3}};
    return forms[i - 1];
  }
};
struct FakeHost : Host {
  FakeFrame frame;
  HostFrame* frm_app() override { return &frame; }
};

TEST_F(FmChybaTest, SessionDetailFromTheHostFrame) {
  EXPECT_EQ(host(), nullptr);
  qbtest::make_people(env.path("b.dbf"), {"B"});
  qbtest::make_people(env.path("a.dbf"), {"A"});
  // Opened as ZB and then ZA but expected as "ZA, ZB": the log does not follow the order of
  // opening.
  ASSERT_TRUE(env.qb().use("ZB", "b"));
  ASSERT_TRUE(env.qb().use("ZA", "a"));
  FakeHost h;
  // h is a local object, so the pointer has to be taken back below before h goes out of scope.
  set_host(&h);
  env.qb().xx_CHYBA_DETAIL = true;
  {
    // The unit counts as running only while u exists, so chyba is called inside this block. Its
    // name is logged in capitals after the program, and FM_FAKT is the form marked as active.
    ProgramUnit u("fm_fakt.init");
    env.qb().chyba(5, "Mimo", "P", true);
  }
  set_host(nullptr);
  std::string log = env.log();
  EXPECT_NE(log.find("PROGRAM: P:FM_FAKT.INIT\r\nDatasession = 1: ZA, ZB, Formuláře: FM_FAKT - aktivní, FM_POKL, \r\n"
                     "Datasession = 3: Formuláře: FM_JINY, \r\n"),
            std::string::npos)
      << log;
}

TEST(HostDefaults, VariablesReadAsTheyStandGetDefaults) {
  xb::VarRegistry v;
  // Set before the defaults are defined; otherwise the test could not show that an existing value
  // survives.
  v.set("msgcap", xb::Value::Char("Moje"));
  define_host_defaults(v);
  EXPECT_EQ(v.get_str("msgcap"), "Moje");  // a host's value stays
  for (const char* n : {"cAppIcon", "verzeX", "qb_verze", "ctf98", "ctfCESKY", "ctfcp", "ctfSTR", "ctfdl", "ctfdp", "ctfds"})
    EXPECT_EQ(v.type(n), 'C') << n;
  EXPECT_TRUE(v.get_bool("i_opr"));
  // Those tested before use stay undefined.
  for (const char* n : {"nast_eml_prg", "nast_eml_chyby", "nast_eml_program", "zvol_tiskarnu"}) EXPECT_FALSE(v.exists(n));
}

}  // namespace

namespace {

TEST(ChybaLogFailure, ToldOnceNotInSilence) {
  qbtest::QbEnv env("chybafail");
  fs::create_directories(env.path("chyby.!!!"));  // a folder: the log cannot be written
  std::vector<std::string> told;
  // Must be set before the first chyba, because only the first failure is reported; the second
  // call has to stay quiet both here and on stderr.
  env.qb().on_log_failure = [&told](const std::string& p) { told.push_back(p); };
  testing::internal::CaptureStderr();
  env.qb().chyba(1, "a", "P");
  env.qb().chyba(2, "b", "P");
  std::string err = testing::internal::GetCapturedStderr();
  // An assertion that stops the test, as told[0] is read next.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], env.path("chyby.!!!"));
  size_t first = err.find("nelze zapsat");
  EXPECT_NE(first, std::string::npos) << err;
  // Searches on from just behind the first hit, so a second message would be found. If there was
  // no first hit, npos + 1 wraps to 0 and the search simply starts over.
  EXPECT_EQ(err.find("nelze zapsat", first + 1), std::string::npos) << err;
}

}  // namespace
