// `yearmove mail` and `yearmove ftp`: the framework's mail and FTP classes
// for scripts and scheduled jobs, without a dialog; and the toolbox's
// buttons "Odeslat chybový protokol" and "FTP".
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ym {

// yearmove mail --to ADDR [--cc ADDR] [--from ADDR] --subject TEXT
//   [--body-file FILE] [--attach FILE]... [--smtp HOST[:PORT]
//   [--tls starttls|implicit|none] [--user USER] [--password-file FILE]
//   [--ca-file FILE]]
// Exit 0 sent, 1 not sent (the reason on one line), 2 wrong arguments.
int run_mail(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// yearmove ftp put|get [-C DIR] [--host HOST] [--port N] [--user USER]
//   [--password-file FILE] [--tls] [--ca-file FILE] [--mask MASK] [--delete]
//   LOCAL_DIR REMOTE_DIR
// One line per file on out; without --host the company's FTP settings
// (DODN) of the installation in DIR. Exit 0 all files moved, 1 any failed
// or no connection, 2 wrong arguments.
int run_ftp(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Adds the mail and FTP buttons to the toolbox (once).
void register_www_tools();

extern const char* kWwwUsage;

}  // namespace ym
