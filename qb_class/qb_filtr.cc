/*
 * Lets the user put together a record filter row by row and hands it back as a logical expression
 * in text form. A row holds a join, a column, a condition and up to two values; controls bound to
 * State edit it, filtr_piece() turns it into text and build() strings the pieces together. The
 * filtr table keeps a favourite in two forms: POLOZKA has the rows as fixed-width text for
 * editing, HODNOTA the finished expression for running. run() comes first, since it opens that
 * table and creates the form. It only returns the expression; filtr_apply() is what sets one on an
 * area.
 */
#include "qb_class/qb_filtr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "engine/codepage.h"
#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/expr.h"
#include "engine/session.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/area_eval.h"
#include "qb_class/qb_grid.h"

namespace qb_class {

// --- The caller's combo ---

void FiltrCombo::add(const std::string& name, int id) {
  // names and ids are parallel vectors: index i in both describes one entry, so they have to grow
  // and shrink together.
  names.push_back(name);
  ids.push_back(id);
  sync();
}
// An id that is not in the combo changes nothing; if an id occurs more than once, each of its
// entries gets the new name.
void FiltrCombo::rename(int id, const std::string& name) {
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == id) names[i] = name;
  sync();
}
void FiltrCombo::remove(int id) {
  // Runs from the back so that an erase does not shift entries still to be visited.
  for (size_t i = ids.size(); i-- > 0;)
    if (ids[i] == id) {
      ids.erase(ids.begin() + long(i));
      names.erase(names.begin() + long(i));
    }
  // -1 stands for no selection, so sync() finds no match for it and sets position 0.
  if (selected == id) selected = -1;
  sync();
}
void FiltrCombo::select(int id) {
  selected = id;
  sync();
}
// Copies the model to the control, if one is attached. The control's value is a 1-based position,
// 0 for none: with ids {7, 12} and selected 12 it becomes 2. With duplicate ids the last one wins.
void FiltrCombo::sync() {
  if (!control) return;
  control->items = names;
  int at = 0;
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == selected) at = int(i) + 1;
  control->set_value(xb::Value::Number(at, 0));
}

// --- Pieces ---

const std::vector<std::string>& filtr_conditions(char type) {
  // These texts are shown to the user, stored in POLOZKA and compared literally in filtr_piece(),
  // so changing one orphans saved rows that use it. The first entry of a list is the default for a
  // new row, and "mezi" is the one condition that takes a second value.
  static const std::vector<std::string> n = {"rovno", "větší než", "menší než", "mezi"};
  static const std::vector<std::string> c = {"rovno", "obsahuje"};
  static const std::vector<std::string> l = {"ANO", "NE"};
  static const std::vector<std::string> none;
  switch (type) {
    case 'N':
    case 'D': return n;
    case 'C': return c;
    case 'L': return l;
    // An unknown type gets an empty list, which makes filtr_piece() reject whatever condition the
    // row has.
    default: return none;
  }
}

// Quotes text as a string literal of the expression language, which is written here without any
// escape sequence. Text that holds all three delimiter kinds is cut up: a'b"c[d becomes
// ([a'b"c]+'[d'). The parentheses keep the sum a single operand next to == or $.
std::string filtr_literal(const std::string& text) {
  // One delimiter the text does not hold; else pieces that each avoid one.
  for (const char* q : {"'", "\"", "["}) {
    // A bracket literal ends with a different character than it starts with, so both are ruled out
    // of the text.
    char open = q[0], close = open == '[' ? ']' : open;
    if (text.find(open) == std::string::npos && text.find(close) == std::string::npos)
      return std::string(1, open) + text + close;
  }
  std::string out, piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out += "+";
    // The recursion goes one level deep: a flushed piece lacks at least one delimiter kind, so the
    // loop at the top can quote it directly.
    out += filtr_literal(piece);
    piece.clear();
  };
  for (char c : text) {
    // A piece stays quotable while it lacks one of the three delimiters.
    std::string next = piece + c;
    bool ok = next.find('\'') == std::string::npos || next.find('"') == std::string::npos ||
              (next.find('[') == std::string::npos && next.find(']') == std::string::npos);
    // The character that would make the piece unquotable starts the next piece instead.
    if (!ok) flush();
    piece += c;
  }
  flush();
  return out.empty() ? "''" : "(" + out + ")";
}

std::string filtr_number_text(double v) {
  char buf[64];
  if (v == std::floor(v) && std::fabs(v) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", v);
  else {
    std::snprintf(buf, sizeof buf, "%.10f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    // Without this a number whose decimals were all zeros would keep a bare point at the end.
    if (!s.empty() && s.back() == '.') s.pop_back();
    std::snprintf(buf, sizeof buf, "%s", s.c_str());
  }
  std::string s = buf;
  // A tiny negative such as -1e-12 rounds to -0.0000000000 and is trimmed to -0, which should read
  // as plain zero.
  if (s == "-0") s = "0";
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// Accepts comma or point as the decimal mark and ignores blanks inside, so "1 234,5" gives 1234.5.
// Empty text counts as 0 and succeeds. On false, *v may already have been overwritten.
bool filtr_parse_number(const std::string& text, double* v) {
  std::string t = trim_text(text);
  std::string clean;
  for (char c : t) {
    if (c == ' ') continue;
    clean += c == ',' ? '.' : c;
  }
  if (clean.empty()) {
    *v = 0;
    return true;
  }
  size_t used = 0;
  try {
    *v = std::stod(clean, &used);
  } catch (...) {
    return false;
  }
  // stod stops at the first character it cannot use, so the whole text must have been consumed:
  // "1.234,5" becomes 1.234.5, of which only 1.234 is read, and is refused. Infinity and NaN are
  // refused too.
  return used == clean.size() && std::isfinite(*v);
}

std::string filtr_date_text(int32_t jd) { return xb::dmy_date(jd); }

// Reads day.month.year. Empty text, or a date mask with nothing typed in, is a success with day
// number 0, the empty date. On false, *jd is left alone.
bool filtr_parse_date(const std::string& text, int32_t* jd) {
  std::string t = trim_text(text);
  if (t.empty() || t == ".  ." || t == "  .  .") {
    *jd = 0;
    return true;
  }
  int d, m, y;
  char tail;
  // The extra %c catches trailing characters: "1.2.2024x" converts four items rather than three
  // and is refused. valid_ymd() then has to accept the day, month and year.
  if (std::sscanf(t.c_str(), "%d.%d.%d%c", &d, &m, &y, &tail) != 3 || !xb::valid_ymd(y, m, d)) return false;
  *jd = xb::julian_from_ymd(y, m, d);
  return true;
}

namespace {

bool has_control_chars(const std::string& s) {
  // The cast matters because bytes of accented UTF-8 letters can be negative as plain char and
  // would otherwise count as below 0x20.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Expressions need a decimal point. A comma would split one number into two arguments inside
// betw(): 12,5 has to go in as 12.5.
std::string number_expr(double v) {
  std::string s = filtr_number_text(v);
  std::replace(s.begin(), s.end(), ',', '.');
  return s;
}

}  // namespace

// Builds the expression text for one row, with join word J in front: field cena, "mezi", 1,5 and
// 10 with J "and" gives " and betw(cena,1.5,10)". J is empty for a first row, which leaves two
// harmless blanks. On failure it returns nullopt and puts a message for the user in why, if given.
std::optional<std::string> filtr_piece(const FiltrRow& r, char type, const std::string& J, std::string* why) {
  const std::string& F = r.field;
  const std::string head = " " + J + " ";
  auto bad = [&](const std::string& w) -> std::optional<std::string> {
    if (why) *why = w;
    return std::nullopt;
  };
  const auto& conds = filtr_conditions(type);
  // build() recognises this message by its opening words and treats it differently from a bad
  // value, so the wording has to stay in step with the test there.
  if (std::find(conds.begin(), conds.end(), r.cond) == conds.end()) return bad("Neznámá podmínka - " + r.cond);
  if (type == 'L') return r.cond == "ANO" ? head + F : " " + J + " !" + F;
  if (type == 'C') {
    std::string v = trim_text(r.v1);
    if (has_control_chars(v)) return bad("Hodnota nesmí obsahovat konec řádku ani tabulátor.");
    // Both sides are put in upper case, so text comparisons ignore case.
    std::string lit = filtr_literal(upper_text(v));
    if (r.cond == "rovno") return head + "upper(alltr(" + F + "))==" + lit;
    return head + lit + "$" + "upper(" + F + ")";
  }
  if (type == 'N') {
    double a = 0, b = 0;
    // The second value is parsed only for "mezi"; for other conditions its text is not looked at.
    if (!filtr_parse_number(r.v1, &a) || (r.cond == "mezi" && !filtr_parse_number(r.v2, &b)))
      return bad("Hodnota není číslo.");
    if (r.cond == "rovno") return head + F + "=" + number_expr(a);
    if (r.cond == "větší než") return head + F + ">" + number_expr(a);
    if (r.cond == "menší než") return head + F + "<" + number_expr(a);
    return head + "betw(" + F + "," + number_expr(a) + "," + number_expr(b) + ")";
  }
  int32_t a = 0, b = 0;
  if (!filtr_parse_date(r.v1, &a) || (r.cond == "mezi" && !filtr_parse_date(r.v2, &b)))
    return bad("Hodnota není datum.");
  // The day goes in as ctod() around the same day-first text that the value boxes show.
  auto d = [](int32_t jd) { return "ctod('" + filtr_date_text(jd) + "')"; };
  if (r.cond == "rovno") return head + F + "=" + d(a);
  if (r.cond == "větší než") return head + F + ">" + d(a);
  if (r.cond == "menší než") return head + F + "<" + d(a);
  return head + "betw(" + F + "," + d(a) + "," + d(b) + ")";
}

namespace {

// Characters of a UTF-8 text, padded with blanks or cut to n.
std::string fit(const std::string& s, size_t n) { return xb::fit_chars(trim_text(s), n); }

// Characters from position pos (1-based), n of them, trimmed.
std::string take(const std::vector<std::string>& chars, size_t pos, size_t n) {
  std::string out;
  // Positions count characters, not bytes. A line shorter than the field yields what there is,
  // possibly an empty string. pos must be at least 1.
  for (size_t i = pos - 1; i < pos - 1 + n && i < chars.size(); ++i) out += chars[i];
  return trim_text(out);
}

// Cuts UTF-8 text into characters, taking each length from the lead byte. The fixed-width layout
// depends on it: "větší než" is 9 characters but 13 bytes, so byte offsets would miss the later
// fields.
std::vector<std::string> split_chars(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

// Writes the layout that filtr_rows() reads back: a heading line with the time, then one line per
// row with fields of 10, 20, 30, 10, 25 and 25 characters separated by one blank. Longer text is
// cut; for the field expression, column_of() can usually find the full form again.
std::string filtr_polozka(const std::vector<FiltrRow>& rows, const xb::Value& when) {
  std::string dt = datetime_text(when);
  std::string out = "** Oprava " + dt.substr(0, 10) + " čas " + (dt.size() > 11 ? dt.substr(11) : "") + "\r\n";
  for (const FiltrRow& r : rows)
    out += fit(r.join, 10) + " " + fit(r.field, 20) + " " + fit(r.caption, 30) + " " + fit(r.cond, 10) + " " +
           fit(r.v1, 25) + " " + fit(r.v2, 25) + "\r\n";
  return out;
}

// The reverse of filtr_polozka(). Empty text, or text with just the heading, gives no rows, and
// upravit() then starts with a fresh one.
std::vector<FiltrRow> filtr_rows(const std::string& polozka) {
  std::vector<FiltrRow> rows;
  size_t at = 0;
  bool first = true;
  while (at < polozka.size()) {
    size_t e = polozka.find('\n', at);
    std::string line = polozka.substr(at, e == std::string::npos ? std::string::npos : e - at);
    at = e == std::string::npos ? polozka.size() : e + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first line is the heading with the save time, not a condition.
    if (first) {
      first = false;
      continue;
    }
    if (trim_text(line).empty()) continue;
    std::vector<std::string> c = split_chars(line);
    c.resize(std::max<size_t>(c.size(), 255), " ");
    // Start positions follow from the widths plus one blank each: 1, 1+10+1 = 12, 12+20+1 = 33,
    // 33+30+1 = 64, 64+10+1 = 75 and 75+25+1 = 101. They must change together with
    // filtr_polozka().
    rows.push_back({take(c, 1, 10), take(c, 12, 20), take(c, 33, 30), take(c, 64, 10), take(c, 75, 25),
                    take(c, 101, 25)});
  }
  return rows;
}

std::string filtr_generated_name(const std::vector<FiltrRow>& rows) {
  std::string s;
  for (const FiltrRow& r : rows)
    s += r.join + " " + r.caption + " " + r.cond + " " + r.v1 + " " + r.v2 + " " + " ";
  std::vector<std::string> c = split_chars(s);
  // 100 is the width of NAZ. Cutting the list of characters rather than the string avoids
  // splitting an accented letter.
  if (c.size() > 100) c.resize(100);
  std::string out;
  for (const std::string& x : c) out += x;
  return out;
}

// Creates the favourites table and puts the no-filter row in it. That row is marked by kBezFiltru
// in OZN, which lets it show under any screen's key and stops it from being edited or deleted in
// the dialog.
void create_filtr_table(const std::string& path) {
  xb::create_table(path, {{"OZN", 'C', 10}, {"NAZ", 'C', 100}, {"POLOZKA", 'M', 4}, {"HODNOTA", 'M', 4}});
  xb::OpenOptions ex;
  ex.exclusive = true;
  auto t = xb::Table::open(path, ex);
  std::string rec = t->blank_record();
  t->set(rec.data(), 0, xb::Value::Char(kBezFiltru));
  t->set(rec.data(), 1, xb::Value::Char("Bez filtru"));
  // Field 3 is HODNOTA. The expression .t. holds for every record, so running this row filters
  // nothing out.
  t->set_memo(rec.data(), 3, ".t.");
  t->append_record(rec.data());
  t->flush();
  t->close();
}

// Returns false if the alias has no open area or the engine rejects the expression; in the second
// case the user is told through chyba().
bool filtr_apply(QbProc& qb, const std::string& alias, const std::string& expr) {
  xb::Session& s = current_session();
  xb::WorkArea* w = s.find(alias);
  if (!w || !w->used()) return false;
  try {
    set_area_filter(s, *w, expr);
  } catch (const xb::Error& e) {
    qb.chyba(e.code(), e.what(), "FILTR", true);
    return false;
  }
  return true;
}

// --- The dialog ---

struct filtr::State {
  QbProc& qb;
  filtr& owner;
  // A fixed condition from the caller, which run() joins to the chosen filter with "and". It is
  // unset when the caller passed blank text.
  std::optional<std::string> def_filtr;
  // ozn is the key that separates one screen's favourites from another's in the shared table;
  // alias names the area to be filtered.
  std::string ozn, alias, naz_filtru;
  // May be null, so each use tests it first.
  FiltrCombo* combo;
  std::vector<FiltrColumn> pole;

  std::unique_ptr<qb_form> f;
  std::shared_ptr<qb_grid> list;
  // Null until make_form() has run. The row methods write to these controls without testing them,
  // so they need the form to exist.
  ui::Control *podminky = nullptr, *spojeni = nullptr, *sloupec = nullptr, *podminka = nullptr, *h1 = nullptr,
              *h2 = nullptr, *nazev = nullptr, *ulozit = nullptr;
  // The controls are bound to these values: handlers read the user's input here, and code puts new
  // contents into a control by assigning here.
  xb::Value v_spojeni, v_sloupec, v_podminka, v1, v2, v_nazev, v_podminky;

  std::vector<FiltrRow> rows;
  // Index into rows of the row being edited. The list box counts from 1, so it shows cur + 1.
  size_t cur = 0;
  // Record number of the favourite in the editor, 0 while the filter has no record yet. It decides
  // whether saving overwrites or asks for a name.
  uint32_t cis_filtru = 0;
  // Set by changes to rows or the name, cleared by saving or loading; while set, the run and edit
  // actions ask about saving first.
  bool editovano = false;
  // Type letter of the current row's column: N, D, C, L, or U for unknown. It has to be set before
  // type_defaults(), masks() or value_text(), which all depend on it.
  char typ = 'C';
  std::string old_filtr;
  // Stays unset until close_with() or the close box fills it; run() reads it once the form is
  // done.
  std::optional<std::string> result;

  State(QbProc& q, filtr& o) : qb(q), owner(o) {}

  // --- boxes ---
  bool ask(const std::string& text) {
    return qb.ui().message_box(text, ui::kBoxYesNo + ui::kIconQuestion, "Dotaz", qb.fmikona) == ui::kYes;
  }
  void inform(const std::string& text) {
    qb.ui().message_box(text, ui::kBoxOk + ui::kIconInformation, "Informace", qb.fmikona);
  }
  void notice(const std::string& text) {
    qb.ui().message_box(text, ui::kBoxOk + ui::kIconInformation, "Oznámení", qb.fmikona);
  }
  void warn(const std::string& text) {
    qb.ui().message_box(text, ui::kBoxOk + ui::kIconExclamation, "Varování", qb.fmikona);
  }
  void transient(const std::string& text) { qb.ui().wait_window(text, ui::Wait::NoWait()); }

  xb::WorkArea* table() {
    // Looked up by alias on each call, so an area that is not open comes back as null.
    xb::WorkArea* w = current_session().find("filtr");
    return w && w->used() ? w : nullptr;
  }
  xb::WorkArea* filtered() {
    xb::WorkArea* w = current_session().find(alias);
    return w && w->used() ? w : nullptr;
  }

  // --- columns and types ---
  const FiltrColumn* column_of(const std::string& field) const {
    // An exact match on the trimmed field wins over the match on shortened text below.
    std::string f = trim_text(field);
    for (const FiltrColumn& c : pole)
      if (trim_text(c.field) == f) return &c;
    // A field expression the stored layout cut to 20 characters.
    const FiltrColumn* only = nullptr;
    for (const FiltrColumn& c : pole) {
      std::string t = trim_text(c.field);
      if (t.size() > 20 && fit(t, 20) == fit(f, 20)) {
        // Two long expressions with the same first 20 characters cannot be told apart, so neither
        // is returned; nacti_radek() then tries the caption.
        if (only) return nullptr;
        only = &c;
      }
    }
    return only;
  }
  const FiltrColumn* column_by_caption(const std::string& caption) const {
    for (const FiltrColumn& c : pole)
      if (trim_text(c.caption) == trim_text(caption)) return &c;
    return nullptr;
  }
  // Finds the type by evaluating the field expression on the filtered area, so expressions work as
  // well as plain field names. A missing area, an engine error or another value type gives U.
  char type_of(const std::string& field) {
    xb::WorkArea* w = filtered();
    if (!w) return 'U';
    try {
      xb::Value v = eval_on_area(w->session(), *w, field);
      switch (v.type) {
        case xb::Type::Number:
        case xb::Type::Currency: return 'N';
        case xb::Type::Date:
        case xb::Type::DateTime: return 'D';
        case xb::Type::Char: return 'C';
        case xb::Type::Logical: return 'L';
        default: return 'U';
      }
    } catch (const xb::Error&) {
      return 'U';
    }
  }

  // --- the condition list ---
  static std::string line(const FiltrRow& r) {
    return r.join + "  " + r.caption + "  " + r.cond + "  " + r.v1 + "  " + r.v2;
  }
  std::string row_text(const FiltrRow& r) const {
    return r.join + "  " + r.caption + "  " + r.cond + "  " + r.v1 + "  " + r.v2;
  }
  void show_rows() {
    podminky->items.clear();
    for (const FiltrRow& r : rows) podminky->items.push_back(line(r));
    v_podminky = xb::Value::Number(double(cur + 1), 0);
  }

  // --- values ---
  std::string value_text(const xb::Value& v) const {
    // A value whose type does not fit typ is written as 0, the empty date or empty text. Logical
    // columns need no value, because the condition ANO or NE says it all.
    switch (typ) {
      case 'N': return filtr_number_text(v.is_number() ? v.as_double() : 0);
      case 'D': return filtr_date_text(v.type == xb::Type::Date ? v.julian() : 0);
      case 'C': return trim_text(v.type == xb::Type::Char ? v.str : "");
      default: return "";
    }
  }
  void masks(const FiltrColumn* c) {
    std::string m = c ? c->mask : "";
    h1->input_mask = m;
    h2->input_mask = m;
    // A date column takes the date mask whatever mask the caller gave it.
    if (typ == 'D') h1->input_mask = h2->input_mask = "99.99.9999";
    // 25 is the width filtr_polozka() stores for a value, so longer text would be lost on saving.
    h1->max_length = h2->max_length = typ == 'C' ? 25 : 0;
  }
  // Resets conditions, value boxes and both values to suit typ, and copies the result into the
  // current row. The second box starts disabled because a new row begins with the first condition
  // of its type, which is never "mezi".
  void type_defaults() {
    h1->enabled = true;
    h2->enabled = false;
    podminka->items = filtr_conditions(typ);
    switch (typ) {
      case 'N': v1 = v2 = xb::Value::Number(0); break;
      case 'C': v1 = v2 = xb::Value::Char(""); break;
      case 'L':
        v1 = v2 = xb::Value::Char("");
        h1->enabled = false;
        break;
      case 'D': v1 = v2 = xb::Value::Date(xb::today_julian()); break;
      default:
        podminka->items.clear();
        notice("Neznámý typ položky - " + (rows.empty() ? "" : rows[cur].field));
        break;
    }
    if (!rows.empty()) {
      rows[cur].v1 = value_text(v1);
      rows[cur].v2 = "";
    }
  }

  // --- rows ---
  void vlozit_za(bool start) {
    // start is true when rows has just been found or made empty; rows[cur] must not be read then,
    // and the new row does not count as an edit by the user.
    if (!start) {
      if (!ask("Vložit nový řádek za:\n" + row_text(rows[cur]))) return;
      editovano = true;
    }
    FiltrRow r;
    // Taken before the insert, since rows is no longer empty afterwards.
    const bool first = rows.empty();
    r.join = first ? "" : kFiltrJoinAnd;
    if (!pole.empty()) {
      r.field = pole[0].field;
      r.caption = pole[0].caption;
    }
    size_t at = first ? 0 : cur + 1;
    rows.insert(rows.begin() + long(at), r);
    cur = at;
    // The order counts: type_defaults() reads typ and writes to rows[cur], so both the row and its
    // type must be in place.
    typ = pole.empty() ? 'U' : type_of(pole[0].field);
    const auto& conds = filtr_conditions(typ);
    rows[cur].cond = conds.empty() ? "" : conds[0];
    type_defaults();
    masks(pole.empty() ? nullptr : &pole[0]);
    v_spojeni = xb::Value::Char(first ? "" : kFiltrJoinAnd);
    v_sloupec = xb::Value::Char(rows[cur].caption);
    v_podminka = xb::Value::Char(rows[cur].cond);
    spojeni->enabled = cur != 0;
    show_rows();
  }
  // Makes row i current and fills the controls from it. The column is looked for by field and then
  // by caption; without one there is no type to interpret the values, so it only warns.
  void nacti_radek(size_t i) {
    if (i >= rows.size()) return;
    cur = i;
    FiltrRow& r = rows[i];
    const FiltrColumn* c = column_of(r.field);
    if (!c) c = column_by_caption(r.caption);
    if (!c) {
      warn("Nenašel " + r.field + " v poli - POLE");
      return;
    }
    r.field = c->field;  // a cut field expression comes back whole
    typ = type_of(c->field);
    podminka->items = filtr_conditions(typ);
    double n;
    int32_t jd;
    switch (typ) {
      case 'N':
        // Stored text that does not parse shows as 0, or as the empty date for a date column.
        v1 = xb::Value::Number(filtr_parse_number(r.v1, &n) ? n : 0);
        v2 = xb::Value::Number(filtr_parse_number(r.v2, &n) ? n : 0);
        break;
      case 'D':
        v1 = xb::Value::Date(filtr_parse_date(r.v1, &jd) ? jd : 0);
        v2 = xb::Value::Date(filtr_parse_date(r.v2, &jd) ? jd : 0);
        break;
      default:
        v1 = xb::Value::Char(r.v1);
        v2 = xb::Value::Char(r.v2);
    }
    v_sloupec = xb::Value::Char(c->caption);
    const auto& conds = filtr_conditions(typ);
    // This happens when the column's type no longer offers the condition the row was saved with.
    if (std::find(conds.begin(), conds.end(), r.cond) == conds.end()) warn("Nenašel " + r.field + " v poli - podmínka");
    else v_podminka = xb::Value::Char(r.cond);
    h1->enabled = typ != 'L';
    h2->enabled = r.cond == "mezi";
    // The first row has nothing before it to be joined to.
    if (i == 0) spojeni->enabled = false;
    else {
      spojeni->enabled = true;
      if (r.join != kFiltrJoinAnd && r.join != kFiltrJoinOr) warn("Nenašel " + r.join + " v poli - spojení");
      else v_spojeni = xb::Value::Char(r.join);
    }
    masks(c);
    show_rows();
  }
  // Moves the current row to another column. With the same type the condition and values are kept;
  // with a different type they make no sense any more and start over from the defaults.
  void zvol_sloupec() {
    const FiltrColumn* c = column_by_caption(v_sloupec.str);
    if (!c || rows.empty()) return;
    FiltrRow& r = rows[cur];
    r.field = c->field;
    r.caption = c->caption;
    char t = type_of(c->field);
    if (t == typ) {
      masks(c);
      transient("Bez změny typu");
    } else {
      transient("změna typu");
      typ = t;
      const auto& conds = filtr_conditions(typ);
      r.cond = conds.empty() ? "" : conds[0];
      v_podminka = xb::Value::Char(r.cond);
      type_defaults();
      masks(c);
      r.v1 = value_text(v1);
      r.v2 = r.cond == "mezi" ? value_text(v2) : "";
    }
    editovano = true;
    show_rows();
  }
  // Only "mezi" uses the second value. For other conditions it is blanked in the row, so it does
  // not appear in the list or the generated name.
  void zvol_podminku() {
    if (rows.empty()) return;
    FiltrRow& r = rows[cur];
    r.cond = v_podminka.str;
    if (r.cond == "mezi") {
      r.v2 = value_text(v2);
      h2->enabled = true;
    } else {
      r.v2 = "";
      r.v1 = value_text(v1);
      h2->enabled = false;
    }
    editovano = true;
    show_rows();
  }
  bool hodnota(bool second) {
    if (rows.empty()) return true;
    const xb::Value& v = second ? v2 : v1;
    // Rows are stored one per line, so a line break inside a value would tear the row apart when
    // it is read back.
    if (v.type == xb::Type::Char && has_control_chars(v.str)) {
      notice("Hodnota nesmí obsahovat konec řádku ani tabulátor.");
      return false;
    }
    FiltrRow& r = rows[cur];
    if (!second) r.v1 = value_text(v1);
    else if (r.cond == "mezi") r.v2 = value_text(v2);
    editovano = true;
    show_rows();
    return true;
  }
  void zvol_spojeni() {
    if (rows.empty() || cur == 0) return;
    rows[cur].join = v_spojeni.str;
    editovano = true;
    show_rows();
  }
  void smazat_radek() {
    // The first row is the one without a join, so the rest depend on it. The test also guarantees
    // that cur - 1 below is a valid index.
    if (cur == 0) {
      notice("Nelze smazat první řádek");
      return;
    }
    if (!ask("Smazat řádek :\n" + row_text(rows[cur]))) return;
    rows.erase(rows.begin() + long(cur));
    editovano = true;
    nacti_radek(cur - 1);
  }
  void smazat_vse() {
    if (!ask("Smazat všechny řádky")) return;
    rows.clear();
    cur = 0;
    // Editing relies on rows having at least one entry, so a fresh first row is put in at once.
    vlozit_za(true);
    editovano = true;
  }

  // --- expression ---
  std::optional<std::string> build() {
    // J carries over from row to row: a join that is neither constant repeats the previous word,
    // and the first row has none. Rows cena > 5 and nazev contains ab give "  cena>5 and
    // 'AB'$upper(nazev)". No parentheses are added, so with mixed joins the engine's precedence
    // decides the grouping.
    std::string out, J;
    for (const FiltrRow& r : rows) {
      if (r.join == kFiltrJoinAnd) J = "and";
      else if (r.join == kFiltrJoinOr) J = "or";
      const FiltrColumn* c = column_of(r.field);
      char t = c ? type_of(c->field) : 'U';
      // Works on a copy, so the full field expression is used without changing the stored row.
      FiltrRow rr = r;
      if (c) rr.field = c->field;
      std::string why;
      std::optional<std::string> p = filtr_piece(rr, t, J, &why);
      if (!p) {
        // A row with an unknown condition, which includes a column of unknown type, is reported
        // and left out. A bad value stops the whole build.
        if (why.rfind("Neznámá podmínka", 0) == 0) {
          notice(why);
          continue;
        }
        notice(why);
        return std::nullopt;
      }
      out += *p;
    }
    return out;
  }

  // --- favourites ---
  std::string current_name() const { return trim_text(v_nazev.type == xb::Type::Char ? v_nazev.str : ""); }
  // Overwrites record cis_filtru with the rows in the editor. The expression is built before the
  // record is touched, so a bad value leaves the saved favourite as it was.
  bool uloz_filtr() {
    xb::WorkArea* w = table();
    if (!w || cis_filtru == 0) return false;
    std::optional<std::string> e = build();
    if (!e) return false;
    // The record pointer is also the selection in the favourites list, so it is remembered here
    // and put back after the save; 0 means there was none.
    const uint32_t back = w->eof() ? 0 : w->recno();
    w->go(cis_filtru);
    if (!qb.rlock("filtr")) return false;
    std::string name = current_name();
    // Rows and expression are written together, since editing reads one and running reads the
    // other.
    w->replace("POLOZKA", xb::Value::Char(filtr_polozka(rows, qb.now ? qb.now() : xb::Value())));
    w->replace("NAZ", xb::Value::Char(name));
    w->replace("OZN", xb::Value::Char(ozn));
    w->replace("HODNOTA", xb::Value::Char(*e));
    w->table().unlock_record(w->recno());
    if (combo) combo->rename(int(cis_filtru), name);
    editovano = false;
    transient("Filtr " + name + " byl uložen!");
    if (back) w->go(back);
    list->reset();
    return true;
  }
  bool uloz_jako() {
    xb::WorkArea* w = table();
    if (!w) return false;
    std::string name = trim_text(qb.ui().input_box("Název filtru", "Název filtru", filtr_generated_name(rows)));
    if (name.empty()) return false;  // cancelled
    // Checked before append_blank(), so that a bad value does not leave an empty record behind.
    if (!build()) return false;
    w->append_blank();
    // From here on the editor belongs to the new record, and uloz_filtr() below writes its
    // contents there.
    cis_filtru = w->recno();
    w->replace("NAZ", xb::Value::Char(name));
    w->replace("OZN", xb::Value::Char(ozn));
    v_nazev = xb::Value::Char(name);
    nazev->enabled = true;
    ulozit->enabled = true;
    if (combo) combo->add(name, int(cis_filtru));
    uloz_filtr();
    if (combo) combo->select(int(cis_filtru));
    return true;
  }
  bool save_edited() { return cis_filtru == 0 ? uloz_jako() : uloz_filtr(); }
  // The favourite selected in the list: record number, name, is the no-filter row.
  bool chosen(uint32_t* rec, std::string* name, bool* none) {
    // False when the table is not open or the list has no current row; the outputs are then not
    // set.
    xb::WorkArea* w = table();
    if (!w || w->eof()) return false;
    *rec = w->recno();
    *name = trim_text(w->get("NAZ").str);
    *none = trim_text(w->get("OZN").str) == kBezFiltru;
    return true;
  }
  void upravit() {
    uint32_t rec;
    std::string name;
    bool none;
    if (!chosen(&rec, &name, &none)) return;
    if (none) {
      inform("Filtr\n" + name + "\nnelze upravit.");
      return;
    }
    if (editovano && ask("Filtr\n" + current_name() + "\nbyl upraven uložit změny ?")) {
      save_edited();
      // Saving a new filter appends a record and moves the pointer, so the favourite the user
      // picked is selected again.
      table()->go(rec);
    }
    xb::WorkArea* w = table();
    cis_filtru = rec;
    rows = filtr_rows(w->get("POLOZKA").str);
    v_nazev = xb::Value::Char(name);
    nazev->enabled = true;
    ulozit->enabled = true;
    cur = 0;
    if (rows.empty()) vlozit_za(true);
    else nacti_radek(0);
    // Needed even if nothing was saved: after a "no" the old edits are gone with the old rows, but
    // their flag would still be set.
    editovano = false;
  }
  void smazat_filtr() {
    uint32_t rec;
    std::string name;
    bool none;
    if (!chosen(&rec, &name, &none)) return;
    if (none) {
      inform("Filtr\n" + name + "\nnelze smazat.");
      return;
    }
    if (!ask("Smazat filtr\n" + name + " ?")) return;
    if (combo) combo->remove(int(rec));
    xb::WorkArea* w = table();
    if (!qb.rlock("filtr")) return;
    w->delete_record();
    w->table().unlock_record(rec);
    if (cis_filtru == rec) cis_filtru = 0;  // nothing is saved into a deleted row
    // Steps off the deleted record to the one before it, or to the first one if there is none
    // before.
    w->skip(-1);
    if (w->bof()) w->go_top();
    list->reset();
  }
  // The common way out for both run actions. An id of 0, a filter without a record, leaves the
  // combo as it is.
  void close_with(const std::string& expr, uint32_t id, const std::string& name) {
    result = expr;
    if (combo && id) combo->select(int(id));
    owner.nazev_f_ = name;
    f->release();
  }
  // Runs the favourite selected in the list from its stored HODNOTA, not the conditions in the
  // editor. Edits take effect here only if they are saved to that same record.
  void spustit_filtr() {
    uint32_t rec;
    std::string name;
    bool none;
    if (!chosen(&rec, &name, &none)) return;
    if (none) {
      if (!ask("Spustit bez filtru ?")) return;
      close_with(".t.", rec, name);
      return;
    }
    if (!ask("Spustit filtr\n" + name + " ?")) return;
    if (editovano && ask("Filtr\n" + current_name() + "\nbyl upraven. Uložit změny ?")) {
      save_edited();
      table()->go(rec);
    }
    close_with(table()->get("HODNOTA").str, rec, name);
  }
  // Runs the conditions in the editor. Edited ones can be saved first and are then run from the
  // record; "no" runs them unsaved under a generated name, and cancel goes back to the dialog.
  void spustit() {
    if (editovano) {
      int a = qb.ui().message_box("Spuštení filtru\n" + current_name() + "\nfiltr byl upraven.  Uložit změny ?",
                                  ui::kBoxYesNoCancel + ui::kIconQuestion, "Dotaz", qb.fmikona);
      if (a == ui::kCancel) return;
      if (a == ui::kYes) {
        if (cis_filtru == 0) {
          if (uloz_jako()) {
            xb::WorkArea* w = table();
            w->go(cis_filtru);
            close_with(w->get("HODNOTA").str, cis_filtru, current_name());
            return;
          }
        } else if (uloz_filtr()) {
          xb::WorkArea* w = table();
          w->go(cis_filtru);
          close_with(w->get("HODNOTA").str, cis_filtru, current_name());
          return;
        } else {
          return;
        }
      }
      // Reached after "no", and also when a new filter was to be saved but uloz_jako() gave up,
      // for instance because the name was cancelled.
      std::optional<std::string> e = build();
      if (!e) return;
      std::string gen = filtr_generated_name(rows);
      if (combo) combo->add(gen, kFiltrUnsaved);
      close_with(*e, kFiltrUnsaved, gen);
      return;
    }
    if (!ask("Spustit filtr\n" + current_name() + "?")) return;
    std::optional<std::string> e = build();
    if (!e) return;
    close_with(*e, cis_filtru, current_name());
  }

  void make_form();
};

// Creates the controls, binds them to State's values and wires the handlers. The handlers capture
// this, which works because State owns the form and so outlives it.
void filtr::State::make_form() {
  f = std::make_unique<qb_form>(naz_filtru + "Verze 1.08", 780, 520);
  qb_form& F = *f;
  F.qb = &qb;
  F.always_on_top = true;
  if (!qb.fmikona.empty()) F.icon_file = qb.fmikona;
  list = qb_grid::add(F, qb, "oblibene", "filtr", 10, 10, 300, 250);
  GridColumn& c = list->add_column("NAZ", "Seznam oblíbených filtrů", 280);
  c.read_only = false;
  list->allow_edit = true;
  list->xx_ZAKAZ_SLOUPCU = true;
  list->control().on_dbl_click = [this] { upravit(); };

  podminky = &qb_listbox(F, "podminky", {}, 320, 10, 450, 150);
  podminky->binding = ui::Binding::To(&v_podminky);
  podminky->on_change = [this] {
    // The list value counts from 1, so 0, with no row picked, becomes -1 and is ignored.
    int i = int(v_podminky.as_double()) - 1;
    if (i >= 0) nacti_radek(size_t(i));
  };
  auto combo_box = [&](const std::string& name, const std::string& label, std::vector<std::string> items, int y,
                       xb::Value* v) {
    qb_label(F, "l_" + name, label, 320, y + 3, 110, 18);
    ui::Control& cb = qb_combobox(F, name, std::move(items), 430, y, 200, 22);
    cb.binding = ui::Binding::To(v);
    return &cb;
  };
  std::vector<std::string> captions;
  for (const FiltrColumn& p : pole) captions.push_back(p.caption);
  spojeni = combo_box("spojeni", "Spojení", {kFiltrJoinAnd, kFiltrJoinOr}, 170, &v_spojeni);
  spojeni->on_change = [this] { zvol_spojeni(); };
  sloupec = combo_box("sloupec", "Sloupec mřížky", captions, 196, &v_sloupec);
  sloupec->on_change = [this] { zvol_sloupec(); };
  podminka = combo_box("podminka", "Podmínka", {}, 222, &v_podminka);
  podminka->on_change = [this] { zvol_podminku(); };
  auto value_box = [&](const std::string& name, const std::string& label, int y, xb::Value* v) {
    qb_label(F, "l_" + name, label, 320, y + 3, 110, 18);
    ui::Control& b = qb_tbox(F, name, 430, y, 200, 22);
    b.binding = ui::Binding::To(v);
    return &b;
  };
  h1 = value_box("hodnota1", "Hodnota 1", 248, &v1);
  h1->on_valid = [this] { return hodnota(false); };
  h2 = value_box("hodnota2", "Hodnota 2", 274, &v2);
  h2->on_valid = [this] { return hodnota(true); };
  nazev = value_box("nazev", "Název filtru", 300, &v_nazev);
  // Matches the width of NAZ in the table.
  nazev->max_length = 100;
  nazev->on_change = [this] { editovano = true; };
  auto button = [&](const std::string& name, const std::string& caption, int x, int y, std::function<void()> fn) {
    ui::Control& b = qb_commandbutton(F, name, caption, x, y, 110, 26);
    b.on_click = std::move(fn);
    return &b;
  };
  button("vlozit_za", "Vložit za", 320, 340, [this] { vlozit_za(false); });
  button("smazat_radek", "Smazat řádek", 440, 340, [this] { smazat_radek(); });
  button("smazat_vse", "Smazat vše", 560, 340, [this] { smazat_vse(); });
  button("upravit", "Upravit filtr", 10, 270, [this] { upravit(); });
  button("smazat_filtr", "Smazat filtr", 130, 270, [this] { smazat_filtr(); });
  ulozit = button("ulozit", "Uložit filtr", 10, 300, [this] { uloz_filtr(); });
  // Saving needs a record to write to; upravit() and uloz_jako() enable the button once there is
  // one.
  ulozit->enabled = false;
  button("ulozit_jako", "Uložit jako", 130, 300, [this] { uloz_jako(); });
  button("spustit_filtr", "Spustit filtr", 10, 330, [this] { spustit_filtr(); });
  button("spustit", "Spustit", 560, 480, [this] { spustit(); });
  // Closing the window counts as keeping the filter that was active before, or .t. if there was
  // none. If the user declines, result stays unset and the handler returns false.
  F.on_close_box = [this] {
    if (!ask("Spustit beze změny filtru ?")) return false;
    result = old_filtr.empty() ? ".t." : old_filtr;
    return true;
  };
}

filtr::filtr(QbProc& qb, const Arg& def_filtr, std::string ozn_filtru, std::string ali_filtru,
             std::string naz_filtru, FiltrCombo* combo, std::vector<FiltrColumn> pole)
    : s_(std::make_unique<State>(qb, *this)) {
  if (def_filtr.is_text() && !trim_text(def_filtr.text()).empty()) s_->def_filtr = def_filtr.text();
  // Trimmed because the filter in run() compares it with trimmed OZN text.
  s_->ozn = trim_text(ozn_filtru);
  s_->alias = std::move(ali_filtru);
  s_->naz_filtru = std::move(naz_filtru);
  s_->combo = combo;
  s_->pole = std::move(pole);
}

// Defined here because State is a complete type only in this file, and unique_ptr needs that to
// destroy it.
filtr::~filtr() = default;

// Usable only after run() has created the form; before that s_->f is null.
ui::Form& filtr::form() { return *s_->f; }

std::optional<std::string> filtr::build() { return s_->build(); }
const std::vector<FiltrRow>& filtr::rows() const { return s_->rows; }

// Returns nullopt only when the favourites table cannot be had: the user declines to create it or
// it does not open. Otherwise there is an expression, even if the window was simply closed.
std::optional<std::string> filtr::run() {
  State& s = *s_;
  QbProc& qb = s.qb;
  xb::Session& ses = current_session();
  if (!s.table()) {
    std::string path = qb.work_file("filtr.dbf");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      if (qb.ui().message_box("Databáze filtr neexistuje, chcete vytvořit novou ?",
                              ui::kBoxYesNo + ui::kIconQuestion, "Dotaz", qb.fmikona) != ui::kYes)
        return std::nullopt;
      create_filtr_table(path);
    }
    // Remembers the selected area so that opening the table does not change it for the code that
    // follows.
    const int area = ses.current_number();
    if (!qb.use("filtr", "filtr")) return std::nullopt;
    ses.select(area);
  }
  xb::WorkArea* fw = s.table();
  // This screen's favourites and the no-filter row.
  const std::string key = s.ozn;
  fw->set_filter(
      [key](xb::WorkArea& w) {
        std::string o = trim_text(w.table().get(w.record(), 0).str);
        return o == key || o == kBezFiltru;
      },
      "filtr of " + key);
  fw->go_top();

  xb::WorkArea* w = s.filtered();
  if (w) {
    ses.select(w->number());
    // Read before the dialog opens, as the fallback for closing without a choice.
    s.old_filtr = w->filter_text();
  }
  s.make_form();
  s.rows.clear();
  // Must follow make_form(), because it writes to the controls. The lines after it reset what
  // counts as a new, unedited and unnamed filter.
  s.vlozit_za(true);
  s.cis_filtru = 0;
  s.nazev->enabled = false;
  s.spojeni->enabled = false;
  s.v_nazev = xb::Value::Char(kNewName);
  s.editovano = false;
  qb.ui().show_form(*s.f);
  // Covers a form that ended without any handler setting a result.
  if (!s.result) s.result = s.old_filtr.empty() ? ".t." : s.old_filtr;
  std::string hod = *s.result;
  // The parentheses keep an "or" in the chosen filter from bypassing the fixed condition: stav=1
  // with a=1 or b=2 gives stav=1 and (a=1 or b=2).
  if (s.def_filtr) return *s.def_filtr + " and (" + hod + ")";
  return hod;
}

}  // namespace qb_class
