// Every bookkeeping unit of an installation in one unattended run
// (`yearmove --batch --all-companies`).
//
// The company list FIRMY of the new settings folder (ccfnas: --set, else
// ICESTY.CFG, else DATA_NAST\) names each unit (JEDNOTKA) and its data folder
// (CIS, relative to the working folder). The previous year's data folder of
// a unit is the CIS of the row with the same name in the previous year's
// FIRMY (in dir_s_uz; relative to the previous year's installation, the
// folder above dir_s_uz). Each unit runs the whole transfer in turn with its
// own transfer record; one that fails does not stop the others. prevod.log
// holds every unit's report in its own section and the worst ending last;
// the result is the worst exit status.
//
// Threads: the caller's thread, like run_transfer().
#pragma once

#include <string>
#include <vector>

#include "yearmove/startup.h"

namespace ym {

struct Company {
  std::string name;      // JEDNOTKA, trimmed
  std::string data;      // the new year's data folder text (CIS)
  std::string old_data;  // the previous year's data folder, native; "" when not found
};

// The units of the new FIRMY with their previous-year folders. False with
// *error when a company list cannot be read.
bool read_companies(const StartOptions& opt, const std::string& work, std::vector<Company>* out,
                    std::string* error);

int run_all_companies(ui::Ui& ui, const StartOptions& opt);

}  // namespace ym
