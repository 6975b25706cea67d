// Compound index files: the fixtures of two other engines read tag by tag,
// seeks on them, tags we build read back, in-place updates against fresh
// bulk builds, and damaged files.
#include "engine/cdx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/cdx_runs.h"
#include "engine/cdx_tree.h"
#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/indexkey.h"

namespace fs = std::filesystem;
using namespace xb;
using namespace xb::cdx;

namespace {

// Just enough JSON for the expected files: objects, arrays, strings, numbers,
// true/false/null.
struct J {
  enum T { Null, Bool, Num, Str, Arr, Obj } t = Null;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<J> a;
  std::vector<std::pair<std::string, J>> o;
  const J& operator[](const std::string& k) const {
    static J none;
    for (auto& [kk, v] : o)
      if (kk == k) return v;
    return none;
  }
  bool has(const std::string& k) const {
    for (auto& kv : o)
      if (kv.first == k) return true;
    return false;
  }
};

struct P {
  const std::string& s;
  size_t i = 0;
  void ws() {
    while (i < s.size() && isspace(uint8_t(s[i]))) ++i;
  }
  std::string str() {
    std::string r;
    ++i;
    while (s[i] != '"') {
      if (s[i] == '\\') {
        ++i;
        char c = s[i++];
        if (c == 'n') r += '\n';
        else if (c == 'r') r += '\r';
        else if (c == 't') r += '\t';
        else if (c == 'u') {
          unsigned cp = std::stoul(s.substr(i, 4), nullptr, 16);
          i += 4;
          if (cp >= 0xD800 && cp < 0xDC00) {
            unsigned lo = std::stoul(s.substr(i + 2, 4), nullptr, 16);
            i += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          if (cp < 0x80) r += char(cp);
          else if (cp < 0x800) { r += char(0xC0 | cp >> 6); r += char(0x80 | (cp & 63)); }
          else if (cp < 0x10000) { r += char(0xE0 | cp >> 12); r += char(0x80 | ((cp >> 6) & 63)); r += char(0x80 | (cp & 63)); }
          else { r += char(0xF0 | cp >> 18); r += char(0x80 | ((cp >> 12) & 63)); r += char(0x80 | ((cp >> 6) & 63)); r += char(0x80 | (cp & 63)); }
        } else r += c;
      } else {
        r += s[i++];
      }
    }
    ++i;
    return r;
  }
  J val() {
    ws();
    J j;
    char c = s[i];
    if (c == '{') {
      j.t = J::Obj;
      ++i;
      ws();
      if (s[i] == '}') { ++i; return j; }
      while (true) {
        ws();
        std::string k = str();
        ws();
        ++i;  // :
        j.o.push_back({k, val()});
        ws();
        if (s[i++] == '}') break;
      }
    } else if (c == '[') {
      j.t = J::Arr;
      ++i;
      ws();
      if (s[i] == ']') { ++i; return j; }
      while (true) {
        j.a.push_back(val());
        ws();
        if (s[i++] == ']') break;
      }
    } else if (c == '"') {
      j.t = J::Str;
      j.s = str();
    } else if (s.compare(i, 4, "true") == 0) {
      j.t = J::Bool; j.b = true; i += 4;
    } else if (s.compare(i, 5, "false") == 0) {
      j.t = J::Bool; i += 5;
    } else if (s.compare(i, 4, "null") == 0) {
      i += 4;
    } else {
      size_t e = i;
      while (e < s.size() && (isdigit(uint8_t(s[e])) || strchr("+-.eE", s[e]))) ++e;
      j.t = J::Num;
      j.n = std::stod(s.substr(i, e - i));
      i = e;
    }
    return j;
  }
};

struct Expected {
  J head;
  std::map<std::string, std::vector<uint32_t>> orders;  // tag -> recnos
  std::map<uint32_t, J> records;                         // recno -> values
};

Expected load_expected(const std::string& path) {
  Expected e;
  std::ifstream in(path);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    P p{line};
    J j = p.val();
    if (first) {
      e.head = j;
      first = false;
    } else if (j.has("tag")) {
      if (j["order"].t == J::Arr) {
        auto& v = e.orders[j["tag"].s];
        for (auto& x : j["order"].a) v.push_back(uint32_t(x.n));
      }
    } else if (j.has("recno")) {
      e.records[uint32_t(j["recno"].n)] = j["values"];
    }
  }
  return e;
}

std::string fixture(const std::string& rel) { return std::string(YM_FIXTURES_DIR) + "/" + rel; }

struct TmpDir {
  fs::path dir;
  TmpDir() {
    dir = fs::temp_directory_path() / ("cdx_test_" + std::to_string(::getpid()) + "_" + std::to_string(rand()));
    fs::create_directories(dir);
  }
  ~TmpDir() { fs::remove_all(dir); }
  std::string file(const std::string& n) const { return (dir / n).string(); }
};

std::vector<uint32_t> walk(CdxFile& f, int tag, bool backwards = false) {
  std::vector<uint32_t> r;
  Cursor c = f.cursor(tag);
  for (bool ok = backwards ? c.last() : c.first(); ok; ok = backwards ? c.prev() : c.next()) r.push_back(c.recno());
  if (backwards) std::reverse(r.begin(), r.end());
  return r;
}

// Field type of the tag's expression when it is a plain field.
char field_type(const Expected& e, const std::string& expr) {
  for (auto& f : e.head["fields"].a)
    if (strcasecmp(f["name"].s.c_str(), expr.c_str()) == 0) return f["type"].s[0];
  return 'C';
}

}  // namespace

// Every tag of every fixture lists with the expected attributes and walks in
// the expected order, forwards and backwards.
TEST(CdxFixtures, EveryTagInExpectedOrder) {
  int checked = 0;
  for (std::string name : {"xbase/KURSY", "xbase/AFM", "xbase/VYSL1", "xbase/PRAZDNY", "vfp/orderdetails",
                           "vfp/region", "vfp/shippers"}) {
    SCOPED_TRACE(name);
    Expected e = load_expected(fixture(name + ".expected.jsonl"));
    CdxFile f = CdxFile::open(fixture(name + ".cdx"), false);
    const auto& tags = e.head["tags"].a;
    ASSERT_EQ(f.tags().size(), tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
      const TagInfo& t = f.tags()[i];
      SCOPED_TRACE(t.name);
      EXPECT_EQ(t.name, tags[i]["name"].s);
      EXPECT_EQ(t.expr, tags[i]["expr"].s);
      EXPECT_EQ(t.for_expr, tags[i]["for"].s);
      EXPECT_EQ(t.descending, tags[i]["descending"].b);
      if (tags[i].has("unique")) {
        EXPECT_EQ(t.unique, tags[i]["unique"].b);
      }
      if (tags[i].has("candidate")) {
        EXPECT_EQ(t.candidate, tags[i]["candidate"].b);
      }
      EXPECT_TRUE(t.plain());
      char ft = field_type(e, t.expr);
      if (ft != 'C' && ft != 'L') f.set_key_kind(int(i), KeyKind::Binary);
      ASSERT_TRUE(e.orders.count(t.name));
      EXPECT_EQ(walk(f, int(i)), e.orders[t.name]);
      EXPECT_EQ(walk(f, int(i), true), e.orders[t.name]);
      EXPECT_EQ(f.count(int(i)), e.orders[t.name].size());
      ++checked;
    }
  }
  EXPECT_EQ(checked, 5 + 4 + 1 + 1 + 3 + 1 + 1);
}

namespace {

// The key a record of the fixture has in a tag over a plain field (or
// MENA+DTOC(DAT,1)); empty when the expression is something else.
std::optional<std::string> record_key(const Expected& e, const TagInfo& t, const J& values) {
  int cp = int(e.head["codepage"].n);
  auto field = [&](const std::string& name) -> std::optional<std::pair<char, const J*>> {
    for (auto& f : e.head["fields"].a)
      if (strcasecmp(f["name"].s.c_str(), name.c_str()) == 0) {
        for (auto& [k, v] : values.o)
          if (strcasecmp(k.c_str(), name.c_str()) == 0) return std::make_pair(f["type"].s[0], &v);
      }
    return std::nullopt;
  };
  auto date8 = [](const J& v) -> std::string {
    if (v.t != J::Str) return std::string(8, ' ');
    return v.s.substr(0, 4) + v.s.substr(5, 2) + v.s.substr(8, 2);
  };
  auto julian = [](const J& v) -> int32_t {
    if (v.t != J::Str) return 0;
    return julian_from_ymd(std::stoi(v.s.substr(0, 4)), std::stoi(v.s.substr(5, 2)), std::stoi(v.s.substr(8, 2)));
  };
  if (t.expr == "MENA+DTOC(DAT,1)") {
    auto m = field("MENA"), d = field("DAT");
    return key::char_key(from_utf8(m->second->s, cp), 3) + date8(*d->second);
  }
  auto f = field(t.expr);
  if (!f) return std::nullopt;
  const J& v = *f->second;
  switch (f->first) {
    case 'C': return key::char_key(from_utf8(v.t == J::Str ? v.s : "", cp), t.key_len);
    case 'N': case 'F': case 'B': case 'Y': return key::double_key(v.n);
    case 'I': return t.key_len == 4 ? key::int_key(int32_t(v.n)) : key::double_key(v.n);
    case 'D': return key::date_key(julian(v));
    case 'L': return key::logical_key(v.b);
    default: return std::nullopt;
  }
}

// Where a seek must land in the expected order: the first entry whose key
// (cut to the sought length) is not before the sought key in the tag's order.
struct Want {
  size_t at;
  bool found;
};
Want expected_seek(const std::vector<std::string>& keys_in_order, const std::string& sought, bool desc) {
  for (size_t i = 0; i < keys_in_order.size(); ++i) {
    std::string k = keys_in_order[i].substr(0, sought.size());
    if (desc ? k <= sought : k >= sought) return {i, k == sought};
  }
  return {keys_in_order.size(), false};
}

}  // namespace

// Seeks on the fixture tags land where the expected orders say: exact keys
// of every record, their prefixes (partial match) and keys next to them
// (near positioning), in ascending, descending and unique tags.
TEST(CdxFixtures, SeeksFollowExpectedOrders) {
  int sought = 0;
  for (std::string name : {"xbase/KURSY", "xbase/AFM", "xbase/VYSL1", "vfp/orderdetails", "vfp/region"}) {
    SCOPED_TRACE(name);
    Expected e = load_expected(fixture(name + ".expected.jsonl"));
    CdxFile f = CdxFile::open(fixture(name + ".cdx"), false);
    for (size_t ti = 0; ti < f.tags().size(); ++ti) {
      TagInfo t = f.tags()[ti];
      SCOPED_TRACE(t.name);
      const auto& order = e.orders[t.name];
      if (order.empty() || !record_key(e, t, e.records[order[0]])) continue;
      char ft = field_type(e, t.expr);
      bool binary = ft != 'C' && ft != 'L' && t.expr != "MENA+DTOC(DAT,1)";
      if (binary) f.set_key_kind(int(ti), KeyKind::Binary);
      std::vector<std::string> keys;
      for (uint32_t r : order) keys.push_back(*record_key(e, t, e.records[r]));
      std::set<std::string> probes;
      for (size_t i = 0; i < keys.size(); i += std::max<size_t>(1, keys.size() / 60)) {
        const std::string& k = keys[i];
        probes.insert(k);
        std::string up = k, down = k;
        up.back() = char(uint8_t(up.back()) + 1);
        down.back() = char(uint8_t(down.back()) - 1);
        probes.insert(up);
        probes.insert(down);
        if (!binary && k.size() > 2) probes.insert(k.substr(0, 2));
      }
      probes.insert(std::string(size_t(t.key_len), '\xff'));
      probes.insert(std::string(1, '\0'));
      Cursor c = f.cursor(int(ti));
      for (const std::string& p : probes) {
        Want w = expected_seek(keys, p, t.descending);
        bool found = c.seek(p);
        EXPECT_EQ(found, w.found) << "probe " << p;
        if (w.at == keys.size()) {
          EXPECT_TRUE(c.eof());
        } else {
          ASSERT_FALSE(c.eof());
          EXPECT_EQ(c.recno(), order[w.at]);
          EXPECT_EQ(std::string(c.key()), keys[w.at]);
        }
        ++sought;
      }
      // go_to finds an entry in the middle and moving on follows the order.
      size_t mid = order.size() / 2;
      ASSERT_TRUE(c.go_to(keys[mid], order[mid]));
      if (mid + 1 < order.size()) {
        ASSERT_TRUE(c.next());
        EXPECT_EQ(c.recno(), order[mid + 1]);
      }
    }
  }
  EXPECT_GT(sought, 500);
}

// Partial and exact seeks on character keys: a shorter key matches keys that
// begin with it unless exact is asked.
TEST(CdxFixtures, PartialAndExactCharacterSeek) {
  CdxFile f = CdxFile::open(fixture("xbase/KURSY.cdx"), false);
  int t = f.find_tag("mena_dat");
  ASSERT_GE(t, 0);
  Cursor c = f.cursor(t);
  EXPECT_TRUE(c.seek("USD"));
  EXPECT_EQ(std::string(c.key()).substr(0, 3), "USD");
  std::string full(c.key());
  EXPECT_FALSE(c.seek("USD", true));
  EXPECT_TRUE(c.seek(full, true));
  EXPECT_TRUE(c.seek("US"));
  EXPECT_FALSE(c.seek("ZZZ"));
  EXPECT_TRUE(c.eof());
  EXPECT_FALSE(c.next());
  EXPECT_TRUE(c.prev());  // from the end back to the last entry
  EXPECT_EQ(std::string(c.key()).substr(0, 3), "USD");
}

// A tag other engines built under a national collation is read in its
// stored order but refuses seeks and updates.
TEST(CdxFixtures, NationalCollationIsReadOnly) {
  TmpDir d;
  std::string p = d.file("kursy.cdx");
  fs::copy_file(fixture("xbase/KURSY.cdx"), p);
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  uint32_t mena_hdr;
  {
    CdxFile f = CdxFile::open(p, false);
    mena_hdr = f.tags()[size_t(f.find_tag("MENA"))].header_offset;
  }
  {
    std::fstream io(p, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(mena_hdr + 0x1EE);
    io.write("GENERAL", 7);
  }
  Expected e = load_expected(fixture("xbase/KURSY.expected.jsonl"));
  CdxFile f = CdxFile::open(p, true);
  int t = f.find_tag("MENA");
  EXPECT_EQ(f.tags()[size_t(t)].collation, "GENERAL");
  EXPECT_FALSE(f.tags()[size_t(t)].plain());
  EXPECT_EQ(walk(f, t), e.orders["MENA"]);
  Cursor c = f.cursor(t);
  try {
    c.seek("USD");
    FAIL();
  } catch (const Error& err) {
    EXPECT_EQ(err.code(), kErrIndexMismatch);
  }
  EXPECT_THROW(f.insert(t, "USD", 999), Error);
  EXPECT_TRUE(f.tags()[size_t(f.find_tag("DAT"))].plain());
}

namespace {

// Checks the structure of a tag on disk: every separator is the last entry of
// its child, entries ascend, leaves are chained both ways in order, and the
// chain holds exactly the leaves reached from the root. Returns the depth.
int check_structure(const std::string& path, uint32_t hdr, KeyKind kind) {
  Pager pg;
  pg.path = path;
  pg.file = io::File::open(path, io::File::kReadOnly);
  pg.update_eof();
  Tree t(&pg, hdr, Format::Compact);
  t.set_fill(fill_of(kind));
  t.load();
  std::vector<uint32_t> leaves;
  int depth = 0;
  std::function<void(uint32_t, int, const uint8_t*, uint32_t)> visit = [&](uint32_t off, int d, const uint8_t* sep,
                                                                           uint32_t seprec) {
    NodeP n = t.node(off);
    depth = std::max(depth, d);
    for (int i = 1; i < n->n(); ++i) {
      int c = memcmp(n->key(i - 1), n->key(i), size_t(n->kl));
      EXPECT_TRUE(c < 0 || (c == 0 && n->recs[size_t(i - 1)] < n->recs[size_t(i)])) << "node " << off;
    }
    if (sep && n->n() > 0) {
      EXPECT_EQ(memcmp(n->key(n->n() - 1), sep, size_t(n->kl)), 0) << "separator of " << off;
      EXPECT_EQ(n->recs.back(), seprec) << "separator of " << off;
    }
    if (n->leaf) {
      leaves.push_back(off);
      return;
    }
    for (int i = 0; i < n->n(); ++i) visit(n->kids[size_t(i)], d + 1, n->key(i), n->recs[size_t(i)]);
  };
  visit(t.header().root, 0, nullptr, 0);
  for (size_t i = 0; i < leaves.size(); ++i) {
    NodeP n = t.node(leaves[i]);
    EXPECT_EQ(n->left, i ? leaves[i - 1] : kNone);
    EXPECT_EQ(n->right, i + 1 < leaves.size() ? leaves[i + 1] : kNone);
    if (leaves.size() > 1) {
      EXPECT_GT(n->n(), 0);
    }
  }
  return depth;
}

using Entry = std::pair<std::string, uint32_t>;

std::vector<Entry> entries(CdxFile& f, int tag) {
  std::vector<Entry> r;
  Cursor c = f.cursor(tag);
  for (bool ok = c.first(); ok; ok = c.next()) r.push_back({std::string(c.key()), c.recno()});
  return r;
}

std::string rand_key(std::mt19937& rng, int len, int alphabet) {
  std::string s(size_t(len), ' ');
  int used = int(rng() % unsigned(len + 1));
  for (int i = 0; i < used; ++i) s[size_t(i)] = char('A' + rng() % unsigned(alphabet));
  return s;
}

}  // namespace

// Tags we build from the fixture's records read back in the expected orders,
// and open with the same attributes; the file is sized in whole pages.
TEST(CdxBuild, RebuiltFixtureTagsKeepTheirOrders) {
  TmpDir d;
  Expected e = load_expected(fixture("xbase/AFM.expected.jsonl"));
  CdxFile src = CdxFile::open(fixture("xbase/AFM.cdx"), false);
  std::vector<TagSpec> specs;
  std::vector<KeySet> sets;
  for (const TagInfo& t : src.tags()) {
    TagSpec s = t;
    s.kind = field_type(e, t.expr) == 'N' ? KeyKind::Binary : KeyKind::Char;
    KeySet ks(t.key_len, s.kind);
    for (auto& [rec, vals] : e.records) ks.add(*record_key(e, t, vals), rec);
    specs.push_back(s);
    sets.push_back(std::move(ks));
  }
  std::vector<const KeySet*> ptrs;
  for (auto& s : sets) ptrs.push_back(&s);
  std::string p = d.file("afm.cdx");
  CdxFile::build(p, specs, ptrs);
  EXPECT_EQ(fs::file_size(p) % 512, 0u);
  CdxFile f = CdxFile::open(p, false);
  ASSERT_EQ(f.tags().size(), specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    const TagInfo& t = f.tags()[i];
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.name, specs[i].name);
    EXPECT_EQ(t.expr, specs[i].expr);
    EXPECT_EQ(t.unique, specs[i].unique);
    EXPECT_EQ(t.descending, specs[i].descending);
    f.set_key_kind(int(i), specs[i].kind);
    EXPECT_EQ(walk(f, int(i)), e.orders[t.name]);
    EXPECT_GE(check_structure(p, t.header_offset, specs[i].kind), 1);
  }
}

// Unique keeps the lowest record of each key; candidate refuses duplicates
// in a build, an insert and a replace, and leaves the tag as it was.
TEST(CdxBuild, UniqueAndCandidate) {
  TmpDir d;
  std::string p = d.file("u.cdx");
  KeySet ks(3);
  for (auto [k, r] : std::vector<std::pair<const char*, uint32_t>>{{"BBB", 4}, {"AAA", 7}, {"BBB", 2}, {"AAA", 3}, {"CCC", 9}})
    ks.add(k, r);
  TagSpec u{{"U", "KOD", "", true, false, false}, 3, KeyKind::Char};
  TagSpec c{{"C", "KOD", "", false, true, false}, 3, KeyKind::Char};
  EXPECT_THROW(
      {
        try {
          CdxFile::build(p, {u, c}, {&ks, &ks});
        } catch (const Error& e) {
          EXPECT_EQ(e.code(), kErrUniqueness);
          throw;
        }
      },
      Error);
  EXPECT_FALSE(fs::exists(p));
  KeySet distinct(3);
  distinct.add("AAA", 1);
  distinct.add("BBB", 2);
  CdxFile::build(p, {u, c}, {&ks, &distinct});
  CdxFile f = CdxFile::open(p, true);
  EXPECT_EQ(walk(f, 0), (std::vector<uint32_t>{3, 2, 9}));
  EXPECT_TRUE(f.tags()[1].candidate);
  EXPECT_FALSE(f.insert(0, "AAA", 1));  // the existing entry stays
  EXPECT_TRUE(f.insert(0, "ABC", 1));
  EXPECT_EQ(walk(f, 0), (std::vector<uint32_t>{3, 1, 2, 9}));
  try {
    f.insert(1, "BBB", 5);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kErrUniqueness);
  }
  EXPECT_THROW(f.replace(1, "AAA", "BBB", 1), Error);
  EXPECT_EQ(walk(f, 1), (std::vector<uint32_t>{1, 2}));
  f.replace(1, "AAA", "ZZZ", 1);
  EXPECT_EQ(walk(f, 1), (std::vector<uint32_t>{2, 1}));
  // Nodes of a candidate tag carry the family's candidate mark.
  check_structure(p, f.tags()[1].header_offset, KeyKind::Char);
}

// The bulk sort orders by (key, record number) for every key length and
// key distribution, also when the entries do not come in record order.
TEST(CdxBuild, SortMatchesComparisonSort) {
  struct Case {
    int kl;
    int distinct;  // distinct key values; 0 = random bytes; -1 = keys in order, -2 = but the last;
                   // -3 = numbers of six digits as text
    bool shuffled_recnos;
  };
  const Case cases[] = {{1, 2, false},  {4, 0, true},     {8, 0, false},   {8, 3, true},  {9, 5, false},
                        {11, 1, false}, {11, 1000, true}, {16, 0, false},  {17, 40, true}, {240, 7, false},
                        {3, 0, false},  {12, 200, false}, {24, 300, true},
                        {11, -1, false}, {11, -2, false}, {4, -1, true},  {11, -3, false},
                        {11, -3, true}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    for (size_t n : {size_t(0), size_t(1), size_t(47), size_t(50), size_t(3000), size_t(40000)}) {
      if (c.kl == 240 && n > 3000) continue;
      std::vector<std::string> values;
      for (int v = 0; v < std::max(c.distinct, 1); ++v) {
        std::string k(size_t(c.kl), '\0');
        // Values that share long prefixes, so that later words decide.
        for (int i = 0; i < c.kl; ++i) k[size_t(i)] = char(i < c.kl - 3 ? 'A' : rng() % 4);
        values.push_back(k);
      }
      std::vector<uint32_t> recs(n);
      for (size_t i = 0; i < n; ++i) recs[i] = uint32_t(i + 1);
      if (c.shuffled_recnos) {
        std::shuffle(recs.begin(), recs.end(), rng);
        if (n > 10) recs[3] = recs[7];  // a repeated record number sorts too
      }
      std::vector<uint8_t> keys(n * size_t(c.kl));
      for (size_t i = 0; i < n; ++i) {
        std::string k = values[rng() % values.size()];
        if (c.distinct == 0)
          for (auto& ch : k) ch = char(rng() % 3 == 0 ? 0xFF : rng());
        if (c.distinct == -3)
          k = "P_000" + std::to_string(100000 + rng() % 900000);
        else if (c.distinct < 0)
          for (size_t b = 0; b < 4; ++b) k[k.size() - 1 - b] = char((i + 1 < n || c.distinct == -1 ? i : 0) >> (8 * b));
        std::memcpy(keys.data() + i * size_t(c.kl), k.data(), size_t(c.kl));
      }
      std::vector<uint32_t> got = sort_keys(keys.data(), c.kl, recs.data(), n);
      std::vector<uint32_t> want(n);
      for (size_t i = 0; i < n; ++i) want[i] = uint32_t(i);
      std::stable_sort(want.begin(), want.end(), [&](uint32_t x, uint32_t y) {
        int r = std::memcmp(&keys[x * size_t(c.kl)], &keys[y * size_t(c.kl)], size_t(c.kl));
        return r != 0 ? r < 0 : recs[x] < recs[y];
      });
      ASSERT_EQ(got.size(), n);
      for (size_t i = 0; i < n; ++i) {
        // Entries equal in key and record number may come in either order.
        ASSERT_EQ(std::memcmp(&keys[got[i] * size_t(c.kl)], &keys[want[i] * size_t(c.kl)], size_t(c.kl)), 0)
            << "kl " << c.kl << " n " << n << " at " << i;
        ASSERT_EQ(recs[got[i]], recs[want[i]]) << "kl " << c.kl << " n " << n << " at " << i;
      }
      std::vector<uint32_t> perm = got;
      std::sort(perm.begin(), perm.end());
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(perm[i], i);
    }
  }
}

// Many keys held in memory are written as their sorted keys come, without
// images of the trees: byte for byte the file CdxFile::build makes, one tag
// alone and all of them in one file, whichever way the keys sort (packed
// into one word with their entry, into one word alone, by whole key
// words), for unique and descending tags and record numbers out of order,
// with the keys given whole or partly sorted ahead; a duplicate of a
// candidate tag fails the build and leaves the old file.
TEST(CdxBuild, ManyKeysWrittenAsBuiltInMemory) {
  struct Case {
    const char* what;
    int kl;
    KeyKind kind;
    bool unique, candidate, descending, shuffled;
  };
  const Case cases[] = {
      {"scrambled numbers as text", 11, KeyKind::Char, false, false, false, false},
      {"the same, unique, record numbers shuffled", 11, KeyKind::Char, true, false, false, true},
      {"random bytes in one word", 8, KeyKind::Binary, false, false, true, false},
      {"random long keys", 20, KeyKind::Char, false, false, false, true},
      {"trailing blanks, few values, unique", 30, KeyKind::Char, true, false, false, false},
      {"candidate with a duplicate", 11, KeyKind::Char, false, true, false, false},
  };
  const size_t n = 150000;
  std::mt19937 rng(5);
  TmpDir d;
  const std::string whole = d.file("whole.cdx"), streamed = d.file("streamed.cdx");
  auto bytes = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto runs_of = [&](const std::vector<const KeySet*>& sets) {
    std::vector<KeyRuns> keys;
    for (const KeySet* ks : sets) {
      keys.emplace_back(ks->key_len(), ks->kind(), size_t(64) << 20, streamed);
      keys.back().tail().append(*ks);
    }
    return keys;
  };
  // The same keys in three parts: two sorted ahead (as a table read in
  // halves gives them), the rest as the tail.
  auto parted_of = [&](const KeySet& ks) {
    std::vector<KeyRuns> keys;
    keys.emplace_back(ks.key_len(), ks.kind(), size_t(64) << 20, streamed);
    KeySet a(ks.key_len(), ks.kind()), b(ks.key_len(), ks.kind());
    for (size_t i = 0; i < ks.size(); ++i) {
      KeySet& to = i < ks.size() / 3 ? a : i < 2 * ks.size() / 3 ? b : keys[0].tail();
      to.add({reinterpret_cast<const char*>(ks.key(i)), size_t(ks.key_len())}, ks.recnos()[i]);
    }
    std::vector<uint32_t> oa = sorted_order(a), ob = sorted_order(b);
    keys[0].add_sorted(std::move(a), std::move(oa));
    keys[0].add_sorted(std::move(b), std::move(ob));
    return keys;
  };
  std::vector<KeySet> sets;
  std::vector<TagSpec> tags;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeySet ks(c.kl, c.kind);
    std::vector<uint32_t> recs(n);
    for (size_t i = 0; i < n; ++i) recs[i] = uint32_t(i + 1);
    if (c.shuffled) std::shuffle(recs.begin(), recs.end(), rng);
    std::string k(size_t(c.kl), ' ');
    for (size_t i = 0; i < n; ++i) {
      if (std::string(c.what).find("random") != std::string::npos) {
        for (auto& ch : k) ch = char(rng());
      } else if (c.kl == 30) {
        k.assign(size_t(c.kl), ' ');
        k.replace(0, 6, "NAME" + std::to_string(rng() % 40));
      } else {
        char t[16];
        std::snprintf(t, sizeof t, "P_%09u", unsigned(c.candidate ? i * 7919 % n : rng() % n));
        k = t;
      }
      if (c.candidate && i == n - 1) k = "P_000000000";
      ks.add(k, recs[i]);
    }
    const TagSpec tag{{"T" + std::to_string(tags.size()), "T", "", c.unique, c.candidate, c.descending}, c.kl, c.kind};
    std::vector<KeyRuns> keys = runs_of({&ks});
    if (c.candidate) {
      const std::string before = bytes(streamed);
      EXPECT_THROW(CdxFile::build(whole, {tag}, {&ks}), Error);
      try {
        build_from_runs(streamed, {tag}, keys);
        ADD_FAILURE();
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), kErrUniqueness);
      }
      std::vector<KeyRuns> parted = parted_of(ks);
      EXPECT_THROW(build_from_runs(streamed, {tag}, parted), Error);
      EXPECT_TRUE(bytes(streamed) == before);
      for (auto& e : fs::directory_iterator(d.dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
      continue;
    }
    CdxFile::build(whole, {tag}, {&ks});
    build_from_runs(streamed, {tag}, keys);
    EXPECT_TRUE(bytes(whole) == bytes(streamed));
    std::vector<KeyRuns> parted = parted_of(ks);
    build_from_runs(streamed, {tag}, parted);
    EXPECT_TRUE(bytes(whole) == bytes(streamed));
    sets.push_back(std::move(ks));
    tags.push_back(tag);
  }
  std::vector<const KeySet*> all;
  for (const KeySet& ks : sets) all.push_back(&ks);
  std::vector<KeyRuns> keys = runs_of(all);
  CdxFile::build(whole, tags, all);
  build_from_runs(streamed, tags, keys);
  EXPECT_TRUE(bytes(whole) == bytes(streamed));
}

// A long random mix of inserts, erases and replaces keeps every tag equal to
// the sorted multiset of its entries and to a fresh bulk build, with splits
// over several levels, both in the writer and after reopening.
TEST(CdxUpdate, RandomMixMatchesBulkBuild) {
  TmpDir d;
  std::string p = d.file("r.cdx");
  struct Case {
    int kl, alphabet, ops;
    bool desc;
  };
  std::vector<Case> cases = {{6, 3, 6000, false}, {120, 2, 2500, true}, {8, 26, 6000, false}};
  std::vector<TagSpec> specs;
  std::vector<KeySet> init;
  for (size_t i = 0; i < cases.size(); ++i) {
    specs.push_back({{"T" + std::to_string(i), "EXPR" + std::to_string(i), i == 2 ? "!DELETED()" : "", false, false,
                      cases[i].desc},
                     cases[i].kl, KeyKind::Char});
    init.emplace_back(cases[i].kl);
  }
  std::vector<const KeySet*> ptrs;
  for (auto& s : init) ptrs.push_back(&s);
  CdxFile::build(p, specs, ptrs);
  CdxFile f = CdxFile::open(p, true);
  EXPECT_EQ(f.tags()[2].for_expr, "!DELETED()");
  std::mt19937 rng(7);
  for (size_t ti = 0; ti < cases.size(); ++ti) {
    SCOPED_TRACE(ti);
    const Case& cs = cases[ti];
    std::set<Entry> model;
    std::map<uint32_t, std::string> by_rec;
    for (int op = 0; op < cs.ops; ++op) {
      unsigned what = rng() % 10;
      if (what < 6 || by_rec.empty()) {
        uint32_t rec = uint32_t(by_rec.size() + 1 + rng() % 100000);
        if (by_rec.count(rec)) continue;
        std::string k = rand_key(rng, cs.kl, cs.alphabet);
        ASSERT_TRUE(f.insert(int(ti), k, rec));
        model.insert({k, rec});
        by_rec[rec] = k;
      } else {
        auto it = by_rec.begin();
        std::advance(it, long(rng() % by_rec.size()));
        if (what < 8) {
          ASSERT_TRUE(f.erase(int(ti), it->second, it->first));
          model.erase({it->second, it->first});
          by_rec.erase(it);
        } else {
          std::string k = rand_key(rng, cs.kl, cs.alphabet);
          f.replace(int(ti), it->second, k, it->first);
          model.erase({it->second, it->first});
          model.insert({k, it->first});
          it->second = k;
        }
      }
    }
    std::vector<Entry> want(model.begin(), model.end());
    if (cs.desc) std::reverse(want.begin(), want.end());
    EXPECT_EQ(entries(f, int(ti)), want);
    EXPECT_EQ(f.count(int(ti)), want.size());
    EXPECT_GT(f.change_counter(int(ti)), 0u);
    int depth = check_structure(p, f.tags()[ti].header_offset, KeyKind::Char);
    if (ti == 1) {
      EXPECT_GE(depth, 3);
    }
    // The same entries built in bulk traverse alike.
    KeySet ks(cs.kl);
    for (auto& [k, r] : model) ks.add(k, r);
    std::string q = d.file("bulk.cdx");
    CdxFile::build(q, {specs[ti]}, {&ks});
    CdxFile b = CdxFile::open(q, false);
    EXPECT_EQ(entries(b, 0), want);
  }
  // Erasing everything leaves empty, valid trees.
  CdxFile g = CdxFile::open(p, true);
  for (size_t ti = 0; ti < cases.size(); ++ti) {
    EXPECT_EQ(entries(g, int(ti)).size(), f.count(int(ti)));
    for (auto& [k, r] : entries(g, int(ti))) ASSERT_TRUE(g.erase(int(ti), k, r));
    EXPECT_EQ(g.count(int(ti)), 0u);
    EXPECT_FALSE(g.cursor(int(ti)).first());
    ASSERT_TRUE(g.insert(int(ti), "X", 5));
    EXPECT_EQ(walk(g, int(ti)), (std::vector<uint32_t>{5}));
  }
}

// Tags are added to and removed from an existing file in place; the
// directory stays sorted by name and tags() lists creation order.
TEST(CdxUpdate, AddRemoveAndDeleteAllTags) {
  TmpDir d;
  std::string p = d.file("a.cdx");
  CdxFile::build(p, {}, {});
  CdxFile f = CdxFile::open(p, true);
  EXPECT_TRUE(f.tags().empty());
  for (std::string n : {"ZETA", "alpha", "MID"}) {
    KeySet ks(4, KeyKind::Binary);
    for (int i = 1; i <= 300; ++i) ks.add(key::int_key(n == "MID" ? -i : i), uint32_t(i));
    TagSpec s{{n, n, "", false, false, false}, 4, KeyKind::Binary};
    f.add_tag(s, ks);
  }
  ASSERT_EQ(f.tags().size(), 3u);
  EXPECT_EQ(f.tags()[0].name, "ZETA");
  EXPECT_EQ(f.tags()[1].name, "ALPHA");
  EXPECT_EQ(f.find_tag("Mid"), 2);
  EXPECT_EQ(walk(f, 2).front(), 300u);
  {
    CdxFile r = CdxFile::open(p, false);
    ASSERT_EQ(r.tags().size(), 3u);
    EXPECT_EQ(r.count(1), 300u);
    check_structure(p, 0, KeyKind::Char);  // the directory
  }
  // Replacing a tag of the same name.
  KeySet ks(4, KeyKind::Binary);
  ks.add(key::int_key(1), 1);
  f.add_tag({{"ZETA", "ZETA2", "", false, false, false}, 4, KeyKind::Binary}, ks);
  ASSERT_EQ(f.tags().size(), 3u);
  EXPECT_EQ(f.tags()[size_t(f.find_tag("ZETA"))].expr, "ZETA2");
  f.remove_tag(f.find_tag("ALPHA"));
  EXPECT_EQ(f.find_tag("ALPHA"), -1);
  EXPECT_EQ(f.tags().size(), 2u);
  f.delete_all_tags();
  EXPECT_TRUE(f.tags().empty());
  EXPECT_TRUE(CdxFile::open(p, false).tags().empty());
  // Enough tags to split the directory, built at once and added one by one.
  std::vector<TagSpec> many;
  KeySet one(2);
  one.add("AB", 1);
  for (int i = 0; i < 150; ++i) many.push_back({{"T" + std::to_string(i * 7 % 1000), "X", "", false, false, false}, 2, KeyKind::Char});
  CdxFile::build(p, many, std::vector<const KeySet*>(many.size(), &one));
  CdxFile m = CdxFile::open(p, true);
  ASSERT_EQ(m.tags().size(), many.size());
  for (size_t i = 0; i < many.size(); ++i) EXPECT_EQ(m.tags()[i].name, many[i].name);
  EXPECT_GE(check_structure(p, 0, KeyKind::Char), 1);
  for (int i = 0; i < 100; ++i) m.add_tag({{"N" + std::to_string(i), "Y", "", false, false, false}, 2, KeyKind::Char}, one);
  CdxFile r = CdxFile::open(p, false);
  EXPECT_EQ(r.tags().size(), many.size() + 100);
  EXPECT_EQ(r.find_tag("N99"), int(many.size()) + 99);
  EXPECT_EQ(walk(r, r.find_tag("N50")), (std::vector<uint32_t>{1}));
  check_structure(p, 0, KeyKind::Char);
}

// A second open sees a writer's changes after refresh(), also a cursor that
// stood on an entry the writer removed.
TEST(CdxUpdate, ReaderRefreshSeesWriterChanges) {
  TmpDir d;
  std::string p = d.file("s.cdx");
  KeySet ks(5);
  for (int i = 1; i <= 2000; ++i) ks.add(std::to_string(100000 + i).substr(1), uint32_t(i));
  CdxFile::build(p, {{{"K", "K", "", false, false, false}, 5, KeyKind::Char}}, {&ks});
  CdxFile w = CdxFile::open(p, true), r = CdxFile::open(p, false);
  Cursor c = r.cursor(0);
  ASSERT_TRUE(c.seek("01000"));
  EXPECT_EQ(c.recno(), 1000u);
  EXPECT_FALSE(r.refresh());
  ASSERT_TRUE(w.erase(0, "01000", 1000));
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(w.insert(0, "00999", uint32_t(5000 + i)));
  EXPECT_TRUE(r.refresh());
  EXPECT_EQ(r.change_counter(0), w.change_counter(0));
  ASSERT_TRUE(c.next());
  EXPECT_EQ(c.recno(), 1001u);
  ASSERT_TRUE(c.prev());
  EXPECT_EQ(c.recno(), 5499u);
  EXPECT_EQ(r.count(0), 2499u);
  EXPECT_FALSE(r.cursor(0).seek("01000", true));
  // A tag added by the writer appears in the reader; cursors open on the
  // reader's other tags stay usable.
  w.add_tag({{"L", "L", "", false, false, false}, 1, KeyKind::Char}, KeySet(1));
  EXPECT_TRUE(r.refresh());
  EXPECT_EQ(r.find_tag("L"), 1);
  ASSERT_TRUE(c.next());
  EXPECT_EQ(c.recno(), 1001u);
}

// Seeks between writes, on the writer and on a second open refreshed after
// each batch, agree with the entries in order: where the cursor stands, on
// which record, and whether the key was found. Keys with a long shared part
// and ties past its next 8 bytes, one-byte and short keys, and a descending
// tag; thousands of entries, so leaves of every fill and several levels.
TEST(CdxSeek, SeeksBetweenWritesMatchTheEntries) {
  struct Case {
    int kl;
    std::string head;  // every key starts with it
    int alphabet;
    bool desc;
  };
  // Few letters: runs of equal keys longer than a node, ties past the first 8 bytes after the shared part.
  const Case cases[] = {{20, "CUSTOMER-", 3, false}, {3, "", 26, false}, {11, "P_000", 10, true},
                        {1, "", 5, false},           {12, "AB", 2, true},  {12, "AB", 2, false}};
  std::mt19937 rng(11);
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.kl);
    TmpDir d;
    const std::string p = d.file("s.cdx");
    auto make_key = [&] {
      std::string k = cs.head + rand_key(rng, cs.kl - int(cs.head.size()), cs.alphabet);
      return k.substr(0, size_t(cs.kl));
    };
    std::set<Entry> model;
    KeySet ks(cs.kl);
    uint32_t next_rec = 1;
    for (int i = 0; i < 3000; ++i, ++next_rec) {
      std::string k = make_key();
      ks.add(k, next_rec);
      model.insert({k, next_rec});
    }
    CdxFile::build(p, {{{"T", "T", "", false, false, cs.desc}, cs.kl, KeyKind::Char}}, {&ks});
    CdxFile w = CdxFile::open(p, true), r = CdxFile::open(p, false);
    Cursor wc = w.cursor(0), rc = r.cursor(0);
    // The entry a seek must stand on, from the entries in ascending order.
    auto check = [&](Cursor& c, std::string t, bool exact) {
      SCOPED_TRACE(t + (exact ? " exact" : ""));
      if (t.size() > size_t(cs.kl)) t.resize(size_t(cs.kl));
      const std::string want_t = exact ? t + std::string(size_t(cs.kl) - t.size(), ' ') : t;
      std::optional<Entry> at;
      if (!cs.desc) {
        auto it = model.lower_bound({want_t, 0});
        if (it != model.end()) at = *it;
      } else {
        // Descending: the last entry whose first bytes are not above the target.
        auto it = model.lower_bound({want_t + "\x7f", 0});
        if (it != model.begin()) at = *std::prev(it);
      }
      const bool want_found = at && at->first.compare(0, want_t.size(), want_t) == 0;
      EXPECT_EQ(c.seek(t, exact), want_found);
      ASSERT_EQ(c.eof(), !at);
      if (at) {
        EXPECT_EQ(c.recno(), at->second);
        EXPECT_EQ(std::string(c.key()), at->first);
      }
    };
    auto probe = [&](Cursor& c) {
      std::string t;
      switch (rng() % 5) {
        case 0:
        case 1: {  // an entry's key, whole or cut
          auto it = model.begin();
          std::advance(it, long(rng() % model.size()));
          t = it->first.substr(0, rng() % 2 ? size_t(cs.kl) : size_t(rng() % unsigned(cs.kl + 1)));
          break;
        }
        case 2: t = make_key().substr(0, size_t(rng() % unsigned(cs.kl + 1))); break;
        case 3: t = cs.head + "~"; break;  // past every key
        default: t = rng() % 2 ? std::string() : std::string(1, '\x01');
      }
      check(c, t, rng() % 3 == 0);
    };
    for (int batch = 0; batch < 6; ++batch) {
      for (int op = 0; op < 500; ++op) {
        if (rng() % 10 < 7 || model.empty()) {
          std::string k = make_key();
          ASSERT_TRUE(w.insert(0, k, next_rec));
          model.insert({k, next_rec++});
        } else {
          auto it = model.begin();
          std::advance(it, long(rng() % model.size()));
          ASSERT_TRUE(w.erase(0, it->first, it->second));
          model.erase(it);
        }
        probe(wc);
      }
      EXPECT_TRUE(r.refresh());
      for (int i = 0; i < 300; ++i) probe(rc);
      if (HasFailure()) return;
    }
  }
}

// The cache of decoded nodes stays within its bytes: past them it starts
// again empty, and a node held from before stays readable.
TEST(CdxSeek, NodeCacheStaysWithinItsBytes) {
  NodeCache cache;
  NodeP kept;
  size_t most = 0;
  for (uint32_t i = 1; i <= 40000; ++i) {
    auto n = std::make_shared<Node>();
    n->kl = 100;
    n->keys.assign(4000, uint8_t('A' + i % 26));
    n->recs.assign(40, i);
    cache.put(i * uint32_t(kPage), n);
    if (i == 7) kept = n;
    most = std::max(most, cache.bytes());
    ASSERT_LE(cache.bytes(), NodeCache::kMaxBytes);
    ASSERT_NE(cache.find(i * uint32_t(kPage)), nullptr);
  }
  EXPECT_GT(most, NodeCache::kMaxBytes / 2);
  EXPECT_EQ(cache.find(7 * uint32_t(kPage)), nullptr);
  EXPECT_EQ(kept->recs.back(), 7u);
  EXPECT_EQ(kept->probe_ref().ref(39), 7u);
}

namespace {

std::vector<uint8_t> slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void spit(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), long(b.size()));
}

// Opens, walks every tag both ways and seeks; returns the error number or 0.
int exercise(const std::string& p) {
  try {
    CdxFile f = CdxFile::open(p, false);
    for (size_t t = 0; t < f.tags().size(); ++t) {
      walk(f, int(t));
      walk(f, int(t), true);
      f.count(int(t));
      if (f.tags()[t].plain()) f.cursor(int(t)).seek("USD");
    }
    return 0;
  } catch (const Error& e) {
    return e.code();
  }
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace

// Damaged files fail with Error 19 instead of crashing or looping.
TEST(CdxBadFiles, DamageGivesIndexMismatch) {
  TmpDir d;
  std::string p = d.file("bad.cdx");
  const std::vector<uint8_t> good = slurp(fixture("xbase/AFM.cdx"));
  CdxFile f = CdxFile::open(fixture("xbase/AFM.cdx"), false);
  uint32_t hdr = f.tags()[0].header_offset;  // FCIS, three levels
  uint8_t head[16];
  std::memcpy(head, good.data() + hdr, 16);
  uint32_t root = uint32_t(head[0] | head[1] << 8 | head[2] << 16 | head[3] << 24);
  // Offsets of the first two leaves.
  std::vector<uint32_t> leaves;
  {
    Pager pg;
    pg.path = fixture("xbase/AFM.cdx");
    pg.file = io::File::open(pg.path, io::File::kReadOnly);
    pg.update_eof();
    Tree t(&pg, hdr, Format::Compact);
    t.load();
    Tree::Pos pos = t.first();
    leaves.push_back(pos.leaf->off);
    leaves.push_back(pos.leaf->right);
  }
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
  };
  std::vector<Damage> cases = {
      {"cut inside the directory", [](auto& b) { b.resize(700); }},
      {"cut inside the nodes", [](auto& b) { b.resize(b.size() / 2 + 100); }},
      {"root beyond the end", [&](auto& b) { put32(b, hdr, 0x7FFFF000); }},
      {"root not on a page", [&](auto& b) { put32(b, hdr, root + 3); }},
      {"root is the header", [&](auto& b) { put32(b, hdr, hdr); }},
      {"key length 300", [&](auto& b) { b[hdr + 12] = 0x2C; b[hdr + 13] = 1; }},
      {"key length 0", [&](auto& b) { b[hdr + 12] = 0; b[hdr + 13] = 0; }},
      {"leaf loops on itself", [&](auto& b) { put32(b, leaves[1] + 8, leaves[1]); }},
      {"leaf loops back", [&](auto& b) { put32(b, leaves[1] + 8, leaves[0]); put32(b, leaves[0] + 4, leaves[1]); }},
      {"interior child is itself", [&](auto& b) { for (int i = 0; i < 4; ++i) b[root + 12 + 8 + 4 + size_t(i)] = uint8_t(root >> (24 - 8 * i)); }},
      {"leaf entry bits overflow", [&](auto& b) { b[leaves[0] + 20] = 60; }},
      {"leaf key count too high", [&](auto& b) { b[leaves[0] + 2] = 0xFF; b[leaves[0] + 3] = 0x7F; }},
      {"node attribute garbage", [&](auto& b) { b[leaves[0]] = 0xFF; b[leaves[0] + 1] = 0xFF; }},
      {"directory key length", [](auto& b) { b[12] = 11; }},
      {"expression pool overflow", [&](auto& b) { b[hdr + 510] = 0xFF; b[hdr + 511] = 0x7F; }},
  };
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    std::vector<uint8_t> b = good;
    cs.apply(b);
    spit(p, b);
    EXPECT_EQ(exercise(p), kErrIndexMismatch);
  }
}

// Random corruption of a fixture never crashes nor hangs: the file either
// reads or fails with an engine error.
TEST(CdxBadFiles, RandomCorruption) {
  TmpDir d;
  std::string p = d.file("fuzz.cdx");
  const std::vector<uint8_t> good = slurp(fixture("xbase/KURSY.cdx"));
  std::mt19937 rng(11);
  int failed = 0;
  for (int it = 0; it < 400; ++it) {
    std::vector<uint8_t> b = good;
    int n = 1 + int(rng() % 8);
    for (int k = 0; k < n; ++k) b[rng() % b.size()] = uint8_t(rng());
    spit(p, b);
    int code = exercise(p);
    EXPECT_TRUE(code == 0 || code == kErrIndexMismatch) << code;
    failed += code != 0;
  }
  EXPECT_GT(failed, 0);
}

// A write failing at any point of a run of inserts with splits leaves a file
// that opens and still holds every entry it held before, found by seeks and
// by a forward walk; going backwards it is either complete or reported as
// damaged (19), never silently short.
TEST(CdxUpdate, FailedWriteKeepsEntries) {
  TmpDir d;
  std::string p = d.file("f.cdx");
  KeySet ks(20);
  std::set<Entry> before;
  for (uint32_t r = 1; r <= 400; ++r) {
    std::string k = key::char_key("K" + std::to_string(r * 7919 % 1000), 20);
    ks.add(k, r);
    before.insert({k, r});
  }
  TagSpec tag_spec{{"K", "K", "", false, false, false}, 20, KeyKind::Char};
  for (int nth = 1; nth <= 40; ++nth) {
    SCOPED_TRACE(nth);
    CdxFile::build(p, {tag_spec}, {&ks});
    {
      CdxFile f = CdxFile::open(p, true);
      io::inject_fault(nth, io::Fault::IoError);
      try {
        for (uint32_t r = 1000; r < 1300; ++r) f.insert(0, key::char_key("K5" + std::to_string(r), 20), r);
      } catch (const Error&) {
      }
      io::clear_fault();
    }
    CdxFile g = CdxFile::open(p, false);
    std::vector<Entry> fw = entries(g, 0);
    std::set<Entry> seen(fw.begin(), fw.end());
    EXPECT_EQ(seen.size(), fw.size());
    for (const Entry& e : before) {
      ASSERT_TRUE(seen.count(e)) << e.first;
      ASSERT_TRUE(g.cursor(0).go_to(e.first, e.second)) << e.first;
    }
    try {
      std::vector<uint32_t> bw = walk(g, 0, true);
      EXPECT_EQ(bw.size(), fw.size());
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), kErrIndexMismatch);
    }
  }
}

// A small index built again as it stands leaves the file alone; one that
// differs replaces it.
TEST(CdxBuild, RebuildAsItStandsKeepsTheFile) {
  TmpDir d;
  std::string p = d.file("same.cdx");
  auto inode = [&] {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_ino;
  };
  KeySet ks(4);
  for (uint32_t r = 1; r <= 300; ++r) ks.add(std::to_string(r * 37 % 1000), r);
  const TagSpec tag{{"A", "A", "", false, false, false}, 4, KeyKind::Char};
  CdxFile::build(p, {tag}, {&ks});
  const auto first = inode();
  const int64_t calls = io::mutating_calls();
  CdxFile::build(p, {tag}, {&ks});
  EXPECT_EQ(io::mutating_calls(), calls);
  EXPECT_EQ(inode(), first);
  ks.add("zzzz", 301);
  CdxFile::build(p, {tag}, {&ks});
  EXPECT_NE(inode(), first);
  CdxFile f = CdxFile::open(p, false);
  EXPECT_EQ(entries(f, 0).size(), 301u);
}

// A build that fails part way leaves the old file as it was.
TEST(CdxBuild, FailedBuildKeepsOldFile) {
  TmpDir d;
  std::string p = d.file("o.cdx");
  KeySet ks(4);
  ks.add("AAAA", 1);
  CdxFile::build(p, {{{"A", "A", "", false, false, false}, 4, KeyKind::Char}}, {&ks});
  std::vector<uint8_t> old = slurp(p);
  // Put together in memory, and written as it is built.
  for (uint32_t keys : {5000u, 60000u}) {
    SCOPED_TRACE(keys);
    KeySet big(4);
    for (uint32_t r = 1; r <= keys; ++r) big.add(std::to_string(r % 10000), r);
    for (int nth = 1; nth <= 4; ++nth) {
      io::inject_fault(nth, io::Fault::DiskFull);
      EXPECT_THROW(CdxFile::build(p, {{{"B", "B", "", false, false, false}, 4, KeyKind::Char}}, {&big}), Error);
      io::clear_fault();
      EXPECT_EQ(slurp(p), old);
    }
  }
  size_t files = 0;
  for (auto& e : fs::directory_iterator(d.dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// Encoded keys compare as their values do (the fixture seeks above check
// the bytes themselves against the family's files).
TEST(IndexKey, EncodingsKeepValueOrder) {
  std::vector<double> nums = {-1e300, -2147483647, -1, -0.0001, 0, 0.0001, 1, 2147483647, 1e300};
  for (size_t i = 1; i < nums.size(); ++i) {
    EXPECT_LT(key::double_key(nums[i - 1]), key::double_key(nums[i]));
    EXPECT_EQ(key::decode_double(key::double_key(nums[i])), nums[i]);
  }
  EXPECT_EQ(key::double_key(-0.0), key::double_key(0.0));
  EXPECT_EQ(key::double_key(0), std::string("\x80\0\0\0\0\0\0\0", 8));
  std::vector<int32_t> ints = {INT32_MIN, -2147483647, -1, 0, 1, 2147483647};
  for (size_t i = 1; i < ints.size(); ++i) EXPECT_LT(key::int_key(ints[i - 1]), key::int_key(ints[i]));
  EXPECT_EQ(key::int_key(1), std::string("\x80\0\0\x01", 4));
  EXPECT_EQ(key::decode_int(key::int_key(-5)), -5);
  EXPECT_LT(key::date_key(0), key::date_key(julian_from_ymd(1, 1, 1)));
  EXPECT_LT(key::datetime_key(2460000, 0), key::datetime_key(2460000, 1));
  EXPECT_LT(key::datetime_key(2460000, kMsPerDay - 1), key::datetime_key(2460001, 0));
  EXPECT_LT(key::currency_key(-1), key::currency_key(0));
  EXPECT_EQ(key::char_key("AB", 4), "AB  ");
  EXPECT_EQ(key::char_key("ABCDEF", 4), "ABCD");
  EXPECT_EQ(key::value_key(Value::Char("Č"), 2, 1250), "\xC8 ");
  EXPECT_EQ(key::value_key(Value::Logical(true), 1, 1250), "T");
  EXPECT_EQ(key::value_key(Value::Number(7), 4, 1252, true), key::int_key(7));
  EXPECT_THROW(key::value_key(Value::Undef(), 1, 1250), Error);
}
