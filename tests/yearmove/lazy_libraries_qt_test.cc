// Libraries the program loads only when it needs them. The window lives in
// yearmove_qt.so beside the executable and is loaded when a window is shown:
// runs without one load no Qt library, a window run loads the module and
// shows its window (offscreen), and a missing or broken module ends like a
// program built without the window. libcurl is loaded by a mail or FTP
// transfer only, and one that cannot be loaded fails that transfer alone.
#include <gtest/gtest.h>

#if defined(YM_WITH_QT)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "demo/demo.h"
#include "tests/yearmove/install_util.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kExe = std::string(YM_BIN_DIR) + "/yearmove";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child run of exe with args and extra environment; stdin empty, stdout
// and stderr into files of dir. Returns its pid.
pid_t spawn(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& dir) {
  std::vector<std::string> argv_s{exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) env_s.push_back(*e);
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int wait_exit(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The shared libraries a run of the child loaded, start-up and later loads
// alike: the dynamic loader's own record of each one it initialised.
std::string libraries_loaded(const std::string& dir) {
  std::string all;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("ld.", 0) == 0) {
      std::istringstream in(slurp(e.path().string()));
      for (std::string line; std::getline(in, line);)
        if (auto at = line.find("calling init: "); at != std::string::npos) all += line.substr(at + 14) + "\n";
    }
  return all;
}

class LazyLibraries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new ymtest::TempDir("lazy_libraries");
    ym::write_demo(tmp_->path + "/demo");
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }
  void SetUp() override {
    if (!fs::exists(kExe)) GTEST_SKIP() << "yearmove not built";
    run_dir_ = tmp_->path + "/run_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(run_dir_);
    fs::create_directories(run_dir_);
  }
  static std::string root() { return tmp_->path + "/demo"; }
  static std::string year() { return root() + "/qb_soft/jx2015"; }
  static ymtest::TempDir* tmp_;
  std::string run_dir_;
};
ymtest::TempDir* LazyLibraries::tmp_ = nullptr;

TEST_F(LazyLibraries, RunsWithoutAWindowLoadNeitherQtNorCurl) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"help", {"--help"}},
      {"batch transfer", {"--batch", "--drive", "C=" + root(), "-C", year()}},
      {"repair", {"repair", "--data", year() + "/DATA", "--settings", year() + "/DATA_NAST"}},
      {"users", {"users", "-C", year()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = run_dir_ + "/" + std::to_string(&c - cases.data());
    fs::create_directories(dir);
    // A display is there: the choice of the window must not load it.
    pid_t pid = spawn(kExe, c.args, {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + dir + "/ld", "QT_QPA_PLATFORM=offscreen"},
                      dir);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), 0) << slurp(dir + "/err");
    std::string libs = libraries_loaded(dir);
    EXPECT_NE(libs.find("libstdc++"), std::string::npos) << "no loader record read";
    EXPECT_EQ(libs.find("libQt6"), std::string::npos) << libs;
    EXPECT_EQ(libs.find("yearmove_qt"), std::string::npos) << libs;
    EXPECT_EQ(libs.find("libcurl"), std::string::npos) << libs;
  }
}

// A mail to a closed port loads libcurl and fails on the connection; with a
// library of that name that is not libcurl first on the search path, the
// mail fails saying why, and nothing crashes.
TEST_F(LazyLibraries, MailLoadsCurlWhenItSends) {
  const std::string fake = run_dir_ + "/fake";
  fs::create_directories(fake);
  fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", fake + "/libcurl.so.4");
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"libcurl", {}, "neodesláno: "},
      {"not libcurl", {"LD_LIBRARY_PATH=" + fake}, "neodesláno: libcurl nelze připravit: libcurl: chybí curl_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = c.env;
    env.push_back("LD_DEBUG=libs");
    env.push_back("LD_DEBUG_OUTPUT=" + run_dir_ + "/ld");
    for (auto& e : fs::directory_iterator(run_dir_))
      if (e.path().filename().string().rfind("ld.", 0) == 0) fs::remove(e.path());
    pid_t pid = spawn(kExe, {"mail", "--to", "a@b.cz", "--subject", "x", "--smtp", "127.0.0.1:1", "--tls", "none"},
                      env, run_dir_);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), 1);
    std::string said = slurp(run_dir_ + "/out") + slurp(run_dir_ + "/err");
    EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
    EXPECT_NE(libraries_loaded(run_dir_).find("libcurl.so.4"), std::string::npos);
  }
}

// The transfer's window over the demo, offscreen: the module and the Qt
// libraries are loaded, the platform is up and the run's job thread started
// (it begins once the main window is shown); the run then waits on its
// first dialog and is ended here.
TEST_F(LazyLibraries, TheWindowRunLoadsItsModule) {
  pid_t pid = spawn(kExe, {"--ui=qt", "--drive", "C=" + root(), "-C", year()}, {"QT_QPA_PLATFORM=offscreen"},
                    run_dir_);
  ASSERT_GT(pid, 0);
  const std::string proc = "/proc/" + std::to_string(pid);
  bool module = false, widgets = false, platform = false, job = false;
  for (int i = 0; i < 600 && !(module && widgets && platform && job); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) FAIL() << "the window run ended: " << st << "\n" << slurp(run_dir_ + "/err");
    std::string maps = slurp(proc + "/maps");
    module = maps.find(fs::path(kExe).parent_path().string() + "/yearmove_qt.so") != std::string::npos;
    widgets = maps.find("libQt6Widgets") != std::string::npos;
    platform = maps.find("libqoffscreen") != std::string::npos;
    int named = 0;
    std::error_code ec;
    for (auto& t : fs::directory_iterator(proc + "/task", ec))
      if (slurp(t.path().string() + "/comm") == "yearmove\n") ++named;
    job = named >= 2;
  }
  kill(pid, SIGKILL);
  wait_exit(pid);
  EXPECT_TRUE(module);
  EXPECT_TRUE(widgets);
  EXPECT_TRUE(platform);
  EXPECT_TRUE(job);
  EXPECT_EQ(slurp(run_dir_ + "/err").find("modul okna"), std::string::npos) << slurp(run_dir_ + "/err");
}

// A copy of the executable with no module, an unloadable one, and a library
// without the entry: the toolbox refuses as without the window, with the
// loader's reason said, and nothing crashes.
TEST_F(LazyLibraries, AMissingOrBrokenModuleEndsAsWithoutTheWindow) {
  const std::string exe = run_dir_ + "/yearmove";
  fs::copy_file(kExe, exe);
  const std::string module = run_dir_ + "/yearmove_qt.so";
  struct Case {
    const char* name;
    std::function<void()> make;
    bool said;  // the loader's reason on stderr
  };
  const std::vector<Case> cases = {
      {"none", [] {}, false},
      {"not a library", [&] { std::ofstream(module) << "not a shared object\n"; }, true},
      {"no entry", [&] { fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", module); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(module);
    c.make();
    pid_t pid = spawn(exe, {"tools", "-C", year()}, {"QT_QPA_PLATFORM=offscreen"}, run_dir_);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), 2);
    std::string err = slurp(run_dir_ + "/err");
    EXPECT_NE(err.find("grafické prostředí"), std::string::npos) << err;
    EXPECT_EQ(err.find("modul okna nelze načíst") != std::string::npos, c.said) << err;
    if (c.said) {
      EXPECT_NE(err.find("yearmove_qt.so"), std::string::npos) << err;
    }
  }
}

}  // namespace

#endif
