/*
 * Prepares the look and place of dialogs, and moves one user's array of value pairs between memory
 * and a memo field. Saving and loading both start in user_field(), which checks the settings and
 * calls find_user(); that leaves the users table selected on the user's record, and the rest of
 * the call works on this current area. So cApplication and logged_user must be set first, and
 * nothing may change the selection in between.
 */
#include "qb_class/qb_uziv.h"

#include <cmath>

#include "engine/error.h"
#include "engine/memvars.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

void qb_nastform(ui::Form& form, bool qb_roztah, const Screen& screen) {
  form.always_on_top = true;
  form.centred = true;
  form.show_tips = true;
  form.back_color = ui::rgb(240, 240, 240);
  if (vars().type("cAppIcon") == 'C') form.icon_file = vars().get_str("cAppIcon");
  // A smaller screen keeps the dialog centred at its own size. The default 1024 x 768 gives a form
  // of 1004 x 728 at 10, 10, with qb_konec1 at 10 + 1004 - 85 = 929 and qb_help1 at 844.
  if (qb_roztah && screen.height > 150 && screen.width > 100) {
    form.centred = false;
    form.top = 10;
    form.left = screen.left + 10;
    form.width = screen.width - 20;
    form.height = screen.height - 40;
    if (ui::Control* k = form.find("qb_konec1")) k->left = form.left + form.width - 85;
    if (ui::Control* h = form.find("qb_help1")) h->left = form.left + form.width - 170;
  }
}

void qb_nastformc(ui::Form& form, bool qb_roztah, const Screen& screen) {
  qb_nastform(form, qb_roztah, screen);
  // Set last, since qb_nastform() assigns its own background.
  form.back_color = ui::rgb(128, 128, 128);
}

parametrs::parametrs(QbProc& qb) : qb_(qb) {}

bool parametrs::find_user() {
  xb::Session& s = current_session();
  if (!s.find("uzivatel") && !qb_.use("uzivatel", "uzivatel")) return false;
  xb::WorkArea& w = s.select("uzivatel");
  for (w.go_top(); !w.eof(); w.skip(1)) {
    xb::Value n = w.get("jm_cislo");
    if (n.is_number() && logged_user.is_number() && n.as_double() == logged_user.as_double()) return true;
  }
  qb_.ui().wait_window("Parametrs : specifikovaný uživatel nenalezen v tabulce uživatelů", ui::Wait::Key());
  return false;
}

int parametrs::user_field(const std::string& purpose) {
  if (cApplication.empty()) {
    qb_.ui().wait_window("Parametrs : není uveden název pole " + purpose, ui::Wait::Key());
    return -1;
  }
  if (logged_user.type == xb::Type::Undefined || logged_user.is_empty()) {
    qb_.ui().wait_window("Parametrs : není nastaven uživatel", ui::Wait::Key());
    return -1;
  }
  if (!find_user()) return -1;
  xb::WorkArea& w = current_session().current();
  int f = w.table().field_index(cApplication);
  // A missing column is thrown as an error, unlike the cases above, which show a notice and return
  // -1.
  if (f < 0) throw xb::Error(xb::kErrFieldNotFound, "Field is not found: " + cApplication, w.table().path());
  return f;
}

void parametrs::save_to_mem() {
  const int f = user_field("pro uložení");
  if (f < 0) return;
  xb::WorkArea& w = current_session().current();
  xb::VarRegistry block;
  // At least one row is written, even for size 0. Rows without a pair and undefined values are
  // saved as false: three pairs with size 100 leave rows 4 to 100 false.
  xb::VarArray& a = block.dimension("aparametrs", std::max(1, size), 2);
  for (int r = 1; r <= std::max(1, size); ++r) {
    a.at(r, 1) = xb::Value::Logical(false);
    a.at(r, 2) = xb::Value::Logical(false);
    if (size_t(r) <= aparametrs.size()) {
      const auto& [x, y] = aparametrs[size_t(r - 1)];
      if (x.type != xb::Type::Undefined) a.at(r, 1) = x;
      if (y.type != xb::Type::Undefined) a.at(r, 2) = y;
    }
  }
  std::string bytes = xb::save_mem(block);
  if (!w.table().lock_record(w.recno())) {
    qb_.rlock("uzivatel");  // tells the operator
    return;
  }
  try {
    // Works on a copy of the record: storing the memo updates its field in the copy, and
    // write_record() then puts that into the table.
    std::string rec(w.record(), size_t(w.table().record_length()));
    w.table().set_memo_raw(rec.data(), f, bytes);
    w.table().write_record(w.recno(), rec.data());
  } catch (...) {
    w.table().unlock_record(w.recno());
    throw;
  }
  w.table().unlock_record(w.recno());
  // Brings the area's own record buffer up to date with what was just written.
  w.reread();
}

void parametrs::restore_from_memo() {
  const int f = user_field("pro načtení");
  if (f < 0) return;
  xb::WorkArea& w = current_session().current();
  // Filled apart and moved in at the end, so an error while reading leaves aparametrs as it was.
  // An empty memo gives rows of false.
  std::vector<std::pair<xb::Value, xb::Value>> fresh(size_t(std::max(0, size)),
                                                     {xb::Value::Logical(false), xb::Value::Logical(false)});
  std::string bytes = w.table().memo_raw(w.record(), f);
  if (!bytes.empty()) {
    xb::VarRegistry block;
    xb::restore_mem(block, bytes, true, w.table().path());
    if (const xb::VarArray* a = block.array("aparametrs")) {
      // Takes the smaller count: 50 saved rows with size 100 leave rows 51 to 100 false, and saved
      // rows beyond size are dropped.
      for (int r = 1; r <= std::min(a->rows, size); ++r) {
        fresh[size_t(r - 1)].first = a->at(r, 1);
        if (a->cols >= 2) fresh[size_t(r - 1)].second = a->at(r, 2);
      }
    }
  }
  aparametrs = std::move(fresh);
}

}  // namespace qb_class
