// The procedure library `qbproc`: plain procedures for code that runs
// without the application object at hand. Most forward to qb(); the boxes
// of oznam and jistota show the text exactly as given (no translation, no
// "#" line break) under the caption `msgcap`.
#pragma once

#include <functional>
#include <string>

#include "qb_class/qb_proc.h"

namespace qb_class::qbproc {

// A notice with OK and the information icon.
void oznam(const Arg& text = {}, const Arg& help = {});
// A yes/no question with the question icon; default No unless dflt is true.
bool jistota(const Arg& text = {}, const Arg& dflt = {}, const Arg& help = {});
// A wait window that does not hold the run, in the language of `txjazyk`.
void qbwait(const Arg& czech = {}, const Arg& german = {}, const Arg& english = {});
// `zap` of qb.
bool qbzap(const Arg& alias = {});
// Whether a table is open in the current work area (the alias is accepted
// and not consulted).
bool qbused(const Arg& alias = {});
bool qbflock(const Arg& alias = {});
bool qbrlock0(const Arg& alias = {});
// Locks the table header, as qbrlock0 does.
bool qbrlock(const Arg& alias = {});
bool qbuse(const Arg& alias, const Arg& file, bool index = false, bool exclusive = false,
           bool noupdate = false, bool again = false);

// The caption of the boxes above: `msgcap` when it is text, else `fmtext`
// of qb, else "".
std::string caption();

}  // namespace qb_class::qbproc
