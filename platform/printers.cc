/*
 * Starts a child program with posix_spawnp, collects its standard output through a pipe when the
 * caller wants it, and turns its end into one exit number. The two printer queries build on that:
 * they run lpstat, treat a non-zero result as no answer, and cut names and device addresses out of
 * its text. Output is read to its end before the child is waited for, since a child facing a full
 * pipe would never exit.
 */
#include "platform/printers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

extern char** environ;

namespace ui {

int run_program(const std::vector<std::string>& argv, std::string* out) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipefd[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out) {
    if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copy of the write end must go before reading; while it is open, read() would
  // never report the end of the output.
  if (out) close(pipefd[1]);
  if (rc != 0) {
    if (out) close(pipefd[0]);
    return -1;
  }
  if (out) {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) out->append(buf, size_t(n));
    close(pipefd[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (!WIFEXITED(status)) return -1;
  // The shell's answer for a program that exists but cannot be run.
  if (WEXITSTATUS(status) == 127) return -1;
  return WEXITSTATUS(status);
}

std::vector<Printer> printers() {
  std::string text;
  std::vector<Printer> r;
  if (run_program({"lpstat", "-v"}, &text) != 0) return r;
  // "device for NAME: URI"
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string lead = "device for ";
    if (line.rfind(lead, 0) != 0) continue;
    size_t colon = line.find(':', lead.size());
    if (colon == std::string::npos) continue;
    Printer p;
    p.name = line.substr(lead.size(), colon - lead.size());
    // The port starts two past the colon, after the blank; a line that ends at the colon gives an
    // empty port.
    p.port = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    r.push_back(p);
  }
  return r;
}

std::string default_printer() {
  std::string text;
  if (run_program({"lpstat", "-d"}, &text) != 0) return {};
  // "system default destination: NAME"
  size_t colon = text.find(": ");
  if (colon == std::string::npos) return {};
  std::string name = text.substr(colon + 2);
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

}  // namespace ui
