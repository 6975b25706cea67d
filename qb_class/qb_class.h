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
// var_binding binds a control to an application-wide variable.
//
// Threads: as ui::Form, one thread at a time.
#pragma once

#include <string>

#include "engine/memvars.h"
#include "engine/value.h"
#include "platform/form.h"

namespace qb_class {

// A form of the framework; adds nothing to the plain form.
class qb_form : public ui::Form {
 public:
  using ui::Form::Form;
};

ui::Control& qb_label(ui::Form& form, const std::string& name, const std::string& caption, int left,
                      int top, int width, int height);
ui::Control& qb_tbox(ui::Form& form, const std::string& name, int left, int top, int width, int height);
ui::Control& qb_checkbox(ui::Form& form, const std::string& name, const std::string& caption, int left,
                         int top, int width, int height);
ui::Control& qb_cbx(ui::Form& form, const std::string& name, const std::string& caption, int left, int top,
                    int width, int height);
ui::Control& qb_commandbutton(ui::Form& form, const std::string& name, const std::string& caption,
                              int left, int top, int width, int height);

// The control's value is the application-wide variable `name` (found
// without regard to case). While the variable is undefined the control
// shows `fallback`; the first edit defines it. REQUIRES: vars outlives the
// form.
ui::Binding var_binding(xb::VarRegistry& vars, const std::string& name, xb::Value fallback);

}  // namespace qb_class
