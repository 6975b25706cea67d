/*
 * Gates the toolbox behind the users table of an installation. has_users decides whether a login
 * is wanted at all; tools_login runs it and notes the outcome in ToolsUser, which add_user_tools
 * then reads, so the login has to come first. With no users the record keeps asked false and no
 * user tool is registered.
 */
#include "yearmove/tools_users.h"

#include <filesystem>

#include "engine/dbf.h"
#include "engine/error.h"
#include "qb_class/app.h"
#include "qb_class/qb_login.h"
#include "qb_class/qb_proc.h"
#include "qb_class/qb_uzivatele.h"
#include "yearmove/tools.h"
#include "yearmove/users_cmd.h"

namespace ym {

namespace {

// Whether the users table holds a user that is not marked deleted.
bool has_users(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  try {
    xb::Session s(87);
    xb::UseOptions o;
    o.read_only = true;
    s.set_deleted(true);
    xb::WorkArea& w = s.use(path, "U", o);
    w.go_top();
    bool any = !w.eof();
    s.close_all();
    return any;
  } catch (const xb::Error&) {
    return true;  // a table that cannot be read still guards the installation
  }
}

}  // namespace

bool tools_login(qb_class::QbProc& qb, ToolsUser* who) {
  *who = {};
  qb.vars().set("cappuziv", xb::Value::Char(qb_class::kDefaultUsersTable));
  if (!has_users(qb.table_path(qb_class::kDefaultUsersTable))) return true;
  who->asked = true;
  install_users_repair();
  if (!qb_class::login(qb, {}, {}, "uzivatel.FIDAR")) {
    // The users area is closed after a refusal and after a success alike, so it does not stay open
    // in the current session.
    qb_class::current_session().close(qb_class::kUsersAlias);
    return false;
  }
  if (xb::WorkArea* w = qb_class::current_session().find(qb_class::kUsersAlias)) {
    // ADMIN is read from the row that seek_number found; a missing row or a table without the
    // field leaves admin false.
    if (qb_class::users::seek_number(*w, int(qb.vars().get_num("uz_cislo"))))
      who->admin = w->table().field_index("ADMIN") >= 0 && w->get("ADMIN").logical();
  }
  qb_class::current_session().close(qb_class::kUsersAlias);
  return true;
}

void add_user_tools(Toolbox& box, const ToolsUser& who) {
  if (!who.asked) return;
  if (who.admin) {
    add_tool("Uživatelé", [](qb_class::QbProc& qb) {
      qb_class::uzivatele(qb);
      qb_class::current_session().close(qb_class::kUsersAlias);
    });
  } else {
    box.hide_table("UZIVATEL");
  }
  add_tool("Změna hesla", [](qb_class::QbProc& qb) { qb_class::zmenheslo(qb); });
}

// The table name is compared in upper case, so "uzivatel" matches as well.
bool tools_hidden_field(const std::string& table, const std::string& field) {
  if (qb_class::upper_text(table) != "UZIVATEL") return false;
  return qb_class::users::secret_field(field);
}

}  // namespace ym
