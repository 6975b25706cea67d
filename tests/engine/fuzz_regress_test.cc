// Replays every input under fuzz/regress/<target>/ (inputs that once crashed
// or hung a fuzz target) and the seeds under fuzz/corpus/<target>/ through
// the fuzz targets' entry functions: none may crash, hang or throw anything
// but an engine error. Then a few direct checks of what those inputs found.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_entries.h"
#include "tmpdir.h"

namespace fs = std::filesystem;

namespace {

using Entry = int (*)(const uint8_t*, size_t);

struct Target {
  const char* name;
  Entry entry;
};

const Target kTargets[] = {
    {"dbf", ym_fuzz::fuzz_dbf}, {"fpt", ym_fuzz::fuzz_fpt}, {"mem", ym_fuzz::fuzz_mem},
    {"expr", ym_fuzz::fuzz_expr}, {"cdx", ym_fuzz::fuzz_cdx}, {"idx", ym_fuzz::fuzz_idx},
    {"table_index", ym_fuzz::fuzz_table_index},
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs every file of fuzz/<kind>/<target>/; returns how many ran.
int replay(const char* kind, const Target& t) {
  fs::path dir = fs::path(YM_SOURCE_DIR) / "fuzz" / kind / t.name;
  if (!fs::is_directory(dir)) return 0;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    std::string bytes = read_all(f);
    EXPECT_EQ(t.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
  return int(files.size());
}

TEST(FuzzRegress, EveryInputRunsCleanly) {
  int regress = 0, seeds = 0;
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.name);
    regress += replay("regress", t);
    int n = replay("corpus", t);
    EXPECT_GT(n, 0) << "no seeds for " << t.name;
    seeds += n;
  }
  EXPECT_GT(regress, 0);
  EXPECT_GT(seeds, 0);
}

TEST(FuzzRegress, EmptyAndTinyInputs) {
  const uint8_t one[] = {0x30};
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.entry(nullptr, 0), 0);
    EXPECT_EQ(t.entry(one, 1), 0);
  }
}

// A field of a fixed-width binary type (B, Y, T, D, I) declared narrower
// than its values are is a damaged header, not a read past the record.
TEST(FuzzRegress, NarrowBinaryFieldIsDamagedHeader) {
  TmpDir d;
  for (char type : {'B', 'Y', 'T', 'D', 'I'}) {
    SCOPED_TRACE(std::string(1, type));
    std::string p = d / (std::string("narrow_") + type + ".dbf");
    xb::create_table(p, {{"A", 'C', 3, 0, false, false}, {"X", type, 0, 0, false, false}});
    // Field X's width byte: second descriptor, offset 16; record length
    // follows the field list and is left as it was.
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(32 + 32 + 16);
    f.put(char(type == 'I' ? 3 : 7));
    f.close();
    try {
      xb::Table::open(p);
      ADD_FAILURE() << "opened";
    } catch (const xb::Error& e) {
      EXPECT_EQ(e.code(), xb::kErrNotTable);
    }
  }
}

// A name holding '*' matches the skeleton "*", so SAVE TO writes back every
// variable RESTORE FROM read.
TEST(FuzzRegress, StarSkeletonMatchesEveryName) {
  EXPECT_TRUE(xb::name_like("*", "*DDDD"));
  EXPECT_TRUE(xb::name_like("A*", "A*B"));
  EXPECT_TRUE(xb::name_like("*B", "**B"));
  EXPECT_TRUE(xb::name_like("?*", "*"));
  EXPECT_FALSE(xb::name_like("*C", "*B"));
  std::string bytes = read_all(fs::path(YM_SOURCE_DIR) / "fuzz/regress/mem/name_with_star");
  xb::VarRegistry vars, back;
  ASSERT_EQ(xb::restore_mem(vars, bytes, false), 1);
  EXPECT_EQ(xb::restore_mem(back, xb::save_mem(vars), false), 1);
}

}  // namespace
