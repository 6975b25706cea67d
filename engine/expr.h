// The expression language of the engine: index keys, filters, seek values.
//
// Expr::parse turns a text into an immutable tree; parse errors (syntax,
// unknown function, wrong argument count) are thrown there, so a text can be
// checked without any table. Evaluation runs over an abstract EvalContext
// that gives fields of the current record, application-wide variables,
// work-area state and the session settings.
//
// Threads: an Expr is immutable and may be evaluated by many threads at once,
// each with its own context. An Evaluator binds one Expr to one context; it
// caches field handles and keeps one value slot per node, so repeated
// evaluation (index keys over millions of records) does not allocate once the
// slots have grown. An Evaluator is used by one thread at a time.
//
// Errors are xb::Error with the family's numbers: 10 syntax, 9 operand type
// mismatch, 11 invalid function argument, 12 variable not found, 13 alias
// not found, 1 function not found (the family looks for a program file of
// that name), 39 numeric overflow, 1307 division by zero, 1903 string too
// long. See engine/doc/expressions.md for the language as implemented.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/value.h"

namespace xb {

// Session settings that change how expressions evaluate.
struct ExprSettings {
  enum class DateOrder { DMY, MDY, YMD };
  // SET DATE: the program works with day.month.year and a four-digit year.
  DateOrder date_order = DateOrder::DMY;
  char date_sep = '.';
  bool century = true;
  // SET EXACT: off makes `=` stop at the end of the right operand.
  bool exact = false;
  // SET POINT / SET SEPARATOR: used by STR, TRANSFORM and read by VAL.
  char point = ',';
  char separator = ' ';
  // SET DECIMALS: decimals shown for computed numbers (division).
  int decimals = 2;
  // SET HOURS: 24 or 12 (then TTOC adds AM/PM).
  bool hours24 = true;
};

// Work-area state asked by RECNO(), RECCOUNT(), EOF(), BOF(), DELETED(),
// FOUND().
enum class AreaInfo { Recno, Reccount, Eof, Bof, Deleted, Found };

// What an expression reads from its surroundings.
class EvalContext {
 public:
  static constexpr int kNoField = -1;  // the area has no such field
  static constexpr int kNoAlias = -2;  // no open area has that alias

  virtual ~EvalContext() = default;

  // Resolves field `name` of the work area `alias` ("" = current area) to a
  // handle >= 0, or kNoField / kNoAlias. Names come as written (any case).
  // An Evaluator asks once and reads by handle from then on, so a handle
  // must stay valid while the areas stay as they are (see Evaluator::rebind).
  virtual int find_field(std::string_view alias, std::string_view name) = 0;
  // The field's value in the current record of its area. Assign into *out
  // (its string keeps its capacity: no allocation per record).
  virtual void read_field(int handle, Value* out) = 0;
  // Application-wide variable by name (case-insensitive); false if not
  // defined.
  virtual bool variable(std::string_view name, Value* out) {
    (void)name; (void)out;
    return false;
  }
  // Work-area state; alias "" is the current area, a number in text is a
  // work-area number. Logical answers are 0/1. Throw Error 13 for an unknown
  // alias.
  virtual int64_t area_info(AreaInfo what, std::string_view alias) = 0;
  virtual const ExprSettings& settings() const;
  // Local date and time now, in Value::DateTime's i64 form.
  virtual int64_t now() const;
};

// A name read by an expression. `memvar` when written as m.name / m->name;
// an unqualified name is a field of the current area, or else a variable.
struct ExprName {
  std::string alias;  // "" when unqualified
  std::string name;   // as written
  bool memvar = false;
};

namespace expr_impl { struct Program; class Machine; class Parser; }

class Expr {
 public:
  static constexpr int kErrDivByZero = 1307;
  static constexpr int kErrStringTooLong = 1903;
  static constexpr int kErrFunctionNotFound = 1;
  // Longest text an expression builds (the family's limit).
  static constexpr size_t kMaxString = 16777184;

  // Parses `text`; throws Error (10 syntax, 1 unknown function, 11 argument
  // count) with the offending position in the message.
  static std::shared_ptr<const Expr> parse(std::string_view text);
  // True when `text` parses; otherwise false and, when given, *why is set.
  static bool valid(std::string_view text, std::string* why = nullptr, int* code = nullptr);

  // Evaluates once with a fresh binding (convenient, not the fast path).
  Value eval(EvalContext& ctx) const;

  // Result type and, for text, its width in characters, evaluated over the
  // context's current record; the index layer positions the context on a
  // blank record first (as the family sizes a key). Errors as eval().
  struct Shape {
    Type type = Type::Undefined;
    size_t width = 0;
  };
  Shape shape(EvalContext& blank_record) const;

  const std::string& text() const { return text_; }
  // Every name the expression reads, in order of first appearance.
  const std::vector<ExprName>& names() const { return names_; }
  // No names and nothing from the context (DATE(), RECNO(), ...).
  bool is_constant() const { return constant_; }
  // The parse tree in prefix form, for checking what a built text means:
  // (AND (EQ name:F const:N:1) ...), functions by their full names.
  std::string tree() const;

  ~Expr();
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;

 private:
  Expr();
  friend class expr_impl::Machine;
  friend class expr_impl::Parser;
  friend class Evaluator;
  std::string text_;
  std::vector<ExprName> names_;
  bool constant_ = true;
  std::unique_ptr<expr_impl::Program> prog_;
};

// One Expr bound to one context, for repeated evaluation.
class Evaluator {
 public:
  Evaluator(std::shared_ptr<const Expr> expr, EvalContext& ctx);
  ~Evaluator();
  Evaluator(Evaluator&&) noexcept;
  Evaluator& operator=(Evaluator&&) noexcept;

  // Evaluates over the context's current record. The reference stays valid
  // until the next eval() or the Evaluator's end.
  const Value& eval();
  // Forgets the cached field handles (after areas were opened or closed).
  void rebind();
  const Expr& expr() const { return *expr_; }

 private:
  std::shared_ptr<const Expr> expr_;
  std::unique_ptr<expr_impl::Machine> m_;
};

// Characters of a UTF-8 text (an invalid byte counts as one character); for
// the texts of the supported code pages this is the width in bytes on disk.
size_t char_count(std::string_view utf8);

// Compares two texts in the byte order of code page 1250 (the order of index
// keys), without padding: <0, 0, >0.
int compare_cp1250(std::string_view a, std::string_view b);

}  // namespace xb
