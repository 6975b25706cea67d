// Laid-out pages handed to a Ui for its print preview or the system's
// printers (the Qt window prints through Qt's print support). Plain data.
#pragma once

#include <string>
#include <vector>

namespace ui {

struct PrintItem {
  enum Kind { kText, kLine, kBox, kPicture } kind = kText;
  double x = 0, y = 0, w = 0, h = 0;  // points from the page's top left
  std::string text;                   // text; picture: native file path
  double size = 10;                   // font size in points
  bool bold = false, italic = false;
  int align = 0;                      // 0 left, 1 right, 2 centre
  double pen = 0.5;                   // line width in points
  bool fill = false;
};

struct PrintPages {
  std::string title;
  double width = 595, height = 842;  // points
  std::vector<std::vector<PrintItem>> pages;
  std::string printer;  // by name; "" the default
  int copies = 1;
};

}  // namespace ui
