// The composites of qb_get other than the path field.
#include <algorithm>
#include <cmath>

#include "engine/index.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_get.h"
#include "qb_class/qb_grid.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

// Puts boxes, labels and lists on a form and wires their handlers, so that masks, period limits,
// pair order and code look-ups are applied while the operator works. Composites add a container
// and make their controls its children. The form keeps the controls, while handlers share bounds
// or state through shared_ptr, so a handle object may go before its controls do. The period
// functions only compute; the spinner feeds them its value and bounds, and a pair chains its order
// check behind the spinner's handlers. The picker's handlers all work on one State, which leads
// from code look-up to open list and back.
std::string aucet_mask(const xb::Value& pocetau) {
  if (pocetau.is_number()) {
    double n = pocetau.as_double();
    // The floor test sends fractions to the default mask: 2.5 gives "99999", as do 0 and 6, while
    // 1 gives four nines and 5 gives eight.
    if (n >= 1 && n <= 5 && n == std::floor(n)) return std::string(size_t(3 + int(n)), '9');
  }
  return "99999";
}

// The ranges are plain ASCII, so a space, punctuation or an accented letter gives false.
bool heslo_accepts(int key) {
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z')) return true;
  switch (key) {
    case 1: case 4: case 5: case 6: case 7: case 9: case 13: case 19: case 22: case 24: case 27: case 127:
      return true;
    default: return false;
  }
}

namespace {
// The returned reference is to the control held by the form; composites keep its address in their
// handlers, so the control must stay where it is.
ui::Control& masked(ui::Form& form, const std::string& name, const std::string& mask, int left, int top, int width,
                    int height) {
  ui::Control& c = qb_tbox(form, name, left, top, width, height);
  c.input_mask = mask;
  return c;
}
}  // namespace

ui::Control& qb_ucet(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  return masked(form, name, "99999", left, top, width, height);
}

ui::Control& qb_aucet(ui::Form& form, const std::string& name, const xb::Value& pocetau, int left, int top,
                      int width, int height) {
  return masked(form, name, aucet_mask(pocetau), left, top, width, height);
}

ui::Control& qb_vars(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  ui::Control& c = masked(form, name, "9999999999", left, top, width, height);
  c.select_on_entry = true;
  return c;
}

ui::Control& qb_rok(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  return masked(form, name, "9999", left, top, width, height);
}

ui::Control& qb_text(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  return qb_tbox(form, name, left, top, width, height);
}

ui::Control& qb_heslo(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  ui::Control& c = qb_tbox(form, name, left, top, width, height);
  c.password = true;
  c.max_length = 10;
  // A true result from on_key means the key has been dealt with and goes no further, hence the
  // negation.
  c.on_key = [](int key) { return !heslo_accepts(key); };
  return c;
}

ui::Control& qb_edit(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  qb_container(form, name, left, top, width, height);
  ui::Control& l = qb_label(form, name + "_label", "Poznámka", 0, 0, width, 16);
  l.parent = name;
  // The box starts under the 16-high label with a gap of 2 and takes the rest: height 100 gives
  // 82. It never gets lower than 20, even in a small container.
  ui::Control& e = qb_editbox(form, name + "_edit", 0, 18, width, std::max(20, height - 18));
  e.parent = name;
  return e;
}

ui::Control& qb_cena(ui::Form& form, const std::string& name, int left, int top) {
  qb_container(form, name, left, top, 150, 22);
  ui::Control& c = masked(form, name + "_cena", "9 999 999 999.99", 0, 0, 120, 22);
  c.parent = name;
  // A numeric start value makes the box edit a number with two decimals, in step with its mask,
  // and not a text.
  c.own = xb::Value::Number(0, 2);
  ui::Control& l = qb_label(form, name + "_label", "Kč", 124, 3, 24, 16);
  l.parent = name;
  return c;
}

// --- Periods ---

namespace {
// A bound is either a month number or a full period, told apart by size alone: 12 limits the month
// in each year, 202412 is one fixed limit.
bool absolute(double b) { return b > 100; }
int year_of(double p) { return int(std::floor(p / 100)); }
// Rounds before taking the remainder, so a double just below 202403 still gives month 3.
int month_of(double p) { return int(std::lround(p)) % 100; }
// Reduces either form of bound to its month: 202406 gives 6 and 6 stays 6.
int month_part(double b) { return absolute(b) ? month_of(b) : int(b); }
}  // namespace

// With month bounds 1 and 12, 202412 becomes 202501. With obd_max 202506 the same step is taken,
// but 202506 stays put, and a value below a full obd_min jumps up to it.
double obdobi_up(double v, const PeriodBounds& b) {
  const int y = year_of(v), m = month_of(v);
  if (absolute(b.obd_max)) {
    if (v < b.obd_min) return b.obd_min;
    if (v >= b.obd_max) return b.obd_max;
    // The year turns only when the limit lies in a later year; otherwise the result is the limit
    // itself, so the step can't pass it.
    if (m >= 12) return year_of(b.obd_max) > y ? (y + 1) * 100 + 1 : b.obd_max;
    return v + 1;
  }
  // A month bound restarts the next year at the month of obd_min, so bounds 3 and 10 take 202410
  // to 202503.
  if (m >= b.obd_max) return (y + 1) * 100 + month_part(b.obd_min);
  return v + 1;
}

double obdobi_down(double v, const PeriodBounds& b) {
  const int y = year_of(v), m = month_of(v);
  // A nonzero obd_poc is the value reached by stepping down from a full obd_min. With obd_min
  // 202401 and obd_poc 202400, 202401 steps to 202400 and a further step stays there.
  const double floor_value = b.obd_poc != 0 ? b.obd_poc : b.obd_min;
  if (absolute(b.obd_min)) {
    if (v <= b.obd_min) return floor_value;
    if (m <= 1) return y > year_of(b.obd_min) ? (y - 1) * 100 + 12 : floor_value;
    return v - 1;
  }
  if (m <= b.obd_min) return (y - 1) * 100 + month_part(b.obd_max);
  // A month typed beyond the bound drops straight to it: with obd_max 6, 202409 becomes 202406 and
  // not 202408.
  if (m > month_part(b.obd_max) && !absolute(b.obd_max)) return y * 100 + b.obd_max;
  return v - 1;
}

// The upper limit is applied before the lower one, so the lower one wins if they contradict each
// other. With months 1 to 12, 202415 becomes 202412 and 202400 becomes 202401.
double obdobi_leave(double v, const PeriodBounds& b) {
  const int y = year_of(v), m = month_of(v);
  if (absolute(b.obd_max)) {
    if (v > b.obd_max) v = b.obd_max;
  } else if (m > b.obd_max) {
    v = y * 100 + b.obd_max;
  }
  // Year and month are taken again because the value may have been cut. With obd_max 202506 and
  // obd_min 1, a typed 202700 is now 202506; the old parts would turn it into 202701, over the
  // limit.
  const int y2 = year_of(v), m2 = month_of(v);
  if (absolute(b.obd_min)) {
    if (v < b.obd_min) v = b.obd_min;
  } else if (m2 < b.obd_min) {
    v = y2 * 100 + b.obd_min;
  }
  (void)m;
  return v;
}

// Month bounds can't be expressed as one range, so they leave 0 to 210012 and are enforced by the
// steps and on leaving. Only full periods narrow the range, with obd_poc kept reachable at the
// lower end.
void obdobi_range(const PeriodBounds& b, double* lo, double* hi) {
  *lo = 0;
  *hi = 210012;
  if (absolute(b.obd_max)) *hi = b.obd_max;
  if (absolute(b.obd_min)) *lo = b.obd_poc != 0 ? b.obd_poc : b.obd_min;
}

qb_obdobi::qb_obdobi(ui::Form& form, const std::string& name, int left, int top, int width, int height)
    : c_(&form.add(ui::ControlKind::kSpinner, name, "", left, top, width, height)),
      b_(std::make_shared<PeriodBounds>()),
      after_(std::make_shared<std::function<void()>>()) {
  c_->input_mask = "9999/99";
  c_->own = xb::Value::Number(0, 0);
  ui::Control* c = c_;
  // The handlers hold the shared bounds and callback, not this object, so later changes through
  // any handle reach them and the handle may be destroyed.
  auto b = b_;
  auto after = after_;
  auto set = [c](double v) {
    xb::Value n = xb::Value::Number(v, 0);
    // Carries over the width of the present value, which a fresh number would lose.
    n.width = c->value().width;
    c->set_value(n);
  };
  auto step = [c, b, after, set](bool up) {
    double v = c->value().as_double();
    set(up ? obdobi_up(v, *b) : obdobi_down(v, *b));
    // Runs once the new value is in the control, so the callback sees the result of the step.
    if (*after) (*after)();
  };
  c_->on_spin_up = [step] { step(true); };
  c_->on_spin_down = [step] { step(false); };
  // The range is worked out at each entry, so bounds changed after construction count from the
  // next entry on.
  c_->on_when = [c, b] {
    obdobi_range(*b, &c->spin_min, &c->spin_max);
    return true;
  };
  c_->on_valid = [c, b, set] {
    double v = c->value().as_double();
    double w = obdobi_leave(v, *b);
    // Writes only a corrected value; one within the bounds is left untouched.
    if (w != v) set(w);
    return true;
  };
}

// --- Pairs and intervals ---

qb_pair::qb_pair(ui::Form& form, PairKind kind, const std::string& name, int left, int top) {
  const bool interval = kind == PairKind::kSel2Dat || kind == PairKind::kSel2Tbox || kind == PairKind::kSel2Obd;
  int x = 0;
  qb_container(form, name, left, top, 300, 24);
  if (interval) {
    int_ = &qb_cbx(form, name + "_int", "Interval:", 0, 2, 70, 20);
    int_->parent = name;
    x = 74;
  }
  // Makes one value box at the given offset inside the container. The dates and numbers of the
  // interval kinds get a typed start value, which the order check needs, as it compares only
  // values of equal type.
  auto make = [&](const std::string& n, int at) -> ui::Control* {
    ui::Control* c = nullptr;
    switch (kind) {
      case PairKind::k2Vars: c = &qb_vars(form, n, at, 0); break;
      case PairKind::k2Rok: c = &qb_rok(form, n, at, 0); break;
      case PairKind::k2Datum: c = &qb_datum(form, n, at, 0, 80, 22); break;
      case PairKind::kSel2Dat:
        c = &qb_tbox(form, n, at, 0, 80, 22);
        c->own = xb::Value::Date(0);
        break;
      case PairKind::kSel2Tbox:
        c = &masked(form, n, "9999999999", at, 0, 90, 22);
        c->own = xb::Value::Number(0, 0);
        break;
      case PairKind::k2Obdobi:
      case PairKind::kSel2Obd: {
        // The spinner handle is local and ends here; its bounds live on in od_b_ or do_b_ and in
        // the handlers.
        qb_obdobi o(form, n, at, 0);
        (n == name + "_od" ? od_b_ : do_b_) = o.bounds_ptr();
        c = &o.control();
        break;
      }
    }
    c->parent = name;
    return c;
  };
  // The first box must exist before the dash and the second box are placed, as both offsets use
  // its width. For k2Rok, 50 wide, the dash is at 54 and the second box at 64.
  od_ = make(name + "_od", x);
  ui::Control& dash = qb_label(form, name + "_pomlcka", "-", x + od_->width + 4, 3, 8, 16);
  dash.parent = name;
  do_ = make(name + "_do", x + od_->width + 14);
  ui::Control* a = od_;
  ui::Control* b = do_;
  // Values of different types are never out of order, and neither is a pair with an empty second
  // date, so an open end is not overwritten.
  auto greater = [](const xb::Value& x, const xb::Value& y) {
    if (x.type != y.type) return false;
    if (x.is_number()) return x.as_double() > y.as_double();
    if (x.type == xb::Type::Date) return !y.empty_date() && x.i64 > y.i64;
    return false;
  };
  // A pair of years gets no order check; its two boxes are independent.
  if (kind != PairKind::k2Rok) {
    // Raises the second value to the first: 5 and 3 become 5 and 5.
    auto keep_first = [a, b, greater] {
      if (greater(a->value(), b->value())) b->set_value(a->value());
    };
    // Lowers the first value to the second: 5 and 3 become 3 and 3, so the box just left keeps
    // what was typed.
    auto keep_second = [a, b, greater] {
      if (greater(a->value(), b->value())) a->set_value(b->value());
    };
    // Runs the earlier handler first, so a spinner's limits are applied before the order is
    // compared. The order step runs even if that handler refuses, and its answer is what counts.
    // The earlier handler is copied, since the result replaces it in the same field.
    auto chain = [](std::function<bool()> prev, std::function<void()> f) {
      return [prev, f] {
        bool ok = prev ? prev() : true;
        f();
        return ok;
      };
    };
    if (kind == PairKind::kSel2Obd) {
      // After each arrow step.
      auto chain_step = [](std::function<void()> prev, std::function<void()> f) {
        return [prev, f] {
          if (prev) prev();
          f();
        };
      };
      a->on_spin_up = chain_step(a->on_spin_up, keep_first);
      a->on_spin_down = chain_step(a->on_spin_down, keep_first);
      b->on_spin_up = chain_step(b->on_spin_up, keep_second);
      b->on_spin_down = chain_step(b->on_spin_down, keep_second);
    } else if (kind == PairKind::k2Vars) {
      // When the focus leaves the pair: the second follows the first.
      a->on_valid = chain(a->on_valid, keep_first);
      b->on_valid = chain(b->on_valid, keep_first);
    } else {
      a->on_valid = chain(a->on_valid, keep_first);
      b->on_valid = chain(b->on_valid, keep_second);
      // The dates and periods check their order whenever they are shown again.
      if (kind == PairKind::k2Datum || kind == PairKind::k2Obdobi) form.on_refresh.push_back(keep_first);
    }
  }
  if (int_) {
    ui::Control* box = int_;
    auto apply = [a, b, box] {
      a->enabled = box->checked();
      b->enabled = box->checked();
    };
    // Applied at once so that both boxes match the tick before the first click.
    apply();
    ui::Form* f = &form;
    box->on_click = [apply, f] {
      apply();
      f->refresh();
    };
    // Enter toggles the box, with the same effect.
    box->on_key = [f, box](int key) {
      if (key != ui::kKeyEnter) return false;
      f->toggle(*box);
      return true;
    };
  }
}

// --- Code-and-name picker ---

struct qb_vyberc::State {
  ui::Form* form = nullptr;
  QbProc* qb = nullptr;
  ui::Control* box = nullptr;
  ui::Control* cis = nullptr;
  ui::Control* naz = nullptr;
  std::shared_ptr<qb_grid> tbl;
  std::string alias, cfield, nfield;
  bool cpovolnuly = false;
  int expup = 0, expdn = 100;
  // Place and height of the container while the list is closed; opening computes from these and
  // closing restores them.
  int closed_top = 0, closed_height = 0;
  bool open = false;
  bool escaped = false;  // the code box was left by Esc
  // The work area selected before the list was opened and its record, 0 if that area had no table.
  int before_area = 0;
  uint32_t before_recno = 0;
};

namespace {

// Found by alias at each call, so the code list may be opened or closed at any time; null when it
// is not in use, which callers must check.
xb::WorkArea* code_list(qb_vyberc::State& s) {
  xb::WorkArea* w = current_session().find(s.alias);
  return w && w->used() ? w : nullptr;
}

// Seeks the code in the code list's order; true for an exact match. With
// near the pointer stops at the nearest following code.
bool seek_code(qb_vyberc::State& s, bool near) {
  xb::WorkArea* w = code_list(s);
  if (!w) return false;
  xb::Value code = s.cis->value();
  if (code.type == xb::Type::Char)
    while (!code.str.empty() && code.str.back() == ' ') code.str.pop_back();
  int f = w->table().field_index(s.cfield);
  // The code box may hold text, but a numeric field needs a numeric key: "00012" is sought as 12.
  if (f >= 0 && w->table().fields()[size_t(f)].type == 'N' && code.type == xb::Type::Char)
    code = xb::Value::Number(std::atof(code.str.c_str()), 0);
  return xb::seek(*w, code, {}, near);
}

// Fills the name box from the record of the present code, or blanks it when there is no exact
// match. Without a code list nothing changes.
void look_up(qb_vyberc::State& s) {
  xb::WorkArea* w = code_list(s);
  if (!w) return;
  uint32_t here = w->recno();
  bool at_eof = w->eof();
  bool exact = seek_code(s, true);
  s.naz->set_value(exact ? w->get(s.nfield) : xb::Value::Char(""));
  // The pointer stays where the look-up left it only while the list is open.
  if (!s.open) {
    // A pointer at the end or on no valid record can't be restored by number, so the end state is
    // set instead.
    if (at_eof || here < 1 || here > w->table().record_count()) w->set_eof();
    else w->go(here);
  }
}

void close_list(qb_vyberc::State& s) {
  s.tbl->control().visible = false;
  s.tbl->control().tab_stop = false;
  s.box->top = s.closed_top;
  s.box->height = s.closed_height;
  s.cis->visible = true;
  s.naz->visible = true;
  // Cleared before the look-up, which then puts the list's pointer back instead of leaving it on
  // the code.
  s.open = false;
  if (s.cis->value().is_empty() && s.cpovolnuly) s.naz->set_value(xb::Value::Char(""));
  else look_up(s);
  xb::Session& ses = current_session();
  ses.select(s.before_area);
  xb::WorkArea& w = ses.current();
  // The record is checked against the present count, as the table may have changed while the list
  // was open; 0 means there is nothing to go back to.
  if (w.used() && s.before_recno >= 1 && s.before_recno <= w.table().record_count()) w.go(s.before_recno);
  s.form->refresh();
}

// Remembers the current area and record first, then hides the two boxes and lets the grid fill the
// enlarged container. Does nothing without a code list.
void open_list(qb_vyberc::State& s) {
  xb::WorkArea* list = code_list(s);
  if (!list) return;
  xb::Session& ses = current_session();
  s.before_area = ses.current_number();
  s.before_recno = ses.current().used() ? ses.current().recno() : 0;
  s.cis->visible = false;
  s.naz->visible = false;
  // Moves up by expup but not above 10, unless the box already lies higher: closed_top 50 with
  // expup 30 gives 20, closed_top 30 gives 10.
  int top = s.closed_top - s.expup < 10 ? std::min(10, s.box->top) : s.closed_top - s.expup;
  s.box->top = top;
  // Cuts the height to end 10 above the form's lower edge when the extended box would not fit.
  // From closed_top 50, top 20, height 22 and expdn 100 the box gets 152; in a form 150 high it
  // gets 120.
  if (top + s.closed_height + s.expdn + s.expup > s.form->height - 10) s.box->height = s.form->height - top - 10;
  else s.box->height = s.closed_top - top + s.closed_height + s.expdn;
  ui::Control& g = s.tbl->control();
  g.left = 0;
  g.top = 0;
  g.width = s.box->width;
  g.height = s.box->height;
  auto& cols = s.tbl->column_list();
  if (cols.size() >= 2) {
    // The first column takes the code box's width, so codes appear where the hidden box was.
    cols[0].width = s.cis->width;
    cols[1].width = std::max(20, s.naz->width - 20);
  }
  g.tab_stop = true;
  g.visible = true;
  // Set before the focus moves, because look_up and the grid's on_valid act on it.
  s.open = true;
  s.tbl->reset();
  s.form->set_focus(g.name);
  s.form->refresh();
}

}  // namespace

qb_vyberc::qb_vyberc(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width, int height)
    : s_(std::make_shared<State>()) {
  State& s = *s_;
  s.form = &form;
  s.qb = &qb;
  s.box = &qb_container(form, name, left, top, width, height);
  s.closed_top = top;
  s.closed_height = height;
  s.cis = &masked(form, name + "_cis", "99999", 0, 0, 60, height);
  s.cis->parent = name;
  s.naz = &qb_tbox(form, name + "_naz", 60, 0, width - 60, height);
  s.naz->parent = name;
  s.naz->read_only = true;
  s.naz->tab_stop = false;
  // Refuses the focus however it comes; tab_stop alone covers only the Tab order.
  s.naz->on_when = [] { return false; };
  s.tbl = qb_grid::add(form, qb, name + "_tbl", "", 0, 0, width, height);
  s.tbl->control().parent = name;
  s.tbl->control().visible = false;
  s.tbl->control().tab_stop = false;
  s.tbl->show_headers = false;
  s.tbl->grid_lines = false;
  s.tbl->row_height = 18;
  s.tbl->xx_ZAKAZ_SLOUPCU = true;
  // Each handler shares the State, so the picker works on after the qb_vyberc object is gone.
  std::shared_ptr<State> keep = s_;
  s.cis->on_key = [keep](int key) {
    // Every key rewrites the flag, so only an Esc pressed last counts. The false result lets the
    // key take its normal course.
    keep->escaped = key == ui::kKeyEsc;
    return false;
  };
  s.cis->on_valid = [keep] {
    bool esc = keep->escaped;
    // Cleared before the check, so one Esc excuses one leave only.
    keep->escaped = false;
    qb_vyberc::cis_valid_state(*keep, esc);
    return true;
  };
  s.cis->on_dbl_click = [keep] { open_list(*keep); };
  ui::Control& g = s.tbl->control();
  g.on_key = [keep](int key) {
    if (key != ui::kKeyEnter) return false;
    qb_vyberc::pick_state(*keep, true);
    return true;
  };
  g.on_dbl_click = [keep] { qb_vyberc::pick_state(*keep, false); };
  g.on_valid = [keep] {
    // Leaving the grid closes the list, but after a pick it is already closed and must not be
    // closed twice.
    if (keep->open) close_list(*keep);
    return true;
  };
}

std::string& qb_vyberc::Alias() const { return s_->alias; }
std::string& qb_vyberc::cfield() const { return s_->cfield; }
std::string& qb_vyberc::nfield() const { return s_->nfield; }
bool& qb_vyberc::cpovolnuly() const { return s_->cpovolnuly; }
int& qb_vyberc::expup() const { return s_->expup; }
int& qb_vyberc::expdn() const { return s_->expdn; }
ui::Control& qb_vyberc::container() const { return *s_->box; }
ui::Control& qb_vyberc::cis() const { return *s_->cis; }
ui::Control& qb_vyberc::naz() const { return *s_->naz; }
qb_grid& qb_vyberc::tbl() const { return *s_->tbl; }
bool qb_vyberc::is_open() const { return s_->open; }

void qb_vyberc::rejstrik(bool open) const {
  State& s = *s_;
  prepare(s);
  if (open) open_list(s);
  else close_list(s);
}

void qb_vyberc::nazev() const { look_up(*s_); }
void qb_vyberc::cis_valid(bool escaped) const { cis_valid_state(*s_, escaped); }
void qb_vyberc::pick(bool enter) const { pick_state(*s_, enter); }

// The list shows the code list's first two fields.
void qb_vyberc::prepare(State& s) {
  if (!s.tbl->column_list().empty() && s.tbl->record_source() == s.alias) return;
  xb::WorkArea* w = code_list(s);
  if (!w) return;
  s.tbl->set_record_source(s.alias);
  s.tbl->column_list().clear();
  for (int i = 0; i < std::min(2, w->table().field_count()); ++i)
    s.tbl->add_column(s.alias + "." + w->table().fields()[size_t(i)].name, "", 0);
}

void qb_vyberc::cis_valid_state(State& s, bool escaped) {
  if (escaped) return;
  prepare(s);
  xb::Value code = s.cis->value();
  if (code.is_empty()) {
    if (!s.cpovolnuly) close_list(s);
    else s.naz->set_value(xb::Value::Char(""));
    return;
  }
  bool exact = seek_code(s, true);
  if (!exact) {
    // Opens at the nearest following code, where the seek stopped.
    xb::WorkArea* w = code_list(s);
    // The record is noted before opening, as resetting the grid may move the pointer; 0 stands for
    // no list or no following code.
    uint32_t at = w && !w->eof() ? w->recno() : 0;
    open_list(s);
    if (w && at) w->go(at);
  }
  // After an exact match the pointer is already on the record, so the look-up returns it there.
  // With the list open, it stops at the nearest code and the name is blank.
  look_up(s);
  s.form->refresh();
}

// Reads the code before closing, since closing can move the pointer, and stores it in the box
// before closing, since the look-up there takes the name from it. At the end of the list nothing
// is picked and the list stays open.
void qb_vyberc::pick_state(State& s, bool enter) {
  xb::WorkArea* w = code_list(s);
  if (!w || w->eof()) return;
  xb::Value v = w->get(s.cfield);
  if (v.type == xb::Type::Char)
    while (!v.str.empty() && v.str.back() == ' ') v.str.pop_back();
  // The box gets text whatever the field's type; seek_code turns it back into a number for a
  // numeric field.
  s.cis->set_value(v.type == xb::Type::Char ? v : xb::Value::Char(ui::value_text(v)));
  close_list(s);
  if (enter) s.form->set_focus(next_control(s));
}

std::string qb_vyberc::next_control(State& s) {
  // The control after the picker in the form's order that takes the focus.
  bool after = false;
  for (ui::Control& c : s.form->controls()) {
    if (&c == s.box) {
      after = true;
      continue;
    }
    // The picker's own children are skipped, or its code box would be the first hit. The search
    // does not wrap: with nothing suitable further on, the focus goes to the code box.
    if (after && c.parent != s.box->name && c.tab_stop && c.interactive()) return c.name;
  }
  return s.cis->name;
}

}  // namespace qb_class
