/*
 * Shows the records of an open work area as a grid whose columns can be edited, moved, hidden,
 * sorted, summed and exported. The UI asks for cells by row and by place on screen: shown_columns
 * turns the place into a column number, and GridRows turns the row into a record number. Values
 * come through a Reader for each column, cached in compiled_ until the table or the columns
 * change. The work area belongs to the session and not to the grid, so code that walks it for a
 * sum or an export puts the record pointer back afterwards. After a change of order the row cache
 * and readers must be reset before rows are asked for again.
 */
#include "qb_class/qb_grid.h"
#include "qb_class/host.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>

#include <unistd.h>

#include "engine/ascii.h"
#include "engine/error.h"
#include "engine/index.h"
#include "platform/ui.h"
#include "platform/workstation.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

namespace {

// Replaces each character of `from` (UTF-8 letters) by the character in the
// same place of `to`.
std::string map_letters(const std::string& s, const std::string& from, const std::string& to) {
  // Both lists are cut into whole characters so that places match even where the byte lengths
  // differ, as with "Č" (two bytes) and "C" (one). `to` needs at least as many characters as
  // `from`, because the place found in f indexes t unchecked.
  std::vector<std::string> f, t;
  auto split = [](const std::string& x, std::vector<std::string>& out) {
    for (size_t i = 0; i < x.size();) {
      unsigned char b = static_cast<unsigned char>(x[i]);
      // The lead byte gives the length of the character: one byte below 0x80, two below 0xE0,
      // three below 0xF0, else four. substr clips at the end, so a cut-off last character does not
      // throw.
      size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      out.push_back(x.substr(i, n));
      i += n;
    }
  };
  split(from, f);
  split(to, t);
  std::vector<std::string> chars;
  split(s, chars);
  std::string r;
  for (const std::string& c : chars) {
    auto it = std::find(f.begin(), f.end(), c);
    r += it == f.end() ? c : t[size_t(it - f.begin())];
  }
  return r;
}

// Lower case of ASCII and the Czech letters.
std::string lower_text(const std::string& s) {
  // The accented capitals go through the table first; tolower then touches ASCII bytes alone, so
  // the bytes of longer characters stay whole under any locale.
  std::string r = map_letters(s, "ÁČĎÉĚÍŇÓŘŠŤŮÚÝŽÄÖÜ", "áčďéěíňóřšťůúýžäöü");
  for (char& c : r)
    if (static_cast<unsigned char>(c) < 0x80) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Blanks out; capitals; for comparing key expressions with field names.
std::string normalise_expr(const std::string& s) {
  std::string r;
  for (char c : s)
    if (c != ' ') r += char(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// One record buffer of a table, read by the expressions of the columns.
class RowCtx : public xb::EvalContext {
 public:
  RowCtx(const xb::Table& t, std::string alias) : t_(t), alias_(xb::ascii_upper(alias)) {}
  // Keeps the pointer without copying the record, so the buffer must stay valid until the
  // expression has been evaluated.
  void set(const char* rec, uint32_t recno) {
    rec_ = rec;
    recno_ = recno;
  }
  // The handle returned is the field's index, which read_field passes back to the table. An empty
  // alias means this table; another table's alias is reported apart from an unknown field.
  int find_field(std::string_view alias, std::string_view name) override {
    if (!alias.empty() && xb::ascii_upper(alias) != alias_) return kNoAlias;
    int i = t_.field_index(name);
    return i < 0 ? kNoField : i;
  }
  void read_field(int h, xb::Value* out) override { *out = t_.get(rec_, h); }
  // Names that are not fields can still be application variables; false tells the evaluator that
  // there is none of that name.
  bool variable(std::string_view name, xb::Value* out) override {
    const xb::Value* v = xb::app_vars().find(name);
    if (!v) return false;
    *out = *v;
    return true;
  }
  // Answers for the one record held here whatever alias is asked for. Deleted is tested for a null
  // record, since set may not have been called yet.
  int64_t area_info(xb::AreaInfo what, std::string_view) override {
    switch (what) {
      case xb::AreaInfo::Recno: return recno_;
      case xb::AreaInfo::Reccount: return t_.record_count();
      case xb::AreaInfo::Deleted: return rec_ && xb::Table::is_deleted(rec_);
      default: return 0;
    }
  }

 private:
  const xb::Table& t_;
  std::string alias_;
  const char* rec_ = nullptr;
  uint32_t recno_ = 0;
};

// How a column's value is read from a record: a field of the table, or an
// expression over the record.
struct Reader {
  // Zero or more means a direct read of that field, and ctx and ev stay null. Otherwise both are
  // set, and ev works on *ctx; declaring ctx first means it is destroyed after ev.
  int field = -1;
  std::unique_ptr<RowCtx> ctx;
  std::unique_ptr<xb::Evaluator> ev;

  // Cuts the table's own alias off for the field test, ignoring case: with alias CUST, "cust.name"
  // becomes "name". May throw when the expression does not parse, so cell catches errors around
  // it.
  Reader(const xb::Table& t, const std::string& alias, const std::string& expr) {
    std::string e = expr;
    size_t dot = e.find('.');
    if (dot != std::string::npos && dot > 0 && xb::ascii_upper(e.substr(0, dot)) == xb::ascii_upper(alias)) e = e.substr(dot + 1);
    bool plain = !e.empty() && std::all_of(e.begin(), e.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    if (plain) field = t.field_index(e);
    // A plain name that is no field, such as that of a variable, also ends up here. The uncut text
    // is parsed, and RowCtx checks the alias again.
    if (field < 0) {
      ctx = std::make_unique<RowCtx>(t, alias);
      ev = std::make_unique<xb::Evaluator>(xb::Expr::parse(expr), *ctx);
    }
  }
  xb::Value read(const xb::Table& t, const char* rec, uint32_t recno) {
    if (field >= 0) return t.get(rec, field);
    // The record must be set before each evaluation, as the evaluator reads its fields from ctx.
    ctx->set(rec, recno);
    return ev->eval();
  }
};

}  // namespace

// Cuts at the first dot: "CUST.NAME" gives "NAME", and a binding without a dot comes back whole.
// An expression comes back as text that matches no field, which set_text and reorder then refuse.
std::string binding_field(const std::string& binding) {
  size_t dot = binding.find('.');
  return dot == std::string::npos ? binding : binding.substr(dot + 1);
}

// The cached reader of one column. `table` tells which table it was built for, and `failed`
// remembers a binding that could not be compiled, so that it is not parsed again for each cell.
struct qb_grid::Compiled {
  const xb::Table* table = nullptr;
  std::unique_ptr<Reader> reader;
  bool failed = false;
};

// Ties both sides together: the control shares ownership of the grid, while the grid keeps a plain
// pointer back to the control, which frm_resize uses. A grid made without add has no control to
// resize.
std::shared_ptr<qb_grid> qb_grid::add(ui::Form& form, QbProc& qb, const std::string& name,
                                      const std::string& record_source, int left, int top, int width,
                                      int height) {
  auto g = std::make_shared<qb_grid>(form, qb, record_source);
  ui::Control& c = form.add(ui::ControlKind::kGrid, name, "", left, top, width, height);
  c.grid = g;
  g->control_ = &c;
  return g;
}

qb_grid::qb_grid(ui::Form& form, QbProc& qb, std::string record_source)
    : form_(form), qb_(qb), source_(std::move(record_source)) {
  horizontal_scroll = false;  // a vertical scroll bar only
}

void qb_grid::init() {
  if (!xx_QB_HEADER) return;
  // The framework's header class, when the host has one; else the standard
  // headers stay and their right-click runs the header menu (as always here).
  if (!class_registered("qb_header")) {
    // Clearing the flag makes later calls return at once.
    xx_QB_HEADER = false;
    return;
  }
  for (GridColumn& c : cols_) c.caption = trim_text(c.caption);
  ++serial_;
}

// Looks the area up by name at each call and keeps no pointer, so an area closed in the meantime
// gives null. Callers have to test for that.
xb::WorkArea* qb_grid::area() const {
  xb::WorkArea* w = current_session().find(source_);
  return w && w->used() ? w : nullptr;
}

GridColumn& qb_grid::add_column(const std::string& binding, const std::string& caption, int width) {
  GridColumn c;
  // Numbers start at 1 and follow the order of adding, and moving a column changes its position
  // but never its number. cell relies on this when it takes number - 1 as the index into
  // compiled_.
  c.number = int(cols_.size()) + 1;
  c.position = c.number;
  c.binding = binding;
  c.caption = caption;
  c.width = width;
  cols_.push_back(c);
  // Drops the cached readers; cell builds them again when next asked.
  compiled_.clear();
  ++serial_;
  return cols_.back();
}

// Finds by the fixed number, not by the place on screen; null for an unknown number such as 0.
GridColumn* qb_grid::column(int number) {
  for (GridColumn& c : cols_)
    if (c.number == number) return &c;
  return nullptr;
}

// The index in the result is the place on screen and the value is the column number. With columns
// 1, 2, 3 at positions 2, 1, 3 and column 3 hidden, the result is {2, 1}. The stable sort keeps
// columns of equal position in their order of adding.
std::vector<int> qb_grid::shown_columns() const {
  std::vector<const GridColumn*> v;
  for (const GridColumn& c : cols_)
    if (c.visible) v.push_back(&c);
  std::stable_sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->position < b->position; });
  std::vector<int> r;
  for (auto* c : v) r.push_back(c->number);
  return r;
}

// Null for a place out of range, which the GridSource methods below turn into an empty or neutral
// answer.
GridColumn* qb_grid::shown(int col) {
  std::vector<int> s = shown_columns();
  return col >= 0 && col < int(s.size()) ? column(s[size_t(col)]) : nullptr;
}

// Needed once the order of the area has changed, because cached row numbers still follow the old
// one.
void qb_grid::reset() {
  if (rows_) rows_->reset();
  compiled_.clear();
  ++serial_;
}

// Asks for the top row that puts `row` `offset` lines below it: row 20 with offset 5 gives 15,
// while row 3 with offset 5 is held at 0.
void qb_grid::scroll_to(int64_t row, int64_t offset) { want_top = std::max<int64_t>(0, row - offset); }

// A character variable of this name wins over the text kept in qb_; one of another type is
// ignored.
std::string qb_grid::msgcap() const {
  if (qb_.vars().type("msgcap") == 'C') return qb_.vars().get_str("msgcap");
  return qb_.fmtext;
}

void qb_grid::notice(const std::string& text, double seconds) {
  qb_.ui().wait_window(text, seconds > 0 ? ui::Wait::For(seconds) : ui::Wait::NoWait());
}

// Returns an undefined value when there is no area, no binding, a binding that does not compile,
// or an error while reading, so painting does not have to handle xb::Error from a reader.
xb::Value qb_grid::cell(const GridColumn& c, const char* rec, uint32_t recno) {
  xb::WorkArea* w = area();
  if (!w) return {};
  size_t i = size_t(c.number - 1);
  if (compiled_.size() < cols_.size()) compiled_.resize(cols_.size());
  std::shared_ptr<Compiled>& cc = compiled_[i];
  // The same alias may have been opened on another table since, and a reader made for the old one
  // would hold wrong field indexes.
  if (!cc || cc->table != &w->table()) {
    cc = std::make_shared<Compiled>();
    cc->table = &w->table();
    try {
      cc->reader = std::make_unique<Reader>(w->table(), source_, c.binding);
    } catch (const xb::Error&) {
      cc->failed = true;
    }
  }
  if (cc->failed || c.binding.empty()) return {};
  try {
    return cc->reader->read(w->table(), rec, recno);
  } catch (const xb::Error&) {
    // An evaluation error empties this one cell and does not set `failed`, so the next record is
    // tried afresh.
    return {};
  }
}

// Reads the record the area stands on, not one from the row cache; sum_column uses this while it
// moves the area.
xb::Value qb_grid::current_value(const GridColumn& c) {
  xb::WorkArea* w = area();
  if (!w) return {};
  return cell(c, w->record(), w->recno());
}

// --- GridSource ---

int qb_grid::columns() { return int(shown_columns().size()); }

std::string qb_grid::header(int col) {
  GridColumn* c = shown(col);
  return c ? c->caption : "";
}
int qb_grid::header_fore(int col) {
  GridColumn* c = shown(col);
  return c ? c->header_fore : -1;
}
int qb_grid::header_back(int col) {
  GridColumn* c = shown(col);
  return c ? c->header_back : -1;
}
int qb_grid::column_width(int col) {
  GridColumn* c = shown(col);
  return c ? c->width : 0;
}

// Judged by the value in the current record, so it works for expressions as well as for fields. A
// value that cannot be read counts as not numeric.
bool qb_grid::numeric(int col) {
  GridColumn* c = shown(col);
  xb::WorkArea* w = area();
  if (!c || !w) return false;
  xb::Value v = current_value(*c);
  return v.is_number();
}

bool qb_grid::logical(int col) {
  GridColumn* c = shown(col);
  return c && c->check_box;
}

// An unknown column counts as read-only, and allow_edit switches editing off for the whole grid
// whatever the columns say.
bool qb_grid::column_read_only(int col) {
  GridColumn* c = shown(col);
  return !c || c->read_only || !allow_edit;
}

// Also creates rows_, or replaces it when the name now leads to another area. text, set_text,
// current_row and activate test rows() == 0 before touching rows_ for this reason; without that
// call rows_ could be null.
int64_t qb_grid::rows() {
  xb::WorkArea* w = area();
  if (!w) return 0;
  if (!rows_ || rows_area_ != w) {
    rows_ = std::make_unique<GridRows>(*w);
    rows_area_ = w;
  }
  return rows_->count();
}

std::string qb_grid::text(int64_t row, int col) {
  GridColumn* c = shown(col);
  if (!c || rows() == 0) return "";
  xb::Value v;
  try {
    uint32_t r = rows_->recno(row);
    // Record number 0 means that the row has no record.
    if (r == 0) return "";
    v = cell(*c, rows_->record(r), r);
  } catch (const xb::Error&) {
    // A record another workstation took away (a pack): shown empty until
    // the grid is read again.
    return "";
  }
  if (v.type == xb::Type::Char) {
    // Character fields are padded with blanks to their full length; the padding is not shown.
    std::string s = v.str;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  if (v.type == xb::Type::Undefined) return "";
  // The input mask is applied to numbers alone; dates and logicals are formatted without it.
  return ui::value_text(v, v.is_number() ? c->input_mask : std::string());
}

// Writes one cell back to its field. The checks run from cheap to costly: editable, a real field,
// text that parses, the hook cell_valid, and last the record lock. False at any of them means that
// nothing was written.
bool qb_grid::set_text(int64_t row, int col, const std::string& text) {
  GridColumn* c = shown(col);
  xb::WorkArea* w = area();
  if (!c || !w || column_read_only(col) || rows() == 0) return false;
  uint32_t r = rows_->recno(row);
  if (r == 0) return false;
  std::string field = binding_field(c->binding);
  int fi = w->table().field_index(field);
  // A binding that is an expression has no field to write to.
  if (fi < 0) return false;
  // The area must stand on the record first, since get, the lock and replace work on the current
  // one. This moves the record pointer without calling on_row_change, and it stays moved when a
  // later check fails.
  w->go(r);
  // The old value gives the parser the type that the text has to become.
  xb::Value like = w->get(fi);
  xb::Value v;
  if (!ui::parse_value_text(text, like, c->check_box ? std::string() : c->input_mask, &v)) return false;
  if (cell_valid && !cell_valid(*c, v)) return false;
  if (!qb_.rlock(source_)) return false;
  bool ok = true;
  try {
    w->replace(fi, v);
  } catch (...) {
    // The lock is released on the error path too; otherwise the record would stay locked for other
    // workstations.
    w->table().unlock_record(r);
    throw;
  }
  w->table().unlock_record(r);
  rows_->begin_paint();
  return ok;
}

// Gives -1 at the end of the file or without rows; prave_tl_header and reorder take a negative row
// as no active cell.
int64_t qb_grid::current_row() {
  xb::WorkArea* w = area();
  if (!w || w->eof() || rows() == 0) return -1;
  return rows_->row_of(w->recno());
}

// active_ holds a column number, which is turned into a place on screen here; a hidden active
// column falls back to place 0.
int qb_grid::current_column() {
  std::vector<int> s = shown_columns();
  auto it = std::find(s.begin(), s.end(), active_);
  return it == s.end() ? 0 : int(it - s.begin());
}

void qb_grid::activate(int64_t row, int col) {
  xb::WorkArea* w = area();
  if (!w || rows() == 0) return;
  uint32_t r = rows_->recno(row);
  // The column changes even when the record stays the same, so this comes before the early return.
  if (GridColumn* c = shown(col)) active_ = c->number;
  // on_row_change is called when the record really changes, not for a move within the row. At the
  // end of the file the area is moved even if the numbers agree.
  if (r == 0 || (!w->eof() && w->recno() == r)) return;
  w->go(r);
  if (on_row_change) on_row_change();
}

void qb_grid::begin_paint() {
  if (rows_) rows_->begin_paint();
}

void qb_grid::header_right_click(int col) {
  GridColumn* c = shown(col);
  // 0 stands for a click outside the columns, and the menu then works on the column already
  // active.
  prave_tl_header(c ? c->number : 0);
}

// Both arguments are places among the shown columns, and `to` counts after the moved one is taken
// out: in A B C D, moving 0 to 2 gives B C A D.
void qb_grid::move_column(int from, int to) {
  std::vector<int> order = shown_columns();
  if (from < 0 || to < 0 || from >= int(order.size()) || to >= int(order.size()) || from == to) return;
  int moved = order[size_t(from)];
  order.erase(order.begin() + from);
  order.insert(order.begin() + to, moved);
  // Hidden columns keep their places after the shown ones.
  int pos = 0;
  // Positions are dealt out anew from 1, so that gaps and equal values left by earlier changes
  // disappear.
  for (int n : order) column(n)->position = ++pos;
  for (GridColumn& c : cols_)
    if (!c.visible) c.position = ++pos;
  ++serial_;
}

void qb_grid::cell_right_click(int64_t row, int col) {
  (void)row;
  GridColumn* c = shown(col);
  if (!c || c->check_box) return;
  GtBoxProps p;
  // A column without a type of its own is searched as character data.
  p.fieldtype = xb::Value::Char(c->fieldtype.empty() ? "C" : c->fieldtype);
  p.fieldseek = c->fieldseek;
  p.fieldalias = c->fieldalias;
  p.column = c;
  ui::Control box;
  qb_gtbox::search(form_, box, p);
}

// --- The header menu ---

void qb_grid::prave_tl_header(int number) {
  // Either flag turns the menu off; column_chooser sets the first one on its own grid.
  if (xx_ZAKAZ_SLOUPCU || qb_.xx_VYVOJ_PR) return;
  if (number > 0 && column(number)) active_ = number;
  // Without rows there is no active cell.
  GridColumn* c = current_row() >= 0 ? column(active_) : nullptr;
  if (!c) {
    qb_.mb(kNoData, ui::kIconExclamation, kWarnCaption);
    return;
  }
  // The number is kept for the actions below, which look the column up again after the menu has
  // closed.
  const int target = c->number;
  // The blue header colour doubles as the mark of a column that may be sorted, so changing
  // header_fore also changes the menu.
  bool sortable = c->header_fore == kHeaderBlue;
  bool summable = current_value(*c).is_number();
  std::vector<ui::MenuItem> items{
      {"Setřídit sestupně", sortable, false},
      {"Setřídit vzestupně", sortable, false},
      ui::MenuItem::Separator(),
      {"Skrýt sloupec", true, false},
      {"Zobrazení sloupců", true, false},
      ui::MenuItem::Separator(),
      {"Vysčítat", summable, false},
      ui::MenuItem::Separator(),
      {"Exportovat", true, false},
  };
  int k = qb_.ui().popup_menu(items);
  // The cases are indexes into `items` with the separators counted, hence the gaps at 2, 5 and 7.
  // Adding or removing an item means renumbering them.
  switch (k) {
    case 0: reorder(target, false); break;
    case 1: reorder(target, true); break;
    case 3:
      if (GridColumn* t = column(target)) t->visible = false;
      ++serial_;
      break;
    case 4: column_chooser(); break;
    case 6: sum_column(target); break;
    case 8: menu_export(); break;
    default: break;
  }
  form_.refresh();
}

namespace {

// The rows of a producer with the first one read at once: it types the
// fields before anything of the file is written.
ExportProducer first_read_ahead(ExportProducer rows, size_t columns) {
  std::vector<xb::Value> first(columns);
  // Runs the producer once now; in export_area this first call is what fills in the types of
  // expression columns.
  const bool have_first = rows(first);
  return [rows = std::move(rows), first = std::move(first), have_first,
          given = false](std::vector<xb::Value>& row) mutable {
    // The stored first row is handed out once, and later calls go to the producer itself.
    if (!given) {
      given = true;
      if (!have_first) return false;
      row = first;
      return true;
    }
    return rows(row);
  };
}

// SET ORDER ... DESCENDING: the tag's order walked from its end, through an
// area of its own on the same file.
class DescendingOrder : public xb::Order {
 public:
  // A session of its own gives this second view a separate record pointer, so walking the tag does
  // not move the grid's area. Opening may throw, which reorder catches.
  DescendingOrder(const std::string& path, const std::string& tag) : s_(std::make_unique<xb::Session>(0)) {
    xb::UseOptions o;
    o.read_only = true;
    o.again = true;
    w_ = &s_->use(path, "GRIDDESC", o);
    xb::set_order(*w_, tag);
  }
  // Both ends and both directions are swapped together: a tag that runs 5, 2, 9 is walked as 9, 2,
  // 5.
  uint32_t first() override { return w_->order()->last(); }
  uint32_t last() override { return w_->order()->first(); }
  uint32_t next(uint32_t r) override { return w_->order()->prev(r); }
  uint32_t prev(uint32_t r) override { return w_->order()->next(r); }

 private:
  std::unique_ptr<xb::Session> s_;
  xb::WorkArea* w_ = nullptr;
};

}  // namespace

// Sorts by an existing index tag and never builds one. The current record stays current and keeps
// its distance from the top of the grid.
void qb_grid::reorder(int number, bool ascending) {
  xb::WorkArea* w = area();
  GridColumn* c = column(number);
  if (!w || !c) return;
  if (w->eof()) {
    notice("Tabulka neobsahuje záznamy ... ");
    return;
  }
  std::string name = binding_field(c->binding);
  std::string tag;
  for (const xb::IndexTag& t : xb::index_tags(*w))
    if (t.usable && normalise_expr(t.expr) == normalise_expr(name) && normalise_expr(t.name) == normalise_expr(name)) {
      tag = t.name;
      break;
    }
  if (tag.empty()) {
    notice("Data nelze přetřídit ... ", 5);
    return;
  }
  uint32_t recno = w->recno();
  int64_t old_row = current_row();
  // The distance of the current row from the top line: row 30 with top 22 gives 8, and if the
  // record lands on row 100 the new top is 92.
  int64_t offset = old_row >= 0 ? std::max<int64_t>(0, old_row - top_) : 0;
  std::unique_ptr<DescendingOrder> desc;
  if (!ascending) {
    try {
      // Opened before the area's order is touched, so a failure leaves the grid sorted as it was.
      desc = std::make_unique<DescendingOrder>(w->table().path(), tag);
    } catch (const xb::Error&) {
      // The file is held exclusively elsewhere: no second view of its tag.
      notice("Data nelze přetřídit ... ", 5);
      return;
    }
  }
  xb::set_order(*w, tag);
  // The reversed walk replaces the order just set, under the same tag name.
  if (desc) w->set_order(std::move(desc), tag);
  // Has to come before current_row, which would otherwise count rows in the old order.
  reset();
  w->go(recno);
  int64_t new_row = current_row();
  if (new_row >= 0) scroll_to(new_row, offset);
  // Clears the sorted colour from all columns first, so that one header at most carries it.
  for (GridColumn& k : cols_) k.header_back = kHeaderBack;
  c->header_back = kHeaderSorted;
  ++serial_;
  form_.refresh();
}

void qb_grid::frm_resize() {
  if (!control_) return;
  int room_h = form_.height, room_w = form_.width;
  if (!control_->parent.empty())
    if (ui::Control* p = form_.find(control_->parent)) {
      // A page's room is the frame less its tabs.
      room_h = p->kind == ui::ControlKind::kPageFrame ? p->height - 24 : p->height;
      room_w = p->width;
    }
  // With room 400, top 50 and ods_dole 10 the height is 340. When less than 34 would be left, the
  // size stays at 34 and never becomes zero or negative.
  control_->height = room_h - control_->top > 34 + ods_dole ? room_h - control_->top - ods_dole : 34;
  control_->width = room_w - control_->left > 34 + ods_vlevo ? room_w - control_->left - ods_vlevo : 34;
}

// Adds a column for a field and derives its type and input mask from the table's structure. If the
// table is not open or lacks the field, the column stays, without type and mask.
void qb_grid::pridej_sloupec(const std::string& field, const std::string& table) {
  // The caption from the hook, else from the host's frame when there is one.
  std::string caption = vrat_vl_pol     ? vrat_vl_pol(table, field)
                        : host_frame() ? host_frame()->VRAT_VL_POL(table, field)
                                       : field;
  GridColumn& c = add_column(table.empty() ? field : table + "." + field, trim_text(caption));
  xb::WorkArea* w = current_session().find(table);
  if (!w || !w->used()) return;
  int fi = w->table().field_index(field);
  if (fi < 0) return;
  const xb::Field& f = w->table().fields()[size_t(fi)];
  // Type F is handled as N, so both get a numeric mask.
  char type = f.type == 'F' ? 'N' : f.type;
  c.fieldtype = std::string(1, type);
  c.format = c.fieldtype;
  switch (type) {
    case 'C': c.input_mask = std::string(size_t(f.len), 'X'); break;
    case 'N':
      // A field of length 10 with 2 decimals gives 10 - 2 - 1 = 7 nines, then "." and two more:
      // "9999999.99", ten characters in all. max guards against a negative count.
      c.input_mask = std::string(size_t(std::max(0, f.len - f.dec - 1)), '9');
      if (f.dec > 0) c.input_mask += "." + std::string(size_t(f.dec), '9');
      break;
    case 'D': c.input_mask = "99.99.9999"; break;
    case 'I': c.input_mask = "999999999999"; break;
    default: break;
  }
}

// Makes an export name out of a caption: lower case, no accents, and "_" for each other character
// that is not an ASCII letter or digit. "Číslo dokladu" becomes "cislo_dokladu".
std::string qb_grid::uprav_head(const std::string& caption) {
  std::string s = map_letters(trim_text(lower_text(caption)), "áčďéěíňóřšťůúýž", "acdeeinorstuuyz");
  std::string r;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A character of several bytes gives a single "_", not one for each byte.
    r += n == 1 && std::isalnum(b) ? char(b) : '_';
    i += n;
  }
  // A name that reads as a number other than zero gets a leading "_".
  double lead = 0;
  size_t k = 0;
  while (k < r.size() && (std::isdigit(static_cast<unsigned char>(r[k])))) ++k;
  // At most 300 digits are converted, which still fits a double, so stod cannot throw out of
  // range. "2024 rok" becomes "_2024_rok", while "0 x" stays "0_x".
  if (k > 0) lead = std::stod(r.substr(0, std::min<size_t>(k, 300)));
  if (lead != 0) r = "_" + r;
  return r;
}

// Unlike uprav_head this keeps capitals and other signs: "Č. dokladu" becomes "C_dokladu". Of the
// accented capitals it maps just "Č".
std::string qb_grid::menu_head(const std::string& caption) {
  std::string s;
  for (char c : caption) s += c == ' ' ? '_' : c;
  s = map_letters(s, "ěščřžýáíéúů", "escrzyaieuu");
  std::string r;
  for (char c : s)
    if (c != '.') r += c;
  return map_letters(r, "Č", "C");
}

// --- Sum ---

void qb_grid::sum_column(int number) {
  xb::WorkArea* w = area();
  GridColumn* c = column(number);
  if (!w || !c) return;
  // The loop moves the area itself, so the sum covers the records its navigation visits, and the
  // position has to be restored afterwards.
  uint32_t saved = w->recno();
  double sum = 0;
  int dec = 0;
  w->go_top();
  while (!w->eof()) {
    xb::Value v = current_value(*c);
    if (v.is_number()) {
      sum += v.as_double();
      // The result shows as many decimals as the most precise value met; currency counts as four.
      dec = std::max(dec, v.type == xb::Type::Currency ? 4 : std::max(v.dec, 0));
    }
    w->skip(1);
  }
  // A position past the last record cannot be gone back to, so the area goes to the top instead.
  if (saved >= 1 && saved <= w->table().record_count()) w->go(saved);
  else w->go_top();
  // The sum keeps its decimals: without a mask of its own the column's
  // decimals follow the twelve digits.
  std::string mask = c->input_mask;
  // With two decimals found the mask is "999999999999.99".
  if (mask.empty()) mask = "999999999999" + (dec > 0 ? "." + std::string(size_t(dec), '9') : std::string());
  std::string shown = trim_text(ui::value_text(xb::Value::Number(sum, dec), mask));
  qb_.mb("Součet sloupce s názvem " + trim_text(c->caption) + " je " + shown, ui::kIconInformation, kWarnCaption);
}

// --- Column chooser ---

void qb_grid::column_chooser() {
  // Writes one row for each column into a temporary table, lets the user tick them in a second
  // grid, and reads the ticks back into `visible`. The table is closed and its file deleted at the
  // end.
  xb::Session& s = current_session();
  // A chooser left open under this alias would block the new one.
  if (s.find("QB_GRID")) s.close("QB_GRID");
  static std::atomic<int> serial{0};
  // Process id and counter keep the names apart between running programs and between calls in the
  // same one.
  std::string path = (std::filesystem::temp_directory_path() /
                      ("qb_grid_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".dbf"))
                         .string();
  xb::create_table(path, {{"ZAPNUTO", 'L', 1, 0}, {"POPIS", 'C', 50, 0}, {"SLOUPEC", 'N', 3, 0}});
  // Remembers the selected area, which is selected again at the end.
  int here = s.current_number();
  xb::WorkArea& q = s.use(path, "QB_GRID");
  // Display order: the column standing at each position.
  std::vector<GridColumn*> order;
  for (GridColumn& c : cols_) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->position < b->position; });
  for (GridColumn* c : order) {
    std::string cap = c->caption;
    // A caption that starts with "<" or ">" loses two characters: ">1Název" is listed as "Název".
    // The second may take several bytes, hence the length test.
    if (!cap.empty() && (cap[0] == '<' || cap[0] == '>')) {
      // The mark and the character after it.
      size_t n = 1;
      if (cap.size() > 1) {
        unsigned char b = static_cast<unsigned char>(cap[1]);
        n += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      }
      cap = cap.substr(std::min(n, cap.size()));
    }
    q.append_blank();
    q.replace_many({{0, xb::Value::Logical(c->visible)},
                    {1, xb::Value::Char(platform::first_chars(cap, 50))},
                    {2, xb::Value::Number(c->number, 0)}});
  }
  q.go_top();
  {
    // The inner block destroys the form and its grid before the table they show is closed.
    qb_form f("Zobrazení sloupců", 320, 300);
    f.centred = true;
    auto g = qb_grid::add(f, qb_, "grid", "QB_GRID", 6, 6, 308, 250);
    g->allow_edit = true;
    GridColumn& on = g->add_column("QB_GRID.ZAPNUTO", "", 30);
    on.check_box = true;
    on.read_only = false;
    g->add_column("QB_GRID.POPIS", "Sloupec", 250);
    // Keeps the header menu away from this grid; otherwise the chooser could be opened from within
    // itself and close its own table.
    g->xx_ZAKAZ_SLOUPCU = true;
    ui::Control& ok = qb_commandbutton(f, "ok", "OK", 120, 264, 80, 26);
    ok.is_default = true;
    ok.on_click = [&f] { f.release(); };
    qb_.ui().show_form(f);
  }
  bool any = false;
  q.go_top();
  for (; !q.eof(); q.skip(1)) any |= q.get(0).logical();
  q.go_top();
  // At least one column has to stay visible: with no tick left, the first row in display order is
  // ticked.
  if (!any && !q.eof()) q.replace(0, xb::Value::Logical(true));
  // Matched by the column number stored in the third field, so the order of the rows does not
  // matter.
  for (q.go_top(); !q.eof(); q.skip(1))
    if (GridColumn* c = column(int(q.get(2).as_double()))) c->visible = q.get(0).logical();
  s.close("QB_GRID");
  std::error_code ec;
  // The error code form does not throw, so a file that cannot be deleted does not stop the grid.
  std::filesystem::remove(path, ec);
  s.select(here);
  ++serial_;
}

// --- Exports ---

ExportResult qb_grid::export_area(xb::WorkArea& w, const std::vector<ExportColumn>& cols, bool ordered,
                                  const std::string& path, const ExportOptions& opt, const std::string& for_expr) {
  // Chooses among three ways: raw bytes for CSV and text of plain fields, one pass in file order,
  // or the area's own navigation when an order is wanted or a filter is set. `ordered` false does
  // not drop the order when there is a filter, since filtered rows come through navigation.
  xb::Table& t = w.table();
  std::vector<std::unique_ptr<Reader>> readers;
  // A bad expression throws here, before anything is written; cell, in contrast, shows an empty
  // value.
  for (const ExportColumn& c : cols) readers.push_back(std::make_unique<Reader>(t, w.alias(), c.expr));
  std::unique_ptr<Reader> cond;
  if (!for_expr.empty()) cond = std::make_unique<Reader>(t, w.alias(), for_expr);
  std::vector<ExportField> fields(cols.size());
  for (size_t i = 0; i < cols.size(); ++i) {
    fields[i].name = cols[i].name;
    // Plain fields take their type and size from the table; the rest wait for the first row in
    // `fill`.
    if (readers[i]->field >= 0) {
      const xb::Field& f = t.fields()[size_t(readers[i]->field)];
      fields[i].type = f.type == 'F' ? 'N' : f.type;
      fields[i].len = f.len;
      fields[i].dec = f.dec;
    }
  }
  t.refresh();
  const bool deleted_on = w.session().deleted_on();
  const bool filtered = !w.filter_text().empty();
  const uint32_t saved = w.recno();
  const bool at_eof = w.eof();
  // Expression columns are typed by their first value.
  bool typed = false;
  auto accept = [&](const char* rec, uint32_t recno) {
    if (deleted_on && xb::Table::is_deleted(rec)) return false;
    if (cond) {
      // A condition that does not give a logical value rejects the row, just as false does.
      xb::Value v = cond->read(t, rec, recno);
      if (v.type != xb::Type::Logical || !v.logical()) return false;
    }
    return true;
  };
  auto fill = [&](const char* rec, uint32_t recno, std::vector<xb::Value>& row) {
    for (size_t i = 0; i < readers.size(); ++i) row[i] = readers[i]->read(t, rec, recno);
    // Works on the first accepted row, and first_read_ahead makes sure that row is read before
    // write_export starts.
    if (!typed) {
      typed = true;
      for (size_t i = 0; i < readers.size(); ++i)
        if (readers[i]->field < 0) {
          const xb::Value& v = row[i];
          fields[i].type = char(v.type);
          fields[i].len = v.is_char() ? std::max<int>(1, int(xb::char_count(v.str))) : 20;
          fields[i].dec = v.is_number() ? std::max(0, v.dec) : 0;
          // The first text may be shorter than later ones, so the length is raised to at least
          // 254: 10 characters give 254, and 300 stay 300.
          if (v.type == xb::Type::Char) fields[i].len = std::max(fields[i].len, 254);
        }
    }
  };
  ExportResult res;
  const ExportFormat format = export_format(path);
  // CSV and text of plain fields: straight from the records' bytes.
  std::vector<int> plain;
  for (const auto& r : readers) plain.push_back(r->field);
  if ((format == ExportFormat::kCsv || format == ExportFormat::kTxt) && !cond && raw_exportable(t, plain)) {
    std::vector<std::string> names;
    for (const ExportColumn& c : cols) names.push_back(c.name);
    std::function<const char*()> next;
    const size_t rl = size_t(t.record_length());
    const uint32_t n = t.record_count();
    std::string chunk;
    // `from` is the next record to load, `have` the number in the chunk, and `at` the next one to
    // hand out.
    uint32_t from = 1, have = 0, at = 0;
    bool started = false;
    if ((!ordered || !w.order()) && !filtered) {
      next = [&]() -> const char* {
        for (;;) {
          if (at >= have) {
            if (from > n) return nullptr;
            // 10000 records are loaded as 4096, 4096 and 1808. The pointer handed out is good
            // until the next block overwrites the chunk.
            have = std::min<uint32_t>(4096, n - from + 1);
            chunk.resize(size_t(have) * rl);
            t.read_records(from, have, chunk.data());
            from += have;
            at = 0;
          }
          const char* rec = chunk.data() + size_t(at++) * rl;
          // This path does not go through `accept`, so deleted records are left out here.
          if (deleted_on && xb::Table::is_deleted(rec)) continue;
          return rec;
        }
      };
    } else {
      next = [&]() -> const char* {
        if (!started) {
          // Also tells the code after the write whether the area's pointer was moved at all.
          started = true;
          w.go_top();
        } else if (!w.eof()) {
          w.skip(1);
        }
        return w.eof() ? nullptr : w.record();
      };
    }
    res = write_raw_text(format, path, t, plain, names, next);
    if (!at_eof && saved >= 1 && saved <= t.record_count()) w.go(saved);
    else if (started) w.go_top();
    return res;
  }
  if (!ordered || !w.order()) {
    if (!filtered) {
      // One pass over the file.
      const uint32_t n = t.record_count();
      const uint32_t per = 1024;
      std::string chunk;
      uint32_t next = 1, have = 0, at = 0;
      const size_t rl = size_t(t.record_length());
      ExportProducer rows = [&](std::vector<xb::Value>& row) {
        for (;;) {
          if (at >= have) {
            if (next > n) return false;
            have = std::min(per, n - next + 1);
            chunk.resize(size_t(have) * rl);
            t.read_records(next, have, chunk.data());
            at = 0;
            next += have;
          }
          const char* rec = chunk.data() + size_t(at) * rl;
          // `next` already points past the chunk: for the second one next is 2049 and have is
          // 1024, so at 0 gives record 1025.
          uint32_t recno = next - have + at;
          ++at;
          if (!accept(rec, recno)) continue;
          fill(rec, recno, row);
          return true;
        }
      };
      // The records were read past the area's own pointer, so there is no position to restore.
      res = write_export(export_format(path), path, fields, first_read_ahead(rows, cols.size()), opt);
      return res;
    }
  }
  // Through the area's navigation: its order and its filter.
  w.go_top();
  ExportProducer rows = [&](std::vector<xb::Value>& row) {
    while (!w.eof()) {
      uint32_t r = w.recno();
      const char* rec = w.record();
      bool ok = accept(rec, r);
      // The values are copied into `row` before the skip, since `rec` belongs to the record the
      // area is standing on.
      if (ok) fill(rec, r, row);
      w.skip(1);
      if (ok) return true;
    }
    return false;
  };
  ExportProducer all = first_read_ahead(rows, cols.size());
  try {
    res = write_export(export_format(path), path, fields, all, opt);
  } catch (...) {
    // The user's record is restored even when writing fails, and the error then goes on to the
    // caller.
    if (!at_eof && saved >= 1 && saved <= t.record_count()) w.go(saved);
    throw;
  }
  if (!at_eof && saved >= 1 && saved <= t.record_count()) w.go(saved);
  else w.go_top();
  return res;
}

void qb_grid::menu_export() {
  xb::WorkArea* w = area();
  if (!w) return;
  ui::FileRequest req;
  req.save = true;
  req.text = "Zadejte soubor pro export";
  req.start = "EXPORT";
  req.extensions = "xls;xml;csv;txt";
  std::string file = qb_.ui().pick_file(req);
  if (file.empty()) return;
  std::vector<ExportColumn> cols;
  std::vector<std::string> names;
  for (int n : shown_columns()) {
    GridColumn* c = column(n);
    if (!c || c->binding.empty()) continue;
    // A binding with a dot after its first character is taken as already qualified; otherwise the
    // source is put in front, so "NAME" on CUST becomes "CUST.NAME".
    std::string expr = c->binding.find('.', 1) != std::string::npos ? c->binding : source_ + "." + c->binding;
    cols.push_back({"", expr});
    names.push_back(menu_head(c->caption));
  }
  // Plain ASCII names, unique within the export.
  names = unique_export_names(names);
  for (size_t i = 0; i < cols.size(); ++i) cols[i].name = names[i];
  std::string ext = file.size() >= 3 ? xb::ascii_upper(file.substr(file.size() - 3)) : "";
  // Serves to refuse other endings here; export_area works out the format from the path again.
  ExportFormat fmt = ext == "XLS"   ? ExportFormat::kXls
                     : ext == "XML" ? ExportFormat::kXml
                     : ext == "CSV" ? ExportFormat::kCsv
                     : ext == "TXT" ? ExportFormat::kTxt
                                    : ExportFormat::kUnknown;
  if (fmt == ExportFormat::kUnknown) {
    qb_.mb(kUnknownType, ui::kIconStop, msgcap());
    return;
  }
  ExportOptions opt;
  opt.title = form_.caption;
  opt.row_name = "export";
  opt.codepage = w->table().codepage();
  // `true` asks for the area's current order, so the file follows the sorting seen in the grid;
  // export_ passes false.
  ExportResult r = export_area(*w, cols, true, file, opt);
  if (r.left_out > 0)
    qb_.mb("Do listu se vešlo " + std::to_string(r.rows) + " řádků, " + std::to_string(r.left_out) +
               " řádků nebylo exportováno.",
           ui::kIconExclamation, kWarnCaption);
  qb_.mb("Export byl uložen do souboru " + trim_text(file) + " .", ui::kIconInformation, kWarnCaption);
  form_.refresh();
}

void qb_grid::EXP_HTM(const std::string& file, const std::string& title) {
  xb::WorkArea* w = area();
  if (!w) return;
  // The rows export_ prepared; the visible columns when called on its own.
  std::vector<ExportColumn> cols = exp_cols_;
  if (cols.empty()) {
    std::vector<std::string> names;
    for (int n : shown_columns()) {
      GridColumn* c = column(n);
      if (!c || c->binding.empty()) continue;
      cols.push_back({"", c->binding});
      names.push_back(uprav_head(c->caption));
    }
    names = unique_export_names(names);
    for (size_t i = 0; i < cols.size(); ++i) cols[i].name = names[i];
  }
  ExportOptions opt;
  opt.title = title;
  export_area(*w, cols, false, file, opt);
}

void qb_grid::export_() {
  xb::WorkArea* w = area();
  if (!w) return;
  std::string types = "XLS;XML;HTM;HTML;TXT";
  // A character variable of this name replaces the list of file types offered.
  if (qb_.vars().type("qb_exp_poradi") == 'C') types = qb_.vars().get_str("qb_exp_poradi");
  ui::FileRequest req;
  req.save = true;
  req.text = "Exportní soubor";
  req.start = "EXPORT";
  req.extensions = types;
  std::string file = qb_.ui().pick_file(req);
  if (file.empty()) {
    notice("Export nebyl proveden");
    return;
  }
  current_session().select(source_);
  std::vector<ExportColumn> cols;
  std::vector<std::string> names;
  std::vector<int> order;
  {
    std::vector<GridColumn*> v;
    for (GridColumn& c : cols_) v.push_back(&c);
    std::stable_sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->position < b->position; });
    for (GridColumn* c : v) order.push_back(c->number);
  }
  for (int k : order) {
    GridColumn* c = column(k);
    if (!c || !c->visible) continue;
    std::string expr;
    // `nahrada` pairs a column number with a replacement. A character value is exported as the
    // expression in place of the binding, any other type drops the column, and the first pair for
    // a number wins.
    bool replaced = false, dropped = false;
    for (const auto& [num, repl] : nahrada)
      if (num.is_number() && int(num.as_double()) == k) {
        replaced = true;
        if (repl.type == xb::Type::Char) expr = repl.str;
        else dropped = true;
        break;
      }
    if (dropped) continue;
    if (!replaced) expr = c->binding;
    if (expr.empty()) continue;
    std::string name = uprav_head(c->caption);
    cols.push_back({"", expr});
    // A caption without any characters still needs a field name; unique_export_names then tells
    // several of them apart.
    names.push_back(name.empty() ? "x" : name);
  }
  names = unique_export_names(names);
  for (size_t i = 0; i < cols.size(); ++i) cols[i].name = names[i];
  notice("Připravuji data");
  std::string up = upper_text(file);
  // The dot is part of the test, so a name that merely ends in the letters "xls" does not match;
  // upper_text makes case irrelevant.
  auto ends = [&](const std::string& e) { return up.size() >= e.size() && up.compare(up.size() - e.size(), e.size(), e) == 0; };
  ExportFormat fmt = ends(".XLS")                      ? ExportFormat::kXls
                     : ends(".CSV")                    ? ExportFormat::kCsv
                     : ends(".HTM") || ends(".HTML")   ? ExportFormat::kHtml
                     : ends(".XML")                    ? ExportFormat::kXml
                     : ends(".TXT")                    ? ExportFormat::kTxt
                                                       : ExportFormat::kUnknown;
  // Nothing is written when no row passes the filter.
  bool any = false;
  {
    uint32_t saved = w->recno();
    bool at_eof = w->eof();
    // Moving to the top is what shows whether any row passes, so the user's record is put back
    // right after.
    w->go_top();
    any = !w->eof();
    if (!at_eof && saved >= 1 && saved <= w->table().record_count()) w->go(saved);
  }
  if (!any) {
    notice("Žádná data nebyla exportována");
    return;
  }
  if (fmt == ExportFormat::kUnknown) {
    qb_.mb(kUnknownType, ui::kIconStop, msgcap());
    // Removes the notice about preparing data, which was shown without a time limit.
    qb_.ui().wait_clear();
    return;
  }
  notice("Exportuji data");
  ExportOptions opt;
  opt.title = form_.caption;
  opt.row_name = "expx";
  opt.codepage = w->table().codepage();
  ExportResult r;
  if (fmt == ExportFormat::kHtml) {
    exp_cols_ = cols;
    EXP_HTM(file, form_.caption);
    // Emptied again so that a later direct call of EXP_HTM takes the visible columns.
    exp_cols_.clear();
  } else {
    r = export_area(*w, cols, false, file, opt);
  }
  if (r.left_out > 0)
    qb_.mb("Do listu se vešlo " + std::to_string(r.rows) + " řádků, " + std::to_string(r.left_out) +
               " řádků nebylo exportováno.",
           ui::kIconExclamation, msgcap());
  qb_.mb("Export byl uložen do souboru:" + file, ui::kIconInformation, msgcap());
}

}  // namespace qb_class
