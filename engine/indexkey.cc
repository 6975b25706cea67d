/*
 * Turns values into byte strings whose memcmp order follows the order of the values, and decodes
 * the 8-byte and 4-byte forms again. value_key picks the encoder by the value's type. Dates,
 * datetimes and currency amounts are first brought to a double and pass through double_key, so
 * they share its byte order and its single form of zero.
 */
#include "engine/indexkey.h"

#include <cstring>

#include "engine/codepage.h"
#include "engine/error.h"

namespace xb::key {

std::string char_key(std::string_view cp_bytes, int len) {
  std::string s(cp_bytes.substr(0, size_t(len)));
  s.resize(size_t(len), ' ');
  return s;
}

std::string double_key(double d) {
  if (d == 0) d = 0;  // folds -0 into +0
  uint64_t u;
  std::memcpy(&u, &d, 8);
  // Negative doubles have larger bit patterns the further they lie from zero, so inverting them
  // reverses that order and clears the top bit: -1.0 (BFF0 and zeros) becomes 400F and FFs, below
  // 1.0, which becomes BFF0 and zeros.
  u = (u >> 63) ? ~u : (u | (uint64_t(1) << 63));
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[size_t(i)] = char(u >> (56 - 8 * i));
  return s;
}

double decode_double(std::string_view k) {
  if (k.size() < 8) return 0;
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u = (u << 8) | uint8_t(k[size_t(i)]);
  u = (u >> 63) ? (u & ~(uint64_t(1) << 63)) : ~u;
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

std::string int_key(int32_t v) {
  // Flipping the sign bit puts negatives first in unsigned order: -1 gives 7FFFFFFF, 0 gives
  // 80000000.
  uint32_t u = uint32_t(v) ^ 0x80000000u;
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(u >> (24 - 8 * i));
  return s;
}

int32_t decode_int(std::string_view k) {
  if (k.size() < 4) return 0;
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u = (u << 8) | uint8_t(k[size_t(i)]);
  return int32_t(u ^ 0x80000000u);
}

std::string date_key(int32_t julian) { return double_key(double(julian)); }

std::string datetime_key(int32_t julian, int64_t ms) {
  if (julian == 0 && ms == 0) return double_key(0);
  return double_key(double(julian) + double(ms) / double(kMsPerDay));
}

std::string currency_key(int64_t t) { return double_key(double(t) / 10000.0); }

std::string logical_key(bool b) { return b ? "T" : "F"; }

std::string value_key(const Value& v, int len, int cp, bool int_field) {
  switch (v.type) {
    case Type::Char: return char_key(from_utf8(v.str, cp), len);
    case Type::Number:
      if (int_field) return int_key(int32_t(v.num));
      return double_key(v.num);
    case Type::Currency: return currency_key(v.i64);
    case Type::Date: return date_key(int32_t(v.i64));
    case Type::DateTime:
      if (v.i64 == 0) return double_key(0);
      return datetime_key(int32_t(v.i64 / kMsPerDay), v.i64 % kMsPerDay);
    case Type::Logical: return logical_key(v.logical());
    default: throw Error(kErrDataType, "Data type mismatch: value cannot be an index key");
  }
}

}  // namespace xb::key
