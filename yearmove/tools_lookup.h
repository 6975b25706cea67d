// The toolbox's lookups: search, filter, code-list editor and the record
// clipboard on a table's form, and the environment dialog on the main form.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "yearmove/tools.h"

namespace qb_class {
class qb_form;
class qb_grid;
}  // namespace qb_class

namespace ym {

// Adds "Hledat", "Filtr", "Číselník" and "Schránka" to the table form at
// (left, top). edit runs the toolbox's edit form of the current record.
void add_lookup_buttons(qb_class::QbProc& qb, qb_class::qb_form& f, std::shared_ptr<qb_class::qb_grid> g,
                        const ToolsTable& t, std::function<void()> edit, int left, int top);
// Adds "Vložit ze schránky" to an edit form: the clipboard's values into the
// record buffer, the table's keys kept.
void add_paste_button(qb_class::QbProc& qb, qb_class::qb_form& f, const ToolsTable& t, int left, int top);
// Beside each box of the edit form whose field is the code of a code list
// of the installation (another table whose first field has its name and
// type, followed by a text field), a button "…" that opens the selection
// list fm_vyber over that code list and puts the picked code into the box.
void add_code_pickers(qb_class::QbProc& qb, qb_class::qb_form& f, const ToolsTable& t,
                      const std::vector<ToolsTable>& tables);

// The main form's buttons of the framework's dialogs, from top down.
void add_main_buttons(qb_class::QbProc& qb, qb_class::qb_form& f, int left, int* top);

// The fields a paste keeps: those of the table's unique or candidate tags
// on a single field, else ID when the table has it.
std::pair<std::string, std::string> key_fields(const std::string& alias);

}  // namespace ym
