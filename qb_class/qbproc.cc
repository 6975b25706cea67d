/*
 * Free procedures for messages, questions, wait windows and table work. The application object,
 * its variables and the session are fetched at the call through qb(), vars() and
 * current_session(), so no application state is kept here. The two boxes take title and icon from
 * caption() and icon(), which cope without a qb, while showing a box does need one.
 */
#include "qb_class/qbproc.h"

#include <cmath>

#include "platform/ui.h"

namespace qb_class::qbproc {

std::string caption() {
  if (vars().type("msgcap") == 'C') return vars().get_str("msgcap");
  return has_qb() ? qb().fmtext : "";
}

namespace {
const std::string& icon() {
  // The function returns a reference, so the empty fallback has to outlive the call.
  static const std::string none;
  return has_qb() ? qb().fmikona : none;
}
}  // namespace

void oznam(const Arg& text, const Arg& help) {
  (void)help;
  std::string t = text.is_text() ? text.text() : "Sdělení nebylo specifikováno";
  qb().ui().message_box(t, ui::kBoxOk + ui::kIconInformation, caption(), icon());
}

bool jistota(const Arg& text, const Arg& dflt, const Arg& help) {
  (void)help;
  std::string t = text.is_text() ? text.text() : "Sdělení nebylo specifikováno";
  // A missing or non-logical dflt leaves No as the default button.
  bool yes_default = dflt.is_logical() && dflt.logical();
  int type = ui::kBoxYesNo + ui::kIconQuestion + (yes_default ? ui::kDefaultFirst : ui::kDefaultSecond);
  return qb().ui().message_box(t, type, caption(), icon()) == ui::kYes;
}

void qbwait(const Arg& czech, const Arg& german, const Arg& english) {
  double lang = vars().get_num("txjazyk", 0);
  std::string t;
  // A language other than 1 or 2, or an undefined one, ends in the Czech branch.
  if (lang == 1)
    t = german.is_text() ? german.text() : "Warten Sie, bitte";
  else if (lang == 2)
    t = english.is_text() ? english.text() : "Wait please";
  else
    t = czech.is_text() ? czech.text() : "Moment, prosím...";
  qb().ui().wait_window(t, ui::Wait::NoWait());
}

bool qbzap(const Arg& alias) { return qb().zap(alias); }

bool qbused(const Arg& alias) {
  (void)alias;
  return current_session().current().used();
}

bool qbflock(const Arg& alias) { return qb().flock(alias); }
bool qbrlock0(const Arg& alias) { return qb().rlock0(alias); }
bool qbrlock(const Arg& alias) { return qb().rlock0(alias); }

bool qbuse(const Arg& alias, const Arg& file, bool index, bool exclusive, bool noupdate, bool again) {
  return qb().use(alias, file, index, exclusive, noupdate, again);
}

}  // namespace qb_class::qbproc
