/*
 * Lets expressions read work areas and application variables. In AreaContext, find_field turns an
 * alias and name into a handle, and read_field later fetches the value from the record the area
 * then stands on. eval_on_area parses and evaluates once, while set_area_filter keeps the parsed
 * expression and its context alive inside the filter it installs.
 */
#include "qb_class/area_eval.h"


#include "engine/ascii.h"
#include "engine/index.h"
#include "engine/memvars.h"

namespace qb_class {

xb::WorkArea* AreaContext::area_of(std::string_view alias) {
  if (alias.empty() || xb::ascii_iequal(alias, w_->alias())) return w_;
  xb::WorkArea* a = s_.find(alias);
  return a && a->used() ? a : nullptr;
}

int AreaContext::find_field(std::string_view alias, std::string_view name) {
  xb::WorkArea* a = area_of(alias);
  if (!a) return kNoAlias;
  int i = a->table().field_index(name);
  if (i < 0) return kNoField;
  // The handle is an index into handles_, so it stays good as more fields are added; the first
  // field found gets 0, the next 1.
  handles_.push_back({a, i});
  return int(handles_.size() - 1);
}

void AreaContext::read_field(int handle, xb::Value* out) {
  auto [a, i] = handles_[size_t(handle)];
  // With read_buffer set, the context's own area is read from its record buffer even at the end;
  // other areas still read as blank there.
  if (!(read_buffer && a == w_) && (a->eof() || a->recno() == 0)) {
    // At the end a field reads as blank, as on the phantom record.
    std::string blank = a->table().blank_record();
    *out = a->table().get(blank.data(), i);
    return;
  }
  *out = a->table().get(a->record(), i);
}

bool AreaContext::variable(std::string_view name, xb::Value* out) {
  const xb::Value* v = xb::app_vars().find(name);
  if (!v) return false;
  *out = *v;
  return true;
}

int64_t AreaContext::area_info(xb::AreaInfo what, std::string_view alias) {
  xb::WorkArea* a = area_of(alias);
  if (!a) throw xb::Error(13, "Alias '" + std::string(alias) + "' is not found.");
  switch (what) {
    // At the end of a table of 5 records this gives 6.
    case xb::AreaInfo::Recno: return a->eof() ? a->reccount() + 1 : a->recno();
    case xb::AreaInfo::Reccount: return a->reccount();
    case xb::AreaInfo::Eof: return a->eof();
    case xb::AreaInfo::Bof: return a->bof();
    case xb::AreaInfo::Deleted: return !a->eof() && a->deleted();
    case xb::AreaInfo::Found: return xb::found(*a);
  }
  return 0;
}

xb::Value eval_on_area(xb::Session& s, xb::WorkArea& w, const std::string& expr) {
  AreaContext ctx(s, w);
  return xb::Expr::parse(expr)->eval(ctx);
}

void set_area_filter(xb::Session& s, xb::WorkArea& w, const std::string& expr) {
  std::string t = expr;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  if (t.empty() || xb::ascii_iequal(t, ".t.")) {
    w.set_filter(nullptr, {});
    return;
  }
  auto e = xb::Expr::parse(t);
  // ctx is declared before ev because members are initialised in declaration order and ev's
  // constructor is given ctx.
  struct State {
    AreaContext ctx;
    xb::Evaluator ev;
    State(xb::Session& s, xb::WorkArea& w, std::shared_ptr<const xb::Expr> e) : ctx(s, w), ev(std::move(e), ctx) {}
  };
  auto st = std::make_shared<State>(s, w, e);
  st->ctx.read_buffer = true;
  w.set_filter(
      [st](xb::WorkArea&) {
        // A null or non-logical result, or an xb::Error during evaluation, rejects the record
        // instead of interrupting the caller's movement through the table.
        try {
          const xb::Value& v = st->ev.eval();
          return v.type == xb::Type::Logical && !v.null && v.logical();
        } catch (const xb::Error&) {
          return false;
        }
      },
      t);
}

}  // namespace qb_class
