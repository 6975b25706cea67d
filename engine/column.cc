// Typed field access on record buffers.
#include "engine/column.h"

#include "engine/error.h"
#include "engine/tableops.h"

namespace xb {

// The Column returned keeps a pointer to the table, so the table must outlive it.
Column Column::required(const Table& table, const char* name) {
  Column c(table, name);
  if (!c.there()) throw Error(kErrFieldNotFound, std::string("Field '") + name + "' is not found.", table.path());
  return c;
}

// After leading blanks, only a minus, digits and a point may follow up to the last byte; a plus
// sign, a comma or trailing blanks after a number give false.
bool read_number_text(const char* p, int len, double* out) {
  // The digits make an exact whole number, and one division by an exact
  // power of ten rounds as reading the text does.
  static constexpr double kTens[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                                     1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  const char* end = p + len;
  while (p < end && *p == ' ') ++p;
  const bool neg = p < end && *p == '-';
  if (neg) ++p;
  int64_t v = 0;
  int digits = 0, decimals = 0;
  while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0'), ++digits;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0'), ++digits, ++decimals;
  }
  // At most 15 digits keep v below 2^53, so its double is exact: "-12.50" gives v 1250, decimals 2
  // and the result -12.5. Zero skips the sign, so "-0.00" reads as 0.0, not negative zero.
  if (p == end && digits > 0 && digits <= 15) {
    *out = v == 0 ? 0.0 : (neg ? -double(v) : double(v)) / kTens[decimals];
    return true;
  }
  if (digits == 0 && !neg && p == end) {  // blank
    *out = 0;
    return true;
  }
  return false;
}

double Column::num(const char* rec) const {
  if (i_ < 0) return 0;
  const Field& f = t_->fields()[size_t(i_)];
  double d = 0;
  // The width limit of 18 keeps v within int64_t and decimals within kTens. A nullable field goes
  // through get, which checks its null flag.
  if ((f.type == 'N' || f.type == 'F') && f.null_bit < 0 && f.len <= 18 && read_number_text(rec + f.offset, f.len, &d))
    return d;
  Value v = t_->get(rec, i_);
  return v.is_number() ? v.as_double() : 0;
}

std::string Column::text(const char* rec) const {
  if (i_ < 0) return {};
  Value v = t_->get(rec, i_);
  return v.is_char() ? v.str : std::string();
}

char Column::first(const char* rec) const {
  if (i_ < 0) return 0;
  const Field& f = t_->fields()[size_t(i_)];
  if (f.type == 'C' && f.len > 0) return rec[f.offset];
  const std::string s = text(rec);
  return s.empty() ? char(0) : s[0];
}

bool Column::flag(const char* rec) const {
  if (i_ < 0) return false;
  const Field& f = t_->fields()[size_t(i_)];
  if (f.type == 'L' && f.null_bit < 0) {
    const char c = rec[f.offset];
    return c == 'T' || c == 't' || c == 'Y' || c == 'y';
  }
  Value v = t_->get(rec, i_);
  return v.type == Type::Logical ? v.logical() : v.is_number() && v.as_double() != 0;
}

// Blanks are trimmed from the stored side alone: " AB  " matches "AB", but an s with outer blanks
// never matches. A missing field matches only the empty text.
bool Column::is(const char* rec, std::string_view s) const {
  if (i_ < 0) return s.empty();
  const Field& f = t_->fields()[size_t(i_)];
  std::string stored;
  std::string_view v;
  if (f.type == 'C' && f.null_bit < 0) {
    // Every code page keeps ASCII as it is: the stored bytes are the text's.
    v = std::string_view(rec + f.offset, size_t(f.len));
  } else {
    stored = text(rec);
    v = stored;
  }
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  return v == s;
}

bool Column::blank(const char* rec) const {
  if (i_ < 0) return true;
  const Field& f = t_->fields()[size_t(i_)];
  // NUL bytes count as blank here too.
  if (f.type == 'C') {
    for (int k = 0; k < f.len; ++k)
      if (rec[f.offset + k] != ' ' && rec[f.offset + k] != '\0') return false;
    return true;
  }
  return t_->get(rec, i_).is_empty();
}

void Column::set(char* rec, const Value& v) const {
  // Table::set is not const because a memo value goes on to the table's memo file, hence the cast.
  // Other values change only rec, which the caller must still write to the table.
  if (i_ >= 0) const_cast<Table*>(t_)->set(rec, i_, convert_for_field(v, t_->fields()[size_t(i_)]));
}

}  // namespace xb
