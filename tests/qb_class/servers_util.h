// Real servers for the mail and FTP tests: a Python script from tests/tools
// started on 127.0.0.1 with a port the system picks, stopped (by its process
// id) when the object goes. A test skips when the interpreter or the Debian
// package the script needs is missing.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qbtest {

// True when /usr/bin/python3 can import the module.
bool python_has(const std::string& module);

// A self-signed certificate for 127.0.0.1 in dir (cert.pem, key.pem) made by
// openssl; false when openssl is missing.
bool make_certificate(const std::string& dir);

class ServerProcess {
 public:
  // Starts /usr/bin/python3 tests/tools/<script> with the port file first
  // and args after it; waits until the port is written.
  ServerProcess(const std::string& script, const std::string& dir, const std::vector<std::string>& args);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  int port() const { return port_; }  // 0 when it did not start

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

// The whole file ("" when missing).
std::string slurp(const std::string& path);
// Runs argv (no shell) and returns its standard output; *rc its exit code.
std::string run_capture(const std::vector<std::string>& argv, int* rc, const std::string& stdin_file = {});

}  // namespace qbtest
