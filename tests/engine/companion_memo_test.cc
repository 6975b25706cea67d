// The files that go with a table: its memo by the family's naming rule, and
// all its companions found and replaced together.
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

// The files of a table are found without regard to case, and a table
// written aside takes the place of another with all of them.
void touch(const std::string& path) { xb::io::File::create(path).write_at(0, "x", 1); }

TEST(TableFiles, FoundWithoutCaseAndReplacedTogether) {
  TmpDir dir;
  for (const char* name : {"Kursy.DBF", "KURSY.fpt", "kursy.CDX", "kursy.Dbt"}) touch(dir / name);
  xb::TableFiles f = xb::table_files(dir / "Kursy.DBF");
  EXPECT_EQ(f.memo, dir / "KURSY.fpt");
  EXPECT_EQ(f.index, dir / "kursy.CDX");
  EXPECT_EQ(f.dbt, dir / "kursy.Dbt");
  EXPECT_EQ(f.present(), (std::vector<std::string>{dir / "Kursy.DBF", dir / "KURSY.fpt", dir / "kursy.Dbt", dir / "kursy.CDX"}));
  EXPECT_EQ(xb::table_files(dir / "layout.frx").present(), std::vector<std::string>{});

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::vector<std::string> fresh, old;  // files beside new.dbf and old.dbf
    Pairs want;
  } cases[] = {
      {"memo and index over theirs", {"new.fpt", "new.cdx"}, {"OLD.FPT", "OLD.CDX"},
       {{"new.dbf", "old.dbf"}, {"new.fpt", "OLD.FPT"}, {"new.cdx", "OLD.CDX"}}},
      {"new files beside a table without them", {"new.fpt", "new.cdx"}, {},
       {{"new.dbf", "old.dbf"}, {"new.fpt", "old.fpt"}, {"new.cdx", "old.cdx"}}},
      {"what the new table lacks goes", {}, {"old.fpt", "old.cdx", "old.dbt"},
       {{"new.dbf", "old.dbf"}, {"", "old.fpt"}, {"", "old.cdx"}, {"", "old.dbt"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmpDir d;
    for (const char* table : {"new.dbf", "old.dbf"}) touch(d / table);
    for (const auto& n : c.fresh) touch(d / n);
    for (const auto& n : c.old) touch(d / n);
    Pairs want;
    for (const auto& [from, to] : c.want) want.emplace_back(from.empty() ? "" : d / from, d / to);
    EXPECT_EQ(xb::replace_table_pairs(d / "new.dbf", d / "old.dbf"), want);
  }
  xb::remove_table_files(dir / "Kursy.DBF");
  EXPECT_EQ(xb::table_files(dir / "Kursy.DBF").present(), std::vector<std::string>{});
}

}  // namespace
