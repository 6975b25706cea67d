// Values of the xBase family as the engine and the expression language see
// them. Text is UTF-8 inside the program. A Value is a small tagged record;
// copying is cheap except for long texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xb {

// Type letters as TYPE() reports them. Integer and float fields read as N.
enum class Type : char {
  Undefined = 'U',
  Char = 'C',
  Number = 'N',
  Currency = 'Y',
  Logical = 'L',
  Date = 'D',
  DateTime = 'T',
  Object = 'O',  // an object reference held by name (registry of classes)
};

// Julian day numbers. Day 0 is the empty date.
int32_t julian_from_ymd(int y, int m, int d);
void ymd_from_julian(int32_t jd, int* y, int* m, int* d);
bool valid_ymd(int y, int m, int d);
int32_t today_julian();
// The local time now as strftime writes it in format (at most 63 bytes).
std::string local_time_text(const char* format);
constexpr int64_t kMsPerDay = 86400000;

struct Value {
  Type type = Type::Undefined;
  bool null = false;   // a typed .NULL. of the family
  std::string str;     // Char (UTF-8); Object: class name
  double num = 0;      // Number
  int64_t i64 = 0;     // Logical 0/1; Date julian day; DateTime julian*ms+ms; Currency *10000
  int dec = -1;        // Number: decimals as stored in a field, -1 when not known
  int width = 0;       // Number or Char from a field: its width, 0 when not known

  static Value Undef() { return {}; }
  static Value Char(std::string s) { Value v; v.type = Type::Char; v.str = std::move(s); return v; }
  static Value Number(double d, int dec = -1) { Value v; v.type = Type::Number; v.num = d; v.dec = dec; return v; }
  static Value Logical(bool b) { Value v; v.type = Type::Logical; v.i64 = b ? 1 : 0; return v; }
  static Value Date(int32_t jd) { Value v; v.type = Type::Date; v.i64 = jd; return v; }
  static Value DateYmd(int y, int m, int d) { return Date(julian_from_ymd(y, m, d)); }
  // Datetime from julian day and milliseconds of the day; (0,0) is empty.
  static Value DateTime(int32_t jd, int64_t ms) { Value v; v.type = Type::DateTime; v.i64 = jd == 0 && ms == 0 ? 0 : int64_t(jd) * kMsPerDay + ms; return v; }
  static Value Currency(int64_t ten_thousandths) { Value v; v.type = Type::Currency; v.i64 = ten_thousandths; return v; }
  static Value Null(Type t) { Value v; v.type = t; v.null = true; return v; }

  bool is_char() const { return type == Type::Char; }
  bool is_number() const { return type == Type::Number || type == Type::Currency; }
  bool logical() const { return i64 != 0; }
  int32_t julian() const { return type == Type::DateTime ? int32_t(i64 / kMsPerDay) : int32_t(i64); }
  // Number, Currency as double.
  double as_double() const { return type == Type::Currency ? double(i64) / 10000.0 : num; }
  bool empty_date() const { return i64 == 0; }

  // EMPTY() of the family: blank text, zero, false, empty date, null.
  bool is_empty() const;
  // Text as the family's ? would show it; for messages and debugging.
  std::string to_display() const;

  friend bool operator==(const Value& a, const Value& b);
};

// "yyyy-mm-dd" or "" for the empty date.
std::string iso_date(int32_t jd);
// "dd.mm.yyyy" (the operator's form) or "" for the empty date.
std::string dmy_date(int32_t jd);
// "yyyy-mm-ddThh:mm:ss" or "" for the empty datetime.
std::string iso_datetime(int64_t i64);

}  // namespace xb
