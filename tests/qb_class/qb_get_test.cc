// The input composites: the period spinner across year ends, the ordered
// pairs, the interval switches, the password and account boxes, and the
// code-and-name picker's look-up.
#include "qb_class/qb_get.h"

#include <gtest/gtest.h>

#include "engine/index.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_grid.h"
#include "qb_class/qb_proc.h"
#include "qb_env_util.h"

using namespace qb_class;
using qbtest::QbEnv;

namespace {

// A period is the number year * 100 + month, so a plain step of 1 would break at a year end:
// 201412 + 1 is 201413, while obdobi_up must give 201501.
TEST(QbGet, PeriodSpinnerStepsAcrossYearEnds) {
  const PeriodBounds defaults;
  const PeriodBounds year{201512, 201501, 201500};  // max, min, opening period
  const PeriodBounds quarter{9, 4, 0};              // months 4 to 9 of every year
  struct Case {
    const char* what;
    PeriodBounds b;
    double from;
    bool up;
    double to;
  };
  const Case cases[] = {
      {"up from December", defaults, 201412, true, 201501},
      {"down from January", defaults, 201501, false, 201412},
      {"down from March", defaults, 201503, false, 201502},
      {"up within the year", defaults, 201503, true, 201504},
      {"up at the absolute end", year, 201512, true, 201512},
      {"up below the absolute start", year, 201400, true, 201501},
      {"down from the start to the opening", year, 201501, false, 201500},
      {"down stays at the opening", year, 201500, false, 201500},
      {"down within the year", year, 201506, false, 201505},
      {"up from the last month of a range", quarter, 201509, true, 201604},
      {"down from its first month", quarter, 201604, false, 201509},
      {"down from above the range", quarter, 201611, false, 201609},
  };
  // Bounds with a month only repeat every year: up from 201509 with months 4 to 9 goes to 201604,
  // and down from 201611 drops to month 9 of the same year.
  for (const Case& c : cases) EXPECT_EQ((c.up ? obdobi_up : obdobi_down)(c.from, c.b), c.to) << c.what;

  // With the defaults, no sequence of arrows gives month 00 or 13.
  double v = 201406;
  // Thirty steps from 201406 end at 201612 and cross two year ends. The loop after it goes on from
  // there and takes 60 steps down to 201112.
  for (int i = 0; i < 30; ++i) {
    v = obdobi_up(v, defaults);
    ASSERT_GE(int(v) % 100, 1);
    ASSERT_LE(int(v) % 100, 12);
  }
  for (int i = 0; i < 60; ++i) {
    v = obdobi_down(v, defaults);
    ASSERT_GE(int(v) % 100, 1);
    ASSERT_LE(int(v) % 100, 12);
  }
  // Typed months outside 1 to 12 are corrected on leaving.
  EXPECT_EQ(obdobi_leave(201513, defaults), 201512);
  // Month 00 becomes 01 even with the bounds of the next lines, where 201500 is the opening period
  // that the down arrow can reach.
  EXPECT_EQ(obdobi_leave(201500, defaults), 201501);
  // Here the month is valid but the period lies above the maximum, so it falls back to 201512.
  EXPECT_EQ(obdobi_leave(201612, year), 201512);
  EXPECT_EQ(obdobi_leave(201500, year), 201501);
  double lo, hi;
  obdobi_range(defaults, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 210012);
  // The lower limit is the opening period 201500, not the minimum 201501, so the box can still
  // hold the opening.
  obdobi_range(year, &lo, &hi);
  EXPECT_EQ(lo, 201500);
  EXPECT_EQ(hi, 201512);

  // Through the control: the arrows replace the spinner's own step.
  qb_form f("F", 300, 100);
  qb_obdobi o(f, "obd", 0, 0);
  o.control().set_value(xb::Value::Number(201412, 0));
  f.begin(nullptr);
  ui::FormDriver d(f);
  // The spinner's own step would show 2014/13; the text below proves that obdobi_up took its
  // place.
  d.spin("obd", true);
  EXPECT_EQ(d.text("obd"), "2015/01");
  EXPECT_TRUE(d.set("obd", "2015/13"));
  EXPECT_EQ(d.text("obd"), "2015/12");
  f.end();
}

// Leaving one box may change the other, so each case names the box left and gives both texts
// expected afterwards.
TEST(QbGet, OrderedPairsAndIntervals) {
  struct Case {
    PairKind kind;
    const char* box;   // the box left
    const char* typed;
    const char* od, *to;  // afterwards
  };
  const Case cases[] = {
      {PairKind::k2Datum, "p_od", "10.03.2015", "10.03.2015", "10.03.2015"},  // from after to: to follows
      {PairKind::k2Datum, "p_do", "01.01.2015", "01.01.2015", "01.01.2015"},  // to before from: from follows
      {PairKind::k2Datum, "p_do", "20.02.2015", "01.02.2015", "20.02.2015"},
      {PairKind::k2Vars, "p_od", "500", "500", "500"},
      {PairKind::k2Vars, "p_do", "50", "100", "100"},  // the second follows the first
      {PairKind::k2Rok, "p_od", "2020", "2020", "2015"},  // not ordered
      {PairKind::k2Obdobi, "p_do", "2014/12", "2014/12", "2014/12"},
      {PairKind::kSel2Tbox, "p_od", "300", "300", "300"},
      {PairKind::kSel2Dat, "p_od", "01.03.2015", "01.03.2015", "01.03.2015"},
  };
  for (const Case& c : cases) {
    qb_form f("F", 400, 100);
    // The name p is the prefix of the parts: p_od and p_do are the two boxes, p_int the interval
    // switch where the kind has one.
    qb_pair p(f, c.kind, "p", 0, 0);
    // Each kind needs its own value type: dates, text for years, numbers for periods and plain
    // values. All pairs start in order, so only the typed value can break it.
    switch (c.kind) {
      case PairKind::k2Datum:
      case PairKind::kSel2Dat:
        p.od().set_value(xb::Value::DateYmd(2015, 2, 1));
        p.to().set_value(xb::Value::DateYmd(2015, 2, 28));
        break;
      case PairKind::k2Rok:
        p.od().set_value(xb::Value::Char("2014"));
        p.to().set_value(xb::Value::Char("2015"));
        break;
      case PairKind::k2Obdobi:
        p.od().set_value(xb::Value::Number(201501, 0));
        p.to().set_value(xb::Value::Number(201503, 0));
        break;
      default:
        p.od().set_value(xb::Value::Number(100, 0));
        p.to().set_value(xb::Value::Number(200, 0));
    }
    f.begin(nullptr);
    ui::FormDriver d(f);
    // interval() is null for kinds without a switch. With one, both boxes stay disabled until it
    // is ticked, so it must be ticked before anything is typed.
    if (p.interval()) {
      EXPECT_FALSE(p.od().enabled);
      EXPECT_TRUE(d.key("p_int", ui::kKeyEnter));  // Enter ticks it
      EXPECT_TRUE(p.interval()->checked());
      EXPECT_TRUE(p.od().enabled && p.to().enabled);
    }
    EXPECT_TRUE(d.set(c.box, c.typed)) << c.typed;
    EXPECT_EQ(d.text("p_od"), c.od) << c.box << " " << c.typed;
    EXPECT_EQ(d.text("p_do"), c.to) << c.box << " " << c.typed;
    if (p.interval()) {
      EXPECT_TRUE(d.check("p_int", false));
      EXPECT_FALSE(p.od().enabled || p.to().enabled);
    }
    f.end();
  }
  // qb_2datum checks its order whenever it is refreshed too.
  {
    // The form is never begun and no box is left: refresh alone moves the second date from 1
    // February up to 1 March.
    qb_form f("F", 400, 100);
    qb_pair p(f, PairKind::k2Datum, "p", 0, 0);
    p.od().set_value(xb::Value::DateYmd(2015, 3, 1));
    p.to().set_value(xb::Value::DateYmd(2015, 2, 1));
    f.refresh();
    EXPECT_EQ(p.to().text(), "01.03.2015");
  }
  // sel_2obd keeps its order after each arrow step.
  qb_form f("F", 400, 100);
  // Both ends start at 201412. Up on the first gives 201501 and pulls the second along; two steps
  // down on the second give 201411 and pull the first back with it.
  qb_pair p(f, PairKind::kSel2Obd, "p", 0, 0);
  p.od().set_value(xb::Value::Number(201412, 0));
  p.to().set_value(xb::Value::Number(201412, 0));
  f.begin(nullptr);
  ui::FormDriver d(f);
  d.check("p_int", true);
  d.spin("p_od", true);
  EXPECT_EQ(d.text("p_do"), "2015/01");
  d.spin("p_do", false);
  d.spin("p_do", false);
  EXPECT_EQ(d.text("p_od"), "2014/11");
  f.end();
}

TEST(QbGet, PasswordAndAccountBoxes) {
  struct Key {
    int code;
    bool accepted;
  };
  // Plain letters and digits pass, and so do some control codes such as 13, but not all of them: 2
  // is refused. The accented letter is refused like the punctuation.
  for (Key k : {Key{'A', true}, Key{'9', true}, Key{'z', true}, Key{0x10D /* č */, false}, Key{'-', false},
                Key{' ', false}, Key{127, true}, Key{13, true}, Key{19, true}, Key{2, false}})
    EXPECT_EQ(heslo_accepts(k.code), k.accepted) << k.code;
  qb_form f("F", 300, 100);
  ui::Control& h = qb_heslo(f, "heslo", 0, 0);
  f.begin(nullptr);
  ui::FormDriver d(f);
  // Refused keys are dropped one by one without ending the entry, so A, č, - and 9 leave A9.
  d.type_keys("heslo", "Ač-9");
  EXPECT_EQ(h.value().str, "A9");
  EXPECT_TRUE(h.password);
  EXPECT_EQ(h.max_length, 10);
  f.end();
  struct Mask {
    xb::Value pocetau;
    const char* mask;
  };
  // The numbers 1, 3 and 5 give masks of 4, 6 and 8 digits. Any other value here falls back to
  // five digits, as does the text 3, because the value must be numeric.
  for (const Mask& m : {Mask{xb::Value::Number(3, 0), "999999"}, Mask{xb::Value::Number(1, 0), "9999"},
                        Mask{xb::Value::Number(5, 0), "99999999"}, Mask{xb::Value::Number(7, 0), "99999"},
                        Mask{xb::Value::Char("3"), "99999"}})
    EXPECT_EQ(aucet_mask(m.pocetau), m.mask);
}

TEST(QbGet, PickerLooksUpNamesAndOpensAtTheNearestCode) {
  QbEnv env("vyberc");
  std::string p = env.path("strediska.dbf");
  xb::create_table(p, {{"KOD", 'C', 5, 0}, {"NAZEV", 'C', 20, 0}});
  {
    // A separate session fills and indexes the table under exclusive use. The block ends it before
    // the application opens the same file below.
    xb::Session s(95);
    xb::UseOptions o;
    o.exclusive = true;
    xb::WorkArea& w = s.use(p, "S", o);
    for (auto [k, n] : {std::pair{"100", "Výroba"}, {"200", "Sklad"}, {"300", "Správa"}}) {
      w.append_blank();
      w.replace("KOD", xb::Value::Char(k));
      w.replace("NAZEV", xb::Value::Char(n));
    }
    xb::build_tags(w, {{"KOD", "KOD", "", false, false, false}});
  }
  ASSERT_TRUE(env.qb().use("STREDISKA", env.path("strediska")));
  xb::set_order(*current_session().find("STREDISKA"), "KOD");
  ASSERT_TRUE(env.qb().use("JINA", env.path("strediska"), false, false, false, true));
  // Record 2 is a mark: the picker moves about in STREDISKA, and the end of the test checks that
  // JINA is current again and still at this record.
  current_session().find("JINA")->go(2);  // the current table before the picker
  qb_form f("F", 400, 300);
  qb_vyberc v(f, env.qb(), "str", 10, 100, 250);
  // The control after the picker, which should get the focus once a row has been chosen.
  qb_tbox(f, "dalsi", 10, 140, 100, 22);
  v.Alias() = "STREDISKA";
  v.cfield() = "KOD";
  v.nfield() = "NAZEV";
  f.begin(nullptr);
  ui::FormDriver d(f);

  struct Case {
    const char* typed;
    const char* name;
    bool opened;
  };
  // 200 is found and fills in the name. 150 falls between two codes and 999 lies after the last;
  // both clear the name and open the list.
  for (Case c : {Case{"200", "Sklad", false}, Case{"150", "", true}, Case{"999", "", true}}) {
    // An open list hides the code box, so it is closed before the next code is typed.
    if (v.is_open()) v.rejstrik(false);
    EXPECT_TRUE(d.set("str_cis", c.typed));
    EXPECT_EQ(trim_text(d.value("str_naz").str), c.name) << c.typed;
    EXPECT_EQ(v.is_open(), c.opened) << c.typed;
  }
  v.rejstrik(false);
  // Left by Esc: nothing happens.
  d.key("str_cis", ui::kKeyEsc);
  // The same 150 opened the list before; after Esc it does not. The Esc counts for one leaving
  // only, as the next entry of 150 opens the list again.
  EXPECT_TRUE(d.set("str_cis", "150"));
  EXPECT_FALSE(v.is_open());
  // Asks for 95 of upward growth from top 100, which would reach 5. The top stops at 10, so only
  // 90 is gained, and that 90 is part of the height checked below.
  v.expup() = 95;
  // Opened at the nearest following code; Enter picks the row and moves on.
  EXPECT_TRUE(d.set("str_cis", "150"));
  ASSERT_TRUE(v.is_open());
  EXPECT_FALSE(v.cis().visible);
  EXPECT_EQ(v.container().top, 10);  // grown upward to the top margin
  EXPECT_EQ(v.container().height, 90 + 22 + 100);
  // No row has 150, so the list stands on 200, the next code in the KOD order.
  EXPECT_EQ(trim_text(current_session().find("STREDISKA")->get("KOD").str), "200");
  // Enter in the list does several things at once: it closes the list, fills in code and name,
  // moves the container back to 100 and asks for the focus on the next control.
  EXPECT_TRUE(d.key("str_tbl", ui::kKeyEnter));
  EXPECT_FALSE(v.is_open());
  EXPECT_EQ(d.text("str_cis"), "200");
  EXPECT_EQ(trim_text(d.value("str_naz").str), "Sklad");
  EXPECT_EQ(f.take_focus_request(), "dalsi");
  EXPECT_EQ(v.container().top, 100);
  // The table that was current is current again, at its record.
  EXPECT_EQ(current_session().current().alias(), "JINA");
  EXPECT_EQ(current_session().current().recno(), 2u);
  // An empty code allowed: an empty name, no list.
  v.cpovolnuly() = true;
  EXPECT_TRUE(d.set("str_cis", ""));
  EXPECT_FALSE(v.is_open());
  EXPECT_EQ(trim_text(d.value("str_naz").str), "");
  f.end();
}

}  // namespace
