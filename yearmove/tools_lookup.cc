/*
 * Adds the buttons for searching, filtering, code lists and the record clipboard to the forms of
 * the toolbox. The table form's buttons work on the grid's table and end by refreshing the grid
 * and the form. The edit form's buttons set the memory variables its boxes are bound to and write
 * no record themselves. key_fields serves the paste on both forms, naming the key fields for the
 * clipboard code. The handlers hold the form by reference, so it must outlive them.
 */
#include "yearmove/tools_lookup.h"

#include <algorithm>
#include <cctype>

#include "engine/index.h"
#include "engine/session.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_filtr.h"
#include "qb_class/qb_grid.h"
#include "qb_class/qb_hledej.h"
#include "qb_class/qb_proc.h"
#include "qb_class/qb_vyber.h"
#include "qb_class/qbproc_util.h"

namespace ym {

using namespace qb_class;

namespace {

// Tells a bare field name from an expression: CISLO passes, while A+B or UPPER(A) does not.
bool plain_name(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// The favourites combo of each table form lives as long as the toolbox.
struct FormLookups {
  FiltrCombo combo;
};

}  // namespace

std::pair<std::string, std::string> key_fields(const std::string& alias) {
  std::vector<std::string> keys;
  xb::WorkArea* w = current_session().find(alias);
  if (!w) return {};
  for (const xb::TagDef& d : xb::tag_defs(*w)) {
    std::string e = upper_text(trim_text(d.expr));
    // A tag counts when it is unique or a candidate and its whole expression is one field of the
    // table.
    if ((d.unique || d.candidate) && plain_name(e) && w->table().field_index(e) >= 0) keys.push_back(e);
  }
  if (keys.empty() && w->table().field_index("ID") >= 0) keys.push_back("ID");
  // Brings the list to exactly two names: a single key is followed by an empty string, and a third
  // key is dropped.
  keys.resize(2);
  return {keys[0], keys[1]};
}

void add_lookup_buttons(QbProc& qb, qb_form& f, std::shared_ptr<qb_grid> g, const ToolsTable& t,
                        std::function<void()> edit, int left, int top) {
  // The filter button's handler shares this object, so the combo keeps its state from one click to
  // the next.
  auto st = std::make_shared<FormLookups>();
  auto refresh = [&f, g] {
    g->reset();
    xb::WorkArea* w = g->area();
    // At the end of the table there is no current row to scroll to.
    if (w && !w->eof()) g->scroll_to(g->current_row(), 3);
    f.refresh();
  };
  ui::Control& h = qb_commandbutton(f, "hledat", "Hledat", left, top, 60, 26);
  h.tooltip = "Hledat hodnotu ve sloupci (také pravým tlačítkem v buňce)";
  h.on_click = [&qb, g, refresh] {
    GridColumn* c = g->column(g->active_column());
    if (!c) return;
    // A column without a known type is searched as text.
    qb.hledej(c->fieldtype.empty() ? "C" : c->fieldtype, c->binding, c->caption + ":", c->input_mask, c->format, "",
              g->record_source());
    refresh();
  };
  ui::Control& fl = qb_commandbutton(f, "filtr", "Filtr", left + 64, top, 60, 26);
  fl.on_click = [&qb, g, t, st, refresh] {
    std::vector<FiltrColumn> pole;
    for (int n : g->shown_columns()) {
      GridColumn* c = g->column(n);
      // The filter offers the columns now shown in the grid, without memo fields.
      if (c && c->fieldtype != "M") pole.push_back({c->caption, c->binding, c->input_mask});
    }
    filtr dlg(qb, {}, t.name, t.name, "Filtr " + t.name + " – ", &st->combo, pole);
    std::optional<std::string> e = dlg.run();
    // Without a result from the dialog, or when the filter is not applied, the record position and
    // the status text stay as they were.
    if (e && filtr_apply(qb, t.name, *e)) {
      if (xb::WorkArea* w = g->area()) w->go_top();
      qb.ui().status(dlg.nazev_f().empty() ? "" : "Filtr: " + dlg.nazev_f());
    }
    refresh();
  };
  ui::Control& cis = qb_commandbutton(f, "ciselnik", "Číselník", left + 128, top, 70, 26);
  cis.tooltip = "Otevřít tabulku jako číselník";
  cis.on_click = [&qb, g, t, edit, refresh] {
    xb::WorkArea* w = g->area();
    if (!w) return;
    // The code list's order is on its first field when a tag has it.
    const std::string tag = w->order_tag();
    const std::string first = w->table().fields().empty() ? "" : w->table().fields()[0].name;
    for (const xb::IndexTag& it : xb::index_tags(*w))
      if (it.usable && upper_text(trim_text(it.expr)) == first) xb::set_order(*w, it.name);
    cis_alias(qb, t.name, g->allow_edit ? "oprava" : "", [edit](const std::string&) { edit(); });
    xb::set_order(*w, tag);
    refresh();
  };
  ui::Control& clip = qb_commandbutton(f, "schranka", "Schránka", left + 202, top, 86, 26);
  clip.tooltip = "Vyjmout, kopírovat nebo vložit záznam";
  clip.on_click = [&qb, g, t, refresh] {
    xb::WorkArea* w = g->area();
    if (!w) return;
    // Cutting and pasting need editing switched on and a current record, copying just the record.
    const bool can = g->allow_edit && !w->eof();
    int i = qb.ui().popup_menu({{"Vyjmout", can}, {"Kopírovat", !w->eof()}, {"Vložit", can}});
    if (i < 0) return;
    // copy is given no table name, so the grid's table is selected first. The menu counts from 0
    // and copy from 1: index 0 cuts as copy(1), and index 2 pastes as copy(3) with the key fields.
    current_session().select(w->number());
    if (i == 2) {
      auto [k1, k2] = key_fields(t.name);
      qb.copy(3, k1, k2);
    } else {
      qb.copy(i + 1);
    }
    refresh();
  };
}

void add_paste_button(QbProc& qb, qb_form& f, const ToolsTable& t, int left, int top) {
  ui::Control& b = qb_commandbutton(f, "vlozit_schranka", "Vložit ze schránky", left, top, 140, 26);
  b.on_click = [&qb, &f, t] {
    xb::WorkArea* w = current_session().find(t.name);
    if (!w) return;
    auto [k1, k2] = key_fields(t.name);
    // The values go into the variables behind the boxes, and the refresh then shows them.
    for (auto& [name, v] : clipboard_values(qb, w->table(), k1, k2)) vars().set(name, v);
    f.refresh();
  };
}

void add_code_pickers(QbProc& qb, qb_form& f, const ToolsTable& t, const std::vector<ToolsTable>& tables) {
  xb::WorkArea* w = current_session().find(t.name);
  if (!w) return;
  // The first field of every other table, when a text field follows it.
  struct List {
    ToolsTable table;
    xb::Field code;
  };
  std::vector<List> lists;
  for (const ToolsTable& c : tables) {
    // The table itself is no code list for its own fields, and empty tables or those with a count
    // of -1 are skipped.
    if (c.name == t.name || c.records <= 0) continue;
    try {
      xb::OpenOptions ro;
      ro.read_only = true;
      auto tb = xb::Table::open(resolve_in(qb.work_dir(), c.file + ".dbf"), ro);
      const auto& fs = tb->fields();
      if (fs.size() < 2 || (fs[0].type != 'C' && fs[0].type != 'N')) continue;
      // Without a text field after the code there would be nothing to describe it, so such a table
      // is not offered.
      if (std::none_of(fs.begin() + 1, fs.end(), [](const xb::Field& x) { return x.type == 'C'; })) continue;
      lists.push_back({c, fs[0]});
    } catch (const xb::Error&) {
    }
  }
  for (const xb::Field& fl : w->table().fields()) {
    ui::Control* box = f.find(fl.name);
    if (!box) continue;
    const List* list = nullptr;
    // Name and type must both match. The loop runs to its end, so with several matching tables the
    // last one is used.
    for (const List& l : lists)
      if (l.code.name == fl.name && l.code.type == fl.type) list = &l;
    if (!list) continue;
    ui::Control& b = qb_commandbutton(f, "vyber_" + fl.name, "…", box->left + box->width + 4, box->top, 24,
                                      box->height);
    b.parent = box->parent;
    b.page = box->page;
    b.tab_stop = false;
    b.tooltip = "Vybrat z číselníku " + list->table.name;
    // Copied for the handler, because the lists are local and gone by the time the button is
    // clicked.
    const ToolsTable code_list = list->table;
    const std::string field = fl.name;
    b.on_click = [&qb, &f, code_list, field] {
      xb::Session& s = current_session();
      const int area = s.current_number();
      // The prefix gives the picker an alias of its own, apart from the one the table form uses
      // for the same table.
      const std::string alias = "V_" + code_list.name;
      if (!qb.use(alias, code_list.file)) return;
      xb::WorkArea& cw = *s.find(alias);
      for (const xb::IndexTag& it : xb::index_tags(cw))
        if (it.usable && upper_text(trim_text(it.expr)) == cw.table().fields()[0].name) xb::set_order(cw, it.name);
      cw.go_top();
      // Start on the code the box holds.
      if (const xb::Value* v = vars().find(field); v && !v->is_empty() && cw.order()) {
        // A text value is trimmed before the seek. A code that is not found leaves the list at its
        // first record.
        xb::Value key = *v;
        if (key.type == xb::Type::Char) key.str = trim_text(key.str);
        if (!xb::seek(cw, key)) cw.go_top();
      }
      xb::Value picked = qb.vyber(alias);
      s.close(alias);
      // The work area current before the pick is selected again, as the edit form goes on with its
      // own table.
      s.select(area);
      // A Logical result is not a code, so the box then keeps its value.
      if (picked.type != xb::Type::Logical) vars().set(field, picked);
      f.refresh();
    };
  }
}

// Moves *top down by 30 after the button, so the caller can go on stacking from there.
void add_main_buttons(QbProc& qb, qb_form& f, int left, int* top) {
  ui::Control& p = qb_commandbutton(f, "prostredi", "Prostředí", left, *top, 110, 26);
  p.tooltip = "Informace o prostředí";
  p.on_click = [&qb] { qb.prostrw(); };
  *top += 30;
}

}  // namespace ym
