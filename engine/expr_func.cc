// The functions of the expression language and their table. Unless a
// function is marked null-aware, a .NULL. argument gives a .NULL. result
// (Machine::call); the implementations see only non-null arguments then.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/expr_impl.h"

namespace xb::expr_impl {

namespace {

using Args = const Value* const*;

// Shared exit for a wrong argument type, value or count. It does not return, so helpers such as D
// and T can end with it and need no return value after it.
[[noreturn]] void bad_arg() { fail(kErrFunctionArg, "Function argument value, type, or count is invalid."); }

// Checked access to a text argument. The result is a reference into the argument itself, not a
// copy, so it must not be used after that Value changes.
const std::string& S(const Value* v) {
  if (v->type != Type::Char) bad_arg();
  return v->str;
}
// Accepts each type that is_number() admits and reads it through as_double(), so the
// implementations built on it work in double.
double N(const Value* v) {
  if (!v->is_number()) bad_arg();
  return v->as_double();
}
// A whole-number argument, truncated as the family does; clamped far outside
// any useful size so that later size checks see it.
int64_t I(const Value* v) {
  // The fraction is dropped toward zero, so 2.9 becomes 2 and -2.9 becomes -2.
  double d = std::trunc(N(v));
  if (std::isnan(d)) bad_arg();
  // Casting a double outside the int64_t range is undefined, so huge values and infinities stop at
  // 4e18. That is below the int64_t maximum of about 9.2e18, which leaves room for small sums such
  // as start - 1.
  if (d > 4e18) return int64_t(4e18);
  if (d < -4e18) return int64_t(-4e18);
  return int64_t(d);
}
// Day number of a Date or DateTime argument. Callers treat 0 as the blank date and test for it
// before splitting it into year, month and day.
int32_t D(const Value* v) {
  if (v->type == Type::Date) return int32_t(v->i64);
  if (v->type == Type::DateTime) return v->julian();
  bad_arg();
}
// Milliseconds of a DateTime or Date argument. A Date counts as midnight of its day, hence the
// multiplication by kMsPerDay.
int64_t T(const Value* v) {
  if (v->type == Type::DateTime) return v->i64;
  if (v->type == Type::Date) return v->i64 * kMsPerDay;
  bad_arg();
}
// A small whole-number argument (dates, forms, sizes).
int Ii(const Value* v) { return int(std::clamp<int64_t>(I(v), -1000000000, 1000000000)); }
bool L(const Value* v) {
  if (v->type != Type::Logical) bad_arg();
  return v->logical();
}

// Alias argument of the work-area functions: a name or a work-area number.
template <typename F>
auto with_alias(const Node& n, Args a, F f) {
  // Without an argument the callee gets an empty alias, and area_info() is left to interpret it.
  if (n.nkids == 0) return f(std::string_view());
  if (a[0]->type == Type::Char) return f(std::string_view(a[0]->str));
  // A number is passed on as its decimal digits. The view points into this local buffer, so f must
  // finish with it before returning. to_chars writes no terminator, which is why the length comes
  // from r.ptr.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, I(a[0]));
  return f(std::string_view(buf, r.ptr - buf));
}

// One body for all work-area functions: W selects what area_info() reports and Logical how its
// integer is stored. The Logical flag has to agree with the null_type given in the function table.
template <AreaInfo W, bool Logical>
void f_area(Machine& m, const Node& n, Args a, Value& out) {
  int64_t v = with_alias(n, a, [&](std::string_view al) { return m.ctx.area_info(W, al); });
  if (Logical) set_logical(out, v != 0);
  else set_num(out, double(v), 0);
}

// --- Dates

void f_dtoc(Machine& m, const Node& n, Args a, Value& out) {
  int32_t jd = D(a[0]);
  std::string& o = set_char(out);
  // Only a second argument equal to 1 selects the DTOS form; another number is accepted and gives
  // the session's date format.
  if (n.nkids > 1 && N(a[1]) == 1) append_dtos(o, jd);
  else append_dtoc(o, jd, m.settings);
}
void f_dtos(Machine&, const Node&, Args a, Value& out) { append_dtos(set_char(out), D(a[0])); }
void f_ctod(Machine& m, const Node&, Args a, Value& out) { set_date(out, date_from_text(S(a[0]), m.settings)); }

// The table allows 0 to 3 arguments, but only none (today) or all three make sense, so one or two
// are rejected here.
void f_date(Machine& m, const Node& n, Args a, Value& out) {
  if (n.nkids == 0) { set_date(out, int32_t(m.ctx.now() / kMsPerDay)); return; }
  if (n.nkids != 3) bad_arg();
  int y = Ii(a[0]), mo = Ii(a[1]), d = Ii(a[2]);
  // DATE(0, 0, 0) is the way to write a blank date, so it must be caught before the calendar
  // check.
  if (y == 0 && mo == 0 && d == 0) { set_date(out, 0); return; }
  if (!valid_ymd(y, mo, d)) bad_arg();
  set_date(out, julian_from_ymd(y, mo, d));
}

void f_datetime(Machine& m, const Node& n, Args a, Value& out) {
  // Dividing and multiplying by 1000 drops the milliseconds, so the current time is a whole
  // second, like the values built from arguments below.
  if (n.nkids == 0) { set_datetime(out, m.ctx.now() / 1000 * 1000); return; }
  if (n.nkids < 3) bad_arg();
  // Time parts that are not given stay 0, so three arguments mean midnight and a fourth sets only
  // the hour.
  int64_t v[6] = {0, 0, 0, 0, 0, 0};
  // Ii clamps before narrowing to int, so an oversized part stays out of range for the checks
  // below instead of wrapping to a small valid number.
  for (int i = 0; i < n.nkids; ++i) v[i] = Ii(a[i]);
  if (!valid_ymd(int(v[0]), int(v[1]), int(v[2]))) bad_arg();
  if (v[3] < 0 || v[3] > 23 || v[4] < 0 || v[4] > 59 || v[5] < 0 || v[5] > 59) bad_arg();
  int32_t jd = julian_from_ymd(int(v[0]), int(v[1]), int(v[2]));
  // The day is widened to 64 bits before multiplying, since day numbers times milliseconds do not
  // fit in 32. A time of 01:02:03 adds (3600 + 120 + 3) * 1000 = 3723000.
  set_datetime(out, int64_t(jd) * kMsPerDay + (v[3] * 3600 + v[4] * 60 + v[5]) * 1000);
}

void f_time(Machine& m, const Node&, Args, Value& out) {
  // The operators apply left to right: first the milliseconds since midnight, then whole seconds.
  // 3661000 ms gives 3661 s, printed as 01:01:01.
  int64_t s = m.ctx.now() % kMsPerDay / 1000;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
  set_char(out) = buf;
}

void f_seconds(Machine& m, const Node&, Args, Value& out) {
  // Unlike TIME(), this keeps the milliseconds as three decimals: 3661250 ms since midnight gives
  // 3661.250.
  set_num(out, double(m.ctx.now() % kMsPerDay) / 1000.0, 3);
}

// Part picks the result: 0 year, 1 month, anything else day. A blank date gives 0 for each of
// them.
template <int Part>
void f_ymd(Machine&, const Node&, Args a, Value& out) {
  int32_t jd = D(a[0]);
  if (jd == 0) { set_num(out, 0, 0); return; }
  int y, mo, d;
  ymd_from_julian(jd, &y, &mo, &d);
  set_num(out, Part == 0 ? y : Part == 1 ? mo : d, 0);
}

// Weekday from 1 to 7, counted from the day `first` (1 = Sunday, 2 = Monday); an out-of-range
// `first` means Sunday. For a Wednesday sunday_based is 3, so with first = 2 the result is (3 - 1
// + 7) % 7 + 1 = 3. Adding 7 keeps the left operand of % from going negative.
int dow_of(int32_t jd, int first) {
  int sunday_based = int((int64_t(jd) + 1) % 7);  // 0 = Sunday
  if (first < 1 || first > 7) first = 1;
  return (sunday_based - (first - 1) + 7) % 7 + 1;
}

void f_dow(Machine&, const Node& n, Args a, Value& out) {
  int32_t jd = D(a[0]);
  if (jd == 0) { set_num(out, 0, 0); return; }
  set_num(out, dow_of(jd, n.nkids > 1 ? Ii(a[1]) : 1), 0);
}
void f_cdow(Machine&, const Node&, Args a, Value& out) {
  int32_t jd = D(a[0]);
  std::string& o = set_char(out);
  // The name is looked up with Sunday as day 1, the numbering day_name() expects. A blank date
  // leaves the text empty.
  if (jd) o = day_name(dow_of(jd, 1));
}
void f_cmonth(Machine&, const Node&, Args a, Value& out) {
  int32_t jd = D(a[0]);
  std::string& o = set_char(out);
  if (!jd) return;
  int y, mo, d;
  ymd_from_julian(jd, &y, &mo, &d);
  o = month_name(mo);
}

// Moves a date by whole months and keeps the day where the target month has it. A blank date, or a
// result outside the years 1 to 9999, gives a blank date rather than an error.
void f_gomonth(Machine&, const Node&, Args a, Value& out) {
  int32_t jd = D(a[0]);
  int64_t k = I(a[1]);
  // 120000 months are 10000 years, so a larger shift cannot land in the valid years. Stopping here
  // also keeps the sum below from overflowing.
  if (jd == 0 || k > 120000 || k < -120000) { set_date(out, 0); return; }
  int y, mo, d;
  ymd_from_julian(jd, &y, &mo, &d);
  // Months are counted from zero so that division splits them cleanly. For 2024-01-31 and k = 1
  // the total is 24289, which gives year 2024 and month 24289 % 12 + 1 = 2; the day then steps
  // down from 31 to 29, the last valid one.
  int64_t total = int64_t(y) * 12 + (mo - 1) + k;
  int64_t ny = total / 12, nm = total % 12 + 1;
  if (ny < 1 || ny > 9999) { set_date(out, 0); return; }
  while (d > 28 && !valid_ymd(int(ny), int(nm), d)) --d;
  set_date(out, julian_from_ymd(int(ny), int(nm), d));
}

void f_ttoc(Machine& m, const Node& n, Args a, Value& out) {
  int64_t t = T(a[0]);
  int form = n.nkids > 1 ? Ii(a[1]) : 0;
  append_ttoc(set_char(out), t, form, m.settings);
}
void f_ttod(Machine&, const Node&, Args a, Value& out) { set_date(out, D(a[0])); }
void f_dtot(Machine&, const Node&, Args a, Value& out) { set_datetime(out, T(a[0])); }

template <int Part>
void f_hms(Machine&, const Node&, Args a, Value& out) {
  // A plain Date is refused here, although T() would read it as midnight.
  if (a[0]->type != Type::DateTime) bad_arg();
  int64_t ms = a[0]->i64 % kMsPerDay;
  int64_t s = ms / 1000;
  double v = Part == 0 ? double(s / 3600) : Part == 1 ? double(s / 60 % 60) : double(s % 60);
  set_num(out, v, 0);
}

// --- Text

void f_upper(Machine&, const Node&, Args a, Value& out) { append_upper(set_char(out), S(a[0])); }
void f_lower(Machine&, const Node&, Args a, Value& out) { append_lower(set_char(out), S(a[0])); }

// Only a blank starts a new word, so "o'neil-smith" becomes "O'neil-smith". Letters inside a word
// are forced to lower case.
void f_proper(Machine&, const Node&, Args a, Value& out) {
  const std::string& s = S(a[0]);
  std::string& o = set_char(out);
  bool start = true;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = u8_decode(s, i);
    u8_append(o, start ? upper_char(c) : lower_char(c));
    start = c == ' ';
  }
}

template <bool Left, bool Right>
void f_trim(Machine&, const Node&, Args a, Value& out) {
  const std::string& s = S(a[0]);
  size_t b = 0, e = s.size();
  // Only blanks are removed, not tabs or line ends. For a text of blanks b reaches e, the second
  // loop has nothing left to do and the result is empty.
  if (Left) while (b < e && s[b] == ' ') ++b;
  if (Right) while (e > b && s[e - 1] == ' ') --e;
  set_char(out).assign(s, b, e - b);
}

void f_left(Machine&, const Node&, Args a, Value& out) {
  const std::string& s = S(a[0]);
  int64_t k = I(a[1]);
  std::string& o = set_char(out);
  // Counts are characters while the text is UTF-8, so u8_offset turns k into a byte position. It
  // stops at the end of the text, so a large k returns all of it.
  if (k > 0) o.assign(s, 0, u8_offset(s, size_t(k)));
}

void f_right(Machine&, const Node&, Args a, Value& out) {
  const std::string& s = S(a[0]);
  int64_t k = I(a[1]);
  std::string& o = set_char(out);
  if (k <= 0) return;
  size_t total = char_count(s);
  // Characters to skip from the front. RIGHT("abcde", 2) skips 5 - 2 = 3 and returns "de"; when k
  // covers the whole text, 0 is used because the unsigned subtraction would wrap.
  size_t skip = size_t(k) >= total ? 0 : total - size_t(k);
  o.assign(s, u8_offset(s, skip), std::string::npos);
}

void f_substr(Machine&, const Node& n, Args a, Value& out) {
  const std::string& s = S(a[0]);
  int64_t start = I(a[1]);
  // The byte count is never less than the character count, so it serves as "up to the end" when no
  // length is given.
  int64_t len = n.nkids > 2 ? I(a[2]) : int64_t(s.size());
  std::string& o = set_char(out);
  if (start < 1 || len <= 0) return;
  // Positions start at 1. For SUBSTR("abcdef", 3, 2) b is 2, the rest is "cdef" and its first two
  // characters are "cd". A start past the end leaves an empty rest and so an empty result.
  size_t b = u8_offset(s, size_t(start - 1));
  std::string_view rest = std::string_view(s).substr(b);
  o.assign(rest.substr(0, u8_offset(rest, size_t(len))));
}

// Replaces len characters from start with the new text; len 0 only inserts. STUFF("abcdef", 2, 3,
// "X") finds b = 1 and e = 4 and joins "a", "X" and "ef". A start below 1 counts as 1 and a
// negative length as 0.
void f_stuff(Machine&, const Node&, Args a, Value& out) {
  const std::string& s = S(a[0]);
  int64_t start = std::max<int64_t>(I(a[1]), 1);
  int64_t len = std::max<int64_t>(I(a[2]), 0);
  const std::string& r = S(a[3]);
  check_length(s.size() + r.size());
  size_t b = u8_offset(s, size_t(start - 1));
  size_t e = b + u8_offset(std::string_view(s).substr(b), size_t(len));
  std::string& o = set_char(out);
  o.assign(s, 0, b);
  o += r;
  o.append(s, e, std::string::npos);
}

// PADL / PADR / PADC: Side 0 left, 1 right, 2 both.
template <int Side>
void f_pad(Machine& m, const Node& n, Args a, Value& out) {
  int64_t width = I(a[1]);
  std::string fill = " ";
  if (n.nkids > 2) {
    const std::string& f = S(a[2]);
    // Only the first character of the fill text is used, and it may take several bytes. An empty
    // fill text falls back to a blank.
    if (!f.empty()) fill.assign(f, 0, u8_offset(f, 1));
  }
  std::string text;
  // Points at the argument's own text, or at `text` for other types, so a Char argument is not
  // copied first.
  const std::string* src;
  if (a[0]->type == Type::Char) src = &a[0]->str;
  else { append_default_text(text, *a[0], m.settings); src = &text; }
  std::string& o = set_char(out);
  if (width <= 0) return;
  // Rejecting huge widths first keeps the product missing * fill.size() below from overflowing.
  if (width > int64_t(Expr::kMaxString)) check_length(Expr::kMaxString + 1);
  size_t have = char_count(*src);
  // A text that is too long is cut on the right for all three functions, PADL included.
  if (have >= size_t(width)) { o.assign(*src, 0, u8_offset(*src, size_t(width))); return; }
  size_t missing = size_t(width) - have;
  check_length(src->size() + missing * fill.size());
  // PADC puts the odd character on the right: "ab" padded to 5 misses 3, so left is 1 and right is
  // 2.
  size_t left = Side == 0 ? missing : Side == 1 ? 0 : missing / 2;
  size_t right = missing - left;
  o.reserve(src->size() + missing * fill.size());
  for (size_t i = 0; i < left; ++i) o += fill;
  o += *src;
  for (size_t i = 0; i < right; ++i) o += fill;
}

void f_space(Machine&, const Node&, Args a, Value& out) {
  int64_t k = I(a[0]);
  if (k < 0) bad_arg();
  // The size is capped just above the limit, which is enough for check_length to refuse it before
  // memory is allocated.
  check_length(size_t(std::min<int64_t>(k, int64_t(Expr::kMaxString) + 1)));
  set_char(out).assign(size_t(k), ' ');
}

void f_replicate(Machine&, const Node&, Args a, Value& out) {
  const std::string& s = S(a[0]);
  int64_t k = I(a[1]);
  std::string& o = set_char(out);
  if (k <= 0 || s.empty()) return;
  // The count is bounded first so that the product on the next line cannot overflow. A zero or
  // negative count has already returned an empty text, whereas SPACE() treats a negative one as an
  // error.
  if (k > int64_t(Expr::kMaxString)) check_length(Expr::kMaxString + 1);
  check_length(s.size() * size_t(k));
  o.reserve(s.size() * size_t(k));
  for (int64_t i = 0; i < k; ++i) o += s;
}

void f_str(Machine& m, const Node& n, Args a, Value& out) {
  double v = N(a[0]);
  // STR() defaults to a width of 10 and no decimals.
  int64_t len = n.nkids > 1 ? I(a[1]) : 10;
  int64_t dec = n.nkids > 2 ? I(a[2]) : 0;
  std::string& o = set_char(out);
  str_number(o, v, len, dec, m.settings.point);
}

// val_text also reports how many decimals it read, and they are kept as the display decimals of
// the result.
void f_val(Machine& m, const Node&, Args a, Value& out) {
  int dec = 0;
  double v = val_text(S(a[0]), m.settings.point, &dec);
  set_num(out, v, dec);
}

void f_len(Machine&, const Node&, Args a, Value& out) { set_num(out, double(char_count(S(a[0]))), 0); }

// Null-aware, so it gets .NULL. itself and answers .F. for it.
void f_empty(Machine&, const Node&, Args a, Value& out) { set_logical(out, !a[0]->null && a[0]->is_empty()); }

void f_isblank(Machine&, const Node&, Args a, Value& out) {
  const Value& v = *a[0];
  bool r = false;
  if (!v.null) {
    // find_first_not_of gives npos both for an empty text and for one made of blanks, so both
    // count as blank. Numbers and logicals are never blank here, not even 0 or .F.
    if (v.type == Type::Char) r = v.str.find_first_not_of(' ') == std::string::npos;
    else if (v.type == Type::Date || v.type == Type::DateTime) r = v.i64 == 0;
    else if (v.type == Type::Undefined) r = true;
  }
  set_logical(out, r);
}

void f_isnull(Machine&, const Node&, Args a, Value& out) { set_logical(out, a[0]->null); }
void f_nvl(Machine&, const Node&, Args a, Value& out) { out = a[0]->null ? *a[1] : *a[0]; }
void f_evl(Machine&, const Node&, Args a, Value& out) {
  out = (a[0]->null || a[0]->is_empty()) ? *a[1] : *a[0];
}

// Lazy: Args is null, and the arguments are evaluated through m.arg. Only the chosen branch runs,
// so IIF(x = 0, 0, 1 / x) does not divide when x is 0. A .NULL. condition selects the third
// argument.
void f_iif(Machine& m, const Node& n, Args, Value& out) {
  const Value& c = m.arg(n, 0);
  if (c.type != Type::Logical) bad_arg();
  out = m.arg(n, !c.null && c.logical() ? 1 : 2);
}

void f_between(Machine& m, const Node&, Args a, Value& out) {
  // Both bounds are inclusive. The upper bound is not compared when the lower one already fails.
  set_logical(out, compare_values(*a[0], *a[1], m.settings, false) >= 0 &&
                       compare_values(*a[0], *a[2], m.settings, false) <= 0);
}

void f_inlist(Machine& m, const Node& n, Args a, Value& out) {
  bool r = false;
  // The search stops at the first match, so later entries are evaluated but not compared and
  // cannot raise a type error. Texts follow the session's SET EXACT, with the searched value on
  // the left.
  for (int i = 1; i < n.nkids && !r; ++i) r = compare_values(*a[0], *a[i], m.settings, false) == 0;
  set_logical(out, r);
}

// Keeps the index of the best argument and copies that whole Value at the end, so its type and
// decimals carry over. The comparison is strict, so the earliest of equal arguments wins.
template <bool Max>
void f_maxmin(Machine& m, const Node& n, Args a, Value& out) {
  int best = 0;
  for (int i = 1; i < n.nkids; ++i) {
    int c = compare_values(*a[i], *a[best], m.settings, false);
    if (Max ? c > 0 : c < 0) best = i;
  }
  out = *a[best];
}

// --- Numbers

void f_int(Machine&, const Node&, Args a, Value& out) { set_num(out, std::trunc(N(a[0])) + 0.0, 0); }

void f_round(Machine&, const Node&, Args a, Value& out) {
  double v = N(a[0]);
  int64_t d = std::clamp<int64_t>(I(a[1]), -20, 18);
  // A negative digit count goes to round_half as it is, but the decimals stored with the result
  // never drop below 0.
  set_num(out, round_half(v, int(d)), int(std::max<int64_t>(d, 0)));
}

void f_abs(Machine&, const Node&, Args a, Value& out) {
  // Currency is handled on its raw integer, so it stays Currency and loses no digits by passing
  // through double.
  if (a[0]->type == Type::Currency) { set_currency(out, a[0]->i64 < 0 ? -a[0]->i64 : a[0]->i64); return; }
  set_num(out, std::fabs(N(a[0])), a[0]->dec);
}

void f_sign(Machine&, const Node&, Args a, Value& out) {
  double v = N(a[0]);
  set_num(out, v > 0 ? 1 : v < 0 ? -1 : 0, 0);
}

void f_ceiling(Machine&, const Node&, Args a, Value& out) { set_num(out, std::ceil(N(a[0])) + 0.0, 0); }
void f_floor(Machine&, const Node&, Args a, Value& out) { set_num(out, std::floor(N(a[0])) + 0.0, 0); }

void f_sqrt(Machine& m, const Node&, Args a, Value& out) {
  double v = N(a[0]);
  if (v < 0) bad_arg();
  // Shows the session's decimals, or more if the argument itself has more.
  set_num(out, std::sqrt(v), std::max(m.settings.decimals, a[0]->dec));
}

template <int Base>  // 0 natural, 10
void f_log(Machine& m, const Node&, Args a, Value& out) {
  double v = N(a[0]);
  // Zero is refused as well, since its logarithm is minus infinity.
  if (v <= 0) bad_arg();
  set_num(out, Base == 10 ? std::log10(v) : std::log(v), m.settings.decimals);
}

void f_exp(Machine& m, const Node&, Args a, Value& out) {
  double r = std::exp(N(a[0]));
  // A large argument such as 1000 overflows exp() to infinity, so the result is checked before it
  // is stored.
  check_finite(r);
  set_num(out, r, m.settings.decimals);
}

void f_pi(Machine& m, const Node&, Args, Value& out) { set_num(out, 3.14159265358979323846, m.settings.decimals); }

void f_mod(Machine&, const Node&, Args a, Value& out) {
  double x = N(a[0]), y = N(a[1]);
  if (y == 0) fail(Expr::kErrDivByZero, "Division by zero.");
  // Using floor gives the result the sign of the divisor, unlike fmod. MOD(-7, 3) is -7 - 3 * -3 =
  // 2, and MOD(7, -3) is 7 - (-3 * -3) = -2.
  double r = x - y * std::floor(x / y);
  check_finite(r);
  set_num(out, r + 0.0, std::max(a[0]->dec, a[1]->dec));
}

void f_chr(Machine&, const Node&, Args a, Value& out) {
  int64_t c = I(a[0]);
  if (c < 0 || c > 255) bad_arg();
  // The number is a code page 1250 byte, but texts are UTF-8, so codes above 127 may become
  // several bytes.
  u8_append(set_char(out), cp1250_char(uint8_t(c)));
}

void f_asc(Machine&, const Node&, Args a, Value& out) {
  const std::string& s = S(a[0]);
  if (s.empty()) { set_num(out, 0, 0); return; }
  size_t i = 0;
  uint32_t c = u8_decode(s, i);
  // An invalid UTF-8 byte decodes as 0x110000 plus the byte, and subtracting gives that byte back.
  // A valid character missing from code page 1250 yields the code of '?', 63.
  int b = c >= 0x110000 ? int(c - 0x110000) : cp1250_byte(c);
  set_num(out, b < 0 ? '?' : b, 0);
}

// Byte position of the occ-th occurrence (overlapping), npos if none.
size_t find_nth(std::string_view hay, std::string_view needle, int64_t occ, bool reverse) {
  // The size test also protects the subtraction below from wrapping. occ must be at least 1,
  // because the countdown only stops on reaching exactly 0; f_at checks this.
  if (needle.empty() || needle.size() > hay.size()) return std::string_view::npos;
  size_t pos = reverse ? hay.size() - needle.size() : 0;
  for (;;) {
    size_t p = reverse ? hay.rfind(needle, pos) : hay.find(needle, pos);
    if (p == std::string_view::npos) return p;
    if (--occ == 0) return p;
    if (reverse) {
      // Without this exit p - 1 would wrap to npos and the next rfind would start again from the
      // end.
      if (p == 0) return std::string_view::npos;
      pos = p - 1;
    } else {
      // Moving one byte instead of the needle's length is what lets matches overlap: the second
      // "aa" in "aaa" is found at 1.
      pos = p + 1;
    }
  }
}

// AT, ATC and RAT share this body. The result is a character position starting at 1, or 0 when
// there is no such occurrence; the byte offset is converted by counting the characters before it.
template <bool Reverse, bool NoCase>
void f_at(Machine&, const Node& n, Args a, Value& out) {
  const std::string& needle = S(a[0]);
  const std::string& hay = S(a[1]);
  int64_t occ = n.nkids > 2 ? I(a[2]) : 1;
  if (occ < 1) bad_arg();
  size_t p;
  if (NoCase) {
    std::string un, uh;
    append_upper(un, needle);
    append_upper(uh, hay);
    p = find_nth(uh, un, occ, Reverse);
    // p is an offset in the upper-cased copy and must be counted there, because changing case can
    // change the byte length of a character.
    set_num(out, p == std::string::npos ? 0 : double(char_count(std::string_view(uh).substr(0, p)) + 1), 0);
    return;
  }
  p = find_nth(hay, needle, occ, Reverse);
  set_num(out, p == std::string::npos ? 0 : double(char_count(std::string_view(hay).substr(0, p)) + 1), 0);
}

void f_occurs(Machine&, const Node&, Args a, Value& out) {
  const std::string& needle = S(a[0]);
  const std::string& hay = S(a[1]);
  double k = 0;
  // An empty needle would match at every position, so it counts as 0. Matches may overlap:
  // OCCURS("aa", "aaa") is 2.
  if (!needle.empty())
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++k;
  set_num(out, k, 0);
}

void f_chrtran(Machine&, const Node&, Args a, Value& out) {
  const std::string& s = S(a[0]);
  const std::string& from = S(a[1]);
  const std::string& to = S(a[2]);
  std::vector<uint32_t> f, t;
  for (size_t i = 0; i < from.size();) f.push_back(u8_decode(from, i));
  for (size_t i = 0; i < to.size();) t.push_back(u8_decode(to, i));
  std::string& o = set_char(out);
  for (size_t i = 0; i < s.size();) {
    uint32_t c = u8_decode(s, i);
    // The first match in `from` decides, so a repeated character there has no further effect. A
    // character with no partner in `to` is dropped: CHRTRAN("abc", "ac", "x") gives "xb".
    auto it = std::find(f.begin(), f.end(), c);
    if (it == f.end()) { u8_append(o, c); continue; }
    size_t k = size_t(it - f.begin());
    if (k < t.size()) u8_append(o, t[k]);
  }
}

// Occurrences do not overlap, and inserted text is not searched again. `start` is the first
// occurrence to replace and `count` how many; a negative count means all. STRTRAN("aaaa", "a",
// "b", 2, 2) copies the first, replaces the second and third, and copies the fourth: "abba".
void f_strtran(Machine&, const Node& n, Args a, Value& out) {
  const std::string& s = S(a[0]);
  const std::string& find = S(a[1]);
  static const std::string kEmpty;
  const std::string& repl = n.nkids > 2 ? S(a[2]) : kEmpty;
  int64_t start = n.nkids > 3 ? I(a[3]) : 1;
  int64_t count = n.nkids > 4 ? I(a[4]) : -1;
  if (n.nkids > 3 && start < 1) bad_arg();
  std::string& o = set_char(out);
  if (find.empty()) { o = s; return; }
  size_t pos = 0;
  int64_t seen = 0, done = 0;
  for (size_t p = s.find(find); p != std::string::npos; p = s.find(find, pos)) {
    ++seen;
    if (seen >= start && (count < 0 || done < count)) {
      o.append(s, pos, p - pos);
      o += repl;
      // Checked after each replacement, so a long replacement text stops early instead of growing
      // far past the limit.
      check_length(o.size());
      ++done;
    } else {
      // A skipped occurrence is copied together with the text before it, so pos can move past it
      // in both cases.
      o.append(s, pos, p + find.size() - pos);
    }
    pos = p + find.size();
  }
  o.append(s, pos, std::string::npos);
  check_length(o.size());
}

// Without a second argument the mask stays an empty view. Otherwise it points into a[1], which
// must stay unchanged until append_transform returns.
void f_transform(Machine& m, const Node& n, Args a, Value& out) {
  std::string_view mask;
  if (n.nkids > 1) mask = S(a[1]);
  // out may not alias a[0] (each node has its own slot).
  append_transform(set_char(out), *a[0], mask, m.settings);
}

// Relies on the Type enumerators having their letter as value; TYPE() and VARTYPE() return it
// directly.
char type_letter(const Value& v) { return char(v.type); }

// Nesting level of TYPE() on this thread. The text given to TYPE() may call TYPE() again, and each
// level parses and evaluates on the stack, so f_type answers 'U' once eight levels are open.
thread_local int g_type_depth = 0;

// Parses and evaluates the text in the current context and returns the letter of the result's
// type. An Error while parsing or evaluating is not passed on; it gives 'U'.
void f_type(Machine& m, const Node&, Args a, Value& out) {
  std::string text = S(a[0]);
  char r = 'U';
  if (g_type_depth < 8) {
    ++g_type_depth;
    try {
      auto e = Expr::parse(text);
      Value v = e->eval(m.ctx);
      r = type_letter(v);
    } catch (const Error&) {
      r = 'U';
    }
    --g_type_depth;
  }
  std::string& o = set_char(out);
  o += r;
}

void f_vartype(Machine&, const Node& n, Args a, Value& out) {
  bool null_type = n.nkids > 1 && L(a[1]);
  // A .NULL. value reports 'X', unless the second argument is .T., which asks for the type behind
  // the null.
  char r = a[0]->null && !null_type ? 'X' : type_letter(*a[0]);
  std::string& o = set_char(out);
  o += r;
}

// Writes an integer as 1, 2, 4 or 8 characters, highest byte first, so that the byte codes sort in
// numeric order.
void f_bintoc(Machine&, const Node& n, Args a, Value& out) {
  double v = std::trunc(N(a[0]));
  int64_t size = 4;
  // The size may also be given as text, of which only the first character counts. An empty text
  // becomes 0 and is refused below.
  if (n.nkids > 1) size = a[1]->type == Type::Char ? (a[1]->str.empty() ? 0 : a[1]->str[0] - '0') : I(a[1]);
  if (size != 1 && size != 2 && size != 4 && size != 8) bad_arg();
  double lim = std::ldexp(1.0, int(size * 8 - 1));
  // Written as a negated range so that NaN fails too. For size 1 the range is -128 to 127.
  if (!(v >= -lim && v < lim)) bad_arg();
  // Flipping the sign bit puts negative numbers before positive ones: for size 1, -1 becomes 0x7F,
  // 0 becomes 0x80 and 1 becomes 0x81. Bits above the chosen size are ignored, since only the low
  // bytes are written.
  uint64_t u = uint64_t(int64_t(v)) ^ (uint64_t(1) << (size * 8 - 1));
  std::string& o = set_char(out);
  // Each byte is stored as its code page 1250 character in UTF-8, so the result has `size`
  // characters but may have more bytes.
  for (int64_t k = size - 1; k >= 0; --k) u8_append(o, cp1250_char(uint8_t(u >> (k * 8))));
}

constexpr uint8_t kNA = kNullAware;
constexpr uint8_t kCtx = kContext;

// Names must be upper case, as prefix_ieq folds only the caller's text. Order matters for
// abbreviations: the first entry with the prefix wins, so "RECC" finds RECCOUNT and "TRAN"
// TRANSFORM. A null_type of Undefined marks functions whose result type depends on their
// arguments. TYPE() needs kCtx because the text it evaluates can read the context.
const FnDef kFunctions[] = {
    {"DELETED", 0, 1, kCtx, Type::Logical, f_area<AreaInfo::Deleted, true>},
    {"RECNO", 0, 1, kCtx, Type::Number, f_area<AreaInfo::Recno, false>},
    {"RECCOUNT", 0, 1, kCtx, Type::Number, f_area<AreaInfo::Reccount, false>},
    {"EOF", 0, 1, kCtx, Type::Logical, f_area<AreaInfo::Eof, true>},
    {"BOF", 0, 1, kCtx, Type::Logical, f_area<AreaInfo::Bof, true>},
    {"FOUND", 0, 1, kCtx, Type::Logical, f_area<AreaInfo::Found, true>},
    {"DTOC", 1, 2, 0, Type::Char, f_dtoc},
    {"DTOS", 1, 1, 0, Type::Char, f_dtos},
    {"CTOD", 1, 1, 0, Type::Date, f_ctod},
    {"DATE", 0, 3, kCtx, Type::Date, f_date},
    {"DATETIME", 0, 6, kCtx, Type::DateTime, f_datetime},
    {"TIME", 0, 1, kCtx, Type::Char, f_time},
    {"SECONDS", 0, 0, kCtx, Type::Number, f_seconds},
    {"YEAR", 1, 1, 0, Type::Number, f_ymd<0>},
    {"MONTH", 1, 1, 0, Type::Number, f_ymd<1>},
    {"DAY", 1, 1, 0, Type::Number, f_ymd<2>},
    {"DOW", 1, 2, 0, Type::Number, f_dow},
    {"CDOW", 1, 1, 0, Type::Char, f_cdow},
    {"CMONTH", 1, 1, 0, Type::Char, f_cmonth},
    {"GOMONTH", 2, 2, 0, Type::Date, f_gomonth},
    {"TTOC", 1, 2, 0, Type::Char, f_ttoc},
    {"TTOD", 1, 1, 0, Type::Date, f_ttod},
    {"DTOT", 1, 1, 0, Type::DateTime, f_dtot},
    {"HOUR", 1, 1, 0, Type::Number, f_hms<0>},
    {"MINUTE", 1, 1, 0, Type::Number, f_hms<1>},
    {"SEC", 1, 1, 0, Type::Number, f_hms<2>},
    {"UPPER", 1, 1, 0, Type::Char, f_upper},
    {"LOWER", 1, 1, 0, Type::Char, f_lower},
    {"PROPER", 1, 1, 0, Type::Char, f_proper},
    {"ALLTRIM", 1, 1, 0, Type::Char, f_trim<true, true>},
    {"TRIM", 1, 1, 0, Type::Char, f_trim<false, true>},
    {"RTRIM", 1, 1, 0, Type::Char, f_trim<false, true>},
    {"LTRIM", 1, 1, 0, Type::Char, f_trim<true, false>},
    {"LEFT", 2, 2, 0, Type::Char, f_left},
    {"RIGHT", 2, 2, 0, Type::Char, f_right},
    {"SUBSTR", 2, 3, 0, Type::Char, f_substr},
    {"STUFF", 4, 4, 0, Type::Char, f_stuff},
    {"PADL", 2, 3, 0, Type::Char, f_pad<0>},
    {"PADR", 2, 3, 0, Type::Char, f_pad<1>},
    {"PADC", 2, 3, 0, Type::Char, f_pad<2>},
    {"SPACE", 1, 1, 0, Type::Char, f_space},
    {"REPLICATE", 2, 2, 0, Type::Char, f_replicate},
    {"STR", 1, 3, 0, Type::Char, f_str},
    {"VAL", 1, 1, 0, Type::Number, f_val},
    {"LEN", 1, 1, 0, Type::Number, f_len},
    {"EMPTY", 1, 1, kNA, Type::Logical, f_empty},
    {"ISBLANK", 1, 1, kNA, Type::Logical, f_isblank},
    {"ISNULL", 1, 1, kNA, Type::Logical, f_isnull},
    {"NVL", 2, 2, kNA, Type::Undefined, f_nvl},
    {"EVL", 2, 2, kNA, Type::Undefined, f_evl},
    {"IIF", 3, 3, kLazy, Type::Undefined, f_iif},
    {"BETWEEN", 3, 3, 0, Type::Logical, f_between},
    {"INLIST", 2, 255, 0, Type::Logical, f_inlist},
    {"MAX", 2, 255, 0, Type::Undefined, f_maxmin<true>},
    {"MIN", 2, 255, 0, Type::Undefined, f_maxmin<false>},
    {"INT", 1, 1, 0, Type::Number, f_int},
    {"ROUND", 2, 2, 0, Type::Number, f_round},
    {"ABS", 1, 1, 0, Type::Undefined, f_abs},
    {"SIGN", 1, 1, 0, Type::Number, f_sign},
    {"CEILING", 1, 1, 0, Type::Number, f_ceiling},
    {"FLOOR", 1, 1, 0, Type::Number, f_floor},
    {"SQRT", 1, 1, 0, Type::Number, f_sqrt},
    {"LOG", 1, 1, 0, Type::Number, f_log<0>},
    {"LOG10", 1, 1, 0, Type::Number, f_log<10>},
    {"EXP", 1, 1, 0, Type::Number, f_exp},
    {"PI", 0, 0, 0, Type::Number, f_pi},
    {"MOD", 2, 2, 0, Type::Number, f_mod},
    {"CHR", 1, 1, 0, Type::Char, f_chr},
    {"ASC", 1, 1, 0, Type::Number, f_asc},
    {"AT", 2, 3, 0, Type::Number, f_at<false, false>},
    {"ATC", 2, 3, 0, Type::Number, f_at<false, true>},
    {"RAT", 2, 3, 0, Type::Number, f_at<true, false>},
    {"OCCURS", 2, 2, 0, Type::Number, f_occurs},
    {"CHRTRAN", 3, 3, 0, Type::Char, f_chrtran},
    {"STRTRAN", 2, 5, 0, Type::Char, f_strtran},
    {"TRANSFORM", 1, 2, 0, Type::Char, f_transform},
    {"TYPE", 1, 1, kNA | kCtx, Type::Char, f_type},
    {"VARTYPE", 1, 2, kNA, Type::Char, f_vartype},
    {"BINTOC", 1, 2, 0, Type::Char, f_bintoc},
};

constexpr int kFunctionCount = int(sizeof kFunctions / sizeof kFunctions[0]);

// True if `full` starts with p, ignoring the case of ASCII letters in p only.
bool prefix_ieq(std::string_view full, std::string_view p) {
  if (p.size() > full.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c >= 'a' && c <= 'z') c -= 32;
    if (c != full[i]) return false;
  }
  return true;
}

}  // namespace

// Full names are tried over the whole table first, so an exact name is never taken for an
// abbreviation of an earlier entry. Shorter texts than four letters must match in full: "STR" is
// found, "SUB" is not, and "DATET" resolves to DATETIME.
int find_function(std::string_view name) {
  for (int i = 0; i < kFunctionCount; ++i)
    if (std::strlen(kFunctions[i].name) == name.size() && prefix_ieq(kFunctions[i].name, name)) return i;
  if (name.size() < 4) return -1;
  for (int i = 0; i < kFunctionCount; ++i)
    if (prefix_ieq(kFunctions[i].name, name)) return i;
  return -1;
}

// The index is not checked, so it must come from a successful find_function(); its -1 has to be
// handled before.
const FnDef& function(int index) { return kFunctions[index]; }

}  // namespace xb::expr_impl
