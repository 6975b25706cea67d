// `yearmove tools [-C DIR]`: the operator's toolbox over an installation
// (the working folder by default). Its window lists the tables of the
// dictionary that exist in the installation's DATA\ and DATA_NAST\ with
// their record counts and opens any of them in a form with the framework's
// grid (header menu included), a navigation bar and the buttons of an edit
// form: edit, insert, delete. Editing is off until the operator switches it
// on for the open table, after a warning that changes go straight into the
// books; every change then goes through the record and table locks and the
// table's indexes like any other write.
//
// Later dialogs of the framework (search, code lists, users, printing ...)
// register their buttons on the main form with add_tool().
//
// The presenters are toolkit-free; run_tools() needs a display and the
// program's window (ui::WindowRun, the Qt view's) and says so otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui_run.h"

namespace qb_class {
class QbProc;
class qb_grid;
}

namespace ym {

struct ToolsTable {
  std::string name;    // the dictionary's name, also the alias
  std::string title;   // the dictionary's title
  std::string file;    // folder text relative to the installation: "DATA\FAKTURY"
  int64_t records = 0;
};

// The dictionary's tables present in the installation (a native folder),
// data folder first, in the dictionary's order.
std::vector<ToolsTable> tools_tables(const std::string& install_dir);

// A button of the main form for a later dialog.
void add_tool(const std::string& caption, std::function<void(qb_class::QbProc&)> run);

// The toolbox over qb's working folder (the installation).
class Toolbox {
 public:
  static constexpr const char* kCaption = "Nástroje";
  static constexpr const char* kEditWarning =
      "Změny se zapisují přímo do účetnictví.\nOpravdu povolit úpravy tabulky ";

  explicit Toolbox(qb_class::QbProc& qb);
  // Shows the main form until the operator closes it.
  void run();
  // The table's form, shown until the operator closes it. False when the
  // table could not be opened (the operator has been told).
  bool open_table(const ToolsTable& t);
  const std::vector<ToolsTable>& tables() const { return tables_; }
  // Drops the table from the list.
  void hide_table(const std::string& name);

  // The grid of the table form while it is shown (tests).
  std::shared_ptr<qb_class::qb_grid> grid;

 private:
  void edit_form(const ToolsTable& t, bool insert);
  qb_class::QbProc& qb_;
  std::vector<ToolsTable> tables_;
};

// The command: parses [-C DIR], needs a display and the window, asks for the
// login the installation wants (tools_users.h); exit 0, 1 when the login was
// refused, or 2 without a display or window or for bad arguments.
int run_tools(int argc, char** argv, const std::vector<std::string>& args, const ui::WindowRun& window);

}  // namespace ym
