/*
 * Creates the framework's ready-made buttons and carries out their work on the tables of the
 * current session. Handlers and wrapper objects work on a common ButState, so properties set after
 * construction take effect at the next click. Editing goes through variables named after the
 * fields: scatter() fills them, a form changes them, and gather() writes them back if the form
 * left nVolba at 1. Handlers that change records this way take a lock first and release it on the
 * error path too.
 */
#include "qb_class/qb_but.h"

#include <cmath>

#include "engine/index.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

// The state one button object shares with its handlers. The controls, the form and qb are plain
// pointers owned elsewhere and must outlive the clicks.
struct ButState {
  ui::Form* form = nullptr;
  QbProc* qb = nullptr;
  ui::Control* button = nullptr;
  ui::Control* key = nullptr;
  std::vector<ui::Control*> buttons;
  std::string qb_object, qb_sestava, qb_alias, qb_text, qb_klic, qb_form, nalias;
  xb::Value qb_maska, qb_hodnota;
  RunForm run_form;
};

namespace {

// An empty alias means the session's current area. An unknown alias and an area with no table open
// both give null, so callers need a single test.
xb::WorkArea* table_of(const std::string& alias) {
  xb::Session& s = current_session();
  xb::WorkArea* w = alias.empty() ? &s.current() : s.find(alias);
  return w && w->used() ? w : nullptr;
}

void focus(ButState& s) {
  if (!s.qb_object.empty()) s.form->set_focus(s.qb_object);
}

void refresh_focus(ButState& s) {
  s.form->refresh();
  focus(s);
}

void set_choice(const char* var, int v) { vars().set(var, xb::Value::Number(v, 0)); }

// A missing or non-numeric variable reads as 0, which is neither save (1) nor cancel (2), so
// nothing gets written for it.
int choice(const char* var) {
  const xb::Value* v = vars().find(var);
  return v && v->is_number() ? int(std::lround(v->as_double())) : 0;
}

void run_edit_form(ButState& s) {
  // A function given through set_run_form() takes the place of the framework's own form display.
  if (s.run_form) s.run_form(s.qb_form);
  else s.qb->fm_zobraz(s.qb_form);
}

ui::Control& button(ui::Form& form, const std::string& name, const std::string& caption, int left, int top,
                    int width, int height, const std::string& tooltip = {}) {
  ui::Control& c = qb_commandbutton(form, name, caption, left, top, width, height);
  c.tooltip = tooltip;
  return c;
}

ui::Control& picture_button(ui::Form& form, const std::string& name, const std::string& picture, int left,
                            int top, const std::string& tooltip) {
  ui::Control& c = button(form, name, "", left, top, 26, 26, tooltip);
  c.picture = picture;
  // Left out of the Tab order, so the keyboard moves between the entry fields without stopping
  // here.
  c.tab_stop = false;
  return c;
}

// A caption from a key mask: a number stands for the mask of its digits.
std::string mask_text(const xb::Value& m) {
  // The digits themselves become the mask: the number 999 gives "999". A value that is neither
  // number nor text gives an empty mask.
  if (m.is_number()) return std::to_string(int64_t(std::llround(m.as_double())));
  return m.type == xb::Type::Char ? m.str : std::string();
}

}  // namespace

// --- Record buffer ---

void scatter(xb::WorkArea& w, bool blank) {
  xb::Table& t = w.table();
  // Blank values are decoded from an empty record, so each variable still gets the type of its
  // field when there is no current record to read.
  std::string empty = t.blank_record();
  for (int i = 0; i < t.field_count(); ++i) {
    const xb::Field& f = t.fields()[size_t(i)];
    xb::Value v = blank || w.eof() ? t.get(empty.data(), i) : w.get(i);
    // A blank memo is set to empty text directly and is not taken from the decoded record.
    if (f.is_memo() && (blank || w.eof())) v = xb::Value::Char("");
    vars().set(f.name, v);
  }
}

// Writes back the fields for which a variable of the same name exists, in one call. It does not
// know where a variable came from, so one that happens to carry a field's name is written as well;
// scatter() should come first.
void gather(xb::WorkArea& w) {
  xb::Table& t = w.table();
  std::vector<std::pair<int, xb::Value>> values;
  for (int i = 0; i < t.field_count(); ++i)
    if (const xb::Value* v = vars().find(t.fields()[size_t(i)].name)) values.emplace_back(i, *v);
  w.replace_many(values);
}

// --- Simple buttons ---

ui::Control& qb_uloz(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  ui::Control& c = button(form, name, "Uložit", left, top, width, height);
  ui::Form* f = &form;
  c.on_click = [f] {
    // The choice is stored before the form goes, because the code that opened the form reads it as
    // soon as the form returns.
    set_choice("nVolba", 1);
    f->release();
  };
  return c;
}

ui::Control& qb_zrus(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  ui::Control& c = button(form, name, "Zrušit", left, top, width, height);
  // Makes the cancel key act like a click, so leaving that way also stores 2.
  c.is_cancel = true;
  ui::Form* f = &form;
  c.on_click = [f] {
    set_choice("nVolba", 2);
    f->release();
  };
  return c;
}

ui::Control& qb_konec(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  ui::Control& c = button(form, name, "K O N E C", left, top, width, height, "Návrat do hlavního menu.");
  c.is_cancel = true;
  ui::Form* f = &form;
  // Closes the form and leaves nVolba as it was, unlike the save and cancel buttons.
  c.on_click = [f] { f->release(); };
  return c;
}

ui::Control& qb_help(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width,
                     int height) {
  ui::Control& c = button(form, name, "", left, top, width, height, "Zobrazí nápovědu.");
  c.picture = "help.bmp";
  c.tab_stop = false;
  QbProc* q = &qb;
  c.on_click = [q] {
    // Looked up at the click and not when the button is made, so the help function may be set
    // later; without one the click does nothing.
    if (q->help) q->help();
  };
  return c;
}

namespace {
// Two buttons side by side, the second 90 to the right: 80 of width and a gap of 10. The answer
// goes to volba, not to the nVolba of the edit forms: 1 for the first button, 2 for the second,
// which also takes the cancel key.
void pair(ui::Form& form, const std::string& name, int left, int top, const char* first, const char* first_tip,
          const char* second, const char* second_tip, const std::string& n1, const std::string& n2) {
  ui::Form* f = &form;
  ui::Control& a = button(form, name + "_" + n1, first, left, top, 80, 26, first_tip);
  a.on_click = [f] {
    set_choice("volba", 1);
    f->release();
  };
  ui::Control& b = button(form, name + "_" + n2, second, left + 90, top, 80, 26, second_tip);
  b.is_cancel = true;
  b.on_click = [f] {
    set_choice("volba", 2);
    f->release();
  };
}
}  // namespace

void tisk_k(ui::Form& form, const std::string& name, int left, int top) {
  pair(form, name, left, top, "tisk", "Vytiskne vybranou sestavu", "konec", "Zpět bez tisku", "tisk", "konec");
}

void ano_ne(ui::Form& form, const std::string& name, int left, int top) {
  pair(form, name, left, top, " ano", "Souhlas s volbou", " ne", "Nesouhlas s volbou", "ano", "ne");
}

// --- qb_opis ---

qb_opis::qb_opis(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width, int height)
    : s_(std::make_shared<ButState>()) {
  s_->form = &form;
  s_->qb = &qb;
  s_->button = &button(form, name, "Opis", left, top, width, height, "Opíše číselník na tiskárnu.");
  // The handler holds its own share of the state, so clicks still work after the qb_opis object
  // itself is gone.
  auto keep = s_;
  s_->button->on_click = [keep] { qb_opis::click_state(*keep); };
}

ui::Control& qb_opis::control() const { return *s_->button; }
// Gives a reference into the shared state, so an assignment by the caller is what the next click
// reads.
std::string& qb_opis::qb_object() const { return s_->qb_object; }
std::string& qb_opis::qb_sestava() const { return s_->qb_sestava; }
void qb_opis::click() const { click_state(*s_); }

// Prints from the first record and then returns the area to the record the operator stood on. An
// empty table or an area at its end gets a message instead.
void qb_opis::click_state(ButState& s) {
  xb::WorkArea* w = table_of("");
  if (!w || w->eof()) {
    s.qb->oznam("Tabulka neobsahuje žádné záznamy.");
    focus(s);
    return;
  }
  uint32_t here = w->recno();
  w->go_top();
  bool on_top = s.form->always_on_top;
  // While the print runs the form gives up its place above other windows, so that those the print
  // opens are not hidden behind it.
  s.form->always_on_top = false;
  if (s.qb->tiskw) s.qb->tiskw(s.qb_sestava);
  else s.qb->oznam("Tisk není k dispozici.");
  s.form->always_on_top = on_top;
  // The table may have changed during the print, so the old position is used only while that
  // record number still exists.
  if (here >= 1 && here <= w->table().record_count()) w->go(here);
  focus(s);
}

// --- qb_vymaz ---

qb_vymaz::qb_vymaz(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width, int height)
    : s_(std::make_shared<ButState>()) {
  s_->form = &form;
  s_->qb = &qb;
  s_->qb_text = kDefaultText;
  s_->button = &button(form, name, "Vymaž", left, top, width, height, "Vymaže aktuální záznam.");
  auto keep = s_;
  s_->button->on_click = [keep] { qb_vymaz::click_state(*keep); };
}

ui::Control& qb_vymaz::control() const { return *s_->button; }
std::string& qb_vymaz::qb_alias() const { return s_->qb_alias; }
std::string& qb_vymaz::qb_object() const { return s_->qb_object; }
std::string& qb_vymaz::qb_text() const { return s_->qb_text; }
void qb_vymaz::click() const { click_state(*s_); }

void qb_vymaz::click_state(ButState& s) {
  xb::WorkArea* w = table_of(s.qb_alias);
  if (!w || w->eof()) {
    s.qb->oznam("Tabulka neobsahuje žádné záznamy.");
    focus(s);
    return;
  }
  // Without the lock the click ends here, with the record and the focus unchanged.
  if (!s.qb->rlock(w->alias())) return;
  // Remembered because the error path unlocks by record number, whatever the area's position is by
  // then.
  uint32_t r = w->recno();
  // The lock goes whatever the answer.
  try {
    if (s.qb->jistota(s.qb_text, false)) w->delete_record();
  } catch (...) {
    w->table().unlock_record(r);
    throw;
  }
  w->table().unlock_all();
  refresh_focus(s);
}

// --- qb_oprav ---

qb_oprav::qb_oprav(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width, int height)
    : s_(std::make_shared<ButState>()) {
  s_->form = &form;
  s_->qb = &qb;
  s_->button = &button(form, name, "Oprav", left, top, width, height, "Umožní opravu položek záznamu.");
  auto keep = s_;
  s_->button->on_click = [keep] { qb_oprav::click_state(*keep); };
}

ui::Control& qb_oprav::control() const { return *s_->button; }
std::string& qb_oprav::qb_object() const { return s_->qb_object; }
std::string& qb_oprav::qb_alias() const { return s_->qb_alias; }
std::string& qb_oprav::qb_form() const { return s_->qb_form; }
void qb_oprav::set_run_form(RunForm f) const { s_->run_form = std::move(f); }
void qb_oprav::click() const { click_state(*s_); }

// The record stays locked from before its values are read until they are written or dropped, so
// another workstation that honours the lock cannot change it while the form is open.
void qb_oprav::click_state(ButState& s) {
  xb::WorkArea* w = table_of(s.qb_alias);
  if (!w || w->eof()) {
    s.qb->oznam("Tabulka neobsahuje záznamy.");
    focus(s);
    return;
  }
  if (!s.qb->rlock(w->alias())) return;
  try {
    // Preset to cancel: a form closed without the save button leaves 2 here, and nothing is
    // written.
    set_choice("nVolba", 2);
    scatter(*w);
    run_edit_form(s);
    if (choice("nVolba") == 1) gather(*w);
  } catch (...) {
    w->table().unlock_all();
    throw;
  }
  w->table().unlock_all();
  refresh_focus(s);
}

// --- qb_vloz ---

qb_vloz::qb_vloz(ui::Form& form, QbProc& qb, const std::string& name, int left, int top)
    : s_(std::make_shared<ButState>()) {
  s_->form = &form;
  s_->qb = &qb;
  s_->button = &button(form, name, "Vlož / Hledej", left, top, 100, 26);
  s_->key = &qb_tbox(form, name + "_klic", left + 106, top, 100, 26);
  // The key typed is kept in the variable ncislo, which starts as empty text.
  s_->key->binding = var_binding(vars(), "ncislo", xb::Value::Char(""));
  // The box is open for typing between a click on the button and the end of the search;
  // valid_state() takes the disabled state as "nothing to do".
  s_->key->enabled = false;
  auto keep = s_;
  s_->button->on_click = [keep] { qb_vloz::click_state(*keep); };
  s_->key->on_valid = [keep] {
    qb_vloz::valid_state(*keep);
    // Accepts the entry whatever the search found, so the focus is not held in the box.
    return true;
  };
}

ui::Control& qb_vloz::control() const { return *s_->button; }
ui::Control& qb_vloz::key_box() const { return *s_->key; }
std::string& qb_vloz::qb_klic() const { return s_->qb_klic; }
std::string& qb_vloz::qb_alias() const { return s_->qb_alias; }
std::string& qb_vloz::qb_object() const { return s_->qb_object; }
xb::Value& qb_vloz::qb_maska() const { return s_->qb_maska; }
std::string& qb_vloz::qb_text() const { return s_->qb_text; }
xb::Value& qb_vloz::qb_hodnota() const { return s_->qb_hodnota; }
std::string& qb_vloz::qb_form() const { return s_->qb_form; }
void qb_vloz::set_run_form(RunForm f) const { s_->run_form = std::move(f); }
void qb_vloz::click() const { click_state(*s_); }
void qb_vloz::key_valid() const { valid_state(*s_); }

void qb_vloz::click_state(ButState& s) {
  // An undefined starting value leaves what the box already holds.
  if (s.qb_hodnota.type != xb::Type::Undefined) s.key->set_value(s.qb_hodnota);
  s.key->input_mask = mask_text(s.qb_maska);
  // Enabled before the focus is sent to it, as a disabled control would not take it.
  s.key->enabled = true;
  s.form->set_focus(s.key->name);
  s.form->refresh();
}

// Searches the current area for the key typed. A live record found becomes the current one, a
// deleted one is recalled, and for a missing one the operator may enter a new record in the area
// of qb_alias, which can be another table than the one searched.
void qb_vloz::valid_state(ButState& s) {
  xb::Value key = s.key->value();
  // An empty key leaves the box enabled, so the operator can still type one.
  if (key.is_empty() || !s.key->enabled) return;
  xb::WorkArea* w = table_of("");
  if (w) {
    xb::Session& ses = w->session();
    bool hid = ses.deleted_on();
    uint32_t here = w->recno();
    // Deleted records must be visible to the search; otherwise a key that exists only on a deleted
    // record would seem free and be entered twice. The session's setting is put back on both ways
    // out.
    ses.set_deleted(false);
    try {
      // Trailing blanks are cut from the copy used for the search, "AB  " becoming "AB"; the key
      // itself stays as typed for the new record.
      xb::Value sought = key;
      if (sought.type == xb::Type::Char) {
        while (!sought.str.empty() && sought.str.back() == ' ') sought.str.pop_back();
      }
      if (!xb::seek(*w, sought)) {
        if (s.qb->jistota(s.qb_text, true)) {
          xb::WorkArea* target = table_of(s.qb_alias);
          // The whole table is locked, not one record, because a record is about to be added.
          if (target && s.qb->flock(target->alias())) {
            // The table lock goes when the insert ends.
            try {
              scatter(*target, true);
              // Must follow scatter(), which has just blanked every field's variable, the key's
              // among them.
              if (!s.qb_klic.empty()) vars().set(s.qb_klic, key);
              set_choice("nVolba", 2);
              run_edit_form(s);
              if (choice("nVolba") == 1) {
                // The record is appended after the form was saved, so a cancelled entry leaves no
                // empty record behind. The new record is then the current one that gather() fills.
                target->append_blank();
                gather(*target);
              }
            } catch (...) {
              target->table().unlock_all();
              throw;
            }
            target->table().unlock_all();
          }
        } else if (here >= 1 && here <= w->table().record_count()) {
          // The failed search moved the area, so a refusal takes it back to the record it stood
          // on.
          w->go(here);
        }
      } else if (w->deleted()) {
        w->recall();
        s.qb->ui().wait_window(kFoundDeleted, ui::Wait::NoWait());
      }
    } catch (...) {
      ses.set_deleted(hid);
      throw;
    }
    ses.set_deleted(hid);
  }
  // Disabled before the focus moves on, so a further validation of the box returns at once.
  s.key->enabled = false;
  focus(s);
  s.form->refresh();
}

// --- Alphabet bar ---

const std::vector<std::string>& abcd_letters() {
  // "CH" is a letter of its own after H, as in the Czech alphabet. The bar takes its width from
  // the list: 26 entries of 24 make 624.
  static const std::vector<std::string> l{"A", "B", "C", "D", "E", "F", "G", "H", "CH", "I", "J", "K", "L",
                                          "M", "N", "O", "P", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
  return l;
}

ui::Control& qb_abcd(ui::Form& form, const std::string& name, int left, int top,
                     std::function<void(const std::string&)> stisk) {
  const int w = 24;
  ui::Control& box = qb_container(form, name, left, top, w * int(abcd_letters().size()), 24);
  // One copy of the callback is shared by all the letter buttons and lives as long as they hold
  // it.
  auto call = std::make_shared<std::function<void(const std::string&)>>(std::move(stisk));
  int x = 0;
  for (const std::string& letter : abcd_letters()) {
    ui::Control& b = qb_commandbutton(form, name + "_" + letter, letter, x, 0, w, 24);
    // Placed inside the container, which is why x starts at 0 and not at left.
    b.parent = name;
    b.on_click = [call, letter] {
      if (*call) (*call)(letter);
    };
    x += w;
  }
  return box;
}

// --- Navigation ---

bool navig_move(const std::string& nalias, Move m) {
  // Moves the area and gives false when there is no open table, so the caller can skip the
  // repaint.
  xb::WorkArea* w = table_of(nalias);
  if (!w) return false;
  switch (m) {
    case Move::kFirst: w->go_top(); break;
    case Move::kPrevious:
      if (!w->bof()) w->skip(-1);
      // Stepping before the first record returns to the first, so the grid keeps a current row;
      // the next case does the same at the end with the last.
      if (w->bof()) w->go_top();
      break;
    case Move::kNext:
      if (!w->eof()) w->skip(1);
      if (w->eof()) w->go_bottom();
      break;
    case Move::kLast: w->go_bottom(); break;
  }
  return true;
}

namespace {
// Adds the four move buttons, 28 apart: vertically from top 10 they stand at 10, 38, 66 and 94.
// Moves, pictures and tips are matched by position, so their orders must agree. The handlers keep
// a plain pointer to the state, which must outlive them.
void move_buttons(ButState& s, const std::string& name, int left, int top, bool vertical,
                  const std::vector<std::string>& tips) {
  const Move moves[] = {Move::kFirst, Move::kPrevious, Move::kNext, Move::kLast};
  const char* pics[] = {"top.bmp", "up.bmp", "down.bmp", "bottom.bmp"};
  ButState* sp = &s;
  for (int i = 0; i < 4; ++i) {
    ui::Control& b = picture_button(*s.form, name + "_" + std::to_string(i + 1), pics[i], vertical ? left : left + 28 * i,
                                    vertical ? top + 28 * i : top, tips[size_t(i)]);
    Move m = moves[i];
    b.on_click = [sp, m] {
      if (navig_move(sp->nalias, m)) sp->form->refresh();
    };
    s.buttons.push_back(&b);
  }
}
}  // namespace

// A column of eight picture buttons: four that move in the table and four for actions. Of the
// actions, the sixth button alone gets its handler here; the caller reaches the others through
// button().
qb_navigv::qb_navigv(ui::Form& form, QbProc& qb, const std::string& name, int left, int top)
    : s_(std::make_shared<ButState>()) {
  s_->form = &form;
  s_->qb = &qb;
  move_buttons(*s_, name, left, top, true,
               {"Skok na první řádek", "Skok o řádek nahoru", "Skok o řádek dolů", "Skok na poslední řádek"});
  const char* tips[] = {"Vložit novou položku", "Zrušit aktuální položku", "Tisk sestavy", "Zobrazit pomůcku"};
  const char* pics[] = {"new.bmp", "delete.bmp", "print.bmp", "help.bmp"};
  for (int i = 0; i < 4; ++i) {
    ui::Control& b = picture_button(form, name + "_" + std::to_string(i + 5), pics[i], left, top + 28 * (i + 4), tips[i]);
    s_->buttons.push_back(&b);
  }
  auto keep = s_;
  // Index 5 is button 6, the delete button. Its handler shares ownership of the state that the
  // move buttons only point to.
  s_->buttons[5]->on_click = [keep] { qb_navigv::delete_state(*keep); };
}

std::string& qb_navigv::nalias() const { return s_->nalias; }
// n counts from 1; a number outside the column makes at() throw std::out_of_range.
ui::Control& qb_navigv::button(int n) const { return *s_->buttons.at(size_t(n - 1)); }
void qb_navigv::fmrefresh() const { s_->form->refresh(); }
void qb_navigv::delete_current() const { delete_state(*s_); }

// Deletes the current record after a question, under its lock. The form is repainted also when the
// answer was no, the lock was refused or the area stood at its end.
void qb_navigv::delete_state(ButState& s) {
  xb::WorkArea* w = table_of(s.nalias);
  if (!w) return;
  // The record lock that the delete button takes too.
  if (!w->eof() && s.qb->rlock(w->alias())) {
    try {
      if (s.qb->jistota("Vymazat aktuální položku ?", false)) {
        w->delete_record();
        // Steps off the deleted record. The position has then changed, so the locks are released
        // for the whole table and not for the current record.
        w->skip(1);
      }
    } catch (...) {
      w->table().unlock_all();
      throw;
    }
    w->table().unlock_all();
  }
  s.form->refresh();
}

qb_navigh::qb_navigh(ui::Form& form, const std::string& name, int left, int top) : s_(std::make_shared<ButState>()) {
  s_->form = &form;
  qb_container(form, name, left, top, 28 * 5, 26);
  // The buttons are placed in form coordinates over the container, which serves as their frame and
  // is not set as their parent.
  move_buttons(*s_, name, left, top, false,
               {"Skok na první řádek", "Skok o jeden nahoru", "Skok o jeden dolů", "Skok na poslední řádek."});
  ui::Control& exit = picture_button(form, name + "_5", "exit.bmp", left + 28 * 4, top, "");
  exit.is_cancel = true;
  // Comes after the four move buttons, so button(5) gives the exit button.
  s_->buttons.push_back(&exit);
}

std::string& qb_navigh::nalias() const { return s_->nalias; }
ui::Control& qb_navigh::button(int n) const { return *s_->buttons.at(size_t(n - 1)); }

}  // namespace qb_class
