// Invoice copies carried into the new year, obdobi, uprav_ucet and the
// bank-account conversion.
#include <gtest/gtest.h>

#include "engine/index.h"
#include "prevod_cis_env.h"

namespace {

using namespace cistest;

// The dash is dropped only when it is the ninth character from the end, so that three characters,
// the slash and a four-character bank code follow it. In "12-1234567890/0100" that place holds 7
// and in "19-123/08" it holds 1, so both keep their dash. In "1234-567/01č0" a count in bytes
// would take č for two and miss the dash.
TEST(UpravUcet, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"123456-789/0100", "123456789/0100"},
      {"000019-123/0800", "000019123/0800"},   // leading zeros kept
      {"   19-123/0800  ", "19123/0800"},      // blanks around removed
      {"12-1234567890/0100", "12-1234567890/0100"},  // dash not 3 before the slash
      {"19-123/08", "19-123/08"},              // bank code not four characters
      {"1234567890/0100", "1234567890/0100"},
      {"-123/0100", "123/0100"},               // shortest text with the dash
      {"23/0100", "23/0100"},                  // fewer than nine characters
      {"", ""},
      {"      ", ""},
      {"123456789/0100", "123456789/0100"},    // converted text stays as it is
      {"č123456-789/0100", "č123456789/0100"},  // positions count characters
      {"12345-78č/0100", "1234578č/0100"},
      {"1234-567/01č0", "1234567/01č0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ym::uprav_ucet(c.in), c.out) << c.in;
}

// The period is year times 100 plus month, so 31 March 2014 gives 201403. An empty date and a null
// both give 0, which is lower than the period of a real date, and the time of a DateTime makes no
// difference.
TEST(Obdobi, Dates) {
  EXPECT_EQ(ym::obdobi(D(2014, 3, 31)), 201403);
  EXPECT_EQ(ym::obdobi(D(2015, 12, 1)), 201512);
  EXPECT_EQ(ym::obdobi(Value::Date(0)), 0);
  EXPECT_EQ(ym::obdobi(Value::Null(xb::Type::Date)), 0);
  EXPECT_EQ(ym::obdobi(Value::DateTime(xb::julian_from_ymd(2014, 7, 2), 3600000)), 201407);
}

// OZBOZI is put into the row only when there is memo text; without it the row does not name the
// field at all.
Row copy(const std::string& id, Value date, const std::string& memo = {}) {
  Row r{{"ID", C(id)}, {"CIS", N(1)}, {"ODATPL", date}};
  if (!memo.empty()) r["OZBOZI"] = C(memo);
  return r;
}

// Character fields come back padded to their width, hence the trimming. The order of the rows is
// kept, so the comparisons below also check where carried rows stand.
std::vector<std::string> ids(const std::vector<Row>& rows, const char* field) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(trimmed(r.at(field)));
  return out;
}

// With no item tables on either side the limit is the new year itself: DEC14 has period 201412 and
// stays behind, JAN15 has 201501 and is carried. The row without a date has period 0 and falls out
// with the old ones.
TEST(InvoiceCopies, WithoutItemTablesOnlyNewYearPeriods) {
  Env env;
  env.make("DATA/OPISY.DBF", "OPISY", {copy("NEW1", D(2015, 2, 1))});
  env.make("OLD/DATA/OPISY.DBF", "OPISY",
           {copy("DEC14", D(2014, 12, 31)), copy("JAN15", D(2015, 1, 5), "položky ledna"),
            copy("EMPTY", Value::Date(0)), deleted(copy("GONE", D(2015, 1, 9)))});
  auto run = env.run();
  EXPECT_TRUE(ym::step_invoice_copies(run));
  auto rows = env.rows("DATA/OPISY.DBF");
  // The carried row stands before NEW1, which was in the table first; the new year's own rows must
  // survive the step.
  EXPECT_EQ(ids(rows, "ID"), (std::vector<std::string>{"JAN15", "NEW1"}));
  EXPECT_EQ(rows[0]["OZBOZI"].str, "položky ledna");
  EXPECT_TRUE(fs::exists(env.path("opis20.dbf")));
  // The deleted row counts as read and as dropped: DEC14, EMPTY and GONE make the 3, and with
  // JAN15 the 4 read.
  EXPECT_NE(env.report.text().find("OPISY: přečteno 4, převedeno 1, vyřazeno 3"), std::string::npos) << env.report.text();
}

// With item tables the limit moves back a year, to 201401: the copy of 1 January 2014 is carried,
// the one dated a day earlier is not. Item rows carry no date here and follow their copy through
// ID_FA.
TEST(InvoiceCopies, WithItemTablesFromJanuaryOfTheClosingYear) {
  Env env;
  env.make("DATA/OPISY.DBF", "OPISY", {copy("NEW1", D(2015, 2, 1))});
  env.index("DATA/OPISY.DBF", "OPISY");
  env.make("DATA/OPISY_ZB.DBF", "OPISY_ZB", {{{"ID_FA", C("NEW1")}, {"ZNAZ", C("nová")}}});
  env.make("DATA/OPISY_FA.DBF", "OPISY_FA", {});
  env.make("OLD/DATA/OPISY.DBF", "OPISY",
           {copy("DEC13", D(2013, 12, 31)), copy("JAN14", D(2014, 1, 1), "memo"), copy("NODATE", Value::Date(0))});
  // Only two of these four rows may arrive: the first belongs to DEC13, which is not carried, and
  // the third is deleted although its copy JAN14 is carried.
  env.make("OLD/DATA/OPISY_ZB.DBF", "OPISY_ZB",
           {{{"ID_FA", C("DEC13")}, {"ZNAZ", C("stará")}},
            {{"ID_FA", C("JAN14")}, {"ZNAZ", C("první")}},
            deleted({{"ID_FA", C("JAN14")}, {"ZNAZ", C("smazaná")}}),
            {{"ID_FA", C("JAN14")}, {"ZNAZ", C("druhá")}}});
  env.make("OLD/DATA/OPISY_FA.DBF", "OPISY_FA",
           {{{"ID_FA", C("JAN14")}, {"CISFA", N(7)}}, {{"ID_FA", C("NODATE")}, {"CISFA", N(8)}}});
  auto run = env.run();
  EXPECT_TRUE(ym::step_invoice_copies(run));
  auto op = env.rows("DATA/OPISY.DBF");
  EXPECT_EQ(ids(op, "ID"), (std::vector<std::string>{"JAN14", "NEW1"}));
  EXPECT_EQ(op[0]["OZBOZI"].str, "memo");
  EXPECT_EQ(ids(env.rows("DATA/OPISY_ZB.DBF"), "ZNAZ"), (std::vector<std::string>{"první", "druhá", "nová"}));
  auto fa = env.rows("DATA/OPISY_FA.DBF");
  // An ASSERT, because the next line reads row 0. The row with CISFA 8 must be gone, as its copy
  // NODATE is not carried.
  ASSERT_EQ(fa.size(), 1u);
  EXPECT_EQ(fa[0]["CISFA"].as_double(), 7);
  for (const char* f : {"opis20.dbf", "opis20_zb.dbf", "opis20_fa.dbf"}) EXPECT_TRUE(fs::exists(env.path(f))) << f;
  // The tag ID of the new table is current after the copy.
  xb::Session& s = qb_class::current_session();
  s.use(env.path("DATA/OPISY.DBF"), "CHK");
  // The seek goes through the tag made before the step, so it fails if rows are added without
  // their keys reaching the index.
  EXPECT_TRUE(xb::seek(s.current(), C("JAN14"), "ID"));
  s.close_all();
}

// The old OPISY_ZB is enough to leave the simple way of the first test, which would have carried
// JAN15.
TEST(InvoiceCopies, NewTableThatCannotBeOpenedChangesNothing) {
  Env env;
  env.make("OLD/DATA/OPISY.DBF", "OPISY", {copy("JAN15", D(2015, 1, 5))});
  env.make("OLD/DATA/OPISY_ZB.DBF", "OPISY_ZB", {});
  env.make("DATA/OPISY.DBF", "OPISY", {copy("NEW1", D(2015, 2, 1))});
  // OPISY_ZB of the new year is missing: the six opens stop there.
  auto run = env.run();
  // The step returns true although nothing was carried; the trouble shows only in the message,
  // which names the table.
  EXPECT_TRUE(ym::step_invoice_copies(run));
  EXPECT_EQ(ids(env.rows("DATA/OPISY.DBF"), "ID"), (std::vector<std::string>{"NEW1"}));
  EXPECT_TRUE(env.has_message("OPISY_ZB"));
}

// Puts one account of each kind into the new year's tables: text in DOD and PLATBY, numbers split
// over two fields in UCTYB. Both tests start from this unconverted state.
struct Accounts : ::testing::Test {
  void SetUp() override {
    env.new_year_tables();
    // The repair leaves DOD with its row; write the accounts into it.
    xb::Session& s = qb_class::current_session();
    xb::WorkArea& w = s.use(env.path("DATA/DOD.DBF"), "D");
    w.go_top();
    // An empty table is at its end right after go_top; the blank row gives the replaces below a
    // record to write to.
    if (w.eof()) w.append_blank();
    w.replace("DUCT", C(" 123456-789/0100"));
    w.replace("DUCT2", C("12-1234567890/0100"));
    w.replace("DUCT3", C("  987654321/0300"));  // no dash, leading blanks
    s.close_all();
    // UCETB2 and UCETB3 are to become one number, UCETB2 * 1000 + UCETB3. A fits into ten digits,
    // B would need eleven (12345678005), and C has nothing in UCETB3 to join.
    env.fill("DATA/UCTYB.DBF", {{{"DRUUC", C("A")}, {"UCETB1", N(19)}, {"UCETB2", N(1234567)}, {"UCETB3", N(89)}},
                                {{"DRUUC", C("B")}, {"UCETB2", N(12345678)}, {"UCETB3", N(5)}},
                                {{"DRUUC", C("C")}, {"UCETB2", N(2001)}, {"UCETB3", N(0)}}});
    env.fill("DATA/PLATBY.DBF", {{{"UCTPL", C("000019-123/0800")}}, deleted({{"UCTPL", C("1-234/5678")}})});
    // One table is missing on purpose: the conversion must report it and still do the others.
    fs::remove(env.path("DATA/FA_POC.DBF"));
  }
  Env env;
};

TEST_F(Accounts, ConvertsEveryTableAndMarksTheCompany) {
  auto run = env.run();
  ym::prevest_ucty(run);
  auto dod = env.rows("DATA/DOD.DBF");
  ASSERT_EQ(dod.size(), 1u);
  EXPECT_EQ(trimmed(dod[0]["DUCT"]), "123456789/0100");
  EXPECT_EQ(trimmed(dod[0]["DUCT2"]), "12-1234567890/0100");
  // Compared without trimming, so that a leading blank left in the field would show.
  EXPECT_EQ(dod[0]["DUCT3"].str.substr(0, 15), "987654321/0300 ");
  EXPECT_TRUE(dod[0]["KONV_UCTB"].logical());
  auto b = env.rows("DATA/UCTYB.DBF");
  // 1234567 * 1000 + 89: the 89 fills three places as 089. UCETB3 then becomes 0 and UCETB1 is not
  // touched.
  EXPECT_EQ(b[0]["UCETB2"].as_double(), 1234567089.0);
  EXPECT_EQ(b[0]["UCETB3"].as_double(), 0);
  EXPECT_EQ(b[0]["UCETB1"].as_double(), 19);
  // Does not fit ten digits: kept as it was and told.
  EXPECT_EQ(b[1]["UCETB2"].as_double(), 12345678);
  EXPECT_EQ(b[1]["UCETB3"].as_double(), 5);
  // With UCETB3 at 0 the number stays 2001 and does not become 2001000. A joined row looks the
  // same, so it cannot grow a second time.
  EXPECT_EQ(b[2]["UCETB2"].as_double(), 2001);
  EXPECT_TRUE(env.has_message("12345678-5"));
  EXPECT_TRUE(env.has_message("FA_POC"));
  EXPECT_EQ(trimmed(env.rows("DATA/PLATBY.DBF")[0]["UCTPL"]), "000019123/0800");
  auto msgs = env.ui.messages();
  ASSERT_FALSE(msgs.empty());
  // The closing message comes last even though one account was refused and one table was missing.
  EXPECT_EQ(msgs.back(), "Účty byly převedeny.");
  const ui::Event* wait = env.ui.last(ui::EventKind::kWait);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->text, "Převádím bankovní účty");

  // Debian's reader sees the same.
  std::string out = python_dbf("import dbf\n"
                               "t = dbf.Table('" + env.path("DATA/UCTYB.DBF") + "')\n"
                               "t.open()\n"
                               "for r in t: print(int(r.ucetb2), int(r.ucetb3))\n"
                               "d = dbf.Table('" + env.path("DATA/DOD.DBF") + "')\n"
                               "d.open()\n"
                               "print(d[0].duct.strip(), d[0].konv_uctb)\n");
  EXPECT_EQ(out, "1234567089 0\n12345678 5\n2001 0\n123456789/0100 True\n");
}

// The rows are read after the first conversion and compared whole after the second. Account B,
// which the first one refused, must come through unchanged too.
TEST_F(Accounts, SecondConversionChangesNothing) {
  auto run = env.run();
  ym::prevest_ucty(run);
  auto dod = env.rows("DATA/DOD.DBF");
  auto b = env.rows("DATA/UCTYB.DBF");
  auto p = env.rows("DATA/PLATBY.DBF");
  ym::prevest_ucty(run);
  EXPECT_EQ(env.rows("DATA/DOD.DBF"), dod);
  EXPECT_EQ(env.rows("DATA/UCTYB.DBF"), b);
  EXPECT_EQ(env.rows("DATA/PLATBY.DBF"), p);
}

}  // namespace
