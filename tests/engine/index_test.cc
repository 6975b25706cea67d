#include "engine/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/cdx_runs.h"
#include "engine/error.h"
#include "engine/expr.h"
#include "engine/indexkey.h"
#include "engine/tableops.h"
#include "tests/engine/tmpdir.h"

using namespace xb;

namespace {

struct ExpectedOrder {
  std::string tag;
  std::vector<uint32_t> recnos;
};

std::vector<ExpectedOrder> expected_orders(const std::string& jsonl) {
  std::vector<ExpectedOrder> r;
  std::ifstream f(jsonl);
  std::string line;
  const std::string head = "{\"tag\": \"", mid = "\", \"order\": [";
  while (std::getline(f, line)) {
    if (line.rfind(head, 0) != 0) continue;
    size_t q = line.find(mid);
    size_t end = line.find(']', q);
    if (q == std::string::npos || end == std::string::npos) continue;  // "order": null
    ExpectedOrder e{line.substr(head.size(), q - head.size()), {}};
    std::stringstream ss(line.substr(q + mid.size(), end - q - mid.size()));
    std::string n;
    while (std::getline(ss, n, ',')) e.recnos.push_back(uint32_t(std::stoul(n)));
    r.push_back(e);
  }
  return r;
}

std::vector<uint32_t> traverse(WorkArea& w, const std::string& tag) {
  set_order(w, tag);
  std::vector<uint32_t> r;
  for (w.go_top(); !w.eof(); w.skip()) r.push_back(w.recno());
  return r;
}

std::string find_file(const std::string& dir, const std::string& stem, const std::string& ext) {
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string(), want = stem + "." + ext;
    if (n.size() == want.size() && std::equal(n.begin(), n.end(), want.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return e.path().string();
  }
  return {};
}


// Rows of several kinds of field, in random order, some deleted.
void fill_many(Table& t, uint32_t rows) {
  std::mt19937 rng(5);
  std::string buf;
  for (uint32_t r = 0; r < rows; ++r) {
    std::string rec = t.blank_record();
    t.set(rec.data(), 0, Value::Char("K" + std::to_string(rng() % 900)));
    t.set(rec.data(), 1, Value::Number(double(int(rng() % 20000) - 10000) / 100.0, 2));
    t.set(rec.data(), 2, Value::DateYmd(2014, int(rng() % 12) + 1, int(rng() % 28) + 1));
    t.set(rec.data(), 3, Value::Number(double(int(rng() % 2000) - 1000)));
    t.set(rec.data(), 4, Value::Number(double(r)));
    if (rng() % 7 == 0) rec[0] = '*';
    buf += rec;
  }
  t.append_raw(buf.data(), rows);
  t.flush();
}

// Tags of every kind over the fields of fill_many.
// The fields fill_many fills.
std::vector<FieldSpec> many_fields() {
  return {{"KOD", 'C', 8, 0}, {"CASTKA", 'N', 10, 2}, {"DAT", 'D', 8, 0}, {"POCET", 'I', 4, 0}, {"N", 'N', 6, 0}};
}

// Puts the build's memory budget back as it was.
struct RestoreBudget {
  size_t was = cdx::build_budget();
  ~RestoreBudget() { cdx::set_build_budget(was); }
};

std::vector<TagDef> many_defs() {
  return {{"KOD", "KOD", "", false, false, false},
          {"CASTKA", "CASTKA", "", false, false, true},
          {"KOD_DAT", "LOWER(KOD)+DTOC(DAT,1)", "", false, false, false},
          {"POCET", "POCET", "", false, false, false},
          {"UKOD", "KOD", "", true, false, false},
          {"DEL", "DELETED()", "", false, false, false},
          {"KLADNE", "KOD", "CASTKA > 0", false, false, false},
          {"NOVE", "DAT", "RECNO() > 30000", false, false, false}};
}

// Each tag reads in the order of its keys computed record by record.
void expect_orders_by_records(WorkArea& w, const std::vector<TagDef>& defs) {
  Table& t = w.table();
  const uint32_t rows = t.record_count();
  std::string rec(size_t(t.record_length()), '\0');
  for (const TagDef& d : defs) {
    SCOPED_TRACE(d.name);
    auto key = Expr::parse(d.expr);
    auto cond = d.for_expr.empty() ? nullptr : Expr::parse(d.for_expr);
    std::vector<std::pair<std::string, uint32_t>> want;
    for (uint32_t r = 1; r <= rows; ++r) {
      t.read_record(r, rec.data());
      if (cond && !eval_on_record(t, rec.data(), r, *cond).logical()) continue;
      Value v = eval_on_record(t, rec.data(), r, *key);
      bool int_field = d.expr == "POCET";
      want.push_back({key::value_key(v, v.type == Type::Char ? int(v.str.size()) : int_field ? 4 : 8, t.codepage(), int_field), r});
    }
    std::sort(want.begin(), want.end());
    if (d.unique)
      want.erase(std::unique(want.begin(), want.end(), [](auto& a, auto& b) { return a.first == b.first; }), want.end());
    if (d.descending) std::reverse(want.begin(), want.end());
    std::vector<uint32_t> order;
    for (auto& e : want) order.push_back(e.second);
    EXPECT_EQ(traverse(w, d.name), order);
  }
  set_order(w, "");
}

std::string file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

class IndexTest : public ::testing::Test {};

// Nothing is set up before the first USE of this process: the table's index
// opens with it in every kind of open, stays current under writes, and comes
// back with the table after a pack and a reopen.
TEST(IndexOpensWithTable, EveryOpenWithoutSetUp) {
  TmpDir dir;
  for (const char* ext : {"dbf", "cdx", "fpt"})
    std::filesystem::copy_file(std::string(YM_FIXTURES_DIR) + "/xbase/KURSY." + ext, dir / (std::string("kursy.") + ext));
  const std::string p = dir / "kursy.dbf";
  struct Case {
    const char* name;
    UseOptions opt;
    bool writes;
  } cases[] = {
      {"read-only", {false, true}, false},
      {"shared", {}, true},
      {"exclusive", {true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(990);
    WorkArea& w = s.use(p, "KURSY", c.opt);
    ASSERT_FALSE(index_tags(w).empty());
    set_order(w, "MENA_DAT");
    EXPECT_TRUE(seek(w, Value::Char("EUR20231117"), "", false, true));
    EXPECT_EQ(w.recno(), 2u);
    if (c.writes) {
      const uint32_t added = w.append_blank();
      w.replace("MENA", Value::Char("AAA"));
      EXPECT_TRUE(seek(w, Value::Char("AAA")));
      w.go(added);
      w.delete_record();
      EXPECT_EQ(check_index(w), "");
    }
    if (c.opt.exclusive) {
      pack(w);
      ASSERT_FALSE(index_tags(w).empty());
      EXPECT_EQ(check_index(w), "");
      set_order(w, "MENA_DAT");
      EXPECT_FALSE(seek(w, Value::Char("AAA")));
    }
    s.close_all();
  }
  // The process-wide session opens it the same way.
  WorkArea& w = session(1).use(p, "KURSY", {false, true});
  EXPECT_EQ(index_tags(w).size(), tag_defs(w).size());
  EXPECT_FALSE(index_tags(w).empty());
  EXPECT_EQ(check_index(w), "");
  session(1).close_all();
}

// Every tag the fixtures give an order for is read in exactly that order.
TEST_F(IndexTest, FixtureTagOrders) {
  int checked = 0;
  for (const char* sub : {"xbase", "vfp"}) {
    std::string dir = std::string(YM_FIXTURES_DIR) + "/" + sub;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (name.size() < 16 || name.substr(name.size() - 15) != ".expected.jsonl") continue;
      std::string stem = name.substr(0, name.size() - 15);
      auto orders = expected_orders(e.path().string());
      if (orders.empty()) continue;
      Session s(900 + checked);
      UseOptions uo;
      uo.read_only = true;
      WorkArea& w = s.use(find_file(dir, stem, "dbf"), "T", uo);
      for (auto& o : orders) {
        EXPECT_EQ(traverse(w, o.tag), o.recnos) << stem << " " << o.tag;
        ++checked;
      }
      s.close_all();
    }
  }
  EXPECT_GE(checked, 10);
}

TEST_F(IndexTest, TagsOfFieldsTheTableLacksAreListedButRefused) {
  Session s(950);
  UseOptions uo;
  uo.read_only = true;
  std::string dir = std::string(YM_FIXTURES_DIR) + "/vfp";
  int unusable = 0;
  for (const char* stem : {"customers", "orders", "suppliers", "categories", "employeeterritories"}) {
    WorkArea& w = s.use(find_file(dir, stem, "dbf"), stem, uo);
    for (auto& t : index_tags(w)) {
      if (t.usable) continue;
      ++unusable;
      EXPECT_THROW(set_order(w, t.name), Error) << t.name;
    }
  }
  EXPECT_GT(unusable, 0);
  s.close_all();
}

TEST_F(IndexTest, SeekExactPartialAndNear) {
  Session s(951);
  s.set_deleted(true);
  UseOptions uo;
  uo.read_only = true;
  WorkArea& w = s.use(std::string(YM_FIXTURES_DIR) + "/xbase/KURSY.dbf", "KURSY", uo);
  set_order(w, "MENA_DAT");
  ASSERT_TRUE(seek(w, Value::Char("EUR")));
  EXPECT_EQ(w.get("MENA").str, "EUR");
  EXPECT_FALSE(w.deleted());
  // The first visible EUR row in tag order is the one before all others.
  uint32_t first = w.recno();
  for (w.skip(-1); !w.bof(); w.skip(-1)) {
    EXPECT_NE(w.get("MENA").str, "EUR");
    break;
  }
  (void)first;
  EXPECT_TRUE(seek(w, Value::Char("EUR20231117"), "", false, true));
  EXPECT_EQ(w.recno(), 2u);
  EXPECT_FALSE(seek(w, Value::Char("EUR2023111"), "", false, true));  // exact: no full key
  EXPECT_TRUE(seek(w, Value::Char("EUR2023111")));
  EXPECT_FALSE(seek(w, Value::Char("EUQ"), "", true));
  EXPECT_TRUE(found(w) == false);
  EXPECT_FALSE(w.eof());
  EXPECT_EQ(w.get("MENA").str, "EUR");  // near: the following key
  EXPECT_FALSE(seek(w, Value::Char("ZZZ"), "", true));
  EXPECT_TRUE(w.eof());
  set_order(w, "DAT");
  w.go_top();
  Value d = w.get("DAT");
  ASSERT_TRUE(seek(w, d));
  EXPECT_EQ(w.get("DAT").i64, d.i64);
  s.close_all();
}

TEST_F(IndexTest, TagsStayRightUnderMixedWritesAndPack) {
  TmpDir dir;
  std::string p = dir / "hk.dbf";
  create_table(p, {{"KOD", 'C', 6, 0}, {"CASTKA", 'N', 10, 2}, {"DAT", 'D', 8, 0}, {"POCET", 'I', 4, 0}, {"POZN", 'M', 4, 0}});
  Session s(952);
  WorkArea& w = s.use(p, "HK", {true, false, false});
  std::vector<TagDef> defs = {{"KOD", "KOD", "", false, false, false},
                              {"CASTKA", "CASTKA", "", false, false, true},
                              {"KOD_DAT", "KOD+DTOC(DAT,1)", "", false, false, false},
                              {"POCET", "POCET", "", false, false, false},
                              {"UKOD", "KOD", "", true, false, false},
                              {"DEL", "DELETED()", "", false, false, false},
                              {"KLADNE", "KOD", "CASTKA > 0", false, false, false}};
  build_tags(w, defs);
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i) {
    int op = int(rng() % 10);
    if (op < 5 || w.reccount() == 0) {
      w.append_blank();
      w.replace("KOD", Value::Char("K" + std::to_string(rng() % 400)));
      w.replace("CASTKA", Value::Number(double(int(rng() % 20000) - 10000) / 100.0));
      w.replace("DAT", Value::DateYmd(2014, int(rng() % 12) + 1, int(rng() % 28) + 1));
      w.replace("POCET", Value::Number(double(int(rng() % 2000) - 1000)));
    } else {
      w.go(uint32_t(rng() % w.reccount()) + 1);
      if (op == 5) w.delete_record();
      else if (op == 6) w.recall();
      else if (op == 7) w.replace("KOD", Value::Char("K" + std::to_string(rng() % 400)));
      else w.replace_many({{1, Value::Number(double(int(rng() % 200) - 100))}, {3, Value::Number(double(rng() % 50))}});
    }
  }
  auto all_orders = [&] {
    std::vector<std::vector<uint32_t>> r;
    for (auto& d : defs) r.push_back(traverse(w, d.name));
    set_order(w, "");
    return r;
  };
  auto incremental = all_orders();
  build_tags(w, defs);
  EXPECT_EQ(incremental, all_orders());
  pack(w);
  auto after_pack = all_orders();
  build_tags(w, defs);
  EXPECT_EQ(after_pack, all_orders());
  s.close_all();
}

// A bulk refill sets the index aside only where it can be built again as it
// was: an exclusive open whose tags are all usable and none a candidate.
TEST_F(IndexTest, IndexSetAsideForABulkRefillAndBuiltAgain) {
  struct Case {
    const char* name;
    bool exclusive;
    std::vector<TagDef> tags;
    bool set_aside;
  } cases[] = {
      {"plain tags", true, {{"KOD", "KOD", "", false, false, false}, {"KLADNE", "CASTKA", "CASTKA > 0", true, false, true}}, true},
      {"a candidate tag", true, {{"KOD", "KOD", "", false, true, false}}, false},
      {"a shared open", false, {{"KOD", "KOD", "", false, false, false}}, false},
      {"no index", true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmpDir dir;
    const std::string p = dir / "t.dbf";
    create_table(p, {{"KOD", 'C', 6, 0}, {"CASTKA", 'N', 10, 2}});
    Session s(960);
    WorkArea& w = s.use(p, "T", {true});
    if (!c.tags.empty()) build_tags(w, c.tags);
    s.close_all();
    WorkArea& v = s.use(p, "T", {c.exclusive});
    const std::vector<TagDef> before = tag_defs(v);
    IndexAside aside;
    aside.drop(v);
    EXPECT_EQ(aside.dropped(), c.set_aside);
    EXPECT_EQ(tag_defs(v).empty(), c.set_aside || c.tags.empty());
    for (int i = 0; i < 3000; ++i) {
      v.append_blank();
      v.replace_many({{0, Value::Char("K" + std::to_string(i % 700))}, {1, Value::Number(i % 7 - 3)}});
      if (!c.set_aside && !c.tags.empty() && c.tags[0].candidate) break;  // a repeated key would be refused
    }
    aside.rebuild(v);
    EXPECT_FALSE(aside.dropped());
    const std::vector<TagDef> after = tag_defs(v);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].name, before[i].name);
      EXPECT_EQ(after[i].expr, before[i].expr);
      EXPECT_EQ(after[i].for_expr, before[i].for_expr);
      EXPECT_EQ(after[i].unique, before[i].unique);
      EXPECT_EQ(after[i].descending, before[i].descending);
    }
    EXPECT_EQ(check_index(v), "");
    s.close_all();
  }
}

TEST_F(IndexTest, CandidateKeyRefusesDuplicatesAndLeavesTheTable) {
  TmpDir dir;
  std::string p = dir / "c.dbf";
  create_table(p, {{"KOD", 'C', 3, 0}});
  Session s(953);
  WorkArea& w = s.use(p, "C", {true, false, false});
  w.append_blank();
  w.replace("KOD", Value::Char("AAA"));
  build_tags(w, {{"KOD", "KOD", "", false, true, false}});
  std::string rec = w.table().blank_record();
  w.table().set(rec.data(), 0, Value::Char("AAA"));
  try {
    w.append_record(rec.data());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kErrUniqueness);
  }
  EXPECT_EQ(w.reccount(), 1u);
  s.close_all();
}

// A build over a table of many runs of records (keyed by several threads and
// joined in record order) gives every tag the order of its keys computed
// record by record; a key that fails on a late record fails the build with
// the expression's error and leaves the old index file as it was.
TEST_F(IndexTest, ThreadedBuildMatchesKeysComputedRecordByRecord) {
  TmpDir dir;
  std::string p = dir / "big.dbf";
  create_table(p, many_fields());
  Session s(954);
  WorkArea& w = s.use(p, "BIG", {true, false, false});
  Table& t = w.table();
  const uint32_t rows = 40000;
  fill_many(t, rows);
  const std::vector<TagDef> defs = many_defs();
  build_tags(w, defs);
  expect_orders_by_records(w, defs);
  set_order(w, "");
  std::string cdx = companion_path(p, "cdx");
  auto before = std::filesystem::file_size(cdx);
  try {
    build_tags(w, {{"KOD", "KOD", "", false, false, false}, {"BAD", "STR(100/(N-39000))", "", false, false, false}});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Expr::kErrDivByZero);
  }
  EXPECT_EQ(std::filesystem::file_size(cdx), before);
  EXPECT_EQ(cdx::CdxFile::open(cdx, false).tags().size(), defs.size());
  s.close_all();
}

// Past the build's memory budget each tag's keys go to sorted runs in a file
// beside the index and are merged. With budgets of a few runs and of dozens
// of runs a tag, the file is byte for byte the one built in memory, every
// tag in the order of its keys, and no spill file is left; a duplicate of a
// candidate tag found in the merge fails the build, the old file kept.
TEST_F(IndexTest, BuildPastItsBudgetMergesSpilledRunsIntoTheSameFile) {
  TmpDir dir;
  std::string p = dir / "spill.dbf";
  create_table(p, many_fields());
  Session s(956);
  WorkArea& w = s.use(p, "SPILL", {true, false, false});
  fill_many(w.table(), 60000);
  const std::vector<TagDef> defs = many_defs();
  const std::string cdx = companion_path(p, "cdx");
  build_tags(w, defs);
  const std::string in_memory = file_bytes(cdx);
  RestoreBudget restore;
  for (size_t budget : {size_t(2) << 20, size_t(64) << 10}) {
    SCOPED_TRACE(budget);
    cdx::set_build_budget(budget);
    std::filesystem::remove(cdx);
    build_tags(w, defs);
    EXPECT_TRUE(file_bytes(cdx) == in_memory);
    expect_orders_by_records(w, defs);
    for (auto& e : std::filesystem::directory_iterator(dir.path))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
  try {
    build_tags(w, {{"KOD", "KOD", "", false, false, false}, {"CKOD", "KOD", "", false, true, false}});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kErrUniqueness);
  }
  EXPECT_TRUE(file_bytes(cdx) == in_memory);
  s.close_all();
}

// One tag of an exclusive table's record bytes is read in parts at
// once; the file is byte for byte the one read in one go (under a budget
// that leaves the parts out), for a character field ascending and
// descending and for DELETED().
TEST_F(IndexTest, OneTagReadInPartsMakesTheSameFile) {
  TmpDir dir;
  std::string p = dir / "halves.dbf";
  create_table(p, many_fields());
  Session s(957);
  WorkArea& w = s.use(p, "HALVES", {true, false, false});
  fill_many(w.table(), 70001);
  const std::string cdx = companion_path(p, "cdx");
  RestoreBudget restore;
  const std::vector<TagDef> defs = {{"KOD", "KOD", "", false, false, false},
                                    {"DKOD", "KOD", "", false, false, true},
                                    {"DEL", "DELETED()", "", false, false, false}};
  for (const TagDef& d : defs) {
    SCOPED_TRACE(d.name);
    cdx::set_build_budget(restore.was);
    build_tags(w, {d});
    const std::string halves = file_bytes(cdx);
    expect_orders_by_records(w, {d});
    cdx::set_build_budget(size_t(64) << 10);
    build_tags(w, {d});
    EXPECT_TRUE(file_bytes(cdx) == halves);
  }
  s.close_all();
}

// In shared mode a seek first takes in what another open changed: a tag
// added to the file is known to the seek and listed with its expression.
TEST_F(IndexTest, SharedSeekSeesTagAddedByAnotherOpen) {
  TmpDir dir;
  std::string p = dir / "sd.dbf";
  create_table(p, {{"KOD", 'C', 3, 0}});
  Session s(955);
  {
    WorkArea& w = s.use(p, "SD", {true, false, false});
    for (const char* k : {"BBB", "AAA", "CCC"}) {
      w.append_blank();
      w.replace("KOD", Value::Char(k));
    }
    build_tags(w, {{"KOD", "KOD", "", false, false, false}});
    s.close_all();
  }
  WorkArea& w = s.use(p, "SD", {false, false, false});
  set_order(w, "KOD");
  ASSERT_TRUE(seek(w, Value::Char("AAA")));
  EXPECT_EQ(w.recno(), 2u);
  {
    cdx::CdxFile f = cdx::CdxFile::open(companion_path(p, "cdx"), true);
    cdx::KeySet ks(3);
    ks.add("BBB", 1);
    ks.add("AAA", 2);
    ks.add("CCC", 3);
    f.add_tag({{"K2", "KOD", "", false, false, true}, 3, cdx::KeyKind::Char}, ks);
  }
  ASSERT_TRUE(seek(w, Value::Char("CCC"), "K2"));
  EXPECT_EQ(w.recno(), 3u);
  ASSERT_EQ(index_tags(w).size(), 2u);
  EXPECT_TRUE(index_tags(w)[1].usable);
  EXPECT_TRUE(seek(w, Value::Char("BBB")));  // the controlling order still
  EXPECT_EQ(w.recno(), 1u);
  s.close_all();
}

// A seek on a shared open finds what another open of the table appended and
// changed since, and no longer finds the keys changed away: the first record
// holding the key, as a scan of the table finds it.
TEST_F(IndexTest, SharedSeekSeesAnotherOpensWrites) {
  TmpDir dir;
  std::string p = dir / "sw.dbf";
  create_table(p, {{"KOD", 'C', 8, 0}});
  std::vector<std::string> kod(1);  // by record number
  std::mt19937 rng(5);
  auto new_key = [&] {
    char b[16];
    std::snprintf(b, sizeof b, "K%05u", unsigned(rng() % 30000));
    return std::string(b);
  };
  Session s(963), o(964);
  {
    WorkArea& w = s.use(p, "SW", {true, false, false});
    for (int i = 0; i < 3000; ++i) {
      kod.push_back(new_key());
      w.append_blank();
      w.replace("KOD", Value::Char(kod.back()));
    }
    build_tags(w, {{"KOD", "KOD", "", false, false, false}});
    s.close_all();
  }
  WorkArea& a = s.use(p, "SW", {false, false, false});
  set_order(a, "KOD");
  WorkArea& b = o.use(p, "SW", {false, false, false});
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Seeks first, so that the reader holds nodes the writer then changes.
    for (int i = 0; i < 300; ++i) {
      const std::string k = rng() % 2 ? kod[1 + rng() % (kod.size() - 1)] : new_key();
      uint32_t want = 0;
      for (uint32_t r = 1; r < kod.size() && !want; ++r)
        if (kod[r] == k) want = r;
      ASSERT_EQ(seek(a, Value::Char(k)), want != 0) << k;
      if (want) {
        EXPECT_EQ(a.recno(), want) << k;
      }
    }
    Table& t = b.table();
    ASSERT_TRUE(t.lock_file());
    for (int i = 0; i < 400; ++i) {
      kod.push_back(new_key());
      b.append_blank();
      b.replace("KOD", Value::Char(kod.back()));
    }
    for (int i = 0; i < 100; ++i) {
      const uint32_t r = uint32_t(1 + rng() % (kod.size() - 1));
      kod[r] = new_key();
      b.go(r);
      b.replace("KOD", Value::Char(kod[r]));
    }
    t.unlock_file();
  }
  EXPECT_EQ(check_index(b), "");
  s.close_all();
  o.close_all();
}

// Moving through a tag on a shared open meets records another open
// appended since: a pass from the top, skipping back from the end and going
// to the bottom find them in key order, with no stale record count in the way.
TEST_F(IndexTest, SharedSkipsSeeAnotherOpensAppends) {
  TmpDir dir;
  Session s(965), o(966);
  const std::vector<std::string> all = {"A", "B", "C", "D", "E", "F", "G"};
  auto key = [](WorkArea& a) {
    std::string k = a.get("KOD").str;
    return k.substr(0, k.find(' '));
  };
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    const std::string p = dir / ("sk" + std::to_string(way) + ".dbf");
    create_table(p, {{"KOD", 'C', 4, 0}});
    {
      WorkArea& w = s.use(p, "SK", {true, false, false});
      for (const char* k : {"B", "D", "F"}) {
        w.append_blank();
        w.replace("KOD", Value::Char(k));
      }
      build_tags(w, {{"KOD", "KOD", "", false, false, false}});
      s.close_all();
    }
    WorkArea& a = s.use(p, "SK", {false, false, false});
    set_order(a, "KOD");
    a.go_top();  // on "B"
    WorkArea& b = o.use(p, "SK", {false, false, false});
    ASSERT_TRUE(b.table().lock_file());
    for (const char* k : {"A", "C", "E", "G"}) {
      b.append_blank();
      b.replace("KOD", Value::Char(k));
    }
    b.table().unlock_file();
    std::vector<std::string> got;
    if (way == 0) {
      for (a.go_top(); !a.eof(); a.skip(1)) got.push_back(key(a));
      EXPECT_EQ(got, all);
    } else if (way == 1) {
      while (!a.eof()) a.skip(1);
      a.skip(-1);
      EXPECT_EQ(key(a), "G");
    } else {
      a.go_bottom();
      for (; !a.bof(); a.skip(-1)) got.insert(got.begin(), key(a));
      EXPECT_EQ(got, all);
    }
    s.close_all();
    o.close_all();
  }
}

// A write that a later tag refuses (a candidate key taken) leaves the
// earlier tags as they were, matching the unchanged record.
TEST_F(IndexTest, RefusedWriteLeavesEveryTagAsItWas) {
  TmpDir dir;
  std::string p = dir / "rw.dbf";
  create_table(p, {{"KOD", 'C', 3, 0}, {"NAZEV", 'C', 5, 0}});
  Session s(956);
  WorkArea& w = s.use(p, "RW", {true, false, false});
  for (auto [k, n] : std::vector<std::pair<const char*, const char*>>{{"AAA", "one"}, {"BBB", "two"}}) {
    w.append_blank();
    w.replace_many({{0, Value::Char(k)}, {1, Value::Char(n)}});
  }
  build_tags(w, {{"NAZEV", "NAZEV", "", false, false, false}, {"KOD", "KOD", "", false, true, false}});
  w.go(2);
  try {
    w.replace_many({{0, Value::Char("AAA")}, {1, Value::Char("zzz")}});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kErrUniqueness);
  }
  w.go(2);
  EXPECT_EQ(w.get("NAZEV").str, "two  ");
  EXPECT_EQ(traverse(w, "NAZEV"), (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(seek(w, Value::Char("two"), "NAZEV"));
  EXPECT_EQ(w.recno(), 2u);
  EXPECT_FALSE(seek(w, Value::Char("zzz"), "NAZEV"));
  s.close_all();
}

// A write of a shared table that fails at any of its file calls (index
// pages or the record) leaves every tag matching the table as it stands.
TEST_F(IndexTest, FailedSharedWriteLeavesTagsMatchingTheTable) {
  const std::vector<TagDef> defs = {{"NAZEV", "NAZEV", "", false, false, false},
                                    {"UCET", "UCET", "", false, false, false},
                                    {"DEL", "DELETED()", "", false, false, false}};
  const io::Fault kinds[] = {io::Fault::DiskFull, io::Fault::IoError, io::Fault::ShortWrite};
  for (bool many : {false, true})
  for (io::Fault kind : kinds) {
    for (int nth = 1; nth <= 16; ++nth) {
      SCOPED_TRACE(std::string(many ? "write_records" : "write_record") + ", kind " + std::to_string(int(kind)) +
                   " at call " + std::to_string(nth));
      TmpDir dir;
      std::string p = dir / "pk.dbf";
      create_table(p, {{"NAZEV", 'C', 10, 0}, {"UCET", 'C', 23, 0}});
      {
        Session s(957);
        WorkArea& w = s.use(p, "PK", {true, false, false});
        for (auto [n, u] : std::vector<std::pair<const char*, const char*>>{
                 {"one", "19-2000145399/0800"}, {"two", "0-12345678/0100"}, {"three", "123-4567890/0300"}}) {
          w.append_blank();
          w.replace_many({{0, Value::Char(n)}, {1, Value::Char(u)}});
        }
        build_tags(w, defs);
        s.close_all();
      }
      {
        Session s(958);
        WorkArea& w = s.use(p, "PK", {false, false, false});
        Table& t = w.table();
        ASSERT_TRUE(t.lock_file());
        const size_t rl = size_t(t.record_length());
        std::string old(3 * rl, '\0');
        t.read_records(1, 3, old.data());
        std::string rec = old;
        t.set(rec.data() + rl, 1, Value::Char("12345678/0100"));
        t.set(rec.data() + 2 * rl, 1, Value::Char("1234567890/0300"));
        io::inject_fault(nth, kind);
        try {
          if (many)
            t.write_records(1, 3, rec.data(), old.data());
          else
            t.write_record(2, rec.data() + rl, old.data() + rl);
        } catch (const Error&) {
        }
        io::clear_fault();
        t.unlock_file();
        s.close_all();
      }
      Session s(959);
      WorkArea& w = s.use(p, "PK", {true, false, false});
      std::vector<std::vector<uint32_t>> kept;
      for (auto& d : defs) kept.push_back(traverse(w, d.name));
      build_tags(w, defs);
      for (size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(kept[i], traverse(w, defs[i].name)) << defs[i].name;
      s.close_all();
    }
  }
}

// A tag build that fails at any call leaves the area so that later writes
// keep whatever index is on disk current (or there is none).
TEST_F(IndexTest, WritesAfterAFailedBuildKeepTheIndexOnDiskCurrent) {
  const std::vector<TagDef> defs = {{"KOD", "KOD", "", false, false, false}, {"DEL", "DELETED()", "", false, false, false}};
  for (int nth = 1; nth <= 12; ++nth) {
    SCOPED_TRACE(nth);
    TmpDir dir;
    std::string p = dir / "fb.dbf";
    create_table(p, {{"KOD", 'C', 6, 0}});
    Session s(960);
    WorkArea& w = s.use(p, "FB", {true, false, false});
    for (int i = 0; i < 5; ++i) {
      w.append_blank();
      w.replace("KOD", Value::Char("K" + std::to_string(i)));
    }
    io::inject_fault(nth, io::Fault::DiskFull);
    try {
      build_tags(w, defs);
    } catch (const Error&) {
    }
    io::clear_fault();
    w.append_blank();
    w.replace("KOD", Value::Char("A9"));
    s.close_all();
    WorkArea& r = s.use(p, "FB", {true, false, false});
    for (const IndexTag& tag : index_tags(r)) EXPECT_EQ(traverse(r, tag.name).size(), 6u) << tag.name;
    s.close_all();
  }
}

// Seeks over keys that share long prefixes, through a tag with enough keys
// for several levels, with SET DELETED on and off: the pointer lands on the
// right record, and what is then read or written through the work area is
// that record (a seek may leave reading it until it is used).
TEST_F(IndexTest, SeeksLandOnTheRightRecordAndItIsReadWhenUsed) {
  TmpDir dir;
  std::string p = dir / "sk.dbf";
  create_table(p, {{"KOD", 'C', 14, 0}, {"N", 'N', 6, 0}});
  Session s(953);
  WorkArea& w = s.use(p, "SK", {true, false, false});
  const int n = 5000;
  auto kod = [](int i) {
    char b[32];
    std::snprintf(b, sizeof b, "AB_%07d", (i * 7919) % n);
    return std::string(b);
  };
  for (int i = 1; i <= n; ++i) {
    w.append_blank();
    w.replace_many({{0, Value::Char(kod(i))}, {1, Value::Number(i)}});
  }
  build_tags(w, {{"KOD", "KOD", "", false, false, false}});
  set_order(w, "KOD");
  w.go(17);
  w.delete_record();
  struct Case {
    const char* key;
    bool exact, deleted_on;
    int n;  // N of the record found; 0 not found
  };
  const std::string k17 = kod(17);
  const Case cases[] = {{"AB_0000001", false, false, 0},  // only a prefix of AB_00000010..
                        {"AB_0004999", false, false, 0},
                        {"AB_000", false, false, 0},
                        {"AB_0009999", false, false, 0},
                        {"AB_0000000", true, false, 0},
                        {"AB_00000001", true, true, 0},
                        {k17.c_str(), true, false, 17},
                        {k17.c_str(), true, true, 0},
                        {"AB_", false, true, 0},
                        {"AC", false, false, -1},
                        {"A", false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    s.set_deleted(c.deleted_on);
    bool hit = seek(w, Value::Char(c.key), "", false, c.exact);
    int want = c.n;
    if (want == 0) {
      // The lowest key that begins with the text, among records visible.
      std::string best;
      for (int i = 1; i <= n; ++i) {
        std::string k = kod(i);
        if (k.compare(0, std::strlen(c.key), c.key) != 0 || (c.exact && k != c.key)) continue;
        if (c.deleted_on && i == 17) continue;
        if (best.empty() || k < best) best = k, want = i;
      }
    }
    ASSERT_EQ(hit, want > 0);
    if (!hit) continue;
    EXPECT_EQ(int(w.get(1).num), want);
    EXPECT_EQ(int(w.recno()), want);
  }
  s.set_deleted(false);
  ASSERT_TRUE(seek(w, Value::Char(kod(100))));
  w.replace(1, Value::Number(-100));
  ASSERT_TRUE(seek(w, Value::Char(kod(101))));
  w.delete_record();
  ASSERT_TRUE(seek(w, Value::Char(kod(100))));
  EXPECT_EQ(w.get(1).num, -100);
  EXPECT_FALSE(w.deleted());
  ASSERT_TRUE(seek(w, Value::Char(kod(101))));
  EXPECT_TRUE(w.deleted());
  EXPECT_EQ(w.get(0).str, kod(101) + "    ");
  w.skip();
  EXPECT_GT(w.get(0).str, kod(101));
  s.close_all();
}

// A build over more runs of wide records than the buffers it reads them
// into (each buffer taken again once the run read before into it is
// joined): every tag still holds each record's key.
TEST_F(IndexTest, BuildOverMoreRunsThanBuffersKeepsEveryKey) {
  TmpDir dir;
  std::string p = dir / "wide.dbf";
  create_table(p, {{"KOD", 'C', 10, 0}, {"N", 'N', 8, 0}, {"P1", 'C', 254, 0}, {"P2", 'C', 254, 0},
                   {"P3", 'C', 254, 0}, {"P4", 'C', 240, 0}});
  Session s(956);
  WorkArea& w = s.use(p, "WIDE", {true, false, false});
  Table& t = w.table();
  const uint32_t rows = 6 * 4096 + 100;
  std::mt19937 rng(9);
  {
    std::string buf;
    for (uint32_t r = 1; r <= rows; ++r) {
      std::string rec = t.blank_record();
      t.set(rec.data(), 0, Value::Char("k" + std::to_string(rng() % 5000)));
      t.set(rec.data(), 1, Value::Number(double(rng() % 100000)));
      buf += rec;
    }
    t.append_raw(buf.data(), rows);
    t.flush();
  }
  std::vector<TagDef> defs = {{"KOD", "KOD", "", false, false, false},
                              {"N", "N", "", false, false, false},
                              {"UKOD", "UPPER(KOD)", "", false, false, false}};
  build_tags(w, defs);
  std::string rec(size_t(t.record_length()), '\0');
  for (const TagDef& d : defs) {
    SCOPED_TRACE(d.name);
    auto key = Expr::parse(d.expr);
    std::vector<std::pair<std::string, uint32_t>> want;
    for (uint32_t r = 1; r <= rows; ++r) {
      t.read_record(r, rec.data());
      Value v = eval_on_record(t, rec.data(), r, *key);
      want.push_back({key::value_key(v, v.type == Type::Char ? int(v.str.size()) : 8, t.codepage(), false), r});
    }
    std::sort(want.begin(), want.end());
    std::vector<uint32_t> order;
    for (auto& e : want) order.push_back(e.second);
    EXPECT_EQ(traverse(w, d.name), order);
  }
  s.close_all();
}

namespace {

// The structures and tags of new tables made in one go.
struct NewCase {
  const char* name;
  std::vector<FieldSpec> specs;
  std::vector<TagDef> tags;
};

std::vector<NewCase> new_cases() {
  const std::vector<FieldSpec> plain = {{"K", 'N', 6, 0}, {"NAME", 'C', 12, 0}, {"D", 'D', 8, 0}, {"L", 'L', 1, 0},
                                        {"CASTKA", 'N', 12, 2}};
  return {
      {"every kind of tag",
       plain,
       {{"K", "K", "", false, false, false},
        {"NAME", "UPPER(NAME)", "", false, false, false},
        {"DNAME", "DTOS(D)+NAME", "", false, false, false},
        {"DEL", "DELETED()", "", false, false, false},
        {"NAMEF", "NAME", "K > 10", false, false, false},
        {"UNAME", "NAME", "", true, false, false},
        {"CK", "STR(K,6)", "", false, true, false},
        {"DOWN", "CASTKA", "", false, false, true}}},
      {"memo, and a tag of a field it lacks",
       {{"K", 'N', 6, 0}, {"M", 'M', 4, 0}, {"NAME", 'C', 20, 0}},
       {{"K", "K", "", false, false, false},
        {"GONE", "CHYBI", "", false, false, false},
        {"NAME", "NAME", "", false, false, false}}},
      {"nullable and varying fields", {{"K", 'N', 6, 0, true}, {"V", 'V', 10, 0}, {"NAME", 'C', 8, 0}},
       {{"NAME", "NAME", "", false, false, false}}},
      {"no tags", plain, {}},
      {"every tag refused", plain, {{"GONE", "CHYBI", "", false, false, false}}},
  };
}

// Refuses a tag naming a field the table lacks.
bool fields_there(const Table& t, const TagDef& d) {
  const auto expr = Expr::parse(d.expr);
  for (const ExprName& n : expr->names())
    if (t.field_index(n.name) < 0) return false;
  return true;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> r;
  for (const auto& e : std::filesystem::directory_iterator(dir)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

std::vector<std::string> tag_names_of(const std::vector<TagDef>& tags) {
  std::vector<std::string> r;
  for (const TagDef& t : tags) r.push_back(t.name);
  return r;
}

}  // namespace

// A new table made in one go leaves the files that create_table and then
// build_tags of the tags that fit leave, byte for byte and by the same
// names; it opens with those tags, which take the records appended to it.
TEST(NewTable, SameFilesAsCreateThenBuildTags) {
  for (const NewCase& c : new_cases()) {
    SCOPED_TRACE(c.name);
    TmpDir once, stepwise;
    const std::string a = once / "Tab.dbf", b = stepwise / "Tab.dbf";
    const NewTable made = plan_new_table(a, c.specs, 1250, c.tags, fields_there);
    EXPECT_TRUE(names_in(once.path).empty());  // planning writes nothing
    write_new_table(made);

    create_table(b, c.specs, 1250);
    std::vector<TagDef> fit;
    {
      Session s(991);
      WorkArea& w = s.use(b, "T", {true});
      for (const TagDef& d : c.tags)
        if (fields_there(w.table(), d)) fit.push_back(d);
      build_tags(w, fit);
      s.close_all();
    }
    EXPECT_EQ(tag_names_of(made.tags), tag_names_of(fit));
    ASSERT_EQ(names_in(once.path), names_in(stepwise.path));
    for (const std::string& f : names_in(once.path)) EXPECT_EQ(file_bytes(once / f), file_bytes(stepwise / f)) << f;
    EXPECT_EQ(made.table, file_bytes(a));
    if (!fit.empty()) {
      EXPECT_EQ(made.index, file_bytes(made.index_path));
    }

    Session s(992);
    WorkArea& w = s.use(a, "T", {true});
    EXPECT_EQ(index_tags(w).size(), fit.size());
    for (int i = 0; i < 3; ++i) {
      w.append_blank();
      w.replace_many({{w.table().field_index("K"), Value::Number(i + 1, 0)},
                      {w.table().field_index("NAME"), Value::Char("row " + std::to_string(3 - i))}});
    }
    EXPECT_EQ(check_index(w), "");
    if (!fit.empty()) expect_orders_by_records(w, std::vector<TagDef>(fit.begin(), fit.begin() + 1));
    s.close_all();
  }
}

// A write that fails at any of its mutating calls leaves no table (the
// index and memo may stand, named as they would be) or the whole table with
// its index, and nothing written aside; made again, it is as a clean one.
TEST(NewTable, FaultAtEveryCallLeavesNoTableOrTheWholeOne) {
  const NewCase c = new_cases()[1];  // memo, index
  int64_t calls = 0;
  std::string clean_index;
  {
    TmpDir d;
    const NewTable made = plan_new_table(d / "Tab.dbf", c.specs, 1250, c.tags, fields_there);
    const int64_t start = io::mutating_calls();
    write_new_table(made);
    calls = io::mutating_calls() - start;
    clean_index = file_bytes(made.index_path);
  }
  ASSERT_GE(calls, 9);
  int without_table = 0;
  for (io::Fault kind : {io::Fault::DiskFull, io::Fault::IoError, io::Fault::ShortWrite}) {
    for (int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE("fault " + std::to_string(int(kind)) + " at call " + std::to_string(n) + " of " + std::to_string(calls));
      TmpDir d;
      const std::string p = d / "Tab.dbf";
      const NewTable made = plan_new_table(p, c.specs, 1250, c.tags, fields_there);
      io::inject_fault(n, kind);
      try {
        write_new_table(made);
      } catch (const Error&) {
      }
      const bool fired = !io::fault_pending();
      io::clear_fault();
      EXPECT_TRUE(fired);
      for (const std::string& f : names_in(d.path)) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
      if (!std::filesystem::exists(p)) {
        ++without_table;
      } else {
        EXPECT_EQ(file_bytes(p), made.table);
        EXPECT_EQ(file_bytes(made.index_path), made.index);
        Session s(993);
        WorkArea& w = s.use(p, "T", {true});
        EXPECT_EQ(index_tags(w).size(), 2u);
        EXPECT_EQ(check_index(w), "");
        s.close_all();
      }
      write_new_table(plan_new_table(p, c.specs, 1250, c.tags, fields_there));
      EXPECT_EQ(file_bytes(made.index_path), clean_index);
      Session s(994);
      WorkArea& w = s.use(p, "T", {true});
      EXPECT_EQ(index_tags(w).size(), 2u);
      s.close_all();
    }
  }
  EXPECT_GT(without_table, 0);
}
