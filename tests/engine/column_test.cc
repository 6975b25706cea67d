#include "engine/column.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/error.h"
#include "tests/engine/tmpdir.h"

using namespace xb;

namespace {

std::unique_ptr<Table> table(const TmpDir& d) {
  const std::string p = d / "t.dbf";
  create_table(p, {{"KOD", 'C', 6, 0}, {"CASTKA", 'N', 12, 2}, {"OBD", 'N', 6, 0}, {"KURS", 'F', 20, 4},
                   {"AKTIV", 'L', 1, 0}, {"DATUM", 'D', 8, 0}});
  OpenOptions o;
  o.exclusive = true;
  return Table::open(p, o);
}

// Writes the bytes of a field as a file could hold them.
void put(const Table& t, char* rec, const char* field, const std::string& bytes) {
  const Field& f = t.fields()[size_t(t.field_index(field))];
  std::memset(rec + f.offset, ' ', size_t(f.len));
  std::memcpy(rec + f.offset + f.len - bytes.size(), bytes.data(), bytes.size());
}

}  // namespace

// The number read from the field's bytes is the number its Value gives, for
// every form a file may hold; a field longer than the fast path reads the
// same through its Value.
TEST(Column, NumbersAsTheValueReadsThem) {
  TmpDir d;
  auto t = table(d);
  std::string rec(size_t(t->record_length()), ' ');
  struct Case {
    const char* field;
    const char* bytes;
    double want;
  };
  const Case cases[] = {
      {"CASTKA", "1234.50", 1234.5},   {"CASTKA", "-0.01", -0.01},     {"CASTKA", "", 0},
      {"CASTKA", "0.00", 0},           {"CASTKA", "-12.30", -12.3},    {"OBD", "201501", 201501},
      {"OBD", "-5", -5},               {"KURS", "25.1234", 25.1234},   {"KURS", "1234567890123.4567", 1234567890123.4567},
      {"CASTKA", "99999999.99", 99999999.99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " '" + c.bytes + "'");
    put(*t, rec.data(), c.field, c.bytes);
    Column col(*t, c.field);
    EXPECT_DOUBLE_EQ(col.num(rec.data()), c.want);
    const Value v = t->get(rec.data(), col.index());
    EXPECT_EQ(col.num(rec.data()), v.is_number() ? v.as_double() : 0);
  }
}

TEST(Column, NumberText) {
  double d = -1;
  EXPECT_TRUE(read_number_text("   12.5", 7, &d));
  EXPECT_EQ(d, 12.5);
  EXPECT_TRUE(read_number_text("      ", 6, &d));
  EXPECT_EQ(d, 0);
  EXPECT_FALSE(read_number_text("  1e5", 5, &d));          // not written digits: the Value reads it
  EXPECT_FALSE(read_number_text("1234567890123456", 16, &d));  // more digits than a double holds exactly
  EXPECT_FALSE(read_number_text("  -  ", 5, &d));
}

// Text, flags, blanks and writes; a field the table lacks reads blank and
// takes no write; a required field that is missing is an error.
TEST(Column, OtherTypesAndMissingFields) {
  TmpDir d;
  auto t = table(d);
  std::string rec(size_t(t->record_length()), ' ');
  Column kod(*t, "KOD"), aktiv(*t, "AKTIV"), datum(*t, "DATUM"), castka(*t, "CASTKA"), none(*t, "NENI");
  EXPECT_TRUE(kod.blank(rec.data()));
  EXPECT_EQ(kod.first(rec.data()), ' ');
  kod.set(rec.data(), Value::Char("AB"));
  EXPECT_EQ(kod.text(rec.data()), "AB    ");
  EXPECT_EQ(kod.first(rec.data()), 'A');
  EXPECT_FALSE(kod.blank(rec.data()));
  aktiv.set(rec.data(), Value::Logical(true));
  EXPECT_TRUE(aktiv.flag(rec.data()));
  castka.set(rec.data(), Value::Number(7));
  EXPECT_TRUE(castka.flag(rec.data()));
  EXPECT_EQ(castka.num(rec.data()), 7);
  EXPECT_TRUE(datum.blank(rec.data()));

  const std::string before = rec;
  EXPECT_FALSE(none.there());
  none.set(rec.data(), Value::Char("x"));
  EXPECT_EQ(rec, before);
  EXPECT_EQ(none.num(rec.data()), 0);
  EXPECT_EQ(none.text(rec.data()), "");
  EXPECT_FALSE(none.flag(rec.data()));
  EXPECT_TRUE(none.blank(rec.data()));
  EXPECT_EQ(none.first(rec.data()), 0);
  EXPECT_EQ(Column::required(*t, "OBD").index(), t->field_index("OBD"));
  try {
    Column::required(*t, "NENI");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kErrFieldNotFound);
  }
}

// A logical field read from its byte and a short text compared as its stored
// bytes give what the field's Value gives, for every form a file may hold.
TEST(Column, FlagAndShortTextAsTheValueReadsThem) {
  TmpDir d;
  auto t = table(d);
  std::string rec(size_t(t->record_length()), ' ');
  Column kod(*t, "KOD"), aktiv(*t, "AKTIV"), obd(*t, "OBD"), none(*t, "NENI");
  for (char c : std::string("TtYyFfNn ?\0", 11)) {
    rec[size_t(t->fields()[size_t(aktiv.index())].offset)] = c;
    EXPECT_EQ(aktiv.flag(rec.data()), t->get(rec.data(), aktiv.index()).logical()) << int(c);
  }
  struct Case {
    std::string bytes;  // the field's six bytes
    std::string text;
    bool is;
  };
  const Case cases[] = {
      {"O     ", "O", true},   {"  O   ", "O", true},    {"O", "", false},         {"OX    ", "O", false},
      {"      ", "", true},    {"      ", "O", false},   {std::string("O\0    ", 6), "O", false},
      {"FO1234", "FO1234", true}, {"\xC8     ", "O", false},
  };
  const Field& f = t->fields()[size_t(kod.index())];
  for (const Case& c : cases) {
    std::memset(rec.data() + f.offset, ' ', size_t(f.len));
    std::memcpy(rec.data() + f.offset, c.bytes.data(), c.bytes.size());
    std::string value = t->get(rec.data(), kod.index()).str;
    value.erase(0, value.find_first_not_of(' ') == std::string::npos ? value.size() : value.find_first_not_of(' '));
    value.erase(value.find_last_not_of(' ') + 1);
    EXPECT_EQ(kod.is(rec.data(), c.text), c.is) << c.bytes;
    EXPECT_EQ(c.is, value == c.text) << c.bytes;
  }
  put(*t, rec.data(), "OBD", "201501");
  EXPECT_FALSE(obd.is(rec.data(), "201501"));  // a number has no text
  EXPECT_TRUE(obd.is(rec.data(), ""));
  EXPECT_TRUE(none.is(rec.data(), ""));
  EXPECT_FALSE(none.is(rec.data(), "O"));
}
