// The document step: cash, bank and invoice documents carried into the new
// year with their IDs, and the journal lines re-linked through KODYP.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/memvars.h"
#include "engine/session.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"
#include "soubory/dictionary.h"
#include "soubory/soubory.h"
#include "yearmove/documents.h"
#include "yearmove/prevod.h"
#include "yearmove/steps.h"

namespace {

namespace fs = std::filesystem;
using xb::Value;
using Row = std::map<std::string, Value>;

Value C(const std::string& s) { return Value::Char(s); }
Value N(double d) { return Value::Number(d); }
Value L(bool b) { return Value::Logical(b); }

// Throws on an unknown name. A gtest ASSERT cannot be used here, since it needs a function that
// returns void.
std::vector<xb::FieldSpec> specs_of(const char* fieldset) {
  const soubory::FieldSet* fs = soubory::find_fieldset(fieldset);
  if (!fs) throw std::runtime_error(std::string("no field set ") + fieldset);
  return soubory::table_structure(*fs);
}

// A table of the field set (plus extra fields) holding the rows; rows with
// "_del" set are marked deleted.
void make_table(const std::string& path, const char* fieldset, const std::vector<Row>& rows,
                const std::vector<xb::FieldSpec>& extra = {}) {
  // Extra fields go after those of the set, so the positions of the regular fields do not change.
  auto specs = specs_of(fieldset);
  specs.insert(specs.end(), extra.begin(), extra.end());
  xb::create_table(path, specs);
  xb::OpenOptions o;
  o.exclusive = true;
  auto t = xb::Table::open(path, o);
  for (const auto& row : rows) {
    std::string rec = t->blank_record();
    for (const auto& [name, v] : row) {
      if (name == "_del") continue;
      // The index is checked before use, so a misspelt field in a test row stops the test instead
      // of writing somewhere else in the record.
      int i = t->field_index(name);
      if (i < 0) throw std::runtime_error("no field " + name);
      t->set(rec.data(), i, v);
    }
    // The first byte of a DBF record is its deletion mark. The value under "_del" is not looked
    // at, its presence is enough.
    if (row.count("_del")) rec[0] = '*';
    t->append_record(rec.data());
  }
  t->flush();
  t->close();
}

// The visible rows of a table as values by field name, in physical order.
std::vector<Row> read_rows(const std::string& path) {
  // Opened read-only, so looking at a result cannot change it.
  xb::OpenOptions o;
  o.read_only = true;
  auto t = xb::Table::open(path, o);
  std::vector<Row> r;
  std::string rec(size_t(t->record_length()), '\0');
  // Record numbers start at 1 and the last one equals the record count.
  for (uint32_t n = 1; n <= t->record_count(); ++n) {
    t->read_record(n, rec.data());
    if (xb::Table::is_deleted(rec.data())) continue;
    Row row;
    for (int i = 0; i < t->field_count(); ++i) row[t->fields()[size_t(i)].name] = t->get(rec.data(), i);
    r.push_back(row);
  }
  return r;
}

// Character fields are padded with blanks to their full width, so the padding is cut before
// comparing. A field that is absent throws.
std::string txt(const Row& r, const char* f) {
  std::string s = r.at(f).str;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
double num(const Row& r, const char* f) { return r.at(f).as_double(); }
bool flag(const Row& r, const char* f) { return r.at(f).logical(); }

// A new ID is the letter of the agenda followed by a name from unique_name, eleven characters in
// all. IDs such as PKEEP000001 have the same length but no underscore in second place, so they
// cannot pass for new ones.
bool is_new_id(const std::string& id, char letter) {
  return std::regex_match(id, std::regex(std::string(1, letter) + "_[0-9A-Z]{9}"));
}

// A working folder with the new year's DATA and the previous year's
// OLD\DATA, the application object over a scripted UI, and the run.
struct Env {
  Env() {
    std::string tmpl = (fs::temp_directory_path() / "ym_dokl_XXXXXX").string();
    // mkdtemp writes the final name into the string itself, which is why dir is copied from it
    // afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    fs::create_directories(dir + "/DATA");
    fs::create_directories(dir + "/OLD/DATA");
    // Sessions and variables belong to the whole process, so whatever an earlier test left behind
    // is released before the application object is made.
    for (int i = 1; i <= 8; ++i) xb::release_session(i);
    qb_class::set_datasession(1);
    xb::app_vars().clear();
    app = std::make_unique<qb_class::App>(ui, dir);
    xb::session(1).set_deleted(true);
    auto& v = xb::app_vars();
    // The folders and the first period must be set before resolve(), which works them out for the
    // run.
    v.set("dir_s", C("OLD\\DATA\\"));
    v.set("dir_n", C("DATA\\"));
    v.set("nobdobi", Value::Number(201501, 0));
    run = std::make_unique<ym::Run>(ym::Run{app->qb(), v, report});
    run->resolve();
    // Sets up the key table that the document steps use to link journal lines, so it comes before
    // any of them.
    ym::step_kodyp(*run);
  }
  // Tables are closed first and the folder is removed last. The error code keeps remove_all from
  // throwing out of the destructor.
  ~Env() {
    xb::session(1).close_all();
    app.reset();
    for (int i = 1; i <= 8; ++i) xb::release_session(i);
    xb::app_vars().clear();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string old_(const std::string& t) const { return dir + "/OLD/DATA/" + t + ".dbf"; }
  std::string new_(const std::string& t) const { return dir + "/DATA/" + t + ".dbf"; }
  std::vector<std::string> messages() const { return ui.messages(); }
  // Compares the whole text, so the blanks before a count in a message matter.
  bool shown(const std::string& text) const {
    for (const auto& m : ui.messages())
      if (m == text) return true;
    return false;
  }

  std::string dir;
  ui::ScriptedUi ui;
  std::unique_ptr<qb_class::App> app;
  ym::Report report;
  std::unique_ptr<ym::Run> run;
};

// Extra fields that let a journal line without DID find its document.
const std::vector<xb::FieldSpec> kJournalKey = {{"DOBDOBI", 'N', 6, 0}, {"DDRUH", 'C', 2, 0}, {"DINTCIS", 'N', 10, 0}};

// The period, the desk and the number form the key by which a journal line finds the document. An
// empty id asks the step to make a new one. The row is settled by default, with both flags set and
// no remainder, so a test that wants the warning has to clear them.
Row cash(const std::string& id, double obd, const std::string& desk, double cvu, double in, double out,
         const std::string& typ = "U") {
  return {{"ID", C(id)},     {"OBDPO", N(obd)},  {"OZNPO", C(desk)}, {"CVUPO", N(cvu)}, {"CASPOP", N(in)},
          {"CASPOV", N(out)}, {"TYPPO", C(typ)}, {"ZRUPO", L(true)}, {"STAPO", L(true)}, {"ZBYPO", N(0)}};
}

// An empty did leaves the line to be linked by its key, and a filled one is expected to stay as it
// is.
Row line(double obd, const std::string& dtyp, const std::string& did, const std::string& note,
         const std::string& styp = "") {
  return {{"OBDOBI", N(obd)}, {"DTYP", C(dtyp)}, {"DID", C(did)}, {"POZN", C(note)}, {"STYP", C(styp)}};
}
// Works on its own copy of the line. The table must be made with kJournalKey, otherwise make_table
// throws because these three fields do not exist.
Row keyed(Row r, double dobd, const std::string& ddruh, double dint) {
  r["DOBDOBI"] = N(dobd);
  r["DDRUH"] = C(ddruh);
  r["DINTCIS"] = N(dint);
  return r;
}

// The key table after it grew many times: each key finds the ID of its first
// row, an equal key added later changes nothing, a key it lacks (a prefix of
// one it holds too) finds nothing.
TEST(KeyTable, FirstRowOfEachKeyAfterManyRows) {
  ym::doc::KeyTable k;
  // Seeking in a table that has no rows yet is allowed and finds nothing.
  EXPECT_FALSE(k.seek("FO").has_value());
  // Sixteen characters: the type, a period from 201501 to 201512, AB and the number. As i itself
  // is part of the key, no two of the first n keys are equal.
  auto key = [](int i) {
    std::string s = i % 2 ? "FD" : "FO";
    ym::doc::put_number(s, 201501 + i % 12, 6, true);
    s += "AB";
    ym::doc::put_number(s, i, 6, false);
    return s;
  };
  const int n = 200000;
  for (int i = 0; i < n; ++i) k.add(key(i), "O" + std::to_string(i));
  // Adds every seventh key a second time, 28572 rows for n = 200000. The loop below would read
  // "again" if a later row replaced the first.
  for (int i = 0; i < n; i += 7) k.add(key(i), "again");
  k.add("", "empty");
  // Repeated keys count as rows too: 200000 + 28572 + 1 for the empty key = 228573.
  EXPECT_EQ(k.rows(), uint64_t(n + (n + 6) / 7 + 1));
  for (int i = 0; i < n; ++i) {
    auto id = k.seek(key(i));
    ASSERT_TRUE(id.has_value()) << key(i);
    ASSERT_EQ(*id, "O" + std::to_string(i));
  }
  EXPECT_EQ(k.seek("").value_or("-"), "empty");
  EXPECT_FALSE(k.seek(key(n)).has_value());
  // One character short of a stored key. A seek that accepted partial matches would find a row
  // here.
  EXPECT_FALSE(k.seek(key(1).substr(0, 15)).has_value());
  k.close();
  // After close() the table reports that it is not open, and a seek still answers with nothing
  // instead of failing.
  EXPECT_FALSE(k.open());
  EXPECT_FALSE(k.seek(key(1)).has_value());
}

// A period or a number of a document rounds as llround does, halves and the
// doubles next to them, near and past 2^52, included.
TEST(KeyParts, WholeRoundsAsLlround) {
  // The value just below 0.5 catches rounding done by adding 0.5 and cutting: that sum is already
  // 1.0 in a double, while llround gives 0. Halves go away from zero, so 2.5 gives 3 and -1.5
  // gives -2. From 2^52 upwards a double has no fraction left, and adding 0.5 could itself change
  // the number.
  const double cases[] = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, 0.49999999999999994, -0.49999999999999994,
                          201501.0, 201500.99999999997, 123456.5, 1e15 + 0.5, 4503599627370495.5,
                          -4503599627370495.5, 4503599627370496.0, 9007199254740993.0, -1e18};
  for (double v : cases) EXPECT_EQ(ym::doc::whole(v), int64_t(std::llround(v))) << v;
}

TEST(UniqueName, DistinctOverManyFastCallsAndWellFormed) {
  std::set<std::string> seen;
  // Calls in a tight loop can fall within one tick of a clock, so names taken from the time alone
  // would repeat here.
  for (int i = 0; i < 200000; ++i) {
    std::string n = ym::unique_name();
    ASSERT_EQ(n.size(), 10u);
    ASSERT_TRUE(seen.insert(n).second) << "repeated " << n;
  }
  // The set is sorted, so this checks the characters of its smallest name. The length of each name
  // was checked in the loop.
  EXPECT_TRUE(std::regex_match(*seen.begin(), std::regex("_[0-9A-Z]{9}")));
}

TEST(Cash, CarriesNewPeriodsKeepsOwnRowsAndLinksJournal) {
  Env e;
  // Lies before 201501 and has both flags cleared: it must raise the warning about unbooked
  // payments but is not carried.
  Row open_old = cash("", 201412, "P1", 7, 100, 0);
  open_old["ZRUPO"] = L(false);
  open_old["STAPO"] = L(false);
  // Type F with 500 in and 120 out, and 20 and 5 in the second pair of amounts. The remainders
  // expected below are the differences, 380 and 15.
  Row paid_f = cash("", 201501, "P1", 1234567, 500, 120, "F");
  paid_f["CASPOPM"] = N(20);
  paid_f["CASPOVM"] = N(5);
  paid_f["ZRUPO"] = L(true);
  Row deleted = cash("", 201502, "P1", 9, 1, 0);
  deleted["_del"] = L(true);
  make_table(e.old_("POKLADNA"), "POKLADNA",
             {open_old,                                   // old period, unbooked: warning only
              paid_f,                                     // receipt against an invoice, number above 999999
              cash("", 201501, "P1", 234567, 0, 80),      // payment out
              cash("PKEEP000001", 201502, "P2", 3, 10, 0),  // keeps its ID
              deleted});
  // Of the new year's own rows, the one for 201501 is kept behind the carried ones. The one for
  // 201412 is before the first period and goes away.
  make_table(e.new_("POKLADNA"), "POKLADNA",
             {cash("PNEW0000001", 201501, "P1", 1, 5, 0), cash("PNEW0000002", 201412, "P1", 2, 5, 0)});

  // Seven old lines, of which four are carried. The line with STYP FD stays out although its DTYP
  // is PP, as do the old period and the FO line. The line for number 999 is carried too, but finds
  // no document.
  make_table(e.old_("HLAKNIF"), "HLAKNIF",
             {keyed(line(201501, "PP", "", "receipt"), 201501, "P1", 1234567),
              keyed(line(201501, "PV", "", "payout"), 201501, "P1", 234567),
              keyed(line(201501, "PV", "", "no such doc"), 201501, "P1", 999),
              line(201501, "PP", "XOWN0000001", "own id"),
              line(201501, "PP", "", "against invoice", "FD"),
              line(201412, "PP", "", "old period"),
              line(201501, "FO", "", "invoice line")},
             kJournalKey);
  make_table(e.new_("HLAKNIF"), "HLAKNIF", {line(201501, "ID", "INT00000001", "new year's own")});

  ASSERT_TRUE(ym::step_cash(*e.run));

  auto docs = read_rows(e.new_("POKLADNA"));
  ASSERT_EQ(docs.size(), 4u);  // three carried, one own row of the new periods
  EXPECT_EQ(num(docs[0], "CVUPO"), 1234567);
  EXPECT_EQ(num(docs[1], "CVUPO"), 234567);
  // A document that already has an ID keeps it, so journal lines that name it stay valid.
  EXPECT_EQ(txt(docs[2], "ID"), "PKEEP000001");
  EXPECT_EQ(txt(docs[3], "ID"), "PNEW0000001");
  EXPECT_TRUE(is_new_id(txt(docs[0], "ID"), 'P')) << txt(docs[0], "ID");
  EXPECT_TRUE(is_new_id(txt(docs[1], "ID"), 'P'));
  EXPECT_NE(txt(docs[0], "ID"), txt(docs[1], "ID"));
  // The invoice movement's remainder is reset; other rows keep theirs.
  EXPECT_EQ(num(docs[0], "ZBYPO"), 380);
  EXPECT_EQ(num(docs[0], "ZBYPOM"), 15);
  // The flag was set in the old row, so the reset clears it together with the new remainder.
  EXPECT_FALSE(flag(docs[0], "ZRUPO"));
  EXPECT_EQ(num(docs[1], "ZBYPO"), 0);
  EXPECT_TRUE(flag(docs[1], "ZRUPO"));

  auto lines = read_rows(e.new_("HLAKNIF"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(txt(lines[0], "DID"), txt(docs[0], "ID"));  // above 999999, written in full
  // The last six digits of 1234567 are 234567, so a number cut to six places would link both lines
  // to one document.
  EXPECT_EQ(txt(lines[1], "DID"), txt(docs[1], "ID"));  // not confused with 1234567
  EXPECT_EQ(txt(lines[2], "POZN"), "no such doc");
  EXPECT_EQ(txt(lines[2], "DID"), "");
  EXPECT_EQ(txt(lines[3], "DID"), "XOWN0000001");
  EXPECT_EQ(txt(lines[4], "POZN"), "new year's own");

  EXPECT_TRUE(e.shown("V pokladně jsou nazaúčtované platby a neproběhla záverka !"));
  // The one error is the line for number 999. The line with its own ID needs no lookup and is not
  // counted.
  EXPECT_TRUE(e.shown("Počet chyb při doplnění ID v zaúčtování v pokladně     1."));
  EXPECT_EQ(xb::app_vars().get_num("pocchyb"), 1);
  // Work files stay in the working folder.
  EXPECT_EQ(read_rows(e.dir + "/pokl20.dbf").size(), 1u);
  EXPECT_EQ(read_rows(e.dir + "/hk_20.dbf").size(), 1u);
  std::string rep = e.report.text();
  EXPECT_NE(rep.find("POKLADNA: přečteno 4, převedeno 3, vyřazeno 1"), std::string::npos) << rep;
  EXPECT_NE(rep.find("řádky zaúčtování nepropojené (v pokladně): 1"), std::string::npos) << rep;
}

// A failure at any file call of the cash step leaves the new year's own rows
// of the new periods in POKLADNA and HLAKNIF (put back from the work files
// when the table had been emptied), and the operator is told.
TEST(Cash, AFailureWhileRefillingPutsTheNewYearsRowsBack) {
  bool put_back = false;
  // Moves the fault one file call further on each pass, until the step finishes without reaching
  // it. Each pass builds a fresh folder, so no damage carries over.
  for (int nth = 1; nth <= 80; ++nth) {
    SCOPED_TRACE(nth);
    Env e;
    make_table(e.old_("POKLADNA"), "POKLADNA",
               {cash("", 201501, "P1", 11, 5, 0), cash("", 201502, "P1", 12, 0, 7), cash("", 201412, "P1", 13, 1, 0)});
    make_table(e.new_("POKLADNA"), "POKLADNA", {cash("PNEW0000001", 201501, "P1", 1, 5, 0)});
    make_table(e.old_("HLAKNIF"), "HLAKNIF",
               {keyed(line(201501, "PP", "", "receipt"), 201501, "P1", 11), line(201501, "PV", "", "payout")},
               kJournalKey);
    make_table(e.new_("HLAKNIF"), "HLAKNIF", {line(201501, "ID", "INT00000001", "new year's own")});
    // Set only after the tables are made, so the count starts with the file calls of the step
    // itself.
    xb::io::inject_fault(nth, xb::io::Fault::DiskFull);
    bool ok = ym::step_cash(*e.run);
    // Read before clear_fault(), which would otherwise wipe out the answer. The fault must then be
    // cleared before the tables are read, or it could strike the checks themselves.
    const bool fired = !xb::io::fault_pending();
    xb::io::clear_fault();
    xb::session(1).close_all();
    // The step made fewer than nth file calls, so it ran undisturbed: it has to succeed, and a
    // larger nth would test nothing new.
    if (!fired) {
      EXPECT_TRUE(ok);
      break;
    }
    auto has = [](const std::vector<Row>& rows, const char* field, const std::string& value) {
      for (const Row& r : rows)
        if (txt(r, field) == value) return true;
      return false;
    };
    // Holds for each fault position, whether it struck before the table was emptied, during the
    // refill or afterwards.
    EXPECT_TRUE(has(read_rows(e.new_("POKLADNA")), "ID", "PNEW0000001"));
    EXPECT_TRUE(has(read_rows(e.new_("HLAKNIF")), "DID", "INT00000001"));
    // The message about restored rows is due only when a table had already been emptied, so it is
    // gathered over the passes and required once at the end.
    for (const std::string& m : e.messages()) put_back |= m.find("byly obnoveny z") != std::string::npos;
  }
  EXPECT_TRUE(put_back);
}

TEST(Cash, JournalWithoutKeyFieldsCountsEmptyIdsAndNoWarningWhenSettled) {
  Env e;
  make_table(e.old_("POKLADNA"), "POKLADNA", {cash("", 201501, "P1", 1, 10, 0)});
  make_table(e.new_("POKLADNA"), "POKLADNA", {});
  // Made without kJournalKey, so lines with an empty DID cannot be looked up. They are still
  // carried, the step succeeds, and both are counted as errors, while P_OWN stays.
  make_table(e.old_("HLAKNIF"), "HLAKNIF",
             {line(201501, "PP", "", "a"), line(201501, "PP", "", "b"), line(201501, "PV", "P_OWN", "c")});
  make_table(e.new_("HLAKNIF"), "HLAKNIF", {});
  ASSERT_TRUE(ym::step_cash(*e.run));
  auto lines = read_rows(e.new_("HLAKNIF"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(txt(lines[0], "DID"), "");
  EXPECT_EQ(txt(lines[2], "DID"), "P_OWN");
  EXPECT_TRUE(e.shown("Počet chyb při doplnění ID v zaúčtování v pokladně     2."));
  // The only document has both flags set by cash(), so there is nothing to warn about.
  EXPECT_FALSE(e.shown("V pokladně jsou nazaúčtované platby a neproběhla záverka !"));
}

// Only the old POKLADNA exists. The step has to answer false and leave the open error as the last
// message, not let an exception out.
TEST(Cash, MissingTableEndsTheRun) {
  Env e;
  make_table(e.old_("POKLADNA"), "POKLADNA", {cash("", 201501, "P1", 1, 10, 0)});
  EXPECT_FALSE(ym::step_cash(*e.run));
  auto m = e.messages();
  ASSERT_FALSE(m.empty());
  EXPECT_NE(m.back().find("QB.USE: Nepodařilo se otevřít soubor"), std::string::npos) << m.back();
}

TEST(Bank, ResetsRemaindersAndKeepsOwnRowsOfNewPeriods) {
  Env e;
  // The remainder of 1 and the set flag are deliberately wrong for these amounts, so a row that
  // was reset can be told from one that was not. The second amount is a tenth of the first.
  auto pay = [](const std::string& id, double obd, double amount, double cvu) {
    return Row{{"ID", C(id)},          {"OBDPL", N(obd)},   {"BANPL", C("B1")}, {"CVUPL", N(cvu)},
               {"CASPL", N(amount)},   {"CASPLM", N(amount / 10)}, {"ZBYPL", N(1)}, {"ZRUPL", L(true)}};
  };
  make_table(e.old_("PLATBY"), "PLATBY", {pay("", 201412, 50, 1), pay("", 201501, -70, 2), pay("", 201502, 30, 3)});
  make_table(e.new_("PLATBY"), "PLATBY", {pay("BOWN0000001", 201412, 1, 9), pay("BOWN0000002", 201503, 2, 9)});
  // Runs with no HLAKNIF in either folder, so the bank step must manage without the journal.
  ASSERT_TRUE(ym::step_bank(*e.run));
  auto rows = read_rows(e.new_("PLATBY"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(num(rows[0], "CASPL"), -70);
  // The remainder takes the sign of the payment: an outgoing -70 stays -70, and its second amount
  // is -7.
  EXPECT_EQ(num(rows[0], "ZBYPL"), -70);
  EXPECT_EQ(num(rows[0], "ZBYPLM"), -7);
  EXPECT_FALSE(flag(rows[0], "ZRUPL"));
  EXPECT_EQ(num(rows[1], "ZBYPL"), 30);
  EXPECT_TRUE(is_new_id(txt(rows[0], "ID"), 'B'));
  EXPECT_EQ(txt(rows[2], "ID"), "BOWN0000002");
  EXPECT_EQ(num(rows[2], "ZBYPL"), 1);  // kept rows of the new year are not reset
}

// The type, period and number are what journal lines point at. The second amounts are the first
// ones divided by 25, and the invoice counts as booked unless a test clears ZUCFA.
Row invoice(const std::string& id, const std::string& sme, const std::string& dru, double obd, double sbo,
            double cas, double zby, bool zru) {
  return {{"ID", C(id)},     {"SMEFA", C(sme)}, {"DRUFA", C(dru)}, {"OBDFA", N(obd)},   {"SBOFA", N(sbo)},
          {"CASFA", N(cas)}, {"ZBYFA", N(zby)}, {"ZRUFA", L(zru)}, {"ZUCFA", L(true)}, {"CASMFA", N(cas / 25)},
          {"ZBYFAM", N(zby / 25)}};
}

TEST(Invoices, CarriesOpenAndNewPeriodInvoicesAndLinksJournal) {
  Env e;
  // Settled and from an old period, so it is not carried, but its cleared ZUCFA must still raise
  // the warning.
  Row unbooked = invoice("", "D", "D1", 201411, 5, 100, 0, true);
  unbooked["ZUCFA"] = L(false);
  unbooked["AD1FA"] = C("unbooked, settled");
  // Settled like invoice 2, which stays behind. DDPRIZ and the period 201501 in DDOBDFA are what
  // bring this one over.
  Row vat = invoice("", "O", "O1", 201412, 6, 300, 0, true);
  vat["DDPRIZ"] = N(1);
  vat["DDOBDFA"] = N(201501);
  // Also settled and from an old period, yet carried. It differs from invoice 2 by its negative
  // amount and by DOBROPIS.
  Row credit = invoice("", "O", "O1", 201412, 7, -40, 0, true);
  credit["DOBROPIS"] = N(1);
  Row open_one = invoice("", "D", "D1", 201410, 1, 1000, 400, false);
  open_one["UCTFA"] = C("123456-789/0600");  // the old written form: converted as carried
  make_table(e.old_("FAKTURY"), "FAKTURY",
             {open_one,                                             // open: carried, booked
              invoice("", "O", "O1", 201410, 2, 500, 0, true),      // settled: stays behind
              invoice("", "O", "O1", 201501, 3, 800, 800, false),   // new period
              unbooked,                                            // warning only
              vat,                                                 // paid, in a VAT return of the new year
              credit,                                              // unverified credit note
              invoice("", "O", "O1", 201501, 3, 900, 900, false)},  // same natural key as the third
             {});
  // Starts with 10 left of 250 and the flag set, so the reset to the full amount is visible.
  Row own = invoice("OOWN0000001", "O", "O2", 201502, 1, 250, 10, true);
  make_table(e.new_("FAKTURY"), "FAKTURY", {own, invoice("OOWN0000002", "O", "O2", 201412, 2, 1, 1, false)});
  // The third line points at an invoice that was entered in the new year, so the keys must cover
  // the new year's own rows as well as the carried ones.
  make_table(e.old_("HLAKNIF"), "HLAKNIF",
             {keyed(line(201501, "FO", "", "to the first of two"), 201501, "O1", 3),
              keyed(line(201501, "FD", "", "open one"), 201410, "D1", 1),
              keyed(line(201501, "FO", "", "own new-year invoice"), 201502, "O2", 1),
              keyed(line(201501, "PV", "", "cash line"), 201501, "P1", 1)},
             kJournalKey);
  make_table(e.new_("HLAKNIF"), "HLAKNIF", {});

  ASSERT_TRUE(ym::step_invoices(*e.run));
  EXPECT_TRUE(e.shown("Ve fakturách jsou nezaúčtované faktury !"));

  auto rows = read_rows(e.new_("FAKTURY"));
  ASSERT_EQ(rows.size(), 6u);
  std::vector<double> sbo;
  for (auto& r : rows) sbo.push_back(num(r, "SBOFA"));
  // Carried invoices come first in their old order: 1, 3, 6, 7 and the second 3. The new year's
  // own number 1 closes the list, while 2 and 5 stay behind.
  EXPECT_EQ(sbo, (std::vector<double>{1, 3, 6, 7, 3, 1}));
  // Old open invoice: booked, start-of-year remainder.
  EXPECT_TRUE(flag(rows[0], "ZUCFA"));
  // The open remainder of 400 is also kept as the one at the start of the year, and 400 / 25 = 16
  // in the second amount.
  EXPECT_EQ(num(rows[0], "ZBYFAR"), 400);
  EXPECT_EQ(num(rows[0], "ZBYFARM"), 16);
  EXPECT_FALSE(flag(rows[0], "ZRUFA"));
  EXPECT_TRUE(is_new_id(txt(rows[0], "ID"), 'D'));
  // The dash inside the account number is taken out, and the part after the slash stays.
  EXPECT_EQ(txt(rows[0], "UCTFA"), "123456789/0600");
  // The letter follows SMEFA: D for the first invoice and O for this one.
  EXPECT_TRUE(is_new_id(txt(rows[1], "ID"), 'O'));
  // The paid invoice of a new-year VAT return is carried and booked.
  EXPECT_TRUE(flag(rows[2], "ZUCFA"));
  // The new year's own invoice has its remainder reset to the full amount.
  EXPECT_EQ(txt(rows[5], "ID"), "OOWN0000001");
  EXPECT_EQ(num(rows[5], "ZBYFA"), 250);
  EXPECT_EQ(num(rows[5], "ZBYFAM"), 10);
  EXPECT_FALSE(flag(rows[5], "ZRUFA"));

  auto lines = read_rows(e.new_("HLAKNIF"));
  ASSERT_EQ(lines.size(), 3u);  // the cash line belongs to the cash step
  // Two carried invoices share the key 201501, O1, 3. The key table answers with the first row
  // added, so the line gets the ID of rows[1] and not that of rows[4].
  EXPECT_EQ(txt(lines[0], "DID"), txt(rows[1], "ID"));  // the first of the two with that key
  EXPECT_EQ(txt(lines[1], "DID"), txt(rows[0], "ID"));
  EXPECT_EQ(txt(lines[2], "DID"), "OOWN0000001");
  // The count is reported even when it is zero.
  EXPECT_TRUE(e.shown("Počet chyb při doplnění ID v zaúčtování ve fakturách     0."));
  EXPECT_EQ(read_rows(e.dir + "/fakt20.dbf").size(), 1u);
}

// The invoice step's journal pass finds its lines after the cash step's
// pass, also when the previous year's journal changed in between.
TEST(Journal, EachAgendaGetsItsLinesAfterTheOther) {
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    Env e;
    make_table(e.old_("POKLADNA"), "POKLADNA", {cash("", 201501, "P1", 11, 5, 0)});
    make_table(e.new_("POKLADNA"), "POKLADNA", {});
    make_table(e.old_("FAKTURY"), "FAKTURY", {invoice("", "O", "O1", 201501, 3, 800, 800, false)});
    make_table(e.new_("FAKTURY"), "FAKTURY", {});
    // Cash and invoice lines are mixed with one from an old period and one of type ID, which
    // neither step carries.
    std::vector<Row> journal = {keyed(line(201501, "PP", "", "cash"), 201501, "P1", 11),
                                line(201412, "FO", "", "old period"),
                                keyed(line(201501, "FO", "", "invoice"), 201501, "O1", 3),
                                line(201502, "ID", "", "internal")};
    make_table(e.old_("HLAKNIF"), "HLAKNIF", journal, kJournalKey);
    make_table(e.new_("HLAKNIF"), "HLAKNIF", {});
    ASSERT_TRUE(ym::step_cash(*e.run));
    if (changed) {
      // The table is written again with one more line between the two steps. Anything the cash
      // pass remembered about the old journal no longer fits, and the invoice pass must still find
      // both of its lines.
      journal.push_back(keyed(line(201502, "FO", "", "added later"), 201501, "O1", 3));
      make_table(e.old_("HLAKNIF"), "HLAKNIF", journal, kJournalKey);
    }
    ASSERT_TRUE(ym::step_invoices(*e.run));
    std::vector<std::string> notes;
    for (const Row& r : read_rows(e.new_("HLAKNIF"))) notes.push_back(txt(r, "POZN"));
    // The invoice step puts its own lines first and then adds back what was already in the new
    // journal, so the cash line ends up last.
    std::vector<std::string> want = {"invoice"};
    if (changed) want.push_back("added later");
    want.push_back("cash");  // the cash step's lines, kept as the new year's own
    EXPECT_EQ(notes, want);
  }
}

// The refill must leave the tags usable, and the table has to stay readable for an independent DBF
// reader, the Python dbf module.
TEST(Invoices, StructuralIndexIsBuiltAgainAndReadableByASecondEngine) {
  Env e;
  make_table(e.old_("FAKTURY"), "FAKTURY",
             {invoice("", "O", "O1", 201501, 1, 10, 10, false), invoice("", "D", "D1", 201501, 2, 20, 20, false)});
  make_table(e.new_("FAKTURY"), "FAKTURY", {invoice("OOWN0000001", "O", "O2", 201501, 9, 5, 5, false)});
  make_table(e.old_("HLAKNIF"), "HLAKNIF", {});
  make_table(e.new_("HLAKNIF"), "HLAKNIF", {});
  // A side table copied whole after the journal.
  make_table(e.old_("FAKTURYR"), "FAKTURYR", {{{"NAZDFA", C("entry")}}});
  // Two rows here against one in the old table: the copy has to replace them, which the single row
  // at the end confirms.
  make_table(e.new_("FAKTURYR"), "FAKTURYR", {{{"NAZDFA", C("old")}}, {{"NAZDFA", C("rows")}}});
  {
    auto& w = xb::session(1).use(e.new_("FAKTURY"), "IX", {true});
    // The tags are built while the table holds one row, so the lookups for the carried rows below
    // work only if the step brings the index up to date.
    xb::build_tags(w, {{"ID", "ID", ""}, {"SBOFA", "SBOFA", ""}});
    xb::session(1).close("IX");
  }
  ASSERT_TRUE(ym::step_invoices(*e.run));
  {
    auto& w = xb::session(1).use(e.new_("FAKTURY"), "IX");
    ASSERT_EQ(xb::index_tags(w).size(), 2u);
    // Number 2 belongs to the carried D invoice. Reading SMEFA shows that the tag leads to the
    // right record and not just to some match.
    EXPECT_TRUE(xb::seek(w, Value::Number(2, 0), "SBOFA"));
    EXPECT_EQ(w.get("SMEFA").str, "D");
    EXPECT_TRUE(xb::seek(w, C("OOWN0000001"), "ID"));
    xb::session(1).close("IX");
  }
  std::string script = "import dbf\nt = dbf.Table('" + e.new_("FAKTURY") +
                       "')\nt.open()\nprint(len(t), ' '.join(r.id.strip() for r in t))\n";
  // The script stands in double quotes for the shell, so the Python code may use single quotes
  // only.
  std::string cmd = "/usr/bin/python3 -c \"" + script + "\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512] = {0};
  std::string out;
  while (fgets(buf, sizeof buf, p)) out += buf;
  // A status other than 0 means that Python or its dbf module failed, and the output gathered so
  // far is shown.
  ASSERT_EQ(pclose(p), 0) << out;
  auto side = read_rows(e.new_("FAKTURYR"));
  ASSERT_EQ(side.size(), 1u);
  EXPECT_EQ(txt(side[0], "NAZDFA"), "entry");
  auto rows = read_rows(e.new_("FAKTURY"));
  // Python must see the same three rows in the same physical order: the two carried ones, then the
  // new year's own.
  EXPECT_EQ(out, "3 " + txt(rows[0], "ID") + " " + txt(rows[1], "ID") + " OOWN0000001\n");
}

}  // namespace
