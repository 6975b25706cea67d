// The table of the transfer's steps.
#include "yearmove/steps.h"

#include <vector>

#include "qb_class/qb_proc.h"

namespace ym {

namespace {

// The order of the rows is the order of the steps. Where two rows share a switch, as with iq_fa,
// the first alone carries the option, which keeps the switch from being listed twice in step_flags
// and the usage text.
constexpr Step kSteps[] = {
    {"1 structures, users, program settings, companies", "1 struktury, uživatelé, nastavení programu, firmy",
     "iq_struktury", "--no-struktury", "cbxStruktury", "Nejdříve opravit struktury", true, false,
     step_structures},
    {"2 company settings and code lists", "2 nastavení firmy a číselníky", "iq_cis", "--no-cis", "cbxCis",
     "Číselníky", false, false, step_code_lists},
    {"3 key table KODYP", "3 klíčová tabulka KODYP", nullptr, nullptr, nullptr, nullptr, false, true, step_kodyp},
    {"4 cash documents", "4 pokladní doklady", "iq_pokl", "--no-pokl", "cbxPokl", "Pokladna", false, false,
     step_cash},
    {"5 bank payments", "5 bankovní platby", "iq_bank", "--no-bank", "cbxBank", "Banka", false, false, step_bank},
    {"6 invoices", "6 faktury", "iq_fa", "--no-fa", "cbxFa", "Faktury", false, false, step_invoices},
    {"6 invoice copies", "6 opisy faktur", "iq_fa", nullptr, nullptr, nullptr, false, false, step_invoice_copies},
    {"7 bank-account conversion", "7 převod bankovních účtů", nullptr, nullptr, nullptr, nullptr, false, true,
     step_account_conversion},
};

}  // namespace

std::span<const Step> steps() { return kSteps; }

bool run_step(const Step& step, Run& run) {
  // The work copies exist before the step starts, and finish() is called even when the step
  // returns false. An exception from the step skips that call.
  WorkCopies copies(run);
  const bool ok = step.run(run);
  copies.finish();
  return ok;
}

std::span<const char* const> step_flags() {
  // Built once, on the first call. The vector is static because the returned span points into it.
  static const std::vector<const char*> flags = [] {
    std::vector<const char*> out;
    for (const Step& s : kSteps)
      if (s.option) out.push_back(s.flag);
    return out;
  }();
  return flags;
}

const Step* step_of_option(const std::string& option) {
  // The test for nullptr comes first, since a std::string must not be compared with a null
  // pointer.
  for (const Step& s : kSteps)
    if (s.option && option == s.option) return &s;
  return nullptr;
}

std::string step_usage() {
  std::string out;
  for (const Step& s : kSteps) {
    if (!s.option) continue;
    std::string line = std::string("  ") + s.option;
    // Pads the option to 25 columns: "  --no-cis" has 10 characters and gets 15 spaces. A longer
    // option would be cut here.
    line.resize(25, ' ');
    line += "do not run the step " + std::string(s.title);
    // Names the other steps the same switch turns off, so --no-fa reads "do not run the step 6
    // invoices, nor 6 invoice copies (iq_fa)".
    for (const Step& more : kSteps)
      if (&more != &s && more.flag && std::string(more.flag) == s.flag) line += ", nor " + std::string(more.title);
    out += line + " (" + s.flag + ")\n";
  }
  return out;
}

}  // namespace ym
