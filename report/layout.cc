/*
 * Turns a report or label table into a Layout and writes one back. Reading passes over the rows
 * twice: first to learn which platform's rows count, then to collect settings, bands, variables
 * and objects. Objects wait with their absolute vertical position until the bands are complete,
 * and then get a band and a top within it. Writing reverses this with the same band heights and
 * kBandBar, so both directions must keep the same arithmetic and the same use of fields.
 */
#include "report/layout.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/ascii.h"
#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/paths.h"

namespace report {

namespace {

// A field of the table to create, with type letters C character, N number, L logical and M memo. N
// 9,3 keeps positions to a thousandth of a unit.
struct Col {
  const char* name;
  char type;
  int len, dec;
};

// The layout table's fields, in the family's order.
constexpr Col kColumns[] = {
    {"PLATFORM", 'C', 8, 0},   {"UNIQUEID", 'C', 10, 0},  {"TIMESTAMP", 'N', 10, 0}, {"OBJTYPE", 'N', 2, 0},
    {"OBJCODE", 'N', 3, 0},    {"NAME", 'M', 4, 0},       {"EXPR", 'M', 4, 0},       {"VPOS", 'N', 9, 3},
    {"HPOS", 'N', 9, 3},       {"HEIGHT", 'N', 9, 3},     {"WIDTH", 'N', 9, 3},      {"STYLE", 'M', 4, 0},
    {"PICTURE", 'M', 4, 0},    {"ORDER", 'M', 4, 0},      {"UNIQUE", 'L', 1, 0},     {"COMMENT", 'M', 4, 0},
    {"ENVIRON", 'L', 1, 0},    {"BOXCHAR", 'C', 1, 0},    {"FILLCHAR", 'C', 1, 0},   {"TAG", 'M', 4, 0},
    {"TAG2", 'M', 4, 0},       {"PENRED", 'N', 5, 0},     {"PENGREEN", 'N', 5, 0},   {"PENBLUE", 'N', 5, 0},
    {"FILLRED", 'N', 5, 0},    {"FILLGREEN", 'N', 5, 0},  {"FILLBLUE", 'N', 5, 0},   {"PENSIZE", 'N', 5, 0},
    {"PENPAT", 'N', 5, 0},     {"FILLPAT", 'N', 5, 0},    {"FONTFACE", 'M', 4, 0},   {"FONTSTYLE", 'N', 3, 0},
    {"FONTSIZE", 'N', 3, 0},   {"MODE", 'N', 3, 0},       {"RULER", 'N', 1, 0},      {"RULERLINES", 'N', 1, 0},
    {"GRID", 'L', 1, 0},       {"GRIDV", 'N', 2, 0},      {"GRIDH", 'N', 2, 0},      {"FLOAT", 'L', 1, 0},
    {"STRETCH", 'L', 1, 0},    {"STRETCHTOP", 'L', 1, 0}, {"TOP", 'L', 1, 0},        {"BOTTOM", 'L', 1, 0},
    {"SUPTYPE", 'N', 1, 0},    {"SUPREST", 'N', 1, 0},    {"NOREPEAT", 'L', 1, 0},   {"RESETRPT", 'N', 2, 0},
    {"PAGEBREAK", 'L', 1, 0},  {"COLBREAK", 'L', 1, 0},   {"RESETPAGE", 'L', 1, 0},  {"GENERAL", 'N', 3, 0},
    {"SPACING", 'N', 3, 0},    {"DOUBLE", 'L', 1, 0},     {"SWAPHEADER", 'L', 1, 0}, {"SWAPFOOTER", 'L', 1, 0},
    {"EJECTBEFOR", 'L', 1, 0}, {"EJECTAFTER", 'L', 1, 0}, {"PLAIN", 'L', 1, 0},      {"SUMMARY", 'L', 1, 0},
    {"ADDALIAS", 'L', 1, 0},   {"OFFSET", 'N', 3, 0},     {"TOPMARGIN", 'N', 3, 0},  {"BOTMARGIN", 'N', 3, 0},
    {"TOTALTYPE", 'N', 2, 0},  {"RESETTOTAL", 'N', 2, 0}, {"RESOID", 'N', 3, 0},     {"CURPOS", 'L', 1, 0},
    {"SUPALWAYS", 'L', 1, 0},  {"SUPOVFLOW", 'L', 1, 0},  {"SUPRPCOL", 'N', 1, 0},   {"SUPGROUP", 'N', 2, 0},
    {"SUPVALCHNG", 'L', 1, 0}, {"SUPEXPR", 'M', 4, 0},
};

// Strips spaces, NULs and line ends from the back but only spaces from the front, so a leading tab
// or line break stays.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// A text constant of the layout ("x", 'x' or [x]) without its quotes.
std::string unquote(const std::string& s) {
  std::string t = trim(s);
  // A lone quote character is no pair and comes back as it is. Blanks inside the quotes are kept,
  // since the trimming is done before they are removed.
  if (t.size() >= 2) {
    char a = t.front(), b = t.back();
    if ((a == '"' && b == '"') || (a == '\'' && b == '\'') || (a == '[' && b == ']')) return t.substr(1, t.size() - 2);
  }
  return t;
}

// Prefers double quotes, takes single ones when the text holds a double quote, and brackets when
// it holds both. unquote removes just the outer pair, so quotes inside the text survive the round
// trip.
std::string quote(const std::string& s) {
  if (s.find('"') == std::string::npos) return "\"" + s + "\"";
  if (s.find('\'') == std::string::npos) return "'" + s + "'";
  return "[" + s + "]";
}

// Values of one row by field name; fields the table lacks read as empty.
class Row {
 public:
  // Keeps a reference and a pointer, not a copy: the table must outlive the Row, and its values
  // change once another record is read into the same buffer.
  Row(const xb::Table& t, const char* rec) : t_(t), rec_(rec) {}
  std::string text(const char* name) const {
    int i = t_.field_index(name);
    if (i < 0) return {};
    const xb::Field& f = t_.fields()[size_t(i)];
    // Memo text is returned untrimmed, unlike that of other fields; callers trim it where blanks
    // matter.
    if (f.is_memo()) return t_.memo_text(rec_, i);
    return trim(t_.get(rec_, i).str);
  }
  double num(const char* name) const {
    int i = t_.field_index(name);
    if (i < 0) return 0;
    xb::Value v = t_.get(rec_, i);
    // A value that is not a number reads as 0, the same as a missing field, so callers test for >
    // 0 to see whether something was set.
    return v.is_number() ? v.as_double() : 0;
  }
  bool flag(const char* name) const {
    int i = t_.field_index(name);
    if (i < 0) return false;
    xb::Value v = t_.get(rec_, i);
    return v.type == xb::Type::Logical && v.logical();
  }

 private:
  const xb::Table& t_;
  const char* rec_;
};

// A line "KEY=value" of the header row's printer settings.
std::string setting(const std::string& text, const std::string& key) {
  // The key must be given in capitals, as only the line's own key is upper-cased. The first
  // matching line wins.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t eq = line.find('=');
    if (eq != std::string::npos && xb::ascii_upper(trim(line.substr(0, eq))) == key) return trim(line.substr(eq + 1));
    if (end == std::string::npos) break;
    // Moves on by one character, so an empty line is seen between CR and LF; having no '=', it is
    // passed over.
    at = end + 1;
  }
  return {};
}

void paper(Layout& l, const std::string& settings) {
  // A missing setting gives 0 here, which falls to the default branch and leaves the A4 size a
  // Layout starts with.
  int size = std::atoi(setting(settings, "PAPERSIZE").c_str());
  switch (size) {
    case 1: l.page_width = 85000; l.page_height = 110000; break;  // Letter
    case 8: l.page_width = 116900; l.page_height = 165400; break;  // A3
    case 11: l.page_width = 58300; l.page_height = 82700; break;   // A5
    case 256: {  // a size of its own, in tenths of a millimetre
      double w = std::atof(setting(settings, "PAPERWIDTH").c_str()), h = std::atof(setting(settings, "PAPERLENGTH").c_str());
      // Unless both measures are positive the initial size stays. A width of 2100 becomes 2100 *
      // 10000 / 254 = 82677 units.
      if (w > 0 && h > 0) {
        l.page_width = w * kUnitsPerInch / 254;
        l.page_height = h * kUnitsPerInch / 254;
      }
      break;
    }
    default: break;  // A4
  }
  // The sizes above are upright, so the swap has to come after them: Letter turns into 110000 by
  // 85000.
  if (setting(settings, "ORIENTATION") == "2") std::swap(l.page_width, l.page_height);
}

}  // namespace

int Layout::band(int kind) const {
  for (size_t i = 0; i < bands.size(); ++i)
    if (bands[i].kind == kind) return int(i);
  return -1;
}

std::vector<int> Layout::group_headers() const {
  std::vector<int> r;
  for (size_t i = 0; i < bands.size(); ++i)
    if (bands[i].kind == kGroupHeader) r.push_back(int(i));
  return r;
}

std::vector<int> Layout::group_footers() const {
  std::vector<int> r;
  for (size_t i = 0; i < bands.size(); ++i)
    if (bands[i].kind == kGroupFooter) r.push_back(int(i));
  // Band kinds 3, 3, 4, 5, 5 give the headers {0, 1}; the footers are found as {3, 4} and turned
  // into {4, 3}, so entry n of both lists is the same group.
  std::reverse(r.begin(), r.end());  // stored innermost first
  return r;
}

Layout read_layout(const std::string& path, std::vector<std::string>* log) {
  xb::OpenOptions oo;
  oo.read_only = true;
  auto t = xb::Table::open(path, oo);
  // Other fields may be missing: Row reads them as empty, 0 or false.
  if (t->field_index("OBJTYPE") < 0 || t->field_index("VPOS") < 0)
    throw xb::Error(xb::kErrNotTable, "Not a report or label layout: " + path, path);
  std::string ext = xb::ascii_upper(std::filesystem::path(path).extension().string());
  Layout l;
  l.label = ext == ".LBX";
  std::string rec(size_t(t->record_length()), ' ');
  // A layout kept for both platforms is read in its graphic form.
  bool graphic = false;
  // Settled before the main pass, because rows of another platform may come ahead of the first
  // WINDOWS row. Record numbers start at 1.
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    t->read_record(r, rec.data());
    if (xb::ascii_upper(Row(*t, rec.data()).text("PLATFORM")) == "WINDOWS") graphic = true;
  }
  // An object with its distance from the top of the whole layout; the band rows must all be read
  // before its band can be found.
  struct Pending {
    Object o;
    double vpos;
  };
  std::vector<Pending> objects;
  auto note = [&](const std::string& s) {
    if (log) log->push_back(s);
  };
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    t->read_record(r, rec.data());
    if (xb::Table::is_deleted(rec.data())) continue;
    Row row(*t, rec.data());
    std::string platform = xb::ascii_upper(row.text("PLATFORM"));
    // Rows without a platform are kept even in the graphic form.
    if (graphic && platform != "WINDOWS" && !platform.empty()) continue;
    int type = int(row.num("OBJTYPE"));
    int code = int(row.num("OBJCODE"));
    switch (type) {
      case kObjHeader: {
        // The header row reuses the position fields: VPOS is the column count, HPOS the left
        // margin, WIDTH the column width and HEIGHT the spacing. A count of 0 becomes one column.
        l.columns = std::max(1, int(row.num("VPOS")));
        l.left_margin = row.num("HPOS");
        l.column_width = row.num("WIDTH");
        l.column_spacing = row.num("HEIGHT");
        paper(l, row.text("EXPR"));
        // Grid steps are pixels at 96 to the inch: 10 becomes 1041.667 units. A step of 0 keeps
        // the default cell.
        if (row.num("GRIDH") > 0) l.cell_width = row.num("GRIDH") * kUnitsPerInch / 96;
        if (row.num("GRIDV") > 0) l.cell_height = row.num("GRIDV") * kUnitsPerInch / 96;
        break;
      }
      case kObjBand: {
        if (code < kTitle || code > kSummary) {
          note("Řádek " + std::to_string(r) + ": neznámý pruh " + std::to_string(code) + " vynechán");
          break;
        }
        Band b;
        b.recno = int(r);
        b.kind = code;
        b.height = row.num("HEIGHT");
        b.expr = trim(row.text("EXPR"));
        b.page_break = row.flag("PAGEBREAK");
        b.reset_page = row.flag("RESETPAGE");
        l.bands.push_back(b);
        break;
      }
      case kObjVariable: {
        Variable v;
        v.recno = int(r);
        v.name = trim(row.text("NAME"));
        v.value = trim(row.text("EXPR"));
        v.initial = trim(row.text("TAG"));
        v.total = int(row.num("TOTALTYPE"));
        v.reset = int(row.num("RESETTOTAL"));
        // A missing field reads as 0, which is no reset point, so it is taken as the end of the
        // report.
        if (v.reset <= 0) v.reset = kResetReport;
        l.variables.push_back(v);
        break;
      }
      case kObjLabel: case kObjField: case kObjLine: case kObjBox: case kObjPicture: {
        Object o;
        o.recno = int(r);
        o.type = type;
        std::string e = row.text("EXPR");
        // A label's text is a quoted constant; in a field the quotes belong to the expression and
        // must stay.
        o.expr = type == kObjLabel ? unquote(e) : trim(e);
        o.picture = unquote(row.text("PICTURE"));
        o.print_when = trim(row.text("SUPEXPR"));
        o.left = row.num("HPOS");
        o.height = row.num("HEIGHT");
        o.width = row.num("WIDTH");
        std::string face = trim(row.text("FONTFACE"));
        if (!face.empty()) o.font = face;
        if (row.num("FONTSIZE") > 0) o.font_size = int(row.num("FONTSIZE"));
        o.font_style = int(row.num("FONTSTYLE"));
        o.align = int(row.num("OFFSET"));
        o.pen_size = int(row.num("PENSIZE"));
        o.fill_pattern = int(row.num("FILLPAT"));
        o.stretch = row.flag("STRETCH");
        o.suppress_repeats = !row.flag("SUPVALCHNG") ? false : true;
        std::string fc = row.text("FILLCHAR");
        // The cast keeps a byte above 127 from reaching toupper as a negative number, which would
        // be undefined. A blank field leaves the default 'C'.
        if (!fc.empty()) o.value_type = char(std::toupper(static_cast<unsigned char>(fc[0])));
        o.total = int(row.num("TOTALTYPE"));
        o.reset = int(row.num("RESETTOTAL"));
        if (o.reset <= 0) o.reset = kResetReport;
        o.name = trim(row.text("NAME"));
        objects.push_back({o, row.num("VPOS")});
        break;
      }
      case kObjArea: case kObjIndex: case kObjRelation: case kObjGroup: case kObjPrinter: case kObjFont:
      case kObjDataEnv: case kObjCursor:
        break;  // the tables are the caller's; the rest is the designer's
      default:
        note("Řádek " + std::to_string(r) + ": neznámý druh objektu " + std::to_string(type) + " vynechán");
    }
  }
  // Objects belong to the band in whose stretch (band and bar) their top lies.
  std::vector<double> start;
  // Stacks the bands from 0, each followed by its bar: heights of 10000 and 5000 start at 0 and
  // 12083.333.
  double at = 0;
  for (const Band& b : l.bands) {
    start.push_back(at);
    at += b.height + kBandBar;
  }
  for (Pending& p : objects) {
    int band = -1;
    // Runs on to the last band that starts at or above the object, so it must not stop at the
    // first match. The half unit allows for rounded positions: with starts 0 and 12083.333, a VPOS
    // of 12083 still lands in band 1.
    for (size_t i = 0; i < l.bands.size(); ++i)
      if (p.vpos >= start[i] - 0.5) band = int(i);
    // Happens when there are no bands, or when the object lies more than half a unit above the
    // first.
    if (band < 0) {
      note("Řádek " + std::to_string(p.o.recno) + ": objekt mimo pruhy vynechán");
      continue;
    }
    p.o.band = band;
    // The half unit can leave a slightly negative distance, which is raised to 0.
    p.o.top = std::max(0.0, p.vpos - start[size_t(band)]);
    // The index is the size before the push that follows, so these two steps must keep their
    // order.
    l.bands[size_t(band)].objects.push_back(int(l.objects.size()));
    l.objects.push_back(p.o);
  }
  return l;
}

void write_layout(const std::string& path, const Layout& l) {
  std::vector<xb::FieldSpec> specs;
  // The names set further down must all occur in kColumns, since the results of field_index go
  // straight into set.
  for (const Col& c : kColumns) specs.push_back({c.name, c.type, c.len, c.dec});
  xb::create_table(path, specs, 1250);
  xb::OpenOptions oo;
  oo.exclusive = true;
  auto t = xb::Table::open(path, oo);
  std::string rec;
  // Starts a row in the shared buffer that the setters below write into. The order for a row is
  // therefore fresh, setters, append_record; a setter called before fresh would change the
  // previous row's buffer and be lost.
  auto fresh = [&](int type, int code) {
    rec = t->blank_record();
    t->set(rec.data(), t->field_index("PLATFORM"), xb::Value::Char("WINDOWS"));
    t->set(rec.data(), t->field_index("OBJTYPE"), xb::Value::Number(type));
    t->set(rec.data(), t->field_index("OBJCODE"), xb::Value::Number(code));
  };
  auto num = [&](const char* f, double v) { t->set(rec.data(), t->field_index(f), xb::Value::Number(v)); };
  auto flag = [&](const char* f, bool v) { t->set(rec.data(), t->field_index(f), xb::Value::Logical(v)); };
  auto chr = [&](const char* f, const std::string& v) { t->set(rec.data(), t->field_index(f), xb::Value::Char(v)); };
  auto memo = [&](const char* f, const std::string& v) {
    if (!v.empty()) t->set_memo(rec.data(), t->field_index(f), v);
  };
  fresh(kObjHeader, 53);
  num("VPOS", l.columns);
  num("HPOS", l.left_margin);
  num("WIDTH", l.column_width);
  num("HEIGHT", l.column_spacing);
  bool landscape = l.page_width > l.page_height;
  // Size codes describe upright paper, so the shorter side is the width and the orientation line
  // tells the rest. Letter lying at 110000 by 85000 is written as size 1 with ORIENTATION=2.
  double w = std::min(l.page_width, l.page_height), h = std::max(l.page_width, l.page_height);
  int size = std::abs(w - 85000) < 1 && std::abs(h - 110000) < 1 ? 1
             : std::abs(w - 116900) < 1                          ? 8
             : std::abs(w - 58300) < 1                           ? 11
             : std::abs(w - 82700) < 1 && std::abs(h - 116900) < 1 ? 9
                                                                 : 256;
  std::string paper = "ORIENTATION=" + std::string(landscape ? "2" : "1") + "\r\nPAPERSIZE=" + std::to_string(size) + "\r\n";
  // The measures go out in whole tenths of a millimetre: 50000 units are written as 1270, which
  // paper turns back into 50000.
  if (size == 256)
    paper += "PAPERLENGTH=" + std::to_string(std::lround(h * 254 / kUnitsPerInch)) + "\r\nPAPERWIDTH=" +
             std::to_string(std::lround(w * 254 / kUnitsPerInch)) + "\r\n";
  memo("EXPR", paper);
  // The grid fields have no decimals, so cells are rounded to whole pixels: 1666.667 units give
  // 16.
  num("GRIDH", std::round(l.cell_width * 96 / kUnitsPerInch));
  num("GRIDV", std::round(l.cell_height * 96 / kUnitsPerInch));
  t->append_record(rec.data());
  std::vector<double> start;
  double at = 0;
  for (const Band& b : l.bands) {
    // Must stack the bands as read_layout does, bar included, or objects would come back in
    // another band.
    start.push_back(at);
    at += b.height + kBandBar;
  }
  for (const Band& b : l.bands) {
    fresh(kObjBand, b.kind);
    num("HEIGHT", b.height);
    memo("EXPR", b.expr);
    flag("PAGEBREAK", b.page_break);
    flag("RESETPAGE", b.reset_page);
    t->append_record(rec.data());
  }
  for (const Object& o : l.objects) {
    fresh(o.type, o.type == kObjLabel || o.type == kObjField ? 0 : 0);
    // An object whose band index is out of range is placed from the top of the layout. With a band
    // starting at 12083.333, a top of 500 is written as 12583.333.
    double band_top = o.band >= 0 && size_t(o.band) < start.size() ? start[size_t(o.band)] : 0;
    num("VPOS", band_top + o.top);
    num("HPOS", o.left);
    num("HEIGHT", o.height);
    num("WIDTH", o.width);
    memo("EXPR", o.type == kObjLabel ? quote(o.expr) : o.expr);
    // Tested before quoting, because quote would turn an empty picture into a pair of quotes that
    // memo no longer sees as empty.
    if (!o.picture.empty()) memo("PICTURE", quote(o.picture));
    memo("SUPEXPR", o.print_when);
    memo("FONTFACE", o.font);
    memo("NAME", o.name);
    num("FONTSIZE", o.font_size);
    num("FONTSTYLE", o.font_style);
    num("OFFSET", o.align);
    num("PENSIZE", o.pen_size);
    num("FILLPAT", o.fill_pattern);
    flag("STRETCH", o.stretch);
    flag("SUPVALCHNG", o.suppress_repeats);
    if (o.type == kObjField) chr("FILLCHAR", std::string(1, o.value_type));
    num("TOTALTYPE", o.total);
    num("RESETTOTAL", o.reset);
    t->append_record(rec.data());
  }
  for (const Variable& v : l.variables) {
    fresh(kObjVariable, 0);
    memo("NAME", v.name);
    memo("EXPR", v.value);
    memo("TAG", v.initial);
    num("TOTALTYPE", v.total);
    num("RESETTOTAL", v.reset);
    t->append_record(rec.data());
  }
  t->flush();
  t->close();
}

std::string find_layout(const std::string& name, bool label) {
  std::string ext = label ? ".lbx" : ".frx";
  std::string e = xb::ascii_upper(std::filesystem::path(name).extension().string());
  std::vector<std::string> tries;
  // A name with a layout extension is tried as it stands, whatever label says. Another ending
  // counts as part of the name: sales.old is tried as sales.old.frx and sales.old.FRX.
  if (e == ".FRX" || e == ".LBX") tries.push_back(name);
  else tries = {name + ext, name + xb::ascii_upper(ext)};
  for (const std::string& t : tries) {
    // A directory may bear the name, so existence alone is not enough. The spelling given goes
    // before the one from native_path.
    if (xb::io::exists(t) && !std::filesystem::is_directory(t)) return t;
    std::string n = xb::paths::native_path(t);
    if (xb::io::exists(n) && !std::filesystem::is_directory(n)) return n;
  }
  return {};
}

}  // namespace report
