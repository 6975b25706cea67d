// Tests of the expression language: a table of expressions with expected
// values or error numbers over a small map-backed context, plus binding,
// robustness and the key orders of the fixture tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "engine/expr.h"

namespace {

using xb::Error;
using xb::Expr;
using xb::Type;
using xb::Value;

// Shifts only the bytes a to z, so the UTF-8 bytes of accented letters pass through unchanged. The
// lookups in MapContext fold the requested name with this but not the stored one, so aliases,
// fields and variables must be stored in upper case.
std::string upper_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r) if (c >= 'a' && c <= 'z') c -= 32;
  return r;
}

// Fields of work areas kept in a flat list; the handle is the index.
class MapContext : public xb::EvalContext {
 public:
  // One field of one alias. Both names are compared byte for byte with an upper-cased request, so
  // a cell stored under a lower-case name would never be found.
  struct Cell { std::string alias, name; Value value; };
  std::string current = "CUR";
  // Grows at the end and never shrinks, so an index handed out by find_field stays valid for the
  // life of the context.
  std::vector<Cell> cells;
  std::map<std::string, Value> vars;
  // Keyed by upper-case alias, or by a work area's number as text: RECNO(2) is answered from the
  // key "2".
  std::map<std::string, std::map<xb::AreaInfo, int64_t>> areas;
  xb::ExprSettings s;
  // Milliseconds counted from Julian day zero, fixed at noon on 15 January 2016 so that DATE(),
  // DATETIME() and TIME() have results that can be written down.
  int64_t now_raw = int64_t(xb::julian_from_ymd(2016, 1, 15)) * xb::kMsPerDay + 12 * 3600000;
  // Counts the name lookups, which lets a test prove that an Evaluator binds once and then reads
  // through its handles.
  int find_calls = 0;

  // Overwrites an existing cell in place instead of adding a second one. This keeps handles valid,
  // so a test can change the "record" under an expression that is already bound.
  void set(std::string alias, std::string name, Value v) {
    for (auto& c : cells)
      if (c.alias == alias && c.name == name) { c.value = std::move(v); return; }
    cells.push_back({std::move(alias), std::move(name), std::move(v)});
  }
  // Has three outcomes: the cell's index, kNoField when the alias owns at least one cell but not
  // this one, and kNoAlias when it owns none. The Errors test tells them apart: OTHER.NOFIELD
  // expects 12, NOALIAS.X expects 13.
  int find_field(std::string_view alias, std::string_view name) override {
    ++find_calls;
    std::string a = alias.empty() ? current : upper_ascii(alias), n = upper_ascii(name);
    bool alias_known = false;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].alias != a) continue;
      alias_known = true;
      if (cells[i].name == n) return int(i);
    }
    return alias_known ? kNoField : kNoAlias;
  }
  // The handle is not range checked, so it must come from find_field of this same context. The
  // value is copied at each call and so shows the latest set().
  void read_field(int h, Value* out) override { *out = cells[size_t(h)].value; }
  // Returns false and leaves *out untouched for an unknown name.
  bool variable(std::string_view name, Value* out) override {
    auto it = vars.find(upper_ascii(name));
    if (it == vars.end()) return false;
    *out = it->second;
    return true;
  }
  // An empty alias means the current one. An unknown alias throws, which is what RECNO('NIC')
  // expects.
  int64_t area_info(xb::AreaInfo what, std::string_view alias) override {
    std::string a = alias.empty() ? current : upper_ascii(alias);
    auto it = areas.find(a);
    if (it == areas.end()) throw Error(xb::kErrAliasNotFound, "Alias '" + a + "' is not found.");
    // Indexing the inner map creates a missing entry as 0. CUR has no Eof or Bof entry, so EOF()
    // and BOF() come out false there.
    return it->second[what];
  }
  const xb::ExprSettings& settings() const override { return s; }
  int64_t now() const override { return now_raw; }
};

// One-letter makers that keep the case tables below readable.
Value C(std::string s) { return Value::Char(std::move(s)); }
Value N(double d) { return Value::Number(d); }
Value L(bool b) { return Value::Logical(b); }
Value D(int y, int m, int d) { return Value::DateYmd(y, m, d); }
// The time part is in milliseconds since midnight: 10:20:30 becomes (36000 + 1200 + 30) * 1000 =
// 37230000. The cast makes the multiplication 64 bits wide.
Value T(int y, int m, int d, int h, int mi, int s) {
  return Value::DateTime(xb::julian_from_ymd(y, m, d), (int64_t(h) * 3600 + mi * 60 + s) * 1000);
}

// The common record behind most tests. Changing a value here changes expected results in many case
// tables, so tests that need other data call set() on their own context afterwards.
void fill_record(MapContext& c) {
  Value nazev = C("Žluťoučký kůň       ");  // C(20)
  // The width counts characters, not bytes: 13 letters and blanks plus 7 padding blanks make 20,
  // although the UTF-8 text takes 26 bytes. LEN(NAZEV) relies on it.
  nazev.width = 20;
  c.set("CUR", "MENA", C("EUR"));
  c.set("CUR", "DAT", D(2015, 3, 5));
  c.set("CUR", "KURS", Value::Number(25.1234, 4));
  c.set("CUR", "CISLO", Value::Number(42, 0));
  c.set("CUR", "NAZEV", nazev);
  c.set("CUR", "AKTIV", L(true));
  // Day number 0 is the empty date, the same value that the literal {} gives.
  c.set("CUR", "EMPTYD", Value::Date(0));
  c.set("CUR", "ZMENA", T(2015, 3, 5, 10, 20, 30));
  c.set("CUR", "NUL", Value::Null(Type::Char));
  // Currency is held as an integer in ten-thousandths, so 123456 is 12.3456. That is why CENA+1
  // expects 133456 and INT(CENA) expects 12.
  c.set("CUR", "CENA", Value::Currency(123456));
  c.set("OTHER", "KOD", C("X1"));
  c.vars["CESTA_DATA"] = C("DATA\\");
  c.vars["POCET"] = Value::Number(5, 0);
  // Shares its name with a field on purpose: a bare MENA must give the field's "EUR", while m.mena
  // must reach this variable.
  c.vars["MENA"] = C("shadowed by the field");
  // Only the listed states are stored; area_info answers 0 for the rest.
  c.areas["CUR"] = {{xb::AreaInfo::Recno, 7}, {xb::AreaInfo::Reccount, 100}, {xb::AreaInfo::Deleted, 0}};
  c.areas["OTHER"] = {{xb::AreaInfo::Recno, 3}, {xb::AreaInfo::Eof, 1}};
  c.areas["2"] = {{xb::AreaInfo::Recno, 9}};
}

// Puts the type code before the text, so a failure message tells a number from a character value
// that prints alike.
std::string show(const Value& v) {
  std::string s = std::string(1, char(v.type)) + ":" + v.to_display();
  return s;
}

// Checks type, then null state, then content. The order matters because a null has no content to
// compare, and the payload member to read depends on the type. A failed ASSERT leaves only this
// function, so the caller goes on with its next case.
void expect_value(const std::string& text, const Value& got, const Value& want) {
  SCOPED_TRACE(text);
  ASSERT_EQ(char(got.type), char(want.type)) << show(got);
  ASSERT_EQ(got.null, want.null) << show(got);
  if (want.null) return;
  switch (want.type) {
    // The tolerance is relative but never tighter than 1e-9: a wanted 1000 allows 1e-6, a wanted
    // 0.5 allows 1e-9.
    case Type::Number: EXPECT_NEAR(got.num, want.num, 1e-9 * std::max(1.0, std::fabs(want.num))); break;
    case Type::Char: EXPECT_EQ(got.str, want.str); break;
    // Dates, date-times, logicals and currency are compared exactly through their integer payload.
    default: EXPECT_EQ(got.i64, want.i64) << show(got) << " want " << show(want);
  }
}

// Parses and binds afresh at each call, so it sees changed settings and fields at once. Errors
// from parsing and from evaluation both reach the caller as exceptions.
Value eval(MapContext& c, const std::string& text) { return Expr::parse(text)->eval(c); }

struct Case { std::string text; Value want; };

// Catches engine errors case by case, so one throwing expression is reported with its text and the
// rest of the table still runs. Other exception types are not caught here and end the test.
void run_cases(MapContext& c, const std::vector<Case>& cases) {
  for (const auto& k : cases) {
    try {
      expect_value(k.text, eval(c, k.text), k.want);
    } catch (const Error& e) {
      ADD_FAILURE() << k.text << " threw " << e.code() << ": " << e.what();
    }
  }
}

// Covers rules that differ from C and from common algebra. Unary minus binds tighter than power,
// so -2^2 is 4, and power groups from the left, so 2^3^2 is 8^2 = 64. A remainder takes the sign
// of the divisor: -7%3 is 2 and 7%-3 is -2.
TEST(Expr, LiteralsAndOperators) {
  MapContext c;
  fill_record(c);
  // Two results worth tracing. In 2+3*4^2/8%5 the power gives 16, then 48, then 6, then 6%5 = 1,
  // so the sum is 3. In 'ab  '-'cd ' the left side's two trailing blanks move to the end, giving
  // "abcd" and three blanks.
  run_cases(c, {
      {"1", N(1)}, {"1.50", N(1.5)}, {".5", N(0.5)}, {"1e3", N(1000)}, {"1.", N(1)},
      {"'abc'", C("abc")}, {"\"a'b\"", C("a'b")}, {"[a\"b]", C("a\"b")},
      {".T.", L(true)}, {".f.", L(false)}, {".Y.", L(true)}, {".n.", L(false)},
      {"{^2015-03-05}", D(2015, 3, 5)}, {"{^2015/3/5}", D(2015, 3, 5)}, {"{}", Value::Date(0)}, {"{ / / }", Value::Date(0)},
      {"{^2015-03-05 10:20:30}", T(2015, 3, 5, 10, 20, 30)}, {"{^2015-03-05 1:05 PM}", T(2015, 3, 5, 13, 5, 0)},
      {".NULL.", Value::Null(Type::Logical)}, {"$12.5", Value::Currency(125000)},
      // precedence: unary, power (left to right), * /, %, + -
      {"1+2*3", N(7)}, {"(1+2)*3", N(9)}, {"2^3^2", N(64)}, {"2**3", N(8)}, {"-2^2", N(4)}, {"2^-1", N(0.5)},
      {"7%3", N(1)}, {"-7%3", N(2)}, {"7%-3", N(-2)}, {"10/4", N(2.5)}, {"2+3*4^2/8%5", N(3)}, {"- -3", N(3)},
      {"CENA*2", Value::Currency(246912)}, {"CENA+1", Value::Currency(133456)},
      // text arithmetic
      {"'ab'+'cd'", C("abcd")}, {"'ab  '-'cd '", C("abcd   ")}, {"MENA+'/'+MENA", C("EUR/EUR")},
      // dates
      {"{^2015-03-05}+1", D(2015, 3, 6)}, {"1+{^2015-03-05}", D(2015, 3, 6)}, {"{^2015-03-05}+1.9", D(2015, 3, 6)},
      {"{^2015-03-05}-{^2015-01-01}", N(63)}, {"{^2015-03-05}-5", D(2015, 2, 28)}, {"{}+1", Value::Date(0)},
      {"{^2015-03-05 10:00:00}+60", T(2015, 3, 5, 10, 1, 0)},
      {"{^2015-03-05 10:00:00}-{^2015-03-05 09:00:00}", N(3600)},
      // logic: NOT above AND above OR, short circuit, three-valued with .NULL.
      {".T. and .F.", L(false)}, {".T. or .F.", L(true)}, {"not .T.", L(false)}, {"!.F.", L(true)},
      {".NOT. .T.", L(false)}, {".T..AND..F.", L(false)}, {".t..or..f.", L(true)},
      {"1=1 or 1=2 and 1=2", L(true)}, {"not 1=2", L(true)}, {"!1=2", L(true)}, {"not .f. and .f.", L(false)},
      {".F. and 1/0=1", L(false)}, {".T. or 1/0=1", L(true)},
      {".F. and .NULL.", L(false)}, {".T. or .NULL.", L(true)}, {".T. and .NULL.", Value::Null(Type::Logical)},
      {".NULL. = 1", Value::Null(Type::Logical)}, {"NUL + 'a'", Value::Null(Type::Char)},
      {"AKTIV and !AKTIV", L(false)},
  });
}

// Runs text comparisons under both states of the exact setting, and checks that ordering follows
// code page 1250 bytes.
TEST(Expr, Comparisons) {
  MapContext c;
  fill_record(c);
  // With exact off, a text comparison stops at the end of the right operand: 'abc'='ab' is true
  // but 'ab'='abc' is false. The same cut applies to ordering, so 'abc'>'ab' is false. The ==
  // operator ignores the setting and also counts trailing blanks.
  std::vector<Case> inexact = {
      {"'abc'='ab'", L(true)}, {"'ab'='abc'", L(false)}, {"'abc'=''", L(true)}, {"''='abc'", L(false)},
      {"'ab '='ab'", L(true)}, {"'ab'='ab '", L(true)},
      {"'abc'=='abc'", L(true)}, {"'abc '=='abc'", L(false)}, {"'abc'=='ab'", L(false)},
      {"'abc'<>'ab'", L(false)}, {"'abc'#'abd'", L(true)}, {"'abc'!='abd'", L(true)},
      {"'a'<'b'", L(true)}, {"'b'>'a'", L(true)}, {"'abc'>'ab'", L(false)}, {"'ab'<'abc'", L(true)},
      {"'ab'>='ab'", L(true)}, {"NAZEV='Žluť'", L(true)}, {"NAZEV=='Žluťoučký kůň'", L(false)},
      // code page 1250 byte order, not Unicode order: Š is 0x8A, á 0xE1; č 0xE8 > d
      {"'Š'<'á'", L(true)}, {"'č'>'d'", L(true)}, {"'Č'<'č'", L(true)}, {"'ž'<'ý'", L(true)},
      {"1<2", L(true)}, {"2<=2", L(true)}, {"3>=4", L(false)}, {"CENA>12", L(true)}, {"CISLO=42", L(true)},
      {".T.>.F.", L(true)}, {".T.=.T.", L(true)},
      {"{^2015-03-05}>{^2015-03-04}", L(true)}, {"{}<{^2015-01-01}", L(true)}, {"ZMENA>DAT", L(true)},
      {"'b'$'abc'", L(true)}, {"''$'abc'", L(false)}, {"'ABC'$'abc'", L(false)}, {"'kůň'$NAZEV", L(true)},
  };
  run_cases(c, inexact);
  // Must come after the first run, since both runs share the context. With exact on the shorter
  // text counts as blank-padded, so 'ab' still equals 'ab  ' while 'abc' no longer equals 'ab'.
  c.s.exact = true;
  run_cases(c, {
      {"'abc'='ab'", L(false)}, {"'ab'='ab  '", L(true)}, {"'abc'>'ab'", L(true)}, {"'abc'=''", L(false)},
  });
}

// Runs the built-in functions over the shared record with default settings: day-month-year dates,
// four-digit years and a decimal comma. The clock functions depend on now_raw, and the work-area
// functions on the areas map.
TEST(Expr, Functions) {
  MapContext c;
  fill_record(c);
  // Edge cases to keep in mind: CTOD turns an impossible date into the empty date, while DATE() in
  // the Errors test raises 11 for one. STR gives up decimals before it gives up the number, so
  // 123.456 in width 5 is "123,5", and it prints asterisks only when the whole part does not fit.
  // Halves round away from zero, and PADL cuts an overlong text at its right end.
  run_cases(c, {
      // dates
      {"DTOC(DAT)", C("05.03.2015")}, {"DTOC(DAT,1)", C("20150305")}, {"DTOS(DAT)", C("20150305")},
      {"DTOC(EMPTYD)", C("  .  .    ")}, {"DTOS({})", C("        ")}, {"DTOC(ZMENA)", C("05.03.2015")},
      {"CTOD('05.03.2015')", D(2015, 3, 5)}, {"CTOD('5.3.2015')", D(2015, 3, 5)}, {"CTOD('5.3.15')", D(1915, 3, 5)},
      {"CTOD('31.02.2015')", Value::Date(0)}, {"CTOD('')", Value::Date(0)}, {"CTOD('^2015-03-05')", D(2015, 3, 5)},
      {"YEAR(DAT)", N(2015)}, {"MONTH(DAT)", N(3)}, {"DAY(DAT)", N(5)}, {"YEAR({})", N(0)},
      {"DOW(DAT)", N(5)}, {"DOW(DAT,2)", N(4)}, {"CDOW(DAT)", C("Thursday")}, {"CMONTH(DAT)", C("March")},
      {"GOMONTH({^2015-01-31},1)", D(2015, 2, 28)}, {"GOMONTH({^2016-03-31},-1)", D(2016, 2, 29)},
      {"GOMONTH({^2015-11-15},3)", D(2016, 2, 15)},
      {"TTOC(ZMENA)", C("05.03.2015 10:20:30")}, {"TTOC(ZMENA,1)", C("20150305102030")},
      {"TTOC(ZMENA,2)", C("10:20:30")}, {"TTOC(ZMENA,3)", C("2015-03-05T10:20:30")},
      {"TTOD(ZMENA)", D(2015, 3, 5)}, {"DTOT(DAT)", T(2015, 3, 5, 0, 0, 0)},
      {"HOUR(ZMENA)", N(10)}, {"MINUTE(ZMENA)", N(20)}, {"SEC(ZMENA)", N(30)},
      {"DATE()", D(2016, 1, 15)}, {"DATE(2015,3,5)", D(2015, 3, 5)}, {"DATETIME()", T(2016, 1, 15, 12, 0, 0)},
      {"DATETIME(2015,3,5,10,20)", T(2015, 3, 5, 10, 20, 0)}, {"TIME()", C("12:00:00")},
      // letter case, trimming, parts of texts (characters, not bytes)
      {"UPPER('žluťoučký kůň ďábel')", C("ŽLUŤOUČKÝ KŮŇ ĎÁBEL")}, {"LOWER('ĚŠČŘŽÝÁÍÉŮÚŇŤĎ')", C("ěščřžýáíéůúňťď")},
      {"PROPER('jan NOVÁK')", C("Jan Novák")},
      {"ALLTRIM('  a b  ')", C("a b")}, {"alltr('  a ')", C("a")}, {"TRIM('a  ')", C("a")}, {"RTRIM(' a ')", C(" a")},
      {"LTRIM('  a ')", C("a ")},
      {"LEFT('čaj',2)", C("ča")}, {"LEFT('čaj',0)", C("")}, {"LEFT('čaj',9)", C("čaj")}, {"RIGHT('čajík',3)", C("jík")},
      {"RIGHT('ab',5)", C("ab")}, {"SUBSTR('žluťoučký',3,3)", C("uťo")}, {"subs('abc',2)", C("bc")},
      {"SUBSTR('abc',5)", C("")}, {"SUBSTR('abc',0)", C("")}, {"SUBSTR('kůň',2,5)", C("ůň")},
      {"STUFF('abcdef',2,3,'XY')", C("aXYef")},
      {"PADL('ab',4)", C("  ab")}, {"PADR('č',3,'*')", C("č**")}, {"PADC('ab',5,'-')", C("-ab--")},
      {"PADL('abcdef',3)", C("abc")}, {"PADR('ůůů',2)", C("ůů")}, {"PADL(5,3)", C("  5")},
      {"PADR(DAT,12)", C("05.03.2015  ")}, {"PADL('a',3,'ň')", C("ňňa")},
      {"SPACE(3)", C("   ")}, {"REPLICATE('ab',3)", C("ababab")}, {"REPLICATE('x',0)", C("")},
      {"LEN('kůň')", N(3)}, {"LEN(NAZEV)", N(20)}, {"LEN('')", N(0)},
      // STR and VAL (decimal comma of the session)
      {"STR(42)", C("        42")}, {"STR(3.14159,6,2)", C("  3,14")}, {"STR(-1.5)", C("        -2")},
      {"STR(2.5)", C("         3")}, {"STR(123456,3)", C("***")}, {"STR(123.456,5,2)", C("123,5")},
      {"STR(CISLO,6)", C("    42")}, {"STR(-0.4,3)", C("  0")}, {"STR(1e20)", C("**********")},
      {"STR(KURS,12,4)", C("     25,1234")}, {"STR(1,0)", C("")},
      {"VAL('12,5')", N(12.5)}, {"VAL('12.5')", N(12.5)}, {"VAL('  -3abc')", N(-3)}, {"VAL('abc')", N(0)},
      {"VAL('1e3')", N(1000)}, {"VAL('')", N(0)}, {"VAL('1.234,5')", N(1.234)},
      // emptiness and nulls
      {"EMPTY('  ')", L(true)}, {"EMPTY(0)", L(true)}, {"EMPTY({})", L(true)}, {"EMPTY(.F.)", L(true)},
      {"EMPTY('a')", L(false)}, {"EMPTY(.NULL.)", L(false)}, {"EMPTY(EMPTYD)", L(true)},
      {"ISBLANK('')", L(true)}, {"ISBLANK(0)", L(false)},
      {"ISNULL(NUL)", L(true)}, {"ISNULL('')", L(false)}, {"NVL(NUL,'x')", C("x")}, {"NVL('a','x')", C("a")},
      {"EVL('','d')", C("d")}, {"EVL(0,5)", N(5)}, {"LEN(NUL)", Value::Null(Type::Number)},
      // choice and membership
      {"IIF(1<2,'a','b')", C("a")}, {"IIF(.NULL.,1,2)", N(2)}, {"IIF(.T.,1,1/0)", N(1)},
      {"BETWEEN(5,1,10)", L(true)}, {"betw(DAT,ctod('01.03.2015'),ctod('31.03.2015'))", L(true)},
      {"BETWEEN('b','a','c')", L(true)}, {"BETWEEN(0,1,10)", L(false)},
      {"INLIST(2,1,2,3)", L(true)}, {"INLIST('x','a','b')", L(false)}, {"INLIST(MENA,'USD','EUR')", L(true)},
      // numbers
      {"INT(-3.7)", N(-3)}, {"ROUND(2.675,2)", N(2.68)}, {"ROUND(-2.5,0)", N(-3)}, {"ROUND(1234.5,-2)", N(1200)},
      {"ROUND(1.005,2)", N(1.01)}, {"ABS(-2)", N(2)}, {"SIGN(-5)", N(-1)}, {"CEILING(1.2)", N(2)},
      {"FLOOR(-1.2)", N(-2)}, {"SQRT(16)", N(4)}, {"MOD(-7,3)", N(2)}, {"MOD(7,-3)", N(-2)},
      {"MAX(1,5,3)", N(5)}, {"MIN('b','a')", C("a")}, {"MAX(DAT,{^2016-01-01})", D(2016, 1, 1)},
      {"LOG(EXP(1))", N(1)}, {"LOG10(1000)", N(3)}, {"INT(CENA)", N(12)},
      // characters in code page 1250
      {"CHR(65)", C("A")}, {"CHR(232)", C("č")}, {"ASC('č')", N(232)}, {"ASC('A')", N(65)}, {"ASC('')", N(0)},
      // searching and replacing
      {"AT('b','abcb')", N(2)}, {"AT('b','abcb',2)", N(4)}, {"AT('x','abc')", N(0)}, {"AT('ň','kůň')", N(3)},
      {"AT('','abc')", N(0)}, {"ATC('Ů','kůň')", N(2)}, {"RAT('b','abcb')", N(4)}, {"RAT('b','abcb',2)", N(2)},
      {"OCCURS('a','banana')", N(3)}, {"OCCURS('','banana')", N(0)},
      {"CHRTRAN('čaj','čj','cx')", C("cax")}, {"CHRTRAN('abc','b','')", C("ac")},
      {"STRTRAN('a-b-c','-','+')", C("a+b+c")}, {"STRTRAN('a-b-c','-')", C("abc")},
      {"STRTRAN('a-b-c-d','-','+',2,1)", C("a-b+c-d")},
      // TRANSFORM with the masks the program uses
      {"TRANSFORM(1234567.5,'999 999 999.99')", C("  1 234 567,50")}, {"TRANSFORM(201512,'9999/99')", C("2015/12")},
      {"TRANSFORM('201512','@R 9999/99')", C("2015/12")}, {"TRANSFORM(5,'9')", C("5")}, {"TRANSFORM(12,'9')", C("*")},
      {"TRANSFORM(0,'@Z 999')", C("   ")}, {"TRANSFORM('abc','@!')", C("ABC")}, {"TRANSFORM(DAT)", C("05.03.2015")},
      {"TRANSFORM(12.5)", C("12,5")}, {"TRANSFORM(.T.)", C(".T.")}, {"TRANSFORM(-5,'999')", C(" -5")},
      {"TRANSFORM(1234,'999,999')", C("  1 234")}, {"TRANSFORM(12,'999,999')", C("     12")},
      {"TRANSFORM(123456789012,'999 999 999 999')", C("123 456 789 012")}, {"TRANSFORM(42,'@L 9999')", C("0042")},
      {"TRANSFORM(5,'@B 999')", C("5  ")}, {"TRANSFORM(CISLO)", C("42")}, {"TRANSFORM('abc','!XX')", C("Abc")},
      // types
      {"TYPE('DAT')", C("D")}, {"TYPE('NEEXISTUJE')", C("U")}, {"TYPE('1+')", C("U")}, {"TYPE('CISLO')", C("N")},
      {"TYPE('m.cesta_data')", C("C")}, {"VARTYPE(NUL)", C("X")}, {"VARTYPE(NUL,.T.)", C("C")},
      {"VARTYPE(CENA)", C("Y")}, {"VARTYPE(ZMENA)", C("T")},
      // work-area state
      {"DELETED()", L(false)}, {"dele()", L(false)}, {"RECNO()", N(7)}, {"recn()", N(7)}, {"RECCOUNT()", N(100)},
      {"recc()", N(100)}, {"EOF()", L(false)}, {"EOF('other')", L(true)}, {"RECNO('OTHER')", N(3)},
      {"RECNO(2)", N(9)}, {"BOF()", L(false)},
  });
}

// Checks that names ignore case, that dot and arrow are equal, and that a parsed expression
// reports its names without any context.
TEST(Expr, NamesAliasesAndVariables) {
  MapContext c;
  fill_record(c);
  run_cases(c, {
      {"mena", C("EUR")}, {"MENA", C("EUR")}, {"cur.mena", C("EUR")}, {"OTHER.KOD", C("X1")},
      {"other->kod", C("X1")}, {"other -> kod", C("X1")}, {"m.POCET", N(5)}, {"POCET*2", N(10)},
      {"m->cesta_data", C("DATA\\")}, {"m.mena", C("shadowed by the field")},
      {"MENA+DTOC(DAT,1)", C("EUR20150305")},
  });
  // Six operands give four names: the second mena merges with MENA despite its case, and the rest
  // keep the order of first appearance.
  auto e = Expr::parse("MENA+DTOC(DAT,1)+mena+m.x+OTHER->KOD");
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(e->names().size(), 4u);
  EXPECT_EQ(e->names()[0].name, "MENA");
  EXPECT_EQ(e->names()[1].name, "DAT");
  EXPECT_TRUE(e->names()[2].memvar);
  EXPECT_EQ(e->names()[3].alias, "OTHER");
  EXPECT_EQ(e->names()[3].name, "KOD");
  EXPECT_EQ(e->text(), "MENA+DTOC(DAT,1)+mena+m.x+OTHER->KOD");
  EXPECT_FALSE(e->is_constant());
  EXPECT_TRUE(Expr::parse("1+2")->is_constant());
  EXPECT_TRUE(Expr::parse("UPPER('a')+DTOS({^2015-01-01})")->is_constant());
  // Without arguments the result depends on the clock, so it must not count as constant even
  // though no field is named.
  EXPECT_FALSE(Expr::parse("DATE()")->is_constant());
  EXPECT_FALSE(Expr::parse("deleted()")->is_constant());
}

// Shape gives the result type and, for text, the width in characters. MENA+DTOC(DAT,1) is 3 + 8 =
// 11, and LEFT(NAZEV,10)+'č' is 10 + 1 = 11 although č takes two bytes. Other types report width
// 0.
TEST(Expr, ShapeOnABlankRecord) {
  MapContext c;
  c.set("CUR", "MENA", C("   "));
  c.set("CUR", "DAT", Value::Date(0));
  c.set("CUR", "NAZEV", C(std::string(40, ' ')));
  c.set("CUR", "CISLO", Value::Number(0, 0));
  struct { const char* text; Type type; size_t width; } cases[] = {
      {"MENA+DTOC(DAT,1)", Type::Char, 11}, {"UPPER(NAZEV)", Type::Char, 40}, {"DTOS(DAT)+STR(CISLO,6)", Type::Char, 14},
      {"LEFT(NAZEV,10)+'č'", Type::Char, 11}, {"CISLO", Type::Number, 0}, {"DAT", Type::Date, 0},
      {"deleted()", Type::Logical, 0},
  };
  // Creates the alias with no states set. Without this entry area_info would throw for deleted();
  // with it the answer is 0.
  c.areas["CUR"] = {};
  for (const auto& k : cases) {
    auto sh = Expr::parse(k.text)->shape(c);
    EXPECT_EQ(char(sh.type), char(k.type)) << k.text;
    EXPECT_EQ(sh.width, k.width) << k.text;
  }
}

// Splits errors by when they can be found: the first table needs only the text, the second goes
// through evaluation against the record.
TEST(Expr, Errors) {
  MapContext c;
  fill_record(c);
  struct ErrCase { const char* text; int code; };
  // In this table 10 goes with broken syntax, 1 with a call to a name that is no function, even if
  // it is a field as in DAT(1), and 11 with a wrong number of arguments.
  const ErrCase parse_errors[] = {
      {"1+", 10}, {"(1", 10}, {"'abc", 10}, {"1 2", 10}, {"{^2015-02-30}", 10}, {"{05.03.2015}", 10},
      {"", 10}, {"   ", 10}, {"@", 10}, {"x.", 10}, {"a.b.c", 10}, {"1+(", 10}, {"IIF(.T.,,2)", 10},
      {"MENA)", 10}, {"{^2015-03-05", 10}, {"other->", 10}, {"&macro", 10}, {"1.x", 10},
      {"FOO(1)", 1}, {"DAT(1)", 1}, {"ALL(' a')", 1},
      {"LEFT('a')", 11}, {"LEFT('a',1,2)", 11}, {"IIF(.T.,1)", 11}, {"DELETED(1,2)", 11},
  };
  // Expr::valid reports through its return value and out parameters, so no try block is needed
  // here.
  for (const auto& k : parse_errors) {
    std::string why;
    int code = 0;
    EXPECT_FALSE(Expr::valid(k.text, &why, &code)) << k.text;
    EXPECT_EQ(code, k.code) << k.text << ": " << why;
  }
  // Each row fixes which code wins. NEEXISTUJE gives 12 because CUR is a known alias without that
  // field and no variable has the name either. The three divisions by zero share 1307, and
  // oversized texts give 1903 instead of being built.
  const ErrCase eval_errors[] = {
      {"NEEXISTUJE", 12}, {"m.MENA2", 12}, {"NOALIAS.X", 13}, {"OTHER.NOFIELD", 12},
      {"1+'a'", 9}, {"'a'*2", 9}, {"DAT+DAT", 9}, {".T.+1", 9}, {"NOT 1", 9}, {"1 AND .T.", 9}, {"'a'$1", 9},
      {"1 = 'a'", 9}, {"DAT > 5", 9}, {"-'a'", 9}, {"'a'-1", 9}, {"DAT-ZMENA", 9},
      {"1/0", 1307}, {"MOD(1,0)", 1307}, {"5%0", 1307},
      {"LEFT(1,1)", 11}, {"UPPER(5)", 11}, {"SPACE(-1)", 11}, {"SQRT(-1)", 11}, {"CHR(256)", 11},
      {"DATE(2015,2,30)", 11}, {"IIF(1,2,3)", 11}, {"VAL(5)", 11}, {"STR('a')", 11}, {"STR(1,-1)", 11},
      {"LOG(0)", 11}, {"DTOC('x')", 11}, {"HOUR(DAT)", 11}, {"BINTOC(1,3)", 11}, {"BINTOC(2147483648)", 11},
      {"{^9999-12-31}+1", 11}, {"(-8)^0.5", 11},
      {"SPACE(100000000)", 1903}, {"REPLICATE('ab',100000000)", 1903}, {"PADL('a',1e12)", 1903},
      {"10^400", 39}, {"EXP(1000)", 39}, {"1e400", 39},
      {"RECNO('NIC')", 13}, {"MAX(1,'a')", 9},
  };
  for (const auto& k : eval_errors) {
    try {
      Value v = eval(c, k.text);
      // Reached only when nothing was thrown, which is itself the failure, so the unexpected value
      // is printed.
      ADD_FAILURE() << k.text << " gave " << show(v);
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), k.code) << k.text << ": " << e.what();
    }
  }
}

// Changes the settings of one context between runs; eval parses anew each time, so the second run
// cannot reuse anything formatted for the first.
TEST(Expr, Settings) {
  MapContext c;
  fill_record(c);
  // Affects output only: in the TRANSFORM mask the dot marks the decimal place, whatever character
  // is then printed.
  c.s.point = '.';
  c.s.date_order = xb::ExprSettings::DateOrder::YMD;
  c.s.date_sep = '/';
  run_cases(c, {
      {"STR(1.5,3,1)", C("1.5")}, {"DTOC(DAT)", C("2015/03/05")}, {"CTOD('2015/03/05')", D(2015, 3, 5)},
      {"TRANSFORM(1234.5,'9999.99')", C("1234.50")},
  });
  // The point and the separator set above stay in force for this second run.
  c.s.date_order = xb::ExprSettings::DateOrder::MDY;
  // Shortens the printed year to two digits, yet CTOD must still accept a four-digit one.
  c.s.century = false;
  c.s.hours24 = false;
  run_cases(c, {
      {"DTOC(DAT)", C("03/05/15")}, {"CTOD('03/05/2015')", D(2015, 3, 5)},
      {"TTOC({^2015-03-05 13:05:00})", C("03/05/15 01:05:00 PM")},
  });
}

// The filter builder's pieces joined as it joins them.
TEST(Expr, FilterBuilderExpressions) {
  MapContext c;
  fill_record(c);
  // The extra blanks are part of the test. Trimming matters in the first two cases, because ==
  // would otherwise see the padding of NAZEV. In the mixed case KURS<20 is false, so the AND part
  // fails and the result rests on the term after OR, since AND binds tighter.
  run_cases(c, {
      {"  upper(alltr(NAZEV))=='ŽLUŤOUČKÝ KŮŇ'", L(true)},
      {"  upper(alltr(NAZEV))=='ŽLUŤOUČKÝ'", L(false)},
      {"  DAT=ctod('05.03.2015')", L(true)},
      {"  KURS>20 and  betw(DAT,ctod('01.03.2015'),ctod('31.03.2015')) or  'KŮŇ'$upper(NAZEV)", L(true)},
      {"  KURS<20 and  CISLO=42 or  'XYZ'$upper(NAZEV)", L(false)},
      {"  !AKTIV or  AKTIV", L(true)}, {" !AKTIV", L(false)}, {".t.", L(true)},
      {"  betw(CISLO,40,45) and  DAT>ctod('01.01.2015')", L(true)},
  });
}

// Shows that handles are looked up at the first evaluation and reused until rebind(), while the
// values behind them are read each time.
TEST(Expr, EvaluatorBindsOnceAndTracksTheRecord) {
  MapContext c;
  fill_record(c);
  xb::Evaluator ev(Expr::parse("MENA+DTOC(DAT,1)"), c);
  EXPECT_EQ(ev.eval().str, "EUR20150305");
  int calls = c.find_calls;
  // One lookup for each of the two fields, MENA and DAT.
  EXPECT_EQ(calls, 2);
  // set() overwrites the cells in place, so the handles already held by the evaluator point to the
  // new values.
  c.set("CUR", "MENA", C("USD"));
  c.set("CUR", "DAT", Value::Date(0));
  for (int i = 0; i < 1000; ++i) ev.eval();
  // An empty date contributes eight blanks, so the key keeps its width of 11.
  EXPECT_EQ(ev.eval().str, "USD        ");
  EXPECT_EQ(c.find_calls, calls);
  // Drops the handles, so the next evaluation looks up both names again, hence calls + 2.
  ev.rebind();
  ev.eval();
  EXPECT_EQ(c.find_calls, calls + 2);

  // A bare name that is no field is looked up as a variable every time.
  xb::Evaluator var(Expr::parse("POCET+1"), c);
  EXPECT_EQ(var.eval().num, 6);
  // No rebind here: the new value must be seen at the next evaluation, giving 10 + 1 = 11.
  c.vars["POCET"] = N(10);
  EXPECT_EQ(var.eval().num, 11);
}

// Shares one parsed expression between four threads. Each has its own context and evaluator, so
// the test holds only as long as evaluating leaves the shared expression unchanged.
TEST(Expr, ConcurrentEvaluation) {
  auto e = Expr::parse("UPPER(NAZEV)+STR(CISLO,6)+DTOS(DAT)");
  std::vector<std::thread> threads;
  // One int per thread, so no lock is needed. Threads only count mismatches here, and the main
  // thread does the checking.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The loop variable is captured by value because it changes while the threads run; the
    // references stay valid because the threads are joined below.
    threads.emplace_back([&, t] {
      MapContext c;
      fill_record(c);
      c.set("CUR", "CISLO", Value::Number(t, 0));
      xb::Evaluator ev(e, c);
      // Upper-cased name with its 7 padding blanks, then the number right-aligned in 6 places,
      // then the date. The single digit made from t works for values below 10.
      std::string want = "ŽLUŤOUČKÝ KŮŇ       " + std::string(5, ' ') + char('0' + t) + "20150305";
      for (int i = 0; i < 20000; ++i)
        if (ev.eval().str != want) ++bad[t];
    });
  }
  // Must come before the counters are read.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0);
}

TEST(Expr, AbbreviationsAreUnambiguous) {
  // Every four-letter-or-longer prefix of a function name reaches that
  // function, unless the prefix is itself another function's full name.
  const char* names[] = {"DELETED", "RECCOUNT", "DATETIME", "ALLTRIM", "SUBSTR", "REPLICATE", "TRANSFORM",
                         "STRTRAN", "CHRTRAN", "BETWEEN", "INLIST", "GOMONTH", "VARTYPE", "CEILING", "OCCURS"};
  MapContext c;
  fill_record(c);
  for (const char* n : names) {
    std::string full = n;
    // Starts at four letters, the shortest abbreviation allowed, and ends with the full name.
    for (size_t len = 4; len <= full.size(); ++len) {
      std::string p = full.substr(0, len);
      std::string why;
      // With no arguments either the function is found (argument count
      // error 11) or not; it must never be "not found" (1).
      int code = 0;
      // The return value is ignored on purpose: a prefix may be valid without arguments, as DATE()
      // is, and then code is not 1 either.
      Expr::valid(p + "()", &why, &code);
      EXPECT_NE(code, 1) << p;
    }
  }
  // DATE is also a prefix of DATETIME; the exact name must win, and one more letter must switch to
  // the longer function.
  EXPECT_EQ(eval(c, "DATE()").type, Type::Date);
  EXPECT_EQ(eval(c, "DATET()").type, Type::DateTime);
  EXPECT_EQ(eval(c, "TRAN(5)").str, "5");
}

TEST(Expr, HostileInputNeverCrashes) {
  MapContext c;
  fill_record(c);
  // Deep nesting and long chains are refused with a syntax error.
  for (const std::string& t : {std::string(100000, '(') + "1", std::string(100000, '-') + "1",
                               std::string(50000, '!') + ".T.", [] {
                                 // A flat chain with no brackets at all: length alone must be
                                 // refused as well, not only nesting.
                                 std::string s = "1";
                                 for (int i = 0; i < 5000; ++i) s += "+1";
                                 return s;
                               }(),
                               [] {
                                 // Nested calls take another path than bare brackets, so they are
                                 // tried separately, with the closing brackets in place.
                                 std::string s;
                                 for (int i = 0; i < 5000; ++i) s += "UPPER(";
                                 return s + "'a'" + std::string(5000, ')');
                               }()}) {
    int code = 0;
    // Also shows that the message pointer may be null.
    EXPECT_FALSE(Expr::valid(t, nullptr, &code));
    EXPECT_EQ(code, 10);
  }
  // Nested TYPE() through a variable that names itself ends.
  c.vars["SELF"] = C("TYPE(SELF)");
  // The variable's text is itself an expression that asks for the type of the same variable, so
  // each level would start another. The engine has to stop by itself, and the outer result is
  // still "C".
  EXPECT_EQ(eval(c, "TYPE(SELF)").str, "C");
  // Random token soup: only engine errors, never anything else.
  const char* pieces[] = {"(", ")", ",", "+", "-", "*", "/", "%", "^", "**", "=", "==", "<>", "#", "<", ">=", "$",
                          " and ", " or ", " not ", "!", ".T.", ".NULL.", "1", "0", "-1", "2.5", "1e308", "'a'",
                          "'čů'", "\"", "[x]", "{^2015-03-05}", "{}", "MENA", "DAT", "NUL", "CENA", "ZMENA", "m.x",
                          "OTHER.KOD", "STR(", "SUBSTR(", "IIF(", "REPLICATE(", "PADL(", "TRANSFORM(", "TYPE(",
                          "CTOD(", "BINTOC(", "MAX(", "INLIST(", "AT(", "STRTRAN(", "VAL(", "CHR(", "GOMONTH(",
                          "999999999", "{", "}", ".", "->", "\xff", "\xc4"};
  // A fixed seed gives the same 30000 expressions in each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  int evaluated = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string t;
    // One to twelve pieces: short enough that some strings are valid by chance, long enough to
    // combine operators and calls.
    int n = 1 + int(rng() % 12);
    for (int k = 0; k < n; ++k) t += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    try {
      auto e = Expr::parse(t);
      Value v = e->eval(c);
      // Counted only after both parsing and evaluation succeed.
      ++evaluated;
    } catch (const Error&) {
    }
  }
  // Guards against an empty test: if nearly everything were refused by the parser, the loop would
  // say nothing about evaluation.
  EXPECT_GT(evaluated, 100);
}

// --- Key orders of the fixture tables -------------------------------------

// Reads a JSON string starting at s[i] == '"'; advances i past it.
std::string json_string(const std::string& s, size_t& i) {
  std::string out;
  // Steps over the opening quote.
  ++i;
  while (i < s.size() && s[i] != '"') {
    if (s[i] != '\\') { out += s[i++]; continue; }
    char e = s[i + 1];
    i += 2;
    if (e == 'u') {
      uint32_t cp = uint32_t(std::stoul(s.substr(i, 4), nullptr, 16));
      i += 4;
      if (cp >= 0xD800 && cp < 0xDC00 && s[i] == '\\') {
        uint32_t lo = uint32_t(std::stoul(s.substr(i + 2, 4), nullptr, 16));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 6;
      }
      // Encodes the code point as UTF-8, the form the other strings in this test use: 0x10D (č) is
      // below 0x800 and becomes the bytes 0xC4 0x8D.
      std::string tmp;
      if (cp < 0x80) tmp += char(cp);
      else if (cp < 0x800) { tmp += char(0xC0 | (cp >> 6)); tmp += char(0x80 | (cp & 0x3F)); }
      else if (cp < 0x10000) { tmp += char(0xE0 | (cp >> 12)); tmp += char(0x80 | ((cp >> 6) & 0x3F)); tmp += char(0x80 | (cp & 0x3F)); }
      out += tmp;
    } else {
      // Quote, backslash and slash stand for themselves after a backslash.
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
  }
  // Steps over the closing quote, so the caller continues right behind the string.
  ++i;
  return out;
}

// Holds only values that are JSON strings; numbers, logicals and nulls are left out, so a reader
// must check that a key exists.
struct FixtureRecord { int recno; std::map<std::string, std::string> text; };

// The records' text and date values, and the order of one tag.
bool read_fixture(const std::string& path, const std::string& tag, std::vector<FixtureRecord>* recs,
                  std::vector<int>* order) {
  // Expects one JSON object per line and recognises it by its first characters, including the
  // blank after the colon, so the fixtures must keep that exact spacing.
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("{\"tag\": \"" + tag + "\"", 0) == 0) {
      size_t p = line.find('[');
      size_t e = line.find(']');
      std::string list = line.substr(p + 1, e - p - 1);
      // std::stoi skips the leading blank and stops at the comma, so for "3, 1" it reads 3, moves
      // behind the comma and reads 1. An empty list never enters the loop.
      for (size_t k = 0; k < list.size();) {
        order->push_back(std::stoi(list.substr(k)));
        k = list.find(',', k);
        if (k == std::string::npos) break;
        ++k;
      }
    } else if (line.rfind("{\"recno\"", 0) == 0) {
      FixtureRecord r;
      // The number starts at offset 10, after the eight characters matched above, a colon and a
      // blank.
      r.recno = std::stoi(line.substr(10));
      size_t v = line.find("\"values\"");
      // Walks the pairs of the "values" object: key, colon, value. Each json_string call moves i
      // past what it read.
      for (size_t i = line.find('{', v) + 1; i < line.size();) {
        while (i < line.size() && line[i] != '"') ++i;
        if (i >= line.size()) break;
        std::string key = json_string(line, i);
        i = line.find(':', i) + 1;
        while (line[i] == ' ') ++i;
        if (line[i] == '"') r.text[key] = json_string(line, i);
        else {
          // Skips a value that is no string up to the next comma or closing brace.
          size_t e = line.find_first_of(",}", i);
          i = e;
        }
      }
      recs->push_back(std::move(r));
    }
  }
  // True means only that the file opened. A tag that is not in it leaves the order empty, which
  // check_order notices by comparing the sizes.
  return true;
}

// Sorts the records by the expression's key in code page 1250 byte order,
// equal keys by record number, and compares with the tag's order.
void check_order(const std::string& file, const std::string& tag, const std::string& expr,
                 const std::vector<std::pair<std::string, int>>& char_fields, const std::string& date_field) {
  std::vector<FixtureRecord> recs;
  std::vector<int> order;
  ASSERT_TRUE(read_fixture(std::string(YM_FIXTURES_DIR) + "/xbase/" + file, tag, &recs, &order));
  // The tag must list as many records as the file holds; otherwise comparing the two orders would
  // be meaningless.
  ASSERT_EQ(order.size(), recs.size());
  MapContext c;
  // The fields must exist before the first evaluation binds them; the loop below then only
  // replaces their values.
  for (auto& f : char_fields) c.set("CUR", f.first, C(""));
  if (!date_field.empty()) c.set("CUR", date_field, Value::Date(0));
  xb::Evaluator ev(Expr::parse(expr), c);
  std::vector<std::pair<std::string, int>> keys;
  for (const auto& r : recs) {
    for (auto& f : char_fields) {
      std::string v = r.text.count(f.first) ? r.text.at(f.first) : "";
      // Pads by characters, so accented text gets the right number of blanks. The subtraction is
      // unsigned, so the given width must be at least the length of the longest value.
      v.append(size_t(f.second) - xb::char_count(v), ' ');  // as the table pads it
      c.set("CUR", f.first, C(v));
    }
    if (!date_field.empty()) {
      // A record without a date string sorts with the empty date, whose key part is eight blanks
      // and comes before any digit.
      Value d = Value::Date(0);
      if (r.text.count(date_field)) {
        const std::string& t = r.text.at(date_field);
        // Takes the parts at fixed places: "2015-03-05" gives 2015, 3 and 5.
        d = D(std::stoi(t.substr(0, 4)), std::stoi(t.substr(5, 2)), std::stoi(t.substr(8, 2)));
      }
      c.set("CUR", date_field, d);
    }
    keys.push_back({ev.eval().str, r.recno});
  }
  // Equal keys fall back to the record number, so the expected order is fully determined even with
  // duplicates.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    int k = xb::compare_cp1250(a.first, b.first);
    return k != 0 ? k < 0 : a.second < b.second;
  });
  std::vector<int> got;
  for (auto& k : keys) got.push_back(k.second);
  EXPECT_EQ(got, order);
}

// The first expression joins a 3-character code with the date as year, month and day, so plain
// byte order is also date order within a code. The second uses a single 40-character field and no
// date.
TEST(Expr, KeyOrdersOfFixtureTables) {
  check_order("KURSY.expected.jsonl", "MENA_DAT", "MENA+DTOC(DAT,1)", {{"MENA", 3}}, "DAT");
  check_order("AFM.expected.jsonl", "FNA1", "FNA1", {{"FNA1", 40}}, "");
}

// The keys must sort as text in the same order as the numbers, with negatives before zero. The
// list has to stay ascending, since each key is compared only with the one before it.
TEST(Expr, BintocKeysSortAsNumbers) {
  MapContext c;
  // Holds both ends of the 32-bit range and the step from 255 to 256, where a second byte comes
  // into use. One more than the last value is refused with 11 in the Errors test.
  std::vector<double> nums = {-2147483648.0, -70000, -1, 0, 1, 255, 256, 70000, 2147483647.0};
  std::string prev;
  for (size_t i = 0; i < nums.size(); ++i) {
    c.vars["X"] = N(nums[i]);
    std::string k = eval(c, "BINTOC(X)").str;
    // Counts characters because a key byte above 127 may take more than one byte in the string.
    EXPECT_EQ(xb::char_count(k), 4u);
    if (i) {
      EXPECT_LT(xb::compare_cp1250(prev, k), 0) << nums[i];
    }
    prev = k;
  }
}

}  // namespace
