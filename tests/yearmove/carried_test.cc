// The rows a run carried, kept for the next run, through the record's text.
#include <gtest/gtest.h>

#include <string>

#include "yearmove/carried.h"

using ym::CarriedRows;
using ym::TransferRecord;

namespace {

// Writes the record and reads it back.
CarriedRows round_trip(const CarriedRows& rows) {
  TransferRecord r;
  r.rows = rows;
  std::string path = ::testing::TempDir() + "carried_test_prevod.inf";
  r.write(path);
  auto back = TransferRecord::read(path);
  EXPECT_TRUE(back.has_value());
  return back ? back->rows : CarriedRows();
}

}  // namespace

// IDs known again after many of them (the packed set grows many times), with
// the natural keys of the IDs a run gave; journal lines taken once each, equal
// ones as often as they were carried.
TEST(CarriedRows, IdsKeysAndLinesSurviveTheRecord) {
  CarriedRows c;
  const int n = 200000;
  for (int i = 0; i < n; ++i) c.add("FAKTURY", "F" + std::to_string(i) + "  ", i % 1000 == 0 ? "K" + std::to_string(i) : "");
  c.add("FAKTURY", "F7", "");          // again: counted once
  c.add("FAKTURY", "  ");              // no ID: nothing
  c.add("POKLADNA", "P1", "key\twith tab");
  for (uint64_t h : {5ull, 9ull, 5ull, 0xffffffffffffffffull}) c.add_line("HLAKNIF/F", h);

  for (const CarriedRows& r : {c, round_trip(c)}) {
    EXPECT_EQ(r.count("FAKTURY"), size_t(n));
    EXPECT_TRUE(r.has("FAKTURY", "F0"));
    EXPECT_TRUE(r.has("FAKTURY", "F199999   "));
    EXPECT_FALSE(r.has("FAKTURY", "F200000"));
    EXPECT_FALSE(r.has("FAKTURY", ""));
    EXPECT_FALSE(r.has("PLATBY", "F0"));
    ASSERT_NE(r.id_for_key("FAKTURY", "K3000"), nullptr);
    EXPECT_EQ(*r.id_for_key("FAKTURY", "K3000"), "F3000");
    EXPECT_EQ(r.id_for_key("FAKTURY", "K3001"), nullptr);
    // A tab inside a key becomes a blank in the record.
    EXPECT_TRUE(r.id_for_key("POKLADNA", "key\twith tab") || r.id_for_key("POKLADNA", "key with tab"));
    CarriedRows t = r;
    EXPECT_TRUE(t.take_line("HLAKNIF/F", 5));
    EXPECT_TRUE(t.take_line("HLAKNIF/F", 5));
    EXPECT_FALSE(t.take_line("HLAKNIF/F", 5));
    EXPECT_TRUE(t.take_line("HLAKNIF/F", 0xffffffffffffffffull));
    EXPECT_FALSE(t.take_line("HLAKNIF/F", 7));
    EXPECT_FALSE(t.take_line("HLAKNIF/P", 9));
    // What was taken is not written again.
    CarriedRows left = round_trip(t);
    EXPECT_TRUE(left.take_line("HLAKNIF/F", 9));
    EXPECT_FALSE(left.take_line("HLAKNIF/F", 5));
  }
}

// A table this run did not carry anew keeps what the earlier run carried.
TEST(CarriedRows, UnmarkedTablesKeepTheEarlierRows) {
  CarriedRows earlier, now;
  earlier.add("POKLADNA", "P1");
  earlier.add("FAKTURY", "F1");
  earlier.add_line("HLAKNIF/P", 1);
  now.mark("FAKTURY");
  now.add("FAKTURY", "F2");
  now.keep_unmarked(earlier);
  EXPECT_TRUE(now.has("POKLADNA", "P1"));
  EXPECT_FALSE(now.has("FAKTURY", "F1"));
  EXPECT_TRUE(now.has("FAKTURY", "F2"));
  EXPECT_TRUE(now.take_line("HLAKNIF/P", 1));
}
