// Form set-up and per-user parameters (class library `qb_uziv`).
//
// qb_nastform gives a dialog the package's window settings when it is
// created: modal, always on top, centred, tooltips on, background
// RGB(240,240,240) and the icon of `cAppIcon`; with qb_roztah it stretches
// the form over the screen and moves its exit (qb_konec1) and help
// (qb_help1) buttons to the right edge. qb_nastformc does the same with a
// grey background.
//
// parametrs keeps a size x 2 array of values per user in a memo field
// (cApplication) of the users table `uzivatel`, as the saved variable
// `aparametrs` in the saved-variables format the engine writes; the three
// failures (no field name, no user, unknown user) are notices that wait for
// a key and leave everything as it was.
//
// Threads: one thread at a time, as the whole run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/value.h"
#include "platform/form.h"

namespace qb_class {

class QbProc;

struct Screen {
  int left = 0, top = 0, width = 1024, height = 768;
};

void qb_nastform(ui::Form& form, bool qb_roztah = false, const Screen& screen = {});
void qb_nastformc(ui::Form& form, bool qb_roztah = false, const Screen& screen = {});

class parametrs {
 public:
  // REQUIRES: qb outlives the object.
  explicit parametrs(QbProc& qb);

  std::string cApplication;
  xb::Value logged_user;  // a number; empty (Undefined) until set
  int size = 100;
  // size rows of two values.
  std::vector<std::pair<xb::Value, xb::Value>> aparametrs;

  void save_to_mem();
  void restore_from_memo();

 private:
  // The users table, open and current, at the user's record; false (with
  // the notice) when the user is not there.
  bool find_user();
  // The users-table field of the application (on the logged user's record,
  // which is current); -1, told to the operator, when there is none.
  // purpose ends the message about a missing field name.
  int user_field(const std::string& purpose);
  QbProc& qb_;
};

}  // namespace qb_class
