// The printed parse tree of an expression (Expr::tree).
#include <string>

#include "engine/expr.h"
#include "engine/expr_impl.h"

namespace xb {

namespace {

// print deals with constants, names and calls itself, so from there only operators arrive here; a
// value outside the list gives "?".
const char* op_name(expr_impl::Op o) {
  using expr_impl::Op;
  switch (o) {
    case Op::Const: return "const";
    case Op::Name: return "name";
    case Op::Neg: return "NEG";
    case Op::Pos: return "POS";
    case Op::Not: return "NOT";
    case Op::And: return "AND";
    case Op::Or: return "OR";
    case Op::Add: return "ADD";
    case Op::Sub: return "SUB";
    case Op::Mul: return "MUL";
    case Op::Div: return "DIV";
    case Op::Mod: return "MOD";
    case Op::Pow: return "POW";
    case Op::Eq: return "EQ";
    case Op::ExactEq: return "EXACTEQ";
    case Op::Ne: return "NE";
    case Op::Lt: return "LT";
    case Op::Le: return "LE";
    case Op::Gt: return "GT";
    case Op::Ge: return "GE";
    case Op::Contains: return "CONTAINS";
    case Op::Call: return "CALL";
  }
  return "?";
}

// Object and Undefined have no letter of their own and share 'U'.
char type_letter(Type t) {
  switch (t) {
    case Type::Char: return 'C';
    case Type::Number: return 'N';
    case Type::Logical: return 'L';
    case Type::Date: return 'D';
    case Type::DateTime: return 'T';
    case Type::Currency: return 'Y';
    default: return 'U';
  }
}

void print(const expr_impl::Program& p, const std::vector<ExprName>& names, uint32_t i, std::string& out) {
  const expr_impl::Node& n = p.nodes[i];
  if (n.op == expr_impl::Op::Const) {
    const Value& v = p.consts[n.aux];
    out += "const:";
    out += type_letter(v.type);
    // Character constants are written as they are, without quotes or escapes, so blanks and
    // brackets inside them look like those of the tree.
    out += ":" + (v.type == Type::Char ? v.str : v.to_display());
    return;
  }
  if (n.op == expr_impl::Op::Name) {
    const ExprName& nm = names[n.aux];
    out += "name:" + (nm.alias.empty() ? "" : nm.alias + ".") + nm.name;
    return;
  }
  out += "(";
  out += n.op == expr_impl::Op::Call ? expr_impl::function(n.fn).name : op_name(n.op);
  for (uint16_t k = 0; k < n.nkids; ++k) {
    out += " ";
    // Children are not adjacent nodes: kid0 is a position in p.kids, whose entries are the node
    // indices.
    print(p, names, p.kids[n.kid0 + k], out);
  }
  out += ")";
}

}  // namespace

std::string Expr::tree() const {
  std::string out;
  print(*prog_, names_, prog_->root, out);
  return out;
}

}  // namespace xb
