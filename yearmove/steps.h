// The steps of the transfer, in their order: one row each.
//
// The main line runs them, the report titles them, the command line turns
// them off (--no-...), the options dialog shows their switches and the
// report records those switches, all from this table. A new step is one row
// here and one file (yearmove/step_<name>.cc) with its function.
#pragma once

#include <span>
#include <string>

#include "yearmove/prevod.h"

namespace ym {

struct Step {
  // The title as the report gives it in English (its machine text).
  const char* title;
  // The Czech name: the operator's, and the report's key of the text table.
  const char* name;
  // The application-wide switch that turns the step off (nullptr: it always
  // runs), with its command-line option and the options dialog's check box
  // (on the first step of the switch only; nullptr on the others).
  const char* flag;
  const char* option;
  const char* box;
  const char* caption;
  // The box on a line of its own below the others.
  bool box_below;
  // Every table is closed before the step.
  bool fresh;
  // False when the run must end early.
  bool (*run)(Run&);
};

std::span<const Step> steps();

// Runs one step with the work copies of its tables; false when the run must
// end early.
bool run_step(const Step& step, Run& run);

// The switches of the steps (iq_...), each once, in the order of the steps.
std::span<const char* const> step_flags();

// The first step with the command-line option (nullptr: none).
const Step* step_of_option(const std::string& option);

// The option lines of the usage text, one for each switch.
std::string step_usage();

// The step functions, each in its file.
bool step_structures(Run& run);
bool step_code_lists(Run& run);
bool step_kodyp(Run& run);
bool step_cash(Run& run);
bool step_bank(Run& run);
bool step_invoices(Run& run);
bool step_invoice_copies(Run& run);
bool step_account_conversion(Run& run);

}  // namespace ym
