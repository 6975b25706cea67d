// The transfer options dialog i2012wp: the one screen of the year transfer
// before the work starts. A presenter without a toolkit: a ui::Form made of
// the framework's base controls, every control bound to an application-wide
// variable (iq_*, dir_s_uz, dir_s, uobdobi, nobdobi, ccf*), shown modally
// through the application object's Ui. "Převést" sets volba to 1, "Konec"
// and the close box to 2; nothing is checked on the way out.
//
// The two remembered folders are the form's own (empty when it opens):
//   posl_dir   the previous year's settings folder last chosen by
//              double-click; the start of the data-folder choice
//   posl_dir2  the last answer of the new year's settings-folder picker;
//              the start of the data-folder and settings-folder pickers
//
// Threads: the form's handlers run on the thread of the view (the GUI
// thread in the Qt window) while the caller of show() waits.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/form.h"
#include "qb_class/qb_get.h"
#include "yearmove/prevod.h"

namespace ym {

class I2012wp {
 public:
  static constexpr const char* kCaption = "Převedení dat z předchozího roku";

  // REQUIRES: qb and vars outlive the object.
  I2012wp(qb_class::QbProc& qb, xb::VarRegistry& vars);

  ui::Form& form() { return form_; }
  // Shows the dialog modally; returns volba.
  int show();

  std::string posl_dir, posl_dir2;

 private:
  void build();
  void choose_old(const std::string& var, bool settings);
  void finish(int volba);

  qb_class::QbProc& qb_;
  xb::VarRegistry& vars_;
  ui::Form form_;
  std::vector<qb_class::qb_getdir> pickers_;
};

}  // namespace ym
