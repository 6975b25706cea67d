// The toolbox's mail and FTP buttons through the scripted UI: the error log
// mailed to a real SMTP server, and a folder sent to and fetched from a real
// FTP server with the company's settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/dbf.h"
#include "engine/tmpdir.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_ftp.h"
#include "qb_class/qb_mail.h"
#include "qb_class/qb_proc.h"
#include "qb_class/servers_util.h"
#include "yearmove/tools.h"
#include "yearmove/www_cmd.h"

namespace fs = std::filesystem;

namespace {

// Runs the toolbox with scripted forms while mail and FTP go to server processes on the same
// machine. Form handlers and folder answers are queued first, then Toolbox::run opens the forms
// and the handlers click through them. The results are checked outside the UI, in the JSON the
// mail server wrote and in the files on both sides of the FTP transfer.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// Sessions and application variables are global to the process, so they are reset before a test
// runs and the variables again after it. The temporary folder and the scripted UI are members, so
// a test gets fresh ones.
class WwwToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 8; ++i) xb::session(i).close_all();
    xb::app_vars().clear();
    // Registered before a Toolbox is built, so that the tests can find the mail and FTP buttons on
    // its form.
    ym::register_www_tools();
  }
  void TearDown() override { xb::app_vars().clear(); }
  TmpDir t;
  ui::ScriptedUi ui;
};

TEST_F(WwwToolsTest, ErrorLogMailedToTheSettingsAddress) {
  if (!qbtest::python_has("aiosmtpd")) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  fs::create_directories(t / "mails");
  qbtest::ServerProcess server("smtp_server.py", t.path, {t / "mails"});
  ASSERT_GT(server.port(), 0);
  fs::create_directories(t / "inst");
  qb_class::App app(ui, t / "inst");
  // Reports an error so that there is a log to mail; chyby.!!! is later expected among the
  // attachments.
  app.qb().chyba(1, "Soubor neexistuje", "PRG");
  qb_class::create_chyby_table(t / "inst/chyby.dbf");
  xb::VarRegistry& v = app.qb().vars();
  // The recipient and the SMTP server come from these variables. They are set after App is
  // constructed and before the toolbox runs.
  v.set("nast_eml_prg", xb::Value::Char("autor@firma.cz"));
  v.set("smtp_server", xb::Value::Char("127.0.0.1:" + std::to_string(server.port())));
  v.set("smtp_tls", xb::Value::Char("none"));
  ui.on_form(ym::Toolbox::kCaption, [](ui::FormDriver& d) {
    d.click("Odeslat chybový protokol");
    d.click("konec");
  });
  ui.on_form(qb_class::FM_MAIL::kCaption, [](ui::FormDriver& d) {
    // Checks that the dialog already lists the log before sending; the handler itself attaches
    // nothing.
    EXPECT_NE(d.text("soubory").find("chyby.!!!"), std::string::npos);
    d.click("Odeslat");
  });
  ym::Toolbox(app.qb()).run();
  std::string got = qbtest::slurp(t / "mails/1.json");
  EXPECT_NE(got.find("\"to\": \"autor@firma.cz\""), std::string::npos) << got;
  EXPECT_NE(got.find("\"name\": \"chyby.!!!\""), std::string::npos) << got;
  EXPECT_NE(got.find("\"name\": \"chyby.dbf\""), std::string::npos) << got;
}

TEST_F(WwwToolsTest, FtpDialogSendsAndFetchesWithTheCompanySettings) {
  if (!qbtest::python_has("pyftpdlib")) GTEST_SKIP() << "python3-pyftpdlib is not installed";
  fs::create_directories(t / "server/zal");
  qbtest::ServerProcess server("ftp_server.py", t.path, {t / "server", "--user", "u", "--password", "tajne"});
  ASSERT_GT(server.port(), 0);
  fs::create_directories(t / "inst/DATA");
  fs::create_directories(t / "inst/ZAL");
  write_file(t / "inst/ZAL/zaloha.zip", "archiv");
  std::string dodn = t / "inst/DATA/DODN.dbf";
  xb::create_table(dodn, {{"FTP_SRV", 'C', 30}, {"FTP_USR", 'C', 20}, {"FTP_PSW", 'C', 20}, {"FTP_FLD", 'C', 20}});
  {
    // The inner block closes the table before App starts on the same installation folder.
    auto tb = xb::Table::open(dodn);
    std::string rec = tb->blank_record();
    // This table has no FTP_ANO field, so the server is field 0 here, and the user, password and
    // folder follow as 1 to 3.
    tb->set(rec.data(), 0, xb::Value::Char("127.0.0.1:" + std::to_string(server.port())));
    tb->set(rec.data(), 1, xb::Value::Char("u"));
    tb->set(rec.data(), 2, xb::Value::Char("tajne"));
    tb->set(rec.data(), 3, xb::Value::Char("zal"));
    tb->append_record(rec.data());
  }
  qb_class::App app(ui, t / "inst");
  fs::create_directories(t / "dolu");
  // The two answers belong to different prompts: the first is the folder to send, the second the
  // one to download into.
  ui.answer_folder("Složka k odeslání", t / "inst/ZAL/");
  ui.answer_folder("Složka, do které", t / "dolu/");
  std::vector<std::vector<std::string>> logs;
  // Sending and fetching open one log window apiece, hence two handlers. Both append to logs, so
  // logs[0] belongs to the upload and logs[1] to the download.
  for (int i = 0; i < 2; ++i)  // each handler answers one window
    ui.on_form(qb_class::fmftp::kCaption, [&logs](ui::FormDriver& d) {
      // The list is copied before the window is closed, as its items are compared after the run.
      logs.push_back(d.control("seznam").items);
      d.close_box();
    });
  ui.on_form("FTP", [](ui::FormDriver& d) {
    // The password box has to be masked, while the user name from the company table is shown as it
    // is.
    EXPECT_TRUE(d.control("xx_HESLO_FTP").password);
    EXPECT_EQ(d.text("xx_JMENO_FTP"), "u");
    // The order matters: the upload puts zaloha.zip on the server, and the download then fetches
    // that same file.
    d.click("Odeslat složku");
    d.click("Stáhnout");
    d.click("konec");
  });
  ui.on_form(ym::Toolbox::kCaption, [](ui::FormDriver& d) {
    d.click("FTP");
    d.click("konec");
  });
  ym::Toolbox(app.qb()).run();
  EXPECT_EQ(qbtest::slurp(t / "server/zal/zaloha.zip"), "archiv");
  EXPECT_EQ(qbtest::slurp(t / "dolu/zaloha.zip"), "archiv");
  // An assertion that stops the test, because the lines below index both entries.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], std::vector<std::string>{"Soubor zaloha.zip byl odeslán na FTP server..."});
  EXPECT_EQ(logs[1], std::vector<std::string>{"Soubor zaloha.zip byl stažen z FTP serveru ..."});
}

}  // namespace
