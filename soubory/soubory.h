// The dictionary's lookup on the application object: `soubory` fills the
// description of one table on `qb` (f_alias, f_path, f_index0 ... f_index10,
// f_pocpol) and the caller's field list `polepol`, through `ssoub` and
// `spol`. The folders come from the application-wide variables cesta_data
// (data folder), ccfnas (settings folder, "DATA_NAST\" when unset), cappuziv
// (users-table path) and ccfcfi (company-list number).
//
// Threads: one thread at a time, as the whole run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/dbf.h"
#include "engine/memvars.h"
#include "engine/value.h"
#include "soubory/dictionary.h"

namespace qb_class {
class QbProc;
}

namespace soubory {

// One row of the field list. Columns 6 to 8 of the family's list (format,
// picture, further attribute) are never set by this dictionary and are not
// kept.
struct FieldRow {
  std::string name;  // as the dictionary writes it ("DSD1a")
  char type = 'C';
  int width = 0;
  int dec = 0;
  std::string title;
};
using FieldList = std::vector<FieldRow>;

// The folders of a lookup, read from the application-wide variables.
struct FolderVars {
  std::string data, settings, users;
  int company_list_no = 0;
};
FolderVars folder_vars(const xb::VarRegistry& vars);

// soubory(name): for "VERZE_STRUKTUR" / "VERZE_NASTAVENI" the number (39 / 1)
// and nothing else changes. For a declared request name (exact, case
// included) the description on qb and *polepol are filled and the result is
// .T.; for any other name the notice "SOUBORY: Soubor <name> není deklarován !"
// goes through oznam, the description is left empty (f_alias the name, empty
// path and index slots, no fields) and the result is .F.
// polepol may be null when the caller needs only the description.
xb::Value soubory(qb_class::QbProc& qb, std::string_view name, FieldList* polepol);

// ssoub: records the description of one entry: alias (the request name),
// path, single-index expression and up to ten index entries, then the fields
// of the named field set through spol. False for an unknown field set.
bool ssoub(qb_class::QbProc& qb, FieldList* polepol, std::string_view alias,
           std::string_view fieldset, std::string_view path, std::string_view index0,
           const std::vector<std::string>& index);

// spol: one more field in the list; f_pocpol counts it.
void spol(qb_class::QbProc& qb, FieldList* polepol, std::string_view name, char type, int width,
          int dec, std::string_view title = {});

// The description's index slots f_index1 ... f_index10 up to the first
// empty one.
std::vector<std::string> index_slots(const qb_class::QbProc& qb);

// The structure list of a field set, as create_table takes it (names in
// capitals).
std::vector<xb::FieldSpec> table_structure(const FieldSet& set);

}  // namespace soubory
