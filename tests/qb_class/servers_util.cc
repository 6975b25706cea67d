/*
 * Runs child programs for the tests without a shell: argument lists go straight to posix_spawn and
 * results come back through waitpid. spawn_wait answers the yes/no questions about Python modules
 * and openssl, and run_capture gathers output by way of a temporary file. ServerProcess keeps a
 * Python server in the background, learns its port from a file the script writes and ends the
 * child in its destructor.
 */
#include "servers_util.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qbtest {

namespace {

// Returns the exit code, or -1 when the spawn failed or a signal ended the child. args is taken by
// value because argv needs writable pointers into strings that live until the spawn.
int spawn_wait(std::vector<std::string> args, const std::string& out_file = "/dev/null") {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool python_has(const std::string& module) {
  return spawn_wait({"/usr/bin/python3", "-c", "import " + module}) == 0;
}

bool make_certificate(const std::string& dir) {
  return spawn_wait({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/key.pem", "-out",
                     dir + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                     "subjectAltName=IP:127.0.0.1"}) == 0;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string run_capture(const std::vector<std::string>& argv_in, int* rc, const std::string& stdin_file) {
  char tmpl[] = "/tmp/ymcapXXXXXX";
  int fd = mkstemp(tmpl);
  close(fd);
  std::vector<std::string> args = argv_in;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Without stdin_file the child inherits this process's standard input. Descriptor 1 has to point
  // to the temporary file before 2 is made a copy of it, so the result holds standard output and
  // error together.
  if (!stdin_file.empty()) posix_spawn_file_actions_addopen(&fa, 0, stdin_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, tmpl, O_WRONLY | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (r == 0) waitpid(pid, &status, 0);
  *rc = r == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string out = slurp(tmpl);
  unlink(tmpl);
  return out;
}

ServerProcess::ServerProcess(const std::string& script, const std::string& dir, const std::vector<std::string>& args) {
  std::string port_file = dir + "/port";
  // A port file left by an earlier server in the same folder would be taken below for the new
  // server's port.
  unlink(port_file.c_str());
  std::vector<std::string> a{"/usr/bin/python3", std::string(YM_SOURCE_DIR) + "/tests/tools/" + script, port_file};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string log = dir + "/server.log";
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  int r = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) {
    pid_ = 0;
    return;
  }
  // Up to 300 looks 50 ms apart give the script about 15 seconds. A child that exits early is
  // reaped here and pid_ zeroed, so the destructor signals nobody; after a timeout pid_ stays set
  // and the destructor still stops the child.
  for (int i = 0; i < 300 && port_ == 0; ++i) {
    std::string p = slurp(port_file);
    if (!p.empty()) port_ = std::atoi(p.c_str());
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int status = 0;
    if (port_ == 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      return;
    }
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // SIGTERM gets 100 looks of 20 ms, about two seconds, before SIGKILL; the last waitpid then
    // blocks until the child is reaped.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

}  // namespace qbtest
