// The structure step, the code-list step with its new-year resets, and xappe.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/index.h"
#include "prevod_cis_env.h"

namespace {

using namespace cistest;

// Uses at(), so a misspelt or missing field throws and fails the test instead of reading as a
// made-up zero.
double num(const Row& r, const char* f) { return r.at(f).as_double(); }

TEST(Xappe, CarriesVisibleRowsByFieldName) {
  Env env;
  // This row must be gone afterwards: the two rows expected below are both from the old table, so
  // xappe replaces the content and does not append to it.
  env.make("DATA/MENY.DBF", "MENY", {{{"MENA", C("OLD")}}});
  // The two structures differ both ways. XOLD exists only in the old table and MNOZST only in the
  // new one, so the values can land correctly only when they are matched by name.
  env.make("OLD/DATA/MENY.DBF", "MENY",
           {{{"MENA", C("EUR")}, {"ZEME", C("Eurozóna")}, {"KURS", N(27.5)}, {"XOLD", C("x")}},
            deleted({{"MENA", C("USD")}}),
            {{"MENA", C("GBP")}, {"KURS", N(32.1)}}},
           {{"XOLD", 'C', 5, 0}}, {"MNOZST"});
  auto run = env.run();
  // The name is passed in lower case, yet the table is found and the report line below carries
  // MENY.
  ASSERT_TRUE(ym::xappe(run, "meny", true));
  xb::WorkArea* novy = qb_class::current_session().find("NOVY");
  ASSERT_NE(novy, nullptr);
  EXPECT_EQ(trimmed(novy->get("MENA")), "GBP");  // the last row appended is current
  EXPECT_TRUE(qb_class::current_session().used("STARY"));
  // xappe leaves NOVY and STARY open for its caller. They are closed here before the table is read
  // again from disk.
  qb_class::current_session().close_all();

  auto rows = env.rows("DATA/MENY.DBF");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(trimmed(rows[0]["MENA"]), "EUR");
  EXPECT_EQ(trimmed(rows[0]["ZEME"]), "Eurozóna");
  EXPECT_EQ(num(rows[0], "MNOZST"), 0);  // only the new structure has it
  EXPECT_EQ(rows[0].count("XOLD"), 0u);
  EXPECT_EQ(trimmed(rows[1]["MENA"]), "GBP");
  EXPECT_TRUE(fs::exists(env.path("xappe.dbf")));
  // The deleted USD row counts as read and as dropped, which gives 3 = 2 + 1.
  EXPECT_NE(env.report.text().find("MENY: přečteno 3, převedeno 2, vyřazeno 1"), std::string::npos);
}

// The new table's index holds every row carried, whether a few rows went
// into it one by one (its file kept) or a bulk refill built it again.
TEST(Xappe, IndexMatchesTheRowsCarriedFewOrMany) {
  for (int n : {3, 600}) {
    SCOPED_TRACE(n);
    Env env;
    env.make("DATA/MENY.DBF", "MENY", {});  // empty, as the structure step leaves it
    env.index("DATA/MENY.DBF", "MENY");
    std::vector<Row> old;
    // Names run downwards, for 3 rows M3, M2, M1, so physical order differs from key order and the
    // index has to do real sorting.
    for (int i = 0; i < n; ++i) old.push_back({{"MENA", C("M" + std::to_string(n - i))}, {"KURS", N(i)}});
    env.make("OLD/DATA/MENY.DBF", "MENY", old);
    struct stat before {};
    ASSERT_EQ(::stat(xb::companion_path(env.path("DATA/MENY.DBF"), "cdx").c_str(), &before), 0);
    auto run = env.run();
    ASSERT_TRUE(ym::xappe(run, "MENY", false));
    xb::WorkArea* novy = qb_class::current_session().find("NOVY");
    ASSERT_NE(novy, nullptr);
    ASSERT_FALSE(xb::index_tags(*novy).empty());
    // check_index returns a text describing a mismatch, and an empty one means that the tags and
    // the n rows agree.
    EXPECT_EQ(xb::check_index(*novy, uint32_t(n)), "");
    EXPECT_EQ(novy->reccount(), uint32_t(n));
    qb_class::current_session().close_all();
    struct stat after {};
    ASSERT_EQ(::stat(xb::companion_path(env.path("DATA/MENY.DBF"), "cdx").c_str(), &after), 0);
    // The same inode before and after shows that the index file was written in place and not
    // replaced by another one. After a bulk refill a new file is allowed, so 600 rows get no such
    // check.
    if (n < 100) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
}

// The old table has to be found before the new one is touched. The CZK row must survive and the
// result is false, with an information box telling the operator which path was looked for.
TEST(Xappe, MissingPreviousTableLeavesTheNewOne) {
  Env env;
  env.make("DATA/MENY.DBF", "MENY", {{{"MENA", C("CZK")}}});
  auto run = env.run();
  EXPECT_FALSE(ym::xappe(run, "MENY"));
  const ui::Event* m = env.ui.last(ui::EventKind::kMessage);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->text, "Soubor ve starém roce " + env.path("OLD/DATA/MENY") + " nebyl nalezen !");
  EXPECT_EQ(m->caption, "Převod");
  EXPECT_EQ(ui::BoxKind::icon(m->type), ui::kIconInformation);
  EXPECT_EQ(env.rows("DATA/MENY.DBF").size(), 1u);
}

// A previous year with the code lists that have resets; the other code
// lists are missing there.
struct CodeLists : ::testing::Test {
  // The new year's tables are created first, so a list with no old counterpart still has an empty
  // table for the step to fill. Old values are mostly unlike the expected ones, for example
  // counters 55 and 812 against 1, so that a reset which did not happen shows up.
  void SetUp() override {
    env.new_year_tables();
    env.make("OLD/DATA/DOD.DBF", "DOD",
             {{{"DOBD", N(201412)}, {"DOBDU", N(201412)}, {"DOBDZP", N(201411)}, {"DOBDU1", N(201401)},
               {"DOBDU2", N(201412)}, {"DSFAO", N(55)}, {"DCDOK", N(812)}, {"DSD1", N(15)}, {"DSD2", N(21)},
               {"FMTEXT", C("Firma 2014")}, {"POSL_DOKL", C("PD0001")}, {"DNA1", C("Malá firma s.r.o.")}}});
    env.make("OLD/DATA/DODF.DBF", "DODF", {{{"DFAK", N(214077)}, {"DCDDPL", N(9)}}});
    std::vector<Row> rates;
    for (double r : {0.0, 9.0, 10.0, 14.0, 15.0, 19.0, 20.0, 21.0, 22.0}) rates.push_back({{"CSAZ", N(r)}});
    env.make("OLD/DATA/CCENIK.DBF", "CCENIK", rates);
    env.make("OLD/DATA/DANDOK.DBF", "DANDOK", {{{"DRUDD", C("AP")}, {"NAZDD", C("vlastní AP")}}});
    env.make("OLD/DATA/DRUDOKL.DBF", "DRUDOKL", {deleted({{"DRUH", C("XX")}, {"CISLO", N(5)}})});
    env.make("OLD/DATA/POKL.DBF", "POKL", {{{"DRUPO", C("P1")}, {"CISPOP", N(120)}, {"CISPOV", N(80)}, {"OBDJP", N(201412)}}});
    // B1 lacks the CIZMUC flag and B2 has it, which covers both branches for POC_ROKM.
    env.make("OLD/DATA/UCTYB.DBF", "UCTYB",
             {{{"DRUUC", C("B1")}, {"ZUSTUC", N(1500.5)}, {"ZUSTMUC", N(7)}, {"POC_ROKM", N(3)}},
              {{"DRUUC", C("B2")}, {"CIZMUC", L(true)}, {"ZUSTUC", N(2700)}, {"ZUSTMUC", N(100)}}});
    env.make("OLD/DATA/DRUFAKT.DBF", "DRUFAKT", {{{"DRUFA", C("FV")}, {"CISFA", N(333)}, {"OBDJF", N(201412)}}});
    // The old list ends with 2013, so the closing year 2014 has to be added by the step.
    env.make("OLD/DATA/MRCESTY.DBF", "MRCESTY", {{{"MROK", N(2013)}, {"MCESTA", C("c:\\qb_soft\\jx2013v9\\data\\")}}});
  }
  Env env;
};

TEST_F(CodeLists, NewYearResets) {
  env.ui.answer_input("Název okna:", "");  // cancelled: the title becomes empty
  auto run = env.run();
  ASSERT_TRUE(ym::step_code_lists(run));
  // The step closes its own work areas, unlike xappe, which leaves its two open.
  EXPECT_TRUE(qb_class::current_session().open_areas().empty());

  Row dod = env.rows("DATA/DOD.DBF").at(0);
  // The first period, 201501, comes from the variable nobdobi that Env sets.
  for (const char* f : {"DOBD", "DOBDP", "DOBDB", "DOBDD", "DOBDO", "DOBDU", "DOBDP_POR", "DOBDB_POR"})
    EXPECT_EQ(num(dod, f), 201501) << f;
  // These take the first period less one as a plain number: 201501 - 1 = 201500, not December
  // 201412.
  for (const char* f : {"DOBDZP", "DOBDZB", "DOBDZD", "DOBDZO"}) EXPECT_EQ(num(dod, f), 201500) << f;
  // The closing year's range, 201401 to 201412 in the old DOBDU1 and DOBDU2, is now found in
  // DOBDS1 and DOBDS2, while DOBDU1 and DOBDU2 move on to 2015.
  EXPECT_EQ(num(dod, "DOBDS1"), 201401);
  EXPECT_EQ(num(dod, "DOBDS2"), 201412);
  EXPECT_EQ(num(dod, "DOBDU1"), 201501);
  EXPECT_EQ(num(dod, "DOBDU2"), 201512);
  for (const char* f : {"DSFAO", "DSFAD", "DCDOK", "DCZAPOC"}) EXPECT_EQ(num(dod, f), 1) << f;
  // The old row fills just DSD1 and DSD2. The 10, 14 and 20 were blank there, so they can come
  // only from the step.
  const std::pair<const char*, double> vat[] = {{"DSD1", 15}, {"DSD2", 21}, {"DSD3", 10}, {"DSD1A", 14}, {"DSD2A", 20},
                                                {"DSD3A", 0},  {"DSD1B", 0},  {"DSD2B", 0}, {"DSD3B", 0}};
  for (auto& [f, r] : vat) EXPECT_EQ(num(dod, f), r) << f;
  // The link to the previous year is the value of dir_s as it stands, with backslashes.
  EXPECT_EQ(trimmed(dod["DCKNIHAS"]), "OLD\\DATA\\");
  EXPECT_EQ(num(dod, "VER_STRU"), 39);
  EXPECT_EQ(trimmed(dod["POSL_DOKL"]), "");
  EXPECT_EQ(trimmed(dod["FMTEXT"]), "");
  // A field outside the resets comes over unchanged.
  EXPECT_EQ(trimmed(dod["DNA1"]), "Malá firma s.r.o.");
  const ui::Event* in = env.ui.last(ui::EventKind::kInput);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->caption, "OK");
  // The prompt offers the old title as its starting text. The empty answer still wins, as the
  // blank FMTEXT above shows.
  EXPECT_EQ(in->start, "Firma 2014");

  Row dodf = env.rows("DATA/DODF.DBF").at(0);
  // The old number 214077 is not continued. All three series start with 215 for the year 2015,
  // followed by 001, 8001 and 9001.
  EXPECT_EQ(num(dodf, "DFAK"), 215001);
  EXPECT_EQ(num(dodf, "DFAZ"), 2158001);
  EXPECT_EQ(num(dodf, "DFAP"), 2159001);
  EXPECT_EQ(num(dodf, "DCDDPL"), 1);

  std::vector<double> rates;
  for (auto& r : env.rows("DATA/CCENIK.DBF")) rates.push_back(num(r, "CSAZ"));
  // Rates 9, 10, 14 and 15 become 15, and 19, 20 and 21 become 21. The values 0 and 22 lie outside
  // both groups and stay. Rows are compared by position, so their order must hold too.
  EXPECT_EQ(rates, (std::vector<double>{0, 15, 15, 15, 15, 21, 21, 21, 22}));

  auto dandok = env.rows("DATA/DANDOK.DBF");
  ASSERT_EQ(dandok.size(), 2u);  // AP kept as it was, only BP added
  EXPECT_EQ(trimmed(dandok[0]["NAZDD"]), "vlastní AP");
  EXPECT_EQ(trimmed(dandok[1]["DRUDD"]), "BP");
  EXPECT_EQ(trimmed(dandok[1]["NAZDD"]), "Prod.-režim PDP");
  EXPECT_EQ(trimmed(dandok[1]["SMEDD"]), "P");
  EXPECT_TRUE(dandok[1]["PDP_ANO"].logical());
  EXPECT_FALSE(dandok[1]["VYP_DPH"].logical());
  for (const char* f : {"R9_PR0", "R9_PR1", "R9_PR2"}) EXPECT_EQ(num(dandok[1], f), 25) << f;

  // PDP_CIS is missing in the previous year: the new table gets its rows.
  auto pdp = env.rows("DATA/PDP_CIS.DBF");
  ASSERT_EQ(pdp.size(), 2u);
  EXPECT_EQ(trimmed(pdp[0]["NAZEV"]), "stav.,mont.práce");
  EXPECT_EQ(trimmed(pdp[1]["JEDNOTKA"]), "kilogram");
  // A missing PDP_CIS is reported but does not stop the step, which returned true above. A missing
  // DOD does stop it.
  EXPECT_TRUE(env.has_message("Soubor ve starém roce " + env.path("OLD/DATA/PDP_CIS") + " nebyl nalezen !"));

  auto drudokl = env.rows("DATA/DRUDOKL.DBF");  // only a deleted row before
  ASSERT_EQ(drudokl.size(), 1u);
  EXPECT_EQ(trimmed(drudokl[0]["DRUH"]), "OD");
  EXPECT_EQ(trimmed(drudokl[0]["NAZEV"]), "Ostatní doklady");

  Row pokl = env.rows("DATA/POKL.DBF").at(0);
  EXPECT_EQ(num(pokl, "CISPOP"), 0);
  EXPECT_EQ(num(pokl, "CISPOV"), 0);
  EXPECT_EQ(num(pokl, "OBDJP"), 201501);
  EXPECT_EQ(num(pokl, "OBDJP_POR"), 201501);

  auto b = env.rows("DATA/UCTYB.DBF");
  // The closing balance ZUSTUC becomes the opening balance POC_ROK. POC_ROKM takes ZUSTMUC only
  // where CIZMUC is set: B2 gets 100, while B1 keeps its 3 and ignores its 7.
  EXPECT_EQ(num(b[0], "POC_ROK"), 1500.5);
  EXPECT_EQ(num(b[0], "POC_ROKM"), 3);  // not a foreign-currency account
  EXPECT_EQ(num(b[1], "POC_ROKM"), 100);
  EXPECT_EQ(num(b[1], "OBDJB_POR"), 201501);

  Row fa = env.rows("DATA/DRUFAKT.DBF").at(0);
  EXPECT_EQ(num(fa, "CISFA"), 0);
  EXPECT_EQ(num(fa, "OBDJF"), 201501);

  auto mr = env.rows("DATA/MRCESTY.DBF");
  ASSERT_EQ(mr.size(), 2u);
  EXPECT_EQ(num(mr[1], "MROK"), 2014);
  // The added row points to the folder in dir_s and covers the twelve periods of 2014.
  EXPECT_EQ(trimmed(mr[1]["MCESTA"]), "OLD\\DATA\\");
  EXPECT_EQ(num(mr[1], "DOBDU1"), 201401);
  EXPECT_EQ(num(mr[1], "DOBDU2"), 201412);

  EXPECT_NE(env.report.text().find("CCENIK: přečteno 9, převedeno 9, vyřazeno 0"), std::string::npos);

  // A second run replaces the tables again: one row for the closing year.
  auto again = env.run();
  ASSERT_TRUE(ym::step_code_lists(again));
  // Still 2013 and 2014. The row for 2014 is not doubled, because the second run refills the table
  // from the old one, which has 2013 alone.
  EXPECT_EQ(env.rows("DATA/MRCESTY.DBF").size(), 2u);
  EXPECT_EQ(env.rows("DATA/PDP_CIS.DBF").size(), 2u);
}

TEST_F(CodeLists, WindowTitleAndCountersOfOtherDocuments) {
  // Replaces the table from SetUp. OD is present and visible this time, so no row is added and
  // both counters, 41 and 7, go back to 0.
  env.make("OLD/DATA/DRUDOKL.DBF", "DRUDOKL", {{{"DRUH", C("ID")}, {"CISLO", N(41)}}, {{"DRUH", C("OD")}, {"CISLO", N(7)}}});
  fs::remove(env.path("OLD/DATA/MRCESTY.DBF"));
  env.ui.answer_input("Název okna:", "Nový rok 2015 - dlouhý");
  auto run = env.run();
  ASSERT_TRUE(ym::step_code_lists(run));
  // The cut counts characters and not bytes: in UTF-8 the ý takes two bytes, so twelve bytes would
  // end one digit earlier.
  EXPECT_EQ(trimmed(env.rows("DATA/DOD.DBF").at(0)["FMTEXT"]), "Nový rok 201");  // 12 characters
  auto d = env.rows("DATA/DRUDOKL.DBF");
  ASSERT_EQ(d.size(), 2u);
  for (auto& r : d) EXPECT_EQ(num(r, "CISLO"), 0);
  // MRCESTY missing in the previous year: the new year's table gets the row,
  // and only once however often the step runs.
  auto again = env.run();
  ASSERT_TRUE(ym::step_code_lists(again));
  auto mr = env.rows("DATA/MRCESTY.DBF");
  ASSERT_EQ(mr.size(), 1u);
  EXPECT_EQ(num(mr[0], "MROK"), 2014);
}

TEST_F(CodeLists, MissingDodEndsTheRun) {
  fs::remove(env.path("OLD/DATA/DOD.DBF"));
  // Taken before the run, to prove below that DODF was not touched once DOD had failed.
  auto dodf = env.rows("DATA/DODF.DBF");
  auto run = env.run();
  EXPECT_FALSE(ym::step_code_lists(run));
  auto msgs = env.ui.messages();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back(), "Soubor DOD - Převod se nazdařil.");
  const ui::Event* m = env.ui.last(ui::EventKind::kMessage);
  EXPECT_EQ(m->caption, "");
  EXPECT_EQ(m->type, 0);
  EXPECT_FALSE(env.has_message("DODF"));
  EXPECT_EQ(env.rows("DATA/DODF.DBF"), dodf);
  // The areas are closed on the failing path as well.
  EXPECT_TRUE(qb_class::current_session().open_areas().empty());
}

// A copy that fails after the new table was emptied (a number too wide
// for the new field) counts as not done: the run ends as without DOD.
TEST_F(CodeLists, FailedCopyOfDodEndsTheRun) {
  // DSFAO is dropped from the field set and added again 15 digits wide, so the old table can hold
  // the twelve-digit number that the new field cannot.
  env.make("OLD/DATA/DOD.DBF", "DOD", {{{"DOBD", N(201412)}, {"DSFAO", N(123456789012.0)}}},
           {{"DSFAO", 'N', 15, 0}}, {"DSFAO"});
  auto run = env.run();
  EXPECT_FALSE(ym::step_code_lists(run));
  auto msgs = env.ui.messages();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back(), "Soubor DOD - Převod se nazdařil.");
  // The operator sees this message about the copy as well as the closing one, which comes last.
  EXPECT_TRUE(env.has_message("Soubor DOD se nepodařilo převést"));
  EXPECT_FALSE(env.has_message("DODF"));
}

TEST(Structures, RepairThenUsersAndProgramSettings) {
  Env env(ui::ScriptedUi::Policy{true, false, nullptr});
  env.make("OLD/DATA_NAST/UZIVATEL.DBF", "UZIVATEL",
           {{{"JM_CISLO", N(1)}, {"JM_UZIV", C("Novák")}, {"FIDAR", C("práva")}}, deleted({{"JM_CISLO", N(2)}})});
  env.make("OLD/DATA_NAST/PRG_NAST.DBF", "PRG_NAST", {{{"VERZE", C("9.1")}, {"STRU_NAST", N(0)}}});
  auto& v = xb::app_vars();
  // Three switches are set, and three questions are counted at the end of the test.
  v.set("iq_uzivatel", L(true));
  v.set("iq_prgn", L(true));
  v.set("iq_firmy", L(true));
  auto run = env.run();
  ASSERT_TRUE(ym::step_structures(run));
  // The path of the user table has to read the same after the step as before it.
  EXPECT_EQ(v.get_str("cappuziv"), "DATA_NAST\\UZIVATEL");
  EXPECT_EQ(v.get_num("lnoprava_struktur"), 1);
  EXPECT_TRUE(fs::exists(env.path("DATA/dod.dbf")));

  auto users = env.rows("DATA_NAST/UZIVATEL.DBF");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(trimmed(users[0]["JM_UZIV"]), "Novák");
  EXPECT_EQ(users[0]["FIDAR"].str, "práva");
  auto prg = env.rows("DATA_NAST/PRG_NAST.DBF");
  ASSERT_EQ(prg.size(), 1u);
  EXPECT_EQ(trimmed(prg[0]["VERZE"]), "9.1");
  // STRU_NAST was 0 in the old row, so the 1 is set by the step, while VERZE is carried over.
  EXPECT_EQ(num(prg[0], "STRU_NAST"), 1);
  bool told = false;
  // There is no old firmy table. That gives a wait message and not a failure, as the step has
  // already returned true.
  for (const auto& e : env.ui.events(ui::EventKind::kWait)) told = told || e.text == "Není soubor " + env.path("OLD/DATA_NAST/firmy.dbf");
  EXPECT_TRUE(told);
  int questions = 0;
  for (const auto& m : env.ui.messages()) questions += m.find("Přejete si") != std::string::npos;
  EXPECT_EQ(questions, 3);
}

}  // namespace
