// Login against the users table UZIVATEL: the procedure `login` and its
// dialog FM_LOGIN with `kontrola_hesla`.
//
// Passwords are kept only as MD5 digests (platform/digest.h) in JM_HASH; a
// password still held in plain text in JM_HESLO is turned into its digest
// the first time a password is checked against its record. A typed password
// lives only in the dialog's presenter, never in the application-wide
// variables, a file, a message or the error log; digests are compared in
// constant time.
//
// The rules this login keeps beyond the family's:
//   - a wrong password costs one attempt, whether it is found wrong when
//     the password box is left or when the login button is pressed;
//   - user names are compared trimmed and without letter case and a name
//     two users share logs in by the user's number only (the operator is
//     told so);
//   - after a failed login no user is published (uz_jmeno blank, uz_cislo 0);
//   - LOGIN.CFG gives only its uz_ variables, and uz_heslo stays ten
//     blanks whatever the file held;
//   - the published uz_jmeno is the name as the users table spells it;
//   - a rights memo that cannot be read gives the user no rights, with a
//     message, and is left as it is; an empty one gives no rights either
//     (aPrava of an earlier login does not stay).
//
// Threads: one thread at a time, as the whole run.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/session.h"
#include "engine/value.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

constexpr int kLoginAttempts = 5;
constexpr const char* kUsersAlias = "UZIVATEL";
// The users table when `cappuziv` is not set: the settings folder of the
// installation.
constexpr const char* kDefaultUsersTable = "DATA_NAST\\UZIVATEL";
constexpr const char* kIllegalRights =
    "Nastavení práv bylo ilegálně změněno !\rBylo obnoveno bezpečné nastavení.";

// The users table's folder text: `cappuziv`, else kDefaultUsersTable.
std::string users_table_text(const xb::VarRegistry& vars);

// The structure repair of the users table (the structure layer sets it:
// oprstru of UZIVATEL); without it an older table is used as it is.
void set_users_repair(std::function<bool(QbProc&)> repair);

// Users table helpers over a work area open on UZIVATEL.
namespace users {
// A number field's value of the current record, 0 when it is not a number.
int number(const xb::WorkArea& w);
// JM_UZIV trimmed.
std::string name(const xb::WorkArea& w);
// The trimmed, upper-cased form names are compared in.
std::string name_key(const std::string& name);
// Moves to the first user with that number; false (at the end) when none.
bool seek_number(xb::WorkArea& w, int number);
// Fields of the users table that hold a password, a digest or a secret
// (JM_HESLO, JM_HASH, CERT_PSW): never shown or printed.
bool secret_field(const std::string& field);
// Records of the users whose name equals name (trimmed, no case).
std::vector<uint32_t> by_name(xb::WorkArea& w, const std::string& name);
// The stored digest of the current user, converting a plain password of
// JM_HESLO first: its digest goes to JM_HASH and JM_HESLO is blanked under
// a record lock. When the record cannot be locked the digest is still
// returned and the conversion waits for the next check.
std::string stored_digest(xb::WorkArea& w);
// Writes a new digest (empty: no password) and blanks JM_HESLO under a
// record lock; false when the record is locked by someone else.
bool write_digest(xb::WorkArea& w, const std::string& digest);
}  // namespace users

// The login dialog. It works on the users table open under kUsersAlias in
// the current data session. REQUIRES: qb outlives the object.
class FM_LOGIN {
 public:
  static constexpr const char* kUnknownUser = "Neznámý uživatel";
  static constexpr const char* kWrongLogin = "Chybné jméno uživatele nebo heslo.";
  static constexpr const char* kSharedName =
      "Toto jméno má více uživatelů. Zadejte místo jména číslo uživatele.";

  explicit FM_LOGIN(QbProc& qb);
  ~FM_LOGIN();
  FM_LOGIN(const FM_LOGIN&) = delete;
  FM_LOGIN& operator=(const FM_LOGIN&) = delete;

  qb_form& form() { return *form_; }
  // Shows the dialog modally through qb's Ui.
  void show();

  // The name alone (a number entry fills ucislo and ujmeno and clears the
  // password), or the name with a password.
  bool kontrola_hesla(const std::string& jmeno);
  bool kontrola_hesla(const std::string& jmeno, const std::string& heslo);

  // The dialog's variables.
  xb::Value ujmeno = xb::Value::Char(std::string(20, ' '));
  xb::Value ucislo = xb::Value::Number(0, 0);
  int upokusy = kLoginAttempts;
  bool vrat = false;
  // The password entry (never shown, never stored).
  const std::string& heslo() const { return heslo_.str; }
  // The record of the user last looked up (0 none).
  uint32_t user_record() const { return user_rec_; }

 private:
  enum class Result { kOk, kRefused, kShared };
  Result check(const std::string& jmeno, const std::string* heslo);
  void clear_password();
  void use_attempt();
  xb::WorkArea* area();

  QbProc& qb_;
  std::unique_ptr<qb_form> form_;
  xb::Value heslo_ = xb::Value::Char(std::string(10, ' '));
  int last_key_ = 0;
  // The password entry found wrong and charged, until it changes.
  bool charged_ = false;
  uint32_t user_rec_ = 0;
};

// login(Q_popis, Q_posledni, Q_prava): the first two are not used; Q_prava
// names the rights memo of the calling application ("uzivatel.FIDAR" or
// "FIDAR"). True when a user logged in.
bool login(QbProc& qb, const Arg& popis = {}, const Arg& posledni = {}, const Arg& prava = {});

}  // namespace qb_class
