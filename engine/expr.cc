// Parser and evaluator of the expression language.
//
// The parser is recursive descent over a small lexer; the tree is a flat
// vector of nodes whose children are indices. The evaluator walks the tree
// recursively, writing each node's result into that node's own slot, so
// strings keep their capacity from one record to the next. Both the parser's
// nesting and the tree's depth are bounded (kMaxDepth), so no input can
// exhaust the stack.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

#include "engine/expr_impl.h"

namespace xb {

using namespace expr_impl;

namespace {

// Limits two separate counts: the parser's own recursion (nest_) and the height of the finished
// tree (depth_), which the evaluator recurses through.
constexpr int kMaxDepth = 200;

// A function-local static, so the reference handed out by EvalContext::settings() stays valid
// after the call.
const ExprSettings& default_settings() {
  static const ExprSettings s;
  return s;
}

// Folds only the ASCII letters; accented letters in any code page must match byte for byte.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class Tok { End, Value, Name, Func, LParen, RParen, Comma, Op };
enum class OpCode { Plus, Minus, Star, Slash, Percent, Pow, Eq, EqEq, Ne, Lt, Le, Gt, Ge, Dollar, And, Or, Not };

// A fresh Token is an End token, so next() can simply return when the text runs out. The alias
// stays empty for an unqualified name.
struct Token {
  Tok kind = Tok::End;
  size_t pos = 0;
  OpCode op = OpCode::Plus;
  Value value;
  std::string alias, name;
  bool memvar = false;
};

}  // namespace

namespace expr_impl {

// Works with one token of lookahead: each parse_ method starts with tok_ on its first token and
// leaves it on the first token it did not use. From loosest to tightest the levels are or, and,
// not, comparison and $, + -, %, * /, power, sign. Each binary level loops, so equal operators
// group from the left.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::shared_ptr<const Expr> run() {
    auto e = std::shared_ptr<Expr>(new Expr());
    e_ = e.get();
    e->text_ = std::string(s_);
    e->prog_ = std::make_unique<Program>();
    p_ = e->prog_.get();
    next();
    // Blank text is refused here, with a clearer message than parse_primary() would give.
    if (tok_.kind == Tok::End) error("Missing expression");
    uint32_t root = parse_or();
    // parse_or() stops at the first token it cannot use, so without this check "1 2" would pass as
    // 1.
    if (tok_.kind != Tok::End) error("Unexpected text");
    p_->root = root;
    return e;
  }

 private:
  // Without a position the current token's start is reported. Positions are shown counting from 1,
  // and the quoted text is cut at 200 bytes.
  [[noreturn]] void error(const std::string& what, size_t pos = std::string::npos) {
    if (pos == std::string::npos) pos = tok_.pos;
    fail(kErrSyntax, "Syntax error: " + what + " at position " + std::to_string(pos + 1) + " of \"" +
                         std::string(s_.substr(0, 200)) + "\"");
  }

  // --- Lexer ---------------------------------------------------------------

  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }

  // A word between dots at s_[at] ('.' at at): its length to the closing dot
  // when it is one of the dotted keywords, 0 otherwise.
  size_t dotted_keyword(size_t at, std::string_view* word) const {
    // For ".T." at 0, j stops at 2, the word is "T" and the result is 3, both dots included.
    size_t j = at + 1;
    while (j < s_.size() && ident_char(s_[j])) ++j;
    if (j >= s_.size() || s_[j] != '.') return 0;
    std::string_view w = s_.substr(at + 1, j - at - 1);
    static const char* const kWords[] = {"T", "F", "Y", "N", "NULL", "AND", "OR", "NOT"};
    for (const char* k : kWords)
      if (ieq(w, k)) { *word = w; return j + 1 - at; }
    return 0;
  }

  void next() {
    // After an operand a '$' is the operator, never a currency literal.
    bool after_operand = tok_.kind == Tok::Value || tok_.kind == Tok::Name || tok_.kind == Tok::RParen;
    skip_blanks();
    // The previous token is gone from here on, which is why after_operand is worked out first.
    tok_ = Token();
    // Set before the end test, so an error at the end of the text points just past its last
    // character.
    tok_.pos = i_;
    if (i_ >= s_.size()) return;
    char c = s_[i_];
    if (is_digit(c) || (c == '.' && i_ + 1 < s_.size() && is_digit(s_[i_ + 1]))) return lex_number(false);
    if (c == '.') {
      std::string_view w;
      size_t n = dotted_keyword(i_, &w);
      if (n == 0) error("Unexpected '.'");
      i_ += n;
      if (ieq(w, "AND")) return op(OpCode::And);
      if (ieq(w, "OR")) return op(OpCode::Or);
      if (ieq(w, "NOT")) return op(OpCode::Not);
      tok_.kind = Tok::Value;
      // A written .NULL. is typed Logical, and eval_node() relies on that to let it take the other
      // operand's type.
      if (ieq(w, "NULL")) tok_.value = Value::Null(Type::Logical);
      else tok_.value = Value::Logical(ieq(w, "T") || ieq(w, "Y"));
      return;
    }
    // There are no escapes: the text runs to the first closing mark, so a quote can only appear
    // inside a string delimited by another kind.
    if (c == '\'' || c == '"' || c == '[') {
      char close = c == '[' ? ']' : c;
      size_t e = s_.find(close, i_ + 1);
      if (e == std::string_view::npos) error("Unterminated string");
      tok_.kind = Tok::Value;
      tok_.value = Value::Char(std::string(s_.substr(i_ + 1, e - i_ - 1)));
      check_length(tok_.value.str.size());
      i_ = e + 1;
      return;
    }
    if (c == '{') return lex_date();
    if (ident_start(c)) return lex_name();
    // At the start of an operand "$12.5" is a currency literal, while in "name $5" the dollar is
    // the operator.
    if (c == '$' && !after_operand && i_ + 1 < s_.size() && (is_digit(s_[i_ + 1]) || s_[i_ + 1] == '.')) {
      ++i_;
      return lex_number(true);
    }
    // Moves past c first, so that peek() looks at the second character of a two-character
    // operator; the final error steps back by one.
    ++i_;
    auto peek = [&](char x) {
      if (i_ < s_.size() && s_[i_] == x) { ++i_; return true; }
      return false;
    };
    switch (c) {
      case '(': tok_.kind = Tok::LParen; return;
      case ')': tok_.kind = Tok::RParen; return;
      case ',': tok_.kind = Tok::Comma; return;
      case '+': return op(OpCode::Plus);
      case '-': return op(OpCode::Minus);
      case '*': return op(peek('*') ? OpCode::Pow : OpCode::Star);
      case '^': return op(OpCode::Pow);
      case '/': return op(OpCode::Slash);
      case '%': return op(OpCode::Percent);
      case '$': return op(OpCode::Dollar);
      case '#': return op(OpCode::Ne);
      case '=': return op(peek('=') ? OpCode::EqEq : OpCode::Eq);
      case '!': return op(peek('=') ? OpCode::Ne : OpCode::Not);
      case '<':
        // Tested before '=' and the plain form, since otherwise "<>" would be read as a less-than
        // followed by a stray '>'.
        if (peek('>')) return op(OpCode::Ne);
        return op(peek('=') ? OpCode::Le : OpCode::Lt);
      case '>': return op(peek('=') ? OpCode::Ge : OpCode::Gt);
      default: break;
    }
    error("Unexpected character", i_ - 1);
  }

  void op(OpCode o) {
    tok_.kind = Tok::Op;
    tok_.op = o;
  }

  void lex_number(bool currency) {
    size_t b = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    int dec = 0;
    // The point belongs to the number when a digit follows. In "1.and.x" it opens the keyword
    // instead, so the branch below leaves it for the next token.
    if (i_ + 1 < s_.size() && s_[i_] == '.' && is_digit(s_[i_ + 1])) {
      ++i_;
      while (i_ < s_.size() && is_digit(s_[i_])) { ++i_; ++dec; }
    } else if (i_ < s_.size() && s_[i_] == '.' && dotted_keyword_at(i_) == 0) {
      ++i_;  // "1." is a number with no decimals
    }
    // The exponent is taken only when digits follow it. Otherwise the 'e' stays unread and the
    // last check of this method rejects it. An exponent does not change dec: 1.25e3 keeps 2
    // decimals.
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      size_t k = i_ + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < s_.size() && is_digit(s_[k])) {
        i_ = k;
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
      }
    }
    std::string_view t = s_.substr(b, i_ - b);
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars leaves v alone when out of range and does not tell which way. The exponent's sign
    // decides: 1e-400 becomes 0, 1e400 is an overflow.
    if (r.ec == std::errc::result_out_of_range) {
      size_t e = t.find_first_of("eE");
      if (e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-') v = 0;
      else fail(kErrNumericOverflow, "Numeric overflow. Data was lost.");
    }
    tok_.kind = Tok::Value;
    if (currency) {
      check_finite(v);
      // Currency is kept as a 64-bit count of ten-thousandths, so $1.5 is 15000. This bound keeps
      // the product below within what llround can return.
      if (std::fabs(v) > 922337203685477.0) fail(kErrNumericOverflow, "Numeric overflow. Data was lost.");
      tok_.value = Value::Currency(std::llround(v * 10000));
    } else {
      tok_.value = Value::Number(v, std::min(dec, 18));
    }
    // Stops "12abc" from being read as a number followed by a name.
    if (i_ < s_.size() && ident_start(s_[i_])) error("Unexpected text after a number", i_);
  }

  size_t dotted_keyword_at(size_t at) const {
    std::string_view w;
    return dotted_keyword(at, &w);
  }

  void lex_date() {
    size_t e = s_.find('}', i_);
    if (e == std::string_view::npos) error("Unterminated date");
    std::string_view in = s_.substr(i_ + 1, e - i_ - 1);
    size_t at = i_;
    i_ = e + 1;
    tok_.kind = Tok::Value;
    size_t k = 0;
    while (k < in.size() && in[k] == ' ') ++k;
    // Skipping the blanks first lets "{ ^2024-01-05}" count as the strict form.
    if (k == in.size() || in[k] != '^') {
      // Only the empty forms are accepted without the strict '^'.
      bool has_colon = false;
      for (char c : in) {
        if (c == ':') has_colon = true;
        else if (c != ' ' && c != '/' && c != '.' && c != '-') error("Ambiguous date (use {^yyyy-mm-dd})", at);
      }
      // Day number 0 stands for the empty date. Only a colon tells the two empty forms apart: {//}
      // is a date, {:} a datetime.
      tok_.value = has_colon ? Value::DateTime(0, 0) : Value::Date(0);
      return;
    }
    ++k;
    int part[6] = {0, 0, 0, 0, 0, 0};
    int n = 0;
    // Reads at most maxdig digits into part[idx] and reports whether there was at least one. The
    // limit also keeps the sum far from int overflow.
    auto number = [&](int idx, int maxdig) {
      int d = 0;
      while (k < in.size() && is_digit(in[k]) && d < maxdig) { part[idx] = part[idx] * 10 + (in[k] - '0'); ++k; ++d; }
      return d > 0;
    };
    if (!number(0, 4)) error("Invalid date", at);
    for (n = 1; n < 3; ++n) {
      if (k < in.size() && (in[k] == '-' || in[k] == '/' || in[k] == '.')) ++k;
      else error("Invalid date", at);
      if (!number(n, 2)) error("Invalid date", at);
    }
    // Checked before the conversion, so that a day such as 30 February is an error and does not
    // turn into some day number.
    if (!valid_ymd(part[0], part[1], part[2])) error("Invalid date", at);
    int32_t jd = julian_from_ymd(part[0], part[1], part[2]);
    while (k < in.size() && (in[k] == ' ' || in[k] == ',' || in[k] == 'T' || in[k] == 't')) ++k;
    // With nothing after the day the literal is a Date; any time part makes it a DateTime.
    if (k == in.size()) { tok_.value = Value::Date(jd); return; }
    if (!number(3, 2)) error("Invalid datetime", at);
    // Minutes and seconds are optional and stay 0 when left out, so "2 PM" is a complete time.
    for (n = 4; n < 6 && k < in.size() && in[k] == ':'; ++n) {
      ++k;
      if (!number(n, 2)) error("Invalid datetime", at);
    }
    while (k < in.size() && in[k] == ' ') ++k;
    if (k + 1 < in.size() + 1 && k < in.size()) {
      // Twelve-hour times become 24-hour ones: 12 AM gives 0, 2 PM gives 14 and 12 PM stays 12. An
      // hour above 12 with either mark is an error.
      std::string_view ap = in.substr(k);
      while (!ap.empty() && ap.back() == ' ') ap.remove_suffix(1);
      if (ieq(ap, "AM") || ieq(ap, "A")) { if (part[3] == 12) part[3] = 0; else if (part[3] > 12) error("Invalid datetime", at); }
      else if (ieq(ap, "PM") || ieq(ap, "P")) { if (part[3] < 12) part[3] += 12; else if (part[3] > 12) error("Invalid datetime", at); }
      else if (!ap.empty()) error("Invalid datetime", at);
    }
    // The digit limits alone would let through hours up to 99 and minutes or seconds up to 99.
    if (part[3] > 23 || part[4] > 59 || part[5] > 59) error("Invalid datetime", at);
    // 14:30:05 is 50400 + 1800 + 5 = 52205 seconds, passed on as 52205000 milliseconds after
    // midnight.
    tok_.value = Value::DateTime(jd, (int64_t(part[3]) * 3600 + part[4] * 60 + part[5]) * 1000);
  }

  // The bare words AND, OR, NOT and NULL are taken as keywords before any name. A field called one
  // of these can still be reached behind an alias, as in t->not.
  void lex_name() {
    size_t b = i_;
    while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
    std::string_view w = s_.substr(b, i_ - b);
    if (ieq(w, "AND")) return op(OpCode::And);
    if (ieq(w, "OR")) return op(OpCode::Or);
    if (ieq(w, "NOT")) return op(OpCode::Not);
    if (ieq(w, "NULL")) { tok_.kind = Tok::Value; tok_.value = Value::Null(Type::Logical); return; }
    // alias.name (but not "x.and.y") and alias->name
    size_t save = i_;
    std::string_view name;
    bool qualified = false;
    if (i_ + 1 < s_.size() && s_[i_] == '.' && ident_start(s_[i_ + 1]) && dotted_keyword_at(i_) == 0) {
      ++i_;
      qualified = true;
    } else {
      // Blanks are allowed around "->" but not around the dot. When no arrow follows, i_ goes back
      // to the end of the word.
      skip_blanks();
      if (i_ + 1 < s_.size() && s_[i_] == '-' && s_[i_ + 1] == '>') {
        i_ += 2;
        skip_blanks();
        if (i_ >= s_.size() || !ident_start(s_[i_])) error("Missing field name after '->'", i_);
        qualified = true;
      } else {
        i_ = save;
      }
    }
    if (qualified) {
      size_t nb = i_;
      while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
      name = s_.substr(nb, i_ - nb);
      // A second dot is refused as in a.b.c, but "a.b.and.c" passes because its dot opens a
      // keyword.
      if (i_ + 1 < s_.size() && s_[i_] == '.' && ident_start(s_[i_ + 1]) && dotted_keyword_at(i_) == 0)
        error("Object references are not supported", i_);
      tok_.kind = Tok::Name;
      tok_.alias = std::string(w);
      tok_.name = std::string(name);
      // An "m." or "m->" prefix marks a variable, and Machine::name() then skips the search for a
      // field of that name.
      tok_.memvar = ieq(w, "M");
      return;
    }
    // Looks past blanks for '(' so that "LEN (x)" is a call too, then puts i_ back; the
    // parenthesis stays a token of its own, which parse_call() steps over.
    size_t after = i_;
    skip_blanks();
    bool call = i_ < s_.size() && s_[i_] == '(';
    i_ = after;
    tok_.kind = call ? Tok::Func : Tok::Name;
    tok_.name = std::string(w);
  }

  // --- Tree ----------------------------------------------------------------

  uint32_t add(Op o, std::initializer_list<uint32_t> kids, uint32_t aux = 0, uint16_t fn = 0) {
    return add_v(o, std::vector<uint32_t>(kids), aux, fn);
  }

  // Appends a node whose children are already in the tree, so a child's index is always lower than
  // its parent's. The children's indices lie side by side in p_->kids from kid0.
  uint32_t add_v(Op o, const std::vector<uint32_t>& kids, uint32_t aux, uint16_t fn) {
    Node n;
    n.op = o;
    n.fn = fn;
    n.aux = aux;
    n.nkids = uint16_t(kids.size());
    // Must be read before the loop below adds the children, as it is the place of the first one.
    n.kid0 = uint32_t(p_->kids.size());
    int d = 0;
    for (uint32_t k : kids) {
      p_->kids.push_back(k);
      d = std::max(d, int(depth_[k]));
    }
    // A long chain grows the tree without any parser recursion, so Nest cannot catch it. A
    // constant has depth 1 and each further "+1" adds one: 200 terms fit and the 201st fails.
    if (d + 1 > kMaxDepth) error("Expression is too complex");
    p_->nodes.push_back(n);
    // Kept in step with p_->nodes, so that depth_[k] is the depth of node k.
    depth_.push_back(uint16_t(d + 1));
    return uint32_t(p_->nodes.size() - 1);
  }

  // The value goes into the constant table and the node holds only its index in aux.
  uint32_t constant(Value v) {
    p_->consts.push_back(std::move(v));
    return add(Op::Const, {}, uint32_t(p_->consts.size() - 1));
  }

  // Counts the open recursive calls for as long as it lives. Each way back into the parser needs
  // one: parentheses through parse_or(), repeated NOT or signs, and calls. A nested call uses two
  // levels, one in parse_call() and one in parse_or() for its argument.
  struct Nest {
    Parser* p;
    explicit Nest(Parser* pp) : p(pp) {
      if (++p->nest_ > kMaxDepth) p->error("Expression is too complex");
    }
    ~Nest() { --p->nest_; }
  };

  bool is_op(OpCode o) const { return tok_.kind == Tok::Op && tok_.op == o; }

  uint32_t parse_or() {
    Nest guard(this);
    uint32_t l = parse_and();
    while (is_op(OpCode::Or)) {
      next();
      l = add(Op::Or, {l, parse_and()});
    }
    return l;
  }

  uint32_t parse_and() {
    uint32_t l = parse_not();
    while (is_op(OpCode::And)) {
      next();
      l = add(Op::And, {l, parse_not()});
    }
    return l;
  }

  // NOT takes in a whole comparison: NOT a = b means NOT (a = b).
  uint32_t parse_not() {
    if (is_op(OpCode::Not)) {
      Nest guard(this);
      next();
      return add(Op::Not, {parse_not()});
    }
    return parse_cmp();
  }

  // A chain groups from the left, so a < b < c compares the logical result of a < b with c. An
  // operator of another level ends the loop and is left to the caller.
  uint32_t parse_cmp() {
    uint32_t l = parse_add();
    for (;;) {
      if (tok_.kind != Tok::Op) return l;
      Op o;
      switch (tok_.op) {
        case OpCode::Eq: o = Op::Eq; break;
        case OpCode::EqEq: o = Op::ExactEq; break;
        case OpCode::Ne: o = Op::Ne; break;
        case OpCode::Lt: o = Op::Lt; break;
        case OpCode::Le: o = Op::Le; break;
        case OpCode::Gt: o = Op::Gt; break;
        case OpCode::Ge: o = Op::Ge; break;
        case OpCode::Dollar: o = Op::Contains; break;
        default: return l;
      }
      next();
      l = add(o, {l, parse_add()});
    }
  }

  uint32_t parse_add() {
    uint32_t l = parse_mod();
    while (is_op(OpCode::Plus) || is_op(OpCode::Minus)) {
      Op o = is_op(OpCode::Plus) ? Op::Add : Op::Sub;
      next();
      l = add(o, {l, parse_mod()});
    }
    return l;
  }

  // The remainder binds looser than * and /: 10 % 3 * 2 is 10 % 6, which gives 4.
  uint32_t parse_mod() {
    uint32_t l = parse_mul();
    while (is_op(OpCode::Percent)) {
      next();
      l = add(Op::Mod, {l, parse_mul()});
    }
    return l;
  }

  uint32_t parse_mul() {
    uint32_t l = parse_pow();
    while (is_op(OpCode::Star) || is_op(OpCode::Slash)) {
      Op o = is_op(OpCode::Star) ? Op::Mul : Op::Div;
      next();
      l = add(o, {l, parse_pow()});
    }
    return l;
  }

  // Powers also group from the left: 2 ^ 3 ^ 2 is 8 ^ 2 = 64. A sign belongs to the operand, so -2
  // ^ 2 is (-2) ^ 2 = 4.
  uint32_t parse_pow() {
    uint32_t l = parse_unary();
    while (is_op(OpCode::Pow)) {
      next();
      l = add(Op::Pow, {l, parse_unary()});
    }
    return l;
  }

  uint32_t parse_unary() {
    if (is_op(OpCode::Minus) || is_op(OpCode::Plus)) {
      Nest guard(this);
      Op o = is_op(OpCode::Minus) ? Op::Neg : Op::Pos;
      next();
      return add(o, {parse_unary()});
    }
    // A NOT after another operator still takes the whole comparison to its right: a = NOT b = c
    // means a = (NOT (b = c)).
    if (is_op(OpCode::Not)) {
      Nest guard(this);
      next();
      return add(Op::Not, {parse_not()});
    }
    return parse_primary();
  }

  // Names that differ only in case share one entry, and so one handle in Machine, which looks each
  // of them up once. The spelling of the first use is kept. The same field with and without an
  // alias makes two entries.
  uint32_t name_index(const Token& t) {
    auto& names = e_->names_;
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k].memvar == t.memvar && ieq(names[k].alias, t.alias) && ieq(names[k].name, t.name)) return uint32_t(k);
    names.push_back(ExprName{t.alias, t.name, t.memvar});
    return uint32_t(names.size() - 1);
  }

  uint32_t parse_primary() {
    switch (tok_.kind) {
      case Tok::Value: {
        // Taken out before next(), which resets tok_.
        Value v = std::move(tok_.value);
        next();
        return constant(std::move(v));
      }
      case Tok::Name: {
        uint32_t idx = name_index(tok_);
        // The value now depends on the record or on a variable, so the expression no longer counts
        // as constant.
        e_->constant_ = false;
        next();
        return add(Op::Name, {}, idx);
      }
      case Tok::Func: return parse_call();
      case Tok::LParen: {
        next();
        uint32_t r = parse_or();
        if (tok_.kind != Tok::RParen) error("Missing ')'");
        next();
        // Parentheses leave no node of their own; they only decide how the tree is grouped.
        return r;
      }
      case Tok::End: error("Missing operand");
      default: error("Unexpected token");
    }
  }

  uint32_t parse_call() {
    Nest guard(this);
    // Name and position are copied because parsing the arguments overwrites tok_.
    std::string fname = tok_.name;
    size_t at = tok_.pos;
    int fi = find_function(fname);
    // An unknown function is reported before its arguments are looked at, in the wording for a
    // missing program file: foo(1) names 'foo.prg'.
    if (fi < 0) {
      std::string low;
      append_lower(low, fname);
      fail(Expr::kErrFunctionNotFound, "File '" + low + ".prg' does not exist.");
    }
    const FnDef& f = function(fi);
    next();  // name
    next();  // '('
    std::vector<uint32_t> args;
    // An empty list is allowed only as "()". After a comma an argument must follow, so "f(1,)"
    // fails in parse_primary().
    if (tok_.kind != Tok::RParen) {
      for (;;) {
        if (args.size() >= 255) error("Too many arguments", at);
        args.push_back(parse_or());
        if (tok_.kind == Tok::Comma) { next(); continue; }
        if (tok_.kind == Tok::RParen) break;
        error("Missing ')'");
      }
    }
    next();
    // The counts are settled here, once, so evaluation does not test them again; an implementation
    // may index its arguments within min_args and max_args.
    if (args.size() < f.min_args)
      fail(kErrFunctionArg, std::string("Too few arguments for ") + f.name + "() at position " + std::to_string(at + 1));
    if (args.size() > f.max_args)
      fail(kErrFunctionArg, std::string("Too many arguments for ") + f.name + "() at position " + std::to_string(at + 1));
    // Such a function takes something from the context, so its result may change even with
    // constant arguments.
    if (f.flags & kContext) e_->constant_ = false;
    return add_v(Op::Call, args, 0, uint16_t(fi));
  }

  // Only a view of the caller's text, which must outlive run(); the Expr keeps its own copy in
  // text_.
  std::string_view s_;
  size_t i_ = 0;
  Token tok_;
  Expr* e_ = nullptr;
  Program* p_ = nullptr;
  std::vector<uint16_t> depth_;
  int nest_ = 0;
};

// --- Evaluation ----------------------------------------------------------------

namespace {

[[noreturn]] void type_mismatch() { fail(kErrDataType, "Operator/operand type mismatch."); }

// Puts a date on the scale of datetimes, as midnight of its day. The empty date gives 0 and so
// equals the empty datetime.
int64_t to_ms(const Value& v) { return v.type == Type::Date ? v.i64 * kMsPerDay : v.i64; }
bool is_datey(const Value& v) { return v.type == Type::Date || v.type == Type::DateTime; }

// The days that date arithmetic may yield, from the first day of year 1 to the last of year 9999.
const int32_t kMinJd = julian_from_ymd(1, 1, 1);
const int32_t kMaxJd = julian_from_ymd(9999, 12, 31);

void check_date(int64_t jd) {
  if (jd < kMinJd || jd > kMaxJd) fail(kErrFunctionArg, "Date/Datetime evaluated to an invalid value.");
}

// Decimals for a sum, difference or remainder: the larger of the two, with currency counting as 4.
// So 1.5 + $2 has max(1, 4) = 4.
int num_dec(const Value& a, const Value& b) {
  int da = a.type == Type::Number ? a.dec : 4, db = b.type == Type::Number ? b.dec : 4;
  return std::max(da, db);
}

// Every numeric result of a binary operator passes through here, so an infinite or oversized one
// ends in an error and is not stored.
void put_number(Value& out, double r, int dec, bool currency) {
  check_finite(r);
  if (currency) {
    if (std::fabs(r) > 922337203685477.0) fail(kErrNumericOverflow, "Numeric overflow. Data was lost.");
    set_currency(out, std::llround(r * 10000));
  } else {
    // The test against 0 turns a negative zero into a plain one.
    set_num(out, r == 0 ? 0.0 : r, std::min(dec, 18));
  }
}

}  // namespace

// Returns -1, 0 or 1, and throws for types that cannot be compared. Nulls are not looked at;
// eval_node() deals with them before the call.
int compare_values(const Value& a, const Value& b, const ExprSettings& s, bool exact_eq) {
  if (a.type == Type::Char && b.type == Type::Char) {
    // For == the strings must match byte for byte, trailing blanks included. Different bytes never
    // give 0, even where the collation ranks them equal.
    if (exact_eq) return a.str == b.str ? 0 : (compare_cp1250(a.str, b.str) < 0 ? -1 : 1);
    return compare_text(a.str, b.str, !s.exact);
  }
  if (a.is_number() && b.is_number()) {
    // Two currencies are compared as integers, since a double cannot hold every large count of
    // ten-thousandths exactly.
    if (a.type == Type::Currency && b.type == Type::Currency) return a.i64 < b.i64 ? -1 : a.i64 > b.i64;
    double x = a.as_double(), y = b.as_double();
    return x < y ? -1 : x > y;
  }
  if (is_datey(a) && is_datey(b)) {
    int64_t x = to_ms(a), y = to_ms(b);
    return x < y ? -1 : x > y;
  }
  if (a.type == Type::Logical && b.type == Type::Logical) return int(a.i64 != 0) - int(b.i64 != 0);
  type_mismatch();
}

// There is one slot for each node and one handle for each distinct name. The slots must not be
// resized later, because eval_node() hands out references into them.
Machine::Machine(const Expr& e, EvalContext& c)
    : expr(e), prog(*e.prog_), ctx(c), settings(c.settings()), slots(prog.nodes.size()),
      handles(e.names_.size(), kUnresolved) {}

void Machine::name(const Node& n, Value& out) {
  int& h = handles[n.aux];
  const ExprName& nm = expr.names_[n.aux];
  // The first use decides what the name is, and h keeps that for later records. A field wins over
  // a variable, and only a name without an alias may fall back to a variable. If the search fails,
  // h stays unresolved and the next evaluation searches again.
  if (h == kUnresolved) {
    if (nm.memvar) {
      h = kVariable;
    } else {
      int r = ctx.find_field(nm.alias, nm.name);
      if (r >= 0) h = r;
      else if (nm.alias.empty()) h = kVariable;
      else if (r == EvalContext::kNoAlias) fail(kErrAliasNotFound, "Alias '" + nm.alias + "' is not found.");
      else fail(kErrVarNotFound, "Variable '" + nm.name + "' is not found.");
    }
  }
  if (h >= 0) {
    ctx.read_field(h, &out);
    return;
  }
  // Variables have no handle: they are looked up by name at each evaluation.
  if (!ctx.variable(nm.name, &out)) fail(kErrVarNotFound, "Variable '" + nm.name + "' is not found.");
}

void Machine::call(const Node& n, Value& out) {
  const FnDef& f = function(n.fn);
  // A lazy function gets no argument values and evaluates the children it needs by itself, so the
  // null rule below does not apply to it.
  if (f.flags & kLazy) {
    f.impl(*this, n, nullptr, out);
    return;
  }
  // Up to four arguments need no heap allocation for their pointers. The pointers stay good while
  // further arguments are evaluated, since each node has a slot of its own.
  const Value* local[4];
  std::vector<const Value*> many;
  const Value** a = local;
  if (n.nkids > 4) {
    many.resize(n.nkids);
    a = many.data();
  }
  bool any_null = false;
  for (int i = 0; i < n.nkids; ++i) {
    a[i] = &arg(n, i);
    any_null |= a[i]->null;
  }
  // One null argument makes the result null unless the function handles nulls itself. With no
  // fixed null type the first argument's type is used; it exists, because any_null needs at least
  // one argument.
  if (any_null && !(f.flags & kNullAware)) {
    set_null(out, f.null_type == Type::Undefined ? a[0]->type : f.null_type);
    return;
  }
  f.impl(*this, n, a, out);
}

// The result is a reference to the node's slot, or to the constant itself, and is good until the
// same node is evaluated again. Callers that keep it longer must copy it.
const Value& Machine::eval_node(uint32_t idx) {
  const Node& n = prog.nodes[idx];
  Value& out = slots[idx];
  switch (n.op) {
    case Op::Const: return prog.consts[n.aux];
    case Op::Name: name(n, out); return out;
    case Op::Call: call(n, out); return out;
    case Op::Neg:
    case Op::Pos: {
      const Value& a = arg(n, 0);
      // The type is tested before the null, so a null of a type that is not numeric is still a
      // mismatch.
      if (!a.is_number()) type_mismatch();
      if (a.null) { set_null(out, a.type); return out; }
      // Currency is negated as an integer and stays exact. For a number the test against 0 avoids
      // a negative zero.
      if (a.type == Type::Currency) set_currency(out, n.op == Op::Neg ? -a.i64 : a.i64);
      else set_num(out, n.op == Op::Neg && a.num != 0 ? -a.num : a.num, a.dec);
      return out;
    }
    case Op::Not: {
      const Value& a = arg(n, 0);
      if (a.type != Type::Logical) type_mismatch();
      if (a.null) set_null(out, Type::Logical);
      else set_logical(out, !a.logical());
      return out;
    }
    case Op::And:
    case Op::Or: {
      bool is_and = n.op == Op::And;
      const Value& a = arg(n, 0);
      if (a.type != Type::Logical) type_mismatch();
      // False decides an AND and true decides an OR. The right side is then not evaluated, so
      // neither its type nor an error in it is noticed.
      if (!a.null && a.logical() != is_and) { set_logical(out, !is_and); return out; }
      bool a_null = a.null;
      const Value& b = arg(n, 1);
      if (b.type != Type::Logical) type_mismatch();
      // The right side can decide even when the left is null: .NULL. AND .F. is .F., and .NULL. OR
      // .T. is .T. Otherwise a null on either side makes the result null.
      if (!b.null && b.logical() != is_and) { set_logical(out, !is_and); return out; }
      if (a_null || b.null) set_null(out, Type::Logical);
      else set_logical(out, is_and);
      return out;
    }
    default: break;
  }
  const Value& a = arg(n, 0);
  const Value& b = arg(n, 1);
  // A range test, so the comparison operators must stay together in Op, from Eq to Ge, with no
  // other operator among them.
  if (n.op >= Op::Eq && n.op <= Op::Ge) {
    // Comes before compare_values(), so a null compared with a value of any type gives null and
    // not a mismatch.
    if (a.null || b.null) {
      set_null(out, Type::Logical);
      return out;
    }
    int c = compare_values(a, b, settings, n.op == Op::ExactEq);
    bool r = false;
    switch (n.op) {
      case Op::Eq: case Op::ExactEq: r = c == 0; break;
      case Op::Ne: r = c != 0; break;
      case Op::Lt: r = c < 0; break;
      case Op::Le: r = c <= 0; break;
      case Op::Gt: r = c > 0; break;
      case Op::Ge: r = c >= 0; break;
      default: break;
    }
    set_logical(out, r);
    return out;
  }
  // .NULL. written as such carries no type: the result is a .NULL. of the
  // other operand's type.
  if ((a.null && a.type == Type::Logical) || (b.null && b.type == Type::Logical)) {
    // With both sides Logical there is no type to borrow and Number is used. A null from a logical
    // field is treated like a written .NULL. here, as only the type is tested.
    const Value& other = a.null && a.type == Type::Logical ? b : a;
    Type t = other.type == Type::Logical ? Type::Number : other.type;
    if (n.op == Op::Contains) t = Type::Logical;
    else if (n.op == Op::Sub && is_datey(a) && is_datey(b)) t = Type::Number;
    set_null(out, t);
    return out;
  }
  if (n.op == Op::Contains) {
    if (a.type != Type::Char || b.type != Type::Char) type_mismatch();
    // The left string is searched for in the right one: "b" $ "abc" is true. An empty left string
    // is found nowhere.
    if (a.null || b.null) set_null(out, Type::Logical);
    else set_logical(out, !a.str.empty() && b.str.find(a.str) != std::string::npos);
    return out;
  }
  // Arithmetic.
  if (a.type == Type::Char && b.type == Type::Char && (n.op == Op::Add || n.op == Op::Sub)) {
    if (a.null || b.null) { set_null(out, Type::Char); return out; }
    // Both operators give a result exactly as long as the two strings together, so one check
    // serves both.
    check_length(a.str.size() + b.str.size());
    std::string& o = set_char(out);
    if (n.op == Op::Add) {
      o.reserve(a.str.size() + b.str.size());
      o += a.str;
      o += b.str;
    } else {
      // Minus moves the left string's trailing blanks to the end: "ab  " - "cd" gives "abcd  ".
      // When the left is all blanks, keep is 0 and they all go behind the right string.
      size_t e = a.str.find_last_not_of(' ');
      size_t keep = e == std::string::npos ? 0 : e + 1;
      o.append(a.str, 0, keep);
      o += b.str;
      o.append(a.str.size() - keep, ' ');
    }
    return out;
  }
  if (a.is_number() && b.is_number()) {
    if (a.null || b.null) {
      set_null(out, a.type == Type::Currency || b.type == Type::Currency ? Type::Currency : Type::Number);
      return out;
    }
    // One currency operand makes the result currency, except for remainder and power, which give
    // plain numbers.
    bool cur = (a.type == Type::Currency || b.type == Type::Currency) && n.op != Op::Mod && n.op != Op::Pow;
    double x = a.as_double(), y = b.as_double();
    switch (n.op) {
      case Op::Add: put_number(out, x + y, num_dec(a, b), cur); break;
      case Op::Sub: put_number(out, x - y, num_dec(a, b), cur); break;
      case Op::Mul: {
        // A product has the decimals of both factors: 1.5 * 2.25 gets 1 + 2 = 3. A negative count
        // in either one carries on as -1.
        int d = (a.dec < 0 || b.dec < 0) ? -1 : a.dec + b.dec;
        put_number(out, x * y, d, cur);
        break;
      }
      case Op::Div:
        if (y == 0) fail(Expr::kErrDivByZero, "Division by zero.");
        // A quotient is given at least the decimals of the settings, since whole operands such as
        // 1 / 3 would otherwise carry none.
        put_number(out, x / y, std::max(settings.decimals, num_dec(a, b)), cur);
        break;
      case Op::Mod:
        if (y == 0) fail(Expr::kErrDivByZero, "Division by zero.");
        // Rounding the quotient down gives the result the divisor's sign: -7 % 3 is -7 + 9 = 2,
        // and 7 % -3 is 7 - 9 = -2.
        put_number(out, x - y * std::floor(x / y), num_dec(a, b), false);
        break;
      case Op::Pow: {
        double r = std::pow(x, y);
        // A negative base with a fractional exponent ends here, such as (-8) ^ 0.5. An infinite
        // result is left to put_number().
        if (std::isnan(r)) fail(kErrFunctionArg, "Function argument value, type, or count is invalid.");
        put_number(out, r, std::max(settings.decimals, num_dec(a, b)), false);
        break;
      }
      default: type_mismatch();
    }
    return out;
  }
  // Dates and datetimes.
  if (n.op == Op::Add || n.op == Op::Sub) {
    const Value* d = nullptr;
    const Value* k = nullptr;
    // The number may stand on either side of a plus but only on the right of a minus; a number
    // minus a date falls through to the mismatch at the end.
    if (is_datey(a) && b.is_number()) { d = &a; k = &b; }
    else if (n.op == Op::Add && a.is_number() && is_datey(b)) { d = &b; k = &a; }
    if (d) {
      if (a.null || b.null) { set_null(out, d->type); return out; }
      double amount = k->as_double();
      if (n.op == Op::Sub) amount = -amount;
      if (d->i64 == 0) {  // the empty date stays empty
        if (d->type == Type::Date) set_date(out, 0); else set_datetime(out, 0);
        return out;
      }
      if (d->type == Type::Date) {
        // Only whole days count: adding 1.9 moves a date by 1. The sum is made as a double, so a
        // huge amount meets the range test before the cast to int32_t.
        double jd = double(d->i64) + std::trunc(amount);
        // Written as a negated test so that NaN fails too. check_date() is given a day below the
        // range just to raise its error.
        if (!(jd >= kMinJd && jd <= kMaxJd)) check_date(kMinJd - 1);
        set_date(out, int32_t(jd));
      } else {
        // A datetime moves by seconds, to the nearest millisecond: 1.5 adds 1500. The upper limit
        // is the midnight after the last allowed day, itself excluded.
        double ms = double(d->i64) + std::round(amount * 1000);
        if (!(ms >= double(kMinJd) * kMsPerDay && ms < (double(kMaxJd) + 1) * kMsPerDay)) check_date(kMinJd - 1);
        set_datetime(out, int64_t(ms));
      }
      return out;
    }
    // Both sides must be of the same kind; a date minus a datetime is a mismatch.
    if (n.op == Op::Sub && a.type == b.type && is_datey(a)) {
      if (a.null || b.null) { set_null(out, Type::Number); return out; }
      // An empty date has no place in time, so the difference is 0 and not a count from day 0.
      if (a.i64 == 0 || b.i64 == 0) { set_num(out, 0, 0); return out; }
      // Dates differ in days, datetimes in seconds with three decimals: 1500 ms gives 1.500.
      if (a.type == Type::Date) set_num(out, double(a.i64 - b.i64), 0);
      else set_num(out, double(a.i64 - b.i64) / 1000.0, 3);
      return out;
    }
  }
  type_mismatch();
}

}  // namespace expr_impl

// --- Public surface ----------------------------------------------------------------

const ExprSettings& EvalContext::settings() const { return default_settings(); }

// Local time in the form datetime values use: the day number times kMsPerDay plus the milliseconds
// since midnight.
int64_t EvalContext::now() const {
  using namespace std::chrono;
  auto t = system_clock::now();
  std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // The time_t and tm hold whole seconds only, so the milliseconds come from the clock's own
  // reading.
  int64_t ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
  int32_t jd = julian_from_ymd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return int64_t(jd) * kMsPerDay + (int64_t(tm.tm_hour) * 3600 + tm.tm_min * 60 + tm.tm_sec) * 1000 + ms;
}

Expr::Expr() = default;
// Deletes prog_, which needs the complete Program type available in this source file.
Expr::~Expr() = default;

std::shared_ptr<const Expr> Expr::parse(std::string_view text) { return Parser(text).run(); }

// Checks syntax, function names and argument counts; field names and operand types come out only
// in eval(). Exceptions other than Error pass through. Both pointers may be null, and what they
// point to is left alone on success.
bool Expr::valid(std::string_view text, std::string* why, int* code) {
  try {
    parse(text);
    return true;
  } catch (const Error& e) {
    if (why) *why = e.what();
    if (code) *code = e.code();
    return false;
  }
}

// Builds a new Machine for each call, so every name is looked up again. For many records an
// Evaluator keeps its slots and handles.
Value Expr::eval(EvalContext& ctx) const {
  Machine m(*this, ctx);
  return m.eval_node(prog_->root);
}

// Type and width are those of one real evaluation, so an expression that fails on the given record
// throws here too.
Expr::Shape Expr::shape(EvalContext& blank_record) const {
  Value v = eval(blank_record);
  Shape s;
  s.type = v.type;
  // Counted in characters and not in bytes; every type but Char reports 0.
  s.width = v.type == Type::Char ? char_count(v.str) : 0;
  return s;
}

// The Machine refers to *expr_, so expr_ has to be set before m_ is built and must be kept as long
// as it.
Evaluator::Evaluator(std::shared_ptr<const Expr> expr, EvalContext& ctx)
    : expr_(std::move(expr)), m_(std::make_unique<Machine>(*expr_, ctx)) {}
Evaluator::~Evaluator() = default;
// Moving hands over the pointers only. The Machine and the Expr stay where they are in memory, so
// the references between them hold.
Evaluator::Evaluator(Evaluator&&) noexcept = default;
Evaluator& Evaluator::operator=(Evaluator&&) noexcept = default;

// The returned reference is overwritten by the next eval().
const Value& Evaluator::eval() { return m_->eval_node(expr_->prog_->root); }
void Evaluator::rebind() { m_->rebind(); }

}  // namespace xb
