/*
 * Converts between calendar dates and julian day numbers, and gives a Value its emptiness test,
 * display text and equality. The text forms go through ymd_from_julian, after testing for 0, which
 * stands for the empty date or datetime. A Value's type selects which of its fields is read, and
 * the null flag is settled before that field is looked at.
 */
#include "engine/value.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace xb {

int32_t julian_from_ymd(int y, int m, int d) {
  // Gregorian calendar to julian day number.
  if (y >= -4799 && y <= 1000000 && m >= 1 && m <= 12) {
    // The same in unsigned arithmetic from the year -4800, counted from
    // March: 365 1/4 days a year less the centuries not leap years.
    const bool jan_feb = m < 3;
    // The bounds on y keep this from going below zero and 1461 * yy below 2^32.
    const uint32_t yy = uint32_t(y + 4800 - int(jan_feb));
    const uint32_t mm = uint32_t(m + (jan_feb ? 9 : -3));
    const uint32_t c = yy / 100;
    // For 2000-01-01 yy is 6799, mm 10 and c 67: 1 + 306 + 2483334 - 67 + 16 - 32045 = 2451545.
    return int32_t(d + int32_t((153 * mm + 2) / 5 + 1461 * yy / 4 - c + c / 4) - 32045);
  }
  // Month 13 gives a = 0 and mm = 10, January of the next year; month 0 gives December of the year
  // before.
  int a = (14 - m) / 12;
  int64_t yy = int64_t(y) + 4800 - a;
  int mm = m + 12 * a - 3;
  return int32_t(d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045);
}

void ymd_from_julian(int32_t jd, int* y, int* m, int* d) {
  if (jd >= -32044) {
    // Days since 1 March of the year -4800, in unsigned arithmetic: the
    // 400-year cycle, the year in it and the day of that year, then month
    // and day from the day of the year, each a multiplication and a shift
    // (years counted from March, so that February ends them).
    const uint64_t n1 = 4 * uint64_t(uint32_t(jd + 32044)) + 3;
    // 146097 days make 400 years, so four times the days over it counts centuries, hence the
    // factor 100 in *y.
    const uint32_t cycle = uint32_t(n1 / 146097);
    const uint32_t n2 = uint32_t(n1 % 146097) | 3;
    const uint64_t p2 = uint64_t(2939745) * n2;
    // 2939745 is about 2^32 / 1461: the high half is the year of the century, the low half the
    // fraction that yields the day.
    const uint32_t year = uint32_t(p2 >> 32);
    const uint32_t day = uint32_t(p2) / 2939745 / 4;
    // Day 0 gives 197913, month 3 with rest 1305: 1 March. Day 306 gives 853059, month 13, which
    // becomes 1 January of the next year.
    const uint32_t n3 = 2141 * day + 197913;
    const uint32_t month = n3 >> 16;
    const bool jan_feb = day >= 306;
    *d = int((n3 & 0xFFFF) / 2141 + 1);
    *m = int(jan_feb ? month - 12 : month);
    *y = int(int64_t(100) * cycle + year + jan_feb - 4800);
    return;
  }
  int64_t a = int64_t(jd) + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t dd = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * dd / 4;
  int64_t mm = (5 * e + 2) / 153;
  *d = int(e - (153 * mm + 2) / 5 + 1);
  *m = int(mm + 3 - 12 * (mm / 10));
  *y = int(100 * b + dd - 4800 + mm / 10);
}

bool valid_ymd(int y, int m, int d) {
  // The month has to be checked before it indexes the table below.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int dm = days[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) dm = 29;
  return d <= dm;
}

std::string local_time_text(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  // strftime returns 0 when the text does not fit, so the result is then empty, not cut short.
  return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

int32_t today_julian() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return julian_from_ymd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

bool Value::is_empty() const {
  if (null) return true;
  switch (type) {
    case Type::Char: return str.find_first_not_of(" \t\r\n") == std::string::npos;
    case Type::Number: return num == 0;
    case Type::Currency: return i64 == 0;
    case Type::Logical: return i64 == 0;
    case Type::Date:
    case Type::DateTime: return i64 == 0;
    case Type::Object: return str.empty();
    case Type::Undefined: return true;
  }
  return true;
}

std::string iso_date(int32_t jd) {
  if (jd == 0) return "";
  int y, m, d;
  ymd_from_julian(jd, &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string dmy_date(int32_t jd) {
  if (jd == 0) return "";
  int y, m, d;
  ymd_from_julian(jd, &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d, m, y);
  return buf;
}

std::string iso_datetime(int64_t v) {
  if (v == 0) return "";
  int32_t jd = int32_t(v / kMsPerDay);
  int64_t ms = v % kMsPerDay;
  // Milliseconds are dropped, not rounded: 5025999 gives 5025 seconds, shown as 01:23:45.
  int64_t s = ms / 1000;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d", iso_date(jd).c_str(), int(s / 3600), int(s / 60 % 60), int(s % 60));
  return buf;
}

std::string Value::to_display() const {
  if (null) return ".NULL.";
  switch (type) {
    case Type::Char: return str;
    case Type::Number: {
      char buf[64];
      // Known decimals fix the form; otherwise whole numbers below 1e15 show no point and the rest
      // ten significant digits.
      if (dec >= 0) std::snprintf(buf, sizeof buf, "%.*f", dec, num);
      else if (num == std::floor(num) && std::fabs(num) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", num);
      else std::snprintf(buf, sizeof buf, "%.10g", num);
      return buf;
    }
    case Type::Currency: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.4f", double(i64) / 10000.0);
      return buf;
    }
    case Type::Logical: return i64 ? ".T." : ".F.";
    case Type::Date: return iso_date(int32_t(i64));
    case Type::DateTime: return iso_datetime(i64);
    case Type::Object: return "(Object " + str + ")";
    case Type::Undefined: return "";
  }
  return "";
}

// Number 1 and Currency 1 differ by type, two nulls of one type are equal, and dec and width do
// not count.
bool operator==(const Value& a, const Value& b) {
  if (a.type != b.type || a.null != b.null) return false;
  if (a.null) return true;
  switch (a.type) {
    case Type::Char:
    case Type::Object: return a.str == b.str;
    case Type::Number: return a.num == b.num;
    default: return a.i64 == b.i64;
  }
}

}  // namespace xb
