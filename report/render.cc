/*
 * Evaluates a layout's expressions record by record and places its bands on pages as positioned
 * items. run_report builds a Runner, whose run() compiles the expressions, walks the current area,
 * and closes and opens groups as their values change. Bands reach the page through print_band,
 * which formats field texts into texts_, measures the band from them and adds items to page_ at
 * the cursor y_. The callers move the cursor and start a new page when room_for finds too little
 * space. A layout that mentions _PAGETOTAL is run twice, the first time just to count pages.
 */
#include "report/render.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "engine/ascii.h"
#include "engine/error.h"
#include "engine/expr.h"
#include "engine/expr_impl.h"
#include "engine/memvars.h"
#include "engine/session.h"

namespace report {

namespace {

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Width of one character of a font size in report units (a monospaced face
// of 0.6 em, which the writers use too).
double char_width(int font_size) { return font_size * 0.6 * kUnitsPerInch / 72.0; }
// The line step is 1.2 times the font size, so a 10-point line takes 12/72, a sixth of an inch.
double line_height(int font_size) { return font_size * 1.2 * kUnitsPerInch / 72.0; }

// The session's areas, the report's variables and the page number.
class Ctx : public xb::EvalContext {
 public:
  explicit Ctx(xb::Session& s) : s_(s) {}
  std::map<std::string, xb::Value> vars;  // names in capitals
  int page = 0;
  int page_total = 0;

  // Returns a handle for read_field: the position in fields_ of a pair of work area and field
  // number. An unknown alias, or a named area with no open table, gives kNoAlias; a missing field,
  // or an empty current area, gives kNoField.
  int find_field(std::string_view alias, std::string_view name) override {
    xb::WorkArea* w = nullptr;
    if (alias.empty()) {
      w = &s_.current();
    } else {
      w = s_.find(alias);
      if (!w) return kNoAlias;
    }
    if (!w->used()) return alias.empty() ? kNoField : kNoAlias;
    int f = w->table().field_index(name);
    if (f < 0) return kNoField;
    // The list just grows during a run, so handles given out earlier stay valid.
    fields_.push_back({w, f});
    return int(fields_.size() - 1);
  }
  // The handle must come from find_field; it is used as an index without a range check.
  void read_field(int h, xb::Value* out) override {
    const auto& [w, f] = fields_[size_t(h)];
    *out = w->get(f);
  }
  // Report variables are looked up first and so hide the page counters and application-wide
  // variables of the same name.
  bool variable(std::string_view name, xb::Value* out) override {
    std::string n = xb::ascii_upper(name);
    auto it = vars.find(n);
    if (it != vars.end()) {
      *out = it->second;
      return true;
    }
    if (n == "_PAGENO") {
      *out = xb::Value::Number(page, 0);
      return true;
    }
    if (n == "_PAGETOTAL") {
      *out = xb::Value::Number(page_total, 0);
      return true;
    }
    const xb::Value* v = xb::app_vars().find(name);
    if (!v) return false;
    *out = *v;
    return true;
  }
  int64_t area_info(xb::AreaInfo what, std::string_view alias) override {
    xb::WorkArea* w = alias.empty() ? &s_.current() : s_.find(alias);
    if (!w) throw xb::Error(13, "Alias '" + std::string(alias) + "' is not found.");
    if (!w->used()) return 0;
    switch (what) {
      case xb::AreaInfo::Recno: return w->recno();
      case xb::AreaInfo::Reccount: return w->reccount();
      case xb::AreaInfo::Eof: return w->eof();
      case xb::AreaInfo::Bof: return w->bof();
      case xb::AreaInfo::Deleted: return w->deleted();
      case xb::AreaInfo::Found: return 0;
    }
    return 0;
  }

 private:
  xb::Session& s_;
  std::vector<std::pair<xb::WorkArea*, int>> fields_;
};

// A running calculation over the rows of its reset range.
struct Total {
  int type = kNone;
  int reset = kResetReport;
  uint64_t count = 0;
  double sum = 0, sumsq = 0, lo = 0, hi = 0;
  void clear() { count = 0; sum = sumsq = lo = hi = 0; }
  // A value that is not a number counts as 0 but is still counted: 4, a text and 8 give a count of
  // 3, a sum of 12 and an average of 4.
  void add(const xb::Value& v) {
    double d = v.is_number() ? v.as_double() : 0;
    // The first value seeds both bounds; starting from 0 would give a lowest value of 0 for purely
    // positive data.
    if (count == 0) lo = hi = d;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
    ++count;
    sum += d;
    sumsq += d * d;
  }
  double value() const {
    switch (type) {
      case kCount: return double(count);
      case kSum: return sum;
      case kAverage: return count ? sum / double(count) : 0;
      case kLowest: return lo;
      case kHighest: return hi;
      case kVariance: case kStdDev: {
        if (count == 0) return 0;
        // Population variance: the mean of the squares less the square of the mean. For 2 and 4
        // that is 20/2 - 9 = 1. Rounding can push the difference slightly below zero, so it is
        // held at 0 before the square root.
        double m = sum / double(count);
        double var = std::max(0.0, sumsq / double(count) - m * m);
        return type == kVariance ? var : std::sqrt(var);
      }
      default: return 0;
    }
  }
};

// One pass of a layout over a session. It keeps references to the layout, session, options and
// result, which must outlive it, and run() moves the document out, so an object serves for one
// run.
class Runner {
 public:
  Runner(const Layout& l, xb::Session& s, const RunOptions& o, RunResult* r, int page_total = 0)
      : l_(l), s_(s), opt_(o), res_(*r), ctx_(s) {
    ctx_.page_total = page_total;
  }

  Document run();
  int pages() const { return ordinal_; }

 private:
  using Ev = std::unique_ptr<xb::Evaluator>;
  Ev compile(const std::string& text, const std::string& what) {
    // An empty expression gives a null evaluator, which callers test for or avoid by passing an
    // empty string literal instead. A parse error leaves as xb::Error and is caught in run_report.
    if (text.empty()) return nullptr;
    return std::make_unique<xb::Evaluator>(xb::Expr::parse(text), ctx_);
    (void)what;
  }
  const xb::Value& eval(Ev& e) { return e->eval(); }
  std::string format(const Object& o, const xb::Value& v);
  double print_band(int band, bool at_bottom = false);
  void new_page();
  void finish_page();
  void reset(int point);
  void accumulate();
  bool room_for(int band);
  double band_height(int band);
  // Closes a partly filled row of detail columns by moving y_ down by the tallest cell. With a
  // single column column_ stays 0 and nothing moves.
  void end_row() {
    if (column_ > 0) y_ += row_height_;
    column_ = 0;
    row_height_ = 0;
  }
  double row_height_ = 0;

  const Layout& l_;
  xb::Session& s_;
  const RunOptions& opt_;
  RunResult& res_;
  Ctx ctx_;
  Document doc_;
  Page page_;
  bool page_open_ = false;
  // Counts the pages laid out and is never set back, unlike ctx_.page, the number shown. The page
  // range and the page total go by this one.
  int ordinal_ = 0;
  double y_ = 0;
  int column_ = 0;
  std::vector<Ev> obj_ev_, when_ev_;
  std::vector<Total> obj_total_;
  std::vector<std::string> last_text_;
  std::vector<Ev> var_ev_, var_init_;
  std::vector<Total> var_total_;
  std::vector<Ev> group_ev_;
  std::vector<int> headers_, footers_;
  double body_bottom_ = 0;
  // Texts of the band being measured, by object.
  std::vector<std::string> texts_;
};

// Without a picture, text keeps its leading blanks, numbers with known decimals go through the
// transform, and other values get their default text. Numbers lose leading blanks so that padding
// does not disturb the item's alignment.
std::string Runner::format(const Object& o, const xb::Value& v) {
  std::string out;
  const xb::ExprSettings& st = ctx_.settings();
  if (o.picture.empty()) {
    if (v.type == xb::Type::Char) out = rtrim(v.str);
    else if (v.is_number() && v.dec >= 0) xb::expr_impl::append_transform(out, v, "", st);
    else xb::expr_impl::append_default_text(out, v, st);
  } else {
    xb::expr_impl::append_transform(out, v, o.picture, st);
    out = rtrim(out);
  }
  size_t b = out.find_first_not_of(' ');
  if (o.value_type == 'N' || v.is_number()) out = b == std::string::npos ? std::string() : out.substr(b);
  return out;
}

// Measures with the contents of texts_, so the band's stretching fields must have been formatted
// before the call.
double Runner::band_height(int bi) {
  const Band& b = l_.bands[size_t(bi)];
  double h = b.height;
  for (int oi : b.objects) {
    const Object& o = l_.objects[size_t(oi)];
    if (o.type == kObjField && o.stretch && o.width > 0) {
      size_t per = std::max<size_t>(1, size_t(o.width / char_width(o.font_size)));
      size_t n = xb::char_count(texts_[size_t(oi)]);
      // Rounds up to whole lines, at least one: 25 characters at 10 a line give (25 + 9) / 10 = 3
      // lines.
      size_t lines = std::max<size_t>(1, (n + per - 1) / per);
      h = std::max(h, o.top + double(lines) * line_height(o.font_size));
    }
  }
  return h;
}

// Cuts a UTF-8 text after n characters.
std::string cut(const std::string& s, size_t n) {
  size_t i = 0, chars = 0;
  while (i < s.size() && chars < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length of the character, so a cut never falls inside a valid one.
    // Cutting "čaj" after 2 characters keeps 3 bytes.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  return s.substr(0, std::min(i, s.size()));
}

// Works in two passes, as the band's height depends on its texts: the first formats them and
// settles what is shown, the second adds the items. It returns the height and leaves y_ alone;
// most callers add the result to it.
double Runner::print_band(int bi, bool at_bottom) {
  const Band& b = l_.bands[size_t(bi)];
  std::vector<char> shown(b.objects.size(), 1);
  for (size_t k = 0; k < b.objects.size(); ++k) {
    int oi = b.objects[k];
    const Object& o = l_.objects[size_t(oi)];
    if (when_ev_[size_t(oi)]) {
      const xb::Value& w = eval(when_ev_[size_t(oi)]);
      // Only a logical false hides the object; a condition of another type lets it print. The text
      // is cleared so that a hidden field does not stretch the band over several lines.
      if (w.type == xb::Type::Logical && !w.logical()) {
        shown[k] = 0;
        texts_[size_t(oi)].clear();
        continue;
      }
    }
    if (o.type == kObjField) {
      if (obj_total_[size_t(oi)].type != kNone) {
        const Total& t = obj_total_[size_t(oi)];
        // Counts have no decimals; the -1 marks them as unknown, so that format falls back on the
        // default text for averages and deviations.
        xb::Value v = xb::Value::Number(t.value(), t.type == kCount ? 0 : -1);
        if (t.type == kSum || t.type == kLowest || t.type == kHighest) {
          // A sum shows with the decimals of what it adds up.
          xb::Value probe = eval(obj_ev_[size_t(oi)]);
          v.dec = probe.dec;
        }
        texts_[size_t(oi)] = format(o, v);
      } else {
        texts_[size_t(oi)] = format(o, eval(obj_ev_[size_t(oi)]));
      }
      if (o.suppress_repeats) {
        // Compares with the text last printed for this object, over page and group breaks too. A
        // suppressed text stays in texts_ and still counts towards the band's height.
        if (texts_[size_t(oi)] == last_text_[size_t(oi)]) {
          shown[k] = 0;
        } else {
          last_text_[size_t(oi)] = texts_[size_t(oi)];
        }
      }
    }
  }
  double h = band_height(bi);
  double y = at_bottom ? y_ : y_;
  double x0 = l_.left_margin;
  // Detail cells step to the right: in the third column column_ is 2, so the offset is two column
  // widths and two spacings.
  if (b.kind == kDetail && l_.columns > 1) x0 += column_ * (l_.column_width + l_.column_spacing);
  // Pages outside the range get no items, but the height is still returned, so page breaks fall in
  // the same places whatever range is asked for.
  if (ordinal_ >= opt_.first_page && ordinal_ <= opt_.last_page) {
    for (size_t k = 0; k < b.objects.size(); ++k) {
      if (!shown[k]) continue;
      int oi = b.objects[k];
      const Object& o = l_.objects[size_t(oi)];
      Item it;
      it.x = x0 + o.left;
      it.y = y + o.top;
      it.w = o.width;
      it.h = o.height;
      it.font_size = o.font_size;
      it.font_style = o.font_style;
      it.align = o.align;
      it.pen_size = std::max(1, o.pen_size);
      switch (o.type) {
        case kObjLabel: case kObjField: {
          const std::string& text = o.type == kObjLabel ? o.expr : texts_[size_t(oi)];
          // The 0.01 keeps a width that comes out as 9.999 characters from losing its tenth one. A
          // width of zero sets a limit of 1000 characters.
          size_t per = o.width > 0 ? std::max<size_t>(1, size_t(o.width / char_width(o.font_size) + 0.01)) : 1000;
          if (o.type == kObjField && o.stretch && xb::char_count(text) > per) {
            // Stretched: one item per line of the width.
            std::string rest = text;
            double ly = it.y;
            // Splits by character count, not at word ends. As per is at least 1, each turn takes
            // something off rest and the loop ends.
            while (!rest.empty()) {
              Item line = it;
              line.y = ly;
              line.text = cut(rest, per);
              rest = rest.substr(line.text.size());
              page_.items.push_back(std::move(line));
              ly += line_height(o.font_size);
            }
          } else {
            // A field is cut to its width; a label prints whole.
            it.text = o.type == kObjField ? cut(text, per) : text;
            page_.items.push_back(std::move(it));
          }
          break;
        }
        case kObjLine:
          it.kind = Item::kLine;
          page_.items.push_back(std::move(it));
          break;
        case kObjBox:
          it.kind = Item::kBox;
          it.fill = o.fill_pattern == 1;
          page_.items.push_back(std::move(it));
          break;
        case kObjPicture:
          it.kind = Item::kPicture;
          it.text = o.picture.empty() ? o.name : o.picture;
          page_.items.push_back(std::move(it));
          break;
        default: break;
      }
    }
  }
  return h;
}

// Formats the stretching fields before measuring, because texts_ still holds what the previous
// printing of the band left there.
bool Runner::room_for(int bi) {
  // Measures with the texts as they would print.
  const Band& b = l_.bands[size_t(bi)];
  for (int oi : b.objects) {
    const Object& o = l_.objects[size_t(oi)];
    if (o.type == kObjField && o.stretch && obj_total_[size_t(oi)].type == kNone)
      texts_[size_t(oi)] = format(o, eval(obj_ev_[size_t(oi)]));
  }
  // Half a unit of tolerance lets a band that fits exactly stay on the page despite rounding.
  return y_ + band_height(bi) <= body_bottom_ + 0.5;
}

// Restarts the totals and variables bound to one reset point. Groups use kResetGroup plus their
// level, counted from 0 for the outermost.
void Runner::reset(int point) {
  for (Total& t : obj_total_)
    if (t.reset == point) t.clear();
  for (size_t i = 0; i < var_total_.size(); ++i) {
    if (var_total_[i].reset != point) continue;
    var_total_[i].clear();
    const Variable& v = l_.variables[i];
    // A variable without an initial expression starts as empty text when it has no total,
    // otherwise as 0.
    ctx_.vars[xb::ascii_upper(v.name)] = var_init_[i] ? xb::Value(eval(var_init_[i]))
                               : v.total == kNone ? xb::Value::Char("")
                                                  : xb::Value::Number(0);
  }
}

// Runs once for each record, after the group headers and before the detail band, so a detail line
// shows totals that include its own record.
void Runner::accumulate() {
  for (size_t i = 0; i < obj_total_.size(); ++i)
    if (obj_total_[i].type != kNone) obj_total_[i].add(eval(obj_ev_[i]));
  for (size_t i = 0; i < var_total_.size(); ++i) {
    if (!var_ev_[i]) continue;
    const xb::Value& v = eval(var_ev_[i]);
    std::string name = xb::ascii_upper(l_.variables[i].name);
    if (var_total_[i].type == kNone) {
      // Each variable is stored before the next is evaluated, so a later one can build on an
      // earlier one's value for the same record.
      ctx_.vars[name] = v;
    } else {
      var_total_[i].add(v);
      ctx_.vars[name] = xb::Value::Number(var_total_[i].value());
    }
  }
}

void Runner::finish_page() {
  // The first new_page call arrives here with no page open.
  if (!page_open_) return;
  end_row();
  int cf = l_.band(kColumnFooter), pf = l_.band(kPageFooter);
  // Footers sit at fixed places counted up from the bottom margin. With a page height of 100, a
  // margin of 5, a page footer of 10 and a column footer of 5, they start at 85 and 80;
  // body_bottom_ in run() is the same 80.
  double bottom = l_.page_height - l_.top_margin;
  if (pf >= 0) bottom -= l_.bands[size_t(pf)].height;
  if (cf >= 0) {
    y_ = bottom - l_.bands[size_t(cf)].height;
    print_band(cf);
  }
  if (pf >= 0) {
    y_ = bottom;
    print_band(pf);
  }
  if (ordinal_ >= opt_.first_page && ordinal_ <= opt_.last_page) doc_.pages.push_back(std::move(page_));
  page_ = Page();
  page_open_ = false;
  // Page and column totals restart after the footers have printed, so that the footers can show
  // them.
  reset(kResetPage);
  reset(kResetColumn);
}

void Runner::new_page() {
  finish_page();
  ++ordinal_;
  ++ctx_.page;
  page_.number = ctx_.page;
  page_open_ = true;
  column_ = 0;
  y_ = l_.top_margin;
  int ph = l_.band(kPageHeader), ch = l_.band(kColumnHeader);
  // The title prints on the first page laid out, above the page header.
  if (ordinal_ == 1) {
    int title = l_.band(kTitle);
    if (title >= 0) y_ += print_band(title);
  }
  if (ph >= 0) y_ += print_band(ph);
  if (ch >= 0) y_ += print_band(ch);
}

Document Runner::run() {
  doc_.page_width = l_.page_width;
  doc_.page_height = l_.page_height;
  doc_.cell_width = l_.cell_width;
  doc_.cell_height = l_.cell_height;
  size_t n = l_.objects.size();
  obj_ev_.resize(n);
  when_ev_.resize(n);
  obj_total_.resize(n);
  last_text_.resize(n);
  texts_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Object& o = l_.objects[i];
    if (o.type == kObjField) {
      // print_band and accumulate evaluate a field without a null test, so one with no expression
      // gets an empty string literal.
      obj_ev_[i] = compile(o.expr.empty() ? "\"\"" : o.expr, "field");
      obj_total_[i].type = o.total;
      obj_total_[i].reset = o.reset;
    }
    if (o.type == kObjLabel || o.type == kObjField) when_ev_[i] = compile(o.print_when, "print when");
  }
  for (const Variable& v : l_.variables) {
    var_ev_.push_back(compile(v.value, "variable"));
    var_init_.push_back(compile(v.initial, "initial"));
    Total t;
    t.type = v.total;
    t.reset = v.reset;
    var_total_.push_back(t);
  }
  headers_ = l_.group_headers();
  footers_ = l_.group_footers();
  for (int h : headers_) group_ev_.push_back(compile(l_.bands[size_t(h)].expr.empty() ? "\"\"" : l_.bands[size_t(h)].expr, "group"));
  double pf = l_.band(kPageFooter) >= 0 ? l_.bands[size_t(l_.band(kPageFooter))].height : 0;
  double cf = l_.band(kColumnFooter) >= 0 ? l_.bands[size_t(l_.band(kColumnFooter))].height : 0;
  body_bottom_ = l_.page_height - l_.top_margin - pf - cf;

  // Totals and variables need their starting values before new_page prints the title and headers.
  reset(kResetReport);
  for (size_t g = 0; g < headers_.size(); ++g) reset(kResetGroup + int(g));
  reset(kResetPage);
  int detail = l_.band(kDetail);
  // Without an open table the record loop is skipped, and just the title, headers, summary and
  // footers are laid out.
  xb::WorkArea* w = s_.current().used() ? &s_.current() : nullptr;

  new_page();
  // The row of columns is closed before measuring, or the band would overprint it. A band taller
  // than a whole page is still printed after one page break, so this cannot loop.
  auto place = [&](int band) {
    end_row();
    if (!room_for(band)) new_page();
    y_ += print_band(band);
  };
  auto footers_from = [&](size_t level) {
    // Innermost first, down to (and with) the given level.
    for (size_t g = headers_.size(); g-- > level;) {
      if (g < footers_.size()) place(footers_[g]);
      reset(kResetGroup + int(g));
    }
  };
  std::vector<xb::Value> prev(headers_.size()), cur(headers_.size());
  uint32_t prev_recno = 0;
  bool first = true;
  if (w) {
    for (w->go_top(); !w->eof(); w->skip(1)) {
      for (size_t g = 0; g < headers_.size(); ++g) cur[g] = eval(group_ev_[g]);
      size_t from = headers_.size();
      if (first) {
        from = 0;
      } else {
        // The outermost changed group decides: groups inside it are closed and reopened too, even
        // if their own values stayed the same.
        for (size_t g = 0; g < headers_.size(); ++g)
          if (!(cur[g] == prev[g])) {
            from = g;
            break;
          }
        if (from < headers_.size()) {
          // The footers see the last record of their group.
          uint32_t here = w->recno();
          // The area already stands on the new group's first record, so it steps back for the
          // footers and must return before the headers and the next skip.
          w->go(prev_recno);
          footers_from(from);
          w->go(here);
        }
      }
      for (size_t g = from; g < headers_.size(); ++g) {
        const Band& hb = l_.bands[size_t(headers_[g])];
        if (!first && hb.page_break) {
          if (hb.reset_page) ctx_.page = 0;
          new_page();
        }
        place(headers_[g]);
      }
      accumulate();
      if (detail >= 0) {
        if (l_.columns > 1) {
          // Across the columns of a row, then the next row.
          if (column_ == 0 && !room_for(detail)) new_page();
          row_height_ = std::max(row_height_, print_band(detail));
          if (++column_ == l_.columns) end_row();
        } else {
          place(detail);
        }
      }
      ++res_.rows;
      prev = cur;
      prev_recno = w->recno();
      first = false;
    }
    if (!first) {
      // Reading past the end left no record, so the area goes back to the last one for the closing
      // footers, and the summary and final page footer see it too.
      w->go(prev_recno);
      footers_from(0);
    }
  }
  int summary = l_.band(kSummary);
  if (summary >= 0) place(summary);
  end_row();
  finish_page();
  // Leaves the area past its last record, as a plain scan would. With no records read it is there
  // already.
  if (w && prev_recno) w->go_bottom(), w->skip(1);
  return std::move(doc_);
}


}  // namespace

std::function<bool(xb::WorkArea&)> expression_filter(xb::Session& session, const std::string& expr) {
  // The evaluator refers to the context, so the two live together and ctx must be declared first.
  // Sharing them by pointer lets the returned function be copied without moving either.
  struct Bound {
    Ctx ctx;
    xb::Evaluator ev;
    Bound(xb::Session& s, std::shared_ptr<const xb::Expr> e) : ctx(s), ev(std::move(e), ctx) {}
  };
  auto b = std::make_shared<Bound>(session, xb::Expr::parse(expr));
  // The area passed in is ignored: the expression reads the session, so the caller must have the
  // wanted area and record current there. A result that is not logical counts as false.
  return [b](xb::WorkArea&) {
    const xb::Value& v = b->ev.eval();
    return v.type == xb::Type::Logical && v.logical();
  };
}

// A failing expression does not throw to the caller: it is recorded in the result and an empty
// document comes back. result may be null.
Document run_report(const Layout& layout, xb::Session& session, const RunOptions& opt, RunResult* result) {
  RunResult local;
  RunResult& r = result ? *result : local;
  try {
    // _PAGETOTAL needs a first pass that counts the pages.
    int total = 0;
    // A plain text search: the name inside a string literal also triggers the counting pass, which
    // costs time but changes nothing in the output.
    auto mentions = [](const std::string& e) {
      std::string u = xb::ascii_upper(e);
      return u.find("_PAGETOTAL") != std::string::npos;
    };
    bool needs = std::any_of(layout.objects.begin(), layout.objects.end(),
                             [&](const Object& o) { return mentions(o.expr) || mentions(o.print_when); }) ||
                 std::any_of(layout.variables.begin(), layout.variables.end(),
                             [&](const Variable& v) { return mentions(v.value) || mentions(v.initial); });
    if (needs) {
      RunResult first_result;
      RunOptions all;
      all.first_page = all.last_page = 0;  // lays out, keeps nothing
      Runner first(layout, session, all, &first_result);
      first.run();
      if (!first_result.ok) {
        r = first_result;
        return {};
      }
      total = first.pages();
    }
    // The second pass starts again from the top of the area, now with the page count of the first,
    // or 0 if none was needed.
    Runner run(layout, session, opt, &r, total);
    return run.run();
  } catch (const xb::Error& e) {
    r.ok = false;
    r.error = e.what();
    r.error_code = e.code();
    return {};
  }
}

}  // namespace report
