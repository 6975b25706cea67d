// The users commands for terminals and scripts, over an installation's
// users table DATA_NAST\UZIVATEL (the working folder, or -C DIR):
//
//   yearmove login [-C DIR] [--user NAME|NUMBER]
//       the login dialog's checks: name (asked when not given) and password,
//       read without echo on a terminal, else line by line from the input;
//       prints the user's number and name. Exit 0 logged in, 1 refused,
//       2 wrong arguments or no users table.
//   yearmove users [-C DIR]
//       lists number, name, administrator, blocked and whether a password
//       is set; never a digest. Exit 0, 2 as above.
//   yearmove passwd [-C DIR] USER
//       the password change dialog's checks: the old password, the new one
//       twice. Exit 0 changed, 1 not changed, 2 as above.
//
// Messages go to err, results to out; no password is ever printed.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ym {

int run_login(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);
int run_users(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_passwd(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// Makes the login repair an older users table through the structure repair.
void install_users_repair();

}  // namespace ym
