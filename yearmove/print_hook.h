// The printing layer in the application object: qb.tiskw runs the report
// engine's tiskw over qb's data session, working folder and Ui; a grid's
// visible columns become a list layout for it.
#pragma once

#include <string>

namespace qb_class {
class QbProc;
class qb_grid;
}

namespace ym {

void install_tiskw(qb_class::QbProc& qb);

// Writes the list layout of the grid's visible columns, in their display
// order, as PRAC\<name>.FRX of qb's working folder; returns its path without
// extension ("" when it could not be written; the operator has been told).
std::string grid_list_layout(qb_class::QbProc& qb, qb_class::qb_grid& grid, const std::string& name,
                             const std::string& title);

}  // namespace ym
