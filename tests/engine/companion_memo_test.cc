// The memo file that goes with a table by the family's naming rule.
#include <gtest/gtest.h>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "tests/engine/tmpdir.h"

namespace {

TEST(CompanionMemo, ByTheTablesExtension) {
  struct Case {
    const char* table;
    const char* memo;
  };
  const Case cases[] = {{"a.dbf", "a.fpt"}, {"b.frx", "b.frt"}, {"c.LBX", "c.lbt"}, {"d.scx", "d.sct"},
                        {"e.vcx", "e.vct"}, {"f.mnx", "f.mnt"}, {"g.pjx", "g.pjt"}, {"h.dbc", "h.dct"},
                        {"i.tmp", "i.fpt"}, {"bez", "bez.fpt"}};
  TmpDir dir;
  for (const Case& c : cases) {
    std::string path = dir / c.table;
    xb::create_table(path, {{"NAME", 'C', 10}, {"EXPR", 'M'}});
    EXPECT_TRUE(xb::io::exists(dir / c.memo)) << c.table;
    {
      auto t = xb::Table::open(path, {});
      std::string rec = t->blank_record();
      t->set_memo(rec.data(), 1, std::string("výraz ") + c.table);
      t->append_record(rec.data());
      t->flush();
    }
    auto t = xb::Table::open(path, {});
    std::string rec(size_t(t->record_length()), ' ');
    t->read_record(1, rec.data());
    EXPECT_EQ(t->memo_text(rec.data(), 1), std::string("výraz ") + c.table);
  }
  // A layout without its memo file is the engine's error for a missing memo.
  std::string lone = dir / "osamely.frx";
  xb::create_table(lone, {{"EXPR", 'M'}});
  xb::io::remove_file(dir / "osamely.frt");
  EXPECT_THROW(xb::Table::open(lone, {}), xb::Error);
}

}  // namespace
