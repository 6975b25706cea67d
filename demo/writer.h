// The pieces the demo's table writers share: a bulk writer of one table,
// deterministic numbers, document IDs and periods.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "demo/demo.h"
#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/session.h"
#include "engine/value.h"
#include "soubory/dictionary.h"
#include "soubory/oprava.h"
#include "soubory/soubory.h"

namespace ym::demo {

using xb::Value;

// These four shorthands keep literal rows short; each passes its argument on to the matching Value
// factory.
inline Value C(std::string s) { return Value::Char(std::move(s)); }
inline Value N(double d) { return Value::Number(d); }
inline Value L(bool b) { return Value::Logical(b); }
inline Value D(int y, int m, int d) { return Value::DateYmd(y, m, d); }

// Only the bytes A to Z change, so the file name made from a request does not depend on the
// locale.
inline std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The period is year times 100 plus month: any day of March 2024 gives 202403, so periods compare
// in time order as plain integers.
inline int period_of(int32_t jd) {
  int y, m, d;
  xb::ymd_from_julian(jd, &y, &m, &d);
  return y * 100 + m;
}

// Deterministic numbers for the content (xorshift).
struct Rng {
  uint64_t s;
  // The added 1 makes seed 0 start from state 1; from state 0 the shifts in next() would yield
  // nothing but zeros.
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 11);
  }
  // A bound of 0 gives 0 instead of dividing by zero; otherwise the result lies in 0 to n - 1.
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};


// A document ID: the type letter, "_" and nine characters.
inline std::string doc_id(char letter, uint32_t seq) {
  // The number is written in base 36 from the right, over a string prefilled with zeros. For
  // letter A and seq 37 the digits are 1 and 1, giving A_E00000011. A uint32_t needs at most seven
  // such digits, so the eight places always hold it.
  static const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(11, '0');
  s[0] = letter;
  s[1] = '_';
  s[2] = 'E';  // keeps the demo's names apart from those the transfer makes
  for (int i = 10; i >= 3 && seq; --i) {
    s[size_t(i)] = digits[seq % 36];
    seq /= 36;
  }
  return s;
}

// Declared ahead because TableWriter::row takes one by reference; the body of that overload has to
// wait for the full definition below.
struct Row;

// Writes one table of the catalogue in bulk: records are prepared in a
// buffer of kChunk records and appended raw; the tags are built once at
// the end.
class TableWriter {
 public:
  static constexpr uint32_t kChunk = 2048;

  // Creates the table from its catalogue structure, then opens it exclusively. The blank record
  // and record length are read from the open table, so the buffer can be sized only after that.
  TableWriter(const std::string& folder, const char* request) {
    entry_ = soubory::find_entry(request);
    if (!entry_) throw xb::Error(xb::kErrFileNotFound, std::string("No catalogue entry ") + request);
    path_ = folder + "/" + lower(request) + ".dbf";
    xb::create_table(path_, soubory::table_structure(*entry_->set));
    xb::OpenOptions o;
    o.exclusive = true;
    table_ = xb::Table::open(path_, o);
    blank_ = table_->blank_record();
    rl_ = size_t(table_->record_length());
    buf_.assign(rl_ * kChunk, ' ');
  }
  // A copy would hold a cur_ that points into the other writer's buffer.
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // Throws for an unknown name, so the field setters can use the index without checking it.
  int f(const char* name) const {
    int i = table_->field_index(name);
    if (i < 0) throw xb::Error(xb::kErrFieldNotFound, std::string("No field ") + name + " in " + path_, path_);
    return i;
  }

  // Starts a record in the next free slot. A full buffer is flushed here, not in end(), so cur_
  // stays usable after end() until the next begin(). All field setters write through cur_ and need
  // begin() first.
  void begin() {
    if (n_ == kChunk) flush_chunk();
    cur_ = buf_.data() + rl_ * n_;
    std::memcpy(cur_, blank_.data(), rl_);
  }
  // Only this makes the record count; a begin() without it lets the next begin() overwrite the
  // same slot.
  void end() {
    ++n_;
    ++count_;
  }
  // The first byte of a DBF record is its deletion flag. begin() copies the blank record over it,
  // so the mark must come after begin().
  void del() { cur_[0] = '*'; }

  void text(int fi, std::string_view s) {
    const xb::Field& fd = table_->fields()[size_t(fi)];
    bool ascii = true;
    for (char c : s)
      if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
    std::string enc;
    // Encoding comes before the length is measured, because the field length counts bytes as
    // stored. Plain ASCII skips the conversion.
    if (!ascii) {
      enc = table_->encode(s);
      s = enc;
    }
    size_t n = std::min(s.size(), size_t(fd.len));
    char* p = cur_ + fd.offset;
    std::memcpy(p, s.data(), n);
    std::memset(p + n, ' ', size_t(fd.len) - n);
  }
  // A number given as v / 10^vdec.
  void num(int fi, int64_t v, int vdec = 0) {
    const xb::Field& fd = table_->fields()[size_t(fi)];
    // Brings v to the field's own decimals. With vdec 3 and two decimals, 12345 becomes (12345 +
    // 5) / 10 = 1235, printed as 12.35; halves round away from zero.
    for (int d = vdec; d < fd.dec; ++d) v *= 10;
    for (int d = fd.dec; d < vdec; ++d) v = (v >= 0 ? v + 5 : v - 5) / 10;
    char* p = cur_ + fd.offset;
    if (fd.type == 'I') {
      uint32_t u = uint32_t(int32_t(v));
      for (int i = 0; i < 4; ++i) p[i] = char((u >> (8 * i)) & 0xff);
      return;
    }
    char tmp[32];
    int n = 0, i = 0;
    bool neg = v < 0;
    // Subtracting in unsigned arithmetic gives the magnitude even of the lowest int64_t, which has
    // no positive counterpart.
    uint64_t a = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    // Digits are collected last one first, and the loop goes on until one stands before the point.
    // For 5 with two decimals tmp holds 50.0, which reads 0.05 once reversed.
    for (;;) {
      if (fd.dec > 0 && i == fd.dec) tmp[n++] = '.';
      tmp[n++] = char('0' + a % 10);
      a /= 10;
      ++i;
      if (a == 0 && i > fd.dec) break;
    }
    if (neg) tmp[n++] = '-';
    // Tested before the field is touched, so on overflow its bytes stay as they were.
    if (n > fd.len)
      throw xb::Error(xb::kErrNumericOverflow, "Numeric overflow: field " + fd.name + " of " + path_, path_);
    std::memset(p, ' ', size_t(fd.len - n));
    for (int k = 0; k < n; ++k) p[fd.len - 1 - k] = tmp[k];
  }
  void money(int fi, int64_t cents) { num(fi, cents, 2); }
  void date(int fi, int32_t jd) {
    const xb::Field& fd = table_->fields()[size_t(fi)];
    char* p = cur_ + fd.offset;
    // Day number 0 stands for an empty date, stored as eight spaces; others are stored as
    // YYYYMMDD.
    if (jd == 0) {
      std::memset(p, ' ', 8);
      return;
    }
    int y, m, d;
    xb::ymd_from_julian(jd, &y, &m, &d);
    const int parts[8] = {y / 1000, y / 100 % 10, y / 10 % 10, y % 10, m / 10, m % 10, d / 10, d % 10};
    for (int k = 0; k < 8; ++k) p[k] = char('0' + parts[k]);
  }
  void logic(int fi, bool b) { cur_[table_->fields()[size_t(fi)].offset] = b ? 'T' : 'F'; }
  // An empty text leaves the field as begin() copied it from the blank record.
  void memo(int fi, std::string_view s) {
    if (!s.empty()) table_->set_memo(cur_, fi, s);
  }
  // Any value through the table's own conversion (small tables).
  void set(const char* name, const Value& v) { table_->set(cur_, f(name), v); }

  void row(std::initializer_list<std::pair<const char*, Value>> values, bool deleted = false) {
    begin();
    for (const auto& [name, v] : values) set(name, v);
    if (deleted) del();
    end();
  }
  void row(const Row& r);

  uint32_t count() const { return count_; }

  // Writes what is left, closes the table and builds its tags.
  void finish(DemoResult* result) {
    flush_chunk();
    table_->flush();
    table_->close();
    table_.reset();
    build_tags();
    if (result) result->tables.emplace_back(entry_->request, count_);
  }

 private:
  void flush_chunk() {
    if (n_ == 0) return;
    table_->append_raw(buf_.data(), n_);
    n_ = 0;
  }
  void build_tags() {
    if (entry_->index_count == 0) return;
    xb::Session& s = xb::session(kDemoSession);
    xb::UseOptions uo;
    uo.exclusive = true;
    uo.no_index = true;
    // Opened without an index, as the tags are what is being built. The alias is closed on failure
    // too, so that it does not stay open in the shared demo session.
    xb::WorkArea& w = s.use(path_, "DEMO_TAGS", uo);
    try {
      soubory::build_entry_tags(w, *entry_);
    } catch (...) {
      s.close("DEMO_TAGS");
      throw;
    }
    s.close("DEMO_TAGS");
  }

  const soubory::CatalogueEntry* entry_ = nullptr;
  std::string path_;
  std::unique_ptr<xb::Table> table_;
  std::string blank_, buf_;
  size_t rl_ = 0;
  char* cur_ = nullptr;
  uint32_t n_ = 0, count_ = 0;
};

// One row given field by field, deleted or not.
struct Row {
  std::vector<std::pair<const char*, Value>> values;
  bool deleted = false;
};

inline void TableWriter::row(const Row& r) {
  begin();
  for (const auto& [name, v] : r.values) set(name, v);
  if (r.deleted) del();
  end();
}

// A small table written as it stands, row by row.
struct Literal {
  const char* table;
  std::vector<Row> rows;
};

// With no rows this still creates the table and builds its tags.
inline void write_literal(const std::string& dir, const Literal& t, DemoResult* res) {
  TableWriter w(dir, t.table);
  for (const Row& r : t.rows) w.row(r);
  w.finish(res);
}

}  // namespace ym::demo
