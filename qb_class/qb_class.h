// The base controls of the framework (class library `qb_class`): every
// dialog of the package is built from these rather than from the bare
// controls, so that a default can be changed in one place.
//
// A control here is a ui::Control description added to a ui::Form; each
// function below adds one control with the defaults of its framework class
// and returns it for the caller to bind and place. The behaviours the
// classes add:
//   qb_tbox          selects its whole content when it receives the focus
//   qb_checkbox      not a tab stop (Tab skips it)
//   qb_cbx           as qb_checkbox, initial value false; Enter is swallowed
//                    (the views do not toggle a check box on Enter)
//   qb_form, qb_label, qb_commandbutton   nothing
//
//   qb_gtbox         right-click searches the field it shows (qb.hledej)
//   qb_gtboxv        as qb_gtbox; Enter and double-click call the form's vyber
//   qb_datum         mask "99.99.9999", no selection on entry
//   qb_combobox      drop-down list: picks, does not type
//   qb_commandgroup, qb_optiongroup   two items, value 1
//   qb_pageframe     two pages, margins 6; frm_resize
//   qb_shp           a frame with a title (shape + label)
//   qb_hyperlink1    a click opens the caption as a web or e-mail address
//   the others fix nothing but their kind
//
// var_binding binds a control to an application-wide variable.
//
// Threads: as ui::Form, one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/memvars.h"
#include "engine/value.h"
#include "platform/form.h"

namespace qb_class {

class QbProc;
struct GridColumn;

// A form of the framework. It may carry its own application object (`qb`):
// a form of a private data session keeps there one that works in that
// session, and the search of its boxes goes through it. `vyber` is what
// Enter and double-click of its qb_gtboxv boxes call.
class qb_form : public ui::Form {
 public:
  using ui::Form::Form;
  QbProc* qb = nullptr;
  std::function<void()> vyber;
};
// A form set with one form.
using qb_formset = qb_form;

ui::Control& qb_label(ui::Form& form, const std::string& name, const std::string& caption, int left,
                      int top, int width, int height);
ui::Control& qb_tbox(ui::Form& form, const std::string& name, int left, int top, int width, int height);
ui::Control& qb_checkbox(ui::Form& form, const std::string& name, const std::string& caption, int left,
                         int top, int width, int height);
ui::Control& qb_cbx(ui::Form& form, const std::string& name, const std::string& caption, int left, int top,
                    int width, int height);
ui::Control& qb_commandbutton(ui::Form& form, const std::string& name, const std::string& caption,
                              int left, int top, int width, int height);

ui::Control& qb_editbox(ui::Form& form, const std::string& name, int left, int top, int width, int height);
ui::Control& qb_combobox(ui::Form& form, const std::string& name, std::vector<std::string> items, int left,
                         int top, int width, int height);
ui::Control& qb_listbox(ui::Form& form, const std::string& name, std::vector<std::string> items, int left,
                        int top, int width, int height);
ui::Control& qb_spinner(ui::Form& form, const std::string& name, int left, int top, int width, int height);
ui::Control& qb_commandgroup(ui::Form& form, const std::string& name, int left, int top, int width, int height);
ui::Control& qb_optiongroup(ui::Form& form, const std::string& name, int left, int top, int width, int height);
ui::Control& qb_container(ui::Form& form, const std::string& name, int left, int top, int width, int height);
ui::Control& qb_shape(ui::Form& form, const std::string& name, int left, int top, int width, int height);
ui::Control& qb_line(ui::Form& form, const std::string& name, int left, int top, int width, int height);
ui::Control& qb_image(ui::Form& form, const std::string& name, const std::string& picture, int left, int top,
                      int width, int height);
ui::Control& qb_toolbar(ui::Form& form, const std::string& name, int left, int top, int width, int height);
ui::Control& qb_timmer(ui::Form& form, const std::string& name, int interval_ms);
// A frame with a title: a borderless container holding a shape and a label
// (named name + "_shape" and name + "_label"); returns the container.
ui::Control& qb_shp(ui::Form& form, const std::string& name, const std::string& title, int left, int top,
                    int width, int height);
ui::Control& qb_datum(ui::Form& form, const std::string& name, int left, int top, int width, int height);
// One option button (an option group of one item).
ui::Control& qb_optionbutton(ui::Form& form, const std::string& name, const std::string& caption, int left, int top,
                             int width, int height);
// A separator of a toolbar (a vertical line in it).
ui::Control& qb_separator(ui::Form& form, const std::string& toolbar, const std::string& name, int left);
ui::Control& qb_control(ui::Form& form, const std::string& name, int left, int top, int width, int height);

// Non-visual objects that add nothing.
struct qb_custom {};
struct qb_activedoc {};
// Opens web addresses in the desktop's browser.
class qb_hyperlink {
 public:
  explicit qb_hyperlink(QbProc& qb) : qb_(qb) {}
  bool NavigateTo(const std::string& address);

 private:
  QbProc& qb_;
};

// A text box bound to a table field. A right-click searches it (see
// search()); fieldtype is the field's type letter, "C" by default (a value
// that is not text takes no part in searching), fieldseek an optional seek
// expression, fieldalias the optional alias of the table searched.
struct GtBoxProps {
  xb::Value fieldtype = xb::Value::Char("C");
  std::string fieldseek, fieldalias;
  // The field binding (ControlSource) and format codes.
  std::string control_source, format;
  // A box in a grid column: the column whose binding, mask and format stand
  // in for the box's own when they are empty.
  const GridColumn* column = nullptr;
};

// The handle may go; the box's properties live with the form.
class qb_gtbox {
 public:
  qb_gtbox(ui::Form& form, const std::string& name, int left, int top, int width, int height);
  ui::Control& control() const { return *c_; }
  GtBoxProps& props() const { return *p_; }

  // The right-click: calls hledej of the form's qb, else of the global qb,
  // with (fieldtype, field, "", picture, format, fieldseek, fieldalias),
  // then refreshes the form. Does nothing without an application object or
  // hledej, for a fieldtype that is not text, or without a field.
  void search() { search(*form_, *c_, *p_); }
  static void search(ui::Form& form, ui::Control& box, const GtBoxProps& p);

 protected:
  ui::Form* form_;
  ui::Control* c_;
  std::shared_ptr<GtBoxProps> p_;
};

// As qb_gtbox; Enter (the key keeps its effect) and double-click call vyber
// of the form (a qb_form).
class qb_gtboxv : public qb_gtbox {
 public:
  qb_gtboxv(ui::Form& form, const std::string& name, int left, int top, int width, int height);
};

// A page frame of two pages with the margins kept by frm_resize.
class qb_pageframe {
 public:
  qb_pageframe(ui::Form& form, const std::string& name, int left, int top, int width, int height);
  ui::Control& control() const { return *c_; }
  int ods_dole = 6, ods_vlevo = 6;
  // Fits the frame to its parent (the form, or the container named by the
  // control's parent).
  void frm_resize();

 private:
  ui::Form& form_;
  ui::Control* c_;
};

// The maker's web address, the default caption of qb_hyperlink1.
constexpr const char* kMakerAddress = "www.fidar.cz";

// A label that opens its caption when clicked: a caption with "@" anywhere
// is an e-mail address, handed to the desktop's mail program as a "mailto:"
// link; any other is opened, trimmed, in the desktop's browser (with
// "http://" when it names no scheme). REQUIRES: qb outlives the form.
ui::Control& qb_hyperlink1(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width,
                           int height, const std::string& caption = kMakerAddress);
// What the click of qb_hyperlink1 opens for a caption.
std::string hyperlink_target(const std::string& caption);

// The release-notes viewer over the table NOVINKY (DATUM, POPIS, DETAIL) in
// the working folder: newest first, the detail of the current row beside
// the list. Returns false when NOVINKY cannot be opened.
bool fmzmeny(QbProc& qb, int screen_width = 1024, int screen_height = 768);

// The control's value is the application-wide variable `name` (found
// without regard to case). While the variable is undefined the control
// shows `fallback`; the first edit defines it. REQUIRES: vars outlives the
// form.
ui::Binding var_binding(xb::VarRegistry& vars, const std::string& name, xb::Value fallback);

}  // namespace qb_class
