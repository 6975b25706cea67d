// E-mail: MAIL.CFG, messages sent to a real SMTP server on 127.0.0.1 (plain,
// STARTTLS and implicit TLS with a login) and parsed there by Python's email
// module, the failure paths, and the desktop's mail program as an argv.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "qb_class/qb_mail.h"
#include "qb_env_util.h"
#include "servers_util.h"

namespace fs = std::filesystem;
using namespace qb_class;

namespace {

// Follows mail from its settings to its delivery: MAIL.CFG as read and written, the arguments
// handed to the desktop's mail program, and messages as an SMTP server on the loopback address
// received them. SmtpTest runs that server as a separate process, and check() has a script compare
// the numbered .json file of one message with the expected addresses, subject, body and
// attachments. start() has to come before server->port() is used, and body.txt has to hold the
// text expected to arrive, because check() passes the path of that file. write_file prepares such
// inputs in binary mode, so line ends reach the disk unchanged.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

TEST(MailCfg, ReadersRule) {
  // nezobrazovat is the reverse of its key: ZOBRAZOVAT=OFF makes it true, and ON or a missing line
  // leaves it false. Letter case and blanks do not matter, so "Mail=Out look" is read as
  // MAIL=OUTLOOK.
  struct Case {
    const char* text;
    bool outlook, nezobrazovat;
  } cases[] = {
      {"MAIL=OUTLOOK\r\nZOBRAZOVAT=OFF\r\n", true, true},
      {" mail = outlook \r\n zobrazovat = off", true, true},
      {"MAIL=MAPI\r\nZOBRAZOVAT=ON\r\n", false, false},
      {"Mail=Out look", true, false},  // blanks inside are removed too
      {"", false, false},
  };
  for (const Case& c : cases) {
    MailCfg m = parse_mail_cfg(c.text);
    EXPECT_EQ(m.outlook, c.outlook) << c.text;
    EXPECT_EQ(m.nezobrazovat, c.nezobrazovat) << c.text;
  }
  // Only the first 512 bytes count.
  EXPECT_FALSE(parse_mail_cfg(std::string(512, '\n') + "MAIL=OUTLOOK").outlook);
  // The setting is 12 bytes long, so after 500 line ends it finishes exactly at byte 512 and
  // counts. After 505 only "MAIL=OU" lies within the limit, which is no known value.
  EXPECT_TRUE(parse_mail_cfg(std::string(500, '\n') + "MAIL=OUTLOOK").outlook);
  EXPECT_FALSE(parse_mail_cfg(std::string(505, '\n') + "MAIL=OUTLOOK").outlook);
}

TEST(MailCfg, RoundTripAndDialogSave) {
  qbtest::QbEnv env("mailcfg");
  EXPECT_FALSE(read_mail_cfg(env.dir).outlook);  // missing: defaults
  for (bool o : {false, true})
    for (bool z : {false, true}) {
      ASSERT_TRUE(write_mail_cfg(env.dir, {o, z}));
      MailCfg back = read_mail_cfg(env.dir);
      EXPECT_EQ(back.outlook, o);
      EXPECT_EQ(back.nezobrazovat, z);
    }
  // A file of another case is read, and replaced by the dialog's save.
  fs::remove(env.path("MAIL.CFG"));
  write_file(env.path("mail.cfg"), " mail = outlook ");
  // The settings are read while the object is built, so the file has to be in place before this
  // line.
  FM_MAIL m(env.qb());
  EXPECT_TRUE(m.outlook);
  EXPECT_FALSE(m.nezobrazovat);
  env.ui.on_form(FM_MAIL::kCaption, [](ui::FormDriver& d) {
    EXPECT_FALSE(d.control("ulozit").tab_stop);
    d.check("outlook", false);
    d.check("nezobrazovat", false);
    d.click("ulozit");
    d.click("konec");
  });
  m.show(env.ui);
  // The save goes to the name found on disk, mail.cfg, although the message speaks of MAIL.CFG.
  // Both boxes unchecked give MAPI and ON.
  EXPECT_EQ(qbtest::slurp(env.path("mail.cfg")), "MAIL=MAPI\r\nZOBRAZOVAT=ON\r\n");
  ASSERT_EQ(env.ui.messages().size(), 1u);
  EXPECT_EQ(env.ui.messages()[0], "Nastavení bylo uloženo do souboru MAIL.CFG.");
  EXPECT_EQ(env.ui.events(ui::EventKind::kMessage)[0].type, ui::kIconStop);
}

TEST(DesktopMail, ArgumentsAreAnArgv) {
  qbtest::QbEnv env("xdgmail");
  std::string rec = env.path("args.txt");
  std::string prog = env.path("fake-xdg-email");
  // Stands in for the mail program and writes each argument on a line of its own, so the record
  // shows where one argument ends and the next begins. Every start overwrites the record.
  write_file(prog, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + rec + "'\n");
  fs::permissions(prog, fs::perms::owner_all);
  // The setting is shared by the whole process, so the last line of the test puts the usual
  // program back.
  desktop_mail_program() = prog;
  write_file(env.path("a b.txt"), "x");
  FM_MAIL m(env.qb());
  m.outlook = true;
  m.addr_to = "boss@example.cz";
  m.addr_cc = "copy@example.cz";
  // A shell would run the two commands in this subject and create the file pwned. Passed as one
  // argument, it arrives as plain text.
  m.subject = "Chyba; $(touch pwned) `id`";
  m.text = "Řádek 1";
  m.att_add(env.path("a b.txt"));
  EXPECT_TRUE(m.send());
  EXPECT_EQ(qbtest::slurp(rec), "--cc\ncopy@example.cz\n--subject\nChyba; $(touch pwned) `id`\n--body\nŘádek 1\n--attach\n" +
                                    env.path("a b.txt") + "\n--to\nboss@example.cz\n");
  EXPECT_FALSE(fs::exists("pwned"));
  // No address: the operator addresses it in the mail program.
  m.addr_to.clear();
  m.addr_cc.clear();
  EXPECT_TRUE(m.send());
  EXPECT_EQ(qbtest::slurp(rec).find("--to"), std::string::npos);
  // An address that would be an option is refused before anything starts.
  fs::remove(rec);
  m.addr_to = "--utf8";
  EXPECT_FALSE(m.send());
  EXPECT_FALSE(fs::exists(rec));
  // A mail program that cannot be started: the message, not sent.
  desktop_mail_program() = env.path("no-such-program");
  m.addr_to = "boss@example.cz";
  env.ui.clear_events();
  EXPECT_FALSE(m.send());
  ASSERT_EQ(env.ui.messages().size(), 1u);
  EXPECT_EQ(env.ui.messages()[0], "Nepodařilo se vytvořit instanci OUTLOOK.");
  m.outlook = false;  // MAPI without SMTP settings: the mail program too
  EXPECT_FALSE(m.send());
  EXPECT_EQ(env.ui.messages().back(), "Nepodařilo se vytvořit instanci MAPI.");
  desktop_mail_program() = "xdg-email";
}

// A message, its files and the server's view of it.
class SmtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown is still called; resetting
    // the empty server pointer there does nothing.
    if (!qbtest::python_has("aiosmtpd")) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    env = std::make_unique<qbtest::QbEnv>("smtp");
    out = env->path("mails");
    fs::create_directories(out);
    att1 = env->path("příloha č.1.bin");
    att2 = env->path("data.txt");
    std::string bin;
    // 7 and 256 have no common factor, so each 256 bytes in a row hold every byte value once,
    // zero, CR and LF included. The attachment has to survive its transfer encoding with all of
    // them.
    for (int i = 0; i < 3000; ++i) bin += char(i * 7 % 256);
    write_file(att1, bin);
    write_file(att2, "řádek\r\ndruhý\n");
    body = "Dobrý den,\nv příloze posílám soubory.\nŽluťoučký kůň úpěl ďábelské ódy.\n";
    write_file(env->path("body.txt"), body);
  }
  // The server is stopped while env still exists, because it works in that directory.
  void TearDown() override { server.reset(); }
  void start(const std::vector<std::string>& args) {
    std::vector<std::string> a{out};
    a.insert(a.end(), args.begin(), args.end());
    server = std::make_unique<qbtest::ServerProcess>("smtp_server.py", env->dir, a);
    // The port is 0 or less when the server did not come up, and its log is then printed. The
    // ASSERT leaves start() alone; the calling test goes on.
    ASSERT_GT(server->port(), 0) << qbtest::slurp(env->path("server.log"));
  }
  // OK when mail n matches what was sent.
  std::string check(int n, const std::string& cc = "copy@example.cz") {
    int rc = 0;
    return qbtest::run_capture({"/usr/bin/python3", std::string(YM_SOURCE_DIR) + "/tests/tools/check_mail.py",
                                out + "/" + std::to_string(n) + ".json", "ucetni@firma.cz", "boss@example.cz", cc,
                                subject, env->path("body.txt"), att1, att2},
                               &rc);
  }
  MailMessage message() {
    return {"ucetni@firma.cz", "boss@example.cz", "copy@example.cz", subject, body, {att1, att2}};
  }
  bool tls_files() {
    return qbtest::python_has("ssl") && qbtest::make_certificate(env->dir);
  }

  std::unique_ptr<qbtest::QbEnv> env;
  std::unique_ptr<qbtest::ServerProcess> server;
  std::string out, att1, att2, body;
  // Long and beyond ASCII, so the header has to be both encoded and folded over several lines.
  std::string subject = "Ohlášení chyby v programu Převod roku – velmi dlouhý předmět, který se musí rozdělit";
};

TEST_F(SmtpTest, MailClassSendsMessageWithTwoAttachments) {
  start({});
  mail m(env->qb());
  m.xx_ADRESAT = " boss@example.cz ";
  m.xx_KOPIE = "copy@example.cz";
  m.xx_PREDMET = subject;
  m.xx_TELO = body;
  m.xx_MAIL_ODESILATELE = "ucetni@firma.cz";
  // The empty entry has to be passed over: check() expects exactly the two files around it.
  m.xx_PRILOHY = {att1, "", att2};
  m.xx_SMTP = "127.0.0.1:" + std::to_string(server->port());
  // The server was started without --tls, so the client has to be told to use none.
  m.smtp.tls = SmtpTls::kNone;
  // odesli_mail trims the body: the file is what arrives
  write_file(env->path("body.txt"), qb_class::trim_text(body));
  ASSERT_TRUE(m.odesli_mail());
  EXPECT_EQ(check(1), "OK\n");
  ASSERT_EQ(env->ui.messages().size(), 1u);
  EXPECT_EQ(env->ui.messages()[0], "Zpráva byla odeslána na adresu boss@example.cz .");
  EXPECT_EQ(env->ui.events(ui::EventKind::kMessage)[0].type, ui::kIconInformation);
}

TEST_F(SmtpTest, TlsWithLogin) {
  if (!tls_files()) GTEST_SKIP() << "openssl is missing";
  // The file ends with a line end that the server's password lacks, so read_password_file has to
  // drop it for the login to succeed.
  write_file(env->path("heslo"), "Tajne-Heslo-42\n");
  for (const char* mode : {"starttls", "implicit"}) {
    SCOPED_TRACE(mode);
    // Emptied for each mode, so that 1.json can come only from the server of this round.
    fs::remove_all(out);
    fs::create_directories(out);
    start({"--tls", mode, "--cert", env->path("cert.pem"), "--key", env->path("key.pem"), "--user", "ucetni",
           "--password", "Tajne-Heslo-42"});
    SmtpSettings s;
    s.host = "127.0.0.1";
    s.port = server->port();
    ASSERT_TRUE(parse_smtp_tls(mode, &s.tls));
    s.user = "ucetni";
    ASSERT_TRUE(read_password_file(env->path("heslo"), &s.password));
    // The certificate is verified: unknown, it is refused.
    std::string err;
    EXPECT_FALSE(smtp_send(s, message(), &err));
    EXPECT_FALSE(err.empty());
    s.ca_file = env->path("cert.pem");
    ASSERT_TRUE(smtp_send(s, message(), &err)) << err;
    // Still number 1, because the send refused over the certificate delivered nothing.
    EXPECT_EQ(check(1), "OK\n");
    // The setting for a self-signed certificate.
    s.ca_file.clear();
    s.verify_peer = false;
    ASSERT_TRUE(smtp_send(s, message(), &err)) << err;
    // A wrong password: refused, and the password is in no text.
    s.verify_peer = true;
    s.ca_file = env->path("cert.pem");
    s.password = "spatne-heslo";
    EXPECT_FALSE(smtp_send(s, message(), &err));
    EXPECT_EQ(err.find("heslo"), std::string::npos) << err;
    server.reset();
  }
}

TEST_F(SmtpTest, RefusedLoginAndUnreachableServerFail) {
  if (!tls_files()) GTEST_SKIP() << "openssl is missing";
  start({"--tls", "starttls", "--cert", env->path("cert.pem"), "--key", env->path("key.pem"), "--user", "ucetni",
         "--password", "Tajne-Heslo-42"});
  // Through FM_MAIL's SMTP way with the application's settings.
  write_file(env->path("heslo"), "jine-heslo");
  xb::VarRegistry& v = env->qb().vars();
  v.set("smtp_server", xb::Value::Char("127.0.0.1:" + std::to_string(server->port())));
  v.set("smtp_user", xb::Value::Char("ucetni"));
  v.set("smtp_password_file", xb::Value::Char(env->path("heslo")));
  v.set("smtp_ca_file", xb::Value::Char(env->path("cert.pem")));
  FM_MAIL f(env->qb());
  f.addr_to = "boss@example.cz";
  f.subject = "x";
  EXPECT_FALSE(f.send());
  EXPECT_EQ(f.last_way, "smtp");
  ASSERT_EQ(env->ui.messages().size(), 1u);
  // rfind with position 0 tests how the text begins; whatever follows the fixed part is not
  // compared. FM_MAIL names the host without its port here, whereas the mail class further down
  // shows both.
  EXPECT_EQ(env->ui.messages()[0].rfind("Nezdařilo se spojení s SMTP serverem 127.0.0.1 !", 0), 0u);
  EXPECT_EQ(env->ui.messages()[0].find("jine-heslo"), std::string::npos);
  // The same object sends again with nothing but the file changed, so the password has to be read
  // anew at each send.
  write_file(env->path("heslo"), "Tajne-Heslo-42");
  EXPECT_TRUE(f.send());
  EXPECT_TRUE(fs::exists(out + "/1.json"));
  // A port where nothing listens.
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
  int dead = ntohs(a.sin_port);
  close(sock);
  env->ui.clear_events();
  mail m(env->qb());
  m.xx_ADRESAT = "boss@example.cz";
  m.xx_PREDMET = "x";
  m.xx_SMTP = "127.0.0.1:" + std::to_string(dead);
  EXPECT_FALSE(m.odesli_mail());
  ASSERT_EQ(env->ui.messages().size(), 1u);
  EXPECT_EQ(env->ui.messages()[0].rfind("Nezdařilo se spojení s SMTP serverem 127.0.0.1:" + std::to_string(dead) + " !", 0),
            0u);
  EXPECT_EQ(env->ui.events(ui::EventKind::kMessage)[0].type, ui::kIconExclamation);
}

TEST(MailClass, NoSubjectNoBodyOpensNewMessage) {
  qbtest::QbEnv env("mailto");
  mail m(env.qb());
  EXPECT_TRUE(m.odesli_mail(" info@firma.cz "));
  ASSERT_NE(env.ui.last(ui::EventKind::kOpen), nullptr);
  // With neither subject nor body nothing is sent; a mailto address, trimmed of its blanks, is
  // opened instead.
  EXPECT_EQ(env.ui.last(ui::EventKind::kOpen)->text, "mailto:info@firma.cz");
}

TEST(Posta, AttachmentPath) {
  qbtest::QbEnv env("posta");
  fs::create_directories(env.path("EXPORTY"));
  posta p(env.qb());
  EXPECT_EQ(p.attachment_path(" a.pdf "), env.path("a.pdf"));
  // A folder may end with a backslash or not; both spellings have to give the same path.
  for (const char* folder : {"EXPORTY", "EXPORTY\\"}) {
    p.att_path = folder;
    EXPECT_EQ(p.attachment_path("a.pdf"), env.path("EXPORTY/a.pdf")) << folder;
  }
}

}  // namespace
