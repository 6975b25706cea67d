// FM_CHYBA: the error report dialog of the error handler. It shows the
// error's number, text and program; the operator continues (also Escape and
// the close box) or ends the program. Where the host's settings name the
// program's author (`nast_eml_chyby` logical, `nast_eml_prg` text) a link
// label prepares an e-mail with the error through FM_MAIL.
//
// Threads: one thread at a time, as the whole run.
#pragma once

#include <string>

#include "qb_class/qb_class.h"

namespace qb_class {

class QbProc;

class FM_CHYBA {
 public:
  enum class Outcome { kContinue, kEnd };
  static constexpr const char* kContinueCaption = " POKRAČOVAT";
  static constexpr const char* kEndCaption = "UKONČIT PROGRAM";
  static constexpr int kContinueColor = 0x008000;  // RGB(0,128,0)
  static constexpr int kEndColor = 0x000080;       // RGB(128,0,0)
  static constexpr int kWhite = 0xFFFFFF;

  FM_CHYBA(QbProc& qb, double number, const std::string& text, const std::string& program);
  // Shows the dialog modally.
  Outcome show();
  // The e-mail of the label's click: FM_MAIL filled and sent. False when it
  // was not handed over.
  bool send_email();
  // Whether the e-mail label is shown.
  bool email_shown() const;

  ui::Form& form() { return form_; }

 private:
  QbProc& qb_;
  qb_form form_;
  Outcome outcome_ = Outcome::kContinue;
};

}  // namespace qb_class
