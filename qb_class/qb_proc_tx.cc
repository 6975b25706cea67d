// QB_PROC: the translation walk over a form description.
#include "platform/form.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

namespace {

// Decides which controls offer a text to translate; a kind not listed here, including one added
// later, gives a null caption.
bool has_caption(ui::ControlKind k) {
  switch (k) {
    case ui::ControlKind::kLabel:
    case ui::ControlKind::kCheckBox:
    case ui::ControlKind::kButton:
    case ui::ControlKind::kPath:
      return true;
    default:
      return false;
  }
}

// Adapter that shows a control to the translation code; changes go straight into the control,
// which must outlive it.
class ControlTx final : public TxObject {
 public:
  explicit ControlTx(ui::Control& c) : c_(c) {}
  std::string_view tx_name() const override { return c_.name; }
  std::string* tx_caption() override { return has_caption(c_.kind) ? &c_.caption : nullptr; }
  void tx_disable() override { c_.enabled = false; }
  void tx_tooltips_off() override { c_.tooltip.clear(); }

 private:
  ui::Control& c_;
};

class FormTx final : public TxObject {
 public:
  explicit FormTx(ui::Form& f) : f_(f) {}
  std::string_view tx_name() const override { return "FORM"; }
  std::string* tx_caption() override { return &f_.caption; }
  void tx_children(const std::function<void(TxObject&)>& visit) override {
    for (ui::Control& c : f_.controls()) {
      // The adapter lives just for this visit, so a visitor must not keep its address.
      ControlTx t(c);
      visit(t);
    }
  }
  void tx_tooltips_off() override {
    for (ui::Control& c : f_.controls()) c.tooltip.clear();
  }

 private:
  ui::Form& f_;
};

}  // namespace

void QbProc::preklad(ui::Form& form) {
  FormTx t(form);
  preklad(&t);
}

void QbProc::qb_preklad(ui::Form& form) {
  FormTx t(form);
  // The context is a local object, so a language chosen during the call is handed back through
  // store_language().
  TxContext ctx = tx_context();
  // Qualified, because the plain name would find this member first.
  qb_class::qb_preklad(ctx, t);
  store_language(ctx);
}

}  // namespace qb_class
