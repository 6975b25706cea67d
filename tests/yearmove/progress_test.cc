/*
 * Runs the row counter of a long step against a scripted user interface and reads back the
 * progress events it recorded. The counter opens its display when it is constructed and closes it
 * when it goes out of scope, so each test keeps it in an inner block and looks at the events
 * afterwards.
 */
#include "yearmove/progress.h"

#include <gtest/gtest.h>

#include "platform/ui_scripted.h"

namespace {

TEST(RowProgress, ShownOnlyOverTenThousandRowsAtMostOncePerPercent) {
  struct Case {
    uint64_t total, ticks;
    bool shown;
    const char* last_text;
  };
  const Case cases[] = {
      {0, 0, false, ""},
      {10000, 10000, false, ""},
      {10001, 10001, true, "PLATBY: 10 001 z 10 001 řádků"},
      {1000000, 1000000, true, "PLATBY: 1 000 000 z 1 000 000 řádků"},
      // Rows the step did not see (marked deleted) leave it short of the end.
      {50000, 49000, true, "PLATBY: 49 000 z 50 000 řádků"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    ui::ScriptedUi ui;
    {
      ym::RowProgress p(ui, "PLATBY", c.total);
      EXPECT_EQ(p.shown(), c.shown);
      for (uint64_t i = 0; i < c.ticks; ++i) p.tick();
      EXPECT_EQ(ui.progress_active(), c.shown);
    }
    // The display must be gone once the block has ended, also when the ticks stopped at 49 000 of
    // 50 000.
    EXPECT_FALSE(ui.progress_active());
    std::vector<ui::Event> ev = ui.events(ui::EventKind::kProgress);
    if (!c.shown) {
      EXPECT_TRUE(ui.events().empty());
      continue;
    }
    EXPECT_EQ(ui.events(ui::EventKind::kProgressBegin).at(0).caption, "PLATBY");
    EXPECT_LE(ev.size(), 102u);  // the start, once per percent, the last row
    EXPECT_GE(ev.size(), 90u);
    // The start text is built from the full one: what follows " z " is the total with its unit.
    EXPECT_EQ(ev.front().text, "PLATBY: 0 z " + ym::rows_of_text(c.total, c.total).substr(
                                                    ym::rows_of_text(c.total, c.total).find(" z ") + 3));
    EXPECT_EQ(ev.back().text, c.last_text);
    for (size_t i = 1; i < ev.size(); ++i) EXPECT_GE(ev[i].percent, ev[i - 1].percent);
  }
}

// 12 000 of 30 000 is 40 percent, yet one add gives one event: the start, 40 and 100 make three.
TEST(RowProgress, ChunksCountedAtOnce) {
  ui::ScriptedUi ui;
  {
    ym::RowProgress p(ui, "FAKTURY", 30000);
    p.add(12000);
    p.add(18000);
  }
  std::vector<ui::Event> ev = ui.events(ui::EventKind::kProgress);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[1].text, "FAKTURY: 12 000 z 30 000 řádků");
  EXPECT_DOUBLE_EQ(ev[2].percent, 100);
}

}  // namespace
