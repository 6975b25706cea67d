// `yearmove mail` and `yearmove ftp` as scripts run them: the program
// itself against real servers on 127.0.0.1, its exit codes and output lines,
// and no password in anything it printed or left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/dbf.h"
#include "qb_class/servers_util.h"
#include "engine/tmpdir.h"

namespace fs = std::filesystem;

namespace {

// Runs the yearmove binary as a separate process and judges it by exit code, printed text and the
// files that arrive. The mail tests cover rejected arguments, a delivered message and a refused
// one; the FTP test uploads a file, downloads it again and then tries a wrong password. make_dodn
// writes the company table from which the FTP command takes its server and login. This one
// password is shared by the FTP server, that table and the searches for leaks, so the three have
// to agree.
constexpr const char* kPassword = "Noc-Zaloha-913";

// Binary mode keeps the bytes exactly as given, and the stream is flushed and closed on return, so
// another process can read the whole file at once.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

std::string exe() { return std::string(YM_BIN_DIR) + "/yearmove"; }

// Bad arguments must end in exit code 2. The cases are a missing recipient, a missing subject, an
// attachment that does not exist, a port above 65535 (99999), an unknown TLS mode and an unknown
// option.
TEST(MailCommand, ArgumentsAndExitCodes) {
  TmpDir t;
  int rc = 0;
  struct Case {
    std::vector<std::string> args;
    int rc;
  } cases[] = {
      {{"mail", "--subject", "x"}, 2},
      {{"mail", "--to", "a@b.cz"}, 2},
      {{"mail", "--to", "a@b.cz", "--subject", "x", "--attach", t / "none"}, 2},
      {{"mail", "--to", "a@b.cz", "--subject", "x", "--smtp", "h:99999"}, 2},
      {{"mail", "--to", "a@b.cz", "--subject", "x", "--smtp", "h", "--tls", "ssl"}, 2},
      {{"mail", "--to", "a@b.cz", "--subject", "x", "--bogus"}, 2},
  };
  for (const Case& c : cases) {
    // The program path goes first, as argv[0], and the arguments of the case follow it.
    std::vector<std::string> argv{exe()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    qbtest::run_capture(argv, &rc);
    EXPECT_EQ(rc, c.rc) << ::testing::PrintToString(c.args);
  }
}

TEST(MailCommand, SendsThroughSmtpAndFailsOnOneLine) {
  if (!qbtest::python_has("aiosmtpd")) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  TmpDir t;
  fs::create_directories(t / "mails");
  qbtest::ServerProcess server("smtp_server.py", t.path, {t / "mails"});
  // The port is known once the server process is up, so the test stops here if there is none to
  // connect to.
  ASSERT_GT(server.port(), 0);
  write_file(t / "body.txt", "Záloha je v příloze.\n");
  // The length 6 is given because the data holds a zero byte, at which a plain C string would end.
  // The space in the file name checks that the attachment path stays one argument.
  write_file(t / "zaloha 2015.zip", std::string("PK\3\4\0\xff", 6));
  int rc = 0;
  std::string hostport = "127.0.0.1:" + std::to_string(server.port());
  std::string out = qbtest::run_capture({exe(), "mail", "--to", "boss@example.cz", "--from", "noc@firma.cz", "--subject",
                                         "Noční záloha", "--body-file", t / "body.txt", "--attach", t / "zaloha 2015.zip",
                                         "--smtp", hostport, "--tls", "none"},
                                        &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "odesláno na boss@example.cz\n");
  std::string got = qbtest::slurp(t / "mails/1.json");
  EXPECT_NE(got.find("\"subject\": \"Noční záloha\""), std::string::npos) << got;
  // The six bytes 50 4B 03 04 00 FF make two base64 groups without padding: 50 4B 03 gives UEsD
  // and 04 00 FF gives BAD/.
  EXPECT_NE(got.find("\"name\": \"zaloha 2015.zip\", \"data\": \"UEsDBAD/\""), std::string::npos) << got;
  // STARTTLS asked of a server without it: not sent, the reason on one line.
  write_file(t / "heslo", kPassword);
  out = qbtest::run_capture({exe(), "mail", "--to", "boss@example.cz", "--subject", "x", "--smtp", hostport, "--user",
                             "noc", "--password-file", t / "heslo"},
                            &rc);
  EXPECT_EQ(rc, 1);
  // rfind with start position 0 can match at the very beginning only, so this is a prefix test.
  EXPECT_EQ(out.rfind("neodesláno: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(out.find(kPassword), std::string::npos);
}

// A company whose DODN holds the FTP settings.
void make_dodn(const std::string& install, int port) {
  fs::create_directories(install + "/DATA");
  std::string path = install + "/DATA/DODN.dbf";
  // The order of the fields matters: the set calls below address them by position, from 0 for
  // FTP_ANO to 4 for FTP_FLD.
  xb::create_table(path, {{"FTP_ANO", 'L', 1}, {"FTP_SRV", 'C', 30}, {"FTP_USR", 'C', 20}, {"FTP_PSW", 'C', 20},
                          {"FTP_FLD", 'C', 20}});
  auto tb = xb::Table::open(path);
  std::string rec = tb->blank_record();
  tb->set(rec.data(), 0, xb::Value::Logical(true));
  // Host and port share one field, written as host:port, because the test server does not listen
  // on the standard FTP port.
  tb->set(rec.data(), 1, xb::Value::Char("127.0.0.1:" + std::to_string(port)));
  tb->set(rec.data(), 2, xb::Value::Char("zaloha"));
  tb->set(rec.data(), 3, xb::Value::Char(kPassword));
  tb->set(rec.data(), 4, xb::Value::Char("noc"));
  // The values were set in a memory buffer; appending it is what adds the row to the table.
  tb->append_record(rec.data());
}

TEST(FtpCommand, PutAndGetWithTheCompanySettings) {
  if (!qbtest::python_has("pyftpdlib")) GTEST_SKIP() << "python3-pyftpdlib is not installed";
  TmpDir t;
  fs::create_directories(t / "server/noc");
  fs::create_directories(t / "zal");
  write_file(t / "zal/zaloha.zip", std::string(100000, 'z'));
  // This file does not match *.zip, so the upload must pass it over. The exact one-line output
  // expected below would show it otherwise.
  write_file(t / "zal/poznamka.txt", "ahoj");
  qbtest::ServerProcess server("ftp_server.py", t.path, {t / "server", "--user", "zaloha", "--password", kPassword});
  ASSERT_GT(server.port(), 0);
  make_dodn(t / "inst", server.port());
  int rc = 0;
  std::string out = qbtest::run_capture({exe(), "ftp", "put", "-C", t / "inst", "--mask", "*.zip", t / "zal", "noc"}, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "Soubor zaloha.zip byl odeslán na FTP server...\n");
  EXPECT_EQ(qbtest::slurp(t / "server/noc/zaloha.zip"), std::string(100000, 'z'));
  fs::create_directories(t / "dolu");
  // With --delete the file is removed from the server once fetched, which the check for its
  // absence below confirms.
  out = qbtest::run_capture({exe(), "ftp", "get", "-C", t / "inst", "--delete", t / "dolu", "noc"}, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "Soubor zaloha.zip byl stažen z FTP serveru ...\n");
  EXPECT_EQ(qbtest::slurp(t / "dolu/zaloha.zip"), std::string(100000, 'z'));
  EXPECT_FALSE(fs::exists(t / "server/noc/zaloha.zip"));
  // Explicit settings with a wrong password: exit 1 and no secret shown.
  write_file(t / "heslo", "spatne-heslo\n");
  // No -C here: host, port, user and password file are given on the command line instead of coming
  // from the company table.
  out = qbtest::run_capture({exe(), "ftp", "get", "--host", "127.0.0.1", "--port", std::to_string(server.port()),
                             "--user", "zaloha", "--password-file", t / "heslo", t / "dolu", "noc"},
                            &rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_EQ(out.find("spatne-heslo"), std::string::npos) << out;
  // Searches every regular file under the test folder for the company password. Paths containing
  // DODN are left out, since that table holds the password as a setting.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(t.path))
    if (e.is_regular_file() && e.path().string().find("DODN") == std::string::npos) {
      EXPECT_EQ(qbtest::slurp(e.path()).find(kPassword), std::string::npos) << e.path();
    }
}

}  // namespace
