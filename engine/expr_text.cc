// Text, number and date helpers of the expression language: UTF-8 walking,
// the code page 1250 order, letter case, STR/VAL, DTOC/CTOD and TRANSFORM.
#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/expr_impl.h"

namespace xb {
namespace expr_impl {

namespace {

// Upper half of code page 1250; the five bytes the page leaves undefined map
// to the C1 control of the same number.
constexpr uint16_t kCp1250High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Inverse of kCp1250High: pairs of code point and byte, sorted by code point so that cp1250_byte
// can search them by halves. Entry 0 of the table, for example, becomes the pair {0x20AC, 0x80}.
struct Cp1250Reverse {
  std::array<std::pair<uint32_t, uint8_t>, 128> map;
  Cp1250Reverse() {
    for (int i = 0; i < 128; ++i) map[i] = {kCp1250High[i], uint8_t(0x80 + i)};
    std::sort(map.begin(), map.end());
  }
};

// Built by the first call and only read afterwards; the language makes the initialisation of a
// local static safe when several threads arrive at once.
const Cp1250Reverse& reverse1250() {
  static const Cp1250Reverse r;
  return r;
}

// Sort key of a character: its byte in code page 1250 ('?' when the page
// lacks it, as the text would be stored).
inline int rank(uint32_t cp) {
  if (cp < 0x80) return int(cp);
  int b = cp1250_byte(cp);
  // A character outside the page, or an invalid byte that u8_decode moved past U+10FFFF, ranks as
  // '?' (63) and so sorts between '>' and '@'.
  return b >= 0 ? b : '?';
}

// Equal ranks do not mean equal characters: two characters missing from the page both rank as '?'.
// The code point then decides, so 0 is returned for identical characters only and the order stays
// total.
inline int cmp_char(uint32_t x, uint32_t y) {
  if (x == y) return 0;
  int kx = rank(x), ky = rank(y);
  if (kx != ky) return kx < ky ? -1 : 1;
  return x < y ? -1 : 1;
}

// What happens when one text ends first. Pad treats the shorter one as continued with spaces,
// StopAtRight calls the texts equal once the right one is used up, and Plain puts the shorter one
// first.
enum class Cmp { Pad, StopAtRight, Plain };

// Walks both texts character by character and returns -1, 0 or 1. StopAtRight is not symmetric:
// "ABC" against "AB" gives 0, but "AB" against "ABC" compares a space with 'C' and gives -1. An
// empty b therefore equals every a in that mode.
int compare_impl(std::string_view a, std::string_view b, Cmp mode) {
  size_t i = 0, j = 0;
  for (;;) {
    // The end of b has to be tested before the end of a: when both end together, StopAtRight and
    // Plain get their 0 here, and the Plain branch below may then take it that b has text left.
    if (j >= b.size()) {
      if (mode == Cmp::StopAtRight) return 0;
      if (mode == Cmp::Plain) return i < a.size() ? 1 : 0;
      // The tail need not be greater than the padding: a tab ranks 9 against 32 for the space, so
      // "a" followed by a tab sorts before "a".
      while (i < a.size()) {
        int c = cmp_char(u8_decode(a, i), ' ');
        if (c) return c;
      }
      return 0;
    }
    if (i >= a.size()) {
      if (mode == Cmp::Plain) return -1;
      while (j < b.size()) {
        int c = cmp_char(' ', u8_decode(b, j));
        if (c) return c;
      }
      return 0;
    }
    unsigned char ca = a[i], cb = b[j];
    // For two ASCII bytes the byte is its own rank, so this shortcut gives the same order as
    // cmp_char without decoding. As soon as either byte is 0x80 or more, both sides are decoded.
    if (ca < 0x80 && cb < 0x80) {
      if (ca != cb) return ca < cb ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    int c = cmp_char(u8_decode(a, i), u8_decode(b, j));
    if (c) return c;
  }
}

const char* const kMonths[] = {"January", "February", "March", "April", "May", "June",
                               "July", "August", "September", "October", "November", "December"};

// Writes the last two digits with a leading zero: 7 gives "07" and 107 also gives "07". v must not
// be negative, since the remainder would then be negative and yield a character below '0'.
void put2(std::string& out, int v) {
  out += char('0' + v / 10 % 10);
  out += char('0' + v % 10);
}
void put4(std::string& out, int v) {
  out += char('0' + v / 1000 % 10);
  out += char('0' + v / 100 % 10);
  put2(out, v);
}

}  // namespace

// Months count from 1; a number outside 1 to 12 gives an empty string, not a null pointer.
const char* month_name(int m) { return m >= 1 && m <= 12 ? kMonths[m - 1] : ""; }

// Days count from 1 for Sunday to 7 for Saturday, with an empty string for other numbers.
const char* day_name(int dow) {
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return dow >= 1 && dow <= 7 ? kDays[dow - 1] : "";
}

[[noreturn]] void fail(int code, const std::string& msg) { throw Error(code, msg); }

// Decodes the character at i and moves i past it; i must be less than s.size(). Malformed input
// never stops a walk: the one byte at i is consumed and returned as 0x110000 plus its value, so
// 0xFF becomes 0x1100FF, which no real character uses and which u8_append turns back into the same
// byte.
uint32_t u8_decode(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  if (c < 0x80) { ++i; return c; }
  int n;
  uint32_t cp;
  // 0xC0 and 0xC1 could only start overlong forms and bytes from 0xF5 only values past U+10FFFF,
  // so neither counts as a lead byte. n is the number of continuation bytes to follow.
  if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
  else { ++i; return 0x110000 + c; }
  // The last continuation byte would be at i + n. When the text ends before it, only the lead byte
  // is consumed, and the bytes after it are decoded on their own by the next calls.
  if (i + size_t(n) >= s.size()) { ++i; return 0x110000 + c; }
  for (int k = 1; k <= n; ++k) {
    unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) { ++i; return 0x110000 + c; }
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0x110000 + c;
  }
  i += n + 1;
  return cp;
}

// Counterpart of u8_decode: a decoded character, valid or not, is written back as the bytes it was
// read from.
void u8_append(std::string& out, uint32_t cp) {
  if (cp >= 0x110000) {  // an invalid byte passed through unchanged
    out += char(cp - 0x110000);
  } else if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Byte offset at which character n, counted from 0, starts; s.size() when the text has no more
// than n characters. In "aéb", where é takes two bytes, n = 2 gives 3.
size_t u8_offset(std::string_view s, size_t n) {
  size_t i = 0;
  while (n > 0 && i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) ++i;
    else u8_decode(s, i);
    --n;
  }
  return i;
}

int cp1250_byte(uint32_t cp) {
  if (cp < 0x80) return int(cp);
  const auto& m = reverse1250().map;
  // Stored bytes are all 0x80 or more, so the pair (cp, 0) sorts just before the entry for cp, and
  // lower_bound lands on that entry if there is one.
  auto it = std::lower_bound(m.begin(), m.end(), std::make_pair(cp, uint8_t(0)));
  if (it != m.end() && it->first == cp) return it->second;
  return -1;
}

// Cannot fail, as the table has a value for each upper byte. These values are all different, so
// cp1250_byte leads back to the same byte.
uint32_t cp1250_char(uint8_t b) { return b < 0x80 ? b : kCp1250High[b - 0x80]; }

// Covers ASCII, Latin-1 and the Latin letters up to 0x17E; other values come back unchanged,
// including the marked invalid bytes of u8_decode.
uint32_t upper_char(uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  // Capitals lie 32 below their small letters here. 0xF7 is the division sign and has no case;
  // 0xDF, the sharp s, lies outside the range and stays as it is.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  // Must come before the pair ranges: 0x131 is odd and lies in the first of them, which would turn
  // it into 0x130, the dotted capital.
  if (c == 0x131) return 'I';
  // In these ranges the capital is the even number of a pair, as in 0x105 to 0x104. In the ranges
  // of the next line it is the odd one, as in 0x142 to 0x141. The two numbers between the ranges,
  // 0x138 and 0x149, keep their value.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? c - 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
  return c;
}

// Mirror of upper_char with the same ranges, but not its exact inverse: 0x131 goes up to 'I', and
// 'I' comes down to a plain 'i'.
uint32_t lower_char(uint32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x178) return 0xFF;
  if (c == 0x130) return 'i';
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? c : c + 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  return c;
}

// s must not point into out, because reserve and the appends may move its buffer. The reserved
// size is enough: no mapping lengthens a character, and 0x131 shrinks from two bytes to one.
void append_upper(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) { out += char(c >= 'a' && c <= 'z' ? c - 32 : c); ++i; continue; }
    u8_append(out, upper_char(u8_decode(s, i)));
  }
}

void append_lower(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) { out += char(c >= 'A' && c <= 'Z' ? c + 32 : c); ++i; continue; }
    u8_append(out, lower_char(u8_decode(s, i)));
  }
}

int compare_text(std::string_view a, std::string_view b, bool stop_at_right) {
  return compare_impl(a, b, stop_at_right ? Cmp::StopAtRight : Cmp::Pad);
}

// The limit counts bytes, not characters, so text with accented letters reaches it with fewer
// characters.
void check_length(size_t bytes) {
  if (bytes > Expr::kMaxString) fail(Expr::kErrStringTooLong, "String is too long to fit.");
}

// --- Numbers -----------------------------------------------------------------

void check_finite(double d) {
  if (!std::isfinite(d)) fail(kErrNumericOverflow, "Numeric overflow. Data was lost.");
}

// Rounds halves away from zero at dec decimals; a negative dec rounds to the left of the point.
// With 1250 and -2, p is 100, s is 12.5, r is 13 and the result 1300. Infinities and NaN come back
// unchanged.
double round_half(double x, int dec) {
  if (!std::isfinite(x)) return x;
  dec = std::clamp(dec, -20, 20);
  if (dec == 0) {
    // This is 2 to the power 52; from there on a double has no fractional bits, so there is
    // nothing to round and the nudge would only alter the value.
    if (std::fabs(x) >= 4503599627370496.0) return x;
    double r = std::round(x + std::copysign(std::fabs(x) * 4 * DBL_EPSILON, x));
    // Replaces a negative zero, such as -0.3 rounds to, with a plain one, so that no sign shows up
    // in the text later.
    return r == 0 ? 0.0 : r;
  }
  double p = std::pow(10.0, std::abs(dec));
  double s = dec >= 0 ? x * p : x / p;
  // Scaling may overflow, or leave a value too large to have a fraction; x then already is as
  // exact as the result could be.
  if (!std::isfinite(s) || std::fabs(s) >= 4503599627370496.0) return x;
  // A nudge of a few units in the last place makes 2.675 (stored as
  // 2.67499999...) round up as written.
  double r = std::round(s + std::copysign(std::fabs(s) * 4 * DBL_EPSILON, s));
  double res = dec >= 0 ? r / p : r * p;
  return res == 0 ? 0.0 : res;
}

namespace {
// Fixed notation into buf (at least 512 bytes); returns the length.
size_t fixed_chars(char* buf, double d, int dec, char point) {
  dec = std::clamp(dec, 0, 60);
  if (d == 0) d = 0.0;
  // The buffer cannot run out: the largest double has 309 digits before the point, and with a
  // sign, the point and 60 decimals that makes 371 characters. to_chars writes no terminating
  // zero, hence the returned length.
  auto r = std::to_chars(buf, buf + 500, d, std::chars_format::fixed, dec);
  size_t n = r.ptr - buf;
  // "-0.00": a negative that rounds to zero is shown without its sign.
  if (buf[0] == '-') {
    bool zero = true;
    for (size_t k = 1; k < n; ++k) if (buf[k] != '0' && buf[k] != '.') { zero = false; break; }
    // Source and target overlap, which memmove allows and memcpy does not.
    if (zero) { std::memmove(buf, buf + 1, n - 1); --n; }
  }
  if (point != '.') for (size_t k = 0; k < n; ++k) if (buf[k] == '.') buf[k] = point;
  return n;
}
}  // namespace

void append_fixed(std::string& out, double d, int dec, char point) {
  char buf[512];
  if (!std::isfinite(d)) { out += '*'; return; }
  // The call that fills buf is itself an argument of append, so buf is complete before append
  // reads it. The text goes out at its natural width; padding is left to callers such as
  // str_number.
  out.append(buf, fixed_chars(buf, d, dec, point));
}

// Appends exactly len characters: the number aligned right, or asterisks when it does not fit.
// Decimals are given up before that: 123.456 with len 5 and dec 3 is tried as "123.456" and
// "123.46" and fits as "123.5". A len of 0 appends nothing, a negative one is an error.
void str_number(std::string& out, double n, int64_t len, int64_t dec, char point) {
  if (len < 0) fail(kErrFunctionArg, "Function argument value, type, or count is invalid.");
  check_length(size_t(len));
  if (len == 0) return;
  dec = std::clamp<int64_t>(dec, 0, 18);
  // Below 1e17 the rounded value fits an int64_t, so the cast is defined. NaN fails this
  // comparison and the one further down, and ends as asterisks.
  if (dec == 0 && std::fabs(n) < 1e17) {  // whole numbers, the common key case
    char buf[32];
    double r = round_half(n, 0);
    auto res = std::to_chars(buf, buf + sizeof buf, int64_t(r));
    size_t k = size_t(res.ptr - buf);
    if (int64_t(k) <= len) {
      out.append(size_t(len) - k, ' ');
      out.append(buf, k);
    } else {
      out.append(size_t(len), '*');
    }
    return;
  }
  if (std::isfinite(n) && std::fabs(n) < 1e300) {
    char buf[512];
    for (int d = int(std::min<int64_t>(dec, len)); d >= 0; --d) {
      // Each attempt rounds n itself, not the previous attempt's result; rounding 0.46 to 0.5 and
      // that to 1 would be wrong, as 0.46 rounds to 0.
      size_t k = fixed_chars(buf, round_half(n, d), d, point);
      if (int64_t(k) <= len) {
        out.append(size_t(len) - k, ' ');
        out.append(buf, k);
        return;
      }
    }
  }
  out.append(size_t(len), '*');
}

// Reads the number at the start of s and ignores what follows it: "12.50abc" gives 12.5 with *dec
// = 2. Text without digits gives 0. The accepted part is first copied to buf in the one notation
// from_chars understands.
double val_text(std::string_view s, char point, int* dec) {
  char buf[400];
  size_t n = 0, i = 0;
  *dec = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  // A plus sign is skipped but not copied, since from_chars accepts only a minus.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) { if (s[i] == '-') buf[n++] = '-'; ++i; }
  bool digits = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (n < 330) buf[n++] = s[i];
    digits = true;
    ++i;
  }
  if (i < s.size() && (s[i] == '.' || s[i] == point)) {
    ++i;
    buf[n++] = '.';
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // These limits keep buf within bounds: digits and point end at 360 characters, and the
      // exponent adds at most 'e', '-' and five digits, 367 of 400. *dec counts only the decimals
      // that were kept.
      if (n < 360) { buf[n++] = s[i]; ++*dec; }
      digits = true;
      ++i;
    }
  }
  if (!digits) return 0;
  // An 'e' counts as an exponent only when a digit follows, after an optional sign; "5e" and "5e+"
  // are read as 5.
  if (i + 1 < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t k = i + 1;
    char sign = 0;
    if (s[k] == '+' || s[k] == '-') sign = s[k++];
    if (k < s.size() && s[k] >= '0' && s[k] <= '9') {
      buf[n++] = 'e';
      if (sign == '-') buf[n++] = '-';
      int e = 0;
      // Growth stops once e reaches 10000, so a long run of digits cannot overflow the int, while
      // the exponent stays far outside the range of a double.
      while (k < s.size() && s[k] >= '0' && s[k] <= '9') { if (e < 10000) e = e * 10 + (s[k] - '0'); ++k; }
      auto r = std::to_chars(buf + n, buf + sizeof buf, e);
      n = r.ptr - buf;
    }
  }
  double v = 0;
  auto r = std::from_chars(buf, buf + n, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Huge exponents overflow, tiny ones underflow to zero.
    bool neg_exp = std::string_view(buf, n).find("e-") != std::string_view::npos;
    if (neg_exp) return 0;
    fail(kErrNumericOverflow, "Numeric overflow. Data was lost.");
  }
  *dec = std::min(*dec, 18);
  return v == 0 ? 0.0 : v;
}

// --- Dates -------------------------------------------------------------------

void append_dtos(std::string& out, int32_t jd) {
  // Day number 0 is the empty date; it takes the same eight characters as a real one, which keeps
  // columns and keys aligned.
  if (jd == 0) { out.append(8, ' '); return; }
  int y, m, d;
  ymd_from_julian(jd, &y, &m, &d);
  char b[8] = {char('0' + y / 1000 % 10), char('0' + y / 100 % 10), char('0' + y / 10 % 10), char('0' + y % 10),
               char('0' + m / 10), char('0' + m % 10), char('0' + d / 10), char('0' + d % 10)};
  out.append(b, 8);
}

// An empty date keeps its separators and has blanks for digits, so it is as wide as a filled one
// under the same settings. Without century only the last two digits of the year appear: 2024 gives
// "24".
void append_dtoc(std::string& out, int32_t jd, const ExprSettings& s) {
  int y = 0, m = 0, d = 0;
  bool empty = jd == 0;
  if (!empty) ymd_from_julian(jd, &y, &m, &d);
  auto two = [&](int v) { if (empty) out.append(2, ' '); else put2(out, v); };
  auto year = [&]() {
    if (empty) out.append(s.century ? 4 : 2, ' ');
    else if (s.century) put4(out, y);
    else put2(out, y % 100);
  };
  switch (s.date_order) {
    case ExprSettings::DateOrder::DMY: two(d); out += s.date_sep; two(m); out += s.date_sep; year(); break;
    case ExprSettings::DateOrder::MDY: two(m); out += s.date_sep; two(d); out += s.date_sep; year(); break;
    case ExprSettings::DateOrder::YMD: year(); out += s.date_sep; two(m); out += s.date_sep; two(d); break;
  }
}

// raw holds whole days times kMsPerDay plus the milliseconds of the day, and 0 is the empty
// datetime. The text is built as for midnight even then, and its digits are blanked at the end.
void append_ttoc(std::string& out, int64_t raw, int form, const ExprSettings& s) {
  bool empty = raw == 0;
  int32_t jd = 0;
  int64_t sec = 0;
  if (!empty) {
    jd = int32_t(raw / kMsPerDay);
    sec = (raw % kMsPerDay + 500) / 1000;
    // Rounding to the second can reach the next midnight: 23:59:59.700 gives 86400 seconds, which
    // must become 00:00:00 of the following day and not hour 24.
    if (sec >= 86400) { sec -= 86400; ++jd; }
  }
  int h = int(sec / 3600), mi = int(sec / 60 % 60), se = int(sec % 60);
  // out may already hold other text; the blanking below must begin here to leave that alone.
  size_t start = out.size();
  auto clock = [&](bool seps) {
    put2(out, h); if (seps) out += ':';
    put2(out, mi); if (seps) out += ':';
    put2(out, se);
  };
  switch (form) {
    case 1:  // yyyymmddhhmmss
      append_dtos(out, jd);
      clock(false);
      break;
    case 2:  // the time alone
      if (s.hours24) clock(true);
      else {
        // Hours 0 and 12 are both shown as 12, the first with AM and the second with PM; 13
        // becomes 01 PM.
        int h12 = h % 12 == 0 ? 12 : h % 12;
        put2(out, h12); out += ':'; put2(out, mi); out += ':'; put2(out, se);
        out += h < 12 ? " AM" : " PM";
      }
      break;
    case 3: {  // ISO 8601
      int y = 0, m = 0, d = 0;
      if (!empty) ymd_from_julian(jd, &y, &m, &d);
      put4(out, y); out += '-'; put2(out, m); out += '-'; put2(out, d); out += 'T';
      clock(true);
      break;
    }
    default: {
      append_dtoc(out, jd, s);
      out += ' ';
      if (s.hours24) clock(true);
      else {
        int h12 = h % 12 == 0 ? 12 : h % 12;
        put2(out, h12); out += ':'; put2(out, mi); out += ':'; put2(out, se);
        out += h < 12 ? " AM" : " PM";
      }
    }
  }
  if (empty) {
    // The empty datetime keeps the form's separators and blanks the digits.
    for (size_t k = start; k < out.size(); ++k)
      if ((out[k] >= '0' && out[k] <= '9') || out[k] == 'T' || out[k] == 'A' || out[k] == 'P' || out[k] == 'M' ||
          out[k] == '-')
        out[k] = ' ';
    if (form == 1) out.replace(start, std::string::npos, 14, ' ');
  }
}

// Takes the first three groups of digits and assigns them by the date order; a leading '^' forces
// year, month, day. Text after the third group is ignored, and 0, the empty date, is returned when
// no date can be read. "05/03/98" under MDY is 3 May 1998.
int32_t date_from_text(std::string_view s, const ExprSettings& st) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool strict = i < s.size() && s[i] == '^';
  if (strict) ++i;
  int64_t part[3] = {0, 0, 0};
  int ndig[3] = {0, 0, 0};
  int k = 0;
  while (i < s.size() && k < 3) {
    if (s[i] >= '0' && s[i] <= '9') {
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // At most nine digits are kept, so the value fits the int it is cast to later; ndig still
        // counts every digit.
        if (ndig[k] < 9) part[k] = part[k] * 10 + (s[i] - '0');
        ++ndig[k];
        ++i;
      }
      ++k;
    } else if (s[i] == ' ' || s[i] == '.' || s[i] == '/' || s[i] == '-' || s[i] == ',') {
      ++i;
    } else {
      break;
    }
  }
  if (k < 3) return 0;
  int64_t y, m, d;
  if (strict || st.date_order == ExprSettings::DateOrder::YMD) { y = part[0]; m = part[1]; d = part[2]; }
  else if (st.date_order == ExprSettings::DateOrder::MDY) { m = part[0]; d = part[1]; y = part[2]; }
  else { d = part[0]; m = part[1]; y = part[2]; }
  // The number of digits typed decides about the century, not the value: "98" becomes 1998, while
  // "0098" stays the year 98.
  int ydig = (strict || st.date_order == ExprSettings::DateOrder::YMD) ? ndig[0] : ndig[2];
  if (ydig <= 2) y += 1900;  // two-digit years: the family's century 19, no rollover
  if (!valid_ymd(int(y), int(m), int(d))) return 0;
  return julian_from_ymd(int(y), int(m), int(d));
}

// --- TRANSFORM ---------------------------------------------------------------

void append_default_text(std::string& out, const Value& v, const ExprSettings& s) {
  // Must come first: a null value has a type as well and would otherwise be printed by it.
  if (v.null) { out += ".NULL."; return; }
  switch (v.type) {
    case Type::Char: out += v.str; break;
    case Type::Number:
      // A dec of 0 or more is the number's own count of decimals. Otherwise whole numbers below
      // 1e15 are shown without decimals and the rest with s.decimals: given 2 there, 3 becomes "3"
      // and 2.5 becomes "2.50".
      if (v.dec >= 0) append_fixed(out, v.num, v.dec, s.point);
      else if (v.num == std::floor(v.num) && std::fabs(v.num) < 1e15) append_fixed(out, v.num, 0, s.point);
      else append_fixed(out, round_half(v.num, s.decimals), s.decimals, s.point);
      break;
    case Type::Currency: append_fixed(out, v.as_double(), 4, s.point); break;
    case Type::Logical: out += v.logical() ? ".T." : ".F."; break;
    case Type::Date: append_dtoc(out, int32_t(v.i64), s); break;
    case Type::DateTime: append_ttoc(out, v.i64, 0, s); break;
    case Type::Object: out += v.str; break;
    case Type::Undefined: break;
  }
}

namespace {

bool digit_slot(char c) { return c == '9' || c == '#'; }
// Mask characters that stand for one character of the text; all others are literals.
bool char_slot(char c) {
  switch (c) {
    case 'X': case 'x': case '9': case '#': case 'A': case 'a': case 'N': case 'n':
    case '!': case 'Y': case 'y': case 'L': case 'l':
      return true;
  }
  return false;
}

// Fills the integer part from right to left and the fraction from left to right. 1234.5 in
// "99,999.99" is first written as "1234.50"; the slots take 4, 3, 2, the comma, then 1, and the
// slot left over stays blank: " 1,234.50", given ',' and '.' in the settings.
void number_template(std::string& out, double n, std::string_view t, bool lead_zero, const ExprSettings& s) {
  size_t pt = t.find('.');
  std::string_view ip = t.substr(0, pt);
  std::string_view fp = pt == std::string_view::npos ? std::string_view() : t.substr(pt + 1);
  int int_slots = 0, frac_slots = 0;
  for (char c : ip) int_slots += digit_slot(c);
  for (char c : fp) frac_slots += digit_slot(c);
  double x = round_half(n, frac_slots);
  // The sign is taken after rounding, so -0.004 with two decimals counts as zero and needs no slot
  // for a minus.
  bool neg = x < 0;
  char buf[512];
  size_t len = std::isfinite(x) && std::fabs(x) < 1e300 ? fixed_chars(buf, std::fabs(x), frac_slots, '.') : 0;
  std::string_view digits(buf, len);
  size_t dp = digits.find('.');
  std::string_view idig = digits.substr(0, dp);
  std::string_view fdig = dp == std::string_view::npos ? std::string_view() : digits.substr(dp + 1);
  if (idig == "0" && int_slots == 0) idig = {};
  // The minus needs a digit slot of its own: -123 in "999" would take four of three and comes out
  // as "***".
  bool overflow = len == 0 || int(idig.size()) + (neg ? 1 : 0) > int_slots;
  size_t start = out.size();
  out.append(ip.size(), ' ');
  size_t k = idig.size();
  bool minus_done = !neg;
  for (size_t p = ip.size(); p-- > 0;) {
    char c = ip[p];
    char& o = out[start + p];
    if (overflow) { o = digit_slot(c) ? '*' : c; continue; }
    if (digit_slot(c)) {
      if (k > 0) o = idig[--k];
      else if (lead_zero) o = '0';
      else if (!minus_done) { o = '-'; minus_done = true; }
    } else if (k > 0 || lead_zero) {
      // A literal appears only while digits remain to its left, so 12 in "9,999" shows no comma;
      // with lead_zero it is always written.
      o = c == ',' ? s.separator : c;
    }
  }
  // With leading zeros no slot stays blank for the minus, so it replaces the first one. The
  // overflow test guarantees that this slot holds a zero: -5 in "9999" turns from "0005" into
  // "-005".
  if (lead_zero && neg && !overflow) {
    for (size_t p = 0; p < ip.size(); ++p)
      if (digit_slot(ip[p])) { out[start + p] = '-'; break; }
  }
  if (pt == std::string_view::npos) return;
  out += s.point;
  size_t f = 0;
  for (char c : fp) {
    if (digit_slot(c)) out += overflow ? '*' : (f < fdig.size() ? fdig[f++] : '0');
    else out += c == ',' ? s.separator : c;
  }
}

}  // namespace

// A mask is a template, or '@' with code letters up to the first space and then the template: "@Z
// 999" has the code Z and the template "999". The steps after formatting run in a fixed order
// (capitals, blank for zero, alignment) and change only the text from start on.
void append_transform(std::string& out, const Value& v, std::string_view mask, const ExprSettings& s) {
  bool up = false, zero_blank = false, lead_zero = false, left = false, trim = false, r_literal = false;
  std::string_view t = mask;
  if (!t.empty() && t[0] == '@') {
    size_t e = t.find(' ');
    std::string_view codes = t.substr(1, e == std::string_view::npos ? std::string_view::npos : e - 1);
    t = e == std::string_view::npos ? std::string_view() : t.substr(e + 1);
    for (char c : codes) {
      switch (c) {
        case '!': up = true; break;
        case 'Z': case 'z': zero_blank = true; break;
        case 'L': case 'l': lead_zero = true; break;
        case 'B': case 'b': left = true; break;
        case 'T': case 't': trim = true; break;
        case 'R': case 'r': r_literal = true; break;
        default: break;
      }
    }
  }
  size_t start = out.size();
  if (v.null) {
    out += ".NULL.";
  } else if (!t.empty() && v.is_number()) {
    number_template(out, v.as_double(), t, lead_zero, s);
  } else if (!t.empty() && v.type == Type::Char) {
    std::string_view d = v.str;
    size_t i = 0;
    for (char c : t) {
      if (char_slot(c)) {
        if (i < d.size()) {
          uint32_t cp = u8_decode(d, i);
          u8_append(out, c == '!' ? upper_char(cp) : cp);
        } else {
          out += ' ';
        }
      } else {
        out += c;
        // With "99-99" and "1234" the dash uses up the 3 and the result is "12-4 "; under the code
        // R it uses up nothing and gives "12-34".
        if (!r_literal && i < d.size()) u8_decode(d, i);  // the literal takes this position
      }
    }
  } else {
    append_default_text(out, v, s);
  }
  if (up) {
    // A copy is needed because append_upper must not read from the string it appends to.
    std::string tmp = out.substr(start);
    out.resize(start);
    append_upper(out, tmp);
  }
  if (zero_blank && !v.null && ((v.is_number() && v.as_double() == 0))) {
    // Counts characters, not bytes, so that the blanks are as wide as the text they replace even
    // if a separator takes several bytes.
    size_t n = char_count(std::string_view(out).substr(start));
    out.resize(start);
    out.append(n, ' ');
  }
  if (left || trim) {
    size_t b = out.find_first_not_of(' ', start);
    size_t total = out.size() - start;
    if (b == std::string::npos) b = out.size();
    out.erase(start, b - start);
    if (trim) {
      // The search covers all of out, so it may stop in text that was there before; e < start
      // means that this call's part is entirely blank and is dropped.
      size_t e = out.find_last_not_of(' ');
      out.resize(e == std::string::npos || e < start ? start : e + 1);
    } else {
      // Puts the blanks removed in front back at the end, which keeps the width; with T they are
      // dropped, even when B is given too.
      out.append(total - (out.size() - start), ' ');
    }
  }
}

}  // namespace expr_impl

// An invalid byte counts as one character, in step with u8_decode and u8_offset.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) ++i;
    else expr_impl::u8_decode(s, i);
    ++n;
  }
  return n;
}

// Trailing spaces count here: "a" sorts before "a ", while compare_text with its padding calls the
// two equal.
int compare_cp1250(std::string_view a, std::string_view b) {
  return expr_impl::compare_impl(a, b, expr_impl::Cmp::Plain);
}

}  // namespace xb
