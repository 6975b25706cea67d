// FTP: folders uploaded to and downloaded from a real FTP server on
// 127.0.0.1 (plain and explicit FTPS), the log window through the scripted
// UI, a server whose listing points outside the folder, and the password
// nowhere in what the run left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qb_class/qb_ftp.h"
#include "qb_env_util.h"
#include "servers_util.h"

namespace fs = std::filesystem;
using namespace qb_class;

namespace {

// TearDown searches files and UI events for this exact text, so nothing the tests write themselves
// may contain it.
constexpr const char* kPassword = "Ftp-Tajne-77";

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// Both sections trim their text. Section 1 then gets seven spaces in front once a picture is set;
// section 2 gets none even with the picture.
TEST(QbStatus, SectionOneIndentedOnlyWithPicture) {
  qb_status s;
  s.zapis(1, "  text ");
  EXPECT_EQ(s.text(1), "text");
  s.xx_obrazek = "WEBSERVICE.GIF";
  s.zapis(1, "text");
  s.zapis(2, " Čas ");
  EXPECT_EQ(s.text(1), "       text");
  EXPECT_EQ(s.text(2), "Čas");
}

// A name is refused when it could lead out of the target folder or holds a control character. One
// letter before a colon counts as a drive, so c:x is refused while ab:c passes; dots are refused
// only as the whole name . or .., so ..a and a..b pass.
TEST(Ftp, PlainFileNames) {
  for (const char* bad : {"", ".", "..", "../evil", "..\\evil", "C:\\x", "c:x", "sub/x", "/etc/passwd", "a\tb", "a\rb"})
    EXPECT_FALSE(ftp::plain_file_name(bad)) << bad;
  for (const char* good : {"a.txt", "příloha č.1.bin", "..a", "a..b", "C", "ab:c"})
    EXPECT_TRUE(ftp::plain_file_name(good)) << good;
}

// The password is left unset, so otevri_ftp fails before any server is needed. With
// llBezChybovychVypisu on it still returns false but shows nothing, hence the count stays at 1.
TEST(Ftp, MissingSettings) {
  qbtest::QbEnv env("ftpset");
  ftp f(env.qb());
  f.xx_NAZEV_FTP = "127.0.0.1";
  f.xx_JMENO_FTP = "u";
  EXPECT_FALSE(f.otevri_ftp());
  ASSERT_EQ(env.ui.messages().size(), 1u);
  EXPECT_EQ(env.ui.messages()[0], "Není zadáno jméno, název, nebo heslo pro připojení FTP !!!");
  f.llBezChybovychVypisu = true;
  EXPECT_FALSE(f.otevri_ftp());
  EXPECT_EQ(env.ui.messages().size(), 1u);
}

// Each test runs twice: with false over plain FTP, with true over TLS.
class FtpTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A skip here leaves env null, and TearDown still runs after it, which is why TearDown tests
    // env before using it.
    if (!qbtest::python_has("pyftpdlib")) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    env = std::make_unique<qbtest::QbEnv>("ftp");
    root = env->path("server");
    fs::create_directories(root + "/in");
    fs::create_directories(env->path("nahoru"));
    std::string bin;
    // 13 is odd, so i * 13 % 256 runs through all 256 byte values, zero, CR and LF among them. A
    // transfer that converted line ends would therefore change the content.
    for (int i = 0; i < 70000; ++i) bin += char(i * 13 % 256);
    // The accented name, the CR LF text and the empty file each cover a case the large binary file
    // does not.
    files = {{"zaloha.zip", bin}, {"příloha č.1.txt", "Žluťoučký kůň\r\n"}, {"prazdny.dat", ""}};
    for (auto& [n, b] : files) write_file(env->path("nahoru/" + n), b);
    write_file(env->path("nahoru/jiny.bak"), "not matched");
  }
  void TearDown() override {
    // Released first, because it works inside env's folder, which is searched next and removed
    // together with env.
    server.reset();
    if (env) {
      // The password is in no file the run or the server left.
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(env->dir))
        if (e.is_regular_file() && e.path().filename() != "port") {
          EXPECT_EQ(qbtest::slurp(e.path()).find(kPassword), std::string::npos) << e.path();
        }
      for (const ui::Event& e : env->ui.events()) {
        EXPECT_EQ(e.text.find(kPassword), std::string::npos) << e.text;
        EXPECT_EQ(e.caption.find(kPassword), std::string::npos) << e.caption;
      }
    }
  }
  bool tls() const { return GetParam(); }
  // Starts the server over root; call it before client(), which reads the port. It returns void
  // because the ASSERT macros need that.
  void start(bool evil = false) {
    std::vector<std::string> a{root, "--user", "zaloha", "--password", kPassword};
    if (tls()) {
      ASSERT_TRUE(qbtest::python_has("OpenSSL")) << "python3-openssl";
      ASSERT_TRUE(qbtest::make_certificate(env->dir));
      a.insert(a.end(), {"--cert", env->path("cert.pem"), "--key", env->path("key.pem")});
    }
    if (evil) a.push_back("--evil");
    server = std::make_unique<qbtest::ServerProcess>("ftp_server.py", env->dir, a);
    ASSERT_GT(server->port(), 0) << qbtest::slurp(env->path("server.log"));
  }
  std::unique_ptr<ftp> client() {
    auto f = std::make_unique<ftp>(env->qb());
    f->xx_NAZEV_FTP = "127.0.0.1:" + std::to_string(server->port());
    f->xx_JMENO_FTP = "zaloha";
    f->xx_HESLO_FTP = kPassword;
    f->tls = tls();
    // The server's own certificate serves as the CA file, so the client can verify a certificate
    // made for this run alone.
    if (tls()) f->ca_file = env->path("cert.pem");
    return f;
  }
  // The rows of the log window shown last.
  std::vector<std::string> shown_rows;
  std::vector<std::string> shown_pictures;
  // Call it before the transfer, since the log window opens inside that call. The handler copies
  // the rows while the window exists, then closes it so that the transfer can return.
  void capture_log_window() {
    env->ui.on_form(fmftp::kCaption, [this](ui::FormDriver& d) {
      shown_rows = d.control("seznam").items;
      shown_pictures = d.control("seznam").item_pictures;
      d.close_box();
    });
  }

  std::unique_ptr<qbtest::QbEnv> env;
  std::unique_ptr<qbtest::ServerProcess> server;
  std::string root;
  std::vector<std::pair<std::string, std::string>> files;
};

TEST_P(FtpTest, FolderUpAndDownByteIdentical) {
  start();
  auto f = client();
  ASSERT_TRUE(f->otevri_ftp());
  f->xx_ZDROJOVY_ADRESAR = "nahoru\\";
  f->xx_CILOVY_ADRESAR = "in/";
  // The class after the dot matches .zip, .dat and .txt, so jiny.bak is left behind: three files
  // go up, not four.
  f->xx_MASKA = "*.[zdt]*";
  capture_log_window();
  // The first argument off keeps the file names as they are. The second off keeps the log window
  // open at the end, so the handler gets to read it.
  ASSERT_TRUE(f->adresar_na_ftp(false, false)) << ::testing::PrintToString(env->ui.messages());
  for (auto& [n, b] : files) EXPECT_EQ(qbtest::slurp(root + "/in/" + n), b) << n;
  EXPECT_FALSE(fs::exists(root + "/in/jiny.bak"));
  ASSERT_EQ(shown_rows.size(), 3u);
  EXPECT_EQ(shown_rows[0], "Soubor prazdny.dat byl odeslán na FTP server...");
  EXPECT_EQ(shown_pictures, std::vector<std::string>(3, kPicOk));
  EXPECT_EQ(f->log_window().status.text(1), "       Odesílání dat bylo dokončeno.");
  EXPECT_EQ(f->lcVysledekPrenosu.find("Soubor zaloha.zip byl odeslán na FTP server...\r\n") != std::string::npos, true);
  f->zavri_ftp();

  // Down again into another folder, deleting on the server.
  fs::create_directories(env->path("dolu"));
  // The same object opens a second session; login, port and TLS settings carry over, and only the
  // folders, the mask and the deletion change.
  ASSERT_TRUE(f->otevri_ftp());
  f->xx_ZDROJOVY_ADRESAR = "in";
  f->xx_CILOVY_ADRESAR = "dolu\\";
  f->xx_MASKA = "";
  f->xx_SMAZ_PO_KOPIROVANI = true;
  // The rows and events of the upload are dropped, so the checks below can only be met by the
  // download.
  shown_rows.clear();
  env->ui.clear_events();
  EXPECT_TRUE(f->adresar_z_ftp(false, true));  // closes by itself: no error
  EXPECT_TRUE(shown_rows.empty());
  // zavri_ftp was not called this time: the download has closed the session itself.
  EXPECT_FALSE(f->is_open());
  EXPECT_EQ(f->lnPocetStazenychSouboru, 3);
  EXPECT_EQ(f->lnCelkovyPocetSouboru, 3);
  for (auto& [n, b] : files) {
    EXPECT_EQ(qbtest::slurp(env->path("dolu/" + n)), b) << n;
    EXPECT_FALSE(fs::exists(root + "/in/" + n)) << n;
  }
  // The window was not captured here, so the rows are read from the log object, which keeps them
  // after the window has closed.
  ASSERT_EQ(f->log_window().rows().size(), 3u);
  EXPECT_EQ(f->log_window().rows()[2].text, "Soubor zaloha.zip byl stažen z FTP serveru ...");
  EXPECT_EQ(f->log_window().status.text(1), "       Stažení dat bylo dokončeno.");
  EXPECT_NE(env->ui.last(ui::EventKind::kProgressBegin), nullptr);
}

TEST_P(FtpTest, UpperCaseUploadAndMissingFolder) {
  start();
  auto f = client();
  ASSERT_TRUE(f->otevri_ftp());
  f->xx_ZDROJOVY_ADRESAR = "nahoru/";
  f->xx_MASKA = "zaloha.zip";
  // The first argument now turns the name into upper case on the server. No target folder was set,
  // so the file lands in the server's root.
  ASSERT_TRUE(f->adresar_na_ftp(true, true));
  EXPECT_TRUE(fs::exists(root + "/ZALOHA.ZIP"));
  f->xx_ZDROJOVY_ADRESAR = "neni";
  EXPECT_FALSE(f->adresar_z_ftp());
  EXPECT_EQ(env->ui.messages().back(), "Adresář neni nebyl na FTP serveru nalezen. Data nebudou stažena!");
  // A wrong password: no session, the operator told without the secret.
  auto g = client();
  g->xx_HESLO_FTP = "spatne";
  EXPECT_FALSE(g->otevri_ftp());
  // The connection message is the last but one, because a further message follows it.
  EXPECT_EQ(env->ui.messages()[env->ui.messages().size() - 2], "Nepodařilo se provést spojení s FTP serverem !!!");
}

TEST_P(FtpTest, ListingPointingOutsideIsRefused) {
  write_file(root + "/in/dobry.txt", "ok");
  start(true);
  auto f = client();
  ASSERT_TRUE(f->otevri_ftp());
  // The target lies two levels deep, so a file written to ../evil would land in a, still under
  // env->dir, where the search below finds it.
  fs::create_directories(env->path("a/b"));
  f->xx_ZDROJOVY_ADRESAR = "in";
  f->xx_CILOVY_ADRESAR = "a/b/";
  capture_log_window();
  // One file is fetched and six are refused; any failure makes the result false, even though the
  // good file is complete.
  EXPECT_FALSE(f->adresar_z_ftp(true, true));  // files failed: the window stays
  EXPECT_EQ(qbtest::slurp(env->path("a/b/dobry.txt")), "ok");
  // Nothing but the good file anywhere below the test's folder but the server's.
  std::vector<std::string> local;
  // rfind with position 0 tests whether the path begins with root, which leaves out the server's
  // own files.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(env->dir))
    if (e.is_regular_file() && e.path().string().rfind(root, 0) != 0) local.push_back(e.path().filename().string());
  for (const std::string& n : local) EXPECT_TRUE(n.find("evil") == std::string::npos && n != "x") << n;
  EXPECT_FALSE(fs::exists("/etc/ymtest"));
  EXPECT_EQ(f->lnPocetStazenychSouboru, 1);
  // Seven rows: dobry.txt first, then one for each of the six refused names, matching the 6 errors
  // in the status text.
  ASSERT_EQ(shown_rows.size(), 7u);
  EXPECT_EQ(shown_rows[1], "Soubor ../evil má nepřípustný název, nebyl stažen");
  EXPECT_EQ(shown_rows[6], "Soubor tab?name má nepřípustný název, nebyl stažen");
  EXPECT_EQ(shown_pictures[1], kPicFailed);
  EXPECT_EQ(f->log_window().status.text(1), "       Během stahování došlo k 6 chybám.");
}

// Bool() yields false and true, and the lambda turns them into the name endings Ftp and Ftps.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, FtpTest, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "Ftps" : "Ftp"; });

}  // namespace
