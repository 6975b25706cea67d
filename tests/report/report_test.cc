// Layouts written by our generator, read back and rendered; PDF checked
// through pdftotext -layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "report/layout.h"
#include "report/list.h"
#include "report/output.h"
#include "report/render.h"
#include "tests/engine/tmpdir.h"

namespace {

using namespace report;

// The grid of 10 by 16 pixels that the layout's header keeps.
const double kLine = 10000.0 / 6, kCell = 10000.0 * 10 / 96;

// The generator: bands in the family's order, objects placed by cells.
struct Gen {
  Layout l;
  // Units are ten-thousandths of an inch: a line is 1/6 inch, about 1666.67, and a cell is 10 of
  // 96 pixels, about 1041.67. With no left margin, column 0 of an object is column 0 of the text
  // output.
  Gen() {
    l.cell_width = kCell;
    l.cell_height = kLine;
    l.left_margin = 0;
    l.page_height = 16 * kLine;  // a short page: 16 lines
  }
  // Takes the height in text lines and returns the band's index, which obj() needs; bands
  // therefore have to be added before their objects.
  int band(int kind, double lines, std::string expr = {}) {
    Band b;
    b.kind = kind;
    b.height = lines * kLine;
    b.expr = std::move(expr);
    l.bands.push_back(b);
    return int(l.bands.size() - 1);
  }
  // Column, line and width are in cells and lines relative to the band, so column 2 becomes about
  // 2083.33. The reference points into a vector that the next call may reallocate, so finish
  // setting an object's extra fields before adding another.
  Object& obj(int b, int type, std::string expr, double col, double line, double width, int align = kLeft) {
    Object o;
    o.type = type;
    o.band = b;
    o.expr = std::move(expr);
    o.left = col * kCell;
    o.top = line * kLine;
    o.width = width * kCell;
    o.height = kLine;
    o.font_size = 12;
    o.align = align;
    l.objects.push_back(o);
    // The link is kept on both sides, the object's band index and the band's list of object
    // indices, and the two must agree.
    l.bands[size_t(b)].objects.push_back(int(l.objects.size() - 1));
    return l.objects.back();
  }
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Writes the text beside the PDF and returns it. Failure comes back as a marker string instead of
// an exception, so callers can compare against it. The -layout switch preserves horizontal
// positions, which the column checks need.
std::string pdftotext(const std::string& pdf) {
  std::string out = pdf + ".txt";
  std::string cmd = "pdftotext -layout '" + pdf + "' '" + out + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return "<pdftotext failed>";
  return slurp(out);
}

// Fills a fresh table through session 1 and leaves it open there as POLOZKY; full() builds a
// layout over its fields and render() runs a layout against it.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table = dir / "polozky.dbf";
    xb::create_table(table, {{"SKUP", 'C', 4}, {"NAZEV", 'C', 20}, {"CASTKA", 'N', 10, 2}, {"POZN", 'M'}});
    xb::Session& s = xb::session(1);
    s.set_deleted(true);
    xb::WorkArea& w = s.use(table, "POLOZKY");
    struct R { const char* skup; const char* nazev; double castka; };
    // Rows of one SKUP stand together, since a group ends when its expression changes from one row
    // to the next. The sums are 12.75 for A, 4.75 for B and 100 for C, together 117.50 over six
    // rows.
    const R rows[] = {{"A", "Šroub", 10.5}, {"A", "Matice", 2.25}, {"B", "Podložka", 1},
                      {"B", "Hřebík", 0.75}, {"B", "Čep", 3}, {"C", "Žlutá barva", 100}};
    for (const R& r : rows) {
      w.append_blank();
      w.replace("SKUP", xb::Value::Char(r.skup));
      w.replace("NAZEV", xb::Value::Char(r.nazev));
      w.replace("CASTKA", xb::Value::Number(r.castka, 2));
    }
  }
  // The session outlives the test object, so its tables are closed here, before the temporary
  // directory member is destroyed.
  void TearDown() override { xb::session(1).close_all(); }

  // Every band; groups by SKUP with sums; a variable; page numbers.
  Layout full() {
    // Bands are added in the order they print, and the tests rely on the numbers that come out, so
    // changing a height or a column here moves their expected strings too.
    Gen g;
    int title = g.band(kTitle, 1);
    g.obj(title, kObjLabel, "Přehled položek", 0, 0, 30);
    int ph = g.band(kPageHeader, 1);
    g.obj(ph, kObjField, "\"Strana \" + LTRIM(STR(_PAGENO))", 30, 0, 10, kRight);
    int ch = g.band(kColumnHeader, 2);
    g.obj(ch, kObjLabel, "Název", 2, 0, 20);
    g.obj(ch, kObjLabel, "Částka", 22, 0, 10, kRight);
    Object& ln = g.obj(ch, kObjLine, "", 0, 1.5, 40);
    // Zero height makes this a horizontal rule, placed halfway down the second line of the header.
    ln.height = 0;
    int gh = g.band(kGroupHeader, 1, "SKUP");
    g.obj(gh, kObjField, "\"Skupina \" + SKUP", 0, 0, 20);
    int det = g.band(kDetail, 1);
    g.obj(det, kObjField, "NAZEV", 2, 0, 20);
    Object& c = g.obj(det, kObjField, "CASTKA", 22, 0, 10, kRight);
    c.value_type = 'N';
    c.picture = "999 999.99";
    Object& big = g.obj(det, kObjLabel, "velká", 34, 0, 6);
    // Only the row with 100 passes this condition, so the label appears once in the whole report.
    big.print_when = "CASTKA > 50";
    // Prints the report variable defined at the end, not a table field.
    Object& run = g.obj(det, kObjField, "nPoradi", 40, 0, 4, kRight);
    run.value_type = 'N';
    int gf = g.band(kGroupFooter, 1);
    g.obj(gf, kObjLabel, "Součet", 2, 0, 10);
    Object& gs = g.obj(gf, kObjField, "CASTKA", 22, 0, 10, kRight);
    gs.total = kSum;
    // The sum starts again with each group, giving 12,75 under group A; the total in the summary
    // sets no reset and runs to the end.
    gs.reset = kResetGroup;
    gs.value_type = 'N';
    int cf = g.band(kColumnFooter, 1);
    Object& bx = g.obj(cf, kObjBox, "", 0, 0, 40);
    bx.height = kLine / 2;
    int pf = g.band(kPageFooter, 1);
    g.obj(pf, kObjLabel, "Konec stránky", 0, 0, 20);
    int sum = g.band(kSummary, 2);
    g.obj(sum, kObjLabel, "Celkem", 2, 0, 10);
    Object& all = g.obj(sum, kObjField, "CASTKA", 22, 0, 10, kRight);
    all.total = kSum;
    all.value_type = 'N';
    // Counting the constant 1 counts rows, so this prints 6.
    Object& cnt = g.obj(sum, kObjField, "1", 2, 1, 10);
    cnt.total = kCount;
    Object& avg = g.obj(sum, kObjField, "CASTKA", 22, 1, 10, kRight);
    avg.total = kAverage;
    // Three decimals show the rounding: 117.50 / 6 is printed as 19,583.
    avg.picture = "9999.999";
    Variable v;
    v.name = "nPoradi";
    v.value = "1";
    v.total = kCount;
    // The counter restarts with each group, so the rows are numbered 1, 2, then 1, 2, 3, then 1.
    v.reset = kResetGroup;
    g.l.variables.push_back(v);
    return g.l;
  }

  // Selects the work area first, because the run reads the session's current one. A failed run is
  // recorded as a test failure with the engine's message, but the document is still returned;
  // tests that expect an error call run_report themselves.
  Document render(const Layout& l, RunOptions opt = {}) {
    RunResult r;
    xb::Session& s = xb::session(1);
    s.select("POLOZKY");
    Document d = run_report(l, s, opt, &r);
    EXPECT_TRUE(r.ok) << r.error;
    return d;
  }

  TmpDir dir;
  std::string table;
};

TEST_F(ReportTest, LayoutRoundTripsThroughItsTableAndMemo) {
  Layout l = full();
  std::string path = dir / "prehled.frx";
  write_layout(path, l);
  // The memo file takes its extension from the layout, .frt beside .frx, and not the .fpt of an
  // ordinary table.
  EXPECT_TRUE(xb::io::exists(dir / "prehled.frt"));
  EXPECT_FALSE(xb::io::exists(dir / "prehled.fpt"));
  std::vector<std::string> log;
  Layout r = read_layout(path, &log);
  EXPECT_TRUE(log.empty());
  ASSERT_EQ(r.bands.size(), l.bands.size());
  ASSERT_EQ(r.objects.size(), l.objects.size());
  for (size_t i = 0; i < l.bands.size(); ++i) {
    EXPECT_EQ(r.bands[i].kind, l.bands[i].kind);
    EXPECT_NEAR(r.bands[i].height, l.bands[i].height, 0.01);
    EXPECT_EQ(r.bands[i].objects.size(), l.bands[i].objects.size()) << "band " << i;
  }
  for (size_t i = 0; i < l.objects.size(); ++i) {
    // Objects are compared by index, so the round trip must keep their order as well as their
    // values.
    const Object &a = l.objects[i], &b = r.objects[i];
    EXPECT_EQ(b.band, a.band) << i;
    EXPECT_EQ(b.expr, a.expr) << i;
    EXPECT_EQ(b.picture, a.picture) << i;
    EXPECT_EQ(b.print_when, a.print_when) << i;
    EXPECT_NEAR(b.top, a.top, 0.01) << i;
    EXPECT_NEAR(b.left, a.left, 0.01) << i;
    EXPECT_EQ(b.total, a.total) << i;
    EXPECT_EQ(b.reset, a.reset) << i;
    EXPECT_EQ(b.align, a.align) << i;
  }
  ASSERT_EQ(r.variables.size(), 1u);
  EXPECT_EQ(r.variables[0].name, "nPoradi");
  // A tenth of a millimetre is 10000 / 254, about 39.4 units, so 40 covers the loss from rounding.
  EXPECT_NEAR(r.page_height, l.page_height, 40);  // kept in tenths of a millimetre
  EXPECT_NEAR(r.page_width, l.page_width, 40);
  EXPECT_NEAR(r.cell_width, l.cell_width, 0.01);
}

TEST_F(ReportTest, UnknownObjectKindsAndBadFilesAreReportedNotFatal) {
  std::string path = dir / "divny.frx";
  Layout l = full();
  write_layout(path, l);
  {
    xb::OpenOptions oo;
    oo.exclusive = true;
    auto t = xb::Table::open(path, oo);
    std::string rec = t->blank_record();
    // A row of kind 77 is appended straight to the layout's table, since write_layout is given
    // only the known kinds here.
    t->set(rec.data(), t->field_index("OBJTYPE"), xb::Value::Number(77));
    t->append_record(rec.data());
    t->flush();
  }
  std::vector<std::string> log;
  Layout r = read_layout(path, &log);
  // The strange row costs one log entry that names its kind, and the objects around it are all
  // still read.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("77"), std::string::npos);
  EXPECT_EQ(r.objects.size(), l.objects.size());

  std::string junk = dir / "junk.frx";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the read.
  std::ofstream(junk) << "not a table at all";
  EXPECT_THROW(read_layout(junk), xb::Error);
  EXPECT_THROW(read_layout(table), xb::Error);  // a table, but no layout
}

TEST_F(ReportTest, TextOutputHasBandsGroupsSumsAndPageBreaks) {
  std::string text = to_text(render(full()));
  // Page 1 holds title, headers and the first rows; pages part with a form feed.
  std::vector<std::string> pages;
  // Splits at form feeds; whatever follows the last one counts as a page too, so two pages mean
  // exactly one form feed.
  size_t at = 0;
  while (true) {
    size_t ff = text.find('\f', at);
    pages.push_back(text.substr(at, ff == std::string::npos ? std::string::npos : ff - at));
    if (ff == std::string::npos) break;
    at = ff + 1;
  }
  // Title and headers take 4 of the 16 lines and the two footers 2, leaving 10. Groups A and B use
  // 4 and 5 of them, so the row of group C has to go to page 2.
  ASSERT_EQ(pages.size(), 2u) << text;
  EXPECT_EQ(pages[0].rfind("Přehled položek\r\n", 0), 0u) << pages[0];
  EXPECT_NE(pages[0].find("                       Strana 1\r\n"), std::string::npos);
  EXPECT_NE(pages[0].find("  Šroub                    10,50           1\r\n"), std::string::npos) << pages[0];
  EXPECT_NE(pages[0].find("  Matice                    2,25           2\r\n"), std::string::npos);
  EXPECT_NE(pages[0].find("  Součet                   12,75\r\n"), std::string::npos);
  EXPECT_NE(pages[0].find("  Čep                       3,00           3\r\n"), std::string::npos) << pages[0];
  EXPECT_NE(pages[1].find("Strana 2"), std::string::npos);
  // The counter is back at 1 for group C, and this is the one row where the conditional label
  // prints.
  EXPECT_NE(pages[1].find("  Žlutá barva             100,00  velká    1"), std::string::npos) << pages[1];
  EXPECT_NE(pages[1].find("  Celkem                  117,50"), std::string::npos);
  EXPECT_NE(pages[1].find("  6                       19,583"), std::string::npos) << pages[1];
  EXPECT_NE(pages[1].find("Konec stránky"), std::string::npos);
  // The page footer sits on the page's last line.
  EXPECT_EQ(pages[0].substr(pages[0].size() - 16), "Konec stránky\r\n");
  // Every line of the page ends in a line feed, blank ones included, so the count equals the page
  // height in lines.
  EXPECT_EQ(std::count(pages[0].begin(), pages[0].end(), '\n'), 16);
}

TEST_F(ReportTest, PdfShowsTheValuesAtTheirPlaces) {
  std::string pdf = dir / "out.pdf";
  std::ofstream(pdf, std::ios::binary) << to_pdf(render(full()), "Přehled");
  std::string t = pdftotext(pdf);
  EXPECT_NE(t.find("Přehled položek"), std::string::npos) << t;
  EXPECT_NE(t.find("Strana 1"), std::string::npos);
  EXPECT_NE(t.find("Strana 2"), std::string::npos);
  EXPECT_NE(t.find('\f'), std::string::npos);
  EXPECT_NE(t.find("Šroub"), std::string::npos);
  EXPECT_NE(t.find("Součet"), std::string::npos);
  EXPECT_NE(t.find("12,75"), std::string::npos);
  EXPECT_NE(t.find("117,50"), std::string::npos);
  // The sum stands right under its column.
  auto col = [&](const std::string& what) {
    // Gives the column just past the text, counted in bytes from the start of its line. The number
    // rows agree because Šroub and Součet each hold one two-byte letter before the amount; Šroub
    // and Matice agree because both are six bytes long.
    size_t p = t.find(what);
    size_t nl = t.rfind('\n', p);
    return p - (nl == std::string::npos ? 0 : nl + 1) + what.size();
  };
  EXPECT_EQ(col("10,50"), col("12,75"));
  EXPECT_EQ(col("Šroub"), col("Matice"));
}

TEST_F(ReportTest, PageTotalCountsEveryPage) {
  Layout l = full();
  // Goes from the band kind to its index, then to the band's first object, the page number field,
  // and replaces its expression.
  l.objects[size_t(l.bands[size_t(l.band(kPageHeader))].objects[0])].expr =
      "\"Strana \" + LTRIM(STR(_PAGENO)) + \"/\" + LTRIM(STR(_PAGETOTAL))";
  std::string text = to_text(render(l));
  // Page 1 already shows the final 2, so the total must be known before the first page's text is
  // settled.
  EXPECT_NE(text.find("Strana 1/2"), std::string::npos) << text;
  EXPECT_NE(text.find("Strana 2/2"), std::string::npos);
}

TEST_F(ReportTest, PageRangeKeepsOnlyItsPages) {
  RunOptions o;
  o.first_page = 2;
  o.last_page = 2;
  Document d = render(full(), o);
  ASSERT_EQ(d.pages.size(), 1u);
  // The page kept is still numbered 2; leaving out page 1 does not renumber the rest.
  EXPECT_EQ(d.pages[0].number, 2);
}

TEST_F(ReportTest, DetailFollowsOrderAndFilter) {
  xb::WorkArea& w = xb::session(1).select("POLOZKY");
  // The filter sits on the work area, not in the layout. It keeps 10.50, 3 and 100, hence three
  // rows, and drops Matice with 2.25.
  w.set_filter([](xb::WorkArea& a) { return a.get("CASTKA").as_double() >= 3; }, "CASTKA >= 3");
  Layout l = list_layout("Výběr", {{"Název", "NAZEV", 20, false}, {"Částka", "CASTKA", 10, true}});
  std::string text = to_text(render(l));
  EXPECT_NE(text.find("Šroub"), std::string::npos);
  EXPECT_EQ(text.find("Matice"), std::string::npos);
  EXPECT_NE(text.find("Počet řádků: 3"), std::string::npos) << text;
  w.set_filter(nullptr);
}

TEST_F(ReportTest, HtmlHoldsPositionedTextInPages) {
  std::string h = to_html(render(full()), "Přehled <1>");
  // The angle brackets in the title must come out escaped.
  EXPECT_NE(h.find("<title>Přehled &lt;1&gt;</title>"), std::string::npos);
  EXPECT_EQ(std::count(h.begin(), h.end(), 'p') > 0, true);
  size_t pages = 0;
  for (size_t p = h.find("class=\"page\""); p != std::string::npos; p = h.find("class=\"page\"", p + 1)) ++pages;
  EXPECT_EQ(pages, 2u);
  EXPECT_NE(h.find(">Šroub</div>"), std::string::npos);
}

TEST_F(ReportTest, StretchedFieldGrowsItsBand) {
  Gen g;
  int det = g.band(kDetail, 1);
  // NAZEV is padded to 20, so the doubled expression is 40 characters long and wraps into five
  // lines of 8.
  Object& f = g.obj(det, kObjField, "NAZEV + NAZEV", 0, 0, 8);
  f.stretch = true;
  g.obj(det, kObjLabel, "|", 9, 0, 1);
  std::string text = to_text(render(g.l));
  // "Šroub" twice is 40 characters: five lines of 8, then the next row.
  EXPECT_EQ(text.rfind("Šroub   | \r\n", 0), std::string::npos);
  // The 13 bytes are Šroub at 6, four blanks, the bar and the line end; the bar stands at column 9
  // on the first line, beside the text that wraps.
  EXPECT_EQ(text.substr(0, 13), "Šroub    |\r\n");
}

TEST_F(ReportTest, LabelLayoutGoesAcrossColumns) {
  Gen g;
  g.l.label = true;
  g.l.columns = 3;
  // With 12 cells of width and 1 of spacing, the labels start at columns 0, 13 and 26.
  g.l.column_width = 12 * kCell;
  g.l.column_spacing = 1 * kCell;
  int det = g.band(kDetail, 2);
  g.obj(det, kObjField, "NAZEV", 0, 0, 12);
  g.obj(det, kObjField, "SKUP", 0, 1, 12);
  std::string path = dir / "stitky.lbx";
  write_layout(path, g.l);
  // A label layout follows the same pattern of extensions: .lbx with its memo in .lbt.
  EXPECT_TRUE(xb::io::exists(dir / "stitky.lbt"));
  Layout l = read_layout(path);
  EXPECT_TRUE(l.label);
  EXPECT_EQ(l.columns, 3);
  std::string text = to_text(render(l));
  // Cuts the text after its second line end. The first three records stand side by side, names on
  // one line and groups on the next, so records run across before they run down.
  EXPECT_EQ(text.substr(0, text.find("\r\n", text.find("\r\n") + 2) + 2),
            "Šroub        Matice       Podložka\r\nA            A            B\r\n") << text;
}

TEST_F(ReportTest, ExpressionErrorsEndTheRunWithTheEnginesMessage) {
  Gen g;
  int det = g.band(kDetail, 1);
  g.obj(det, kObjField, "NEZNAME_POLE + 1", 0, 0, 8);
  RunResult r;
  // The error arrives in the result instead of being thrown: 12 for a name that cannot be found,
  // 10 for an expression that does not parse.
  run_report(g.l, xb::session(1), {}, &r);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error_code, 12);
  g.l.objects[0].expr = "1 +";
  run_report(g.l, xb::session(1), {}, &r);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error_code, 10);
}

TEST_F(ReportTest, PicturesFromFiles) {
  // A JPEG frame header is all the PDF writer reads; anything else is left out.
  std::string jpg = dir / "logo.jpg";
  const unsigned char bytes[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x20, 0x00, 0x40, 0x03,
                                 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
  std::ofstream(jpg, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  std::ofstream(dir / "bad.jpg") << "no picture";
  Gen g;
  int title = g.band(kTitle, 2);
  Object& a = g.obj(title, kObjPicture, "", 0, 0, 10);
  // For a picture object this field holds the file's path, while for a text field it is the output
  // format.
  a.picture = jpg;
  a.height = kLine * 2;
  Object& b = g.obj(title, kObjPicture, "", 12, 0, 10);
  b.picture = dir / "bad.jpg";
  std::string path = dir / "obr.frx";
  write_layout(path, g.l);
  Document d = render(read_layout(path));
  std::string pdf = to_pdf(d, "x");
  // The layout sets no such numbers, so the size must have been read from the file itself.
  EXPECT_NE(pdf.find("/Subtype /Image /Width 64 /Height 32"), std::string::npos);
  // Image names count from 0, so /Im1 would be a second image; bad.jpg must not produce one.
  EXPECT_EQ(pdf.find("/Im1"), std::string::npos);
  std::ofstream(dir / "obr.pdf", std::ios::binary) << pdf;
  // Leaving a picture out must still give a PDF that pdftotext can open.
  EXPECT_NE(pdftotext(dir / "obr.pdf"), "<pdftotext failed>");
  // The HTML output refers to the picture by its path.
  EXPECT_NE(to_html(d, "x").find("src=\"" + jpg + "\""), std::string::npos);
}

TEST_F(ReportTest, ObjectsOutsideEveryBandAreSkipped) {
  Gen g;
  g.obj(g.band(kDetail, 1), kObjLabel, "x", 0, 0, 1);
  std::string path = dir / "prazdny.frx";
  g.l.bands.clear();  // the object's row stays, no band holds it
  // An index of -1 stands for no band; the old 0 would point into the list just cleared.
  g.l.objects[0].band = -1;
  write_layout(path, g.l);
  std::vector<std::string> log;
  Layout l = read_layout(path, &log);
  EXPECT_TRUE(l.objects.empty());
  ASSERT_EQ(log.size(), 1u);
  Document d = render(l);
  // A layout without bands or objects still renders, as one page.
  EXPECT_EQ(d.pages.size(), 1u);
}

}  // namespace
