// Index key encoding. The index layer stores keys as fixed-width byte
// strings compared with memcmp; these helpers produce the bytes the family
// stores for each key type, so that callers evaluating a tag's expression on
// a record hand over exactly what another engine would have put there.
//
//   C   the text in the table's code page, padded with blanks to the key length
//   N F B Y D T   8 bytes: the value as an IEEE double, big-endian, with the
//       sign bit set for positives and every bit inverted for negatives
//       (dates: the julian day number, empty date 0; datetimes: julian day
//       plus the fraction of the day; currency: the amount)
//   I   4 bytes: big-endian two's complement with the sign bit inverted
//   L   one byte, "T" or "F"
//
// Compound character keys (MENA+DTOC(DAT,1)) are just their text.
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/value.h"

namespace xb::key {

// Code-page bytes padded with blanks (or cut) to len bytes.
std::string char_key(std::string_view cp_bytes, int len);
// 8-byte ordered encoding of a double; -0 is stored as 0.
std::string double_key(double d);
double decode_double(std::string_view key8);
// 4-byte ordered encoding of an integer field.
std::string int_key(int32_t v);
int32_t decode_int(std::string_view key4);
// Julian day number (0 = empty date).
std::string date_key(int32_t julian);
// Julian day and milliseconds of the day; (0, 0) is the empty datetime.
std::string datetime_key(int32_t julian, int64_t ms);
// Currency in ten-thousandths.
std::string currency_key(int64_t ten_thousandths);
std::string logical_key(bool b);

// The key of a value as a tag of key length len stores it. Char values are
// UTF-8 and are converted to code page cp. Numbers of an I field need
// int_key (4 bytes) instead: pass int_field = true.
// Throws Error 9 for a type that cannot be indexed.
std::string value_key(const Value& v, int len, int cp, bool int_field = false);

}  // namespace xb::key
