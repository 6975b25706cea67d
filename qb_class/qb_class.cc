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
  return c;
}

ui::Control& qb_commandbutton(ui::Form& form, const std::string& name, const std::string& caption,
                              int left, int top, int width, int height) {
  return form.add(ui::ControlKind::kButton, name, caption, left, top, width, height);
}

ui::Binding var_binding(xb::VarRegistry& vars, const std::string& name, xb::Value fallback) {
  ui::Binding b;
  b.get = [&vars, name, fallback] {
    const xb::Value* v = vars.find(name);
    return v ? *v : fallback;
  };
  b.set = [&vars, name](const xb::Value& v) { vars.set(name, v); };
  return b;
}

}  // namespace qb_class
