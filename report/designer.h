// The layout designer: a model over a Layout's objects (add, delete, move,
// resize, edit a label's text or a field's expression with a check of the
// expression, save) and its form, a presenter that any Ui shows.
//
// Used by one thread at a time.
#pragma once

#include <string>

#include "report/layout.h"

namespace ui {
class Ui;
}

namespace report {

class Designer {
 public:
  Designer(Layout layout, std::string path) : l_(std::move(layout)), path_(std::move(path)) {}
  static Designer open(const std::string& path);  // throws xb::Error

  Layout& layout() { return l_; }
  const std::string& path() const { return path_; }
  bool dirty() const { return dirty_; }

  // Adds a label, field, line or box at the top left of the band; returns
  // its index.
  int add(int type, int band);
  void remove(int index);
  // A label's text or a field's expression; false with *why set when a
  // field's expression does not parse (nothing changes).
  bool set_text(int index, const std::string& text, std::string* why);
  // Position and size in report units; kept inside the band's width.
  void place(int index, double left, double top, double width, double height);
  // Moves the object into another band (at the same place in it).
  void move_to_band(int index, int band);
  // The one line the object list shows for it.
  std::string describe(int index) const;
  void save();

 private:
  Layout l_;
  std::string path_;
  bool dirty_ = false;
};

// The designer's window over the layout file; returns when it is closed.
// False when the file cannot be read (the operator has been told).
bool design_layout(ui::Ui& ui, const std::string& path, const std::string& caption);

}  // namespace report
