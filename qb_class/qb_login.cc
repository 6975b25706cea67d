/*
 * Logs a user in against the users table. login opens the table, lets a registered hook repair an
 * older structure, restores the last user's name and number from LOGIN.CFG and runs the FM_LOGIN
 * dialog. The dialog's handlers all decide through check, which resolves a name or number to a
 * record and, when given a password, compares digests. On success login publishes the uz_
 * variables, saves them and loads the user's rights array. The `users` helpers work on the open
 * work area and move its record pointer, so callers reposition it where the record matters.
 */
#include "qb_class/qb_login.h"

#include <cmath>
#include <ctime>
#include <filesystem>

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/memvars.h"
#include "platform/digest.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_get.h"
#include "qb_class/qb_uziv.h"

namespace qb_class {

namespace {

// A function-local static is created on first use, so the hook can be registered at any point of
// start-up.
std::function<bool(QbProc&)>& repair_hook() {
  static std::function<bool(QbProc&)> f;
  return f;
}

// The local calendar date. tm counts years from 1900 and months from 0, hence the two corrections.
xb::Value today() {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  return xb::Value::DateYmd(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
}

// The leading digits of an entry as a number (VAL of the family).
int leading_number(const std::string& s) {
  // "  12abc" gives 12, while "abc" and "-5" give 0, which check takes to mean that the entry is a
  // name. Reading stops once the number passes eight digits, so a long entry yields 99999999 and
  // does not overflow.
  size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  long n = 0;
  bool any = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    any = true;
    n = n * 10 + (s[i] - '0');
    if (n > 99999999) break;
  }
  return any ? int(std::min(n, 99999999L)) : 0;
}

// Only lengthens: a text already longer than n is returned uncut.
std::string pad(const std::string& s, size_t n) {
  // Widths count characters of the table's code page: one per character.
  size_t chars = xb::encoded_length(s);
  return chars >= n ? s : s + std::string(n - chars, ' ');
}

// The table counts as older when either field is missing or when JM_CISLO is not numeric, for
// example a character field.
bool older_structure(const xb::WorkArea& w) {
  const xb::Table& t = w.table();
  int c = t.field_index("JM_CISLO");
  if (c < 0 || t.field_index("JM_HASH") < 0) return true;
  char ty = t.fields()[size_t(c)].type;
  return ty != 'N' && ty != 'F' && ty != 'I';
}

// "uzivatel.FIDAR" -> "FIDAR".
std::string memo_field(const Arg& prava) {
  if (!prava.is_text()) return {};
  std::string f = trim_text(prava.text());
  size_t dot = f.rfind('.');
  return dot == std::string::npos ? f : f.substr(dot + 1);
}

}  // namespace

std::string users_table_text(const xb::VarRegistry& vars) {
  std::string t = vars.type("cappuziv") == 'C' ? trim_text(vars.get_str("cappuziv")) : std::string();
  return t.empty() ? std::string(kDefaultUsersTable) : t;
}

void set_users_repair(std::function<bool(QbProc&)> repair) { repair_hook() = std::move(repair); }

// --- Users table helpers ----------------------------------------------------

namespace users {

// Returns 0 at the end of the table or for a value that is not a number, so 0 serves as "no user"
// throughout.
int number(const xb::WorkArea& w) {
  if (w.eof()) return 0;
  xb::Value v = w.get("JM_CISLO");
  return v.is_number() ? int(std::lround(v.as_double())) : 0;
}

std::string name(const xb::WorkArea& w) { return w.eof() ? std::string() : trim_text(w.get("JM_UZIV").str); }

// Names are compared by this key, so padding and case do not distinguish two users.
std::string name_key(const std::string& n) { return upper_text(trim_text(n)); }

bool secret_field(const std::string& field) {
  std::string f = upper_text(trim_text(field));
  return f == "JM_HESLO" || f == "JM_HASH" || f == "CERT_PSW";
}

// Scans in the area's current order and leaves the pointer on the match, which callers read
// directly; without a match it stands at the end.
bool seek_number(xb::WorkArea& w, int n) {
  for (w.go_top(); !w.eof(); w.skip(1))
    if (number(w) == n) return true;
  return false;
}

// Collects all matches so that a shared name can be recognised. The pointer ends at the end of the
// table, so the caller must go to a returned record.
std::vector<uint32_t> by_name(xb::WorkArea& w, const std::string& n) {
  std::vector<uint32_t> out;
  std::string key = name_key(n);
  for (w.go_top(); !w.eof(); w.skip(1))
    if (name_key(w.get("JM_UZIV").str) == key) out.push_back(w.recno());
  return out;
}

// The record is reread after locking, so the write starts from what other stations last saved. The
// digest is stored and the clear JM_HESLO emptied in one replace. The lock is released on an
// exception too; false means it was not obtained and nothing was written.
bool write_digest(xb::WorkArea& w, const std::string& digest) {
  uint32_t r = w.recno();
  if (!w.table().lock_record(r)) return false;
  try {
    w.reread();
    std::vector<std::pair<int, xb::Value>> vals = {{w.table().field_index("JM_HASH"), xb::Value::Char(digest)}};
    int plain = w.table().field_index("JM_HESLO");
    if (plain >= 0) vals.push_back({plain, xb::Value::Char("")});
    w.replace_many(vals);
  } catch (...) {
    w.table().unlock_record(r);
    throw;
  }
  w.table().unlock_record(r);
  return true;
}

// A password still in JM_HESLO takes precedence over JM_HASH and is converted at this first use.
// If the record cannot be locked, the computed digest is still returned and the conversion is
// tried again on a later call.
std::string stored_digest(xb::WorkArea& w) {
  int plain = w.table().field_index("JM_HESLO");
  std::string clear = plain >= 0 ? trim_text(w.get(plain).str) : std::string();
  if (clear.empty()) return trim_text(w.get("JM_HASH").str);
  std::string d = platform::password_digest(clear);
  clear.assign(clear.size(), ' ');
  write_digest(w, d);
  return d;
}

}  // namespace users

// --- FM_LOGIN -----------------------------------------------------------------

FM_LOGIN::FM_LOGIN(QbProc& qb) : qb_(qb) {
  // The boxes are bound to members of this object by address and the handlers capture `this`, so
  // the dialog must stay in place while the form exists.
  form_ = std::make_unique<qb_form>("Přihlášení", 420, 250);
  qb_form& f = *form_;
  f.qb = &qb_;
  qb_nastform(f);
  f.always_on_top = true;
  f.centred = true;
  f.min_max_buttons = false;

  qb_label(f, "lbl_datum", "Dnešní datum:", 20, 20, 120, 18);
  ui::Control& datum = qb_datum(f, "datum", 150, 16, 100, 24);
  // The date box edits the variable uz_datum itself, so a changed date is in effect without being
  // copied back.
  datum.binding = var_binding(qb_.vars(), "uz_datum", today());
  datum.select_on_entry = false;

  qb_label(f, "lbl_jmeno", "Jméno uživatele:", 20, 54, 120, 18);
  ui::Control& jmeno = qb_tbox(f, "jmeno", 150, 50, 170, 24);
  jmeno.binding = ui::Binding::To(&ujmeno);
  jmeno.max_length = 20;
  ui::Control& cislo = qb_tbox(f, "cislo", 330, 50, 60, 24);
  cislo.binding = ui::Binding::To(&ucislo);
  cislo.input_mask = "99999";
  cislo.enabled = false;
  cislo.read_only = true;
  cislo.tab_stop = false;

  qb_label(f, "lbl_heslo", "Heslo:", 20, 88, 120, 18);
  ui::Control& heslo = qb_heslo(f, "heslo", 150, 84, 120, 24);
  heslo.binding = ui::Binding::To(&heslo_);
  heslo.select_on_entry = false;

  // qb_heslo installed its own key handler. It is kept and called from the new one, which would
  // otherwise replace it.
  auto key_filter = heslo.on_key;
  jmeno.on_key = [this](int key) {
    last_key_ = key;
    return false;
  };
  heslo.on_key = [this, key_filter](int key) {
    last_key_ = key;
    return key_filter ? key_filter(key) : false;
  };
  // Entering the name box discards the typed password, since it may belong to another user.
  // Clearing last_key_ prevents an earlier Esc from skipping the next check.
  jmeno.on_when = [this] {
    last_key_ = 0;
    clear_password();
    form_->refresh();
    return true;
  };
  jmeno.on_change = [this] { charged_ = false; };
  // Esc leaves the box unchecked. A shared name keeps the focus but costs no attempt; an unknown
  // one costs one, and the last attempt closes the form and lets the focus go.
  jmeno.on_valid = [this] {
    if (last_key_ == ui::kKeyEsc) return true;
    Result r = check(ujmeno.str, nullptr);
    if (r == Result::kOk) {
      form_->refresh();
      return true;
    }
    if (r == Result::kShared) {
      qb_.ui().wait_window(kSharedName, ui::Wait::NoWait());
      return false;
    }
    use_attempt();
    if (upokusy <= 0) {
      form_->release();
      return true;
    }
    qb_.ui().wait_window(kUnknownUser, ui::Wait::NoWait());
    return false;
  };
  heslo.on_when = [this] {
    last_key_ = 0;
    clear_password();
    form_->refresh();
    return true;
  };
  heslo.on_change = [this] { charged_ = false; };
  // A wrong password is tested both here and by the start button but must cost one attempt. With 3
  // left, leaving the box makes it 2 and sets charged_; the button then reports the error and
  // leaves it at 2. Changing the name or password, or entering either box again, clears charged_.
  heslo.on_valid = [this] {
    if (last_key_ == ui::kKeyEsc) return true;
    if (check(ujmeno.str, &heslo_.str) != Result::kOk && !charged_) {
      use_attempt();
      charged_ = true;
      if (upokusy <= 0) form_->release();
    }
    return true;
  };

  ui::Control& start = qb_commandbutton(f, "start", " Přihlásit", 150, 124, 110, 28);
  start.is_default = true;
  start.on_click = [this] {
    if (upokusy <= 0 || last_key_ == ui::kKeyEsc) {
      form_->release();
      return;
    }
    if (check(ujmeno.str, &heslo_.str) == Result::kOk) {
      vrat = true;
      form_->release();
      return;
    }
    vrat = false;
    qb_.ui().message_box(kWrongLogin, ui::kBoxOk + ui::kIconStop, form_->caption, qb_.fmikona);
    if (!charged_) {
      use_attempt();
      charged_ = true;
    }
  };
  ui::Control& konec = qb_commandbutton(f, "zrusit", " konec", 270, 124, 110, 28);
  konec.is_cancel = true;
  konec.on_click = [this] {
    vrat = false;
    form_->release();
  };

  qb_line(f, "line", 10, 166, 400, 1);
  qb_image(f, "logo", "", 20, 176, 60, 60);
  // type() is tested first so that a missing variable, or one of another type, gives the default.
  std::string tel = qb_.vars().type("qb_podpora_tel") == 'C' ? qb_.vars().get_str("qb_podpora_tel") : "";
  std::string www = qb_.vars().type("qb_podpora_www") == 'C' ? qb_.vars().get_str("qb_podpora_www") : kMakerAddress;
  std::string eml =
      qb_.vars().type("qb_podpora_eml") == 'C' ? qb_.vars().get_str("qb_podpora_eml") : "program@fidar.cz";
  qb_label(f, "kontakt", tel.empty() ? "" : "Podpora: " + tel, 100, 178, 300, 18);
  qb_hyperlink1(f, qb_, "qb_hyperlink1", 100, 198, 140, 18, www);
  qb_hyperlink1(f, qb_, "qb_hyperlink2", 250, 198, 160, 18, eml);
}

FM_LOGIN::~FM_LOGIN() { clear_password(); }

// Overwrites the typed characters in place before the string is replaced by ten blanks. The box is
// then empty, so the next wrong entry counts as a new attempt.
void FM_LOGIN::clear_password() {
  heslo_.str.assign(heslo_.str.size(), ' ');
  heslo_.str = std::string(10, ' ');
  charged_ = false;
}

void FM_LOGIN::use_attempt() {
  if (upokusy > 0) --upokusy;
}

xb::WorkArea* FM_LOGIN::area() { return current_session().find(kUsersAlias); }

void FM_LOGIN::show() { qb_.ui().show_form(*form_); }

// Without a password this only resolves the user. It is not a pure test: check may change ucislo
// and ujmeno.
bool FM_LOGIN::kontrola_hesla(const std::string& jmeno) { return check(jmeno, nullptr) == Result::kOk; }

bool FM_LOGIN::kontrola_hesla(const std::string& jmeno, const std::string& heslo) {
  return check(jmeno, &heslo) == Result::kOk;
}

FM_LOGIN::Result FM_LOGIN::check(const std::string& jmeno, const std::string* heslo) {
  xb::WorkArea* w = area();
  if (!w) return Result::kRefused;
  // A number entry: the user of that number.
  if (!heslo) {
    // A number also fills in the name, so that the later password check, which goes by name,
    // reaches the same user.
    int n = leading_number(jmeno);
    if (n != 0) {
      if (!users::seek_number(*w, n)) return Result::kRefused;
      user_rec_ = w->recno();
      ucislo = xb::Value::Number(n, 0);
      ujmeno = xb::Value::Char(pad(users::name(*w), 20));
      clear_password();
      if (form_) form_->refresh();
      return Result::kOk;
    }
  }
  // By name: the user the number box shows when the name is still theirs,
  // else the one user of that name.
  std::string key = users::name_key(jmeno);
  // The number settles shared names. If users 4 and 9 have the same name, typing it gives kShared;
  // typing 9 sets ucislo to 9, and the password check then accepts the name because record 9
  // carries it.
  int shown = int(std::lround(ucislo.as_double()));
  bool found = false;
  if (shown != 0 && users::seek_number(*w, shown) && users::name_key(w->get("JM_UZIV").str) == key) found = true;
  if (!found) {
    std::vector<uint32_t> recs = users::by_name(*w, jmeno);
    if (recs.empty()) return Result::kRefused;
    if (recs.size() > 1) return Result::kShared;
    w->go(recs[0]);
  }
  user_rec_ = w->recno();
  // Tested before any digest, so a record marked JM_ZRUSEN is refused even with the right
  // password.
  if (w->get("JM_ZRUSEN").logical()) return Result::kRefused;
  if (!heslo) {
    ucislo = xb::Value::Number(users::number(*w), 0);
    return Result::kOk;
  }
  std::string stored = users::stored_digest(*w);
  std::string typed = platform::password_digest(*heslo);
  return platform::digest_equal(typed, stored) ? Result::kOk : Result::kRefused;
}

// --- login ----------------------------------------------------------------------

bool login(QbProc& qb, const Arg& popis, const Arg& posledni, const Arg& prava) {
  (void)popis;
  (void)posledni;
  ProgramUnit unit("LOGIN");
  xb::VarRegistry& v = qb.vars();
  std::string file = users_table_text(v);
  xb::Session& s = current_session();
  if (!qb.use(kUsersAlias, file)) {
    qb.oznam("Pravděpodobně nejste správně připojeni na síť (1)#Soubor: " + file);
    return false;
  }
  // The table is closed before the repair so that the hook does not meet it open here, and again
  // afterwards in case the hook left areas open.
  if (older_structure(*s.find(kUsersAlias))) {
    s.close_all();
    if (repair_hook()) repair_hook()(qb);
    s.close_all();
    // A table the repair could not bring to the users' structure fails
    // as one that cannot be opened.
    if (!qb.use(kUsersAlias, file) || older_structure(*s.find(kUsersAlias))) {
      qb.oznam("Pravděpodobně nejste správně připojeni na síť (2)");
      return false;
    }
  }
  // Taken only now, because the repair may have closed and reopened the table.
  xb::WorkArea& w = *s.find(kUsersAlias);

  v.set("uz_jmeno", xb::Value::Char(std::string(20, ' ')));
  v.set("uz_cislo", xb::Value::Number(0, 0));
  v.set("uz_heslo", xb::Value::Char(std::string(10, ' ')));
  // The blanks set above remain when the file is missing or cannot be read; a read error is
  // reported and the login goes on.
  std::string cfg = qb.work_file("LOGIN.CFG");
  std::error_code ec;
  if (std::filesystem::is_regular_file(cfg, ec)) {
    try {
      // Only the uz_ variables the file is for.
      xb::VarRegistry saved;
      xb::restore_mem_file(saved, cfg, true);
      for (const std::string& n : saved.names()) {
        if (!xb::name_like("uz_*", n)) continue;
        if (const xb::Value* x = saved.find(n)) v.set(n, *x);
      }
    } catch (const xb::Error& e) {
      qb.chyba(e.code(), e.what(), "LOGIN", false);
    }
  }
  // The password variable never carries a password.
  v.set("uz_heslo", xb::Value::Char(std::string(10, ' ')));
  // Set after the restore, so the date saved at the last login does not come back.
  v.set("uz_datum", today());

  FM_LOGIN dlg(qb);
  dlg.ucislo = xb::Value::Number(v.get_num("uz_cislo"), 0);
  dlg.ujmeno = xb::Value::Char(pad(trim_text(v.get_str("uz_jmeno")), 20));

  // With no remembered name, looks for a user without a name and without a clear password. The
  // first such record decides alone: the hint appears only if its JM_HASH is blank too.
  if (trim_text(v.get_str("uz_jmeno")).empty()) {
    int plain = w.table().field_index("JM_HESLO");
    for (w.go_top(); !w.eof(); w.skip(1)) {
      if (!users::name(w).empty() || (plain >= 0 && !trim_text(w.get(plain).str).empty())) continue;
      if (trim_text(w.get("JM_HASH").str).empty())
        qb.ui().message_box(
            "Jméno ani heslo není vyplněno, jen potvrďte klávesou ENTER.\n\n\n"
            "Pokud nechcete, aby se toto hlášení zobrazovalo,\n"
            "vyplňte v nastavení uživatelů a právech přístupu jméno\n"
            "nebo zadejte heslo v nabídce SPRÁVA / Změna hesla.",
            ui::kBoxOk + ui::kIconInformation, "Upozornění", qb.fmikona);
      break;
    }
  }

  qb_form& f = dlg.form();
  f.icon_file = qb.fmikona;
  if (!qb.fmtext.empty()) f.caption = qb.fmtext;
  qb.preklad(f);
  dlg.show();

  if (!dlg.vrat) {
    // Nobody logged in: no user is published.
    v.set("uz_jmeno", xb::Value::Char(std::string(20, ' ')));
    v.set("uz_cislo", xb::Value::Number(0, 0));
    return false;
  }
  // The name as the users table spells it, whatever case was typed.
  std::string name = trim_text(dlg.ujmeno.str);
  if (dlg.user_record() != 0) {
    w.go(dlg.user_record());
    name = users::name(w);
  }
  v.set("uz_jmeno", xb::Value::Char(pad(name, 20)));
  v.set("uz_cislo", xb::Value::Number(std::lround(dlg.ucislo.as_double()), 0));
  // uz_heslo is written as well, but as the blanks set above: the dialog keeps the typed password
  // in its own member.
  xb::save_mem_file(v, cfg, "uz_*");

  // Without a field name in `prava` the rights step is skipped and an existing aPrava stays as it
  // was.
  std::string field = memo_field(prava);
  if (!field.empty() && dlg.user_record() != 0) {
    w.go(dlg.user_record());
    int fi = w.table().field_index(field);
    std::string bytes = fi >= 0 ? w.table().memo_raw(w.record(), fi) : std::string();
    if (bytes.empty()) {
      // No rights of this user: none of an earlier login stay either.
      v.release("aPrava");
    } else {
      // The memo is restored into a separate registry and only aPrava is copied, so other
      // variables stored in it cannot overwrite the application's. An unreadable memo or one
      // without the array releases aPrava and shows a message, yet the login still succeeds.
      xb::VarRegistry block;
      bool ok = true;
      try {
        xb::restore_mem(block, bytes, true);
      } catch (const xb::Error&) {
        ok = false;
      }
      const xb::VarArray* a = ok ? block.array("aPrava") : nullptr;
      if (a) {
        v.set_array("aPrava", *a);
      } else {
        v.release("aPrava");
        qb.ui().message_box(kIllegalRights, ui::kBoxOk + ui::kIconExclamation, "Q.B. Výroba", qb.fmikona);
      }
    }
  }
  return true;
}

}  // namespace qb_class
