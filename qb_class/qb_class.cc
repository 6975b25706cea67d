/*
 * Adds controls to a form with the few defaults that set them apart, and wires handlers where a
 * control needs behaviour of its own. A builder asks the form for the control, adjusts it and
 * returns the reference for the caller to place and bind. Field boxes and links keep their
 * behaviour in lambdas stored in the control, so it no longer depends on the handle that set them
 * up; right-click search and link opening pass through the application object. The last function
 * assembles such pieces into a dialog: it reads the notes, sorts them into a temporary table,
 * shows that in a grid beside a detail box, then closes and deletes it.
 */
#include "qb_class/qb_class.h"

namespace qb_class {

ui::Control& qb_label(ui::Form& form, const std::string& name, const std::string& caption, int left,
                      int top, int width, int height) {
  return form.add(ui::ControlKind::kLabel, name, caption, left, top, width, height);
}

ui::Control& qb_tbox(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  ui::Control& c = form.add(ui::ControlKind::kTextBox, name, "", left, top, width, height);
  c.select_on_entry = true;
  return c;
}

ui::Control& qb_checkbox(ui::Form& form, const std::string& name, const std::string& caption, int left,
                         int top, int width, int height) {
  ui::Control& c = form.add(ui::ControlKind::kCheckBox, name, caption, left, top, width, height);
  c.tab_stop = false;
  return c;
}

ui::Control& qb_cbx(ui::Form& form, const std::string& name, const std::string& caption, int left, int top,
                    int width, int height) {
  ui::Control& c = qb_checkbox(form, name, caption, left, top, width, height);
  c.own = xb::Value::Logical(false);
  // Returning true tells the form the key is used up, so Enter goes no further; other keys return
  // false and keep their usual effect.
  c.on_key = [](int key) { return key == ui::kKeyEnter; };
  return c;
}

ui::Control& qb_commandbutton(ui::Form& form, const std::string& name, const std::string& caption,
                              int left, int top, int width, int height) {
  return form.add(ui::ControlKind::kButton, name, caption, left, top, width, height);
}

ui::Binding var_binding(xb::VarRegistry& vars, const std::string& name, xb::Value fallback) {
  ui::Binding b;
  // The variable is looked up at each read, so a control bound before the variable exists shows
  // the fallback and follows the variable once it is defined. The name and fallback are copied
  // into the lambda, the registry is held by reference.
  b.get = [&vars, name, fallback] {
    const xb::Value* v = vars.find(name);
    return v ? *v : fallback;
  };
  b.set = [&vars, name](const xb::Value& v) { vars.set(name, v); };
  return b;
}

}  // namespace qb_class

// --- The rest of the base controls ---

#include <algorithm>
#include <atomic>
#include <filesystem>

#include <unistd.h>

#include "platform/ui.h"
#include "qb_class/qb_grid.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

namespace {
// Shared step of the builders whose control starts without a caption.
ui::Control& plain(ui::Form& form, ui::ControlKind k, const std::string& name, int left, int top, int width,
                   int height) {
  return form.add(k, name, "", left, top, width, height);
}
}  // namespace

ui::Control& qb_editbox(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  return plain(form, ui::ControlKind::kEditBox, name, left, top, width, height);
}

ui::Control& qb_combobox(ui::Form& form, const std::string& name, std::vector<std::string> items, int left,
                         int top, int width, int height) {
  ui::Control& c = plain(form, ui::ControlKind::kComboBox, name, left, top, width, height);
  c.items = std::move(items);
  return c;
}

ui::Control& qb_listbox(ui::Form& form, const std::string& name, std::vector<std::string> items, int left,
                        int top, int width, int height) {
  ui::Control& c = plain(form, ui::ControlKind::kListBox, name, left, top, width, height);
  c.items = std::move(items);
  return c;
}

ui::Control& qb_spinner(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  return plain(form, ui::ControlKind::kSpinner, name, left, top, width, height);
}

ui::Control& qb_commandgroup(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  ui::Control& c = plain(form, ui::ControlKind::kCommandGroup, name, left, top, width, height);
  c.items = {"Command1", "Command2"};
  c.own = xb::Value::Number(1, 0);
  return c;
}

ui::Control& qb_optiongroup(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  ui::Control& c = plain(form, ui::ControlKind::kOptionGroup, name, left, top, width, height);
  c.items = {"Option1", "Option2"};
  c.own = xb::Value::Number(1, 0);
  return c;
}

ui::Control& qb_container(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  return plain(form, ui::ControlKind::kContainer, name, left, top, width, height);
}

ui::Control& qb_shape(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  return plain(form, ui::ControlKind::kShape, name, left, top, width, height);
}

ui::Control& qb_line(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  return plain(form, ui::ControlKind::kLine, name, left, top, width, height);
}

ui::Control& qb_image(ui::Form& form, const std::string& name, const std::string& picture, int left, int top,
                      int width, int height) {
  ui::Control& c = plain(form, ui::ControlKind::kImage, name, left, top, width, height);
  c.picture = picture;
  return c;
}

ui::Control& qb_toolbar(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  return plain(form, ui::ControlKind::kToolbar, name, left, top, width, height);
}

// A timer has nothing to show, so it is added at 0,0 with no size; only the interval matters.
ui::Control& qb_timmer(ui::Form& form, const std::string& name, int interval_ms) {
  ui::Control& c = plain(form, ui::ControlKind::kTimer, name, 0, 0, 0, 0);
  c.interval_ms = interval_ms;
  return c;
}

// The children are placed relative to the container. The shape starts 8 below its top and the
// label is 16 high from 0, so the title sits across the frame's upper edge: with height 100 the
// shape runs from 8 to 100.
ui::Control& qb_shp(ui::Form& form, const std::string& name, const std::string& title, int left, int top,
                    int width, int height) {
  ui::Control& box = plain(form, ui::ControlKind::kContainer, name, left, top, width, height);
  ui::Control& shape = plain(form, ui::ControlKind::kShape, name + "_shape", 0, 8, width, height - 8);
  shape.parent = name;
  ui::Control& label = form.add(ui::ControlKind::kLabel, name + "_label", title, 8, 0, width - 16, 16);
  label.parent = name;
  return box;
}

ui::Control& qb_datum(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  ui::Control& c = qb_tbox(form, name, left, top, width, height);
  c.input_mask = "99.99.9999";
  // Takes back the select-on-entry that qb_tbox has just switched on.
  c.select_on_entry = false;
  c.own = xb::Value::Date(0);
  return c;
}

ui::Control& qb_optionbutton(ui::Form& form, const std::string& name, const std::string& caption, int left, int top,
                             int width, int height) {
  ui::Control& c = plain(form, ui::ControlKind::kOptionGroup, name, left, top, width, height);
  c.items = {caption};
  // Items count from 1, so 0 leaves the single option unselected at first.
  c.own = xb::Value::Number(0, 0);
  return c;
}

// The toolbar is given by name and becomes the parent, so left is counted within it.
ui::Control& qb_separator(ui::Form& form, const std::string& toolbar, const std::string& name, int left) {
  ui::Control& c = plain(form, ui::ControlKind::kLine, name, left, 2, 1, 20);
  c.parent = toolbar;
  return c;
}

ui::Control& qb_control(ui::Form& form, const std::string& name, int left, int top, int width, int height) {
  return plain(form, ui::ControlKind::kContainer, name, left, top, width, height);
}

bool qb_hyperlink::NavigateTo(const std::string& address) { return qb_.ui().open_address(address); }

// --- Field boxes ---

qb_gtbox::qb_gtbox(ui::Form& form, const std::string& name, int left, int top, int width, int height)
    : form_(&form), c_(&qb_tbox(form, name, left, top, width, height)), p_(std::make_shared<GtBoxProps>()) {
  // The handler captures the form, the control and a share of the properties instead of this, so
  // it keeps working after the qb_gtbox handle is gone, and later changes made through props()
  // still reach it.
  ui::Form* f = form_;
  ui::Control* c = c_;
  std::shared_ptr<GtBoxProps> p = p_;
  c_->on_right_click = [f, c, p] { search(*f, *c, *p); };
}

void qb_gtbox::search(ui::Form& form, ui::Control& box, const GtBoxProps& p) {
  auto* f = dynamic_cast<qb_form*>(&form);
  // The form's own application object goes first, so that a form with a private session is
  // searched in that session; the global one is asked for only if it exists.
  QbProc* q = f && f->qb ? f->qb : (has_qb() ? &qb() : nullptr);
  // This tests the type of the fieldtype value, not the letter in it: text "N" still searches,
  // while a number or a date stops here.
  if (!q || !q->hledej || p.fieldtype.type != xb::Type::Char) return;
  std::string field = p.control_source, pict = box.input_mask, fmt = p.format;
  // Field, mask and format each come from the box first, then from its grid column. A missing
  // field ends the search, but an empty mask or format becomes a single space, so hledej never
  // gets an empty one: no mask and a column mask "999" gives "999", and without a column " ".
  if (field.empty() && p.column) field = p.column->binding;
  if (field.empty()) return;
  if (pict.empty()) pict = p.column ? p.column->input_mask : " ";
  if (pict.empty()) pict = " ";
  if (fmt.empty()) fmt = p.column ? p.column->format : " ";
  if (fmt.empty()) fmt = " ";
  q->hledej(p.fieldtype.str, field, "", pict, fmt, p.fieldseek, p.fieldalias);
  form.refresh();
}

qb_gtboxv::qb_gtboxv(ui::Form& form, const std::string& name, int left, int top, int width, int height)
    : qb_gtbox(form, name, left, top, width, height) {
  ui::Form* fp = &form;
  // The form is cast and its vyber looked up at the time of the event, so vyber may be assigned
  // after the box is created. On a form that is not a qb_form, or with vyber unset, nothing
  // happens.
  auto vyber = [fp] {
    if (auto* f = dynamic_cast<qb_form*>(fp); f && f->vyber) f->vyber();
  };
  c_->on_key = [vyber](int key) {
    if (key == ui::kKeyEnter) vyber();
    return false;  // Enter keeps its usual effect
  };
  c_->on_dbl_click = vyber;
}

// --- Page frame ---

qb_pageframe::qb_pageframe(ui::Form& form, const std::string& name, int left, int top, int width, int height)
    : form_(form), c_(&plain(form, ui::ControlKind::kPageFrame, name, left, top, width, height)) {
  c_->items = {"Page1", "Page2"};
  c_->own = xb::Value::Number(1, 0);
}

// Works from the current sizes, so call it again after the form or the parent container changes
// size. A parent name that is not found leaves the form's size in use.
void qb_pageframe::frm_resize() {
  int ph = form_.height, pw = form_.width;
  if (!c_->parent.empty())
    if (ui::Control* p = form_.find(c_->parent)) {
      ph = p->height;
      pw = p->width;
    }
  // The margin is taken off only when enough room is left, otherwise a fixed size is used. With
  // ods_dole 6, a parent 400 high and top 50 leave 350, giving 344; 100 or less left gives 80. The
  // width works alike: 41 left gives 35, 40 or less gives 34.
  c_->height = ph - c_->top > 100 ? ph - c_->top - ods_dole : 80;
  c_->width = pw - c_->left > 40 ? pw - c_->left - ods_vlevo : 34;
}

// --- Link label ---

std::string hyperlink_target(const std::string& caption) {
  // Tested before the scheme, so an "@" wins even in a caption that contains "://".
  if (caption.find('@') != std::string::npos) return "mailto:" + trim_text(caption);
  std::string t = trim_text(caption);
  if (t.empty() || t.find("://") != std::string::npos) return t;
  return "http://" + t;
}

ui::Control& qb_hyperlink1(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width,
                           int height, const std::string& caption) {
  ui::Control& c = form.add(ui::ControlKind::kHyperlink, name, caption, left, top, width, height);
  ui::Control* cp = &c;
  QbProc* q = &qb;
  // The caption is read at the click, so a caption changed later is the one opened.
  c.on_click = [cp, q] {
    std::string target = hyperlink_target(cp->caption);
    if (!target.empty()) qb_hyperlink(*q).NavigateTo(target);
  };
  return c;
}

// --- Release notes ---

bool fmzmeny(QbProc& qb, int screen_width, int screen_height) {
  xb::Session& s = current_session();
  if (!qb.use("NOVINKY", "NOVINKY")) return false;
  xb::WorkArea& n = *s.find("NOVINKY");
  // A NOVINKY without the three fields is treated like one that cannot be opened, and is closed
  // again before returning.
  if (n.table().field_index("DATUM") < 0 || n.table().field_index("POPIS") < 0 ||
      n.table().field_index("DETAIL") < 0) {
    s.close("NOVINKY");
    return false;
  }
  // Frees the alias in case it is still open in this session, since the temporary table is opened
  // under it below.
  if (s.find("POM_ZMENY")) s.close("POM_ZMENY");
  struct Note {
    xb::Value datum, popis;
    std::string detail;
  };
  std::vector<Note> notes;
  for (n.go_top(); !n.eof(); n.skip(1))
    notes.push_back({n.get("DATUM"), n.get("POPIS"), n.get("DETAIL").str});
  // Newest date first; being stable, the sort keeps notes of the same date in their table order.
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.datum.i64 > b.datum.i64; });
  // Process id and counter together keep the file name apart from those of other processes and of
  // earlier calls: the second call in process 1234 uses pom_zmeny_1234_2.dbf.
  static std::atomic<int> serial{0};
  std::string path = (std::filesystem::temp_directory_path() /
                      ("pom_zmeny_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".dbf"))
                         .string();
  // The column takes its width from the source field, so the copied POPIS texts fit.
  int popis_len = n.table().fields()[size_t(n.table().field_index("POPIS"))].len;
  xb::create_table(path, {{"DATUM", 'D', 8, 0}, {"POPIS", 'C', popis_len, 0}, {"DETAIL", 'M', 4, 0}});
  xb::WorkArea& p = s.use(path, "POM_ZMENY");
  for (const Note& k : notes) {
    p.append_blank();
    p.replace("DATUM", k.datum);
    p.replace("POPIS", k.popis);
    p.replace("DETAIL", xb::Value::Char(k.detail));
  }
  p.go_top();
  {
    // The lower bounds keep the layout usable on a tiny screen and the splitter's clamp range
    // valid. The default 1024 x 768 gives a form of 1014 x 728 with a list 338 wide.
    const int w = std::max(200, screen_width - 10), h = std::max(150, screen_height - 40);
    qb_form f("Novinky a změny v programu", w, h);
    f.min_max_buttons = false;
    auto g = qb_grid::add(f, qb, "seznam", "POM_ZMENY", 0, 0, w / 3, h);
    g->add_column("POM_ZMENY.DATUM", "", 60);
    // With the 60 of the date column this leaves 4 of the list's width free: 338 - 60 - 274.
    g->add_column("POM_ZMENY.POPIS", "", w / 3 - 64);
    g->show_headers = false;
    g->grid_lines = false;
    g->xx_ZAKAZ_SLOUPCU = true;
    // The splitter: seen while the mouse holds it, where it is released
    // the list ends and the detail begins.
    ui::Control& line = qb_line(f, "cara", w / 3, 0, 4, h);
    ui::Control& detail = qb_editbox(f, "detail", w / 3 + 4, 0, w - w / 3 - 4, h);
    ui::Control* lp = &line;
    ui::Control* dp = &detail;
    ui::Control* gp = &g->control();
    ui::Form* form = &f;
    line.on_mouse_down = [lp, form](int, int) {
      lp->fore_color = ui::rgb(128, 128, 128);
      form->refresh();
    };
    // While dragging only the line moves, kept 20 away from either side of the form; list and
    // detail get their new widths on release.
    line.on_mouse_move = [lp, form](int x, int) {
      lp->left = std::clamp(x, 20, form->width - 20);
      form->refresh();
    };
    line.on_mouse_up = [lp, dp, gp, form](int x, int) {
      x = std::clamp(x, 20, form->width - 20);
      lp->fore_color = -1;
      lp->left = x;
      gp->width = x;
      dp->left = x;
      dp->width = form->width - x;
      form->refresh();
    };
    detail.read_only = true;
    xb::WorkArea* pa = &p;
    // Reads the memo of the row the grid stands on, or empty text when the table has no current
    // record.
    detail.binding.get = [pa] { return pa->eof() ? xb::Value::Char("") : pa->get("DETAIL"); };
    // Drops whatever the box would write, so the temporary table is not changed from here.
    detail.binding.set = [](const xb::Value&) {};
    ui::Form* fp = &f;
    // The detail box reads the table only through its binding, so without this refresh it would
    // keep showing the previous row's text.
    g->on_row_change = [fp] { fp->refresh(); };
    qb.ui().show_form(f);
  }
  // Reached after the form's block has ended, because the grid and the detail box use POM_ZMENY
  // while the form lives. The tables are closed before their files are removed.
  s.close("NOVINKY");
  s.close("POM_ZMENY");
  std::error_code ec;
  // The error code form does not throw, so a file that cannot be removed does not change the
  // result. The memo texts are in the companion fpt file, which has to be removed as well.
  std::filesystem::remove(path, ec);
  std::filesystem::remove(xb::companion_path(path, "fpt"), ec);
  return true;
}

}  // namespace qb_class
