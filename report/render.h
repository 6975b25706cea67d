// The report engine: runs a Layout over the current work area of a data
// session and lays out pages of positioned items, which the writers of
// report/output.h turn into PDF, HTML or plain text.
//
// The detail band runs over the current area's records in its current order
// and filter; expressions are the engine's, evaluated over the session's
// open areas, the report variables, _PAGENO and _PAGETOTAL (0 here), and
// the application-wide variables. Groups break on a change of their
// expression; totals of fields and variables reset at their reset points.
//
// A run uses the session it is given on the calling thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "report/layout.h"

namespace xb {
class Session;
class WorkArea;
}

namespace report {

struct Item {
  enum Kind { kText, kLine, kBox, kPicture } kind = kText;
  double x = 0, y = 0, w = 0, h = 0;  // report units from the page's corner
  std::string text;                   // text; picture: native file path
  int font_size = 10;
  int font_style = 0;
  int align = kLeft;
  int pen_size = 1;
  bool fill = false;
};

struct Page {
  int number = 0;  // as _PAGENO showed it
  std::vector<Item> items;
};

struct Document {
  double page_width = 0, page_height = 0;
  double cell_width = 1000, cell_height = 10000.0 / 6;
  std::vector<Page> pages;
};

struct RunOptions {
  int first_page = 1;     // pages outside the range are laid out, not kept
  int last_page = 9999;
};

struct RunResult {
  bool ok = true;
  std::string error;  // an expression that failed, with the engine's message
  int error_code = 0;
  uint32_t rows = 0;  // detail rows printed
  std::vector<std::string> log;  // lines for the error log
};

// A filter of a work area by an expression over the session (FOR clause).
// Throws xb::Error for an expression that does not parse.
std::function<bool(xb::WorkArea&)> expression_filter(xb::Session& session, const std::string& expr);

// Runs the layout over the session's current area (a layout without detail
// rows runs once, over no record).
Document run_report(const Layout& layout, xb::Session& session, const RunOptions& opt, RunResult* result);

}  // namespace report
