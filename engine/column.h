// A typed field of a table, read and written by name on record buffers.
//
// Steps that scan a table record by record name their fields once and read
// them from each buffer: a number written in an N or F field is taken from
// its digits without building a Value; everything else goes through the
// table's get/set with the field's conversion. A field the table lacks reads
// blank (0, "", false) and is not written, so one scan serves tables of an
// older structure too.
#pragma once

#include <string>
#include <string_view>

#include "engine/dbf.h"
#include "engine/value.h"

namespace xb {

class Column {
 public:
  Column() = default;
  Column(const Table& table, const char* name) : t_(&table), i_(table.field_index(name)) {}
  // The field of the table; Error 47 (field not found) when it lacks it.
  static Column required(const Table& table, const char* name);

  bool there() const { return i_ >= 0; }
  int index() const { return i_; }

  // The number (0 for a blank field, for a field that holds no number and
  // for a field the table lacks).
  double num(const char* rec) const;
  // The text of a character field ("" otherwise), as the table stores it.
  std::string text(const char* rec) const;
  // The first byte of a character field (0 when empty or missing).
  char first(const char* rec) const;
  // A logical field's value; a number counts as true when not 0.
  bool flag(const char* rec) const;
  // Whether text(rec) without its leading and trailing blanks is the ASCII
  // text s.
  bool is(const char* rec, std::string_view s) const;
  Value value(const char* rec) const { return i_ < 0 ? Value() : t_->get(rec, i_); }
  // Blank in the file: a character field of blanks, an empty value otherwise.
  bool blank(const char* rec) const;
  // Writes v converted for the field (nothing when the table lacks it).
  void set(char* rec, const Value& v) const;

 private:
  const Table* t_ = nullptr;
  int i_ = -1;
};

// The number written in an N or F field's bytes (blanks, a sign, digits, a
// point): true with *out set when the bytes are such a number of at most 15
// digits (or blank: 0), false when the field must be read through its Value.
bool read_number_text(const char* p, int len, double* out);

}  // namespace xb
