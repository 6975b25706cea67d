/*
 * Builds the error dialog as a form of labels, a mail link and two buttons, and returns the
 * operator's choice through outcome_. The buttons' handlers store the choice and release the form,
 * after which show() returns it. The link's handler fills an FM_MAIL from the application's
 * variables and from the dialog's own labels.
 */
#include "qb_class/fm_chyba.h"

#include <cmath>

#include "platform/ui.h"
#include "qb_class/qb_mail.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

namespace {

// Bold and coloured while focused, plain white text when the focus leaves.
void focus_colours(ui::Form& f, ui::Control& b, int colour) {
  b.fore_color = FM_CHYBA::kWhite;
  // The handlers keep references to the form and the button, so both must live as long as the
  // handlers can be called.
  b.on_when = [&f, &b, colour] {
    b.bold = true;
    b.fore_color = colour;
    f.refresh();
    return true;
  };
  b.on_valid = [&f, &b] {
    b.bold = false;
    b.fore_color = FM_CHYBA::kWhite;
    f.refresh();
    return true;
  };
}

}  // namespace

FM_CHYBA::FM_CHYBA(QbProc& qb, double number, const std::string& text, const std::string& program)
    : qb_(qb), form_(qb.fmtext, 460, 250) {
  form_.caption = qb.fmtext;
  form_.icon_file = qb.fmikona;
  form_.always_on_top = true;
  form_.min_max_buttons = false;
  form_.centred = true;
  qb_label(form_, "nadpis", "Ve vykonávání programu nastal chybový stav !", 12, 10, 436, 20);
  // Rounded to a whole number first: std::to_string of the double 12 would read "12.000000", this
  // gives "12".
  qb_label(form_, "kod", "Číslo chyby: " + std::to_string(std::llround(number)), 12, 40, 436, 20);
  qb_label(form_, "popis", "Popis chyby: " + trim_text(text), 12, 64, 436, 40);
  qb_label(form_, "program", "Program: " + trim_text(program), 12, 108, 436, 20);
  qb_label(form_, "informujte", "Informujte správce programu !", 12, 134, 436, 20);
  ui::Control& mail = form_.add(ui::ControlKind::kHyperlink, "lab_email",
                                "Odeslat chybové hlášení programátorovi: " + trim_text(qb.vars().get_str("nast_eml_prg")),
                                12, 160, 436, 20);
  mail.tooltip = "Připraví e-mail s chybovým hlášením";
  mail.visible = email_shown();
  mail.on_click = [this] { send_email(); };
  ui::Control& go = qb_commandbutton(form_, "pokracovat", kContinueCaption, 60, 200, 160, 32);
  go.picture = "frm_bmp\\_save.bmp";
  // The button answers both the cancel and the default key, so either of them continues the run.
  go.is_cancel = true;
  go.is_default = true;
  go.on_click = [this] {
    outcome_ = Outcome::kContinue;
    form_.release();
  };
  focus_colours(form_, go, kContinueColor);
  ui::Control& end = qb_commandbutton(form_, "ukoncit", kEndCaption, 240, 200, 160, 32);
  end.picture = "frm_bmp\\_cancel.bmp";
  end.on_click = [this] {
    outcome_ = Outcome::kEnd;
    form_.release();
  };
  focus_colours(form_, end, kEndColor);
}

bool FM_CHYBA::email_shown() const {
  return qb_.vars().type("nast_eml_chyby") == 'L' && qb_.vars().type("nast_eml_prg") == 'C';
}

FM_CHYBA::Outcome FM_CHYBA::show() {
  outcome_ = Outcome::kContinue;  // the close box continues
  qb_.ui().show_form(form_);
  return outcome_;
}

bool FM_CHYBA::send_email() {
  std::unique_ptr<FM_MAIL> m;
  try {
    // An exception from the constructor leaves m null, so the operator gets a short message and
    // not a second error out of the error dialog.
    m = std::make_unique<FM_MAIL>(qb_);
  } catch (...) {
  }
  if (!m) {
    qb_.ui().wait_window("Nevytvořil objekt FM_MAIL", ui::Wait::NoWait());
    return false;
  }
  MailCfg cfg = read_mail_cfg(qb_.work_dir());
  m->outlook = cfg.outlook;
  m->addr_to = qb_.vars().get_str("nast_eml_prg");
  bool named = qb_.vars().type("nast_eml_program") == 'C';
  std::string program = qb_.vars().get_str("nast_eml_program");
  m->subject = "Ohlášení chyby v programu " + (named ? program : "");
  m->text = "Program: " + (named ? program : std::string("???")) + "\r\n";
  m->text += "Verze programu: " + qb_.vars().get_str("qb_verze") + "\r\n";
  // Reuses the label captions, so the mail says what the dialog shows. The names must match those
  // given in the constructor, as the result of find() is used without a test.
  for (const char* name : {"kod", "popis", "program"}) m->text += form_.find(name)->caption + "\r\n";
  return m->send();
}

}  // namespace qb_class
