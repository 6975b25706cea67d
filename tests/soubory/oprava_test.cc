/*
 * Checks that bringing tables to the structure of the dictionary, and reindexing them, keeps the
 * visible records and reports what went wrong. Typically a test writes a table by hand in a
 * scratch folder, repairs one name with oprstru() or the whole list through Env::run(), and reads
 * the files back with table_matches(), visible() and tag_names(). The repair works in session 1
 * and may leave its table open there, so tests close that session before going on. Some loops stop
 * the rebuild at successive steps or file calls, through a hook or an injected fault that must be
 * cleared before the next repair, and then expect a second run to finish the work.
 */
#include "soubory/oprava.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "engine/dbf.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"
#include "soubory/soubory.h"
#include "tests/soubory/repair_env.h"

namespace soubory {
namespace {

namespace fs = std::filesystem;
using xb::Value;

// Values go to fields by position. A short list leaves the remaining fields blank, so an empty Row
// stands for one blank record.
struct Row {
  std::vector<Value> values;
  bool deleted = false;
};

// The working folder of the repair tests.
struct Env : RepairEnv {
  Env() : RepairEnv("ym_oprava") {}
  std::string data(const std::string& name) const { return dir + "/DATA/" + name; }
  // The mode selects the part of the list that is checked: 3 tables for 0 and 75 for 1, as the
  // first test shows. Session 1 is closed on both sides, so neither a table left by the test nor
  // one left by the repair is still open.
  RepairSummary run(int mode, bool reindexing = false) {
    xb::session(1).close_all();
    xb::app_vars().set("lnoprava_struktur", Value::Number(mode, 0));
    RepairSummary s = vseoprav(qb(), reindexing, true);
    xb::session(1).close_all();
    return s;
  }
};

void make_table(const std::string& path, std::vector<xb::FieldSpec> specs, const std::vector<Row>& rows) {
  xb::create_table(path, std::move(specs));
  auto t = xb::Table::open(path, {true, false, {}});
  for (const Row& r : rows) {
    std::string rec = t->blank_record();
    for (size_t i = 0; i < r.values.size(); ++i) {
      // A memo is stored through the record buffer, so this has to happen before the record is
      // appended. Other values are written straight into their field.
      if (t->fields()[i].is_memo())
        t->set_memo(rec.data(), int(i), r.values[i].str);
      else
        t->set(rec.data(), int(i), r.values[i]);
    }
    if (r.deleted) rec[0] = '*';
    t->append_record(rec.data());
  }
  t->flush();
}

std::vector<xb::FieldSpec> dict_specs(const char* set) {
  std::vector<xb::FieldSpec> r;
  // The names are put in upper case, the form in which table_matches() expects them in a file.
  for (const FieldDef& f : find_fieldset(set)->span()) r.push_back({upper_name(f), f.type, f.width, f.dec});
  return r;
}

bool table_matches(const std::string& path, const FieldSet& set) {
  auto t = xb::Table::open(path, {false, true, {}});
  // The counts are compared first, so the loop below can index both lists. Fields are compared by
  // position, so the right fields in a different order do not match.
  if (t->field_count() != set.count) return false;
  for (int i = 0; i < set.count; ++i) {
    const xb::Field& f = t->fields()[size_t(i)];
    const FieldDef& d = set.fields[i];
    if (f.name != upper_name(d) || f.type != d.type || f.len != d.width || f.dec != d.dec) return false;
  }
  return true;
}

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Visible records as field name -> display text (trimmed).
std::vector<std::map<std::string, std::string>> visible(const std::string& path) {
  auto t = xb::Table::open(path, {false, true, {}});
  std::vector<std::map<std::string, std::string>> r;
  std::string rec(size_t(t->record_length()), ' ');
  for (uint32_t n = 1; n <= t->record_count(); ++n) {
    t->read_record(n, rec.data());
    if (xb::Table::is_deleted(rec.data())) continue;
    std::map<std::string, std::string> m;
    for (int i = 0; i < t->field_count(); ++i) {
      const xb::Field& f = t->fields()[size_t(i)];
      // Memo text is kept as it is, while the padding of fixed-width fields is trimmed. A number
      // shows its decimals, so 27.5 in a field with six of them reads "27.500000".
      m[f.name] = f.is_memo() ? t->memo_text(rec.data(), i) : trim(t->get(rec.data(), i).to_display());
    }
    r.push_back(m);
  }
  return r;
}

std::set<std::string> tag_names(qb_class::QbProc& qb, const std::string& path) {
  xb::WorkArea& w = qb_class::current_session().use(path, "TAGS_" + std::to_string(getpid()));
  std::set<std::string> r;
  for (const xb::IndexTag& t : xb::index_tags(w)) r.insert(t.name);
  // The work area is closed again, so a following repair does not find the table held by this
  // check.
  qb_class::current_session().close(w.alias());
  (void)qb;
  return r;
}

// MENY of an older version: ZEME narrower and first, MENA wider, KURS
// narrower, MNOZST as text, an extra field, and a memo that goes away.
std::vector<xb::FieldSpec> old_meny_specs() {
  return {{"ZEME", 'C', 10, 0}, {"MENA", 'C', 5, 0}, {"KURS", 'N', 8, 3},
          {"MNOZST", 'C', 6, 0}, {"EXTRA", 'C', 5, 0}, {"POZN", 'M', 4, 0}};
}
std::vector<Row> old_meny_rows() {
  // Each row has a job: EURXX must be cut to three characters, the texts "1" and "100" must become
  // numbers, and the second row, marked deleted, must vanish in the rebuild.
  return {{{Value::Char("Německo"), Value::Char("EURXX"), Value::Number(27.5, 3), Value::Char("1"),
            Value::Char("x"), Value::Char("poznámka")}},
          {{Value::Char("Smazaná"), Value::Char("XXX"), Value::Number(1, 3), Value::Char("1"),
            Value::Char("y"), Value::Char("")},
           true},
          {{Value::Char("Polsko"), Value::Char("PLN"), Value::Number(6.125, 3), Value::Char("100"),
            Value::Char("z"), Value::Char("")}}};
}

// The visible records keep their identity (ZEME) in either structure.
std::set<std::string> countries(const std::string& path) {
  std::set<std::string> r;
  // operator[] adds an empty entry when ZEME is absent, so a table without that field gives a set
  // holding "" and fails the comparison.
  for (auto& m : visible(path)) r.insert(m["ZEME"]);
  return r;
}

TEST(Oprava, DriverCreatesEveryTableOfItsList) {
  Env env;
  // The two modes together cover the list: 3 and 75 make the 78 tables counted below. A table in
  // both or in neither would upset one of these numbers.
  RepairSummary s0 = env.run(0);
  RepairSummary s1 = env.run(1);
  EXPECT_EQ(s0.checked, 3);
  EXPECT_EQ(s0.failed, 0);
  EXPECT_EQ(s1.checked, 75);
  EXPECT_EQ(s1.failed, 0);
  int checked = 0;
  for (const CatalogueEntry& e : catalogue()) {
    if (e.loc == Location::PracFixed) continue;
    // DataFolder entries live in DATA under their request name. The users' table has a fixed file
    // name, and the remaining kinds use their request name in DATA_NAST.
    std::string path = e.loc == Location::DataFolder ? env.data(std::string(e.request) + ".dbf")
                       : e.loc == Location::UsersTable ? env.dir + "/DATA_NAST/UZIVATEL.dbf"
                                                        : env.dir + "/DATA_NAST/" + e.request + ".dbf";
    ASSERT_TRUE(xb::io::exists(path)) << path;
    EXPECT_TRUE(table_matches(path, *e.set)) << e.request;
    ++checked;
  }
  EXPECT_EQ(checked, 78);
  EXPECT_FALSE(xb::io::exists(env.data("DOKLP.dbf")));
  EXPECT_EQ(tag_names(env.qb(), env.data("FILTRY.dbf")),
            (std::set<std::string>{"FORM", "NAZEV", "ID", "DEL"}));
  EXPECT_EQ(tag_names(env.qb(), env.data("KURSY.dbf")),
            (std::set<std::string>{"MENA", "DAT", "MENA_DAT", "DEL"}));

  // A new PRG_NAST gets its one record; an empty DOD stays empty.
  auto prg = visible(env.dir + "/DATA_NAST/PRG_NAST.dbf");
  // The record is filled as well as added: STRU_NAST, AKTUAL, the two flags and the address below
  // come from the repair, since the test wrote nothing into this table.
  ASSERT_EQ(prg.size(), 1u);
  EXPECT_EQ(prg[0]["STRU_NAST"], "1");
  EXPECT_EQ(prg[0]["AKTUAL"], "2");
  EXPECT_EQ(prg[0]["K_VERZI"], ".T.");
  EXPECT_EQ(prg[0]["EML_CHYBY"], ".T.");
  EXPECT_EQ(prg[0]["EML_PRG"], kDefaultMakerAddress);
  EXPECT_TRUE(visible(env.data("DOD.dbf")).empty());

  // A second engine reads what we wrote.
  std::string out = env.dir + "/py.txt";
  // The script prints one line per file, the record count followed by the fields joined with
  // semicolons, so three files give the three lines read below. It needs python3 at this path with
  // the dbf module installed.
  std::string cmd = "/usr/bin/python3 -c \"import dbf,sys\nfor p in sys.argv[1:]:\n t=dbf.Table(p); t.open()\n "
                    "print(len(t), ';'.join(s.upper() for s in t.structure())); t.close()\" " +
                    env.data("MENY.dbf") + " " + env.data("FILTRY.dbf") + " " + env.dir +
                    "/DATA_NAST/PRG_NAST.dbf > " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out);
  std::string l1, l2, l3;
  std::getline(in, l1);
  std::getline(in, l2);
  std::getline(in, l3);
  EXPECT_EQ(l1, "0 MENA C(3);ZEME C(20);MNOZST N(6,0);KURS N(11,6)");
  // 33 characters reach just past "C(20": 13 for the count and FORM, 10 for ID and 10 for NAZEV.
  EXPECT_EQ(l2.substr(0, 33), "0 FORM C(10);ID N(5,0);NAZEV C(20");
  EXPECT_NE(l2.find("PODMINKA C(100);NAPIS C(100)"), std::string::npos);
  EXPECT_EQ(l3, "1 VERZE C(12);K_VERZI L;STRU_NAST N(5,0);AKTUAL N(1,0);POSL_AKT D;EML_PRG C(40);"
                "EML_CHYBY L;EML_OUTL L");

  // Everything matches now: a second structure pass changes nothing.
  auto before = fs::last_write_time(env.data("MENY.dbf"));
  EXPECT_EQ(env.run(1).failed, 0);
  // An unchanged modification time is the sign that the second pass did not write to the table.
  EXPECT_EQ(fs::last_write_time(env.data("MENY.dbf")), before);
}

TEST(Oprava, OlderStructuresAreRebuiltByFieldName) {
  Env env;
  make_table(env.data("MENY.dbf"), old_meny_specs(), old_meny_rows());
  // KURSY without RUCNE and with the date as text; lower-case file names.
  make_table(env.data("kursy.dbf"), {{"MENA", 'C', 3, 0}, {"DAT", 'C', 8, 0}, {"KURS", 'N', 11, 6}},
             {{{Value::Char("EUR"), Value::Char("20150305"), Value::Number(27.5, 6)}}});
  ASSERT_TRUE(oprstru(env.qb(), "MENY"));
  ASSERT_TRUE(oprstru(env.qb(), "KURSY")) << ::testing::PrintToString(env.ui.messages()) << env.log();
  xb::session(1).close_all();

  EXPECT_TRUE(table_matches(env.data("MENY.dbf"), *find_fieldset("MENY")));
  auto m = visible(env.data("MENY.dbf"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]["MENA"], "EUR");  // cut to the new width
  // Values are carried over by name: ZEME was the first field in the old table and MENA is the
  // first in the new one.
  EXPECT_EQ(m[0]["ZEME"], "Německo");
  EXPECT_EQ(m[0]["MNOZST"], "1");
  EXPECT_EQ(m[0]["KURS"], "27.500000");
  EXPECT_EQ(m[1]["MNOZST"], "100");
  EXPECT_EQ(m[1]["KURS"], "6.125000");
  EXPECT_EQ(m[0].count("EXTRA"), 0u);
  auto t = xb::Table::open(env.data("MENY.dbf"), {false, true, {}});
  EXPECT_EQ(t->record_count(), 2u);  // the deleted record is gone
  EXPECT_FALSE(t->has_memo_file());
  EXPECT_TRUE(xb::paths::find_companion(env.data("MENY.dbf"), "fpt").empty());
  // Releases the file before tag_names() opens it again through a session.
  t.reset();
  EXPECT_EQ(tag_names(env.qb(), env.data("MENY.dbf")), (std::set<std::string>{"MENA", "ZEME", "DEL"}));

  // The table is asked for as KURSY but keeps its lower-case file name through the rebuild.
  EXPECT_TRUE(table_matches(env.data("kursy.dbf"), *find_fieldset("KURSY")));
  auto k = visible(env.data("kursy.dbf"));
  ASSERT_EQ(k.size(), 1u);
  // The eight digits of the old text field are read as year, month and day: 20150305 becomes 5
  // March 2015.
  EXPECT_EQ(k[0]["DAT"], "2015-03-05");
  // The old table had no RUCNE, so the new logical field holds its blank value.
  EXPECT_EQ(k[0]["RUCNE"], ".F.");
  // No work copy and no aside files are left behind.
  EXPECT_FALSE(xb::io::exists(env.dir + "/XXYYZZ1.DBF"));
  for (const auto& de : fs::directory_iterator(env.dir + "/DATA"))
    EXPECT_EQ(de.path().filename().string().find("_ymnova"), std::string::npos) << de.path();
  // PSTRU.DBF, unlike the work copy, is expected to remain in the working folder.
  EXPECT_TRUE(xb::io::exists(env.dir + "/PSTRU.DBF"));
}

TEST(Oprava, MatchingTableIsLeftAloneUntilReindexing) {
  Env env;
  // DSD1A in the file is the dictionary's DSD1a; a deleted record and no tags.
  std::vector<Row> rows = {{{Value::Char("EUR"), Value::Char("Evropa")}},
                           {{Value::Char("USD"), Value::Char("USA")}, true}};
  make_table(env.data("MENY.dbf"), dict_specs("MENY"), rows);
  make_table(env.data("DOD.dbf"), dict_specs("DOD"), {});
  ASSERT_TRUE(oprstru(env.qb(), "MENY"));
  EXPECT_TRUE(xb::session(1).used("MENY"));  // left open
  ASSERT_TRUE(oprstru(env.qb(), "DOD"));
  xb::session(1).close_all();
  // The structure already matches, so the repair neither drops the deleted record nor builds the
  // missing tags. Both are left to the reindexing below, after which one record and three tags
  // remain.
  EXPECT_EQ(xb::Table::open(env.data("MENY.dbf"))->record_count(), 2u);
  EXPECT_TRUE(tag_names(env.qb(), env.data("MENY.dbf")).empty());

  env.run(1, true);
  // The repair type is back at 0 after the run, so later calls do not inherit it.
  EXPECT_EQ(env.qb().opravtyp, 0);
  EXPECT_EQ(xb::Table::open(env.data("MENY.dbf"))->record_count(), 1u);
  EXPECT_EQ(tag_names(env.qb(), env.data("MENY.dbf")), (std::set<std::string>{"MENA", "ZEME", "DEL"}));
}

// The reindexing after a structure repair: a table whose tags the repair
// has just built keeps them only while its files stand as the repair left
// them; one changed behind the index's back (a record appended or a key
// rewritten without it, the index file gone) is indexed again.
TEST(Oprava, ReindexAfterTheRepairMatchesTheTableHoweverItChanged) {
  enum class Change { kNone, kAppended, kKeyRewritten, kIndexRemoved };
  const Change changes[] = {Change::kNone, Change::kAppended, Change::kKeyRewritten, Change::kIndexRemoved};
  // A freshly created MENY has no records and a rebuilt one has two, so each change is tried on an
  // empty and on a filled table.
  for (const bool rebuilt : {false, true}) {
    for (const Change change : changes) {
      SCOPED_TRACE(std::string(rebuilt ? "rebuilt" : "created") + " change " + std::to_string(int(change)));
      Env env;
      const std::string path = env.data("MENY.dbf");
      if (rebuilt) make_table(path, old_meny_specs(), old_meny_rows());
      ASSERT_TRUE(oprstru(env.qb(), "MENY"));
      xb::session(1).close_all();
      uint32_t count = xb::Table::open(path, {false, true, {}})->record_count();
      if (change == Change::kAppended || change == Change::kKeyRewritten) {
        // Opening the file as a bare Table writes records without telling the index, which is how
        // the two fall out of step.
        auto t = xb::Table::open(path, {true, false, {}});
        std::string rec = t->blank_record();
        if (change == Change::kKeyRewritten && t->record_count() > 0) t->read_record(1, rec.data());
        t->set(rec.data(), t->field_index("MENA"), Value::Char("ZZZ"));
        // There is no key to rewrite in an empty table, so that case appends instead. The count
        // then goes from 0 to 1, while in the rebuilt table it stays at 2.
        if (change == Change::kKeyRewritten && t->record_count() > 0) {
          t->write_record(1, rec.data());
        } else {
          t->append_record(rec.data());
          ++count;
        }
        t->flush();
      }
      if (change == Change::kIndexRemoved) fs::remove(env.data("MENY.cdx"));
      ASSERT_TRUE(oprstru(env.qb(), "MENY", true));
      xb::session(1).close_all();
      xb::WorkArea& w = qb_class::current_session().use(path, "MCHECK");
      EXPECT_EQ(w.reccount(), count);
      // An empty text from check_index() means that index and table agree, whichever change came
      // before.
      EXPECT_EQ(xb::check_index(w), "");
      EXPECT_EQ(xb::index_tags(w).size(), 3u);
      qb_class::current_session().close("MCHECK");
    }
  }
}

TEST(Oprava, ReindexSkipsEntriesWhoseFieldIsMissing) {
  Env env;
  // Reindexing a KURSY that lacks DAT: a notice per entry that needs it,
  // the other tags are built.
  make_table(env.data("KURSY.dbf"), {{"MENA", 'C', 3, 0}, {"KURS", 'N', 11, 6}},
             {{{Value::Char("EUR"), Value::Number(1, 6)}}});
  ASSERT_TRUE(reindex(env.qb(), "KURSY"));
  xb::session(1).close_all();
  std::vector<std::string> waits;
  for (const ui::Event& e : env.ui.events(ui::EventKind::kWait)) waits.push_back(e.text);
  // KURSY has four entries and two of them use DAT, so two notices appear in the order of the
  // entries. The call still counts as a success, and MENA and DEL are built.
  EXPECT_EQ(waits, (std::vector<std::string>{"Soubor KURSY - neexistující složka indexu DAT",
                                             "Soubor KURSY - neexistující složka indexu MENA+DTOC(DAT,1)"}));
  EXPECT_EQ(tag_names(env.qb(), env.data("KURSY.dbf")), (std::set<std::string>{"MENA", "DEL"}));
}

TEST(Oprava, StatementTagsAreUniqueWhileOtherTablesKeepDuplicates) {
  Env env;
  std::vector<xb::FieldSpec> old = {{"RADEK", 'N', 4, 0}, {"OZN", 'C', 6, 0}};
  // Both records have the key 10. They differ in OZN, but the tag does not look at that.
  std::vector<Row> rows = {{{Value::Number(10, 0), Value::Char("A")}}, {{Value::Number(10, 0), Value::Char("B")}}};
  make_table(env.data("VYSL1.dbf"), old, rows);
  make_table(env.data("MENY.dbf"), {{"MENA", 'C', 3, 0}},
             {{{Value::Char("EUR")}}, {{Value::Char("EUR")}}});
  EXPECT_EQ(env.run(1).failed, 0);
  // Building the statement tags with unique keys must not leave that setting on for the tables
  // that follow.
  EXPECT_FALSE(unique_keys());
  auto count_in = [&](const std::string& file, const std::string& tag) {
    xb::WorkArea& w = xb::session(1).use(env.data(file), "CNT");
    xb::set_order(w, tag);
    int n = 0;
    // Walking in tag order counts the keys the tag holds, not the records of the table. With a
    // unique tag the second record of an equal key is not reached.
    for (w.go_top(); !w.eof(); w.skip()) ++n;
    xb::session(1).close("CNT");
    return n;
  };
  // Uniqueness limits the tag alone: the table keeps both records although the tag shows one.
  EXPECT_EQ(visible(env.data("VYSL1.dbf")).size(), 2u);
  EXPECT_EQ(count_in("VYSL1.dbf", "RADEK"), 1);
  EXPECT_EQ(count_in("MENY.dbf", "MENA"), 2);
}

// One starting state and its expected result: old_flag and dobdb are written before the repair,
// while dsd3 is the value DSD3 must have afterwards.
struct DodCase {
  bool old_flag;
  double dobdb;
  double dsd3;
};

TEST(Oprava, CompanyRecordConversions) {
  // DSD3 starts at 21 in both cases. With DOBDB at 201501 it must become 10, with 201412 it must
  // become 0.
  for (const DodCase& c : {DodCase{true, 201501, 10}, DodCase{false, 201412, 0}}) {
    Env env;
    std::vector<xb::FieldSpec> specs;
    for (const xb::FieldSpec& f : dict_specs("DOD")) {
      // Leaving these six fields out gives the table its older form. The single flag DPOZNPO,
      // added after the loop, stands in for DPOZNPOP and DPOZNPOV.
      static const std::set<std::string> gone = {"DSD1A", "DSD1B", "DSD2A", "DSD2B", "DPOZNPOP", "DPOZNPOV"};
      if (!gone.count(f.name)) specs.push_back(f);
    }
    specs.push_back({"DPOZNPO", 'L', 1, 0});
    make_table(env.data("DOD.dbf"), specs, {{}});
    {
      xb::WorkArea& w = xb::session(1).use(env.data("DOD.dbf"), "X", {true});
      w.go_top();
      // The values are set by field name in the one blank record, so the test does not depend on
      // the order of the fields.
      w.replace("DPOZNPO", Value::Logical(c.old_flag));
      w.replace("DOBDB", Value::Number(c.dobdb, 0));
      w.replace("DOBDP", Value::Number(201412, 0));
      w.replace("DSD3", Value::Number(21, 2));
      xb::session(1).close("X");
    }
    EXPECT_EQ(env.run(1).failed, 0);
    auto d = visible(env.data("DOD.dbf"));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["VER_STRU"], "39");
    // The one old flag must end up in both new ones, whether it was set or not.
    EXPECT_EQ(d[0]["DPOZNPOP"], c.old_flag ? ".T." : ".F.");
    EXPECT_EQ(d[0]["DPOZNPOV"], c.old_flag ? ".T." : ".F.");
    // DSD1A and DSD2A did not exist before, so 14 and 20 are supplied by the conversion, while the
    // two B fields stay at zero.
    EXPECT_EQ(d[0]["DSD1A"], "14.00");
    EXPECT_EQ(d[0]["DSD2A"], "20.00");
    EXPECT_EQ(d[0]["DSD1B"], "0.00");
    EXPECT_EQ(d[0]["DSD2B"], "0.00");
    // Compared as a number, because the display text carries decimals: "10.00" against 10.
    EXPECT_EQ(std::stod(d[0]["DSD3"]), c.dsd3);
    EXPECT_EQ(d[0]["DOBDB"], std::to_string(int(c.dobdb)));
  }
}

TEST(Oprava, FilledProgramSettingsOnlyGetTheVersion) {
  Env env;
  // The four values are VERZE, K_VERZI, STRU_NAST and AKTUAL. The second row gives just the first,
  // so the rest of it is blank.
  make_table(env.dir + "/DATA_NAST/PRG_NAST.dbf", dict_specs("PRG_NAST"),
             {{{Value::Char("1.0"), Value::Logical(false), Value::Number(0, 0), Value::Number(1, 0)}},
              {{Value::Char("2.0")}}});
  EXPECT_EQ(env.run(0).failed, 0);
  auto p = visible(env.dir + "/DATA_NAST/PRG_NAST.dbf");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0]["STRU_NAST"], "1");
  // AKTUAL keeps its 1 and the address stays empty: the values given to a new record, such as
  // AKTUAL 2, must not overwrite settings that are already there.
  EXPECT_EQ(p[0]["AKTUAL"], "1");
  EXPECT_EQ(p[0]["EML_PRG"], "");
  // The version goes into the first record alone.
  EXPECT_EQ(p[1]["STRU_NAST"], "0");
}

TEST(Oprava, UndeclaredNameTouchesNothing) {
  Env env;
  // Names are matched with their case, so "meny" is refused although MENY is declared, and no file
  // appears under either spelling.
  EXPECT_FALSE(oprstru(env.qb(), "meny"));
  EXPECT_TRUE(env.has_message("SOUBORY: Soubor meny není deklarován !"));
  EXPECT_FALSE(xb::io::exists(env.data("meny.dbf")));
  EXPECT_FALSE(xb::io::exists(env.data("MENY.dbf")));
}

TEST(Oprava, ConfirmationNoRunsNothing) {
  Env env;
  xb::app_vars().set("lnoprava_struktur", Value::Number(1, 0));
  // The prepared answer is matched by a part of the question; the full text is compared at the
  // end.
  env.ui.answer("Přejete si opravit struktury", ui::kNo);
  EXPECT_FALSE(vseoprav(env.qb()).ran);
  env.ui.answer("Přejete si provést reindexaci", ui::kNo);
  EXPECT_FALSE(vseoprav(env.qb(), true).ran);
  // A refused reindexing must leave the repair type at 0, just as a finished one does.
  EXPECT_EQ(env.qb().opravtyp, 0);
  EXPECT_FALSE(xb::io::exists(env.data("MENY.dbf")));
  auto msgs = env.ui.messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], "Přejete si opravit struktury datových souborů ?\nS datovými soubory nesmí nikdo pracovat.");
}

TEST(Oprava, StopAtEveryStepOfTheRebuildLosesNoRecord) {
  const std::set<std::string> want = {"Německo", "Polsko"};
  // The bound is the last step, so a step added after it needs a new bound here. EXPECT_THROW also
  // proves that each step is really reached.
  for (int stop = 0; stop <= int(RebuildStep::kCopyRemoved); ++stop) {
    SCOPED_TRACE(stop);
    Env env;
    make_table(env.data("MENY.dbf"), old_meny_specs(), old_meny_rows());
    // The type does not derive from std::exception, so a handler for that class inside the repair
    // cannot swallow it.
    struct Stop {};
    set_rebuild_hook([stop](RebuildStep s) {
      if (int(s) == stop) throw Stop{};
    });
    EXPECT_THROW(oprstru(env.qb(), "MENY"), Stop);
    // The hook is removed before going on, because it would throw again at the same step. Session
    // 1 is closed as well, since the exception may have left tables open.
    set_rebuild_hook(nullptr);
    xb::session(1).close_all();
    EXPECT_EQ(countries(env.data("MENY.dbf")), want);
    // Going on from there finishes the job.
    EXPECT_TRUE(oprstru(env.qb(), "MENY"));
    xb::session(1).close_all();
    EXPECT_TRUE(table_matches(env.data("MENY.dbf"), *find_fieldset("MENY")));
    EXPECT_EQ(countries(env.data("MENY.dbf")), want);
  }
}

TEST(Oprava, FaultAtEveryMutatingCallLosesNoRecord) {
  const std::set<std::string> want = {"Německo", "Polsko"};
  int tried = 0;
  // The position moves up until the repair finishes with fewer than n calls; 399 is just a
  // ceiling. Odd positions get an I/O error, even ones a full disk.
  for (int64_t n = 1; n < 400; ++n) {
    SCOPED_TRACE(n);
    Env env;
    make_table(env.data("MENY.dbf"), old_meny_specs(), old_meny_rows());
    int64_t start = xb::io::mutating_calls();
    xb::io::inject_fault(n, n % 2 ? xb::io::Fault::IoError : xb::io::Fault::DiskFull);
    try {
      oprstru(env.qb(), "MENY");
    } catch (const std::exception&) {
      // Whatever escaped, the files must hold every record.
    }
    // Read before the second repair adds calls of its own. If a run makes 50 calls, n = 50 is a
    // hit and n = 51 is not.
    bool hit = xb::io::mutating_calls() - start >= n;
    xb::io::clear_fault();
    xb::session(1).close_all();
    EXPECT_EQ(countries(env.data("MENY.dbf")), want);
    EXPECT_TRUE(oprstru(env.qb(), "MENY"));
    xb::session(1).close_all();
    EXPECT_TRUE(table_matches(env.data("MENY.dbf"), *find_fieldset("MENY")));
    EXPECT_EQ(countries(env.data("MENY.dbf")), want);
    // The loop ends after the checks, so the first run that escaped the fault is verified too.
    if (!hit) break;
    ++tried;
  }
  EXPECT_GT(tried, 10);
}

TEST(Oprava, TableHeldByAnotherProcessIsReportedAndLeft) {
  Env env;
  make_table(env.data("MENY.dbf"), old_meny_specs(), old_meny_rows());
  // The raw bytes are kept, since comparing visible records would miss a changed header or a
  // rewritten deleted record.
  std::string before;
  {
    std::ifstream f(env.data("MENY.dbf"), std::ios::binary);
    before.assign(std::istreambuf_iterator<char>(f), {});
  }
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      auto t = xb::Table::open(env.data("MENY.dbf"), {true, false, {}});
      // The byte is sent after the exclusive open has succeeded, and the read then keeps the table
      // held until the parent has finished its run.
      char c = 'r';
      (void)!write(ready[1], &c, 1);
      (void)!read(done[0], &c, 1);
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // The whole list is run, so the test also sees that one refused table counts as one failure and
  // does not stop the others.
  RepairSummary s = env.run(1);
  (void)!write(done[1], "x", 1);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(s.failed, 1);
  EXPECT_TRUE(env.has_message("QB.USE: Nepodařilo se otevřít soubor  " + env.data("MENY.dbf")));
  std::string after;
  {
    std::ifstream f(env.data("MENY.dbf"), std::ios::binary);
    after.assign(std::istreambuf_iterator<char>(f), {});
  }
  EXPECT_EQ(after, before);
  EXPECT_TRUE(table_matches(env.data("KURSY.dbf"), *find_fieldset("KURSY")));  // the next one
}

TEST(Oprava, AppendAndZap) {
  Env env;
  make_table(env.data("NOVY.dbf"), {{"A", 'C', 3, 0}}, {{{Value::Char("x")}}});
  make_table(env.data("JINY.dbf"), {{"A", 'C', 3, 0}}, {{{Value::Char("y")}}});
  ASSERT_TRUE(env.qb().use("NOVY", "DATA\\NOVY", false, true));
  EXPECT_TRUE(append(env.qb()));
  // append() adds one blank record to the current table, here from 1 to 2.
  EXPECT_EQ(xb::session(1).find("NOVY")->reccount(), 2u);
  // An alias with no open table is refused with a message instead of falling back to the current
  // table.
  EXPECT_FALSE(append(env.qb(), "NIC"));
  EXPECT_TRUE(env.has_message("QB.APPEND: V oblasti NIC není otevřena žádná tabulka."));

  ASSERT_TRUE(env.qb().use("JINY", "DATA\\JINY", false, true));
  // The table to empty has to be the current one. NOVY is open but not selected, so it keeps its
  // two records.
  EXPECT_FALSE(env.qb().zap("novy"));  // JINY is current
  EXPECT_TRUE(env.has_message("QB.ZAP: Soubor NOVY nemohu vymazat ! "));
  EXPECT_EQ(xb::session(1).find("NOVY")->reccount(), 2u);
  xb::session(1).select("NOVY");
  // The name is compared without its outer blanks and without regard to case, so " novy " means
  // NOVY.
  EXPECT_TRUE(env.qb().zap(" novy "));
  EXPECT_EQ(xb::session(1).find("NOVY")->reccount(), 0u);
  // An argument that is not text cannot name a table, so the message shows a substitute word.
  EXPECT_FALSE(env.qb().zap(qb_class::Arg(5)));
  EXPECT_TRUE(env.has_message("QB.ZAP: Soubor NEZNAMÝ nemohu vymazat ! "));
}

TEST(Oprava, CommandLine) {
  Env env;
  // 2 is the exit code for a bad command line, here an unknown option and below a folder that does
  // not exist; 0 means the repair succeeded.
  EXPECT_EQ(run_repair({"--bogus"}, env.ui), 2);
  EXPECT_EQ(run_repair({"--data", "DATA", "--settings", "DATA_NAST", "--reindex"}, env.ui), 0);
  EXPECT_TRUE(table_matches(env.dir + "/DATA_NAST/FIRMY.dbf", *find_fieldset("FIRMY")));
  EXPECT_TRUE(table_matches(env.data("KNIHA.dbf"), *find_fieldset("KNIHA")));
  EXPECT_EQ(env.qb().opravtyp, 0);
  // A folder given by name that is not there is refused, and not made.
  EXPECT_EQ(run_repair({"--data", "DATAA"}, env.ui), 2);
  EXPECT_FALSE(fs::exists(env.dir + "/DATAA"));
}

// An index that no longer agrees with its table is found and rebuilt.
TEST(Oprava, IndexThatDisagreesWithItsTableIsRebuilt) {
  Env env;
  // Creates an empty MENY with its tags, so the record added next is the sole difference between
  // table and index.
  ASSERT_TRUE(oprstru(env.qb(), "MENY"));
  xb::session(1).close_all();
  {
    // A record the index does not learn of (written by a program without it).
    auto t = xb::Table::open(env.data("MENY.dbf"), {true, false, {}});
    std::string rec = t->blank_record();
    t->set(rec.data(), t->field_index("MENA"), Value::Char("EUR"));
    t->append_record(rec.data());
    t->flush();
  }
  {
    xb::WorkArea& w = qb_class::current_session().use(env.data("MENY.dbf"), "MCHECK");
    // The complaint gives the number of records the index has keys for, which is compared with the
    // table.
    EXPECT_NE(xb::check_index(w).find("keys for 1 records"), std::string::npos) << xb::check_index(w);
    qb_class::current_session().close("MCHECK");
  }
  std::vector<std::string> done;
  ASSERT_TRUE(oprstru(env.qb(), "MENY", false, &done));
  xb::session(1).close_all();
  // The structure already matched and no reindexing was asked for, so this single entry shows that
  // the disagreement alone caused the index to be built again.
  EXPECT_EQ(done, std::vector<std::string>{"DATA\\MENY: index obnoven (neodpovídal tabulce)"});
  xb::WorkArea& w = qb_class::current_session().use(env.data("MENY.dbf"), "MCHECK");
  EXPECT_EQ(xb::check_index(w), "");
  qb_class::current_session().close("MCHECK");
  // A sound index is left alone.
  done.clear();
  ASSERT_TRUE(oprstru(env.qb(), "MENY", false, &done));
  EXPECT_TRUE(done.empty());
}

// A rebuild that fails names its cause: a full disk at each call of it.
TEST(Oprava, FailedRebuildNamesTheCause) {
  int failures = 0;
  for (int64_t n = 1; n < 200; ++n) {
    SCOPED_TRACE(n);
    Env env;
    make_table(env.data("MENY.dbf"), old_meny_specs(), old_meny_rows());
    int64_t start = xb::io::mutating_calls();
    xb::io::inject_fault(n, xb::io::Fault::DiskFull);
    // No try block here: with a full disk at any of these calls the repair has to return instead
    // of throwing, and tell the user through messages.
    bool ok = oprstru(env.qb(), "MENY");
    bool hit = xb::io::mutating_calls() - start >= n;
    xb::io::clear_fault();
    for (const std::string& m : env.ui.messages()) {
      // rfind() with position 0 tests for a prefix. Messages with neither of these two beginnings
      // are skipped, so they need not name the cause.
      if (m.rfind("Nemohu opravit strukturu souboru", 0) != 0 && m.rfind("Nenašel jsem popis", 0) != 0) continue;
      // Counts messages, not runs. The check after the loop makes sure that enough of them were
      // really examined.
      ++failures;
      EXPECT_NE(m.find("Není dost místa na disku."), std::string::npos) << m;
    }
    (void)ok;
    if (!hit) break;
  }
  EXPECT_GT(failures, 3);
}

}  // namespace
}  // namespace soubory

namespace soubory {
namespace {

// Memos of the large-table rebuild: empty, short, over a block, and big.
std::string rebuild_memo(uint32_t i, int k) {
  // The lengths follow from the row. For k = 0 they are 0 or 20 to 319, for k = 1 they are 0 or 60
  // to 1559. For k = 2 they are 0 to 4, except in rows 9, 4009, 8009 and so on, which get over
  // 300000 bytes.
  size_t len = k == 0 ? (i % 4 == 0 ? 0 : 20 + i % 300) : k == 1 ? (i % 3 == 0 ? 0 : 60 + (i * 7) % 1500)
                                                                 : (i % 4000 == 9 ? 300000 + i : i % 5);
  std::string s = "m" + std::to_string(i) + "/" + std::to_string(k) + " ";
  while (s.size() < len) s += char('a' + (s.size() * 7 + i) % 26);
  // Cuts the text where the prefix is longer than the wanted length: row 12 with k = 2 has length
  // 2 and gives "m1".
  s.resize(len, 'x');
  // The letter takes two bytes in UTF-8, so it replaces two and the length stays the same. It puts
  // a character outside ASCII at the very end, where a cut memo would show.
  if (len > 30) s.replace(len - 2, 2, "ř");
  return s;
}

}  // namespace

// A table of many batches with three memo fields, rebuilt for a changed
// field: every memo of every record kept is the same afterwards.
TEST(Oprava, RebuildOfALargeTableKeepsEveryMemo) {
  Env env;
  std::vector<xb::FieldSpec> specs = dict_specs("OPISY");
  int ozal = -1;
  for (size_t i = 0; i < specs.size(); ++i)
    if (specs[i].name == "OZAL") ozal = int(i);
  ASSERT_GE(ozal, 0);
  // The dictionary has a number here, so this one field is enough to force a rebuild of the whole
  // table.
  specs[size_t(ozal)] = {"OZAL", 'C', 12, 0};  // was a number
  const std::string path = env.data("OPISY.dbf");
  const uint32_t rows = 20000;
  const char* memos[3] = {"OZBOZI", "ODFA1", "ODFAP1"};
  xb::create_table(path, specs);
  {
    auto t = xb::Table::open(path, {true, false, {}});
    int id = t->field_index("ID"), mf[3];
    for (int k = 0; k < 3; ++k) ASSERT_GE(mf[k] = t->field_index(memos[k]), 0);
    const size_t rl = size_t(t->record_length());
    std::string buf;
    // Eight batches of 2500 rows make the 20000. Records are joined in memory, but each memo is
    // stored as its record is prepared.
    for (uint32_t r = 0; r < rows; r += 2500) {
      buf.clear();
      for (uint32_t i = r; i < r + 2500; ++i) {
        std::string rec = t->blank_record();
        // Rows 4, 17, 30 and so on are marked deleted and must be missing afterwards. The rows
        // with the huge memos are not among them.
        if (i % 13 == 4) rec[0] = '*';
        t->set(rec.data(), id, Value::Char(std::to_string(i)));
        // Row 1007 gets the text "7.50", which the rebuild has to turn into the number 7.5.
        t->set(rec.data(), t->field_index("OZAL"), Value::Char(std::to_string(i % 1000) + ".50"));
        for (int k = 0; k < 3; ++k)
          if (std::string m = rebuild_memo(i, k); !m.empty()) t->set_memo(rec.data(), mf[k], m);
        buf.append(rec.data(), rl);
      }
      t->append_raw(buf.data(), 2500);
    }
    t->flush();
  }
  ASSERT_TRUE(oprstru(env.qb(), "OPISY")) << ::testing::PrintToString(env.ui.messages()) << env.log();
  xb::session(1).close_all();
  EXPECT_TRUE(table_matches(path, *find_fieldset("OPISY")));

  auto t = xb::Table::open(path, {false, true, {}});
  std::string rec(size_t(t->record_length()), '\0');
  uint32_t i = 0, bad = 0;
  // r counts records of the rebuilt table and i the rows written above. Record 5 is row 5, because
  // row 4 was deleted and is stepped over. Deleted rows are 13 apart, so one step is enough.
  for (uint32_t r = 1; r <= t->record_count(); ++r, ++i) {
    if (i % 13 == 4) ++i;
    t->read_record(r, rec.data());
    // This stops the test at the first mismatch, because a lost or extra record would shift all
    // the rows after it.
    ASSERT_EQ(trim(t->get(rec.data(), t->field_index("ID")).str), std::to_string(i)) << "record " << r;
    EXPECT_EQ(t->get(rec.data(), t->field_index("OZAL")).as_double(), (i % 1000) + 0.5);
    // The expected text is computed again from the row number, so nothing has to be kept from the
    // writing phase. At most five differences are reported singly; `bad` counts them all.
    for (int k = 0; k < 3; ++k)
      if (t->memo_text(rec.data(), t->field_index(memos[k])) != rebuild_memo(i, k) && ++bad <= 5)
        ADD_FAILURE() << memos[k] << " of record " << r << " differs";
  }
  // Reaching 20000 proves that no row is missing at the end. It works out because the last row,
  // 19999, is not a deleted one.
  EXPECT_EQ(i, rows);
  EXPECT_EQ(bad, 0u);
}

}  // namespace soubory
