// Users, rights and passwords: the users list `uzivatele` (FM_UZIV), the
// password change `zmenheslo` (FM_ZHESLO with `ulozeni_hesla`), the rights
// store `security`, the hook that opens an application's rights editor and
// the default rights form `frmPrava`.
//
// Rules kept beyond the family's:
//   - user names (when not empty) are unique without regard to letter case:
//     adding or renaming to a taken name is refused with a message;
//   - the last administrator's mark cannot be removed;
//   - a rights memo that cannot be read is left as it is and the user gets
//     the fresh rights (level 1 for every key), with a message; it is never
//     overwritten with the rights loaded for somebody else;
//   - without a host rights procedure the list's rights button opens the
//     default rights form.
// The list shows ten asterisks for every password and never a digest.
//
// Threads: one thread at a time, as the whole run.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/memvars.h"
#include "engine/value.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

class qb_grid;

// --- Rights store -----------------------------------------------------------

// An application's rights for one user: `size` rows of (level, key), kept
// in the users table's memo field `cApplication` as the saved-variables
// block of the one array variable `aPrava`. REQUIRES: qb outlives it.
class security {
 public:
  static constexpr int kDefaultSize = 200;
  explicit security(QbProc& qb, int size = kDefaultSize);

  std::string cApplication;
  xb::Value user_id = xb::Value::Number(0, 0);
  xb::Value logged_user = xb::Value::Number(0, 0);
  int size;
  // size rows, two columns: level (number), key (text).
  xb::VarArray aPrava;

  void save_to_memo();
  void restore_from_memo();
  void clear_memo_all();
  // The level of the first row whose key equals key, 1 when none has it.
  double find(const std::string& key) const;

  // A fresh array: level 1 and an empty key in every row.
  static xb::VarArray fresh(int size);

 private:
  // The users table at user_id's record, current; false with the notice.
  bool find_user(const char* not_found);
  QbProc& qb_;
};

// The host's one rights object (`oSecurity`); nullptr when it has none.
security* oSecurity();
// Sets it (nullptr removes it); the variable oSecurity is defined meanwhile.
void set_oSecurity(security* s);
// The host's rights procedure `pravauz`, called from the list when there is
// no rights object; by default the default rights form opens.
void set_pravauz(std::function<void(QbProc&)> f);

// The class name of the default rights form.
constexpr const char* kFrmPrava = "frmPrava";
// Registers frmPrava as a class (idempotent).
void register_user_forms();

// --- Users list -------------------------------------------------------------

// The users list over the table open under UZIVATEL in the current session.
class FM_UZIV {
 public:
  static constexpr const char* kCaption = "Uživatelé";
  static constexpr const char* kNameTaken = "Uživatel tohoto jména již existuje.";
  static constexpr const char* kLastAdmin = "Označení posledního správce nelze zrušit.";

  // REQUIRES: qb outlives the object.
  FM_UZIV(QbProc& qb, std::string fmprava = {});
  ~FM_UZIV();
  qb_form& form() { return *form_; }
  qb_grid& grid() { return *grid_; }
  void show();

  // The buttons and keys.
  void vloz();
  void cislo_ok();
  void nastav();
  // The Delete key on the password column of the current user.
  void zrus_heslo();

 private:
  bool cell_valid(int column, const xb::Value& v);

  QbProc& qb_;
  std::string fmprava_;
  std::unique_ptr<qb_form> form_;
  std::shared_ptr<qb_grid> grid_;
  xb::Value cislo_ = xb::Value::Number(0, 0);
  uint32_t remembered_ = 0;
};

// uzivatele(UCESTA, fmprava): UCESTA is not used. False when the users table
// cannot be opened.
bool uzivatele(QbProc& qb, const Arg& ucesta = {}, const Arg& fmprava = {});

// --- Password change ----------------------------------------------------------

class FM_ZHESLO {
 public:
  static constexpr const char* kCaption = "Změna hesla";
  static constexpr const char* kSaved = "Bylo uloženo nové heslo.";
  static constexpr const char* kNotChanged = "Heslo nebylo změněno.";

  explicit FM_ZHESLO(QbProc& qb);
  ~FM_ZHESLO();
  qb_form& form() { return *form_; }
  void show();

  // 1 when the new password was stored, else -1 .. -4 (code_text); -2 also
  // when the user's record is locked by someone else (the operator is told).
  int ulozeni_hesla();
  static const char* code_text(int code);

 private:
  QbProc& qb_;
  std::unique_ptr<qb_form> form_;
  xb::Value stare_ = xb::Value::Char(""), nove_ = xb::Value::Char(""), znovu_ = xb::Value::Char("");
};

// The password change of the logged-in user (uz_cislo, uz_jmeno); false
// only when the users table cannot be opened.
bool zmenheslo(QbProc& qb);

}  // namespace qb_class
