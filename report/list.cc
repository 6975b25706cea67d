/*
 * Builds a complete tabular Layout in memory from a title and column descriptions, without
 * touching a file. Widths in characters are turned into report units on a fixed cell grid. Two
 * local helpers append bands and objects and hand back indexes, which later steps use to link
 * objects to bands and to adjust them.
 */
#include "report/list.h"

#include "engine/expr.h"

namespace report {

Layout list_layout(const std::string& title, const std::vector<ListColumn>& columns) {
  Layout l;
  const double cw = 10000.0 * 10 / 96, lh = 10000.0 / 6;  // a grid of 10 by 16 pixels
  l.cell_width = cw;
  l.cell_height = lh;
  l.left_margin = 5000;
  l.top_margin = 5000;
  int total = 0;
  for (const ListColumn& c : columns) total += c.width + 1;
  // Turns the page on its side when the columns do not fit: 69 cells and the margins take 81875 of
  // 82700 units, 70 take 82917.
  if (total * cw + 2 * l.left_margin > l.page_width) std::swap(l.page_width, l.page_height);
  auto band = [&](int kind, double lines) {
    Band b;
    b.kind = kind;
    b.height = lines * lh;
    l.bands.push_back(b);
    return int(l.bands.size() - 1);
  };
  auto text = [&](int b, int type, const std::string& expr, double col, double line, int width, int align) {
    Object o;
    o.type = type;
    o.band = b;
    o.expr = expr;
    o.left = col * cw;
    o.top = line * lh;
    o.width = width * cw;
    o.height = lh;
    o.font_size = 12;  // 0.6 em of 12 points: a character a cell
    o.align = align;
    l.objects.push_back(o);
    l.bands[size_t(b)].objects.push_back(int(l.objects.size() - 1));
    return int(l.objects.size() - 1);
  };
  int ph = band(kPageHeader, 2);
  // Leaves the last 12 cells to the page number; a longer title pushes it to the right.
  int title_width = std::max(total - 12, int(xb::char_count(title)) + 1);
  text(ph, kObjLabel, title, 0, 0, title_width, kLeft);
  text(ph, kObjField, "\"Strana \" + LTRIM(STR(_PAGENO))", title_width, 0, 12, kRight);
  int ch = band(kColumnHeader, 2);
  int detail = band(kDetail, 1);
  int at = 0;
  for (const ListColumn& c : columns) {
    text(ch, kObjLabel, c.caption, at, 0, c.width, c.number ? kRight : kLeft);
    int f = text(detail, kObjField, c.expr, at, 0, c.width, c.number ? kRight : kLeft);
    l.objects[size_t(f)].value_type = c.number ? 'N' : 'C';
    at += c.width + 1;
  }
  Object line;
  line.type = kObjLine;
  line.band = ch;
  line.top = 1.5 * lh;
  // Leaves out the gap after the last column, and keeps one cell when there are no columns.
  line.width = std::max(1, total - 1) * cw;
  line.height = 0;
  l.objects.push_back(line);
  l.bands[size_t(ch)].objects.push_back(int(l.objects.size() - 1));
  band(kPageFooter, 1);
  int sum = band(kSummary, 2);
  text(sum, kObjLabel, "Počet řádků:", 0, 1, 13, kLeft);
  // Counts rows over the whole report, the default reset of an Object.
  int cnt = text(sum, kObjField, "1", 13, 1, 10, kLeft);
  l.objects[size_t(cnt)].total = kCount;
  l.objects[size_t(cnt)].value_type = 'N';
  return l;
}

}  // namespace report
