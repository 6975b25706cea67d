// Application-wide variables and the family's saved-variables format.
//
// VarRegistry holds named xBase values and arrays, names compared without
// regard to ASCII letter case. It is not thread-safe: the run is one line of
// calls, and whoever hands work to another thread hands the registry's use
// with it.
//
// save_mem / restore_mem write and read the bytes of a saved-variables file
// (the ".MEM" form of the family: ICESTY.CFG, LOGIN.CFG, TISKW.CFG, ZAL.CFG,
// and the same bytes inside a memo field). The layout is in
// engine/doc/memvars.md. Text in the bytes is code page 1250.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/value.h"

namespace xb {

// "Memory variable file is invalid."
constexpr int kErrMemFileInvalid = 55;
// "Invalid subscript reference."
constexpr int kErrBadSubscript = 31;

// Array variable: one dimension (cols == 0) or two. Elements are Values in
// row order; indexes given to the accessors are 1-based, as in the language.
struct VarArray {
  int rows = 0;
  int cols = 0;
  std::vector<Value> items;

  size_t size() const { return items.size(); }
  // at(row, col) of a two-dimensional array; at(n) is the n-th element in
  // row order of either kind (as one subscript is in the language); at(n, 1)
  // of a one-dimensional array is its n-th element. Out of range throws
  // Error 31 ("Invalid subscript reference").
  Value& at(int row, int col = 0);
  const Value& at(int row, int col = 0) const;
};

// Largest array the registry and the files accept (the family's limit).
constexpr int kMaxArrayElements = 65000;

class VarRegistry {
 public:
  bool exists(std::string_view name) const;
  bool is_array(std::string_view name) const;
  // TYPE() of the name: 'U' when undefined; an array answers the type of its
  // first element, as the family's TYPE() does.
  char type(std::string_view name) const;

  // The value of a plain variable; nullptr when undefined or an array. This
  // is the look-up the expression language uses.
  const Value* find(std::string_view name) const;
  // As find, but an undefined name throws Error 12 naming it.
  const Value& get(std::string_view name) const;
  // Creates or replaces (an array of that name too). The name's first
  // spelling is kept for saving.
  void set(std::string_view name, Value v);
  // Removes the variable; an unknown name is no error.
  void release(std::string_view name);
  // Removes every variable whose name matches the skeleton (* and ?), or
  // with except every one that does not.
  void release_like(std::string_view skeleton, bool except = false);
  void clear() { vars_.clear(); }

  // DIMENSION: creates the array or resizes it keeping elements in row
  // order; new elements are .F. A plain variable of the name becomes an
  // array of .F. Throws Error 31 for sizes out of range (rows < 1, cols < 0,
  // more than kMaxArrayElements elements).
  VarArray& dimension(std::string_view name, int rows, int cols = 0);
  VarArray* array(std::string_view name);
  const VarArray* array(std::string_view name) const;
  // Stores a whole array under the name (replacing whatever was there).
  void set_array(std::string_view name, VarArray a);

  // Typed accessors: the value when defined with that type, else fallback.
  std::string get_str(std::string_view name, std::string fallback = {}) const;
  double get_num(std::string_view name, double fallback = 0) const;
  bool get_bool(std::string_view name, bool fallback = false) const;
  int32_t get_date(std::string_view name, int32_t fallback = 0) const;

  // Names as first spelled, in the order of their upper-case forms.
  std::vector<std::string> names() const;
  size_t size() const { return vars_.size(); }

 private:
  struct Var {
    std::string name;  // as first given
    bool is_array = false;
    Value value;
    VarArray arr;
  };
  const Var* lookup(std::string_view name) const;
  Var* lookup(std::string_view name);
  Var& slot(std::string_view name);

  std::map<std::string, Var> vars_;  // key: upper-case name
};

// The process-wide registry of application-wide variables.
VarRegistry& app_vars();

// LIKE of the family on names: * any run, ? any one character, no case.
bool name_like(std::string_view skeleton, std::string_view name);

// SAVE TO: the bytes of every variable whose name matches the skeleton (all
// for "*"), or with except every one that does not. Names longer than ten
// characters are cut to ten, as the format has room for no more.
std::string save_mem(const VarRegistry& vars, std::string_view skeleton = "*", bool except = false);
// Writes save_mem's bytes to path crash-safely: aside, synced, renamed over.
void save_mem_file(const VarRegistry& vars, const std::string& path, std::string_view skeleton = "*",
                   bool except = false);

// RESTORE FROM: parses the whole block first (a damaged block changes
// nothing and throws Error 55 naming source and offset), then sets every
// variable it holds. additive keeps the variables the block does not hold,
// as RESTORE ... ADDITIVE; without it every variable is released first.
// Returns the number of variables restored.
int restore_mem(VarRegistry& vars, std::string_view bytes, bool additive = true,
                const std::string& source = {});
// Reads the file (Error 1 when missing) and restores it.
int restore_mem_file(VarRegistry& vars, const std::string& path, bool additive = true);

}  // namespace xb
