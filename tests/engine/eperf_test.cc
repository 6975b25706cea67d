// Writers that keep file state in memory: the memo file of an exclusive open
// and the index of a shared open under the file lock.
#include <gtest/gtest.h>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fpt.h"
#include "engine/index.h"
#include "engine/memo_access.h"
#include "engine/session.h"
#include "tests/engine/tmpdir.h"

using namespace xb;

namespace {

uint32_t header_next_free(const std::string& path) {
  io::File f = io::File::open(path, io::File::kReadOnly);
  unsigned char h[4];
  f.read_exact(0, h, 4);
  return uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
}

}  // namespace

TEST(SoleMemoWriter, HeaderLagsUntilFlushAndAppendsNeverOverwrite) {
  TmpDir d;
  std::string p = d / "m.fpt";
  FptFile::create(p).close();
  FptFile a = FptFile::open(p, io::File::kReadWrite);
  a.set_sole_writer(true);
  uint32_t first = a.write("first memo");
  uint32_t second = a.write(std::string(200, 'x'));
  EXPECT_GT(second, first);
  // The memos go to the file before a record points to them; the header
  // is not on disk yet: as after a crash before the flush.
  a.write_pending();
  EXPECT_EQ(header_next_free(p), a.first_block());
  {
    // A writer that trusts only the disk goes past the file's end.
    FptFile b = FptFile::open(p, io::File::kReadWrite);
    uint32_t third = b.write("third");
    EXPECT_GE(third, a.next_free());
    EXPECT_EQ(b.read_data(first), "first memo");
    EXPECT_EQ(b.read_data(second), std::string(200, 'x'));
    b.close();
  }
  a.set_sole_writer(false);
  FptFile c = FptFile::open(p, io::File::kReadOnly);
  EXPECT_EQ(c.read_data(first), "first memo");
}

TEST(SoleMemoWriter, ExclusiveTableWritesTheMemoHeaderAtFlushAndClose) {
  TmpDir d;
  std::string p = d / "t.dbf";
  create_table(p, {{"M", 'M', 4, 0}});
  std::string mp = companion_path(p, "fpt");
  uint32_t empty = header_next_free(mp);
  OpenOptions ex;
  ex.exclusive = true;
  {
    auto t = Table::open(p, ex);
    std::string rec = t->blank_record();
    t->set_memo(rec.data(), 0, "one");
    t->append_record(rec.data());
    EXPECT_EQ(header_next_free(mp), empty);
    t->flush();
    uint32_t after = header_next_free(mp);
    EXPECT_GT(after, empty);
    t->set_memo(rec.data(), 0, std::string(500, 'y'));
    t->write_record(1, rec.data());
    EXPECT_EQ(header_next_free(mp), after);
    t->close();
    EXPECT_GT(header_next_free(mp), after);
  }
  auto t = Table::open(p);
  std::string rec(size_t(t->record_length()), '\0');
  t->read_record(1, rec.data());
  EXPECT_EQ(t->memo_text(rec.data(), 0), std::string(500, 'y'));
  EXPECT_EQ(t->memo_file()->fpt.next_free(), header_next_free(mp));
}

// Two shared opens writing keys in turn, each under its own file lock: the
// index each keeps in memory must take in the other's writes at its next lock.
TEST(FileLockedIndex, RefreshesOncePerLock) {
  TmpDir d;
  std::string p = d / "k.dbf";
  create_table(p, {{"K", 'C', 4, 0}});
  Session s(1);
  {
    WorkArea& w = s.use(p, "K", {true});
    for (int i = 0; i < 20; ++i) {
      w.append_blank();
      w.replace("K", Value::Char("a" + std::to_string(100 + i)));
    }
    build_tags(w, {{"K", "K", "", false, false, false}});
    w.close();
  }
  WorkArea& a = s.use(p, "A");
  WorkArea& b = s.use(p, "B", {false, false, true});
  auto rewrite_all = [](WorkArea& w, const std::string& prefix) {
    ASSERT_TRUE(w.table().lock_file());
    for (w.go_top(); !w.eof(); w.skip()) w.replace("K", Value::Char(prefix + w.get("K").str.substr(1)));
    w.table().unlock_file();
  };
  rewrite_all(a, "b");
  rewrite_all(b, "c");
  rewrite_all(a, "d");
  for (WorkArea* w : {&a, &b}) {
    EXPECT_FALSE(seek(*w, Value::Char("c105"), "K"));
    EXPECT_FALSE(seek(*w, Value::Char("b105"), "K"));
    ASSERT_TRUE(seek(*w, Value::Char("d105"), "K"));
    EXPECT_EQ(w->recno(), 6u);
  }
  // Every record once in the tag.
  set_order(b, "K");
  int n = 0;
  for (b.go_top(); !b.eof(); b.skip()) ++n;
  EXPECT_EQ(n, 20);
}
