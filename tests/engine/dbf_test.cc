/*
 * Exercises the table engine and the session layer above it against real files, mostly made in a
 * fresh temporary folder for each test. A typical test creates a table, sets values into a record
 * buffer in memory, appends that buffer, then reopens the file and compares both the raw bytes and
 * the decoded values. Outside references stand in for the engine's own opinion: printf for number
 * text, the python dbf module for whole files, and direct reads of the header for the record
 * count. Tests about locks and sudden death fork a child, because a second process is needed to
 * see what the first holds or leaves behind.
 */
#include "engine/dbf.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/session.h"
#include "tests/engine/tmpdir.h"

using namespace xb;

namespace {

std::vector<FieldSpec> seven_types() {
  return {{"KOD", 'C', 10, 0}, {"CASTKA", 'N', 12, 2}, {"AKTIV", 'L', 1, 0}, {"DATUM", 'D', 8, 0},
          {"ZMENA", 'T', 8, 0}, {"POCET", 'I', 4, 0}, {"POZN", 'M', 4, 0}};
}

// Binary mode keeps line ends and the 0x1A end mark as they are on disk. A file that cannot be
// opened gives an empty string and no error.
std::string read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The result is the status of std::system, not a plain exit code, so callers compare it with 0 and
// nothing else.
int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// Indexed by rng() % 9, so it must keep nine entries, from 10^0 to 10^8.
constexpr double kPow10ForTest[] = {1, 10, 100, 1000, 1e4, 1e5, 1e6, 1e7, 1e8};

}  // namespace

TEST(Dbf, CreateWriteReadEverySevenTypes) {
  TmpDir d;
  std::string p = d / "t.dbf";
  create_table(p, seven_types());
  {
    OpenOptions o;
    o.exclusive = true;
    auto t = Table::open(p, o);
    EXPECT_EQ(t->version(), 0x30);
    EXPECT_EQ(t->codepage(), 1250);
    // The sum is 32 bytes of fixed header, 32 for each of seven fields, 1 for the terminator and
    // the 263 bytes that Visual FoxPro keeps after it: 520.
    EXPECT_EQ(t->header_length(), 32 + 7 * 32 + 1 + 263);
    std::string r = t->blank_record();
    t->set(r.data(), 0, Value::Char("Žluťoučký"));
    // Three decimals into N(12,2), so the value is rounded on the way in and reads back as
    // -1234.57.
    t->set(r.data(), 1, Value::Number(-1234.567));
    t->set(r.data(), 2, Value::Logical(true));
    t->set(r.data(), 3, Value::DateYmd(2015, 3, 5));
    // The time part is milliseconds since midnight: 23:59:58 is 86398 seconds, or 86398000.
    t->set(r.data(), 4, Value::DateTime(julian_from_ymd(2014, 12, 31), (23 * 3600 + 59 * 60 + 58) * 1000LL));
    t->set(r.data(), 5, Value::Number(-2147483647));
    t->set(r.data(), 6, Value::Char("Poznámka\r\nřádek 2"));
    t->append_record(r.data());
    std::string b = t->blank_record();
    t->append_record(b.data());
    t->close();
  }
  std::string raw = read_file(p);
  // Byte 29 of the header holds the code page mark. The cast to char keeps both sides the same
  // type where char is signed.
  EXPECT_EQ(raw[29], char(0xC8));
  EXPECT_EQ(raw[28] & 0x02, 0x02);
  EXPECT_EQ(raw.back(), '\x1A');
  // Opened afresh, so what follows comes from the file and not from the state of the table that
  // wrote it.
  auto t = Table::open(p);
  ASSERT_EQ(t->record_count(), 2u);
  std::string r(size_t(t->record_length()), '\0');
  t->read_record(1, r.data());
  EXPECT_EQ(t->get(r.data(), 0).str, "Žluťoučký ");  // padded to 10 bytes of cp1250
  EXPECT_DOUBLE_EQ(t->get(r.data(), 1).num, -1234.57);
  EXPECT_TRUE(t->get(r.data(), 2).logical());
  EXPECT_EQ(iso_date(t->get(r.data(), 3).julian()), "2015-03-05");
  EXPECT_EQ(iso_datetime(t->get(r.data(), 4).i64), "2014-12-31T23:59:58");
  EXPECT_EQ(t->get(r.data(), 5).num, -2147483647);
  EXPECT_EQ(t->get(r.data(), 6).str, "Poznámka\r\nřádek 2");
  t->read_record(2, r.data());
  EXPECT_TRUE(t->get(r.data(), 3).empty_date());
  EXPECT_TRUE(t->get(r.data(), 4).empty_date());
  EXPECT_EQ(t->get(r.data(), 1).num, 0);
  // A blank number reads as 0 but is stored as twelve spaces, so only the raw bytes tell it from a
  // written zero.
  EXPECT_EQ(std::string(r.data() + t->fields()[1].offset, 12), std::string(12, ' '));  // blank N
  EXPECT_EQ(t->get(r.data(), 6).str, "");
}

// Numbers are written as printf's %.*f writes them, ties and all.
TEST(Dbf, NumbersAreWrittenAsFixedPrintfWritesThem) {
  // The values are chosen to fit 20 characters at every number of decimals. The longest fill the
  // field exactly: 123456789012345 with four decimals takes 15 + 1 + 4. A wider value added here
  // would be refused by set and end the test.
  TmpDir d;
  std::string p = d / "fmt.dbf";
  create_table(p, {{"N0", 'N', 20, 0}, {"N2", 'N', 20, 2}, {"N4", 'N', 20, 4}});
  auto t = Table::open(p, {true, false, {}});
  std::string rec = t->blank_record();
  // A fixed seed gives the same sequence of draws on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  // 0.125, 0.375, 2.5 and 3.5 are exact in binary and so are true ties, which go to the even
  // digit: 0.125 gives 0.12 and 2.5 gives 2. 1.005 and 2.675 only look like ties; the nearest
  // doubles lie below them, giving 1.00 and 2.67.
  std::vector<double> values = {0.125, 0.375, 2.5, 3.5, -0.005, 1.005, 2.675, -0.0, 1e12 + 0.5, 0.045};
  // The remainder is cast to int64_t before the subtraction, as rng() is unsigned and would wrap
  // below zero. Division by 1000 leaves a third decimal, which puts many values on or near a half
  // for the field with two.
  for (int i = 0; i < 20000; ++i)
    values.push_back(double(int64_t(rng() % 2000000000) - 1000000000) / double(rng() % 2 ? 100 : 1000));
  // Whole numbers, small and near the width.
  for (double v : {0.0, 7.0, -7.0, 42.0, -1.0, 1e14, -999999999.0, 123456789012345.0, -99999999999999.0}) values.push_back(v);
  for (int i = 0; i < 2000; ++i) values.push_back(double(int64_t(rng() % 2000000000000) - 1000000000000));
  for (double v : values) {
    // The same record takes value after value without being blanked, so each set must also clear
    // what a longer number left before it.
    for (int f = 0; f < 3; ++f) {
      const int dec = f == 0 ? 0 : f == 1 ? 2 : 4;
      t->set(rec.data(), f, Value::Number(v, dec));
      char want[64];
      int n = std::snprintf(want, sizeof want, "%.*f", dec, v);
      std::string w(want, size_t(n));
      // The sign goes only when no digit from 1 to 9 is left after rounding. -0.005 with two
      // decimals prints as -0.01 and keeps it, while with none it prints as -0 and loses it.
      if (w.find_first_of("123456789") == std::string::npos && w[0] == '-') w.erase(0, 1);  // -0.00 as 0.00
      std::string got(rec.data() + t->fields()[size_t(f)].offset, 20);
      ASSERT_EQ(got.substr(got.find_first_not_of(' ')), w) << v << " dec " << dec;
    }
  }
}

TEST(Dbf, NumbersThatDoNotFitAreRefused) {
  TmpDir d;
  std::string p = d / "n.dbf";
  create_table(p, {{"A", 'N', 5, 2}, {"I", 'I', 4, 0}});
  auto t = Table::open(p);
  std::string r = t->blank_record();
  // The width is judged after rounding: 99.994 becomes 99.99, five characters, and fits.
  t->set(r.data(), 0, Value::Number(99.994));
  // Offset 1, because byte 0 of a record is its deletion flag.
  EXPECT_EQ(std::string(r.data() + 1, 5), "99.99");
  t->set(r.data(), 0, Value::Number(-0.001));
  EXPECT_EQ(std::string(r.data() + 1, 5), " 0.00");
  // 100.00 and -10.00 take six characters in a field of five. 99.995 looks narrow enough but
  // rounds up to 100.00, so it is refused as well.
  for (double v : {100.0, -10.0, 99.995}) {
    try {
      t->set(r.data(), 0, Value::Number(v));
      ADD_FAILURE() << v;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), kErrNumericOverflow);
    }
    // A refused number leaves the field as it was.
    EXPECT_EQ(std::string(r.data() + 1, 5), " 0.00") << v;
  }
  EXPECT_THROW(t->set(r.data(), 1, Value::Number(3e9)), Error);
  EXPECT_THROW(t->set(r.data(), 0, Value::Char("x")), Error);
}

// Every shape of N field against printf's %.*f: the same bytes, right
// aligned, or Error 39 when they do not fit. The values sit on and near
// halves after scaling, at the ends of the integer range of the formatting
// and past them, and at random over many magnitudes.
TEST(Dbf, NumbersOfEveryWidthMatchPrintfOrAreRefused) {
  TmpDir d;
  std::string p = d / "shapes.dbf";
  // The range runs from N(1,0), where only a single digit fits, to N(20,18), where one digit, the
  // point and 18 decimals use up the width and leave no room for a minus sign.
  const std::pair<int, int> shapes[] = {{1, 0},  {3, 0},  {5, 2},  {6, 0},  {8, 0},   {8, 3},   {10, 4},
                                        {12, 2}, {16, 2}, {18, 6}, {20, 0}, {20, 2},  {20, 9},  {20, 18}};
  std::vector<FieldSpec> specs;
  // The number of specs so far makes each name unique: N0, N1 and so on.
  for (const auto& [len, dec] : shapes) specs.push_back({"N" + std::to_string(specs.size()), 'N', len, dec});
  create_table(p, specs);
  auto t = Table::open(p);
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 0.125, -0.125, 0.375, 1.005, 2.675, 4.35,
                                0.045, 0.1, 0.7, 9.5, 99.5, 99.995, -99.995, 999999.5, 1e-300, -1e-300, 1e-7,
                                123456789.123456789, -98765.4321, 0x1p40 - 0.5, 0x1p40, 0x1p40 + 0.25,
                                109951162777.65, -109951162777.65, 10995116277.765, 1e15 - 1, 1e15, -1e15 + 1,
                                1e15 + 0.5, 4294967295.0, 4294967296.0, 9.2e18, 1e19, -1e19, 1e300, -1e300};
  std::mt19937_64 rng(21);
  for (int i = 0; i < 10000; ++i) {
    // Decimal fractions as a program makes them, and arbitrary doubles.
    values.push_back(double(int64_t(rng() % 2000000000000) - 1000000000000) / double(kPow10ForTest[rng() % 9]));
    // The shift leaves 53 random bits, as many as a double holds exactly. The exponent runs from
    // -80 to -21, so magnitudes stay below 2^32 and reach down to tiny fractions.
    values.push_back(std::ldexp(double(rng() >> 11), int(rng() % 60) - 80) * (rng() % 2 ? 1 : -1));
  }
  std::string rec = t->blank_record();
  for (double v : values) {
    for (size_t f = 0; f < std::size(shapes); ++f) {
      const auto [len, dec] = shapes[f];
      // Room for the longest text: -1e300 with 18 decimals is a sign, 301 digits, a point and 18
      // more, 321 characters. If snprintf had to cut the text, its returned length would run past
      // the buffer.
      std::vector<char> want(400);
      std::string w(want.data(), size_t(std::snprintf(want.data(), want.size(), "%.*f", dec, v)));
      if (w.find_first_of("123456789") == std::string::npos && w[0] == '-') w.erase(0, 1);  // -0.00 as 0.00
      // Measured after the sign of a zero is dropped, so -0.0 becomes "0" and fits N(1,0), where
      // "-0" would not.
      if (int(w.size()) > len) {
        try {
          t->set(rec.data(), int(f), Value::Number(v));
          ADD_FAILURE() << v << " fits N(" << len << "," << dec << ")";
        } catch (const Error& e) {
          ASSERT_EQ(e.code(), kErrNumericOverflow) << v;
        }
        continue;
      }
      t->set(rec.data(), int(f), Value::Number(v));
      ASSERT_EQ(std::string(rec.data() + t->fields()[f].offset, size_t(len)), std::string(size_t(len) - w.size(), ' ') + w)
          << v << " in N(" << len << "," << dec << ")";
    }
  }
}

// Text and number fields of every width take their value's bytes, cut or
// padded with blanks, and not one byte of the fields beside them: after
// each set the whole record is what it should be.
TEST(Dbf, FieldsOfEveryWidthKeepToTheirOwnBytes) {
  TmpDir d;
  std::string p = d / "widths.dbf";
  // The widths include values just below, at and just above 8, 16 and 32 bytes.
  const int text_widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40, 70};
  const std::pair<int, int> number_shapes[] = {{1, 0}, {2, 0}, {4, 0}, {5, 2}, {7, 0}, {8, 0},
                                               {9, 2}, {12, 2}, {16, 2}, {17, 0}, {20, 4}, {20, 9}};
  std::vector<FieldSpec> specs;
  for (int w : text_widths) specs.push_back({"C" + std::to_string(specs.size()), 'C', w, 0});
  for (const auto& [len, dec] : number_shapes) specs.push_back({"N" + std::to_string(specs.size()), 'N', len, dec});
  create_table(p, specs);
  auto t = Table::open(p);
  // Each field starts full of a mark of its own, so that a stray byte shows.
  std::string rec = t->blank_record();
  // The marks repeat after 26 of the 29 fields, but two neighbours never share one, so a byte
  // spilled over a border differs from the mark it lands on. The deletion flag in byte 0 stays
  // blank.
  for (size_t f = 0; f < specs.size(); ++f)
    std::memset(rec.data() + t->fields()[f].offset, 'a' + int(f % 26), size_t(specs[f].len));
  // The expected record. It is never rebuilt, so it carries the result of each earlier set and
  // shows damage to fields that were finished long before.
  std::string want = rec;
  // Puts the expected bytes into the model and compares whole records. The bytes must be exactly
  // as long as the field, since their own length decides how many are copied.
  auto check = [&](size_t f, const std::string& bytes, const std::string& what) {
    std::memcpy(want.data() + t->fields()[f].offset, bytes.data(), bytes.size());
    // A failed ASSERT inside a lambda leaves only the lambda: the test is marked as failed but its
    // loops go on.
    ASSERT_EQ(rec, want) << what << " in field " << f;
  };
  // 81 characters. The widest text field, 70, needs at least 72 of them for the loop below, which
  // goes two past the width.
  const std::string text = "Pohyb 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789";
  for (size_t f = 0; f < std::size(text_widths); ++f) {
    const size_t w = size_t(text_widths[f]);
    // Starts at 0, where the empty text must blank the whole field, and ends at two characters
    // more than fit, where the surplus must be cut.
    for (size_t n = 0; n <= w + 2; ++n) {
      t->set(rec.data(), int(f), Value::Char(text.substr(0, n)));
      std::string bytes = text.substr(0, std::min(n, w));
      check(f, bytes + std::string(w - bytes.size(), ' '), "text of " + std::to_string(n));
    }
  }
  // A character beyond 7 bits at any place of what fits goes through the
  // code page, as one byte.
  ASSERT_EQ(t->encode("č"), "\xE8");
  // The letter takes two bytes in UTF-8 but one in the code page, so the cut has to be counted
  // after conversion. In a field of width 1 with the letter in front, the result is the single
  // byte E8; a cut made on the input would split the character.
  for (size_t f = 0; f < std::size(text_widths); ++f) {
    const size_t w = size_t(text_widths[f]);
    for (size_t at = 0; at < w; ++at) {
      t->set(rec.data(), int(f), Value::Char(text.substr(0, at) + "č" + text.substr(at, w)));
      const std::string bytes = (text.substr(0, at) + "\xE8" + text.substr(at, w)).substr(0, w);
      check(f, bytes + std::string(w - bytes.size(), ' '), "č at " + std::to_string(at));
    }
  }
  for (size_t i = 0; i < std::size(number_shapes); ++i) {
    // Number fields were added to the specs after the text fields, so their positions start where
    // those end, at 17.
    const size_t f = std::size(text_widths) + i;
    const auto [len, dec] = number_shapes[i];
    for (double v : {0.0, 5.0, -5.0, 0.25, -0.75, 42.5, 1234.56, -98765.4321, 1234567.0, 99999999.99, 1e14 + 0.5}) {
      char buf[400];
      std::string w(buf, size_t(std::snprintf(buf, sizeof buf, "%.*f", dec, v)));
      if (w.find_first_of("123456789") == std::string::npos && w[0] == '-') w.erase(0, 1);
      if (int(w.size()) > len) {
        EXPECT_THROW(t->set(rec.data(), int(f), Value::Number(v)), Error) << v << " in N(" << len << "," << dec << ")";
        // The model was not touched for this value, so equality here means that the refused set
        // wrote nothing at all.
        ASSERT_EQ(rec, want) << "a refused " << v << " in field " << f;
        continue;
      }
      t->set(rec.data(), int(f), Value::Number(v));
      check(f, std::string(size_t(len) - w.size(), ' ') + w, "number " + w);
    }
  }
}

// Every day from 1 Jan 0001 to 31 Dec 9999 goes to y/m/d and back to the same
// day, one after another; a D field holds its digits and reads back as it.
TEST(Dbf, EveryDayOfTheCalendarRoundTrips) {
  TmpDir d;
  std::string p = d / "days.dbf";
  create_table(p, {{"D", 'D', 8, 0}});
  auto t = Table::open(p);
  std::string rec = t->blank_record();
  // The span is 3652059 days, and both ends are included in the loop.
  const int32_t first = julian_from_ymd(1, 1, 1), last = julian_from_ymd(9999, 12, 31);
  // Stands for 31 December of year 0, the day before the first, so that the check for a following
  // day also holds on the first pass.
  int py = 0, pm = 12, pd = 31;
  for (int32_t jd = first; jd <= last; ++jd) {
    int y, m, dd;
    ymd_from_julian(jd, &y, &m, &dd);
    ASSERT_TRUE(valid_ymd(y, m, dd)) << jd;
    ASSERT_EQ(julian_from_ymd(y, m, dd), jd);
    // The day after the one before.
    const bool next = (y == py && m == pm && dd == pd + 1) || (y == py && m == pm + 1 && dd == 1) || (y == py + 1 && m == 1 && dd == 1);
    // Three steps count as the next day: one day on in the same month, the first of the next
    // month, or 1 January of the next year. Comparing with the day before catches a date skipped
    // or given twice.
    ASSERT_TRUE(next) << y << "-" << m << "-" << dd;
    py = y, pm = m, pd = dd;
    // The conversions above run for every day, while the field is tried on a sample: every 37th
    // day, the first of each month and the end of February, where leap years show.
    if (jd % 37 == 0 || dd == 1 || (m == 2 && dd >= 28)) {
      t->set(rec.data(), 0, Value::Date(jd));
      char want[16];
      std::snprintf(want, sizeof want, "%04d%02d%02d", y, m, dd);
      ASSERT_EQ(std::string(rec.data() + 1, 8), want);
      ASSERT_EQ(t->get(rec.data(), 0).julian(), jd);
    }
  }
  // Far past the calendar the steps still undo each other.
  for (int32_t jd : {last + 1, 10000000, 100000000, 1000000000, INT32_MAX - 40000}) {
    // The first of these, last + 1, is 1 January 10000. Such years need more than the four digits
    // a D field has, so only the two conversion functions are tried here.
    int y, m, dd;
    ymd_from_julian(jd, &y, &m, &dd);
    EXPECT_EQ(julian_from_ymd(y, m, dd), jd);
  }
}

TEST(Dbf, VfpNullFlagsFollowNullableFieldsOnly) {
  // Northwind order 10248 ships to Reims with no region.
  auto t = Table::open(std::string(YM_FIXTURES_DIR) + "/vfp/orders.dbf", {false, true, {}});
  std::string r(size_t(t->record_length()), '\0');
  t->read_record(1, r.data());
  int city = t->field_index("SHIPCITY"), region = t->field_index("SHIPREGION");
  EXPECT_EQ(t->get(r.data(), city).str.substr(0, 5), "Reims");
  EXPECT_TRUE(t->get(r.data(), region).null);
  // The system column that holds the null bits is not offered as a field: looking it up gives -1,
  // the answer for a name that is not there.
  EXPECT_EQ(t->field_index("_NullFlags"), -1);
}

TEST(Dbf, DamagedFilesGiveEngineErrors) {
  TmpDir d;
  std::string good = d / "g.dbf";
  create_table(good, {{"A", 'C', 4, 0}, {"B", 'N', 3, 0}});
  {
    auto t = Table::open(good);
    std::string r = t->blank_record();
    for (int i = 0; i < 3; ++i) t->append_record(r.data());
  }
  // The sound file that each damaged one is derived from: a header, three records of 1 + 4 + 3 = 8
  // bytes, and the end mark.
  std::string raw = read_file(good);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::string p = d / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  };
  struct Case { std::string name, bytes; int code; };
  std::string bad_type = raw;
  // Field descriptors start at byte 32, and the type letter is byte 11 of a descriptor, so this
  // hits the type of field A.
  bad_type[32 + 11] = 'Z';
  std::string bad_len = raw;
  bad_len[10] = 3;  // record length smaller than its fields
  std::string bad_hlen = raw;
  // Header length is a little-endian pair at bytes 8 and 9. These make 0x7FFF, or 32767, which is
  // far beyond the end of this small file.
  bad_hlen[8] = char(0xFF), bad_hlen[9] = char(0x7F);
  std::vector<Case> cases = {
      {"empty.dbf", "", kErrNotTable},
      {"short.dbf", raw.substr(0, 20), kErrNotTable},
      {"ver.dbf", std::string("\x99") + raw.substr(1), kErrNotTable},
      {"type.dbf", bad_type, kErrNotTable},
      {"rlen.dbf", bad_len, kErrNotTable},
      {"hlen.dbf", bad_hlen, kErrNotTable},
      // Fewer records in the file than its header counts: cut inside the
      // third record, and after the second.
      {"cut.dbf", raw.substr(0, raw.size() - 1 - 8), kErrTableCorrupted},
      {"cut2.dbf", raw.substr(0, raw.size() - 1 - 8 - 1), kErrTableCorrupted},
  };
  // For cut.dbf, 1 + 8 bytes are taken off, which removes the end mark and record 3 and leaves two
  // whole records against a header count of 3. One byte less in cut2.dbf tears record 2 as well.
  for (auto& c : cases) {
    try {
      Table::open(write(c.name, c.bytes));
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code) << c.name;
    }
  }
  // The error names both counts.
  try {
    // The file is still there from the loop above, which has already shown that this open throws.
    Table::open(d / "cut.dbf");
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("counts 3 records, the file holds 2"), std::string::npos) << e.what();
  }
  // Asked for, the records that are there are read.
  OpenOptions salvage;
  salvage.damaged_ok = true;
  auto t = Table::open(d / "cut.dbf", salvage);
  // With damaged_ok set, record_count tells how many whole records can be read, and header_count
  // still gives the number written in the header.
  EXPECT_EQ(t->record_count(), 2u);
  EXPECT_EQ(t->header_count(), 3u);
  // Only the end mark missing: the table is whole.
  ASSERT_EQ(raw.back(), '\x1A');
  EXPECT_EQ(Table::open(write("noeof.dbf", raw.substr(0, raw.size() - 1)))->record_count(), 3u);
  EXPECT_THROW(Table::open(d / "missing.dbf"), Error);
}

// A scan gives the records as read_record does, mapped (exclusive open) or
// read in chunks (shared open), over several chunks.
TEST(Dbf, RecordScanMatchesRecordReads) {
  TmpDir d;
  std::string p = d / "scan.dbf";
  create_table(p, {{"A", 'C', 200, 0}, {"N", 'N', 8, 0}});
  {
    auto t = Table::open(p, {true, false, {}});
    std::string all;
    for (int i = 0; i < 12000; ++i) {
      std::string r = t->blank_record();
      t->set(r.data(), 0, Value::Char("row " + std::to_string(i)));
      t->set(r.data(), 1, Value::Number(i, 0));
      // Deleted records must come out of a scan too, with their flag, as read_record gives them.
      if (i % 7 == 0) r[0] = '*';
      all += r;
    }
    // Takes records that are already laid end to end, together with their number.
    t->append_raw(all.data(), 12000);
    t->flush();
  }
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive);
    auto t = Table::open(p, {exclusive, false, {}});
    const size_t rl = size_t(t->record_length());
    RecordScan scan(*t);
    // Without this the loop below could finish in one step, and the passage from one chunk to the
    // next would go untested.
    ASSERT_LT(scan.chunk(), t->record_count());
    std::string one(rl, '\0');
    for (uint32_t r = 1; r <= t->record_count(); r += scan.chunk()) {
      // Records are numbered from 1, hence the + 1. The last piece is usually shorter than a chunk
      // and must not ask for more than is left.
      uint32_t n = std::min(scan.chunk(), t->record_count() - r + 1);
      const char* recs = scan.records(r, n);
      // Comparing every 97th record still touches many places in a chunk, without a separate read
      // for each of the 12000 records.
      for (uint32_t k = 0; k < n; k += 97) {
        t->read_record(r + k, one.data());
        ASSERT_EQ(std::string(recs + k * rl, rl), one) << r + k;
      }
    }
    // Two records from the last one on would run past the end, which has to be an error and not a
    // short answer.
    EXPECT_THROW(scan.records(t->record_count(), 2), Error);
  }
}

TEST(Dbf, MemoPointerPastEndIsAnError) {
  TmpDir d;
  std::string p = d / "m.dbf";
  create_table(p, {{"M", 'M', 4, 0}});
  {
    auto t = Table::open(p);
    std::string r = t->blank_record();
    t->set(r.data(), 0, Value::Char("text"));
    r[1] = char(0x40);  // block 64: far past the end of the memo file
    t->append_record(r.data());
  }
  auto t = Table::open(p);
  std::string r(size_t(t->record_length()), '\0');
  // Reading the record succeeds, since its memo field is only a block number at this stage. The
  // number is followed by get, and that is where the error belongs.
  t->read_record(1, r.data());
  try {
    t->get(r.data(), 0);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kErrMemoMissing);
  }
}

TEST(Session, AliasesAreaNavigationAndDeletedVisibility) {
  TmpDir d;
  std::string p = d / "Kody.dbf";
  create_table(p, {{"KOD", 'N', 3, 0}});
  Session s(99);
  WorkArea& w = s.use(p, "kody");
  for (int i = 1; i <= 5; ++i) {
    w.append_blank();
    w.replace("kod", Value::Number(i));
  }
  // Records 2 and 5 are chosen so that one hidden record lies in the middle and the other at the
  // very end.
  w.go(2);
  w.delete_record();
  w.go(5);
  w.delete_record();
  EXPECT_EQ(s.find("KODY"), &w);
  EXPECT_THROW(s.use(p, "other"), Error);  // same file without AGAIN
  s.set_deleted(true);
  std::vector<int> seen;
  for (w.go_top(); !w.eof(); w.skip()) seen.push_back(int(w.get("KOD").num));
  EXPECT_EQ(seen, (std::vector<int>{1, 3, 4}));
  // At the end of file the record number is one past the last record in the table, 5 + 1, even
  // though record 5 itself is hidden.
  EXPECT_EQ(w.recno(), 6u);
  // Going back from there must step over deleted record 5 and land on 4.
  w.skip(-1);
  EXPECT_EQ(w.get("KOD").num, 4);
  w.go_top();
  // There is nothing before the first record, so the area reports bof and stays on record 1.
  w.skip(-1);
  EXPECT_TRUE(w.bof());
  EXPECT_EQ(w.recno(), 1u);
  s.set_deleted(false);
  w.go_bottom();
  EXPECT_EQ(w.recno(), 5u);
  EXPECT_TRUE(w.deleted());
  w.recall();
  EXPECT_FALSE(w.deleted());
  // Record 2 is still marked deleted, but hiding was switched off above, so the filter alone
  // decides and lets both 2 and 4 through.
  w.set_filter([](WorkArea& a) { return int(a.get("KOD").num) % 2 == 0; });
  seen.clear();
  for (w.go_top(); !w.eof(); w.skip()) seen.push_back(int(w.get("KOD").num));
  EXPECT_EQ(seen, (std::vector<int>{2, 4}));
  s.close_all();
  EXPECT_FALSE(s.used("kody"));
}

// Every spelling of an open table's file finds it in use: a symbolic link
// (to the file or to its folder), ".", "..", a relative path and a hard
// link; another file of the same name elsewhere does not.
TEST(Session, OneFileUnderEverySpellingIsInUse) {
  TmpDir d;
  namespace fs = std::filesystem;
  fs::create_directories(d / "data/sub");
  fs::create_directories(d / "other");
  const std::string p = d / "data/t.dbf";
  create_table(p, {{"A", 'C', 1, 0}});
  create_table(d / "other/t.dbf", {{"A", 'C', 1, 0}});
  fs::create_symlink(p, d / "link.dbf");
  fs::create_directory_symlink(d / "data", d / "dirlink");
  fs::create_hard_link(p, d / "hard.dbf");
  const fs::path cwd = fs::current_path();
  // The relative paths in the cases are resolved from here. The current folder belongs to the
  // whole process, so it is put back at the end for the tests that follow.
  fs::current_path(d / "data");
  struct Case {
    std::string path;
    bool in_use;
  } cases[] = {
      {d / "link.dbf", true},          {d / "dirlink/t.dbf", true}, {d / "data/./t.dbf", true},
      {d / "data/sub/../t.dbf", true}, {"t.dbf", true},    {"./sub/../t.dbf", true},
      {d / "hard.dbf", true},          {d / "other/t.dbf", false},  {d / "missing.dbf", false},
  };
  Session s(77);
  UseOptions uo;
  s.use(p, "T", uo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The lookup goes by the file itself and not by its name: other/t.dbf shares the name and must
    // not be found, and a path without a file gives null as well.
    EXPECT_EQ(s.find_file(c.path) != nullptr, c.in_use);
    if (c.in_use) {
      try {
        s.use(c.path, "U", uo);
        ADD_FAILURE() << "opened twice";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), kErrFileInUse);
      }
    }
  }
  // Again opens it a second time; once closed it is free under any name.
  uo.again = true;
  s.use(d / "link.dbf", "U", uo);
  // The file now has two users, so both aliases must be closed before the lookup may come back
  // empty.
  s.close("T");
  s.close("U");
  EXPECT_EQ(s.find_file(d / "dirlink/t.dbf"), nullptr);
  fs::current_path(cwd);
}

// A table this process has just created has no index to look for; one
// that has since been given tags, written over by another program's files
// or replaced by a table with an index opens with its index.
TEST(Session, JustCreatedTableFindsTheIndexItIsGivenLater) {
  TmpDir d;
  namespace fs = std::filesystem;
  const std::vector<FieldSpec> specs{{"A", 'C', 3, 0}};
  TagDef tag;
  tag.name = tag.expr = "A";
  const std::vector<TagDef> tags{tag};
  // A table with the tag, to copy or move from.
  const std::string model = d / "model.dbf";
  create_table(model, specs);
  {
    Session s(78);
    UseOptions uo;
    uo.exclusive = true;
    WorkArea& w = s.use(model, "M", uo);
    w.append_blank();
    // The copies below rely on the index file this leaves beside the table, model.cdx.
    build_tags(w, tags);
  }
  enum class Then { kNothing, kTagsBuilt, kFilesCopied, kReplaced };
  const struct {
    Then then;
    size_t tags;
  } cases[] = {{Then::kNothing, 0}, {Then::kTagsBuilt, 1}, {Then::kFilesCopied, 1}, {Then::kReplaced, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.then));
    const std::string p = d / "t.dbf";
    remove_table_files(p);
    // On a file system that tells case apart, t.CDX is a different file from t.cdx. One left by
    // the case before would give this table a tag it should not have.
    fs::remove(d / "t.CDX");
    // Created anew at the same path in every case, so each one starts from a table this process
    // has just made without an index.
    create_table(p, specs);
    Session s(79);
    UseOptions uo;
    uo.exclusive = true;
    if (c.then == Then::kTagsBuilt) {
      WorkArea& w = s.use(p, "T", uo);
      build_tags(w, tags);
      s.close("T");
    } else if (c.then == Then::kFilesCopied) {
      fs::copy_file(model, p, fs::copy_options::overwrite_existing);
      // Spelt as another program may spell it.
      fs::copy_file(d / "model.cdx", d / "t.CDX");
    } else if (c.then == Then::kReplaced) {
      const std::string aside = d / "aside.dbf";
      fs::copy_file(model, aside, fs::copy_options::overwrite_existing);
      fs::copy_file(d / "model.cdx", d / "aside.cdx", fs::copy_options::overwrite_existing);
      // Moves the copy and its index over the table as one group, so the name p now leads to a
      // table that came with a tag.
      io::replace_group(replace_table_pairs(aside, p));
    }
    WorkArea& w = s.use(p, "T", uo);
    // The tag count shows whether this open looked for an index: 0 when nothing happened after
    // creation, 1 once an index arrived by any of the three ways.
    EXPECT_EQ(index_tags(w).size(), c.tags);
    s.close("T");
  }
}

TEST(Session, ExclusiveOpenAndLocksHoldAcrossProcesses) {
  TmpDir d;
  std::string p = d / "l.dbf";
  create_table(p, {{"A", 'C', 1, 0}});
  {
    auto t = Table::open(p);
    std::string r = t->blank_record();
    t->append_record(r.data());
    t->append_record(r.data());
  }
  // The child reports what it could do as its exit status.
  auto child = [&](auto fn) {
    // The child opens the table by path for itself and does not use the parent's object, so it
    // meets the locks as any other process would.
    pid_t pid = fork();
    if (pid == 0) {
      int rc = 0;
      try {
        rc = fn();
      } catch (const Error& e) {
        // An exit status keeps only 8 bits, so an error is folded into 100 to 199, clear of the
        // small results that fn returns. The comparisons with 100 + kErrFileInUse rely on that
        // code being below 100.
        rc = 100 + (e.code() % 100);
      }
      // Leaves at once, without running the destructors and exit handlers that the child copied
      // from the parent.
      _exit(rc);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WEXITSTATUS(st);
  };
  {
    OpenOptions ex;
    ex.exclusive = true;
    auto t = Table::open(p, ex);
    EXPECT_EQ(child([&] { Table::open(p); return 0; }), 100 + kErrFileInUse);
  }
  auto t = Table::open(p);
  ASSERT_TRUE(t->lock_record(2));
  EXPECT_EQ(child([&] {
              auto o = Table::open(p);
              // One bit for each lock obtained. The expected 1 means that record 1 was free,
              // record 2 was refused, and the file lock was refused because another process holds
              // a record.
              return (o->lock_record(1) ? 1 : 0) + (o->lock_record(2) ? 2 : 0) + (o->lock_file() ? 4 : 0);
            }),
            1);
  // Even a shared open elsewhere is enough to keep an exclusive open out.
  EXPECT_EQ(child([&] { OpenOptions ex; ex.exclusive = true; Table::open(p, ex); return 0; }), 100 + kErrFileInUse);
  t->unlock_all();
  ASSERT_TRUE(t->lock_file());
  // The reverse of the case above: a lock on the file keeps others from locking a single record.
  // The attempt returns false and does not throw.
  EXPECT_EQ(child([&] { auto o = Table::open(p); return o->lock_record(1) ? 1 : 0; }), 0);
}

// Both ways with the second engine, python3-dbf under Debian's own Python.
TEST(Dbf, RoundTripWithSecondEngine) {
  if (run("/usr/bin/python3 -c 'import dbf' 2>/dev/null") != 0) GTEST_SKIP() << "python3-dbf is not installed";
  TmpDir d;
  std::string ours = d / "ours.dbf", theirs = d / "theirs.dbf", script = d / "check.py";
  create_table(ours, seven_types());
  {
    auto t = Table::open(ours);
    std::string r = t->blank_record();
    t->set(r.data(), 0, Value::Char("Čížek"));
    t->set(r.data(), 1, Value::Number(12.5));
    t->set(r.data(), 2, Value::Logical(true));
    t->set(r.data(), 3, Value::DateYmd(2014, 12, 31));
    // 3723000 milliseconds is 1 hour, 2 minutes and 3 seconds, the time the script expects.
    t->set(r.data(), 4, Value::DateTime(julian_from_ymd(2015, 1, 2), 3723000));
    t->set(r.data(), 5, Value::Number(-7));
    t->set(r.data(), 6, Value::Char("Dlouhá poznámka ěščřžýáíé"));
    t->append_record(r.data());
    std::string b = t->blank_record();
    b[0] = '*';
    t->set(b.data(), 0, Value::Char("SMAZANO"));
    t->append_record(b.data());
  }
  // The stream is a temporary that is destroyed at the end of this statement, so the script is
  // complete on disk before python is started.
  std::ofstream(script) << R"PY(
import dbf, datetime, sys
t = dbf.Table(sys.argv[1]); t.open()
assert len(t) == 2, len(t)
r = t[0]
assert r.kod.rstrip() == 'Čížek', repr(r.kod)
assert float(r.castka) == 12.5
assert r.aktiv is True
assert r.datum == datetime.date(2014, 12, 31)
assert r.zmena == datetime.datetime(2015, 1, 2, 1, 2, 3), r.zmena
assert r.pocet == -7
assert r.pozn == 'Dlouhá poznámka ěščřžýáíé', repr(r.pozn)
assert dbf.is_deleted(t[1]) and t[1].kod.rstrip() == 'SMAZANO'
t.close()
n = dbf.Table(sys.argv[2], 'KOD C(10); CASTKA N(12,2); AKTIV L; DATUM D; ZMENA T; POCET I; POZN M',
              dbf_type='vfp', codepage='cp1250')
n.open(dbf.READ_WRITE)
n.append(('Řehoř', 3.25, False, datetime.date(2015, 2, 1), datetime.datetime(2015, 2, 1, 8, 30, 0), 42, 'Memo ž'))
n.append(('Smazaný', 0, True, None, None, 0, ''))
dbf.delete(n[1])
n.close()
)PY";
  // A failed assert makes python exit with a status other than 0. The script reads the first path
  // and creates a table at the second, which is then read here.
  ASSERT_EQ(run("/usr/bin/python3 " + script + " " + ours + " " + theirs), 0);
  auto t = Table::open(theirs);
  ASSERT_EQ(t->record_count(), 2u);
  EXPECT_EQ(t->codepage(), 1250);
  std::string r(size_t(t->record_length()), '\0');
  t->read_record(1, r.data());
  EXPECT_EQ(t->get(r.data(), t->field_index("KOD")).str, "Řehoř     ");
  EXPECT_DOUBLE_EQ(t->get(r.data(), t->field_index("CASTKA")).num, 3.25);
  EXPECT_FALSE(t->get(r.data(), t->field_index("AKTIV")).logical());
  EXPECT_EQ(iso_date(t->get(r.data(), t->field_index("DATUM")).julian()), "2015-02-01");
  EXPECT_EQ(iso_datetime(t->get(r.data(), t->field_index("ZMENA")).i64), "2015-02-01T08:30:00");
  EXPECT_EQ(t->get(r.data(), t->field_index("POCET")).num, 42);
  EXPECT_EQ(t->get(r.data(), t->field_index("POZN")).str, "Memo ž");
  t->read_record(2, r.data());
  EXPECT_TRUE(Table::is_deleted(r.data()));
  EXPECT_TRUE(t->get(r.data(), t->field_index("DATUM")).empty_date());
}

namespace {

// Reads the count from the file itself, a little-endian number in bytes 4 to 7, and so shows what
// is stored and not what an open table believes. Going through unsigned char keeps bytes from 0x80
// up from being sign-extended.
uint32_t header_count(const std::string& p) {
  std::string b = read_file(p);
  const auto* u = reinterpret_cast<const unsigned char*>(b.data());
  return uint32_t(u[4]) | uint32_t(u[5]) << 8 | uint32_t(u[6]) << 16 | uint32_t(u[7]) << 24;
}

}  // namespace

// A process killed after appends that returned, before any flush, close or
// unlock: the next open finds every record (the count on disk may lag,
// never run ahead), and the next appender writes after them.
TEST(Dbf, AppendsOfAKilledProcessAreAllFound) {
  enum How { kExclusive, kSharedFileLock, kSharedHeaderLock, kSharedPerAppend, kWorkArea };
  struct Case {
    const char* name;
    How how;
    bool lagging;  // the header's count may be behind when the process dies
    uint32_t n = 300;
  };
  // 800,000 records of 12 bytes fill more than one window of reserved space.
  const Case cases[] = {{"exclusive", kExclusive, true},
                        {"shared, file lock held", kSharedFileLock, true},
                        {"shared, header lock held", kSharedHeaderLock, true},
                        {"shared, lock per append", kSharedPerAppend, false},
                        {"work area, exclusive", kWorkArea, true},
                        {"work area, exclusive, many records", kWorkArea, true, 800000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmpDir d;
    std::string p = d / "k.dbf";
    create_table(p, {{"N", 'N', 6, 0}, {"T", 'C', 5, 0}});
    {
      // One record with the number 0, written by the parent. The child adds 1 to n, so the file
      // should end with n + 1 records and record i should hold i - 1.
      auto t = Table::open(p);
      std::string r = t->blank_record();
      t->set(r.data(), 0, Value::Number(0));
      t->append_record(r.data());
    }
    const uint32_t n = c.n;
    // The child sends one byte once its appends have returned. The parent waits for that byte, so
    // the signal cannot arrive while records are still being added.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(pipefd[0]);
      OpenOptions o;
      o.exclusive = c.how == kExclusive || c.how == kWorkArea;
      if (c.how == kWorkArea) {
        Session s(7);
        WorkArea& w = s.use(p, "K", {true, false, false});
        for (uint32_t i = 1; i <= n; ++i) {
          w.append_blank();
          w.replace_many({{0, Value::Number(i)}, {1, Value::Char("x")}});
        }
      } else {
        auto t = Table::open(p, o);
        if (c.how == kSharedFileLock) t->lock_file();
        if (c.how == kSharedHeaderLock) t->lock_header();
        std::string r = t->blank_record();
        for (uint32_t i = 1; i <= n; ++i) {
          t->set(r.data(), 0, Value::Number(i));
          t->append_record(r.data());
        }
      }
      char ok = 1;
      if (write(pipefd[1], &ok, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    // The parent must give up its own writing end. Otherwise read would wait for ever if the child
    // died without sending its byte, instead of returning 0.
    close(pipefd[1]);
    char ok = 0;
    ASSERT_EQ(read(pipefd[0], &ok, 1), 1);
    close(pipefd[0]);
    kill(pid, SIGKILL);
    int st = 0;
    // Waiting for the child also makes sure that it is gone, with its locks and open files, before
    // the table is opened again.
    waitpid(pid, &st, 0);
    uint32_t on_disk = header_count(p);
    // A count that lags can be made good from the records found in the file, but one that runs
    // ahead would promise records that do not exist.
    EXPECT_LE(on_disk, n + 1);
    if (!c.lagging) {
      EXPECT_EQ(on_disk, n + 1);
    }
    {
      auto t = Table::open(p);  // shared: appends after what the file holds
      // The count comes from what the file holds, so it is complete even where the header was
      // behind.
      ASSERT_EQ(t->record_count(), n + 1);
      std::string r = t->blank_record();
      t->set(r.data(), 0, Value::Number(999));
      // append_record returns the number of the new record. n + 2 shows that it was put after the
      // ones found and did not overwrite any of them.
      EXPECT_EQ(t->append_record(r.data()), n + 2);
    }
    EXPECT_EQ(header_count(p), n + 2);
    OpenOptions ex;
    ex.exclusive = true;
    auto t = Table::open(p, ex);
    ASSERT_EQ(t->record_count(), n + 2);
    const size_t rl = size_t(t->record_length());
    std::string r(size_t(n + 1) * rl, '\0');
    t->read_records(1, n + 1, r.data());
    for (uint32_t i = 1; i <= n + 1; ++i) ASSERT_EQ(t->get(r.data() + size_t(i - 1) * rl, 0).num, double(i - 1));
  }
}

// Appends of an exclusive open go through space reserved ahead: the file
// is as long as its records whenever it is looked at, flushed or closed,
// and rewrites of earlier records mix with the appends.
TEST(Dbf, ExclusiveAppendsLeaveTheFileAsLongAsItsRecords) {
  TmpDir d;
  std::string p = d / "w.dbf";
  create_table(p, {{"N", 'N', 8, 0}, {"T", 'C', 240, 0}});
  const uint32_t n = 60000;  // about 14 MB: several windows
  // The exact length is header plus records plus one byte for the end mark. A record has 1 + 8 +
  // 240 = 249 bytes, and the sum is made in 64 bits.
  auto exact = [&](const Table& t) { return int64_t(t.header_length()) + int64_t(t.record_count()) * t.record_length() + 1; };
  {
    Session s(8);
    WorkArea& w = s.use(p, "W", {true, false, false});
    Table& t = w.table();
    for (uint32_t i = 1; i <= n; ++i) {
      w.append_blank();
      w.replace_many({{0, Value::Number(i)}, {1, Value::Char("r" + std::to_string(i))}});
      if (i == 20000) {
        // No flush has been asked for up to here, so space reserved ahead would show as a greater
        // length, in the table's own view or in that of the file system.
        EXPECT_EQ(t.file().size(), exact(t));
        EXPECT_EQ(int64_t(std::filesystem::file_size(p)), exact(t));
      }
      // Happens seven times up to 60000. At 7919 it rewrites record 7919 / 2 = 3959, then goes
      // back to the record just appended.
      if (i % 7919 == 0) {
        // An earlier record, behind the space being filled.
        w.go(i / 2);
        w.replace_many({{1, Value::Char("again")}});
        w.go(i);
      }
      if (i == 40000) t.flush();
    }
    s.close_all();
  }
  EXPECT_EQ(header_count(p), n);
  OpenOptions ex;
  ex.exclusive = true;
  auto t = Table::open(p, ex);
  ASSERT_EQ(t->record_count(), n);
  EXPECT_EQ(int64_t(std::filesystem::file_size(p)), exact(*t));
  const size_t rl = size_t(t->record_length());
  std::string all(size_t(n) * rl, '\0');
  t->read_records(1, n, all.data());
  for (uint32_t i = 1; i <= n; ++i) {
    const char* r = all.data() + size_t(i - 1) * rl;
    ASSERT_EQ(t->get(r, 0).num, double(i));
    // The halving above drops a remainder, so record i was rewritten if 2i or 2i + 1 is a multiple
    // of 7919: for 3959 it is 7919 itself. The limit k <= n matters for record 31676, whose double
    // 63352 was never reached.
    auto rewrote = [&](uint32_t k) { return k <= n && k % 7919 == 0; };
    const bool again = rewrote(i * 2) || rewrote(i * 2 + 1);
    std::string want = again ? "again" : "r" + std::to_string(i);
    // Only the start is compared, since the text comes back padded with blanks to 240 bytes.
    ASSERT_EQ(t->get(r, 1).str.substr(0, want.size()), want) << i;
  }
  t->close();
  // The second engine reads the same records.
  if (run("/usr/bin/python3 -c 'import dbf' 2>/dev/null") != 0) return;
  std::string script = d / "check.py";
  std::ofstream(script) << R"PY(
import dbf, sys
t = dbf.Table(sys.argv[1]); t.open()
assert len(t) == 60000, len(t)
assert t[0].n == 1 and t[0].t.rstrip() == 'r1', (t[0].n, t[0].t)
assert t[59999].n == 60000 and t[59999].t.rstrip() == 'r60000'
assert t[3958].t.rstrip() == 'again', t[3958].t
t.close()
)PY";
  EXPECT_EQ(run("/usr/bin/python3 " + script + " " + p), 0);
}

// A replace on an exclusive open that fails, in the conversion of a later
// field or in the write itself (half of it written), leaves the record as
// it was, both as the area shows it and in the file; the next replace and
// append go on from there. The same for a replace of a blank record just
// appended.
TEST(Dbf, FailedReplaceOnAnExclusiveAreaLeavesTheRecord) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, Value>> values;
    io::Fault fault;  // injected at the replace's write
    // -1 marks a failure of the write itself, where any standard exception will do and its code is
    // not looked at.
    int code;
  };
  // In several cases good values come before the bad one, so a replace that stored fields one by
  // one as it converted them would leave the record half changed.
  const std::vector<Case> cases = {
      {"text into a number", {{0, Value::Number(7)}, {1, Value::Char("new")}, {2, Value::Char("x")}}, io::Fault::None, kErrDataType},
      {"a number too wide", {{1, Value::Char("new")}, {2, Value::Number(123456)}}, io::Fault::None, kErrNumericOverflow},
      {"a date out of range", {{0, Value::Number(7)}, {3, Value::Date(julian_from_ymd(10000, 1, 1))}}, io::Fault::None, kErrNumericOverflow},
      {"a write cut short", {{0, Value::Number(7)}, {1, Value::Char("new")}}, io::Fault::ShortWrite, -1},
      {"a write refused", {{0, Value::Number(7)}, {1, Value::Char("new")}}, io::Fault::IoError, -1},
  };
  for (const bool on_blank : {false, true}) for (const Case& c : cases) {
    SCOPED_TRACE(on_blank ? "on a blank record just appended" : "on a record replaced before");
    // The number of the record on which the replace fails: the last of the three filled ones, or
    // the blank one appended after them.
    const uint32_t failed = on_blank ? 4 : 3;
    TmpDir d;
    std::string p = d / "r.dbf";
    create_table(p, {{"N", 'N', 8, 0}, {"T", 'C', 20, 0}, {"M", 'N', 5, 2}, {"D", 'D', 8, 0}});
    std::string before;
    {
      Session s(9);
      WorkArea& w = s.use(p, "R", {true, false, false});
      for (int i = 1; i <= 3; ++i) {
        w.append_blank();
        w.replace_many({{0, Value::Number(i)}, {1, Value::Char("old " + std::to_string(i))}, {2, Value::Number(1.5)},
                        {3, Value::DateYmd(2014, 5, i)}});
      }
      if (on_blank) w.append_blank();
      before = std::string(w.record(), size_t(w.table().record_length()));
      // Set up only now, after the appends and replaces that prepare the record, so that the fault
      // meets the write of the failing replace.
      if (c.fault != io::Fault::None) io::inject_fault(1, c.fault);
      try {
        w.replace_many(c.values);
        ADD_FAILURE() << c.what << ": no error";
      } catch (const Error& e) {
        if (c.code >= 0) {
          EXPECT_EQ(e.code(), c.code) << c.what;
        }
      } catch (const std::exception&) {
        // An exception that is not an Error is accepted only where the fault was injected. A
        // conversion that fails must come with its engine code.
        EXPECT_LT(c.code, 0) << c.what;
      }
      // The writes that follow must go through, even if the fault was never used up.
      io::clear_fault();
      EXPECT_EQ(std::string(w.record(), before.size()), before) << c.what;
      // The check before this looked at the record held in memory. Reading again shows that the
      // file was left alone too, or was put back after half a write.
      w.reread();
      EXPECT_EQ(std::string(w.record(), before.size()), before) << c.what;
      w.replace_many({{1, Value::Char("after")}});
      w.append_blank();
      w.replace_many({{0, Value::Number(4)}});
      s.close_all();
    }
    auto t = Table::open(p);
    // The failed replace must not add or lose a record: there are three or four as before, and the
    // one appended after it.
    ASSERT_EQ(t->record_count(), failed + 1) << c.what;
    std::string rec(size_t(t->record_length()), '\0');
    t->read_record(failed, rec.data());
    std::string want = before;
    // The expected record is the old one with only T changed, so any value left over from the
    // failed replace would show in the other fields.
    std::memcpy(want.data() + t->fields()[1].offset, "after               ", 20);
    EXPECT_EQ(rec, want) << c.what;
    t->read_record(failed + 1, rec.data());
    EXPECT_EQ(t->get(rec.data(), 0).num, 4) << c.what;
    t->close();
  }
}

// Bytes past the records that are not records (a torn or zeroed tail) are
// not counted; an exclusive open settles the count it found.
TEST(Dbf, OpenCountsOnlyWholeRecordsPastTheHeaderCount) {
  TmpDir d;
  std::string p = d / "z.dbf";
  create_table(p, {{"T", 'C', 7, 0}});
  int rl = 0, hl = 0;
  {
    auto t = Table::open(p);
    rl = t->record_length();
    hl = t->header_length();
    std::string r = t->blank_record();
    t->append_record(r.data());
  }
  struct Case {
    const char* name;
    std::string tail;  // written after record 1
    uint32_t count;
  };
  // A record of blanks is a valid one, since its first byte, the deletion flag, may be a space or
  // an asterisk.
  std::string rec(size_t(rl), ' ');
  std::string del = rec;
  del[0] = '*';
  // With records of 8 bytes, the three extra bytes of the torn one are not counted. A zero byte is
  // no deletion flag, so counting stops there, and a good record behind the zeros stays out as
  // well.
  const Case cases[] = {{"two records and the end mark", rec + del + "\x1A", 3},
                        {"a torn record", rec + rec.substr(0, 3), 2},
                        {"zeros", std::string(size_t(rl) * 4, '\0'), 1},
                        {"a record after zeros", std::string(size_t(rl), '\0') + rec, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      io::File f = io::File::open(p, io::File::kReadWrite);
      // Cuts back to the header and record 1, which removes the tail and the end mark of the case
      // before.
      f.truncate(hl + rl);
      f.write_at(hl + rl, c.tail.data(), c.tail.size());
    }
    EXPECT_EQ(Table::open(p)->record_count(), c.count);
    // A shared open works out the right count for itself but leaves the header as it was.
    EXPECT_EQ(header_count(p), 1u);
    {
      OpenOptions ex;
      ex.exclusive = true;
      EXPECT_EQ(Table::open(p, ex)->record_count(), c.count);
    }
    // The exclusive open has written the count it found into the header.
    EXPECT_EQ(header_count(p), c.count);
    io::File f = io::File::open(p, io::File::kReadWrite);
    // Sets the stored count back to 1 for the next case. Otherwise a header saying 3 would meet a
    // file cut to one record, which an open refuses as damaged.
    unsigned char one[4] = {1, 0, 0, 0};
    f.write_at(4, one, 4);
  }
}
