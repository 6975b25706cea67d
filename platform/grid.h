// What a grid control shows, without a toolkit: columns in display order,
// rows addressed from 0 as they are shown, the active cell, and the events
// of the operator. The framework's grid (qb_class/qb_grid.h) implements it
// over an open table; a view reads only what it paints, so a table of any
// size opens at once.
//
// layout_serial() changes whenever the columns, their order or visibility,
// or the set of rows change; the view then rebuilds. Otherwise a refresh
// repaints, and begin_paint() is called before each repaint so that records
// changed by another workstation show their new values.
//
// Threads: as the form that holds the grid (ui::Form).
#pragma once

#include <cstdint>
#include <string>

namespace ui {

// Colours are the family's RGB numbers: r + g * 256 + b * 65536.
constexpr int rgb(int r, int g, int b) { return r + g * 256 + b * 65536; }

class GridSource {
 public:
  virtual ~GridSource() = default;

  virtual uint64_t layout_serial() const = 0;
  // Visible columns, in display order.
  virtual int columns() = 0;
  virtual std::string header(int col) = 0;
  // -1: the view's default.
  virtual int header_fore(int col) { (void)col; return -1; }
  virtual int header_back(int col) { (void)col; return -1; }
  // Pixels; 0: the view's default.
  virtual int column_width(int col) { (void)col; return 0; }
  virtual bool numeric(int col) { (void)col; return false; }
  virtual bool column_read_only(int col) { (void)col; return true; }
  // A check box column: its text is ".T." or ".F.", and so are its edits.
  virtual bool logical(int col) { (void)col; return false; }

  virtual int64_t rows() = 0;
  virtual std::string text(int64_t row, int col) = 0;
  // An edit of a cell; false when refused.
  virtual bool set_text(int64_t row, int col, const std::string& text) {
    (void)row; (void)col; (void)text;
    return false;
  }
  // The active cell (-1 when there is none).
  virtual int64_t current_row() = 0;
  virtual int current_column() = 0;
  // The operator moved the active cell.
  virtual void activate(int64_t row, int col) = 0;
  virtual void begin_paint() {}

  // Right-click on the header of a visible column.
  virtual void header_right_click(int col) { (void)col; }
  // The operator dragged the visible column `from` to display place `to`.
  virtual void move_column(int from, int to) { (void)from; (void)to; }
  // Right-click on a cell (the cell becomes active first).
  virtual void cell_right_click(int64_t row, int col) { (void)row; (void)col; }
  // The view scrolled: top is the first row shown.
  virtual void scrolled(int64_t top) { (void)top; }

  // Set by the presenter: the row the view puts at its top at the next
  // refresh (-1 none); the view clears it.
  int64_t want_top = -1;
  bool show_headers = true;
  bool grid_lines = true;
  bool horizontal_scroll = true;
  int row_height = 0;  // pixels, 0: the view's default
};

}  // namespace ui
