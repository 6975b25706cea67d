// Internals of the expression language shared by expr.cc (parser and
// evaluator), expr_func.cc (the functions) and expr_text.cc (text, number and
// date helpers). Not for use outside these files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr.h"

namespace xb::expr_impl {

enum class Op : uint8_t {
  Const, Name, Neg, Pos, Not, And, Or, Add, Sub, Mul, Div, Mod, Pow,
  Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Contains, Call,
};

struct Node {
  Op op = Op::Const;
  uint16_t fn = 0;     // Call: index into the function table
  uint16_t nkids = 0;
  uint32_t kid0 = 0;   // first child in Program::kids
  uint32_t aux = 0;    // Const: index into consts; Name: index into names
};

struct Program {
  std::vector<Node> nodes;
  std::vector<uint32_t> kids;
  std::vector<Value> consts;
  uint32_t root = 0;
};

class Machine;
// Computes function node n into out. a[i] are the evaluated arguments
// (n.nkids of them); a lazy function gets nullptr and uses m.arg(n, i).
using FnImpl = void (*)(Machine& m, const Node& n, const Value* const* a, Value& out);

enum FnFlags : uint8_t {
  kLazy = 1,       // evaluates its own arguments (IIF); no null propagation
  kNullAware = 2,  // a .NULL. argument does not make the result .NULL.
  kContext = 4,    // reads the context (not constant)
};

struct FnDef {
  const char* name;
  uint8_t min_args;
  uint8_t max_args;
  uint8_t flags;
  Type null_type;  // type of the .NULL. result when an argument is .NULL.
  FnImpl impl;
};

// Index of a function by its full name or an abbreviation of at least four
// letters (any case); -1 when there is none.
int find_function(std::string_view name);
const FnDef& function(int index);

class Machine {
 public:
  static constexpr int kUnresolved = -100;
  static constexpr int kVariable = -101;

  Machine(const Expr& e, EvalContext& c);

  const Value& eval_node(uint32_t i);
  const Value& arg(const Node& n, int i) { return eval_node(prog.kids[n.kid0 + i]); }
  void rebind() { handles.assign(handles.size(), kUnresolved); }

  const Expr& expr;
  const Program& prog;
  EvalContext& ctx;
  const ExprSettings& settings;
  std::vector<Value> slots;
  std::vector<int> handles;

 private:
  void name(const Node& n, Value& out);
  void call(const Node& n, Value& out);
};

[[noreturn]] void fail(int code, const std::string& msg);

// --- Setting a value in place, keeping the string's capacity.
inline std::string& set_char(Value& v) {
  v.type = Type::Char; v.null = false; v.width = 0; v.dec = -1; v.str.clear();
  return v.str;
}
inline void set_num(Value& v, double d, int dec = -1) {
  v.type = Type::Number; v.null = false; v.num = d; v.dec = dec; v.width = 0; v.str.clear();
}
inline void set_logical(Value& v, bool b) {
  v.type = Type::Logical; v.null = false; v.i64 = b ? 1 : 0; v.width = 0; v.str.clear();
}
inline void set_date(Value& v, int32_t jd) {
  v.type = Type::Date; v.null = false; v.i64 = jd; v.width = 0; v.str.clear();
}
inline void set_datetime(Value& v, int64_t raw) {
  v.type = Type::DateTime; v.null = false; v.i64 = raw; v.width = 0; v.str.clear();
}
inline void set_currency(Value& v, int64_t raw) {
  v.type = Type::Currency; v.null = false; v.i64 = raw; v.width = 0; v.str.clear();
}
inline void set_null(Value& v, Type t) {
  v.type = t; v.null = true; v.i64 = 0; v.num = 0; v.width = 0; v.dec = -1; v.str.clear();
}

// Operator comparison of two values: <0, 0, >0. For texts `exact_eq` is the
// `==` rule (bytes, no padding, only meaningful for 0 / non-0); otherwise
// the session's SET EXACT decides. Throws 9 for incomparable types.
int compare_values(const Value& a, const Value& b, const ExprSettings& s, bool exact_eq);

// --- UTF-8 and code page 1250 (expr_text.cc).
// Decodes the character at s[i] and advances i; an invalid byte b decodes as
// 0x110000 + b.
uint32_t u8_decode(std::string_view s, size_t& i);
void u8_append(std::string& out, uint32_t cp);
// Byte offset just after the first n characters (clamped to the end).
size_t u8_offset(std::string_view s, size_t n);
// Byte of code page 1250 for a character, -1 if the page lacks it.
int cp1250_byte(uint32_t cp);
uint32_t cp1250_char(uint8_t b);
uint32_t upper_char(uint32_t cp);
uint32_t lower_char(uint32_t cp);
void append_upper(std::string& out, std::string_view s);
void append_lower(std::string& out, std::string_view s);
// Text comparison in code page 1250 order. stop_at_right: SET EXACT OFF
// (stop at the end of b); otherwise the shorter side is padded with blanks.
int compare_text(std::string_view a, std::string_view b, bool stop_at_right);
// Throws 1903 when a result would exceed Expr::kMaxString.
void check_length(size_t bytes);

// --- Numbers.
double round_half(double x, int dec);
void append_fixed(std::string& out, double d, int dec, char point);
// STR(n, len, dec) of the family.
void str_number(std::string& out, double n, int64_t len, int64_t dec, char point);
// VAL(): leading blanks, sign, digits, '.' or the session's point, exponent.
double val_text(std::string_view s, char point, int* dec);
void check_finite(double d);

// --- Dates.
void append_dtoc(std::string& out, int32_t jd, const ExprSettings& s);
void append_dtos(std::string& out, int32_t jd);
void append_ttoc(std::string& out, int64_t raw, int form, const ExprSettings& s);
// English names as CMONTH() and CDOW() give them (1 = January, 1 = Sunday).
const char* month_name(int m);
const char* day_name(int dow);
// CTOD(): day, month and year by the session's order; "^yyyy-mm-dd" too.
// 0 for an invalid or empty text.
int32_t date_from_text(std::string_view s, const ExprSettings& st);

// --- TRANSFORM and the default text of a value (PADx of non-text).
void append_default_text(std::string& out, const Value& v, const ExprSettings& s);
void append_transform(std::string& out, const Value& v, std::string_view mask, const ExprSettings& s);

}  // namespace xb::expr_impl
