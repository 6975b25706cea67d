// The demo installation: every table with the dictionary's fields and the
// tags of its entry in key order, the old-form bank accounts, the records
// marked deleted, and the cases the transfer's rules look at.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <map>
#include <set>
#include <sstream>

#include "engine/dbf.h"
#include "engine/paths.h"
#include "platform/ui_scripted.h"
#include "yearmove/companies.h"
#include "yearmove/startup.h"
#include "engine/index.h"
#include "engine/session.h"
#include "install_util.h"
#include "soubory/dictionary.h"
#include "demo/demo.h"

namespace {

using ymtest::Row;

// One demo for the whole program (it is the same every time).
class DemoTest : public ::testing::Test {
 protected:
  // The tests of this fixture share these files and must not change them; a test that needs
  // another size or a transfer writes a demo into a folder of its own.
  static void SetUpTestSuite() {
    tmp_ = new ymtest::TempDir("demo");
    res_ = new ym::DemoResult(ym::write_demo(tmp_->path));
  }
  static void TearDownTestSuite() {
    delete res_;
    delete tmp_;
  }
  static std::string data(const std::string& t) { return ymtest::table_file(res_->old_data, t); }
  static std::string settings(const std::string& t) { return ymtest::table_file(res_->old_settings, t); }
  // With deleted set, the records marked deleted come along with the others, so the difference of
  // the two counts is the number of marked ones.
  static std::vector<Row> rows(const std::string& t, bool deleted = false) {
    return ymtest::read_rows(data(t), deleted);
  }
  // Character fields are padded to their width, so the blanks at the end are cut before comparing.
  // Leading blanks stay, and a test that looks at the padding reads the value's str itself.
  static std::string text(const Row& r, const char* f) {
    std::string s = r.at(f).str;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  static double num(const Row& r, const char* f) { return r.at(f).as_double(); }

  static ymtest::TempDir* tmp_;
  static ym::DemoResult* res_;
};
ymtest::TempDir* DemoTest::tmp_ = nullptr;
ym::DemoResult* DemoTest::res_ = nullptr;

// Compares byte by byte. The casts matter because toupper is undefined for a negative char, which
// a byte above 127 can be.
bool same_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(Md5, KnownDigests) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      // 80 characters: the length crosses a block.
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ym::md5_hex(in), out) << in;
}

TEST_F(DemoTest, EveryTableHasTheDictionaryFieldsAndItsTags) {
  EXPECT_TRUE(std::filesystem::is_directory(res_->new_root));
  EXPECT_TRUE(std::filesystem::is_empty(res_->new_root));
  // One session serves all tables in turn under the alias T, which is closed at the end of each
  // round so that the next table can take it.
  xb::Session& s = xb::session(50);
  int checked = 0;
  for (const soubory::CatalogueEntry& e : soubory::catalogue()) {
    if (e.loc == soubory::Location::PracFixed) continue;
    SCOPED_TRACE(e.request);
    // An entry that is not in the data folder is looked for among the settings tables, the fixed
    // prac ones having been passed over above.
    const std::string path = e.loc == soubory::Location::DataFolder ? data(e.request) : settings(e.request);
    ASSERT_TRUE(std::filesystem::exists(path));
    xb::UseOptions uo;
    uo.read_only = true;
    xb::WorkArea& w = s.use(path, "T", uo);
    const xb::Table& t = w.table();
    // This must stop the test: the loop below takes fields by the dictionary's count and would run
    // past the end of a table with fewer.
    ASSERT_EQ(t.field_count(), e.set->count);
    for (int i = 0; i < e.set->count; ++i) {
      const soubory::FieldDef& d = e.set->fields[i];
      const xb::Field& f = t.fields()[size_t(i)];
      EXPECT_EQ(f.name, soubory::upper_name(d));
      EXPECT_EQ(f.type, d.type);
      EXPECT_EQ(f.len, d.width) << f.name;
      EXPECT_EQ(f.dec, d.dec) << f.name;
    }
    EXPECT_EQ(t.codepage(), 1250);
    // Tags: those of the entry, in slot order, each usable.
    std::vector<xb::IndexTag> tags = xb::index_tags(w);
    // Stops the test for the same reason, since tags is read below by the entry's slot numbers.
    ASSERT_EQ(int(tags.size()), e.index_count);
    for (int i = 0; i < e.index_count; ++i) {
      soubory::IndexEntry ie = soubory::parse_index_entry(e.index[i]);
      EXPECT_TRUE(same_nocase(tags[size_t(i)].name, ie.tag)) << tags[size_t(i)].name;
      EXPECT_TRUE(tags[size_t(i)].usable) << tags[size_t(i)].problem;
    }
    // A tag on a single field lists the records in the order of its keys.
    for (const xb::IndexTag& tag : tags) {
      // An expression that is not the bare name of a field, such as deleted(), gives a negative
      // index and the tag is passed over. So is a table with fewer than two records, which has no
      // order to check.
      int fi = t.field_index(tag.expr);
      if (fi < 0 || t.record_count() < 2) continue;
      const xb::Field& f = t.fields()[size_t(fi)];
      if (f.type != 'C' && f.type != 'N' && f.type != 'D') continue;
      xb::set_order(w, tag.name);
      w.go_top();
      // Both starting values sort before whatever comes first: the empty string before any text,
      // -1e300 before any number a field holds. The comparisons allow equal neighbours, as
      // different records may have the same key.
      std::string prev_key;
      double prev_num = -1e300;
      uint32_t seen = 0;
      for (; !w.eof(); w.skip()) {
        ++seen;
        xb::Value v = w.get(fi);
        if (f.type == 'C') {
          // The text is turned back into the bytes of the table's code page, because the keys are
          // ordered by those. Accented letters have other byte values in the decoded text and
          // could seem out of order.
          std::string k = t.encode(v.str);
          EXPECT_LE(prev_key, k) << tag.name << " at " << w.recno();
          prev_key = k;
        } else {
          // A date is held as a day number in i64, so dates compare as plain numbers, like the N
          // fields.
          double d = f.type == 'D' ? double(v.i64) : v.as_double();
          EXPECT_LE(prev_num, d) << tag.name << " at " << w.recno();
          prev_num = d;
        }
      }
      // The order alone would also hold for an index that lost records, so the walk must meet as
      // many as the table has, the ones marked deleted included.
      EXPECT_EQ(seen, t.record_count()) << tag.name;
      ++checked;
    }
    s.close("T");
  }
  xb::release_session(50);
  // Keeps the test from passing with nothing compared, should the conditions above come to skip
  // nearly all tags.
  EXPECT_GT(checked, 30);
}

TEST_F(DemoTest, CountsFollowTheSize) {
  ymtest::TempDir tmp("demo_size");
  // The seven numbers all differ, so a count that went to the wrong table would show.
  ym::DemoSize size;
  size.partners = 7;
  size.invoices = 120;
  size.cash = 50;
  size.bank = 40;
  size.journal_lines = 1000;
  size.copies = 30;
  size.copy_items = 95;
  ym::DemoResult r = ym::write_demo(tmp.path, size);
  auto count = [&](const char* t) { return ymtest::record_count(ymtest::table_file(r.old_data, t)); };
  EXPECT_EQ(count("FAKTURY"), 120u);
  EXPECT_EQ(count("POKLADNA"), 50u);
  EXPECT_EQ(count("PLATBY"), 40u);
  EXPECT_EQ(count("HLAKNIF"), 1000u);
  EXPECT_EQ(count("OPISY"), 30u);
  EXPECT_EQ(count("OPISY_ZB"), 95u);
  EXPECT_EQ(count("AFM"), 7u);
  // The same size gives the same files.
  ymtest::TempDir tmp2("demo_size");
  ym::DemoResult r2 = ym::write_demo(tmp2.path, size);
  // Equal bytes mean that neither the clock nor the folder's name gets into these files; opisy.fpt
  // extends the check to the memos.
  for (const char* t : {"faktury.dbf", "hlaknif.dbf", "opisy.fpt"})
    EXPECT_EQ(read_file(r.old_data + "/" + t), read_file(r2.old_data + "/" + t)) << t;
}

TEST_F(DemoTest, BankAccountsInTheOldForm) {
  // A dash three characters before the slash of the bank code.
  const std::regex old_form(R"(^\s*\S*-\d{3}/\d{4}\s*$)");
  Row dod = rows("DOD").at(0);
  // For example 19-2000145-399/0100 matches, with the dash, the three digits 399, the slash and
  // four digits. 182735061/0300 does not, as no dash stands three digits before its slash.
  int old = 0;
  for (const char* f : {"DUCT", "DUCT1", "DUCT2", "DUCT3", "DUCT4"})
    if (std::regex_match(dod.at(f).str, old_form)) ++old;
  // DUCT2 and DUCT4 are shown below not to match, so the three are DUCT, DUCT1 and DUCT3. The
  // pattern lets blanks stand at either end, which the padded fields and DUCT3 need.
  EXPECT_EQ(old, 3);
  EXPECT_EQ(text(dod, "DUCT2"), "182735061/0300");  // already converted
  EXPECT_EQ(text(dod, "DUCT4"), "");
  EXPECT_EQ(dod.at("DUCT3").str.substr(0, 2), "  ");  // leading blanks
  EXPECT_TRUE(std::regex_match(rows("DODF").at(0).at("DUCTP").str, old_form));

  // A split account joins as UCETB2 * 1000 + UCETB3: 2000145 and 399 give 2000145399, which has
  // ten digits and fits. From 1e10 on the result has eleven digits and counts as too long.
  int split = 0, too_long = 0;
  for (const Row& r : rows("UCTYB")) {
    if (num(r, "UCETB3") != 0) ++split;
    if (num(r, "UCETB3") != 0 && num(r, "UCETB2") * 1000 + num(r, "UCETB3") >= 1e10) ++too_long;
  }
  EXPECT_EQ(split, 3);
  EXPECT_EQ(too_long, 1);

  // One matching record is enough, and it must be a visible one, since rows() leaves out those
  // marked deleted.
  auto some_old = [&](const char* table, const char* field) {
    for (const Row& r : rows(table))
      if (std::regex_match(r.at(field).str, old_form)) return true;
    return false;
  };
  for (auto [t, f] : std::vector<std::pair<const char*, const char*>>{
           {"AFM", "FUCT"}, {"AFM", "PL_UCET"}, {"PLATBY", "UCTPL"}, {"FAKTURY", "UCTFA"}, {"FAKTURYR", "UCTFA"},
           {"FAKTURYD", "UCTFA"}, {"FAKTURYN", "UCTFA"}, {"FAKTVZ", "NAPUCT"}, {"FA_POC", "UCTFA"},
           {"FA_VZORY", "UCTFA"}, {"OPISY", "OUCT"}, {"PREDKB", "UCETPK"}, {"UHRADYO", "UCTFA"},
           {"UHRADYK", "UCTFA"}})
    EXPECT_TRUE(some_old(t, f)) << t << "." << f;
}

// Both bounds are strict: each table has at least one marked record, and the tables in the list
// keep at least one visible one too.
TEST_F(DemoTest, RecordsMarkedDeleted) {
  for (const char* t : {"FAKTURY", "POKLADNA", "PLATBY", "HLAKNIF", "OPISY", "OPISY_ZB", "UCTYB", "POKL", "DRUFAKT",
                        "SYUCTY", "ANUCTY", "AFM", "MENY", "DANDOK"}) {
    size_t all = rows(t, true).size(), visible = rows(t).size();
    EXPECT_LT(visible, all) << t;
    EXPECT_GT(visible, 0u) << t;
  }
  // These two lie in the settings folder, which rows() does not look in.
  EXPECT_LT(ymtest::read_rows(settings("UZIVATEL")).size(), ymtest::read_rows(settings("UZIVATEL"), true).size());
  EXPECT_LT(ymtest::read_rows(settings("FIRMY")).size(), ymtest::read_rows(settings("FIRMY"), true).size());
}

TEST_F(DemoTest, UsersWithDigests) {
  std::vector<Row> users = ymtest::read_rows(settings("UZIVATEL"));
  // The users are taken by position below, so the test stops here if there are fewer than four.
  ASSERT_GE(users.size(), 4u);
  EXPECT_EQ(text(users[0], "JM_UZIV"), "Správce");
  // The digest is worked out by the demo's own function, whose results the Md5 test compares with
  // fixed values.
  EXPECT_EQ(text(users[0], "JM_HASH"), ym::md5_hex("admin"));
  EXPECT_EQ(text(users[0], "JM_HESLO"), "");
  EXPECT_EQ(text(users[1], "JM_HASH"), ym::md5_hex("jihlava"));
  // The older form: a plain password, no digest yet.
  EXPECT_EQ(text(users[2], "JM_HESLO"), "ucetni");
  EXPECT_EQ(text(users[2], "JM_HASH"), "");
  EXPECT_EQ(text(users[3], "JM_HASH"), "");  // no password
}

// The cases of the transfer's rules are all there.
TEST_F(DemoTest, DocumentsCoverTheTransferRules) {
  // A period is the year times 100 plus the month, so periods compare as numbers: 201412 is before
  // 201501, the first one of the new year.
  const int first = 201501;
  {
    int unpaid_old = 0, new_period = 0, vat_new = 0, credit = 0, unbooked_old = 0, paid_old = 0, no_id = 0;
    std::set<std::string> ids;
    for (const Row& r : rows("FAKTURY")) {
      int obd = int(num(r, "OBDFA"));
      bool zru = r.at("ZRUFA").logical();
      // ZRUFA and ZBYFA have to agree for a record to count as unpaid here or as paid below; a
      // record where they disagree goes to neither counter.
      if (obd < first && !zru && num(r, "ZBYFA") != 0) ++unpaid_old;
      if (obd >= first) ++new_period;
      // An invoice can be of an old period and still matter to the new year: with OBDFA 201412 and
      // DDOBDFA 201501 it counts here, although ZRUFA is set.
      if (obd < first && zru && num(r, "DDPRIZ") >= 1 && num(r, "DDOBDFA") >= first) ++vat_new;
      if (text(r, "SMEFA") == "O" && num(r, "CASFA") < 0 && num(r, "DOBROPIS") == 1) ++credit;
      if (obd < first && !r.at("ZUCFA").logical()) ++unbooked_old;
      if (obd < first && zru && num(r, "ZBYFA") == 0) ++paid_old;
      // Records without an ID are counted apart, because a second empty one would be taken for a
      // duplicate in the set.
      if (text(r, "ID").empty()) ++no_id;
      else EXPECT_TRUE(ids.insert(text(r, "ID")).second) << "duplicate ID " << text(r, "ID");
    }
    EXPECT_GT(unpaid_old, 0);
    EXPECT_GT(new_period, 0);
    EXPECT_GT(vat_new, 0);
    EXPECT_GT(credit, 0);
    EXPECT_GT(unbooked_old, 0);
    EXPECT_GT(paid_old, unpaid_old);
    EXPECT_GT(no_id, 0);
  }
  {
    int open_old = 0, new_period = 0, no_id_new = 0, paid_invoice = 0;
    for (const Row& r : rows("POKLADNA")) {
      int obd = int(num(r, "OBDPO"));
      if (obd < first && !r.at("ZRUPO").logical() && !r.at("STAPO").logical()) ++open_old;
      // The comma keeps both counts under the condition, so no_id_new covers the new periods
      // alone.
      if (obd >= first) ++new_period, no_id_new += text(r, "ID").empty();
      if (text(r, "TYPPO") == "F") ++paid_invoice;
      EXPECT_TRUE(text(r, "OZNPO") == "01" || text(r, "OZNPO") == "02");
    }
    EXPECT_GT(open_old, 0);
    EXPECT_GT(new_period, 0);
    EXPECT_GT(no_id_new, 0);
    EXPECT_GT(paid_invoice, 0);
  }
  {
    // A CASPL of zero would fall to the negative side.
    int positive = 0, negative = 0, new_period = 0;
    for (const Row& r : rows("PLATBY")) {
      (num(r, "CASPL") > 0 ? positive : negative)++;
      new_period += num(r, "OBDPL") >= first;
      EXPECT_LT(num(r, "CVUPL"), 1000000);
    }
    EXPECT_GT(positive, 0);
    EXPECT_GT(negative, 0);
    EXPECT_GT(new_period, 0);
  }
  {
    // Journal: cash lines against invoices (left out by the cash step), new
    // period lines with and without their document's ID, all kinds.
    int cash_vs_invoice = 0, new_linked = 0, new_unlinked = 0;
    std::set<std::string> kinds;
    double md = 0, dal = 0;
    for (const Row& r : rows("HLAKNIF")) {
      std::string dtyp = text(r, "DTYP");
      kinds.insert(dtyp);
      // An empty DTYP does no harm here, as dtyp[0] is then the null character. It would still
      // fail the comparison of the kinds below.
      if (dtyp[0] == 'P' && text(r, "STYP").substr(0, 1) == "F") ++cash_vs_invoice;
      // The condition picks which of the two counters goes up, by whether the line has a DID.
      if (num(r, "OBDOBI") >= first) (text(r, "DID").empty() ? new_unlinked : new_linked)++;
      md += num(r, "MD");
      dal += num(r, "DAL");
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"BP", "BV", "FD", "FO", "PP", "PV"}));
    EXPECT_GT(cash_vs_invoice, 0);
    EXPECT_GT(new_linked, 0);
    EXPECT_GT(new_unlinked, 0);
    // The two totals are sums of doubles over the whole journal, so rounding may part them
    // slightly; the bound is half of a hundredth.
    EXPECT_NEAR(md, dal, 0.005);  // every document balances
  }
  {
    // Copies: no date of supply, December 2013, January 2014, January 2015;
    // items of carried and of dropped copies; references.
    int empty = 0, dec13 = 0, jan14 = 0, jan15 = 0;
    std::set<std::string> ids;
    for (const Row& r : rows("OPISY")) {
      int32_t jd = int32_t(r.at("ODATPL").i64);
      // The ID is kept before a copy without a date is passed over. Otherwise the items of such a
      // copy would be counted below as belonging to a deleted one.
      ids.insert(text(r, "ID"));
      // Zero stands for the empty date and has no year or month, so it must not reach the
      // conversion.
      if (jd == 0) { ++empty; continue; }
      int y, m, d;
      xb::ymd_from_julian(jd, &y, &m, &d);
      dec13 += y == 2013 && m == 12;
      jan14 += y == 2014 && m == 1;
      jan15 += y == 2015 && m == 1;
    }
    EXPECT_GT(empty, 0);
    EXPECT_GT(dec13, 0);
    EXPECT_GT(jan14, 0);
    EXPECT_GT(jan15, 0);
    // Every item belongs to a copy; some to a copy marked deleted.
    std::set<std::string> all_ids;
    for (const Row& r : rows("OPISY", true)) all_ids.insert(text(r, "ID"));
    // Two different sets decide here. An item whose copy is marked deleted is found in all_ids but
    // not in ids, so it counts in of_deleted and not in orphans. With no orphans at all,
    // of_deleted counts exactly the items of deleted copies.
    int orphans = 0, of_deleted = 0;
    for (const Row& r : rows("OPISY_ZB")) {
      orphans += all_ids.count(text(r, "ID_FA")) == 0;
      of_deleted += ids.count(text(r, "ID_FA")) == 0;
    }
    EXPECT_EQ(orphans, 0);
    EXPECT_GT(of_deleted, 0);
    EXPECT_FALSE(rows("OPISY_FA").empty());
    EXPECT_FALSE(ymtest::read_rows(data("OPISY")).at(0).at("OZBOZI").str.empty());
  }
}

TEST_F(DemoTest, CodeListsForTheResets) {
  std::multiset<double> rates;
  for (const Row& r : rows("CCENIK")) rates.insert(num(r, "CSAZ"));
  // The rates are whole numbers, which a double holds exactly, so looking them up by equality
  // works.
  for (double r : {0.0, 10.0, 14.0, 15.0, 20.0, 21.0}) EXPECT_TRUE(rates.count(r)) << r;
  std::set<std::string> dd;
  for (const Row& r : rows("DANDOK")) dd.insert(text(r, "DRUDD"));
  EXPECT_TRUE(dd.count("AP"));
  EXPECT_FALSE(dd.count("BP"));
  EXPECT_TRUE(rows("PDP_CIS").empty());
  EXPECT_EQ(rows("MRCESTY").size(), 2u);
  Row dod = rows("DOD").at(0);
  EXPECT_EQ(text(dod, "DNA1"), "Novák stavby s.r.o.");
  EXPECT_EQ(num(dod, "DOBDU1"), 201401);
  EXPECT_EQ(num(dod, "DOBDU2"), 201412);
  EXPECT_EQ(text(dod, "FMTEXT"), "Novák 2014");
  bool foreign = false;
  // One visible account with both the CIZMUC mark and a balance other than zero is enough.
  for (const Row& r : rows("UCTYB")) foreign |= r.at("CIZMUC").logical() && num(r, "ZUSTMUC") != 0;
  EXPECT_TRUE(foreign);
  EXPECT_GT(rows("KURSY").size(), 400u);
}

// A second reader agrees on a few tables.
TEST_F(DemoTest, DebianDbfReadsTheTables) {
  // Each table prints one line: name, records in all, records marked deleted, number of fields and
  // the first field's name. The accented letters come out right only if the other reader decodes
  // the table as cp1250.
  std::string script = "import dbf\nfor name in ['faktury', 'hlaknif', 'uctyb', 'dod', 'opisy']:\n"
                       "    t = dbf.Table('" + res_->old_data + "/' + name + '.dbf', codepage='cp1250')\n"
                       "    t.open()\n"
                       "    deleted = sum(1 for r in t if dbf.is_deleted(r))\n"
                       "    print(name, len(t), deleted, len(t.field_names), t.field_names[0].upper())\n"
                       "    t.close()\n"
                       "t = dbf.Table('" + res_->old_data + "/dod.dbf', codepage='cp1250'); t.open()\n"
                       "print('DNA1', t[0]['dna1'].strip())\n"
                       "print('DUCT', t[0]['duct'].strip())\n";
  int status = -1;
  std::string out = ymtest::run_python(script, &status);
  ASSERT_EQ(status, 0) << out;
  for (const char* t : {"faktury", "hlaknif", "uctyb", "dod", "opisy"}) {
    std::string name = t;
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    size_t all = rows(name, true).size(), visible = rows(name).size();
    const soubory::CatalogueEntry* e = soubory::find_entry(name);
    // Builds the line expected from the script. With 120 records, 117 of them visible, it would
    // begin "faktury 120 3", followed by the dictionary's field count and first field.
    std::string line = std::string(t) + " " + std::to_string(all) + " " + std::to_string(all - visible) + " " +
                       std::to_string(e->set->count) + " " + soubory::upper_name(e->set->fields[0]);
    // The line break is part of the search, so a longer field name that begins the same does not
    // pass.
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
  }
  EXPECT_NE(out.find("DNA1 Novák stavby s.r.o.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DUCT 19-2000145-399/0100\n"), std::string::npos) << out;
}

// The unattended transfer in the demo's new year, with C: at root and the
// JSON report in json_report; what it printed and showed stays readable.
struct BatchRun {
  std::ostringstream out;
  // Takes the stream above by reference to its member, so out has to be declared first: members
  // are built in the order of their declaration.
  ui::ScriptedUi batch{ui::ScriptedUi::Policy::Batch(out)};
  int status = -1;
  BatchRun(const std::string& root, const ym::DemoResult& r, const std::string& json_report) {
    // The drive mapping holds for the whole process, so it is set just for the run and put back
    // before another test starts.
    xb::paths::set_drive('C', root);
    ym::StartOptions opt;
    opt.work_dir = r.new_root;
    opt.batch = true;
    opt.json_report = json_report;
    status = ym::run_transfer(batch, opt);
    xb::paths::reset_drives();
  }
};

// The demo through the whole unattended transfer.
TEST(DemoTransfer, BatchRunCarriesTheNewPeriods) {
  ymtest::TempDir tmp("demo_transfer");
  ym::DemoResult r = ym::write_demo(tmp.path);
  BatchRun run(tmp.path, r, tmp.path + "/prevod.json");
  ASSERT_EQ(run.status, 0) << run.out.str();
  auto& batch = run.batch;
  const std::ostringstream& out = run.out;
  // The expected number comes from the old table itself, as its visible documents of 201501 and
  // later. The new table must hold as many, the older ones being left behind.
  size_t new_cash = 0;
  for (const Row& row : ymtest::read_rows(ymtest::table_file(r.old_data, "POKLADNA")))
    new_cash += row.at("OBDPO").as_double() >= 201501;
  EXPECT_EQ(ymtest::read_rows(ymtest::find_table(r.new_root + "/DATA", "POKLADNA")).size(), new_cash);
  // The run closes with its summary: in a box (recorded, not printed) and as
  // the report's last lines before the ending.
  std::vector<ui::Event> sum = batch.events(ui::EventKind::kSummary);
  // Stops the test unless there is exactly one box, as sum[0] is read below.
  ASSERT_EQ(sum.size(), 1u);
  EXPECT_EQ(sum[0].start, r.new_root + "/prevod.log");
  // Searching backwards from position 0 can match at the very start alone, so this tests how the
  // text begins.
  EXPECT_EQ(sum[0].text.rfind("Převod byl dokončen.\nPřevedeno: pokladní doklady " + std::to_string(new_cash) + ",", 0),
            0u)
      << sum[0].text;
  EXPECT_NE(sum[0].text.find("\n- Ve fakturách jsou nezaúčtované faktury !"), std::string::npos) << sum[0].text;
  EXPECT_NE(sum[0].text.find("\nProtokol: " + r.new_root + "/prevod.log"), std::string::npos);
  std::string log = ymtest::slurp(r.new_root + "/prevod.log");
  EXPECT_NE(log.find("\nsouhrn: Převod byl dokončen.\n  Převedeno: pokladní doklady "), std::string::npos) << log;
  // The ending takes 18 bytes for 17 characters, because č is two bytes long in UTF-8.
  EXPECT_EQ(log.substr(log.size() - 18), "konec: dokončeno\n");
  EXPECT_EQ(out.str().find("Převedeno:"), std::string::npos) << "the batch echo prints no summary box";
  // The JSON report, read back by Python, says the same.
  int py = -1;
  // The script gathers the POKLADNA items of all stages and prints the values on one line. From a
  // text such as "POKLADNA: přečteno 50" it takes the first word after the colon, přečteno, which
  // shows the language of the report.
  std::string got = ymtest::run_python(
      "import json\n"
      "d = json.load(open('" + tmp.path + "/prevod.json', encoding='utf-8'))\n"
      "pokl = [i for s in d['stages'] for i in s['items'] if i.get('table') == 'POKLADNA']\n"
      "print(d['outcome'], d['exit_status'], d['carried']['pokladní doklady'], pokl[0]['carried'],\n"
      "      d['settings']['nobdobi'], 'DATA\\\\POKLADNA' in ' '.join(d['rewritten']) or 'POKLADNA' in d['rewritten'],\n"
      "      d['ending'], len(d['warnings']), d['ending_text'], d['language'], pokl[0]['text'].split(':')[1].split()[0])\n",
      &py);
  EXPECT_EQ(py, 0) << got;
  // The number of cash documents stands twice, once from the totals of the run and once from the
  // step's own item, and both must equal the count taken from the old table.
  EXPECT_EQ(got, "done 0 " + std::to_string(new_cash) + " " + std::to_string(new_cash) + " 201501 True done 4 dokončeno cs přečteno\n");
  Row dod = ymtest::read_rows(ymtest::find_table(r.new_root + "/DATA", "DOD")).at(0);
  EXPECT_TRUE(dod.at("KONV_UCTB").logical());
  // The old form 19-2000145-399/0100 has lost its second dash. The new form is 18 characters long,
  // and cutting there leaves out the padding of the field.
  EXPECT_EQ(dod.at("DUCT").str.substr(0, 18), "19-2000145399/0100");
}

namespace fs = std::filesystem;

// Every file under root with its bytes.
std::map<std::string, std::string> files_under(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = ymtest::slurp(e.path().string());
  return out;
}

// The dry run on the demo reports what the real run then does, and leaves
// every file of both years as it was.
TEST(DemoTransfer, DryRunReportsTheRealRunAndWritesNothing) {
  ymtest::TempDir tmp("demo_dry_run");
  ym::DemoResult r = ym::write_demo(tmp.path);
  xb::paths::set_drive('C', tmp.path);
  // Both years lie under this root, so one picture covers the files of the old and of the new one.
  const auto before = files_under(tmp.path);
  // Both runs get the same options except dry_run, and each has a UI of its own, so a difference
  // between the reports comes from the mode.
  auto run = [&](bool dry, ym::Report* rep) {
    std::ostringstream out;
    ui::ScriptedUi batch(ui::ScriptedUi::Policy::Batch(out));
    ym::StartOptions opt;
    opt.work_dir = r.new_root;
    opt.batch = true;
    opt.dry_run = dry;
    return ym::run_transfer(batch, opt, rep);
  };
  ym::Report dry, real;
  // The dry run must go first, because the real one changes the new year that both start from.
  EXPECT_EQ(run(true, &dry), 0) << dry.text();
  EXPECT_EQ(files_under(tmp.path), before) << "the dry run changed a file";
  // The report names the folder with symbolic links resolved, so the expected path is resolved
  // too.
  EXPECT_NE(dry.text().find("\nzkouška na kopii " + fs::canonical(r.new_root).string()), std::string::npos);
  EXPECT_NE(dry.text().find("souhrn: Zkušební převod na kopii nového roku"), std::string::npos);
  // What stays of the copy is its log.
  std::string log = dry.summary_log();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(fs::exists(log));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(fs::path(log).parent_path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"prevod.log"});
  // The log outlives the run, so the test itself removes the folder above the one that holds it.
  fs::remove_all(fs::path(log).parent_path().parent_path());

  EXPECT_EQ(run(false, &real), 0) << real.text();
  xb::paths::reset_drives();
  EXPECT_EQ(dry.carried_kinds(), real.carried_kinds());
  EXPECT_EQ(dry.warnings(), real.warnings());
  // Two empty lists would be equal as well, so the comparison above says something only if there
  // was something to carry.
  EXPECT_FALSE(dry.carried_kinds().empty());
}

// The same run in another language: the summary of the report and of the
// box speaks it.
// The report and its summary in the language the run was given: each line
// the steps write, from the head to the ending.
TEST(DemoTransfer, ReportAndSummaryInTheOperatorsLanguage) {
  struct Case {
    int lang;
    std::vector<const char*> lines;  // each begins a line of the report
  };
  const Case cases[] = {
      {0,
       {"režim: dávka (bez dialogu)", "nastavení:", "== 4 pokladní doklady", "  [zpráva (stop)] V pokladně", "  POKLADNA: přečteno ",
        "  řádky zaúčtování propojené (v pokladně): ", "== 6 opisy faktur",
        "  OPISY: ponechané řádky nového roku: 0", "přepsáno: POKLADNA", "souhrn: Převod byl dokončen.",
        "  Převedeno: pokladní doklady ", "  Upozornění (4):", "  Protokol: ", "konec: dokončeno"}},
      {1,
       {"Modus: Stapel (ohne Dialog)", "Einstellungen:", "== 4 Kassenbelege", "  [Meldung (Stopp)] V pokladně", "  POKLADNA: ",
        "  verknüpfte Buchungszeilen (Kasse): ", "== 6 Rechnungskopien",
        "  OPISY: behaltene Zeilen des neuen Jahres: 0", "neu geschrieben: POKLADNA",
        "Zusammenfassung: Der Übertrag ist abgeschlossen.", "  Übertragen: Kassenbelege ", "  Warnungen (4):",
        "  Protokoll: ", "Ende: fertig"}},
      {2,
       {"mode: batch (no dialog)", "Settings:", "== 4 cash documents", "  [message (stop)] V pokladně", "  POKLADNA: ",
        "  journal lines linked (cash): ", "== 6 invoice copies",
        "  OPISY: rows of the new year kept: 0", "rewritten: POKLADNA", "summary: The transfer is done.",
        "  Carried: cash documents ", "  Warnings (4):", "  Log: ", "end: done"}},
  };
  std::string czech_text;
  ym::Report czech;
  // Each language gets a freshly written demo, as a transfer fills the new year and the next round
  // must start from the same state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    ymtest::TempDir tmp("demo_lang");
    ym::DemoResult r = ym::write_demo(tmp.path);
    xb::paths::set_drive('C', tmp.path);
    std::ostringstream out;
    ui::ScriptedUi batch(ui::ScriptedUi::Policy::Batch(out));
    ym::StartOptions opt;
    opt.work_dir = r.new_root;
    opt.batch = true;
    opt.lang = c.lang;
    ym::Report rep;
    EXPECT_EQ(ym::run_transfer(batch, opt, &rep), 0) << rep.text();
    xb::paths::reset_drives();
    const std::string t = rep.text();
    EXPECT_EQ(ymtest::slurp(r.new_root + "/prevod.log"), t);
    // Each search starts where the last line was found, so the lines must come in the listed
    // order. A line that is missing is reported and leaves the position alone, so the rest are
    // still looked for.
    size_t at = 0;
    for (const char* line : c.lines) {
      const size_t p = t.find(std::string("\n") + line, at);
      EXPECT_NE(p, std::string::npos) << line << "\n" << t;
      if (p != std::string::npos) at = p;
    }
    // Every text the run wrote is in the table.
    EXPECT_EQ(rep.untranslated(), std::vector<std::string>{});
    std::vector<ui::Event> sum = batch.events(ui::EventKind::kSummary);
    ASSERT_EQ(sum.size(), 1u);
    // Entry 10 is the line of what was carried, at the same place in all three lists, so a line
    // put before it has to go into each list and moves this index. The cut drops the two blanks of
    // indent, which the box does not need.
    EXPECT_NE(sum[0].text.find(std::string(c.lines[10]).substr(2)), std::string::npos) << sum[0].text;
    if (c.lang == 0) czech_text = t;
    // A copy is kept, since rep and the demo folder end with this round.
    if (c.lang == 0) czech = rep;
  }
  // The Czech run's report in English: line for line the same run, only the
  // words differ (what the operator was shown stays as shown).
  czech.language(2);
  const std::string english = czech.text();
  auto lines = [](const std::string& t) { return std::count(t.begin(), t.end(), '\n'); };
  EXPECT_EQ(lines(english), lines(czech_text));
  // Joins the digits of a text in order, leaving the words out: "== 4 pokladní doklady" and "== 4
  // cash documents" both give 4. Equal results mean the same numbers in the same order.
  auto digits = [](const std::string& t) {
    std::string d;
    for (char ch : t)
      if (ch >= '0' && ch <= '9') d += ch;
    return d;
  };
  EXPECT_EQ(digits(english), digits(czech_text));
  EXPECT_NE(english.find("\n== 4 cash documents\n"), std::string::npos) << english;
  EXPECT_NE(english.find("\nsummary: The transfer is done.\n"), std::string::npos) << english;
  EXPECT_NE(english.find("\n  [message (stop)] V pokladně jsou nazaúčtované platby"), std::string::npos) << english;
  // Taking everything from the last ending line on also shows that nothing follows it.
  EXPECT_EQ(english.substr(english.rfind("\nend: ")), "\nend: done\n");
}

// Two companies in the new FIRMY, each carried from its own previous-year
// folder in one batch run; then one of them failing alone.
TEST(DemoTransfer, EveryCompanyOfFirmyInOneRun) {
  // In the first round both companies have a previous year; in the second the folder of the other
  // one is missing, so its transfer ends early.
  for (bool second_there : {true, false}) {
    SCOPED_TRACE(second_there);
    ymtest::TempDir tmp("demo_companies");
    ym::DemoResult r = ym::write_demo(tmp.path);
    xb::paths::set_drive('C', tmp.path);
    // The previous year's FIRMY names the test company's folder c:\qb_soft\jx2014v9\pokus\.
    if (second_there) fs::copy(r.old_data, r.old_root + "/pokus", fs::copy_options::recursive);
    fs::create_directories(r.new_root + "/DATA_NAST");
    // The order of the rows gives the companies their numbers, as in "firma 2 z 2" and in the name
    // prevod_002.inf.
    ymtest::make_table(r.new_root + "/DATA_NAST", "FIRMY",
                       {{{"JEDNOTKA", xb::Value::Char("Novák stavby s.r.o.")}, {"CIS", xb::Value::Char("DATA\\")}},
                        {{"JEDNOTKA", xb::Value::Char("Novák - zkušební data")}, {"CIS", xb::Value::Char("POKUS\\")}}});
    std::ostringstream out;
    ui::ScriptedUi batch(ui::ScriptedUi::Policy::Batch(out));
    ym::StartOptions opt;
    opt.work_dir = r.new_root;
    opt.batch = true;
    opt.all_companies = true;
    opt.print_report = &out;
    opt.json_report = tmp.path + "/all.json";
    int status = ym::run_all_companies(batch, opt);
    xb::paths::reset_drives();
    // One company that ends early makes the whole run report kExitEarly, even though the first one
    // was carried, as the checks below show.
    EXPECT_EQ(status, second_there ? ym::kExitDone : ym::kExitEarly) << out.str();
    size_t new_cash = 0;
    for (const Row& row : ymtest::read_rows(ymtest::table_file(r.old_data, "POKLADNA")))
      new_cash += row.at("OBDPO").as_double() >= 201501;
    EXPECT_EQ(ymtest::read_rows(ymtest::find_table(r.new_root + "/DATA", "POKLADNA")).size(), new_cash);
    if (second_there)
      EXPECT_EQ(ymtest::read_rows(ymtest::find_table(r.new_root + "/POKUS", "POKLADNA")).size(), new_cash);
    else
      EXPECT_FALSE(fs::exists(r.new_root + "/POKUS/POKLADNA.DBF") || fs::exists(r.new_root + "/POKUS/pokladna.dbf"));
    std::string log = ymtest::slurp(r.new_root + "/prevod.log");
    EXPECT_NE(log.find("=== firma 1 z 2: Novák stavby s.r.o. (data DATA\\) ===\n"), std::string::npos) << log;
    EXPECT_NE(log.find("=== firma 2 z 2: Novák - zkušební data (data POKUS\\) ===\n"), std::string::npos);
    EXPECT_NE(log.find("\n  Novák stavby s.r.o.: dokončeno\n"), std::string::npos) << log;
    EXPECT_NE(log.find(second_there ? "\n  Novák - zkušební data: dokončeno\n"
                                    : "\n  Novák - zkušební data: předčasně ukončeno"),
              std::string::npos);
    // The last ending line is the one for the whole run; adding 1 steps over the line break that
    // the search began with.
    EXPECT_EQ(log.substr(log.rfind("\nkonec: ") + 1),
              second_there ? "konec: dokončeno\n" : "konec: předčasně ukončeno: ne každá firma byla převedena\n");
    int py = -1;
    std::string got = ymtest::run_python("import json\n"
                                         "d = json.load(open('" + tmp.path + "/all.json', encoding='utf-8'))\n"
                                         "print(d['exit_status'], [c['report']['outcome'] for c in d['companies']])\n",
                                         &py);
    EXPECT_EQ(py, 0) << got;
    EXPECT_EQ(got, second_there ? "0 ['done', 'done']\n" : "1 ['done', 'ended early']\n");
    // Each company remembers its own transfer.
    EXPECT_TRUE(fs::exists(r.new_root + "/prevod.inf"));
    // A company that ended early leaves no record, so this file is there in the first round alone.
    EXPECT_EQ(fs::exists(r.new_root + "/prevod_002.inf"), second_there);
  }
}

TEST(RunDemo, Arguments) {
  // Status 2 answers wrong arguments: no folder, an unknown option, or two folders. Further down,
  // 1 is a refusal and 0 a demo written.
  EXPECT_EQ(ym::run_demo({}), 2);
  EXPECT_EQ(ym::run_demo({"--bogus", "/tmp/x"}), 2);
  EXPECT_EQ(ym::run_demo({"/tmp/a", "/tmp/b"}), 2);
  ymtest::TempDir tmp("demo_run");
  EXPECT_EQ(ym::run_demo({tmp.path}), 0);
  EXPECT_TRUE(std::filesystem::exists(tmp.path + "/qb_soft/jx2014v9/data/faktury.dbf"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path + "/qb_soft/jx2015"));
  // Over a year carried since: refused, or with --force written whole again.
  const std::string carried = tmp.path + "/qb_soft/jx2015/prevod.log";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before run_demo looks at the folder. A prevod.log there is enough for the year to count as
  // carried.
  std::ofstream(carried) << "carried";
  EXPECT_EQ(ym::run_demo({tmp.path}), 1);
  EXPECT_TRUE(std::filesystem::exists(carried));
  EXPECT_EQ(ym::run_demo({tmp.path, "--force"}), 0);
  EXPECT_FALSE(std::filesystem::exists(carried));
  EXPECT_TRUE(std::filesystem::exists(tmp.path + "/qb_soft/jx2014v9/data/faktury.dbf"));
}

}  // namespace

// Invoice copies and documents of several batches, carried by the batch run:
// every memo of a carried copy is the previous year's, and a second engine
// reads the new memo file whole.
TEST(DemoTransfer, MemosOfSeveralBatchesAreCarriedWhole) {
  ymtest::TempDir tmp("demo_memos");
  ym::DemoSize size;
  size.invoices = 16000;  // more issued invoices than copies: one copy each
  size.copies = 6000;
  size.copy_items = 12000;
  ym::DemoResult r = ym::write_demo(tmp.path, size);
  BatchRun run(tmp.path, r, tmp.path + "/prevod.json");
  ASSERT_EQ(run.status, 0) << run.out.str();

  // A copy is known by its kind, number and ID.
  auto key = [](const Row& row) {
    return row.at("DRU").str + "|" + row.at("CIS").to_display() + "|" + row.at("ID").str;
  };
  // Stops at a key that occurs twice, as a carried copy could then be compared with the memo of
  // another one.
  std::map<std::string, std::string> old_memo;
  for (const Row& row : ymtest::read_rows(ymtest::table_file(r.old_data, "OPISY")))
    ASSERT_TRUE(old_memo.emplace(key(row), row.at("OZBOZI").str).second) << key(row);
  const std::string opisy = ymtest::find_table(r.new_root + "/DATA", "OPISY");
  auto rows = ymtest::read_rows(opisy);
  // With few rows carried, the comparison below would pass without having tested much.
  ASSERT_GT(rows.size(), 3000u);
  size_t differ = 0, with_memo = 0;
  for (const Row& row : rows) {
    auto it = old_memo.find(key(row));
    ASSERT_NE(it, old_memo.end()) << key(row);
    with_memo += !it->second.empty();
    // The counter goes up for each memo that differs, as it is reached after the first condition
    // alone; the first three are named, to keep the output short.
    if (row.at("OZBOZI").str != it->second && ++differ <= 3) ADD_FAILURE() << "the memo of " << key(row) << " differs";
  }
  EXPECT_EQ(differ, 0u);
  // Empty memos would match each other too, so a good number of the carried copies must have had
  // text in the old year.
  EXPECT_GT(with_memo, 1000u);
  int py = 0;
  std::string got = ymtest::run_python(
      "import dbf\n"
      "t = dbf.Table(r'" + opisy + "'); t.open(dbf.READ_ONLY)\n"
      "print(sum(1 for rec in t if rec['ozbozi']))\n", &py);
  EXPECT_EQ(py, 0) << got;
  // with_memo was counted from the old memos. Since these equal the new ones, the other reader
  // must find the same number of filled memos in the new file.
  EXPECT_EQ(std::stoul(got), with_memo);
}
