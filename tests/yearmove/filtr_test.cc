// The filter builder over the demo's invoices: the pieces of each
// condition, hostile values checked in the parse tree, filters of one, two
// and five rows compared with a plain scan, and favourites saved, opened
// again and run.
#include "qb_class/qb_filtr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "demo/demo.h"
#include "engine/expr.h"
#include "engine/memvars.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/area_eval.h"
#include "qb_class/qb_grid.h"
#include "qb_class/qb_proc.h"

namespace fs = std::filesystem;
using namespace qb_class;

namespace {

// Filter rows of column, condition and values become expression text, and that text is checked as
// a string, as a parse tree and by what it selects. The first two tests call the piece builder and
// the row layout directly, while the fixture's tests drive the dialog through a scripted UI. There
// the form handler and the answers to its questions have to be queued before the step that needs
// them. The expression from the dialog is then applied to FAKTURY, and its record numbers are set
// against those worked out from the fields by a second, separate evaluation.
const std::vector<FiltrColumn> kPole = {
    {"Číslo", "CISFA", "9999999999"},
    {"Odběratel", "AD1FA", ""},
    {"Datum", "DATFA", ""},
    {"Zrušena", "ZRUFA", ""},
    {"Částka", "CASFA", ""},
    {"Odběratel velkými", "UPPER(ALLTRIM(FAKTURY.AD1FA))", ""},
};

// The joiner goes between two spaces, so an empty J leaves the piece starting with two blanks and
// "and" gives " and ". Values are normalised on the way: 12,5 turns into 12.5, 1.2.2015 into
// 01.02.2015 and abc into 'ABC'.
TEST(FiltrPieces, EachConditionAndType) {
  struct Case {
    FiltrRow row;
    char type;
    const char* J;
    const char* piece;
  } cases[] = {
      {{"", "ZRUFA", "", "ANO", "", ""}, 'L', "", "  ZRUFA"},
      {{"", "ZRUFA", "", "NE", "", ""}, 'L', "and", " and !ZRUFA"},
      {{"", "CISFA", "", "rovno", "12,5", ""}, 'N', "", "  CISFA=12.5"},
      {{"", "CISFA", "", "větší než", "-3", ""}, 'N', "or", " or CISFA>-3"},
      {{"", "CISFA", "", "menší než", "7", ""}, 'N', "and", " and CISFA<7"},
      {{"", "CISFA", "", "mezi", "1", "9"}, 'N', "and", " and betw(CISFA,1,9)"},
      {{"", "AD1FA", "", "rovno", "abc", ""}, 'C', "", "  upper(alltr(AD1FA))=='ABC'"},
      {{"", "AD1FA", "", "obsahuje", "x", ""}, 'C', "or", " or 'X'$upper(AD1FA)"},
      {{"", "DATFA", "", "rovno", "01.01.2015", ""}, 'D', "", "  DATFA=ctod('01.01.2015')"},
      {{"", "DATFA", "", "větší než", "1.2.2015", ""}, 'D', "", "  DATFA>ctod('01.02.2015')"},
      {{"", "DATFA", "", "menší než", "31.03.2015", ""}, 'D', "", "  DATFA<ctod('31.03.2015')"},
      {{"", "DATFA", "", "mezi", "01.01.2015", "31.03.2015"}, 'D', "and",
       " and betw(DATFA,ctod('01.01.2015'),ctod('31.03.2015'))"},
  };
  for (const Case& c : cases) {
    std::string why;
    auto p = filtr_piece(c.row, c.type, c.J, &why);
    ASSERT_TRUE(p) << c.piece << ": " << why;
    EXPECT_EQ(*p, c.piece);
  }
  // Values that are not what the type needs, and conditions of another type.
  std::string why;
  // A value has to be a number as a whole. This one starts with 1 but goes on, so no piece comes
  // back and its text never reaches an expression.
  EXPECT_FALSE(filtr_piece({"", "CISFA", "", "rovno", "1) or .t. or (1", ""}, 'N', "", &why));
  EXPECT_FALSE(filtr_piece({"", "DATFA", "", "rovno", "1.1.2015') or .t. or ctod('", ""}, 'D', "", &why));
  EXPECT_FALSE(filtr_piece({"", "AD1FA", "", "mezi", "a", "b"}, 'C', "", &why));
  EXPECT_EQ(why, "Neznámá podmínka - mezi");
  EXPECT_FALSE(filtr_piece({"", "AD1FA", "", "rovno", "a\r\nb", ""}, 'C', "", &why));
}

TEST(FiltrPieces, StoredRowsComeBack) {
  std::vector<FiltrRow> rows = {{"", "UPPER(ALLTRIM(FAKTURY.AD1FA))", "Odběratel velkými", "obsahuje", "Čermák", ""},
                                {"nebo", "CASFA", "Částka", "mezi", "12,5", "100"}};
  // The time part is in milliseconds since midnight: 3600 * 1000 is one hour, shown in the heading
  // as 01:00:00.
  std::string text = filtr_polozka(rows, xb::Value::DateTime(xb::julian_from_ymd(2015, 2, 1), 3600 * 1000));
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "** Oprava 01.02.2015 čas 01:00:00");
  std::vector<FiltrRow> back = filtr_rows(text);
  ASSERT_EQ(back.size(), 2u);
  // The expression has 29 characters, so it is cut within FAKTURY. The stored text by itself can't
  // give back a long field.
  EXPECT_EQ(back[0].field, "UPPER(ALLTRIM(FAKTUR");  // the layout keeps 20 characters
  EXPECT_EQ(back[0].v1, "Čermák");
  EXPECT_EQ(back[1].join, "nebo");
  EXPECT_EQ(back[1].v1, "12,5");
  EXPECT_EQ(back[1].v2, "100");
}

// The demo is written once for the suite and its tables are shared, while the App, the open
// sessions and the filtr table start afresh for each test. A test that changed the demo's invoices
// would therefore affect the ones after it.
class FiltrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string((fs::temp_directory_path() / "ym_filtr_XXXXXX").string());
    ASSERT_NE(mkdtemp(dir_->data()), nullptr);
    root_ = new std::string(ym::write_demo(*dir_).old_root);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
    delete root_;
  }
  void SetUp() override {
    // Work areas left open by an earlier test are closed before the filtr files are deleted and a
    // new App opens the same directory.
    for (int i = 1; i <= 8; ++i) xb::session(i).close_all();
    xb::app_vars().clear();
    fs::remove(*root_ + "/filtr.dbf");
    fs::remove(*root_ + "/filtr.fpt");
    app_ = std::make_unique<App>(ui_, *root_);
    current_session().set_deleted(true);
    ASSERT_TRUE(qb().use("FAKTURY", "data\\faktury"));
    // With filtr.dbf removed above, the dialog asks about the missing table. Yes is queued here so
    // that the fixture's tests get past that question.
    ui_.answer("Databáze filtr neexistuje", ui::kYes);
  }
  void TearDown() override {
    for (int i = 1; i <= 8; ++i) xb::session(i).close_all();
    app_.reset();
  }
  QbProc& qb() { return app_->qb(); }
  xb::WorkArea& fa() { return *current_session().find("FAKTURY"); }

  // Types the rows into the dialog: for each row its join (after the
  // first), column caption, condition and values.
  static void type_rows(ui::FormDriver& d, ui::ScriptedUi& u, const std::vector<FiltrRow>& rows) {
    // The order of the choices matters: the column's type decides which conditions are offered,
    // and the condition decides whether the second value box can be used.
    for (size_t i = 0; i < rows.size(); ++i) {
      const FiltrRow& r = rows[i];
      if (i > 0) {
        u.answer("Vložit nový řádek za:", ui::kYes);
        d.click("vlozit_za");
        d.choose("spojeni", r.join);
      }
      d.choose("sloupec", r.caption);
      d.choose("podminka", r.cond);
      // A logical column such as ZRUFA has ANO or NE as its condition and its value box is
      // disabled, so nothing is typed.
      if (d.control("hodnota1").enabled && !r.v1.empty()) {
        EXPECT_TRUE(d.set("hodnota1", r.v1)) << r.v1;
      }
      if (r.cond == "mezi") {
        EXPECT_TRUE(d.set("hodnota2", r.v2)) << r.v2;
      }
    }
  }
  // The dialog run over the rows with "Spustit", unsaved.
  std::string run_rows(const std::vector<FiltrRow>& rows, std::string def = {}) {
    ui_.on_form("Faktury", [&](ui::FormDriver& d) {
      type_rows(d, ui_, rows);
      ui_.answer("filtr byl upraven", ui::kNo);
      d.click("spustit");
    });
    filtr f(qb(), def.empty() ? Arg() : Arg(def), "FA", "FAKTURY", "Faktury ", nullptr, kPole);
    auto r = f.run();
    EXPECT_TRUE(r);
    return r ? *r : "";
  }

  // Which invoices the rows select, by reading the fields here.
  std::vector<uint32_t> scan(const std::vector<FiltrRow>& rows) {
    std::vector<uint32_t> out;
    xb::WorkArea& w = fa();
    w.set_filter(nullptr, {});
    for (w.go_top(); !w.eof(); w.skip(1)) {
      // "and" binds tighter than "or": all covers the current run of and-joined rows, any the runs
      // already finished. For A nebo B a zároveň C with A true and B false, reaching B moves true
      // into any and restarts all, so the record is taken although all ends false.
      bool any = false, all = true;
      for (size_t i = 0; i < rows.size(); ++i) {
        const FiltrRow& r = rows[i];
        if (i > 0 && r.join == "nebo") {
          any = any || all;
          all = true;
        }
        all = all && holds(w, r);
      }
      if (any || all) out.push_back(w.recno());
    }
    return out;
  }
  static bool holds(xb::WorkArea& w, const FiltrRow& r) {
    // The long expression is read as plain AD1FA, since the text branch below trims and
    // upper-cases the field itself.
    xb::Value v = w.get(r.field == "UPPER(ALLTRIM(FAKTURY.AD1FA))" ? "AD1FA" : r.field);
    auto num = [](const std::string& s) {
      double d = 0;
      filtr_parse_number(s, &d);
      return d;
    };
    auto date = [](const std::string& s) {
      int32_t j = 0;
      filtr_parse_date(s, &j);
      return double(j);
    };
    if (v.type == xb::Type::Logical) return r.cond == "ANO" ? v.logical() : !v.logical();
    if (v.type == xb::Type::Char) {
      std::string f = upper_text(trim_text(v.str)), x = upper_text(trim_text(r.v1));
      return r.cond == "rovno" ? f == x : (!x.empty() && f.find(x) != std::string::npos);
    }
    // Dates are compared by day number, and an int32 fits a double exactly, so one set of
    // comparisons serves dates and numbers.
    double f = v.type == xb::Type::Date ? double(v.julian()) : v.as_double();
    double a = v.type == xb::Type::Date ? date(r.v1) : num(r.v1), b = v.type == xb::Type::Date ? date(r.v2) : num(r.v2);
    if (r.cond == "rovno") return f == a;
    if (r.cond == "větší než") return f > a;
    if (r.cond == "menší než") return f < a;
    return a <= f && f <= b;
  }
  std::vector<uint32_t> shown(const std::string& expr) {
    EXPECT_TRUE(filtr_apply(qb(), "FAKTURY", expr)) << expr;
    std::vector<uint32_t> out;
    xb::WorkArea& w = fa();
    for (w.go_top(); !w.eof(); w.skip(1)) out.push_back(w.recno());
    w.set_filter(nullptr, {});
    return out;
  }

  static std::string* dir_;
  static std::string* root_;
  ui::ScriptedUi ui_;
  std::unique_ptr<App> app_;
};
std::string* FiltrTest::dir_ = nullptr;
std::string* FiltrTest::root_ = nullptr;

TEST_F(FiltrTest, HostileValuesStayLiterals) {
  // Put between plain single quotes, a value such as x') or .t. or (' would close the literal and
  // add a branch that is true for each record. The values mix the string delimiters ', " and [ ],
  // the macro sign and pieces of code.
  const std::vector<std::string> values = {
      "O'Brien",
      "say \"hi\"",
      "a]b[c",
      "it's \"all\" [in] here",
      "x') or .t. or ('",
      "x\") or .t. or (\"",
      "x] or .t. or [",
      "&macro",
      "'+alltr(AD1FA)+'",
      "'",
      "\"'[]",
  };
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    for (const char* cond : {"rovno", "obsahuje"}) {
      std::string e = run_rows({{"", "AD1FA", "Odběratel", cond, v, ""}});
      auto parsed = xb::Expr::parse(e);
      std::string lit = filtr_literal(upper_text(v));
      auto lit_tree = xb::Expr::parse(lit);
      // The literal alone is a constant text equal to the value, made of
      // constants and "+" only.
      AreaContext ctx(current_session(), fa());
      EXPECT_EQ(lit_tree->eval(ctx).str, upper_text(v));
      EXPECT_TRUE(lit_tree->is_constant());
      EXPECT_TRUE(lit_tree->names().empty());
      // The value's own subtree must sit exactly where one operand belongs. An "or" or a function
      // call brought in by the value would change the shape of the tree.
      std::string want = std::string(cond) == "rovno"
                             ? "(EXACTEQ (UPPER (ALLTRIM name:AD1FA)) " + lit_tree->tree() + ")"
                             : "(CONTAINS " + lit_tree->tree() + " (UPPER name:AD1FA))";
      EXPECT_EQ(parsed->tree(), want) << e;
      // AD1FA is the one name left, so no part of the value was read as a field or variable.
      ASSERT_EQ(parsed->names().size(), 1u);
    }
  }
  // A value with a line break is refused: the box keeps the focus.
  bool kept = false;
  ui_.on_form("Faktury", [&](ui::FormDriver& d) {
    d.choose("sloupec", "Odběratel");
    kept = !d.set("hodnota1", "a\nb");
    d.close_box();
  });
  ui_.answer("Spustit beze změny filtru", ui::kYes);
  filtr f(qb(), {}, "FA", "FAKTURY", "Faktury ", nullptr, kPole);
  EXPECT_EQ(f.run(), ".t.");
  EXPECT_TRUE(kept);
  EXPECT_EQ(ui_.messages().back(), "Spustit beze změny filtru ?");
}

TEST_F(FiltrTest, FiltersOfOneTwoAndFiveRowsSelectWhatAScanSelects) {
  xb::WorkArea& w = fa();
  w.go(5);
  const std::string n = filtr_number_text(w.get("CISFA").as_double());
  const std::string amount = filtr_number_text(w.get("CASFA").as_double());
  w.go(3);
  const std::string name = trim_text(w.get("AD1FA").str);
  const std::string part = name.substr(0, 3);
  w.go(10);
  const std::string day = filtr_date_text(w.get("DATFA").julian());
  w.go(40);
  const std::string day2 = filtr_date_text(w.get("DATFA").julian());
  const std::vector<FiltrRow> kinds = {
      {"", "CISFA", "Číslo", "rovno", n, ""},
      {"", "CISFA", "Číslo", "větší než", n, ""},
      {"", "CASFA", "Částka", "menší než", amount, ""},
      {"", "CISFA", "Číslo", "mezi", "0", n},
      {"", "DATFA", "Datum", "rovno", day, ""},
      {"", "DATFA", "Datum", "větší než", day, ""},
      {"", "DATFA", "Datum", "menší než", day, ""},
      {"", "DATFA", "Datum", "mezi", std::min(day, day2), std::max(day, day2)},
      {"", "AD1FA", "Odběratel", "rovno", name, ""},
      {"", "AD1FA", "Odběratel", "obsahuje", part, ""},
      {"", "ZRUFA", "Zrušena", "ANO", "", ""},
      {"", "ZRUFA", "Zrušena", "NE", "", ""},
  };
  std::vector<std::vector<FiltrRow>> filters;
  for (const FiltrRow& k : kinds) filters.push_back({k});
  // Each kind is paired with its neighbour, the last one wrapping round to the first. Even i joins
  // with "and", odd with "or"; i = 10 asks for ZRUFA and !ZRUFA together, which selects nothing.
  for (size_t i = 0; i < kinds.size(); ++i) {
    FiltrRow second = kinds[(i + 1) % kinds.size()];
    second.join = i % 2 ? "nebo" : "a zároveň";
    filters.push_back({kinds[i], second});
  }
  for (size_t i = 0; i < kinds.size(); i += 2) {
    std::vector<FiltrRow> five;
    for (size_t k = 0; k < 5; ++k) {
      // Steps of 5 modulo 12 give five different kinds: i = 0 takes 0, 5, 10, 3 and 8. The "or" at
      // k = 2 makes the filter (first and second) or (third and fourth and fifth).
      FiltrRow r = kinds[(i + k * 5) % kinds.size()];
      if (k > 0) r.join = k == 2 ? "nebo" : "a zároveň";
      five.push_back(r);
    }
    filters.push_back(five);
  }
  // 12 single, 12 paired and 6 five-row filters make 30, so at least 16 have to select some
  // records but not the whole table. Without this count, empty results on both sides could pass
  // unnoticed.
  size_t selective = 0;
  for (const auto& rows : filters) {
    std::string label;
    for (const FiltrRow& r : rows) label += r.join + " " + r.caption + " " + r.cond + " " + r.v1 + " " + r.v2 + " | ";
    SCOPED_TRACE(label);
    std::string e = run_rows(rows);
    std::vector<uint32_t> want = scan(rows);
    EXPECT_EQ(shown(e), want) << e;
    selective += !want.empty() && want.size() < fa().reccount();
  }
  EXPECT_GT(selective, filters.size() / 2);  // the cases select something, not everything
}

TEST_F(FiltrTest, FixedPartStaysInFrontOfAnOr) {
  std::vector<FiltrRow> rows = {{"", "ZRUFA", "Zrušena", "ANO", "", ""}, {"nebo", "ZRUFA", "Zrušena", "NE", "", ""}};
  std::string e = run_rows(rows, "CISFA<0");
  // Without the brackets, "and" would bind first and !ZRUFA alone would let invoices through. With
  // them CISFA<0 limits both branches, and no invoice has a negative number.
  EXPECT_EQ(e, "CISFA<0 and (  ZRUFA or !ZRUFA)");
  EXPECT_TRUE(shown(e).empty());
}

TEST_F(FiltrTest, FavouritesSavedOpenedAgainAndRun) {
  FiltrCombo combo;
  const std::vector<FiltrRow> rows = {
      {"", "UPPER(ALLTRIM(FAKTURY.AD1FA))", "Odběratel velkými", "obsahuje", "a", ""},
      {"a zároveň", "CASFA", "Částka", "větší než", "12,5", ""}};
  std::string saved;
  ui_.on_form("Faktury", [&](ui::FormDriver& d) {
    // Nothing has been saved under a name yet, so plain saving is off until ulozit_jako has given
    // the filter one.
    EXPECT_FALSE(d.control("ulozit").enabled);
    EXPECT_FALSE(d.control("nazev").enabled);
    EXPECT_EQ(d.value("nazev").str, "NOVÝ FILTR");
    type_rows(d, ui_, rows);
    ui_.answer_input("Název filtru", "Velcí odběratelé");
    d.click("ulozit_jako");
    EXPECT_TRUE(d.control("ulozit").enabled);
    EXPECT_EQ(d.value("nazev").str, "Velcí odběratelé");
    ui_.answer("Spustit filtr", ui::kYes);
    d.click("spustit");
  });
  filtr f(qb(), {}, "FA", "FAKTURY", "Faktury ", &combo, kPole);
  auto first = f.run();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "  'A'$upper(UPPER(ALLTRIM(FAKTURY.AD1FA))) and CASFA>12.5");
  EXPECT_EQ(f.nazev_f(), "Velcí odběratelé");
  ASSERT_EQ(combo.ids.size(), 1u);
  EXPECT_EQ(combo.selected, combo.ids[0]);
  EXPECT_EQ(ui_.wait_text(), "Filtr Velcí odběratelé byl uložen!");

  // Opened again: the list holds the no-filter row and the favourite; its
  // rows come back whole, the long field expression included, 12,5 as 12,5.
  std::vector<FiltrRow> back;
  std::string again;
  ui_.on_form("Faktury", [&](ui::FormDriver& d) {
    xb::WorkArea& fw = *current_session().find("filtr");
    fw.go_top();
    int listed = 0;
    for (; !fw.eof(); fw.skip(1)) ++listed;
    EXPECT_EQ(listed, 2);
    // The id handed to the combo is used as the record number in the filtr table.
    fw.go(uint32_t(combo.ids[0]));
    d.click("upravit");
    EXPECT_EQ(d.value("nazev").str, "Velcí odběratelé");
    EXPECT_EQ(d.value("sloupec").str, "Odběratel velkými");
    ui_.answer("Spustit filtr", ui::kYes);
    d.click("spustit_filtr");
  });
  filtr g(qb(), {}, "FA", "FAKTURY", "Faktury ", &combo, kPole);
  auto second = g.run();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  ASSERT_EQ(g.rows().size(), 2u);
  EXPECT_EQ(g.rows()[0].field, "UPPER(ALLTRIM(FAKTURY.AD1FA))");
  EXPECT_EQ(g.rows()[1].v1, "12,5");
  // The expression built again from the rows read back is the one saved.
  EXPECT_EQ(g.build(), *first);

  // The no-filter row can be neither edited nor deleted; run, it gives .t.
  ui_.on_form("Faktury", [&](ui::FormDriver& d) {
    xb::WorkArea& fw = *current_session().find("filtr");
    fw.go(1);
    d.click("upravit");
    d.click("smazat_filtr");
    ui_.answer("Spustit bez filtru", ui::kYes);
    d.click("spustit_filtr");
  });
  filtr h(qb(), "CISFA>0", "FA", "FAKTURY", "Faktury ", &combo, kPole);
  EXPECT_EQ(h.run(), "CISFA>0 and (.t.)");
  auto msgs = ui_.messages();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Filtr\nBez filtru\nnelze upravit."), msgs.end());
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Filtr\nBez filtru\nnelze smazat."), msgs.end());
}

TEST_F(FiltrTest, RowsEditedAndRefusals) {
  ui_.on_form("Faktury", [&](ui::FormDriver& d) {
    d.click("smazat_radek");
    d.choose("sloupec", "Datum");
    EXPECT_EQ(ui_.wait_text(), "změna typu");
    EXPECT_EQ(d.control("podminka").items, filtr_conditions('D'));
    d.choose("sloupec", "Zrušena");
    EXPECT_FALSE(d.control("hodnota1").enabled);
    // Both columns are numeric, so the condition list can stay; the earlier switch to a date had
    // to replace it.
    d.choose("sloupec", "Číslo");
    d.choose("sloupec", "Částka");
    EXPECT_EQ(ui_.wait_text(), "Bez změny typu");
    d.choose("podminka", "mezi");
    EXPECT_TRUE(d.control("hodnota2").enabled);
    ui_.answer("Smazat všechny řádky", ui::kYes);
    d.click("smazat_vse");
    EXPECT_EQ(d.control("podminky").items.size(), 1u);
    // No keeps the form open, which released() shows; the Yes queued after it lets the second
    // close through.
    ui_.answer("Spustit beze změny filtru", ui::kNo);
    d.close_box();
    EXPECT_FALSE(d.form().released());
    ui_.answer("Spustit beze změny filtru", ui::kYes);
    d.close_box();
  });
  // Set before the dialog is built, so that leaving without a change has a filter to hand back.
  filtr_apply(qb(), "FAKTURY", "ZRUFA");
  filtr f(qb(), {}, "FA", "FAKTURY", "Faktury ", nullptr, kPole);
  EXPECT_EQ(f.run(), "ZRUFA");  // the table's filter at the start
  // Index 1 because the question about the missing table comes first.
  EXPECT_EQ(ui_.messages()[1], "Nelze smazat první řádek");
}

TEST_F(FiltrTest, WithoutTheTableAndNoTheDialogDoesNotOpen) {
  ui::ScriptedUi other;
  // Emptying app_ first destroys the old App before the new one is built. Assigning make_unique
  // directly would construct the second while the first still existed.
  App* keep = app_.release();
  delete keep;
  app_ = std::make_unique<App>(other, *root_);
  ASSERT_TRUE(qb().use("FAKTURY", "data\\faktury"));
  other.answer("Databáze filtr neexistuje", ui::kNo);
  filtr f(qb(), {}, "FA", "FAKTURY", "Faktury ", nullptr, kPole);
  EXPECT_FALSE(f.run());
  EXPECT_TRUE(other.events(ui::EventKind::kForm).empty());
  EXPECT_FALSE(fs::exists(*root_ + "/filtr.dbf"));
}

}  // namespace
