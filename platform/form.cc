/*
 * Holds the controls of a form and turns the view's events into value changes and handler calls. A
 * session starts with begin(), which attaches the view, and finishes with end(). Event methods
 * first check that the form is not released and the control can take the event, then store the
 * value, then call the handler through run() or run_bool(). An exception from a handler is kept in
 * error_, releases the form and is thrown again by end(), so it does not pass through the view.
 */
#include "platform/form.h"

#include <algorithm>
#include <cctype>

#include "platform/ui.h"

namespace ui {

const char* control_kind_name(ControlKind k) {
  switch (k) {
    case ControlKind::kLabel: return "label";
    case ControlKind::kTextBox: return "text";
    case ControlKind::kEditBox: return "edit";
    case ControlKind::kCheckBox: return "check";
    case ControlKind::kComboBox: return "combo";
    case ControlKind::kButton: return "button";
    case ControlKind::kPath: return "path";
    case ControlKind::kSpinner: return "spinner";
    case ControlKind::kListBox: return "list";
    case ControlKind::kOptionGroup: return "options";
    case ControlKind::kCommandGroup: return "buttons";
    case ControlKind::kPageFrame: return "pages";
    case ControlKind::kGrid: return "grid";
    case ControlKind::kImage: return "image";
    case ControlKind::kShape: return "shape";
    case ControlKind::kLine: return "line";
    case ControlKind::kHyperlink: return "link";
    case ControlKind::kContainer: return "container";
    case ControlKind::kToolbar: return "toolbar";
    case ControlKind::kTimer: return "timer";
  }
  return "?";
}

// Folds case byte by byte, so in the C locale letters outside ASCII match only when written alike.
static bool iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

void Control::set_value(const xb::Value& v) {
  if (binding) {
    // A binding without a setter drops the value; own is not used while a binding exists.
    if (binding.set) binding.set(v);
  } else {
    own = v;
  }
}

std::string Control::text() const { return value_text(value(), input_mask); }

// A number counts as checked when not zero; text and other types count as unchecked.
bool Control::checked() const {
  xb::Value v = value();
  if (v.type == xb::Type::Logical) return v.logical();
  if (v.is_number()) return v.as_double() != 0;
  return false;
}

int Control::combo_index() const {
  xb::Value v = value();
  if (v.is_number()) {
    // Numeric values count items from 1: value 3 is index 2, and 0 means nothing chosen.
    int i = int(v.as_double()) - 1;
    return i >= 0 && i < int(items.size()) ? i : -1;
  }
  std::string s = value_text(v);
  // Both sides go through value_text, so they are compared in the same form; of duplicate items
  // the first wins.
  for (size_t i = 0; i < items.size(); ++i)
    if (value_text(xb::Value::Char(items[i])) == s) return int(i);
  return -1;
}

Control& Form::add(ControlKind kind, const std::string& name, const std::string& cap, int left,
                   int top, int w, int h) {
  Control& c = controls_.emplace_back();
  c.kind = kind;
  c.name = name;
  c.caption = cap;
  c.left = left;
  c.top = top;
  c.width = w;
  c.height = h;
  // These kinds are left out of the tab order by default.
  switch (kind) {
    case ControlKind::kLabel:
    case ControlKind::kImage:
    case ControlKind::kShape:
    case ControlKind::kLine:
    case ControlKind::kContainer:
    case ControlKind::kToolbar:
    case ControlKind::kTimer:
    case ControlKind::kHyperlink: c.tab_stop = false; break;
    default: break;
  }
  // The initial value also sets the type: edit_text() parses typed text like the current value,
  // and choose() stores a number or an item's text by it. Here the first item or page starts
  // selected, while a combo box starts at 0, with none.
  if (kind == ControlKind::kListBox || kind == ControlKind::kOptionGroup ||
      kind == ControlKind::kCommandGroup || kind == ControlKind::kPageFrame)
    c.own = xb::Value::Number(1, 0);
  if (kind == ControlKind::kCheckBox) c.own = xb::Value::Logical(false);
  if (kind == ControlKind::kTextBox || kind == ControlKind::kEditBox || kind == ControlKind::kPath)
    c.own = xb::Value::Char("");
  if (kind == ControlKind::kSpinner) c.own = xb::Value::Number(0);
  if (kind == ControlKind::kComboBox) c.own = xb::Value::Number(0);
  return c;
}

Control* Form::find(const std::string& name) {
  for (Control& c : controls_)
    if (iequal(c.name, name)) return &c;
  return nullptr;
}

// Tries the name first, then the exact caption, then the caption without regard to case, so a
// looser match cannot hide a closer one.
Control* Form::find_any(const std::string& key) {
  if (Control* c = find(key)) return c;
  for (Control& c : controls_)
    if (c.caption == key) return &c;
  for (Control& c : controls_)
    if (iequal(c.caption, key)) return &c;
  return nullptr;
}

Control* Form::default_button() {
  for (Control& c : controls_)
    if (c.kind == ControlKind::kButton && c.is_default && c.interactive()) return &c;
  return nullptr;
}

Control* Form::cancel_button() {
  for (Control& c : controls_)
    if (c.kind == ControlKind::kButton && c.is_cancel && c.interactive()) return &c;
  return nullptr;
}

void Form::release() {
  if (released_) return;
  // Set before the view is closed, so a release() called again from there returns at once and
  // closed_by_ keeps its first value.
  released_ = true;
  closed_by_ = acting_;
  if (view_) view_->close();
}

void Form::refresh() {
  // Once one of these throws, run() skips the remaining ones.
  for (const auto& f : on_refresh) run(f);
  if (view_) view_->refresh();
}

void Form::set_focus(const std::string& name) {
  focus_request_ = name;
  if (view_) view_->set_focus(name);
}

std::string Form::take_focus_request() {
  std::string s;
  // Swapping empties the request, so it is handed out once.
  s.swap(focus_request_);
  return s;
}

void Form::begin(FormView* view) {
  // The view and the cleared state must be in place before on_init, which may already call
  // release() or set_focus().
  view_ = view;
  released_ = false;
  error_ = nullptr;
  focus_request_.clear();
  acting_.clear();
  closed_by_.clear();
  if (on_init) run(on_init);
}

void Form::end() {
  // Detached before the throw, so the form does not keep a pointer to a view that has finished.
  view_ = nullptr;
  if (error_) {
    std::exception_ptr e = error_;
    error_ = nullptr;
    std::rethrow_exception(e);
  }
}

void Form::run(const std::function<void()>& f) {
  // While an error is held no further handler runs; the form is only waiting for end().
  if (!f || error_) return;
  try {
    f();
  } catch (...) {
    error_ = std::current_exception();
    release();
  }
}

bool Form::run_bool(const std::function<bool()>& f) {
  if (!f) return true;
  if (error_) return true;
  // Stays true when the handler throws, so a failing on_valid or on_close_box does not hold the
  // operator in a form that is closing.
  bool r = true;
  try {
    r = f();
  } catch (...) {
    error_ = std::current_exception();
    release();
  }
  return r;
}

bool Form::enter(Control& c) {
  if (!c.interactive() || released_) return false;
  return run_bool(c.on_when);
}

bool Form::leave(Control& c) {
  // A released form lets go of any control without validation.
  if (released_) return true;
  return run_bool(c.on_valid);
}

bool Form::edit_text(Control& c, const std::string& text) {
  if (!c.interactive() || c.read_only || released_) return false;
  if (c.kind == ControlKind::kComboBox || c.kind == ControlKind::kListBox ||
      c.kind == ControlKind::kOptionGroup) {
    // Text is accepted only if it equals an item exactly, even when choose() then finds nothing to
    // change.
    for (size_t i = 0; i < c.items.size(); ++i)
      if (c.items[i] == text) {
        choose(c, int(i));
        return true;
      }
    return false;
  }
  if (c.kind == ControlKind::kCheckBox) {
    xb::Value b;
    if (!parse_value_text(text, xb::Value::Logical(false), {}, &b)) return false;
    // Goes through toggle() so that on_change and on_click run as for a mouse click.
    if (b.logical() != c.checked()) toggle(c);
    return true;
  }
  xb::Value like = c.value();
  std::string t = text;
  if (c.max_length > 0) {
    // Characters, not bytes: a UTF-8 letter is never cut in two.
    size_t at = 0;
    // Each step takes a lead byte and its continuation bytes: with max_length 2, "kůň" is cut to
    // "ků", 3 bytes.
    for (int n = 0; at < t.size() && n < c.max_length; ++n) {
      ++at;
      while (at < t.size() && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) ++at;
    }
    t.resize(at);
  }
  xb::Value v;
  if (!parse_value_text(t, like, c.input_mask, &v)) return false;
  // Limits apply only when min is below max. A typed value outside them is refused, where spin()
  // clamps.
  if (c.kind == ControlKind::kSpinner && c.spin_min < c.spin_max && v.is_number()) {
    double d = v.as_double();
    if (d < c.spin_min || d > c.spin_max) return false;
  }
  // Value equality ignores width, so it is compared separately. An unchanged value is accepted
  // without on_change.
  if (v == like && v.width == like.width) return true;
  c.set_value(v);
  run(c.on_change);
  return true;
}

void Form::edit_value(Control& c, const xb::Value& v) {
  if (!c.interactive() || c.read_only || released_) return;
  if (v == c.value()) return;
  c.set_value(v);
  run(c.on_change);
}

void Form::toggle(Control& c) {
  if (!c.interactive() || c.read_only || released_ || c.kind != ControlKind::kCheckBox) return;
  xb::Value v = c.value();
  bool now = !c.checked();
  // A numeric box stays numeric, 1 or 0, with its decimals and width.
  if (v.is_number()) {
    xb::Value n = xb::Value::Number(now ? 1 : 0, v.dec);
    n.width = v.width;
    c.set_value(n);
  } else {
    c.set_value(xb::Value::Logical(now));
  }
  run(c.on_change);
  run(c.on_click);
}

void Form::choose(Control& c, int index) {
  if (!c.interactive() || c.read_only || released_ || index < 0 || index >= int(c.items.size())) return;
  if (index == c.combo_index()) return;
  xb::Value v = c.value();
  // Keeps the value's type: a number gets the position from 1, otherwise the item's text is
  // stored.
  if (v.is_number()) c.set_value(xb::Value::Number(index + 1));
  else c.set_value(xb::Value::Char(c.items[size_t(index)]));
  run(c.on_change);
}

void Form::click(Control& c) {
  if (!c.interactive() || released_) return;
  // Set before the handler so that a release() inside it records this button in closed_by_.
  acting_ = c.caption.empty() ? c.name : c.caption;
  run(c.on_click);
  acting_.clear();
}

void Form::dbl_click(Control& c) {
  if (!c.interactive() || released_) return;
  run(c.on_dbl_click);
}

void Form::right_click(Control& c) {
  if (!c.enabled || !c.visible || released_) return;
  run(c.on_right_click);
}

bool Form::key(Control& c, int code) {
  // An empty on_key must be caught here: run() sees only the lambda, and the exception from
  // calling an empty function would close the form.
  if (!c.interactive() || released_ || !c.on_key) return false;
  bool swallowed = false;
  run([&] { swallowed = c.on_key(code); });
  return swallowed;
}

void Form::spin(Control& c, bool up) {
  if (!c.interactive() || c.read_only || released_) return;
  const std::function<void()>& f = up ? c.on_spin_up : c.on_spin_down;
  // A handler of its own replaces the stepping altogether.
  if (f) {
    run(f);
    return;
  }
  xb::Value v = c.value();
  double d = v.as_double() + (up ? c.spin_step : -c.spin_step);
  // With maximum 10 and step 5, 9 goes to 10; a further step up changes nothing, so edit_value()
  // skips on_change.
  if (c.spin_min < c.spin_max) d = std::min(std::max(d, c.spin_min), c.spin_max);
  xb::Value n = xb::Value::Number(d, v.dec);
  n.width = v.width;
  edit_value(c, n);
}

void Form::timer(Control& c) {
  if (released_ || c.interval_ms <= 0) return;
  run(c.on_timer);
}

void Form::mouse(Control& c, Mouse what, int x, int y) {
  if (!c.enabled || released_) return;
  const std::function<void(int, int)>& f =
      what == Mouse::kDown ? c.on_mouse_down : what == Mouse::kMove ? c.on_mouse_move : c.on_mouse_up;
  if (f) run([&] { f(x, y); });
}

void Form::choose_page(Control& c, int page) {
  if (!c.interactive() || released_ || page < 1 || page > int(c.items.size())) return;
  // The page shown is not chosen again, so on_change runs only on a real switch.
  if (int(c.value().as_double()) == page) return;
  c.set_value(xb::Value::Number(page, 0));
  run(c.on_change);
}

void Form::header_right_click(Control& c, int col) {
  if (!c.enabled || !c.visible || released_ || !c.grid) return;
  run([&] { c.grid->header_right_click(col); });
}

void Form::move_column(Control& c, int from, int to) {
  if (!c.enabled || released_ || !c.grid || from == to) return;
  run([&] { c.grid->move_column(from, to); });
}

void Form::cell_right_click(Control& c, int64_t row, int col) {
  if (!c.enabled || !c.visible || released_ || !c.grid) return;
  run([&] {
    // The cell is made current before its right-click handler; if activating throws, that handler
    // is skipped.
    c.grid->activate(row, col);
    c.grid->cell_right_click(row, col);
  });
}

void Form::activate_cell(Control& c, int64_t row, int col) {
  if (!c.enabled || released_ || !c.grid) return;
  run([&] { c.grid->activate(row, col); });
}

void Form::resize(int w, int h) {
  // An unchanged size is ignored; otherwise the new one is stored before on_resize, which can read
  // it.
  if (released_ || (w == width && h == height)) return;
  width = w;
  height = h;
  run(on_resize);
}

void Form::close_box() {
  if (released_) return;
  acting_ = "close box";
  // Without a handler run_bool() gives true and the form closes; a handler returning false keeps
  // it open.
  if (run_bool(on_close_box)) release();
  acting_.clear();
}

}  // namespace ui
