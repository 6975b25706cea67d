// Reads and writes on a work area's current row, and the browse window.
#include "yearmove/work_rows.h"

#include "engine/column.h"
#include "engine/error.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"

namespace ym {

using qb_class::QbProc;
using xb::Value;

namespace {

std::string trim(const std::string& s) { return qb_class::trim_text(s); }

// The browse window over an open work area: its visible rows, all fields or
// the named ones.
class AreaBrowse : public ui::BrowseSource {
 public:
  // Fixes the columns and rows for the life of the window. Names the table lacks are skipped, and
  // rows are kept as record numbers, so a row index means the same record even after an edit. The
  // walk moves the area to its end.
  AreaBrowse(xb::WorkArea& w, const std::vector<std::string>& names) : w_(w) {
    const xb::Table& t = w.table();
    if (names.empty()) {
      for (int i = 0; i < t.field_count(); ++i) cols_.push_back(i);
    } else {
      for (const auto& n : names)
        if (int i = t.field_index(n); i >= 0) cols_.push_back(i);
    }
    each_row(w, [&](xb::WorkArea& a) { rows_.push_back(a.recno()); });
  }
  int columns() override { return int(cols_.size()); }
  std::string column_name(int col) override { return field(col).name; }
  xb::Type column_type(int col) override {
    switch (field(col).type) {
      case 'N': case 'F': case 'I': case 'B': return xb::Type::Number;
      case 'Y': return xb::Type::Currency;
      case 'L': return xb::Type::Logical;
      case 'D': return xb::Type::Date;
      case 'T': return xb::Type::DateTime;
      default: return xb::Type::Char;
    }
  }
  // A memo field's length is that of its block reference, not of its text, so a fixed width is
  // used.
  int column_width(int col) override { return field(col).is_memo() ? 20 : field(col).len; }
  int64_t rows() override { return int64_t(rows_.size()); }
  Value get(int64_t row, int col) override {
    w_.go(rows_[size_t(row)]);
    return w_.get(cols_[size_t(col)]);
  }
  // An edit goes straight into the table. An engine error must not leave the window, so it becomes
  // false with the reason kept for error().
  bool set(int64_t row, int col, const Value& v) override {
    try {
      w_.go(rows_[size_t(row)]);
      w_.replace(cols_[size_t(col)], v);
      return true;
    } catch (const xb::Error& e) {
      error_ = e.what();
      return false;
    }
  }
  std::string error() override { return error_; }

 private:
  const xb::Field& field(int col) const { return w_.table().fields()[size_t(cols_[size_t(col)])]; }
  xb::WorkArea& w_;
  std::vector<int> cols_;
  std::vector<uint32_t> rows_;
  std::string error_;
};

}  // namespace

xb::WorkArea* novy(Run& run) { return run.session().find("NOVY"); }

double num_of(xb::WorkArea& w, const char* field) { return xb::Column(w.table(), field).num(w.record()); }

std::string text_of(xb::WorkArea& w, const char* field) {
  return trim(xb::Column(w.table(), field).text(w.record()));
}

bool logical_of(xb::WorkArea& w, const char* field) { return xb::Column(w.table(), field).flag(w.record()); }


// Moves the area to its first visible row, or to the end when there is none.
bool has_rows(xb::WorkArea& w) {
  w.go_top();
  return !w.eof();
}

// The walk goes on to the last row even after a match, so the area ends past it and the caller
// must position it again. Only the field is trimmed: a value with trailing blanks matches nothing.
bool any_row(xb::WorkArea& w, const char* field, const std::string& value) {
  bool found = false;
  each_row(w, [&](xb::WorkArea& a) { found = found || text_of(a, field) == value; });
  return found;
}

void browse(QbProc& qb, xb::WorkArea& w, const std::string& caption, const std::vector<std::string>& cols) {
  // The position is taken before AreaBrowse is built, since its constructor already moves the
  // area.
  uint32_t at = w.recno();
  bool eof = w.eof();
  AreaBrowse src(w, cols);
  // The window is editable: the operator is told where the changes go.
  qb.ui().browse(src, caption + " – změny se ukládají do nového roku");
  // Back to the caller's row if that record number still exists; an area that stood at its end
  // goes to the first row instead.
  if (!eof && at >= 1 && at <= w.reccount()) w.go(at);
  else w.go_top();
}


}  // namespace ym
