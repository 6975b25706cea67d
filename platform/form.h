// A modal form described without a toolkit. A presenter builds a Form
// (caption, size, controls with positions, flags, bound values and
// handlers) and hands it to Ui::show_form(); the view builds its widgets from
// the description, reports the operator's actions through the view-side
// methods below, and closes when the form is released.
//
// Every rule lives in the presenter's handlers; the views only call the
// view-side methods, which write the bound values and run the handlers.
// A handler that throws releases the form; show_form() rethrows the error to
// the presenter's caller once the view is closed.
//
// Threads: one thread at a time (see ui.h).
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/value.h"
#include "platform/grid.h"

namespace ui {

enum class ControlKind {
  kLabel,
  kTextBox,
  kEditBox,   // multi-line text
  kCheckBox,
  kComboBox,  // drop-down list: the operator picks, does not type
  kButton,
  kPath,      // label + text box + "..." button
  kSpinner,
  kListBox,       // items; value the 1-based number or the item text
  kOptionGroup,   // option buttons captioned by items; value the 1-based number
  kCommandGroup,  // buttons captioned by items; a click sets the value to its number
  kPageFrame,     // pages captioned by items; value the active page (1-based)
  kGrid,          // rows and columns of a GridSource
  kImage,         // picture file
  kShape,         // a frame (back_color, border)
  kLine,
  kHyperlink,     // a label that is clicked
  kContainer,     // holds the controls that name it as their parent
  kToolbar,
  kTimer,         // not shown; on_timer every interval_ms
};

// Key codes of the family for the keys that are not characters; a
// character's code is its Unicode code point.
enum Key : int {
  kKeyHome = 1,
  kKeyRight = 4,
  kKeyUp = 5,
  kKeyEnd = 6,
  kKeyDel = 7,
  kKeyTab = 9,
  kKeyEnter = 13,
  kKeyLeft = 19,
  kKeyIns = 22,
  kKeyDown = 24,
  kKeyEsc = 27,
  kKeyBackspace = 127,
};

const char* control_kind_name(ControlKind k);

// Where a control's value lives: a getter and a setter, or the control's
// own storage when unset.
struct Binding {
  std::function<xb::Value()> get;
  std::function<void(const xb::Value&)> set;
  // Binds to a value that outlives the form.
  static Binding To(xb::Value* v) {
    return {[v] { return *v; }, [v](const xb::Value& x) { *v = x; }};
  }
  explicit operator bool() const { return bool(get); }
};

class Control {
 public:
  std::string name;      // unique in the form, compared without case
  ControlKind kind = ControlKind::kLabel;
  std::string caption;   // label, check box, button; the path's label
  int left = 0, top = 0, width = 0, height = 0;  // pixels
  bool enabled = true;
  bool visible = true;
  bool tab_stop = true;
  bool read_only = false;
  bool select_on_entry = false;   // text boxes: select the content on entry
  bool password = false;          // text box shows '*'
  std::string tooltip;
  std::string input_mask;         // "9999/99", "9", "99.99.9999"
  int max_length = 0;             // text boxes, 0 = no limit
  std::vector<std::string> items; // combo and list box, option and command group, pages
  std::vector<std::string> item_pictures;  // list box: a picture file per item ("" none)
  bool bold = false;              // caption in bold
  std::string parent;             // container or page frame that holds it ("" the form)
  int page = 0;                   // the page (1-based) of a page frame parent
  std::string picture;            // image, picture buttons
  int fore_color = -1, back_color = -1;  // RGB numbers, -1 the view's default
  int interval_ms = 0;            // timer; 0 stops it
  std::shared_ptr<GridSource> grid;  // grid
  double spin_min = 0, spin_max = 0, spin_step = 1;  // spinner; min == max: no bounds
  bool is_default = false;        // button pressed by Enter
  bool is_cancel = false;         // button pressed by Escape
  std::string button_caption = "...";  // the path's picker button
  Binding binding;
  xb::Value own;                  // the value when there is no binding

  // Handlers of the presenter; any may be empty.
  std::function<void()> on_click;      // button; check box after toggling; path's "..."
  std::function<void()> on_dbl_click;  // text box, path text box
  std::function<bool()> on_when;       // focus about to enter; false refuses it
  std::function<bool()> on_valid;      // focus about to leave; false keeps it there
  std::function<void()> on_change;     // value changed by the operator
  std::function<void()> on_right_click;
  // A key pressed while the control has the focus; true swallows the key.
  std::function<bool(int key)> on_key;
  // Spinner arrows; when set they replace the spinner's own step.
  std::function<void()> on_spin_up, on_spin_down;
  std::function<void()> on_timer;
  // The left mouse button pressed on the control, the mouse moved while it
  // is held, and released; x and y in the form's pixels.
  std::function<void(int x, int y)> on_mouse_down, on_mouse_move, on_mouse_up;

  xb::Value value() const { return binding ? binding.get() : own; }
  void set_value(const xb::Value& v);
  // The value as text, through the input mask.
  std::string text() const;
  // Check box: a logical, or a number 0/1.
  bool checked() const;
  // Combo box: index into items (0-based), -1 when the value is none of them.
  // The bound value is either the item text or its 1-based number.
  int combo_index() const;
  bool interactive() const { return enabled && visible && kind != ControlKind::kLabel; }
};

// What a view offers the presenter while the form is shown.
class FormView {
 public:
  virtual ~FormView() = default;
  virtual void refresh() = 0;                        // re-read values and flags
  virtual void set_focus(const std::string& name) = 0;
  virtual void close() = 0;                          // the form was released
};

class Form {
 public:
  Form(std::string caption, int width, int height)
      : caption(std::move(caption)), width(width), height(height) {}
  virtual ~Form() = default;
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  std::string caption;
  int width, height;
  int left = 0, top = 0;          // used when not centred
  int back_color = -1;            // RGB number, -1 the view's default
  bool show_tips = true;          // tooltips shown
  bool centred = true;
  bool always_on_top = false;
  bool min_max_buttons = false;
  std::string icon_file;

  std::function<void()> on_init;       // once, before the form is shown
  std::function<bool()> on_close_box;  // close box; true (or unset) releases
  // Run by refresh() before the view shows the state again (controls that
  // keep rules between their values, as the ordered pairs).
  std::vector<std::function<void()>> on_refresh;
  // After the form's size changed (width and height are the new size).
  std::function<void()> on_resize;
  bool resizable = false;

  // Adds a control; the reference stays valid for the life of the form.
  Control& add(ControlKind kind, const std::string& name, const std::string& caption,
               int left, int top, int width, int height);
  Control* find(const std::string& name);
  // By name, else by caption (exact, then ignoring case).
  Control* find_any(const std::string& name_or_caption);
  std::deque<Control>& controls() { return controls_; }
  Control* default_button();
  Control* cancel_button();

  // --- Presenter side ---
  void release();
  bool released() const { return released_; }
  void refresh();
  void set_focus(const std::string& name);

  // --- View side ---
  // Starts a showing: clears the released state and runs on_init.
  void begin(FormView* view);
  // Ends a showing; rethrows an error that a handler raised.
  void end();
  // Focus enters c; false when its when-handler refuses.
  bool enter(Control& c);
  // Focus leaves c; false when its valid-handler keeps it.
  bool leave(Control& c);
  // Text typed into a text box, path, spinner or combo; false when it does
  // not parse for the bound value's type (nothing written).
  bool edit_text(Control& c, const std::string& text);
  // A new value from the view (spinner steps, etc.).
  void edit_value(Control& c, const xb::Value& v);
  // Check box clicked: flips, runs on_change then on_click.
  void toggle(Control& c);
  // Combo box: item index (0-based) chosen.
  void choose(Control& c, int index);
  // Button or path button pressed.
  void click(Control& c);
  void dbl_click(Control& c);
  void right_click(Control& c);
  // A key on c: true when the control swallowed it (the view then drops it).
  bool key(Control& c, int code);
  // Spinner arrow: on_spin_up/down, else a step of spin_step within bounds.
  void spin(Control& c, bool up);
  void timer(Control& c);
  enum class Mouse { kDown, kMove, kUp };
  void mouse(Control& c, Mouse what, int x, int y);
  // Page frame: the operator chose a page.
  void choose_page(Control& c, int page);
  // Grid: right-click on the header of the visible column col.
  void header_right_click(Control& c, int col);
  // Grid: a column dragged to another place.
  void move_column(Control& c, int from, int to);
  // Grid: right-click on a cell.
  void cell_right_click(Control& c, int64_t row, int col);
  // Grid: the operator moved to a cell.
  void activate_cell(Control& c, int64_t row, int col);
  // The operator resized the form.
  void resize(int width, int height);
  // Runs f as a handler of the form: an error releases the form and is
  // rethrown by end().
  void handle(const std::function<void()>& f) { run(f); }
  // Close box or Escape without a cancel button.
  void close_box();
  // Focus the presenter asked for last ("" none); cleared by reading.
  std::string take_focus_request();
  // What released the form: the caption (else name) of the control whose
  // handler released it, "close box", or "" (released otherwise / open).
  const std::string& closed_by() const { return closed_by_; }

 private:
  void run(const std::function<void()>& f);
  bool run_bool(const std::function<bool()>& f);

  std::deque<Control> controls_;
  FormView* view_ = nullptr;
  bool released_ = false;
  std::string focus_request_;
  std::string acting_;     // the action whose handlers run now
  std::string closed_by_;
  std::exception_ptr error_;
};

}  // namespace ui
