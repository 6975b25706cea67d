// Report and label layouts of the family: a table (.FRX with its .FRT memo,
// labels .LBX with .LBT) of one row per object, read into a Layout and
// written back from one. Positions and sizes are in report units of
// 1/10,000 inch. The layout of the table is written up in
// report/doc/frx.md.
//
// A Layout is plain data; read_layout and write_layout touch only the files
// they are given and may run on any thread.
#pragma once

#include <string>
#include <vector>

namespace report {

constexpr double kUnitsPerInch = 10000.0;
// Height of the designer's bar below each band, counted in the positions of
// the objects but not in the band's height.
constexpr double kBandBar = 2083.333;

enum ObjType {
  kObjHeader = 1,
  kObjArea = 2,
  kObjIndex = 3,
  kObjRelation = 4,
  kObjLabel = 5,
  kObjLine = 6,
  kObjBox = 7,
  kObjField = 8,
  kObjBand = 9,
  kObjGroup = 10,
  kObjPicture = 17,
  kObjVariable = 18,
  kObjPrinter = 21,
  kObjFont = 23,
  kObjDataEnv = 25,
  kObjCursor = 26,
};

enum BandKind {
  kTitle = 0,
  kPageHeader = 1,
  kColumnHeader = 2,
  kGroupHeader = 3,
  kDetail = 4,
  kGroupFooter = 5,
  kColumnFooter = 6,
  kPageFooter = 7,
  kSummary = 8,
};

enum TotalType { kNone = 0, kCount = 1, kSum = 2, kAverage = 3, kLowest = 4, kHighest = 5, kStdDev = 6, kVariance = 7 };

// Reset points of totals and variables: 1 the end of the report, 2 the end
// of a page, 3 the end of a column, kResetGroup + n - 1 the end of group n.
enum Reset { kResetReport = 1, kResetPage = 2, kResetColumn = 3, kResetGroup = 5 };

enum Align { kLeft = 0, kRight = 1, kCenter = 2 };

// A label, field, line, box or picture.
struct Object {
  int recno = 0;         // row of the layout table
  int type = kObjLabel;  // ObjType
  int band = -1;         // index in Layout::bands
  std::string expr;      // label: its text (unquoted); field: the expression
  std::string picture;   // field: format "@..." and picture, unquoted; picture: file
  std::string print_when;  // field/label: "print when" expression ("" always)
  double top = 0, left = 0, height = 0, width = 0;  // top from the band's top
  std::string font = "Courier New";
  int font_size = 10;
  int font_style = 0;  // 1 bold, 2 italic, 4 underline
  int align = kLeft;
  int pen_size = 1;
  int fill_pattern = 0;  // box: 0 none, 1 solid
  bool stretch = false;  // field: grows downwards to show the whole text
  bool suppress_repeats = false;  // field: no repeated values
  char value_type = 'C';  // field: C N D L
  int total = kNone;      // field: calculation over the reset range
  int reset = kResetReport;
  std::string name;       // picture: file name (as written)
};

struct Band {
  int recno = 0;
  int kind = kDetail;
  double height = 0;
  std::string expr;  // group header: the group's expression
  bool page_break = false;  // group header: a new page for each group
  bool reset_page = false;  // group header: page numbers restart
  std::vector<int> objects;  // indexes in Layout::objects, in table order
};

struct Variable {
  int recno = 0;
  std::string name;
  std::string value;    // expression stored at each detail row
  std::string initial;  // expression of its initial value
  int total = kNone;
  int reset = kResetReport;
};

struct Layout {
  bool label = false;
  bool text = false;  // a text report (rows of the layout's platform "DOS")
  double page_width = 82700, page_height = 116900;  // A4
  double left_margin = 0, top_margin = 0;
  int columns = 1;
  double column_width = 0, column_spacing = 0;
  // Character cell of text output.
  double cell_width = 1000, cell_height = 10000.0 / 6;
  std::vector<Band> bands;  // in the layout's order
  std::vector<Object> objects;
  std::vector<Variable> variables;

  // Index of the first band of the kind (-1 when none); groups in order.
  int band(int kind) const;
  std::vector<int> group_headers() const;
  std::vector<int> group_footers() const;  // same order as the headers
};

// Reads a layout. Rows of kinds the engine does not know go to *log as a
// line each ("... skipped") and are left out. Throws xb::Error for a file
// that is not such a table.
Layout read_layout(const std::string& path, std::vector<std::string>* log = nullptr);

// Writes the layout as a table with its memo (the companion by the family's
// naming rule); replaces the files. Band positions are laid out anew from
// the band heights.
void write_layout(const std::string& path, const Layout& layout);

// The layout file for a name given with or without extension, found
// without regard to letter case ("" when there is none).
std::string find_layout(const std::string& name, bool label);

}  // namespace report
