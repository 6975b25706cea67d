// Reads and writes on the current row of a work area, and the browse window
// over its rows: what the settings and code-list steps do to the tables they
// have just copied (alias NOVY).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/session.h"
#include "engine/value.h"
#include "yearmove/prevod.h"

namespace ym {

// The new table of a copy (alias NOVY), or null when it is not open.
xb::WorkArea* novy(Run& run);

// Collects the writes of one row: fields that the table lacks are passed
// over (the structure repair gives every table its fields; a table left in
// an older structure keeps what it has).
class RowWrite {
 public:
  explicit RowWrite(xb::WorkArea& w) : w_(w) {}
  RowWrite& set(const char* field, xb::Value v) {
    int i = w_.table().field_index(field);
    if (i >= 0) out_.push_back({i, std::move(v)});
    return *this;
  }
  RowWrite& num(const char* field, double n) { return set(field, xb::Value::Number(n)); }
  void write() {
    if (!out_.empty()) w_.replace_many(out_);
    out_.clear();
  }

 private:
  xb::WorkArea& w_;
  std::vector<std::pair<int, xb::Value>> out_;
};

// Fields of the current row; a field the table lacks reads blank.
double num_of(xb::WorkArea& w, const char* field);
std::string text_of(xb::WorkArea& w, const char* field);
bool logical_of(xb::WorkArea& w, const char* field);

// Applies fn to every visible row of the area.
template <class Fn>
void each_row(xb::WorkArea& w, Fn fn) {
  for (w.go_top(); !w.eof(); w.skip(1)) fn(w);
}

bool has_rows(xb::WorkArea& w);
// Whether a visible row has the text (trimmed) in the field.
bool any_row(xb::WorkArea& w, const char* field, const std::string& value);

// The browse window over the area's visible rows (all fields or the named
// ones); the operator's changes are saved into the table.
void browse(qb_class::QbProc& qb, xb::WorkArea& w, const std::string& caption,
            const std::vector<std::string>& cols = {});

}  // namespace ym
