/*
 * Lets the operator maintain the users table, keeps an application's access rights in a memo of
 * that table, and changes the logged-in user's password. Everything works on one work area found
 * under kUsersAlias, so code that searches it moves the record the list stands on and has to go
 * back afterwards. The host hands over its rights object with set_oSecurity; the list's rights
 * button points that object at the selected user, loads that user's rights and opens the rights
 * form. When the list is destroyed, the object is turned back to the logged-in user and reloaded.
 * uzivatele and zmenheslo open the table, run their form inside a block and then select the
 * caller's area again.
 */
#include "qb_class/qb_uzivatele.h"

#include <algorithm>
#include <cmath>

#include "engine/error.h"
#include "platform/digest.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_but.h"
#include "qb_class/qb_get.h"
#include "qb_class/qb_grid.h"
#include "qb_class/qb_login.h"
#include "qb_class/qb_uziv.h"

namespace qb_class {

namespace {

// Returned by reference so that set_oSecurity can assign the slot. The slot is a plain pointer:
// the host owns the object and has to reset it with nullptr before destroying it.
security*& host_security() {
  static security* s = nullptr;
  return s;
}

std::function<void(QbProc&)>& pravauz_hook() {
  static std::function<void(QbProc&)> f;
  return f;
}

// Rounds to the nearest whole number, so 2.6 becomes 3; a value that is not a number gives 0,
// which the rights store treats as no user set.
int as_int(const xb::Value& v) { return v.is_number() ? int(std::lround(v.as_double())) : 0; }

// Writes the memo field of the current record under a record lock.
void write_memo(QbProc& qb, xb::WorkArea& w, int field, const std::string& bytes) {
  // When the lock is refused nothing is written and no error reaches the caller; the operator's
  // notice is the one sign of it.
  if (!w.table().lock_record(w.recno())) {
    qb.rlock(w.alias());  // tells the operator
    return;
  }
  try {
    // Rereading under the lock picks up what other stations wrote meanwhile; otherwise writing the
    // whole record back would undo their changes to other fields.
    w.reread();
    // The change is made in a copy of the record, so the area's own buffer stays as read until the
    // write has gone through.
    std::string rec(w.record(), size_t(w.table().record_length()));
    w.table().set_memo_raw(rec.data(), field, bytes);
    w.table().write_record(w.recno(), rec.data());
  } catch (...) {
    // The lock must not outlive a failed write, so it is released before the error goes on.
    w.table().unlock_record(w.recno());
    throw;
  }
  w.table().unlock_record(w.recno());
  // Brings the area's buffer in line with the record just written, since the write went out from
  // the copy.
  w.reread();
}

// A table without a memo field for the application raises an error here instead of returning -1,
// so callers can use the index unchecked.
int memo_index(const xb::WorkArea& w, const std::string& field) {
  int f = w.table().field_index(field);
  if (f < 0) throw xb::Error(xb::kErrFieldNotFound, "Field is not found: " + field, w.table().path());
  return f;
}

xb::WorkArea* open_users(QbProc& qb) {
  xb::Session& s = current_session();
  if (xb::WorkArea* w = s.find(kUsersAlias)) return w;
  // Opening a table changes the selected area. The number is kept so that opening the users table
  // for a rights operation does not move the caller elsewhere; a table that is already open is
  // returned without touching the selection.
  int sel = s.current_number();
  if (!qb.use(kUsersAlias, users_table_text(qb.vars()))) return nullptr;
  xb::WorkArea* w = s.find(kUsersAlias);
  s.select(sel);
  return w;
}

std::string text_of(const xb::WorkArea& w, const char* field) {
  // A field the table does not have, or a position past the last record, reads as empty text.
  int f = w.table().field_index(field);
  return f < 0 || w.eof() ? std::string() : trim_text(w.get(f).str);
}

// --- frmPrava ---

class FrmPrava : public FormObject {
 public:
  std::string class_name() const override { return "FRMPRAVA"; }
  void show(ui::Ui& ui) override {
    QbProc& q = qb();
    qb_form f("Nastavení práv přístupu", 380, 170);
    f.qb = &q;
    f.always_on_top = true;
    f.centred = true;
    xb::WorkArea* w = current_session().find(kUsersAlias);
    std::string name = w ? text_of(*w, "JM_UZIV") : std::string();
    int number = w ? users::number(*w) : 0;
    qb_label(f, "lbl_jmeno", "Jméno uživatele:", 14, 16, 110, 18);
    ui::Control& j = qb_tbox(f, "jmeno", 130, 12, 170, 24);
    j.own = xb::Value::Char(name);
    // Refusing entry makes the box display-only; the number box below does the same.
    j.on_when = [] { return false; };
    ui::Control& c = qb_tbox(f, "cislo", 306, 12, 60, 24);
    c.own = xb::Value::Number(number, 0);
    c.input_mask = "99999";
    c.on_when = [] { return false; };
    qb_label(f, "text", "V této verzi programu nelze práva přístupu nastavit.", 14, 60, 350, 36);
    ui::Control& ok = qb_commandbutton(f, "ok", "OK", 150, 120, 80, 28);
    bool i_opr = q.vars().get_bool("i_opr");
    ok.tab_stop = i_opr;
    ok.on_when = [&q] { return q.vars().get_bool("i_opr"); };
    ok.on_click = [&f] { f.release(); };
    ui.show_form(f);
  }
};

}  // namespace

// --- security -------------------------------------------------------------------

security::security(QbProc& qb, int n) : size(std::max(1, n)), aPrava(fresh(std::max(1, n))), qb_(qb) {}

xb::VarArray security::fresh(int n) {
  xb::VarArray a;
  a.rows = std::max(1, n);
  a.cols = 2;
  // The items lie row by row, level before key, which is the layout that at(row, column) with its
  // 1-based numbers is used with elsewhere: item 0 is (1, 1), item 1 is (1, 2), item 2 is (2, 1).
  for (int r = 0; r < a.rows; ++r) {
    a.items.push_back(xb::Value::Number(1, 0));
    a.items.push_back(xb::Value::Char(""));
  }
  return a;
}

security* oSecurity() { return host_security(); }

void set_oSecurity(security* s) {
  host_security() = s;
  if (s) {
    // The variable carries just a type and a class name, enough for code that tests whether
    // oSecurity exists. The pointer itself is reached through oSecurity().
    xb::Value v;
    v.type = xb::Type::Object;
    v.str = "SECURITY";
    vars().set("oSecurity", v);
  } else {
    vars().release("oSecurity");
  }
}

void set_pravauz(std::function<void(QbProc&)> f) { pravauz_hook() = std::move(f); }

// Moves the users area to the record of user_id, which is what the memo functions then read and
// write. The area is looked up by alias again by the callers, and that succeeds because open_users
// has just found or opened it.
bool security::find_user(const char* not_found) {
  xb::WorkArea* w = open_users(qb_);
  if (!w) return false;
  if (!users::seek_number(*w, as_int(user_id))) {
    qb_.ui().wait_window(not_found, ui::Wait::Key());
    return false;
  }
  return true;
}

void security::restore_from_memo() {
  if (cApplication.empty()) {
    qb_.ui().wait_window("Security : není uveden název aplikace, pro kterou chcete práva načíst", ui::Wait::Key());
    return;
  }
  if (as_int(user_id) == 0)
    qb_.ui().wait_window("Security : není nastaven uživatel, pro kterého chcete práva uložit", ui::Wait::Key());
  if (!find_user("Security : specifikovaný uživatel nenalezen v tabulce uživatelů")) return;
  xb::WorkArea& w = *current_session().find(kUsersAlias);
  int f = memo_index(w, cApplication);
  // Loading goes into a separate array that starts with fresh rights, so rows the memo does not
  // supply keep level 1 and an empty key.
  xb::VarArray loaded = fresh(size);
  std::string bytes = w.table().memo_raw(w.record(), f);
  if (bytes.empty()) {
    // A user without stored rights gets the fresh ones written at once, so the next load finds a
    // readable block.
    xb::VarRegistry block;
    block.set_array("aPrava", loaded);
    write_memo(qb_, w, f, xb::save_mem(block));
  } else {
    xb::VarRegistry block;
    // The pointer leads into block, which therefore has to stay alive until the rows have been
    // copied.
    const xb::VarArray* a = nullptr;
    try {
      xb::restore_mem(block, bytes, true);
      a = block.array("aPrava");
    } catch (const xb::Error&) {
      // A block that cannot be decoded is treated like one without the array: both end in the
      // message below, with loaded still fresh.
      a = nullptr;
    }
    if (a && a->cols >= 2) {
      // The current size decides the row count. With size 200, a memo of 250 rows gives its first
      // 200, and a memo of 50 rows leaves rows 51 to 200 fresh.
      for (int r = 1; r <= std::min(a->rows, size); ++r) {
        loaded.at(r, 1) = a->at(r, 1);
        loaded.at(r, 2) = a->at(r, 2);
      }
    } else {
      // The memo is left for the administrator to look at; this user gets
      // no rights but the fresh ones.
      qb_.ui().message_box(kIllegalRights, ui::kBoxOk + ui::kIconExclamation, "Q.B. Výroba", qb_.fmikona);
    }
  }
  // Assigned last, so an error thrown while loading leaves the former array whole.
  aPrava = std::move(loaded);
}

void security::save_to_memo() {
  if (cApplication.empty()) {
    qb_.ui().wait_window("Security : není uveden název aplikace, pro kterou chcete práva uložit", ui::Wait::Key());
    return;
  }
  if (as_int(user_id) == 0)
    qb_.ui().wait_window("Security : není nastaven uživatel, pro kterého chcete práva uložit", ui::Wait::Key());
  if (!find_user("Security : specifikovaný uživatel nenalezen")) return;
  xb::WorkArea& w = *current_session().find(kUsersAlias);
  int f = memo_index(w, cApplication);
  // aPrava is public and may have been given another shape, so it is brought to size rows of two
  // columns before saving. Extra rows are dropped, missing ones are filled with fresh rights, and
  // a missing key column leaves the keys empty.
  xb::VarArray copy = fresh(size);
  for (int r = 1; r <= std::min(aPrava.rows, size); ++r) {
    copy.at(r, 1) = aPrava.at(r, 1);
    if (aPrava.cols >= 2) copy.at(r, 2) = aPrava.at(r, 2);
  }
  xb::VarRegistry block;
  block.set_array("aPrava", copy);
  write_memo(qb_, w, f, xb::save_mem(block));
}

void security::clear_memo_all() {
  if (cApplication.empty()) {
    qb_.ui().wait_window("Security : není uveden název aplikace, pro kterou chcete práva uložit", ui::Wait::Key());
    return;
  }
  xb::WorkArea* w = open_users(qb_);
  if (!w) return;
  int f = memo_index(*w, cApplication);
  // Records whose memo is already empty are passed over, which spares them a lock and a write. The
  // loop leaves the area past its last record.
  for (w->go_top(); !w->eof(); w->skip(1))
    if (!w->table().memo_raw(w->record(), f).empty()) write_memo(qb_, *w, f, {});
}

// Keys are compared exactly, including letter case and blanks. With rows (0, "A") and (5, "A") the
// answer for "A" is 0, because the search stops at the first match; a matching row whose level is
// not a number counts as 1.
double security::find(const std::string& key) const {
  for (int r = 1; r <= aPrava.rows; ++r) {
    const xb::Value& k = aPrava.at(r, 2);
    if (k.type == xb::Type::Char && k.str == key) {
      const xb::Value& l = aPrava.at(r, 1);
      return l.is_number() ? l.as_double() : 1;
    }
  }
  return 1;
}

// --- FM_UZIV ---------------------------------------------------------------------

FM_UZIV::FM_UZIV(QbProc& qb, std::string fmprava) : qb_(qb), fmprava_(std::move(fmprava)) {
  // nastav opens the default rights form by its class name, so the class has to be registered
  // before the list can be used.
  register_user_forms();
  form_ = std::make_unique<qb_form>(kCaption, 560, 360);
  qb_form& f = *form_;
  f.qb = &qb_;
  f.resizable = true;
  f.centred = true;
  grid_ = qb_grid::add(f, qb_, "grid", kUsersAlias, 6, 6, 548, 300);
  qb_grid& g = *grid_;
  g.allow_edit = true;
  // The order of the add_column calls matters: the handlers below and cell_valid refer to columns
  // by position, with 2 the name, 3 the password, 4 the administrator mark and 5 the retired mark.
  GridColumn& c1 = g.add_column(std::string(kUsersAlias) + ".JM_CISLO", "  Číslo", 70);
  c1.input_mask = "99999";
  GridColumn& c2 = g.add_column(std::string(kUsersAlias) + ".JM_UZIV", "  Jméno uživatele", 200);
  c2.read_only = false;
  // The column is bound to a constant text expression and not to a field, so the grid has no
  // password data to show or edit.
  g.add_column("'**********'", "  Heslo", 100);
  GridColumn& c4 = g.add_column(std::string(kUsersAlias) + ".ADMIN", "  Správce", 70);
  c4.check_box = true;
  c4.read_only = false;
  GridColumn& c5 = g.add_column(std::string(kUsersAlias) + ".JM_ZRUSEN", "  Vyřazen", 70);
  c5.check_box = true;
  c5.read_only = false;
  g.set_active_column(2);
  // The handlers capture this, so the object has to stay at its address while the form exists.
  g.cell_valid = [this](const GridColumn& c, const xb::Value& v) { return cell_valid(c.number, v); };
  g.control().select_on_entry = true;
  // Returning true tells the grid that the key has been dealt with. Delete acts on the password
  // column alone; elsewhere it keeps its usual meaning.
  g.control().on_key = [this](int key) {
    if (key == ui::kKeyDel && grid_->active_column() == 3) {
      zrus_heslo();
      return true;
    }
    // Enter does not toggle the marks.
    return key == ui::kKeyEnter && (grid_->active_column() == 4 || grid_->active_column() == 5);
  };

  ui::Control& vl = qb_commandbutton(f, "vloz", "vlož", 6, 320, 70, 28);
  vl.on_click = [this] { vloz(); };
  qb_label(f, "lbl_cislo", "Uživatel:", 90, 326, 60, 18);
  ui::Control& cis = qb_tbox(f, "cislo", 150, 322, 60, 24);
  cis.binding = ui::Binding::To(&cislo_);
  cis.input_mask = "99999";
  // The number box and its OK button stay disabled until vloz proposes a number, and cislo_ok
  // disables them again.
  cis.enabled = false;
  ui::Control& ok = qb_commandbutton(f, "cislo_ok", "OK", 214, 320, 50, 28);
  ok.enabled = false;
  ok.on_click = [this] { cislo_ok(); };
  ui::Control& pr = qb_commandbutton(f, "nastav", "nastav", 300, 320, 80, 28);
  pr.on_click = [this] { nastav(); };
  ui::Control& k = qb_commandbutton(f, "zrusit", "konec", 470, 320, 80, 28);
  k.is_cancel = true;
  k.on_click = [this] { form_->release(); };
  f.on_init = [this] { form_->set_focus("grid"); };
  // Keeps the bottom row of controls attached to the lower edge. At height 360 the grid gets 300,
  // the buttons go to 320 and the label to 326, as built above; the grid does not shrink below 40.
  f.on_resize = [this] {
    grid_->frm_resize();
    grid_->control().height = std::max(40, form_->height - 60);
    for (ui::Control& c : form_->controls())
      if (&c != &grid_->control()) c.top = form_->height - 40 + (c.kind == ui::ControlKind::kLabel ? 6 : 0);
  };
}

FM_UZIV::~FM_UZIV() {
  if (security* s = oSecurity()) {
    // nastav leaves the shared rights object set to the last user looked at, so the logged-in
    // user's number has to be put back before the reload.
    s->user_id = s->logged_user;
    s->restore_from_memo();
  }
}

void FM_UZIV::show() { qb_.ui().show_form(*form_); }

// Decides whether an edited cell may be stored; columns other than the name and the administrator
// mark are accepted as they are. The checks move through the same area the grid shows, so the
// starting record is noted first and restored before returning.
bool FM_UZIV::cell_valid(int column, const xb::Value& v) {
  xb::WorkArea* w = grid_->area();
  if (!w) return false;
  uint32_t here = w->recno();
  bool ok = true;
  if (column == 2) {
    std::string key = users::name_key(v.str);
    if (!key.empty()) {
      // The user's own record is skipped, otherwise changing just the letter case of a name would
      // be refused as taken.
      for (uint32_t r : users::by_name(*w, v.str))
        if (r != here) ok = false;
    }
    if (!ok) qb_.ui().message_box(kNameTaken, ui::kBoxOk + ui::kIconStop, kCaption, qb_.fmikona);
  } else if (column == 4 && !v.logical()) {
    // The mark has to be read from the edited record. Just removing an existing mark needs the
    // search: with administrators in records 3 and 7, clearing 3 finds 7 and is allowed, and
    // clearing 7 afterwards finds nobody and is refused.
    w->go(here);
    if (w->get("ADMIN").logical()) {
      bool other = false;
      for (w->go_top(); !w->eof() && !other; w->skip(1))
        if (w->recno() != here && w->get("ADMIN").logical()) other = true;
      ok = other;
      if (!ok) qb_.ui().message_box(kLastAdmin, ui::kBoxOk + ui::kIconStop, kCaption, qb_.fmikona);
    }
  }
  w->go(here);
  return ok;
}

void FM_UZIV::zrus_heslo() {
  xb::WorkArea* w = grid_->area();
  if (!w || w->eof()) return;
  std::string text = "Zrušit heslo u uživatele " + users::name(*w) + " ?";
  if (qb_.ui().message_box(text, ui::kBoxYesNo + ui::kIconQuestion, kCaption, qb_.fmikona) != ui::kYes) return;
  // An empty digest is stored in place of the password. A false result means the record could not
  // be locked and the password stays.
  if (!users::write_digest(*w, "")) qb_.rlock(kUsersAlias);  // tells the operator
  grid_->begin_paint();
  form_->refresh();
}

// Proposes a number and opens the number box; no record is added before cislo_ok confirms it. With
// users 3, 7 and 12 the proposal is 13, and in an empty table it is 1.
void FM_UZIV::vloz() {
  if (qb_.ui().message_box("Vložit nového uživatele ?", ui::kBoxYesNo + ui::kIconQuestion, "Vložení uživatele",
                           qb_.fmikona) != ui::kYes) {
    form_->set_focus("grid");
    return;
  }
  xb::WorkArea* w = grid_->area();
  if (!w) return;
  // Zero stands for no current record, since record numbers start at 1; the scan below ends past
  // the last record, so the position has to be restored.
  uint32_t here = w->eof() ? 0 : w->recno();
  int top = 0;
  for (w->go_top(); !w->eof(); w->skip(1)) top = std::max(top, users::number(*w));
  if (here) w->go(here);
  cislo_ = xb::Value::Number(top + 1, 0);
  form_->find("cislo")->enabled = true;
  form_->find("cislo_ok")->enabled = true;
  form_->refresh();
  form_->set_focus("cislo");
}

void FM_UZIV::cislo_ok() {
  xb::WorkArea* w = grid_->area();
  int n = as_int(cislo_);
  // The range matches the five digits of the box's mask. A number outside it adds nothing, and the
  // box closes just the same.
  if (w && n > 0 && n <= 99999) {
    uint32_t here = w->eof() ? 0 : w->recno();
    // A number already in use adds no second user. The seek has moved to its owner, so the former
    // record is made current again.
    if (users::seek_number(*w, n)) {
      if (here) w->go(here);
    } else {
      w->append_blank();
      w->replace("JM_CISLO", xb::Value::Number(n, 0));
    }
  }
  form_->find("cislo")->enabled = false;
  form_->find("cislo_ok")->enabled = false;
  grid_->reset();
  form_->refresh();
  form_->set_focus("grid");
}

// Three ways to edit rights, tried in this order: the host's rights object with the form named for
// this list, the host's own procedure, and the default form. The rights object is loaded with the
// selected user's rights before its form opens, so the form finds them in aPrava.
void FM_UZIV::nastav() {
  xb::WorkArea* w = grid_->area();
  if (!w || w->eof()) return;
  remembered_ = w->recno();
  if (security* s = oSecurity()) {
    s->user_id = xb::Value::Number(users::number(*w), 0);
    s->restore_from_memo();
    // The load searches the same area by user number, so the position is set again before the form
    // reads the current user.
    w->go(remembered_);
    qb_.fm_zobraz(fmprava_.empty() ? std::string(kFrmPrava) : fmprava_);
  } else if (pravauz_hook()) {
    pravauz_hook()(qb_);
  } else {
    qb_.fm_zobraz(kFrmPrava);
  }
  // Back on the list: the remembered user, the focus in the grid.
  if (xb::WorkArea* a = grid_->area(); a && remembered_ && remembered_ <= a->reccount()) a->go(remembered_);
  grid_->begin_paint();
  form_->refresh();
  form_->set_focus("grid");
}

bool uzivatele(QbProc& qb, const Arg& ucesta, const Arg& fmprava) {
  (void)ucesta;
  ProgramUnit unit("UZIVATELE");
  xb::Session& s = current_session();
  // The caller's area is remembered by alias and not by position, and is selected again at the end
  // if that alias is still open.
  std::string sel = s.current().used() ? s.current().alias() : std::string();
  if (!qb.use(kUsersAlias, users_table_text(qb.vars()))) return false;
  s.find(kUsersAlias)->go_top();
  {
    FM_UZIV f(qb, fmprava.is_text() ? trim_text(fmprava.text()) : std::string());
    f.form().icon_file = qb.fmikona;
    if (!qb.fmtext.empty()) f.form().caption = std::string(FM_UZIV::kCaption) + " – " + qb.fmtext;
    f.show();
  }
  if (!sel.empty() && s.used(sel)) s.select(sel);
  return true;
}

// --- FM_ZHESLO ---------------------------------------------------------------------

FM_ZHESLO::FM_ZHESLO(QbProc& qb) : qb_(qb) {
  form_ = std::make_unique<qb_form>(kCaption, 380, 220);
  qb_form& f = *form_;
  f.qb = &qb_;
  f.always_on_top = true;
  f.centred = true;
  xb::VarRegistry& v = qb_.vars();
  qb_label(f, "lbl_cislo", "Číslo uživatele:", 14, 14, 150, 18);
  ui::Control& c = qb_tbox(f, "cislo", 170, 10, 60, 24);
  c.binding = var_binding(v, "uz_cislo", xb::Value::Number(0, 0));
  c.input_mask = "99999";
  c.enabled = false;
  qb_label(f, "lbl_jmeno", "Jméno uživatele:", 14, 44, 150, 18);
  ui::Control& j = qb_tbox(f, "jmeno", 170, 40, 190, 24);
  j.binding = var_binding(v, "uz_jmeno", xb::Value::Char(""));
  j.on_when = [] { return false; };
  const struct {
    const char* name;
    const char* label;
    xb::Value* value;
  } boxes[] = {{"stare", "Původní heslo:", &stare_}, {"nove", "Nové heslo:", &nove_}, {"znovu", "Zopakovat nové heslo:", &znovu_}};
  int y = 74;
  for (const auto& b : boxes) {
    qb_label(f, std::string("lbl_") + b.name, b.label, 14, y + 4, 150, 18);
    ui::Control& h = qb_heslo(f, b.name, 170, y, 120, 24);
    h.binding = ui::Binding::To(b.value);
    // The old password is emptied whenever its box is entered, so it is typed anew from the start.
    // The other two boxes keep their text.
    if (b.value == &stare_) h.on_when = [this] {
      stare_ = xb::Value::Char("");
      form_->refresh();
      return true;
    };
    y += 30;
  }
  ui::Control& st = qb_commandbutton(f, "start", "ULOŽIT", 90, 176, 90, 28);
  st.is_default = true;
  st.on_click = [this] {
    // The form closes after either outcome, so another try means opening it again.
    int r = ulozeni_hesla();
    if (r == 1)
      qb_.ui().message_box(kSaved, ui::kBoxOk + ui::kIconInformation, kCaption, qb_.fmikona);
    else
      qb_.ui().message_box(std::string(code_text(r)) + "\r\r" + kNotChanged, ui::kBoxOk + ui::kIconStop, kCaption,
                           qb_.fmikona);
    form_->release();
  };
  ui::Control& k = qb_commandbutton(f, "zrusit", "konec", 200, 176, 90, 28);
  k.is_cancel = true;
  k.on_click = [this] { form_->release(); };
}

// The typed characters are overwritten with blanks before the strings are emptied, because clear
// alone changes the length and need not touch the contents.
FM_ZHESLO::~FM_ZHESLO() {
  for (xb::Value* p : {&stare_, &nove_, &znovu_}) {
    p->str.assign(p->str.size(), ' ');
    p->str.clear();
  }
}

void FM_ZHESLO::show() { qb_.ui().show_form(*form_); }

const char* FM_ZHESLO::code_text(int code) {
  switch (code) {
    case -1: return "Soubor 'UZIVATEL' není otevřen.";
    case -2: return "Aktuální uživatel nebyl nalezen v souboru 'UZIVATEL'.";
    case -3: return "Nesprávně zadané původní heslo.";
    case -4: return "Nové heslo nebylo zadáno 2x stejně.";
    default: return "";
  }
}

// The checks run in order and the first failure decides the code: table open, user found, old
// password right, both new entries alike. Nothing is written until all of them have passed, and
// the record found by the scan stays current for the digest functions.
int FM_ZHESLO::ulozeni_hesla() {
  xb::WorkArea* w = current_session().find(kUsersAlias);
  if (!w) return -1;
  const xb::VarRegistry& v = qb_.vars();
  int cislo = int(std::lround(v.get_num("uz_cislo")));
  std::string key = users::name_key(v.get_str("uz_jmeno"));
  bool found = false;
  for (w->go_top(); !w->eof(); w->skip(1))
    if (users::number(*w) == cislo && users::name_key(w->get("JM_UZIV").str) == key) {
      found = true;
      break;
    }
  if (!found) return -2;
  std::string stored = users::stored_digest(*w);
  if (!platform::digest_equal(platform::password_digest(stare_.str), stored)) return -3;
  if (trim_text(nove_.str) != trim_text(znovu_.str)) return -4;
  if (!users::write_digest(*w, platform::password_digest(nove_.str))) {
    qb_.rlock(kUsersAlias);  // tells the operator
    return -2;
  }
  return 1;
}

bool zmenheslo(QbProc& qb) {
  ProgramUnit unit("ZMENHESLO");
  // The data session is switched before current_session() is called, so the table is opened and
  // later closed in session 1.
  qb.nastavds(1);
  set_datasession(1);
  xb::Session& s = current_session();
  std::string sel = s.current().used() ? s.current().alias() : std::string();
  // A table the caller already had open is left open; one opened here is closed again at the end.
  bool was_open = s.used(kUsersAlias);
  if (!qb.use(kUsersAlias, users_table_text(qb.vars()))) {
    qb.oznam("Pravděpodobně nejste správně připojeni na síť");
    return false;
  }
  {
    FM_ZHESLO f(qb);
    f.form().icon_file = qb.fmikona;
    f.show();
  }
  if (!was_open) s.close(kUsersAlias);
  if (!sel.empty() && s.used(sel)) s.select(sel);
  return true;
}

// --- Classes ---------------------------------------------------------------------

void register_user_forms() {
  // The check is needed because each FM_UZIV constructor calls this.
  if (!class_registered(kFrmPrava)) register_class(kFrmPrava, [] { return std::make_unique<FrmPrava>(); });
}

}  // namespace qb_class
