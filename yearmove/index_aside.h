// A refill of a new year's table that failed part way, put back: its rows
// from the work file and its index as set aside (engine/index.h).
#pragma once

#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/index.h"
#include "engine/session.h"
#include "engine/tableops.h"
#include "qb_class/qb_proc.h"

namespace ym {

// Sets a table's index aside for a bulk refill and builds it afterwards.
using IndexAside = xb::IndexAside;

// After a refill of the exclusively open target failed: the target is
// emptied and gets back the rows saved in the work file, and its index.
// Returns the line the operator is told; a failure here is logged under
// program.
inline std::string put_back_rows(qb_class::QbProc& qb, xb::WorkArea& target, IndexAside& ix,
                                 const std::string& work, const std::string& shown, const char* program) {
  try {
    xb::zap(target);
    xb::append_from_file(target.table(), work);
    ix.rebuild(target);
    target.table().flush();
    return "#Řádky nového roku byly obnoveny z " + shown + ".";
  } catch (const xb::Error& e) {
    qb.chyba(e.code(), e.what(), program, false);
    return "#Řádky nového roku zůstaly v pracovním souboru " + shown + ".";
  }
}

}  // namespace ym
