// The toolbox's users: an installation whose users table has users asks
// for a login before the toolbox opens; administrators get the users list,
// every logged-in user the password change. The users table's password
// fields are not shown in the toolbox's table forms, and a user who is not
// an administrator does not see the users table there at all.
#pragma once

#include <string>

namespace qb_class {
class QbProc;
}

namespace ym {

class Toolbox;

struct ToolsUser {
  bool asked = false;   // the installation has users: a login was asked
  bool admin = false;   // the logged-in user is an administrator
};

// The login the installation (qb's working folder) wants. False when it was
// refused or cancelled; *who says who logged in.
bool tools_login(qb_class::QbProc& qb, ToolsUser* who);
// Registers the users tools for the logged-in user and hides what the user
// may not see.
void add_user_tools(Toolbox& box, const ToolsUser& who);
// Fields of a table the toolbox does not show.
bool tools_hidden_field(const std::string& table, const std::string& field);

}  // namespace ym
