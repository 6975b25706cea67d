// The data grid: rows as shown, the header menu, sorting, the column
// chooser, the sum, and the exports read back by other programs.
#include "qb_class/qb_grid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/index.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"
#include "qb_env_util.h"

using qb_class::GridColumn;
using qb_class::qb_grid;
using qbtest::QbEnv;

namespace {

// One record of the test table. The strings point at literals, and day is only the day of the
// month: make_faktury puts it into January 2015, so 3 is shown as 03.01.2015.
struct Row {
  const char* cislo;
  const char* odberatel;
  double castka;
  int day;
};

// FAKTURY: CISLO C(8), ODBERATEL C(30), CASTKA N(12,2), DATUM D, with tags
// CISLO and CASTKA.
void make_faktury(const std::string& path, const std::vector<Row>& rows, const std::vector<int>& deleted = {}) {
  xb::create_table(path, {{"CISLO", 'C', 8, 0}, {"ODBERATEL", 'C', 30, 0}, {"CASTKA", 'N', 12, 2}, {"DATUM", 'D', 8, 0}});
  // The table is filled in a session of its own, so none of its work areas remain in the session
  // that the tests use.
  xb::Session s(99);
  xb::UseOptions o;
  o.exclusive = true;
  xb::WorkArea& w = s.use(path, "F", o);
  for (const Row& r : rows) {
    w.append_blank();
    w.replace("CISLO", xb::Value::Char(r.cislo));
    w.replace("ODBERATEL", xb::Value::Char(r.odberatel));
    w.replace("CASTKA", xb::Value::Number(r.castka, 2));
    w.replace("DATUM", xb::Value::DateYmd(2015, 1, r.day));
  }
  // The numbers are record numbers counted from 1, not indices into rows: {2, 4} marks the second
  // and fourth row appended.
  for (int d : deleted) {
    w.go(uint32_t(d));
    w.delete_record();
  }
  // The tags are built after the deletions and still hold the deleted records; GridRows relies on
  // this when it expects all five records in CISLO order with deleted off.
  xb::build_tags(w, {{"CISLO", "CISLO", "", false, false, false}, {"CASTKA", "CASTKA", "", false, false, false}});
  // The exclusive open has to end here, because the callers open the same file again right after
  // this returns.
  s.close_all();
}

// Record order differs from both tag orders, so a test can tell which order is in force. By CISLO
// the records run 2, 4, 1, 3, 5 and by CASTKA 5, 3, 4, 2, 1.
const std::vector<Row> kRows = {
    {"F003", "Žluťoučký kůň", 1500.50, 3}, {"F001", "Čedok", 200.25, 1}, {"F004", "Alfa, s.r.o.", 10, 4},
    {"F002", "Beta \"B\"", 99.99, 2},      {"F005", "Řeznictví", 0.01, 5},
};

// A form with a four-column grid over FAKTURY in natural order, standing on the first record with
// column 1 active. Two ways of counting meet here: column(n) and prave_tl_header(n) count from 1,
// text(row, col) and header(n) from 0.
struct GridEnv : QbEnv {
  GridEnv() : QbEnv("grid"), form("Faktury", 600, 400) {
    make_faktury(path("faktury.dbf"), kRows);
    EXPECT_TRUE(qb().use("FAKTURY", path("faktury")));
    grid = qb_grid::add(form, qb(), "grid", "FAKTURY", 6, 6, 580, 350);
    GridColumn& c = grid->add_column("FAKTURY.CISLO", "Číslo");
    // The blue header colour is what enables the sort items in the header menu. It is set on CISLO
    // and CASTKA, the two fields that have a tag.
    c.header_fore = qb_class::kHeaderBlue;
    grid->add_column("FAKTURY.ODBERATEL", "Odběratel");
    GridColumn& k = grid->add_column("FAKTURY.CASTKA", "Částka");
    k.header_fore = qb_class::kHeaderBlue;
    grid->add_column("FAKTURY.DATUM", "Datum");
    area().go_top();
    grid->set_active_column(1);
  }
  xb::WorkArea& area() { return *grid->area(); }
  // Reads one column as displayed, top to bottom. The index counts from 0, so column_of(2) is the
  // column that column(3) returns.
  std::vector<std::string> column_of(int col) {
    std::vector<std::string> r;
    for (int64_t i = 0; i < grid->rows(); ++i) r.push_back(grid->text(i, col));
    return r;
  }
  // Declared before grid, so it is constructed first and the grid's pointer is released before the
  // form goes.
  qb_class::qb_form form;
  std::shared_ptr<qb_grid> grid;
};

// Runs a shell command and returns what it printed. A non-zero status is appended as text, so a
// failed command spoils the comparison in the calling test instead of passing as short output.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // This is the raw wait status, not the exit code: a command that exits with 1 usually yields 256
  // here.
  int rc = pclose(p);
  if (rc != 0) out += "\nexit " + std::to_string(rc);
  return out;
}

// Error output is merged into the result, so a Python traceback shows up in the message of the
// failed expectation. The quotes keep a path with spaces in one argument.
std::string read_back(const std::string& kind, const std::string& file) {
  return run("/usr/bin/python3 " YM_SOURCE_DIR "/tests/tools/read_export.py " + kind + " '" + file + "' 2>&1");
}

TEST(GridRows, MapRowsToRecordsInEveryMode) {
  QbEnv env("rows");
  std::string p = env.path("faktury.dbf");
  make_faktury(p, kRows, {2, 4});  // F001 and F002 deleted
  xb::Session& s = qb_class::current_session();
  xb::WorkArea& w = s.use(p, "F");
  // One mode of the table: recnos[i] is the record expected on grid row i.
  struct Case {
    bool deleted_on;
    const char* tag;
    std::vector<uint32_t> recnos;
  };
  // The last case, traced: records 2 (200.25) and 4 (99.99) are deleted, which leaves 0.01, 10 and
  // 1500.50 in ascending order, that is records 5, 3 and 1.
  const Case cases[] = {
      {false, "", {1, 2, 3, 4, 5}},
      {true, "", {1, 3, 5}},
      {false, "CISLO", {2, 4, 1, 3, 5}},
      {true, "CISLO", {1, 3, 5}},
      {true, "CASTKA", {5, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + (c.deleted_on ? " deleted on" : ""));
    s.set_deleted(c.deleted_on);
    xb::set_order(w, c.tag);
    // Built anew for each case, after the deleted setting and the order are in place, so that its
    // count and its walk belong to that mode.
    qb_class::GridRows rows(w);
    // This has to stop the test on a mismatch, since the loop below indexes recnos by the count
    // that rows reports.
    ASSERT_EQ(rows.count(), int64_t(c.recnos.size()));
    // From the end first, then from the top: both walks meet.
    for (int64_t i = rows.count() - 1; i >= 0; --i) EXPECT_EQ(rows.recno(i), c.recnos[size_t(i)]) << i;
    // row_of must be the inverse of recno for every record shown.
    for (size_t i = 0; i < c.recnos.size(); ++i) EXPECT_EQ(rows.row_of(c.recnos[i]), int64_t(i));
    // A row past the end gives 0, which no record can have because record numbers start at 1.
    EXPECT_EQ(rows.recno(rows.count()), 0u);
  }
  // The session is the current one, not a local one, so the setting is put back.
  s.set_deleted(false);
}

TEST(QbGrid, ShowsRowsAndPicksUpAnotherWritersChange) {
  GridEnv e;
  EXPECT_EQ(e.grid->rows(), 5);
  EXPECT_EQ(e.column_of(0), (std::vector<std::string>{"F003", "F001", "F004", "F002", "F005"}));
  EXPECT_EQ(e.grid->text(0, 1), "Žluťoučký kůň");
  EXPECT_EQ(e.grid->text(0, 3), "03.01.2015");
  // Another open of the file writes; the next repaint shows it.
  {
    // The second session has its own open of the file and ends with this block, before the grid
    // repaints.
    xb::Session other(98);
    xb::WorkArea& w = other.use(e.path("faktury.dbf"), "X");
    w.go(1);
    // The grid has the same table open, so the writer holds the lock on record 1 around its
    // change.
    ASSERT_TRUE(w.table().lock_record(1));
    w.replace("ODBERATEL", xb::Value::Char("Nový"));
    w.table().unlock_record(1);
  }
  e.grid->begin_paint();
  EXPECT_EQ(e.grid->text(0, 1), "Nový");
}

TEST(QbGrid, HeaderMenuItemsAreEnabledByColourAndType) {
  GridEnv e;
  struct Case {
    int column;
    bool sort, sum;
  };
  // Columns 1 and 3 have the blue header and so can be sorted. Only column 3 is numeric, so only
  // it can be summed.
  for (Case c : {Case{1, true, false}, Case{2, false, false}, Case{3, true, true}, Case{4, false, false}}) {
    // Without this, last() could return the menu of the previous column and hide that none was
    // opened now.
    e.ui.clear_events();
    e.grid->prave_tl_header(c.column);
    const ui::Event* m = e.ui.last(ui::EventKind::kMenu);
    ASSERT_TRUE(m);
    // The event's text joins the six captions only, while the menu vector holds the separators
    // too. Hence nine entries, with hiding a column at index 3 and the sum at index 6.
    ASSERT_EQ(m->menu.size(), 9u);
    EXPECT_EQ(m->text, "Setřídit sestupně|Setřídit vzestupně|Skrýt sloupec|Zobrazení sloupců|Vysčítat|Exportovat");
    EXPECT_EQ(m->menu[0].enabled, c.sort) << c.column;
    EXPECT_EQ(m->menu[1].enabled, c.sort);
    EXPECT_TRUE(m->menu[2].separator);
    EXPECT_TRUE(m->menu[3].enabled);
    EXPECT_EQ(m->menu[6].enabled, c.sum) << c.column;
    // A right click on a header also makes its column the active one.
    EXPECT_EQ(e.grid->active_column(), c.column);
  }
}

TEST(QbGrid, HeaderMenuOfAnEmptyGridSaysSoAndOffersNothing) {
  GridEnv e;
  // The filter refuses every record, so the table keeps its five records but the grid has no row
  // to show after the reset.
  e.area().set_filter([](xb::WorkArea&) { return false; }, ".F.");
  e.area().go_top();
  e.grid->reset();
  e.grid->prave_tl_header(1);
  EXPECT_EQ(e.ui.last(ui::EventKind::kMenu), nullptr);
  ASSERT_EQ(e.ui.messages().size(), 1u);
  EXPECT_EQ(e.ui.messages()[0], qb_grid::kNoData);
  EXPECT_EQ(e.ui.last(ui::EventKind::kMessage)->caption, "Upozornění ... ");
  // A forbidden menu does nothing at all.
  e.ui.clear_events();
  // The grid is still empty here, so the absence of any event shows that this flag is tested
  // before the no-data message is given.
  e.grid->xx_ZAKAZ_SLOUPCU = true;
  e.grid->prave_tl_header(1);
  EXPECT_TRUE(e.ui.events().empty());
}

TEST(QbGrid, SortsByTheColumnsTagBothWaysAndKeepsTheRecord) {
  GridEnv e;
  e.area().go(3);  // F004
  // Row 0 is reported as the top visible row, which puts record 3 (row 2) on the third visible
  // line. That offset of 2 is what the sort has to preserve.
  e.grid->scrolled(0);
  // The answer is queued before the click because prave_tl_header opens the menu and carries out
  // the choice within the same call.
  e.ui.answer_menu("Setřídit vzestupně");
  e.grid->prave_tl_header(1);
  EXPECT_EQ(e.column_of(0), (std::vector<std::string>{"F001", "F002", "F003", "F004", "F005"}));
  EXPECT_EQ(e.area().recno(), 3u);
  // F004 is the fourth value in CISLO order, so its row moves from 2 to 3, and keeping the offset
  // of 2 makes the wanted top row 3 - 2 = 1.
  EXPECT_EQ(e.grid->current_row(), 3);
  EXPECT_EQ(e.grid->want_top, 1);  // F004 stays on the third visible row
  EXPECT_EQ(e.grid->column(1)->header_back, qb_class::kHeaderSorted);
  EXPECT_EQ(e.grid->column(3)->header_back, qb_class::kHeaderBack);

  e.ui.answer_menu("Setřídit sestupně");
  e.grid->prave_tl_header(3);
  EXPECT_EQ(e.column_of(2), (std::vector<std::string>{"1500,50", "200,25", "99,99", "10,00", "0,01"}));
  EXPECT_EQ(e.area().recno(), 3u);
  // The navigation of the area follows the descending order too.
  e.area().go_top();
  // The largest amount, 1500.50, is in record 1 and the next, 200.25, in record 2.
  EXPECT_EQ(e.area().recno(), 1u);
  e.area().skip(1);
  EXPECT_EQ(e.area().recno(), 2u);
  EXPECT_EQ(e.grid->column(3)->header_back, qb_class::kHeaderSorted);
  // The sorted colour moves with the order: the column sorted before gets its plain background
  // back.
  EXPECT_EQ(e.grid->column(1)->header_back, qb_class::kHeaderBack);
}

TEST(QbGrid, SortingAColumnWithoutTagSaysSoAndKeepsTheOrder) {
  GridEnv e;
  // The colour alone enables the sort items. ODBERATEL has no tag, so the menu offers the sort and
  // the failure comes only when it is carried out.
  e.grid->column(2)->header_fore = qb_class::kHeaderBlue;
  e.ui.answer_menu("Setřídit vzestupně");
  e.grid->prave_tl_header(2);
  ASSERT_TRUE(e.ui.last(ui::EventKind::kWait));
  EXPECT_EQ(e.ui.last(ui::EventKind::kWait)->text, "Data nelze přetřídit ... ");
  EXPECT_EQ(e.ui.last(ui::EventKind::kWait)->wait.seconds, 5);
  // In natural order the first row is F003; a sort by name or by CISLO would have changed it.
  EXPECT_EQ(e.column_of(0)[0], "F003");
}

TEST(QbGrid, HidesAColumnAndTheChooserKeepsOneVisible) {
  GridEnv e;
  e.ui.answer_menu("Skrýt sloupec");
  e.grid->prave_tl_header(2);
  // The result holds column numbers in display order, whereas header(1) below asks for the second
  // visible place, which column 3 has moved into.
  EXPECT_EQ(e.grid->shown_columns(), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(e.grid->header(1), "Částka");

  // The chooser lists every column; clearing all leaves the first one.
  e.grid->column(1)->caption = "<xČíslo";
  // Swapping the positions of columns 1 and 2 makes Odběratel the first row of the chooser, ahead
  // of Číslo.
  e.grid->column(1)->position = 2;
  e.grid->column(2)->position = 1;
  std::vector<std::string> listed;
  // The handler runs while the chooser is open, inside the prave_tl_header call below, so it must
  // be set before that call.
  e.ui.on_form("Zobrazení sloupců", [&](ui::FormDriver& d) {
    auto g = std::static_pointer_cast<qb_grid>(d.control("grid").grid);
    // All rows are read before the first one is changed, so listed holds the flags as the chooser
    // offered them, with .F. on the hidden column.
    for (int64_t r = 0; r < g->rows(); ++r) listed.push_back(g->text(r, 0) + " " + g->text(r, 1));
    for (int64_t r = 0; r < g->rows(); ++r) EXPECT_TRUE(g->set_text(r, 0, ".F."));
    d.click("OK");
  });
  e.ui.answer_menu("Zobrazení sloupců");
  e.grid->prave_tl_header(1);
  EXPECT_EQ(listed, (std::vector<std::string>{".F. Odběratel", ".T. Číslo", ".T. Částka", ".T. Datum"}));
  // With every flag cleared, column 2 comes back although it was hidden before: first means first
  // by position, and its position is 1.
  EXPECT_EQ(e.grid->shown_columns(), (std::vector<int>{2}));
  // The chooser's work table is closed again and the grid's area is current, so later code that
  // relies on the current area is not affected.
  EXPECT_FALSE(qb_class::current_session().find("QB_GRID"));
  EXPECT_EQ(e.area().alias(), qb_class::current_session().current().alias());
}

TEST(QbGrid, SumKeepsDecimalsAndPutsThePointerBack) {
  GridEnv e;
  e.area().go(4);
  e.ui.answer_menu("Vysčítat");
  e.grid->prave_tl_header(3);
  ASSERT_EQ(e.ui.messages().size(), 1u);
  // 1500.50 + 200.25 + 10 + 99.99 + 0.01 = 1810.75. The hellers would be lost if the sum were cut
  // to whole numbers.
  EXPECT_EQ(e.ui.messages()[0], "Součet sloupce s názvem Částka je 1810,75");
  EXPECT_EQ(e.area().recno(), 4u);
  // With a mask of its own.
  e.grid->column(3)->input_mask = "9 999 999.9";
  // Clearing the events makes messages()[0] the second sum and not the first one again.
  e.ui.clear_events();
  e.ui.answer_menu("Vysčítat");
  e.grid->prave_tl_header(3);
  EXPECT_EQ(e.ui.messages()[0], "Součet sloupce s názvem Částka je 1 810,8");
}

TEST(QbGrid, FieldNamesFromCaptions) {
  struct Case {
    const char* caption;
    const char* uprav, *menu;
  };
  // uprav_head trims and lowers the caption and turns the dot, the space and the slash into one
  // underscore each; menu_head keeps the case and the slash, drops the dot and does not trim. The
  // underscore put before a leading digit is applied to 2 but not to 0.
  const Case cases[] = {
      {"Číslo dokladu", "cislo_dokladu", "Cislo_dokladu"},
      {"2. čtvrtletí", "_2__ctvrtleti", "2_ctvrtleti"},
      {"0 až 9", "0_az_9", "0_az_9"},
      {"", "", ""},
      {" Částka Kč ", "castka_kc", "_Castka_Kc_"},
      {"Cena/ks", "cena_ks", "Cena/ks"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qb_grid::uprav_head(c.caption), c.uprav) << c.caption;
    EXPECT_EQ(qb_grid::menu_head(c.caption), c.menu) << c.caption;
  }
  // Names are compared without regard to case, so the second cislo gets _2. An empty name becomes
  // x, a leading digit gets an underscore, and each accented letter is replaced by one underscore.
  EXPECT_EQ(qb_class::unique_export_names({"Cislo", "cislo", "", "2_x", "Častka_Kč"}),
            (std::vector<std::string>{"Cislo", "cislo_2", "x", "_2_x", "_astka_K_"}));
}

TEST(QbGrid, AddsAColumnWithTheFieldsCaptionAndMask) {
  GridEnv e;
  // The spaces around the returned text are there to be removed: the expected captions below have
  // none.
  e.grid->vrat_vl_pol = [](const std::string& t, const std::string& f) { return " " + t + ":" + f + " "; };
  struct Case {
    const char* field;
    const char* mask;
    const char* type;
  };
  // The grid starts with four columns, so the pre-increment below reads columns 5, 6 and 7, each
  // just added.
  int n = 4;
  // The masks follow the field widths: C(8) gives eight X, and N(12,2) gives nine digits, a dot
  // and two digits, twelve places in all.
  for (Case c : {Case{"CISLO", "XXXXXXXX", "C"}, Case{"CASTKA", "999999999.99", "N"}, Case{"DATUM", "99.99.9999", "D"}}) {
    e.grid->pridej_sloupec(c.field, "FAKTURY");
    GridColumn* col = e.grid->column(++n);
    ASSERT_TRUE(col);
    EXPECT_EQ(col->caption, std::string("FAKTURY:") + c.field);
    EXPECT_EQ(col->input_mask, c.mask);
    EXPECT_EQ(col->fieldtype, c.type);
    EXPECT_EQ(col->binding, std::string("FAKTURY.") + c.field);
  }
}

TEST(QbGrid, FrameworkHeadersOnlyWhenTheHostHasTheClass) {
  GridEnv e;
  e.grid->column(1)->caption = "  Číslo  ";
  e.grid->xx_QB_HEADER = true;
  e.grid->init();
  // With no such class registered, init turns the flag off and leaves the caption untrimmed.
  EXPECT_FALSE(e.grid->xx_QB_HEADER);
  EXPECT_EQ(e.grid->column(1)->caption, "  Číslo  ");
  struct Header : qb_class::Object {
    std::string class_name() const override { return "QB_HEADER"; }
  };
  qb_class::register_class("qb_header", [] { return std::make_unique<Header>(); });
  // Set again because the first init cleared it.
  e.grid->xx_QB_HEADER = true;
  e.grid->init();
  // The registration is removed before the checks, so it does not reach other tests.
  qb_class::unregister_class("qb_header");
  EXPECT_TRUE(e.grid->xx_QB_HEADER);
  EXPECT_EQ(e.grid->column(1)->caption, "Číslo");
  EXPECT_EQ(e.grid->column(1)->header_fore, qb_class::kHeaderBlue);
}

TEST(QbGrid, ColumnsDraggedKeepTheirOrderForTheExport) {
  GridEnv e;
  e.grid->column(2)->visible = false;
  // The arguments are places among the visible columns, counted from 0. With column 2 hidden these
  // are 1, 3, 4, so place 2 is column 4.
  e.grid->move_column(2, 0);  // Datum to the front
  EXPECT_EQ(e.grid->shown_columns(), (std::vector<int>{4, 1, 3}));
  EXPECT_EQ(e.grid->header(0), "Datum");
  e.grid->column(2)->visible = true;
  // A column shown again after a move joins at the end, and the moved order of the others stays.
  EXPECT_EQ(e.grid->shown_columns(), (std::vector<int>{4, 1, 3, 2}));
}

TEST(QbGrid, FitsItselfToItsForm) {
  GridEnv e;
  ui::Control& c = e.grid->control();
  struct Case {
    int w, h, width, height;
  };
  // The grid is placed at 6, 6 and keeps that margin on the far sides too, so each size is the
  // form's less 12: 600 gives 588 and 46 gives 34.
  for (Case k : {Case{600, 400, 588, 388}, Case{46, 46, 34, 34}, Case{47, 47, 35, 35}}) {
    e.form.width = k.w;
    e.form.height = k.h;
    e.grid->frm_resize();
    EXPECT_EQ(c.width, k.width) << k.w;
    EXPECT_EQ(c.height, k.height) << k.h;
  }
}

// The menu export in every format, read back by a second program.
TEST(QbGridExport, MenuExportInEveryFormatReadsBack) {
  GridEnv e;
  e.ui.answer_menu("Setřídit vzestupně");
  e.grid->prave_tl_header(1);
  // The export walks all rows, so the pointer is set away from the top here and checked after each
  // format.
  e.area().go(5);
  // These are the values as the reading program prints them from a worksheet, where numbers have
  // no fixed decimals: 10.00 is read as 10. The XML text below keeps both places.
  const std::string expect_rows =
      "F001|Čedok|200.25|01.01.2015\n"
      "F002|Beta \"B\"|99.99|02.01.2015\n"
      "F003|Žluťoučký kůň|1500.5|03.01.2015\n"
      "F004|Alfa, s.r.o.|10|04.01.2015\n"
      "F005|Řeznictví|0.01|05.01.2015\n";
  const std::string names = "Cislo|Odberatel|Castka|Datum\n";
  struct Case {
    const char* ext;
    std::string expect;
  };
  const Case cases[] = {
      {"csv", names + expect_rows},
      {"xls", names + expect_rows},
      {"xml",
       "Cislo=F001|Odberatel=Čedok|Castka=200.25|Datum=2015-01-01\n"
       "Cislo=F002|Odberatel=Beta \"B\"|Castka=99.99|Datum=2015-01-02\n"
       "Cislo=F003|Odberatel=Žluťoučký kůň|Castka=1500.50|Datum=2015-01-03\n"
       "Cislo=F004|Odberatel=Alfa, s.r.o.|Castka=10.00|Datum=2015-01-04\n"
       "Cislo=F005|Odberatel=Řeznictví|Castka=0.01|Datum=2015-01-05\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    std::string file = e.path(std::string("export.") + c.ext);
    e.ui.clear_events();
    // Both answers are queued before the click: the menu choice leads to the file dialog within
    // the same call.
    e.ui.answer_file("Zadejte soubor pro export", file);
    e.ui.answer_menu("Exportovat");
    e.grid->prave_tl_header(1);
    std::string got = read_back(c.ext, file);
    // CSV is checked by single lines instead of the whole text, since its amounts keep two
    // decimals and would not match expect_rows.
    if (std::string(c.ext) == "csv") {
      // Python's csv keeps the numbers' decimals as written.
      EXPECT_NE(got.find("\nF003|Žluťoučký kůň|1500.50|03.01.2015\n"), std::string::npos) << got;
      EXPECT_NE(got.find("\nF004|Alfa, s.r.o.|10.00|"), std::string::npos);
      EXPECT_NE(got.find("\nF002|Beta \"B\"|99.99|"), std::string::npos);
      std::ifstream in(file);
      std::string first;
      std::getline(in, first);
      // getline removes only the line feed, so the carriage return left at the end shows that
      // lines end with CR LF.
      EXPECT_EQ(first, "Cislo,Odberatel,Castka,Datum\r");
      continue;
    }
    EXPECT_EQ(got, c.expect);
    EXPECT_EQ(e.ui.messages().back(), "Export byl uložen do souboru " + file + " .");
    EXPECT_EQ(e.area().recno(), 5u);
  }
  // The schema has no anyAttribute line and ends its lines with CR LF.
  std::ifstream xsd(e.path("export.xsd"), std::ios::binary);
  std::stringstream ss;
  ss << xsd.rdbuf();
  EXPECT_EQ(ss.str().find("anyAttribute"), std::string::npos);
  EXPECT_NE(ss.str().find("</xs:schema>\r\n"), std::string::npos);

  // An unknown type writes nothing.
  e.ui.clear_events();
  e.ui.answer_file("Zadejte soubor pro export", e.path("export.dbf"));
  e.ui.answer_menu("Exportovat");
  e.grid->prave_tl_header(1);
  EXPECT_EQ(e.ui.messages().back(), qb_grid::kUnknownType);
  EXPECT_FALSE(std::filesystem::exists(e.path("export.dbf")));
}

TEST(QbGridExport, ProgrammableExportTakesReplacementsAndSkipsHiddenColumns) {
  GridEnv e;
  e.grid->column(2)->visible = false;
  // The other positions start at 1, so 0 sorts before them all.
  e.grid->column(4)->position = 0;  // moved to the front
  // Each pair is a column number and the expression exported in its place. Number 1 means column
  // 1, although it is exported second here. For record 1 they give 1500.50 * 2 = 3001.00 and f003.
  e.grid->nahrada = {{xb::Value::Number(3, 0), xb::Value::Char("CASTKA * 2")},
                     {xb::Value::Number(1, 0), xb::Value::Char("LOWER(CISLO)")}};
  // In this export the field name comes from the caption in the form uprav_head gives, here
  // _2__ctvrtleti.
  e.grid->column(3)->caption = "2. čtvrtletí";
  std::string file = e.path("vystup.htm");
  e.ui.answer_file("Exportní soubor", file);
  e.grid->export_();
  // No tag is set, so the rows come in record order, and the hidden ODBERATEL is missing from both
  // the names and the rows.
  EXPECT_EQ(read_back("htm", file),
            "title:Faktury\n"
            "datum|cislo|_2__ctvrtleti\n"
            "03.01.2015|f003|3001.00\n"
            "01.01.2015|f001|400.50\n"
            "04.01.2015|f004|20.00\n"
            "02.01.2015|f002|199.98\n"
            "05.01.2015|f005|0.02\n");
  EXPECT_EQ(e.ui.messages().back(), "Export byl uložen do souboru:" + file);
}

TEST(QbGridExport, ProgrammableExportOfNoRowsWritesNothing) {
  GridEnv e;
  e.area().set_filter([](xb::WorkArea&) { return false; }, ".F.");
  std::string file = e.path("prazdny.xls");
  e.ui.answer_file("Exportní soubor", file);
  e.grid->export_();
  EXPECT_EQ(e.ui.wait_text(), "Žádná data nebyla exportována");
  // The file name was already chosen when the lack of rows was found, yet no empty file may be
  // left behind.
  EXPECT_FALSE(std::filesystem::exists(file));
  // A cancelled dialog says so.
  e.grid->export_();
  EXPECT_EQ(e.ui.wait_text(), "Export nebyl proveden");
}

TEST(QbGridExport, WorksheetHoldsWhatFitsAndCountsTheRest) {
  QbEnv env("xlscap");
  std::string file = env.path("velky.xls");
  int64_t n = 0;
  std::vector<qb_class::ExportField> fields{{"N", 'N', 10, 0}, {"T", 'C', 10, 0}};
  // write_export pulls rows from this callback until it returns false. The row vector arrives with
  // a place for each field and is filled in place.
  qb_class::ExportResult r = qb_class::write_export(qb_class::ExportFormat::kXls, file, fields, [&](std::vector<xb::Value>& row) {
    if (n == 20000) return false;
    ++n;
    row[0] = xb::Value::Number(double(n), 0);
    row[1] = xb::Value::Char("ř" + std::to_string(n));
    return true;
  });
  // The limit counts the row of names as well, so one row fewer remains for data.
  EXPECT_EQ(r.rows, qb_class::kXlsMaxRows - 1);
  // The writer goes on pulling rows after the sheet is full, or it could not tell how many were
  // left out of the 20000.
  EXPECT_EQ(r.left_out, 20000 - (qb_class::kXlsMaxRows - 1));
  std::string got = read_back("xls", file);
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), qb_class::kXlsMaxRows);
  EXPECT_NE(got.find("\n16383|ř16383\n"), std::string::npos);
}

}  // namespace
