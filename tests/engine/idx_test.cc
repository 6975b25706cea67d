// Single-index files: the compact form written and updated, the older
// non-compact form read.
#include "engine/idx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include <unistd.h>

#include "engine/cdx_tree.h"
#include "engine/error.h"
#include "engine/indexkey.h"

namespace fs = std::filesystem;
using namespace xb;
using namespace xb::cdx;

namespace {

// Checks single-index files by reading them through a cursor and comparing the key and record
// pairs with a model held in memory. The compact test builds a file from a KeySet, changes it
// through one handle and then reads it again through a second. The non-compact test lays out its
// own file page by page, then expects reads and seeks to work and an insert to throw. Both collect
// what they compare through the same walk from first to last, and both work in a directory that is
// removed when the test ends.
struct TmpDir {
  fs::path dir;
  TmpDir() {
    // The process id keeps concurrent runs apart, but two of these alive in one process would
    // share a directory, and the first destroyed would empty it for both.
    dir = fs::temp_directory_path() / ("idx_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~TmpDir() { fs::remove_all(dir); }
  std::string file(const std::string& n) const { return (dir / n).string(); }
};

std::vector<std::pair<std::string, uint32_t>> entries(IdxFile& f) {
  std::vector<std::pair<std::string, uint32_t>> r;
  Cursor c = f.cursor();
  for (bool ok = c.first(); ok; ok = c.next()) r.push_back({std::string(c.key()), c.recno()});
  return r;
}

// A non-compact IDX of the given sorted entries: leaves of `per` entries
// under one root.
void write_classic(const std::string& path, int kl, const std::vector<std::pair<std::string, uint32_t>>& sorted,
                   int per, const std::string& expr) {
  std::vector<uint8_t> img(kPage);
  // Rounds up, so 100 entries at 30 per leaf give 4 leaves, the last holding 10.
  size_t nleaves = (sorted.size() + size_t(per) - 1) / size_t(per);
  Node root;
  root.kl = kl;
  root.leaf = false;
  root.attr = kAttrRoot;
  // Page 0 is the header and the leaves follow it, so with 4 leaves the root is page 5.
  root.off = uint32_t(kPage * (1 + nleaves));
  for (size_t l = 0; l < nleaves; ++l) {
    Node n;
    n.kl = kl;
    n.leaf = true;
    n.attr = kAttrLeaf;
    n.off = uint32_t(kPage * (1 + l));
    // Leaves are chained both ways in key order, with kNone at either end.
    n.left = l ? n.off - kPage : kNone;
    n.right = l + 1 < nleaves ? n.off + kPage : kNone;
    for (size_t i = l * size_t(per); i < std::min(sorted.size(), (l + 1) * size_t(per)); ++i) {
      n.keys.insert(n.keys.end(), sorted[i].first.begin(), sorted[i].first.end());
      n.recs.push_back(sorted[i].second);
    }
    // The root holds the last, and so highest, key of each leaf beside that leaf's offset.
    root.keys.insert(root.keys.end(), n.key(n.n() - 1), n.key(n.n() - 1) + kl);
    root.recs.push_back(kNone);
    root.kids.push_back(n.off);
    img.resize(img.size() + kPage);
    // The address is taken after the resize, which may move the buffer.
    encode_classic(n, img.data() + n.off);
  }
  img.resize(img.size() + kPage);
  encode_classic(root, img.data() + root.off);
  TreeHeader h;
  h.root = root.off;
  h.free = kNone;
  h.counter = uint32_t(img.size());
  h.key_len = kl;
  h.expr = expr;
  encode_header(h, Format::Classic, img.data());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), long(img.size()));
}

}  // namespace

// A compact IDX we write reads back with its attributes, follows inserts
// and erases, and keeps its order after reopening.
TEST(Idx, CompactWrittenUpdatedAndReread) {
  TmpDir d;
  std::string p = d.file("x.idx");
  KeySet ks(8, KeyKind::Binary);
  // Pairs sort by key and then record number, which is the order expected of equal keys in the
  // file.
  std::multiset<std::pair<std::string, uint32_t>> model;
  std::mt19937 rng(3);
  for (uint32_t r = 1; r <= 3000; ++r) {
    // Eighths from -125 to 124.875 are exact in binary, and 3000 draws from 2000 values must
    // repeat some keys.
    std::string k = key::double_key(double(int(rng() % 2000) - 1000) / 8);
    ks.add(k, r);
    model.insert({k, r});
  }
  TagSpec tag_spec{{"", "KURS", "KURS>0", false, false, false}, 8, KeyKind::Binary};
  IdxFile::build(p, tag_spec, ks);
  IdxFile f = IdxFile::open(p, true);
  EXPECT_TRUE(f.compact());
  EXPECT_EQ(f.info().expr, "KURS");
  EXPECT_EQ(f.info().for_expr, "KURS>0");
  EXPECT_EQ(f.info().options & 0x40, 0);
  f.set_key_kind(KeyKind::Binary);
  EXPECT_EQ(f.count(), 3000u);
  for (uint32_t r = 3001; r <= 4000; ++r) {
    // Whole numbers 0 to 76, so each key comes in many times under different records.
    std::string k = key::double_key(double(r % 77));
    ASSERT_TRUE(f.insert(k, r));
    model.insert({k, r});
  }
  for (uint32_t r = 1; r <= 3000; r += 3) {
    // Found by record number, which is unique here, because the erase needs the key as well.
    auto it = std::find_if(model.begin(), model.end(), [&](auto& e) { return e.second == r; });
    ASSERT_TRUE(f.erase(it->first, r));
    model.erase(it);
  }
  std::vector<std::pair<std::string, uint32_t>> want(model.begin(), model.end());
  EXPECT_EQ(entries(f), want);
  // The first handle is still open, so its updates must already be readable through the file.
  IdxFile g = IdxFile::open(p, false);
  g.set_key_kind(KeyKind::Binary);
  EXPECT_EQ(entries(g), want);
  Cursor c = g.cursor();
  // Key 5 is sure to be there: record 3008 has it (3008 % 77), and only records up to 3000 were
  // erased.
  EXPECT_TRUE(c.seek(key::double_key(5)));
  EXPECT_EQ(key::decode_double(c.key()), 5.0);
  // No key equals 5.01, and the failed seek must leave the cursor on the next greater one.
  EXPECT_FALSE(c.seek(key::double_key(5.01)));
  EXPECT_GT(key::decode_double(c.key()), 5.01);
}

// The non-compact form reads, seeks and refuses updates.
TEST(Idx, NonCompactRead) {
  TmpDir d;
  std::string p = d.file("old.idx");
  std::vector<std::pair<std::string, uint32_t>> sorted;
  for (uint32_t r = 1; r <= 100; ++r) sorted.push_back({key::char_key(std::string(1, char('A' + r % 26)) + "X", 6), r});
  // Equal keys end up by record number: C has records 2, 28, 54 and 80, so the seek below must
  // land on 2.
  std::sort(sorted.begin(), sorted.end());
  write_classic(p, 6, sorted, 30, "UPPER(NAZEV)");
  IdxFile f = IdxFile::open(p, true);
  EXPECT_FALSE(f.compact());
  EXPECT_EQ(f.info().expr, "UPPER(NAZEV)");
  EXPECT_EQ(f.info().key_len, 6);
  EXPECT_EQ(entries(f), sorted);
  Cursor c = f.cursor();
  ASSERT_TRUE(c.seek("CX"));
  auto first_c = std::find_if(sorted.begin(), sorted.end(), [](auto& e) { return e.first[0] == 'C'; });
  EXPECT_EQ(c.recno(), first_c->second);
  ASSERT_TRUE(c.last());
  EXPECT_EQ(c.recno(), sorted.back().second);
  try {
    // The file was opened with the same flag as the compact one that took inserts, so the refusal
    // comes from its form.
    f.insert("AX", 500);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kErrTableReadOnly);
  }
  // A compound file is not a single index.
  std::string q = d.file("c.idx");
  KeySet ks(3);
  ks.add("ABC", 1);
  CdxFile::build(q, {{{"T", "T", "", false, false, false}, 3, KeyKind::Char}}, {&ks});
  try {
    IdxFile::open(q, false);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kErrIndexMismatch);
  }
}
