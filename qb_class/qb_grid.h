// qb_grid: the framework's data grid, a presenter over an open table (its
// record source, an alias of the current data session) in which every
// column shows a field or an expression. It gives every list the same
// tools, reached by a right-click on a column header (prave_tl_header):
// sorting by the column's index tag, hiding the column, the column chooser,
// the sum of a numeric column and the export. It also fits itself to its
// form or page (frm_resize), adds a column for a named field
// (pridej_sloupec) and offers the programmable export (export_) with the
// replacements of `nahrada`.
//
// Conventions of the headers: a caption coloured pure blue RGB(0,0,255)
// marks a column that can be sorted; every header's back colour is
// RGB(224,223,227), the sorted column's RGB(192,192,192).
//
// The grid is a ui::GridSource: the view reads only the rows it paints
// (GridRows), so a table of any size opens at once. Its current row is the
// work area's record pointer.
//
// Threads: as the form and the data session, one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr.h"
#include "engine/session.h"
#include "platform/form.h"
#include "platform/grid.h"
#include "qb_class/grid_rows.h"
#include "qb_class/qb_export.h"

namespace qb_class {

class QbProc;

constexpr int kHeaderBlue = ui::rgb(0, 0, 255);
constexpr int kHeaderBack = ui::rgb(224, 223, 227);
constexpr int kHeaderSorted = ui::rgb(192, 192, 192);

struct GridColumn {
  int number = 0;          // the column's number (1-based), fixed
  int position = 0;        // display position (1-based)
  std::string binding;     // field binding: "alias.field", "field" or an expression
  std::string caption;     // header caption
  int header_fore = 0;     // caption colour (black)
  int header_back = kHeaderBack;
  bool visible = true;
  std::string input_mask;
  std::string fieldtype;   // of its text box
  std::string format;      // format codes
  int width = 0;           // pixels, 0 the view's default
  bool read_only = true;
  bool check_box = false;  // a qb_cbx in place of the text box
  // The right-click search of its qb_gtbox1 (fieldtype, seek, alias).
  std::string fieldseek, fieldalias;
};

class qb_grid : public ui::GridSource, public std::enable_shared_from_this<qb_grid> {
 public:
  static constexpr const char* kNoData =
      "Tabulka musí obsahovat data, pak bude možné s těmito daty pracovat.";
  static constexpr const char* kWarnCaption = "Upozornění ... ";
  static constexpr const char* kUnknownType = "Neznámý typ souboru.";

  // Adds a grid over the alias to the form. REQUIRES: qb and the form
  // outlive the grid.
  static std::shared_ptr<qb_grid> add(ui::Form& form, QbProc& qb, const std::string& name,
                                      const std::string& record_source, int left, int top, int width,
                                      int height);
  qb_grid(ui::Form& form, QbProc& qb, std::string record_source);

  // --- Properties ---
  bool xx_ZAKAZ_SLOUPCU = false;
  bool xx_QB_HEADER = false;
  // Rows (column number, replacement expression) for export_(); a row whose
  // second value is not text drops the column.
  std::vector<std::pair<xb::Value, xb::Value>> nahrada{{xb::Value(), xb::Value()}};
  int ods_dole = 6, ods_vlevo = 6;
  // Cells can be edited (each write under a record lock).
  bool allow_edit = false;
  // The caption of a field of a table, as the host frame's VRAT_VL_POL gives
  // it; the field's name when unset.
  std::function<std::string(const std::string& table, const std::string& field)> vrat_vl_pol;
  // Called after the operator moved to another row or the record pointer
  // was moved by the grid.
  std::function<void()> on_row_change;
  // Checks a value typed into a cell before it is written, the table at
  // the cell's record; false refuses it (the check tells the operator why).
  std::function<bool(const GridColumn& column, const xb::Value& value)> cell_valid;

  const std::string& record_source() const { return source_; }
  void set_record_source(const std::string& alias) {
    source_ = alias;
    rows_.reset();
    rows_area_ = nullptr;
    reset();
  }
  ui::Control& control() const { return *control_; }
  ui::Form& form() const { return form_; }
  xb::WorkArea* area() const;
  GridRows& rows_of_table() { return *rows_; }

  // --- Columns ---
  std::vector<GridColumn>& column_list() { return cols_; }
  // Adds a column at the end; returns it.
  GridColumn& add_column(const std::string& binding, const std::string& caption, int width = 0);
  GridColumn* column(int number);
  // Numbers of the visible columns in display order.
  std::vector<int> shown_columns() const;
  // The active column's number (0 none).
  int active_column() const { return active_; }
  void set_active_column(int number) { active_ = number; }

  // --- Methods ---
  // Creation: with xx_QB_HEADER the columns take the framework's header
  // (caption trimmed, colour kept) when the class qb_header is registered;
  // otherwise xx_QB_HEADER becomes false.
  void init();
  // The header menu for the column (0: the active column).
  void prave_tl_header(int column = 0);
  void reorder(int column, bool ascending);
  void frm_resize();
  void pridej_sloupec(const std::string& field, const std::string& table);
  // The programmable export ("export" of the family).
  void export_();
  static std::string uprav_head(const std::string& caption);
  // The field name the menu export makes from a caption.
  static std::string menu_head(const std::string& caption);
  void EXP_HTM(const std::string& file, const std::string& title);
  // The menu items' actions.
  void column_chooser();
  void sum_column(int column);
  void menu_export();

  // Rows, data and layout changed: the view rebuilds.
  void reset();
  // Moves the view so that row `row` stands at `top` (0-based).
  void scroll_to(int64_t row, int64_t offset_in_view);

  // The export of the given columns' expressions to a file, rows in the
  // grid's order (ordered) or physical order, under the table's filter and
  // an extra condition (empty: none). Used by the menu export, export_() and
  // the export command.
  struct ExportColumn {
    std::string name;
    std::string expr;
  };
  static ExportResult export_area(xb::WorkArea& w, const std::vector<ExportColumn>& cols, bool ordered,
                                  const std::string& path, const ExportOptions& opt,
                                  const std::string& for_expr = {});

  // --- GridSource ---
  uint64_t layout_serial() const override { return serial_; }
  int columns() override;
  std::string header(int col) override;
  int header_fore(int col) override;
  int header_back(int col) override;
  int column_width(int col) override;
  bool numeric(int col) override;
  bool logical(int col) override;
  bool column_read_only(int col) override;
  int64_t rows() override;
  std::string text(int64_t row, int col) override;
  bool set_text(int64_t row, int col, const std::string& text) override;
  int64_t current_row() override;
  int current_column() override;
  void activate(int64_t row, int col) override;
  void begin_paint() override;
  void header_right_click(int col) override;
  void scrolled(int64_t top) override { top_ = top; }
  void move_column(int from, int to) override;
  // The right-click search of the column's box.
  void cell_right_click(int64_t row, int col) override;

 private:
  struct Compiled;
  GridColumn* shown(int col);
  xb::Value cell(const GridColumn& c, const char* rec, uint32_t recno);
  xb::Value current_value(const GridColumn& c);
  std::string msgcap() const;
  void notice(const std::string& text, double seconds = 0);

  ui::Form& form_;
  QbProc& qb_;
  std::string source_;
  ui::Control* control_ = nullptr;
  std::vector<GridColumn> cols_;
  std::vector<std::shared_ptr<Compiled>> compiled_;
  std::vector<ExportColumn> exp_cols_;  // what export_ hands EXP_HTM
  std::unique_ptr<GridRows> rows_;
  xb::WorkArea* rows_area_ = nullptr;
  uint64_t serial_ = 1;
  int active_ = 0;
  int64_t top_ = 0;
};

// The binding's part after the first "." (the field without its alias).
std::string binding_field(const std::string& binding);

}  // namespace qb_class
