/*
 * Checks operations on whole tables: appending by field name, copying, packing, zapping and
 * finishing a replacement that was cut short. Each test builds its tables in a temporary folder,
 * runs the operation and reads records, memos or the folder itself back. Much of it is about
 * failure: an append or pack that cannot finish must leave the table with the records it had. Pack
 * is refused on a table not opened for exclusive use, so the order of opening and closing matters.
 */
#include "engine/tableops.h"

#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/fileio.h"
#include "tests/engine/tmpdir.h"

using namespace xb;

namespace {

std::unique_ptr<Table> open_x(const std::string& p) {
  OpenOptions o;
  o.exclusive = true;
  return Table::open(p, o);
}

// Reads one record, counted from 1, into a buffer of exactly the record's length and decodes the
// named field from it.
Value field(Table& t, uint32_t recno, const char* name) {
  std::string r(size_t(t.record_length()), '\0');
  t.read_record(recno, r.data());
  return t.get(r.data(), t.field_index(name));
}

}  // namespace

// Each row: a source field and value, the target field, the expected value.
TEST(AppendByName, ConversionRules) {
  struct Case { FieldSpec from; Value v; FieldSpec to; Value want; };
  // Text is cut or padded to the target's width, and numbers are rounded to its decimals, with
  // -3.5 going to -4. A comma serves as a decimal point, so " 12,5" gives 12.5. What cannot be
  // converted becomes zero or an empty date and is no error, and a memo made from text loses its
  // trailing blanks.
  std::vector<Case> cases = {
      {{"A", 'C', 10, 0}, Value::Char("Dlouhý text"), {"A", 'C', 5, 0}, Value::Char("Dlouh")},
      {{"A", 'C', 3, 0}, Value::Char("abc"), {"A", 'C', 6, 0}, Value::Char("abc   ")},
      {{"A", 'N', 8, 2}, Value::Number(12.34), {"A", 'N', 12, 2}, Value::Number(12.34)},
      {{"A", 'N', 8, 2}, Value::Number(12.34), {"A", 'N', 5, 2}, Value::Number(12.34)},
      {{"A", 'N', 8, 3}, Value::Number(1.2345), {"A", 'N', 8, 1}, Value::Number(1.2)},
      {{"A", 'N', 8, 2}, Value::Number(-3.5), {"A", 'I', 4, 0}, Value::Number(-4)},
      {{"A", 'N', 8, 2}, Value::Number(7.25), {"A", 'C', 6, 0}, Value::Char("7.25  ")},
      {{"A", 'C', 8, 0}, Value::Char(" 12,5"), {"A", 'N', 6, 1}, Value::Number(12.5)},
      {{"A", 'C', 8, 0}, Value::Char("abc"), {"A", 'N', 6, 1}, Value::Number(0)},
      {{"A", 'D', 8, 0}, Value::DateYmd(2015, 1, 31), {"A", 'C', 10, 0}, Value::Char("31.01.2015")},
      {{"A", 'C', 10, 0}, Value::Char("31.01.2015"), {"A", 'D', 8, 0}, Value::DateYmd(2015, 1, 31)},
      {{"A", 'C', 10, 0}, Value::Char("20150131"), {"A", 'D', 8, 0}, Value::DateYmd(2015, 1, 31)},
      {{"A", 'C', 10, 0}, Value::Char("nesmysl"), {"A", 'D', 8, 0}, Value::Date(0)},
      {{"A", 'T', 8, 0}, Value::DateTime(julian_from_ymd(2015, 2, 3), 3600000), {"A", 'D', 8, 0}, Value::DateYmd(2015, 2, 3)},
      {{"A", 'L', 1, 0}, Value::Logical(true), {"A", 'C', 1, 0}, Value::Char("T")},
      {{"A", 'C', 1, 0}, Value::Char("Y"), {"A", 'L', 1, 0}, Value::Logical(true)},
      {{"A", 'M', 4, 0}, Value::Char("Memo text"), {"A", 'C', 4, 0}, Value::Char("Memo")},
      {{"A", 'C', 5, 0}, Value::Char("ab   "), {"A", 'M', 4, 0}, Value::Char("ab")},
      {{"A", 'L', 1, 0}, Value::Logical(true), {"A", 'D', 8, 0}, Value::Date(0)},
  };
  int n = 0;
  for (auto& c : cases) {
    TmpDir d;
    std::string sp = d / "s.dbf", tp = d / "t.dbf";
    create_table(sp, {c.from, {"KEEP", 'C', 2, 0}});
    // The matching field is second here but first in the source, and each table has a field the
    // other lacks. Matching by position would therefore put the value in the wrong place.
    create_table(tp, {{"NEW", 'N', 3, 0}, c.to});
    {
      // The source lives in a block of its own, so it is closed before append_from_file opens it
      // by its path.
      auto s = Table::open(sp);
      std::string r = s->blank_record();
      s->set(r.data(), 0, c.v);
      s->set(r.data(), 1, Value::Char("xx"));
      s->append_record(r.data());
    }
    auto t = open_x(tp);
    AppendStats st = append_from_file(*t, sp);
    EXPECT_EQ(st.appended, 1u);
    Value got = field(*t, 1, "A");
    EXPECT_EQ(got.type, c.want.type) << "case " << n;
    // Numbers are compared by value, the rest by their displayed text, once the type is known to
    // be right.
    if (got.type == Type::Number) EXPECT_DOUBLE_EQ(got.num, c.want.num) << "case " << n;
    else EXPECT_EQ(got.to_display(), c.want.to_display()) << "case " << n;
    // A target field without a partner in the source stays blank, which reads as 0.
    EXPECT_EQ(field(*t, 1, "NEW").num, 0);
    ++n;
  }
}

TEST(AppendByName, NumberThatDoesNotFitRollsBackTheWholeAppend) {
  TmpDir d;
  std::string sp = d / "s.dbf", tp = d / "t.dbf";
  create_table(sp, {{"A", 'N', 10, 2}});
  create_table(tp, {{"A", 'N', 5, 2}});
  {
    auto s = Table::open(sp);
    std::string r = s->blank_record();
    // With two decimals 12345 takes eight characters, and the target field has five. It is third,
    // so two good records go before it and must be undone as well.
    for (double v : {1.0, 2.0, 12345.0, 3.0}) {
      s->set(r.data(), 0, Value::Number(v));
      s->append_record(r.data());
    }
    auto t = Table::open(tp);
    std::string b = t->blank_record();
    // A record already in the target shows that the rollback goes back to the old state and does
    // not just empty the table.
    t->set(b.data(), 0, Value::Number(9));
    t->append_record(b.data());
  }
  auto t = open_x(tp);
  try {
    append_from_file(*t, sp);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kErrNumericOverflow);
    EXPECT_NE(std::string(e.what()).find("record 3"), std::string::npos) << e.what();
  }
  // The exclusive table is closed first, so that the checks read what was really left in the file.
  t->close();
  auto again = Table::open(tp);
  EXPECT_EQ(again->record_count(), 1u);
  EXPECT_EQ(field(*again, 1, "A").num, 9);
}

TEST(AppendByName, DeletedRecordsAndMemosAcrossTables) {
  TmpDir d;
  std::string sp = d / "s.dbf", tp = d / "t.dbf";
  create_table(sp, {{"K", 'C', 3, 0}, {"M", 'M', 4, 0}});
  create_table(tp, {{"M", 'M', 4, 0}, {"K", 'C', 3, 0}});
  {
    auto s = Table::open(sp);
    for (int i = 0; i < 3; ++i) {
      std::string r = s->blank_record();
      s->set(r.data(), 0, Value::Char(std::to_string(i)));
      // Each memo has its own letter and length, 200 a, 201 b and 202 c, so a mixed-up or cut memo
      // would show.
      s->set(r.data(), 1, Value::Char(std::string(200 + i, 'a' + char(i))));
      // The first byte of a record is its deletion mark, and a star means deleted.
      if (i == 1) r[0] = '*';
      s->append_record(r.data());
    }
  }
  auto t = open_x(tp);
  AppendOptions o;
  o.skip_deleted = true;
  AppendStats st = append_from_file(*t, sp, o);
  EXPECT_EQ(st.read, 3u);
  EXPECT_EQ(st.appended, 2u);
  EXPECT_EQ(st.skipped, 1u);
  // The second source record was skipped, so the third, with 202 c, is now record 2 of the target.
  EXPECT_EQ(field(*t, 2, "M").str, std::string(202, 'c'));
  st = append_from_file(*t, sp);  // all records, deletion marks kept
  EXPECT_EQ(st.appended, 3u);
  std::string r(size_t(t->record_length()), '\0');
  t->read_record(3, r.data());
  EXPECT_FALSE(Table::is_deleted(r.data()));
  // The second append added records 3 to 5, so record 4 is the source's deleted one.
  t->read_record(4, r.data());
  EXPECT_TRUE(Table::is_deleted(r.data()));
}

TEST(TableOps, PackZapAndCopyKeepMemosAndAreCrashSafe) {
  TmpDir d;
  std::string p = d / "data.dbf";
  create_table(p, {{"K", 'N', 4, 0}, {"M", 'M', 4, 0}});
  Session s(42);
  {
    WorkArea& w = s.use(p, "DATA", {true, false, false});
    for (int i = 1; i <= 6; ++i) {
      w.append_blank();
      w.replace("K", Value::Number(i));
      w.replace("M", Value::Char("memo " + std::to_string(i)));
      // Records 2, 4 and 6 are marked, which leaves 1, 3 and 5 for the copy and the pack.
      if (i % 2 == 0) w.delete_record();
    }
    // Copy takes the visible records only.
    s.set_deleted(true);
    EXPECT_EQ(copy_to(w, d / "copy.dbf"), 3u);
    s.set_deleted(false);
    // A pack that fails on its way leaves the table whole.
    for (int fail_at = 1; fail_at <= 8; ++fail_at) {
      // Each round makes a later step fail, until a pack gets through and leaves the loop. If none
      // did within eight rounds, the count of 3 below would fail.
      io::inject_fault(fail_at, io::Fault::DiskFull);
      try {
        pack(w);
        io::clear_fault();
        break;
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), kErrDiskFull);
      }
      io::clear_fault();
      // After a failure the work area must still have its table open, with all 6 records, or the
      // next round could not try again.
      ASSERT_TRUE(w.used());
      EXPECT_EQ(w.reccount(), 6u);
    }
    w.go_top();
    EXPECT_EQ(w.reccount(), 3u);
    std::vector<std::string> memos;
    // Reading the memos through the packed records shows that each record still points to its own
    // text.
    for (w.go_top(); !w.eof(); w.skip()) memos.push_back(w.get("M").str);
    EXPECT_EQ(memos, (std::vector<std::string>{"memo 1", "memo 3", "memo 5"}));
    EXPECT_THROW(s.use(p, "AGAIN2", {false, false, true}), Error);  // still exclusive
    zap(w);
    EXPECT_EQ(w.reccount(), 0u);
    EXPECT_TRUE(w.eof());
    w.close();
  }
  auto c = Table::open(d / "copy.dbf");
  EXPECT_EQ(c->record_count(), 3u);
  // The third record of the copy is the fifth of the source, as the deleted ones were left out.
  EXPECT_EQ(field(*c, 3, "M").str, "memo 5");
  // Pack needs an exclusive open.
  WorkArea& sh = s.use(p, "SHARED");
  EXPECT_THROW(pack(sh), Error);
  // No temporary files are left behind.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(d.path)) files += e.path().string().find(".tmp") != std::string::npos;
  EXPECT_EQ(files, 0);
}

TEST(TableOps, InterruptedGroupReplaceIsFinishedAtNextOpen) {
  TmpDir d;
  std::string p = d / "g.dbf";
  create_table(p, {{"A", 'C', 1, 0}});
  std::string fresh = d / "fresh.dbf";
  create_table(fresh, {{"B", 'C', 2, 0}});
  // An intent file written, the renames not done: as after a power cut.
  std::string intent = io::intent_path(p);
  {
    io::File f = io::File::create(intent);
    // The names come in pairs, the new file and then the one it replaces. The second pair has an
    // empty first name and a file that does not exist, and the open must get past that too.
    std::string text = "YMR1\n" + fresh + "\n" + p + "\n\n" + (d / "gone.cdx") + "\nEND\n";
    f.write_at(0, text.data(), text.size());
  }
  auto t = Table::open(p);
  // Field B exists only in the fresh table, so finding it shows that opening finished the
  // replacement. The intent file must then be gone.
  EXPECT_EQ(t->field_index("B"), 0);
  EXPECT_FALSE(io::exists(intent));
}

// A copy without memo fields put over a work table that had them leaves no
// memo file behind (other engines refuse a memo file beside a table that
// names none).
TEST(CopyTo, NoStaleMemoFileOverATableThatHadOne) {
  TmpDir d;
  const std::string memos = d / "memos.dbf", plain = d / "plain.dbf", work = d / "work.dbf";
  create_table(memos, {{"K", 'N', 4, 0}, {"M", 'M', 4, 0}});
  create_table(plain, {{"K", 'N', 4, 0}});
  Session s(46);
  WorkArea& m = s.use(memos, "MEMOS", {true, false, false});
  m.append_blank();
  m.replace("M", Value::Char("poznámka"));
  WorkArea& p = s.use(plain, "PLAIN", {true, false, false});
  p.append_blank();
  copy_to(m, work);
  // Makes sure the first copy did write a memo file, as otherwise its absence below would prove
  // nothing.
  ASSERT_TRUE(io::exists(d / "work.fpt"));
  EXPECT_EQ(copy_to(p, work), 1u);
  EXPECT_FALSE(io::exists(d / "work.fpt"));
  EXPECT_EQ(Table::open(work)->record_count(), 1u);
  s.close_all();
}
