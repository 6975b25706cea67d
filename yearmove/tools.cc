/*
 * Shows the tables of an installation in a window and opens the chosen one in a grid form whose
 * editing stays off until the operator confirms a warning. run_tools checks the arguments and the
 * display, registers buttons, asks for the login and then runs a Toolbox, which holds the table
 * list. open_table builds the grid form, and edit_form edits memory variables named after the
 * fields, not the record itself. Buttons go into one list shared by the whole process, which
 * Toolbox::run reads once while building its form, so they must be registered before that.
 */
#include "yearmove/tools.h"
#include "yearmove/tools_users.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "engine/dbf.h"
#include "engine/index.h"
#include "engine/paths.h"
#include "platform/ui.h"
#include "platform/ui_run.h"
#include "qb_class/app.h"
#include "qb_class/qb_but.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_get.h"
#include "qb_class/qb_grid.h"
#include "yearmove/print_hook.h"
#include "qb_class/qb_proc.h"
#include "soubory/dictionary.h"
#include "yearmove/tools_lookup.h"
#include "yearmove/zaloha_cmd.h"
#include "yearmove/www_cmd.h"

namespace ym {

namespace {

struct Tool {
  std::string caption;
  std::function<void(qb_class::QbProc&)> run;
};
// The list is a local static, so it is created on first use, whichever code calls add_tool first.
std::vector<Tool>& tools() {
  static std::vector<Tool> t;
  return t;
}

std::string rows_text(int64_t n) { return std::to_string(n); }

const soubory::CatalogueEntry* entry_of(const std::string& name) { return soubory::find_entry(name); }

// Falls back to the field's own name when the table or field is not in the dictionary or has an
// empty title.
std::string field_title(const std::string& table, const std::string& field) {
  if (const soubory::CatalogueEntry* e = entry_of(table))
    if (e->set)
      if (const soubory::FieldDef* f = soubory::find_field(*e->set, field))
        if (f->title && *f->title) return f->title;
  return field;
}

// The mask of a field's box in the edit form.
std::string field_mask(const xb::Field& f) {
  // A numeric length counts the decimal point too: length 10 with 2 decimals gives 10 - 2 - 1 = 7
  // nines, a point and 2 nines. At least one nine stands before the point.
  switch (f.type) {
    case 'N':
    case 'F': {
      std::string m(size_t(std::max(1, f.len - f.dec - (f.dec > 0 ? 1 : 0))), '9');
      if (f.dec > 0) m += "." + std::string(size_t(f.dec), '9');
      return m;
    }
    case 'D': return "99.99.9999";
    default: return "";
  }
}

}  // namespace

void add_tool(const std::string& caption, std::function<void(qb_class::QbProc&)> run) {
  tools().push_back({caption, std::move(run)});
}

std::vector<ToolsTable> tools_tables(const std::string& install_dir) {
  std::vector<ToolsTable> out;
  // Two passes over the catalogue put the data folder's tables ahead of those of the settings
  // folder, and keep the catalogue's order within each.
  for (soubory::Location loc : {soubory::Location::DataFolder, soubory::Location::SettingsFolder}) {
    const char* folder = loc == soubory::Location::DataFolder ? "DATA\\" : "DATA_NAST\\";
    for (const soubory::CatalogueEntry& e : soubory::catalogue()) {
      // The users table and the company list lie in the settings folder too.
      bool settings_like = e.loc == soubory::Location::UsersTable || e.loc == soubory::Location::CompanyList;
      if (e.loc != loc && !(settings_like && loc == soubory::Location::SettingsFolder)) continue;
      std::string text = std::string(folder) + e.request;
      std::string path = qb_class::resolve_in(install_dir, text + ".dbf");
      // With the error code this check does not throw, so a table whose file is absent or cannot
      // be examined is left out of the list.
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) continue;
      ToolsTable t{e.request, e.title ? e.title : "", text, 0};
      // The table is opened read-only just for its record count. One that fails to open stays in
      // the list with -1, which the main form shows as "?" and the code pickers pass over.
      try {
        xb::OpenOptions o;
        o.read_only = true;
        t.records = xb::Table::open(path, o)->record_count();
      } catch (const xb::Error&) {
        t.records = -1;
      }
      out.push_back(t);
    }
  }
  return out;
}

Toolbox::Toolbox(qb_class::QbProc& qb) : qb_(qb), tables_(tools_tables(qb.work_dir())) {
  // A print hook that is already set is kept.
  if (!qb_.tiskw) install_tiskw(qb_);
}

void Toolbox::hide_table(const std::string& name) {
  // Names are compared without regard to case. Erasing moves the later entries, so references into
  // tables_ do not survive this call.
  std::erase_if(tables_, [&](const ToolsTable& t) { return qb_class::upper_text(t.name) == qb_class::upper_text(name); });
}

void Toolbox::run() {
  using namespace qb_class;
  qb_form f(std::string(kCaption) + " – " + qb_.work_dir(), 560, 460);
  // The items stand in the same order as tables_, because the handler below uses the list's index
  // directly as an index into tables_.
  std::vector<std::string> items;
  for (const ToolsTable& t : tables_)
    items.push_back(t.name + " – " + t.title + " (" + (t.records < 0 ? "?" : rows_text(t.records)) + ")");
  ui::Control& list = qb_listbox(f, "tabulky", items, 10, 10, 420, 440);
  // The list's value counts from 1, with 0 for an empty list, whereas combo_index() is used from
  // 0.
  list.own = xb::Value::Number(items.empty() ? 0 : 1, 0);
  auto open = [this, &list] {
    int i = list.combo_index();
    if (i >= 0 && i < int(tables_.size())) open_table(tables_[size_t(i)]);
  };
  list.on_dbl_click = open;
  ui::Control& o = qb_commandbutton(f, "otevrit", "Otevřít", 440, 10, 110, 26);
  o.is_default = true;
  o.on_click = open;
  int y = 46;
  for (const Tool& t : tools()) {
    // The vertical position makes the control name unique: the first two buttons are tool_46 and
    // tool_76.
    ui::Control& b = qb_commandbutton(f, "tool_" + std::to_string(y), t.caption, 440, y, 110, 26);
    auto run = t.run;
    b.on_click = [this, run] { run(qb_); };
    y += 30;
  }
  // y has moved past the registered tools, so these buttons continue the same column.
  add_main_buttons(qb_, f, 440, &y);
  qb_konec(f, "konec", 440, 424, 110, 26);
  qb_.ui().show_form(f);
}

bool Toolbox::open_table(const ToolsTable& t) {
  using namespace qb_class;
  xb::Session& s = current_session();
  s.set_deleted(true);
  if (!qb_.use(t.name, t.file)) return false;
  xb::WorkArea& w = *s.find(t.name);
  w.go_top();
  // Names of the usable tags, compared below with the field names to mark the sortable columns.
  std::vector<std::string> tags;
  for (const xb::IndexTag& tag : xb::index_tags(w))
    if (tag.usable) tags.push_back(tag.name);
  {
    // The form and its controls live in this inner block, so they are gone before the table is
    // closed after it.
    qb_form f("Tabulka " + t.name + " – " + t.title, 900, 560);
    f.resizable = true;
    grid = qb_grid::add(f, qb_, "grid", t.name, 6, 6, 888, 500);
    grid->vrat_vl_pol = field_title;
    grid->horizontal_scroll = true;  // more columns than the window is wide
    for (const xb::Field& fl : w.table().fields()) {
      // Memo fields and hidden fields get no column.
      if (fl.is_memo() || tools_hidden_field(t.name, fl.name)) continue;
      grid->pridej_sloupec(fl.name, t.name);
      GridColumn& c = grid->column_list().back();
      // A column whose field has a tag of its name can be sorted.
      for (const std::string& tag : tags)
        if (upper_text(tag) == upper_text(fl.name)) c.header_fore = kHeaderBlue;
      c.read_only = false;
      // Eight pixels a character plus 16, kept between 50 and 260: length 3 gives 40 and becomes
      // 50, length 10 gives 96, length 40 gives 336 and becomes 260.
      c.width = std::clamp(fl.len * 8 + 16, 50, 260);
    }
    if (!grid->column_list().empty()) grid->set_active_column(1);
    // The handlers keep their own pointer to the grid, as the member is cleared once the form
    // closes.
    std::shared_ptr<qb_grid> g = grid;

    qb_navigh nav(f, "nav", 6, 516);
    nav.nalias() = t.name;
    nav.button(5).on_click = [&f] { f.release(); };
    nav.button(5).tooltip = "Zavřít tabulku";

    qb_oprav edit(f, qb_, "oprav", 170, 516);
    edit.qb_alias() = t.name;
    edit.qb_object() = "grid";
    // The handlers hold t by reference, so the caller's entry must stay in place until show_form
    // returns.
    edit.set_run_form([this, &t](const std::string&) { edit_form(t, false); });
    ui::Control& ins = qb_commandbutton(f, "vlozit", "Vlož", 256, 516, 80, 26);
    ins.tooltip = "Vloží nový záznam.";
    ins.on_click = [this, &t, &w, g, &f] {
      // The file lock is taken before the form opens and held until it closes. Without the lock
      // nothing is inserted.
      if (!qb_.flock(t.name)) return;
      try {
        scatter(w, true);
        // nVolba starts at 2, and the new record is appended only if the form leaves 1 there. Any
        // other way out adds no row.
        vars().set("nVolba", xb::Value::Number(2, 0));
        edit_form(t, true);
        const xb::Value* v = vars().find("nVolba");
        if (v && v->as_double() == 1) {
          w.append_blank();
          gather(w);
        }
      } catch (...) {
        // The locks must also go when the form or the write throws, or the table would stay
        // locked.
        w.table().unlock_all();
        throw;
      }
      w.table().unlock_all();
      g->reset();
      f.refresh();
    };
    qb_vymaz del(f, qb_, "vymaz", 342, 516);
    del.qb_alias() = t.name;
    del.qb_object() = "grid";
    ui::Control& delc = del.control();
    // The button's own handler is kept and called first, then the grid is reset to show the table
    // without stale rows. The edit and print buttons are wrapped in the same way.
    auto del_click = delc.on_click;
    delc.on_click = [del_click, g] {
      del_click();
      g->reset();
    };
    ui::Control& editc = edit.control();
    auto edit_click = editc.on_click;
    editc.on_click = [edit_click, g] {
      edit_click();
      g->begin_paint();
    };
    // Prints the grid's visible columns as a list.
    qb_opis tisk(f, qb_, "tisk", 600, 516);
    tisk.qb_object() = "grid";
    ui::Control& tiskc = tisk.control();
    auto tisk_click = tiskc.on_click;
    tiskc.on_click = [this, tisk, tisk_click, g, &t] {
      tisk.qb_sestava() = grid_list_layout(qb_, *g, t.name, t.title);
      // An empty layout means there is nothing to print, so the original click is skipped.
      if (!tisk.qb_sestava().empty()) tisk_click();
    };
    ui::Control* buttons[] = {&editc, &ins, &delc};
    // Editing starts switched off. The check box below enables these three buttons and the grid's
    // own editing together.
    for (ui::Control* b : buttons) b->enabled = false;

    add_lookup_buttons(qb_, f, g, t, [this, &t] { edit_form(t, false); }, 600, 516);
    ui::Control& on = qb_checkbox(f, "upravy", "Povolit úpravy", 440, 520, 150, 20);
    on.on_click = [this, &on, &t, g, buttons, &f] {
      // A refusal clears the box again, and the lines below read the box afresh, so the buttons
      // and the grid stay locked.
      if (on.checked() && !qb_.jistota(std::string(kEditWarning) + t.name + " ?", false)) {
        on.set_value(xb::Value::Logical(false));
      }
      for (ui::Control* b : buttons) b->enabled = on.checked();
      g->allow_edit = on.checked();
      f.refresh();
    };
    f.on_resize = [&f, g, buttons, &on] {
      g->frm_resize();
      // The grid takes the height less 56 and the other top-level controls move to the bottom: at
      // height 700 the grid gets 644, the buttons stand at 660 and the check box at 664. The
      // minimum of 34 keeps the grid's height positive in a very low window.
      g->control().height = std::max(34, f.height - 6 - 50);
      int y = f.height - 40;
      for (ui::Control& c : f.controls())
        if (c.parent.empty() && &c != &g->control()) c.top = y + (&c == &on ? 4 : 0);
      (void)buttons;
    };
    qb_.ui().show_form(f);
    grid.reset();
  }
  s.close(t.name);
  return true;
}

void Toolbox::edit_form(const ToolsTable& t, bool insert) {
  using namespace qb_class;
  xb::WorkArea* w = current_session().find(t.name);
  if (!w) return;
  const auto& fields = w->table().fields();
  const int per_page = 12;
  // Rounds up to whole pages: 25 fields give (25 + 11) / 12 = 3. A table without fields still gets
  // one page.
  const int pages = std::max(1, int((fields.size() + per_page - 1) / per_page));
  qb_form f(std::string(insert ? "Nový záznam – " : "Oprava záznamu – ") + t.name, 620, 470);
  qb_pageframe pf(f, "stranky", 6, 6, 608, 410);
  pf.control().items.clear();
  for (int p = 1; p <= pages; ++p) pf.control().items.push_back(std::to_string(p));
  for (size_t i = 0; i < fields.size(); ++i) {
    const xb::Field& fl = fields[i];
    if (tools_hidden_field(t.name, fl.name)) continue;
    // The place follows from the field's index: index 13 falls on page 2, row 1, counting rows
    // from 0. A hidden field therefore leaves its row empty.
    int page = int(i / per_page) + 1, row = int(i % per_page);
    std::string title = field_title(t.name, fl.name);
    ui::Control& l = qb_label(f, "l_" + fl.name, title, 8, 8 + row * 30, 200, 20);
    l.parent = "stranky";
    l.page = page;
    ui::Control* box = nullptr;
    if (fl.type == 'L') box = &qb_checkbox(f, fl.name, "", 214, 8 + row * 30, 20, 20);
    else if (fl.is_memo()) box = &qb_editbox(f, fl.name, 214, 6 + row * 30, 370, 26);
    else if (fl.type == 'D') box = &qb_datum(f, fl.name, 214, 6 + row * 30, 100, 24);
    else box = &qb_tbox(f, fl.name, 214, 6 + row * 30, std::clamp(fl.len * 9 + 12, 40, 370), 24);
    box->parent = "stranky";
    box->page = page;
    if (fl.type == 'C') box->max_length = fl.len;
    box->input_mask = field_mask(fl);
    // The box is bound to the memory variable of the field's name. On insert, open_table's gather
    // writes these variables into the new row.
    box->binding = var_binding(vars(), fl.name, xb::Value::Char(""));
  }
  add_paste_button(qb_, f, t, 10, 430);
  // The pickers look the boxes up by field name and stand beside them, so the boxes must exist
  // first.
  add_code_pickers(qb_, f, t, tables_);
  qb_uloz(f, "uloz", 440, 430);
  qb_zrus(f, "zrus", 530, 430);
  qb_.ui().show_form(f);
}

int run_tools(int argc, char** argv, const std::vector<std::string>& args, const ui::WindowRun& window) {
  std::string dir = ".";
  for (size_t i = 0; i < args.size(); ++i) {
    // A -C with no folder after it falls through to the usage message. If the option is repeated,
    // the last folder counts.
    if (args[i] == "-C" && i + 1 < args.size()) dir = args[++i];
    else {
      std::cerr << "usage: yearmove tools [-C DIR]\n";
      return 2;
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::cerr << "yearmove tools: složka " << dir << " neexistuje\n";
    return 2;
  }
  if (!window || !ui::display_available()) {
    std::cerr << "yearmove tools: nástroje potřebují grafické prostředí (displej), žádné není k dispozici\n";
    return 2;
  }
  std::string native = std::filesystem::absolute(dir).lexically_normal().string();
  // A trailing slash survives the normalising and is removed here, except for the root folder
  // itself.
  if (native.size() > 1 && native.back() == '/') native.pop_back();
  // Backup and restore of the installation's data folder (its tables closed first).
  const std::string data = qb_class::resolve_in(native, "DATA\\");
  add_tool("Záloha", [data](qb_class::QbProc& q) {
    qb_class::current_session().close_all();
    tool_zaloha(q, data);
  });
  add_tool("Obnova", [data](qb_class::QbProc& q) {
    qb_class::current_session().close_all();
    tool_obnova(q, data);
  });
  return ui::run_ui(argc, argv, "qt", window, [&](ui::Ui& u) {
    qb_class::App app(u, native);
    // Registered ahead of box.run(), which turns the list into buttons.
    register_www_tools();
    ToolsUser who;
    // The login comes before the Toolbox is built, so after a refusal the tables are not even
    // listed.
    if (!tools_login(app.qb(), &who)) return 1;
    Toolbox box(app.qb());
    add_user_tools(box, who);
    box.run();
    return 0;
  });
}

}  // namespace ym
