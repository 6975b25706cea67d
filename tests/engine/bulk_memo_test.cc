// Tables with memos through the bulk paths, at sizes of several batches:
// every memo must read back as written, in our engine and in a second one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/error.h"
#include "engine/fpt.h"
#include "engine/memo_access.h"
#include "engine/session.h"
#include "engine/tableops.h"
#include "tests/engine/tmpdir.h"

using namespace xb;

namespace {

// Wide records, so that a batch of 1 MB holds a few thousand of them.
constexpr uint32_t kRows = 30000;

const std::vector<FieldSpec> kSpecs = {
    {"ID", 'N', 8, 0}, {"NAZEV", 'C', 200, 0}, {"POZN", 'M', 4, 0}, {"TEXT", 'M', 4, 0}, {"DATA", 'M', 4, 0, false, true},
};

// The memo of row i (0-based) and memo field k: empty ones, short ones,
// ones over a block, and now and then one larger than the memo buffer.
std::string memo_for(uint32_t i, int k) {
  size_t len;
  switch (k) {
    case 0: len = i % 7 == 0 ? 0 : i % 50; break;
    case 1: len = (i * 37) % 700; break;
    default: len = i % 5000 == 17 ? (1u << 20) + 3000 + i : i % 3 == 0 ? 0 : 56 + i % 9; break;
  }
  if (len == 0) return "";
  std::string head = "r" + std::to_string(i) + "f" + std::to_string(k) + " žluťoučký ";
  std::string s = head;
  while (s.size() < len) s += char('a' + (s.size() + i) % 26);
  s.resize(len);
  // A cut inside a two-byte letter would not be text: no letter at the end.
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80)) s.pop_back();
  s.resize(len, 'x');
  return s;
}

std::unique_ptr<Table> open_x(const std::string& p) {
  OpenOptions o;
  o.exclusive = true;
  return Table::open(p, o);
}

// Writes the source through append_raw with memos, in chunks of records.
void make_source(const std::string& path, uint32_t rows, bool mark_some_deleted) {
  create_table(path, kSpecs);
  auto t = open_x(path);
  size_t rl = size_t(t->record_length());
  const uint32_t per = 3000;
  std::string buf;
  for (uint32_t r = 0; r < rows; r += per) {
    uint32_t n = std::min(per, rows - r);
    buf.assign(size_t(n) * rl, '\0');
    for (uint32_t j = 0; j < n; ++j) {
      uint32_t i = r + j;
      std::string rec = t->blank_record();
      if (mark_some_deleted && i % 11 == 5) rec[0] = '*';
      t->set(rec.data(), 0, Value::Number(i));
      t->set(rec.data(), 1, Value::Char("Záznam " + std::to_string(i)));
      for (int k = 0; k < 3; ++k) {
        std::string m = memo_for(i, k);
        if (!m.empty()) t->set_memo(rec.data(), 2 + k, m);
      }
      std::memcpy(buf.data() + size_t(j) * rl, rec.data(), rl);
    }
    t->append_raw(buf.data(), n);
  }
  t->flush();
  t->close();
}

// Every record: its ID and memos as memo_for made them; rows whose ID the
// filter refuses must not be there.
void expect_rows(const std::string& path, uint32_t rows, bool skip_deleted_source) {
  auto t = Table::open(path);
  uint32_t want = 0;
  for (uint32_t i = 0; i < rows; ++i)
    if (!(skip_deleted_source && i % 11 == 5)) ++want;
  ASSERT_EQ(t->record_count(), want);
  std::string rec(size_t(t->record_length()), '\0');
  const int id = t->field_index("ID");
  const int memo[3] = {t->field_index("POZN"), t->field_index("TEXT"), t->field_index("DATA")};
  uint32_t i = 0, bad = 0;
  for (uint32_t r = 1; r <= t->record_count(); ++r, ++i) {
    if (skip_deleted_source && i % 11 == 5) ++i;
    t->read_record(r, rec.data());
    if (t->get(rec.data(), id).as_double() != double(i)) {
      ADD_FAILURE() << "record " << r << " holds ID " << t->get(rec.data(), id).as_double() << ", not " << i;
      return;
    }
    for (int k = 0; k < 3; ++k)
      if (t->memo_text(rec.data(), memo[k]) != memo_for(i, k) && ++bad <= 5)
        ADD_FAILURE() << "memo " << k << " of record " << r << " differs";
  }
  EXPECT_EQ(bad, 0u);
}

// The second engine reads every memo of the file and compares it with the
// same rule, written again in Python.
void expect_second_reader(const TmpDir& d, const std::string& path, bool skip_deleted_source) {
  if (std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") != 0) {
    std::cout << "python3-dbf is not installed: second reader skipped\n";
    return;
  }
  std::string script = d / "check.py";
  std::ofstream(script) << R"(import sys, dbf
def memo_for(i, k):
    if k == 0: n = 0 if i % 7 == 0 else i % 50
    elif k == 1: n = (i * 37) % 700
    else: n = (1 << 20) + 3000 + i if i % 5000 == 17 else (0 if i % 3 == 0 else 56 + i % 9)
    if n == 0: return b''
    s = bytearray(('r%df%d žluťoučký ' % (i, k)).encode('utf-8'))
    while len(s) < n: s.append(ord('a') + (len(s) + i) % 26)
    s = s[:n]
    while s and s[-1] & 0x80: s.pop()
    return bytes(s.ljust(n, b'x'))
t = dbf.Table(sys.argv[1], codepage='cp1250')
t.open(dbf.READ_ONLY)
skip = sys.argv[2] == '1'
i = 0; bad = 0
for rec in t:
    if skip and i % 11 == 5: i += 1
    if int(rec.id) != i: print('record', i, 'holds', rec.id); sys.exit(1)
    for k, name in enumerate(('pozn', 'text', 'data')):
        v = rec[name]
        if isinstance(v, str): v = v.encode('utf-8')
        v = v or b''
        if v != memo_for(i, k):
            bad += 1
            if bad < 5: print('memo', name, 'of', i, 'differs', repr(v[:40]), repr(memo_for(i, k)[:40]))
    i += 1
sys.exit(1 if bad else 0)
)";
  std::string cmd = "/usr/bin/python3 " + script + " " + path + " " + (skip_deleted_source ? "1" : "0");
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "the second reader disagrees with " << path;
}

}  // namespace

// Each bulk path over a source of several batches with memos.
TEST(BulkMemo, EveryPathKeepsEveryMemo) {
  TmpDir d;
  std::string src = d / "src.dbf", srcdel = d / "srcdel.dbf";
  make_source(src, kRows, false);
  make_source(srcdel, kRows, true);
  expect_rows(src, kRows, false);

  struct Case {
    const char* name;
    std::vector<FieldSpec> target;  // empty: the source's structure
    bool skip_deleted;
    bool where;
  };
  std::vector<FieldSpec> other = kSpecs;
  other[1].len = 120;                           // narrower text: no longer a plain copy
  other.insert(other.begin(), {"NOVE", 'C', 3, 0});
  const std::vector<Case> cases = {
      {"same structure", {}, false, false},
      {"changed structure", other, false, false},
      {"deleted skipped", {}, true, false},
      {"through a condition", other, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tp = d / "t.dbf";
    create_table(tp, c.target.empty() ? kSpecs : c.target);
    {
      auto t = open_x(tp);
      AppendOptions o;
      o.skip_deleted = c.skip_deleted;
      if (c.where) o.where = [](WorkArea&) { return true; };
      AppendStats st = append_from_file(*t, c.skip_deleted ? srcdel : src, o);
      EXPECT_EQ(st.read, kRows);
      t->flush();
    }
    expect_rows(tp, kRows, c.skip_deleted);
    expect_second_reader(d, tp, c.skip_deleted);
  }
}

// A second append into the same open keeps the first one's memos, and a
// pack afterwards keeps them all.
TEST(BulkMemo, TwoAppendsThenPack) {
  TmpDir d;
  std::string src = d / "src.dbf", tp = d / "t.dbf";
  const uint32_t rows = 12000;
  make_source(src, rows, false);
  create_table(tp, kSpecs);
  {
    Session s(0);
    WorkArea& w = s.select(1);
    w.attach(open_x(tp), "T");
    append_from_file(w.table(), src);
    append_from_file(w.table(), src);
    ASSERT_EQ(w.table().record_count(), 2 * rows);
    // Drop the second copy.
    std::string rec(size_t(w.table().record_length()), '\0');
    for (uint32_t r = rows + 1; r <= 2 * rows; ++r) {
      w.table().read_record(r, rec.data());
      rec[0] = '*';
      w.table().write_record(r, rec.data());
    }
    EXPECT_EQ(pack(w), rows);
    w.close();
  }
  expect_rows(tp, rows, false);
  expect_second_reader(d, tp, false);
}
