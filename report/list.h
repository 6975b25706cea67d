// A list layout generated from columns: a page header with the title and
// the page number, a column header with the captions, one detail row of
// fields, a page footer and a summary with the row count. The toolbox
// prints a grid's visible columns through it.
#pragma once

#include <string>
#include <vector>

#include "report/layout.h"

namespace report {

struct ListColumn {
  std::string caption;
  std::string expr;  // over the current area
  int width = 10;    // in characters
  bool number = false;
};

Layout list_layout(const std::string& title, const std::vector<ListColumn>& columns);

}  // namespace report
