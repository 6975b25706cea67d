/*
 * Runs a table search from the dialog to the moved record pointer. hledej and hledej_puvodni both
 * enter hledej_impl, which chooses the value to offer, shows fm_hledej and passes the confirmed
 * value and direction to hledej_run. That takes one of three routes: an index seek, a scan of raw
 * records in blocks, or evaluation of the expression record by record. Both scans leave text
 * comparison to TextMatcher. What is remembered between searches (hlpole, hlhodnota,
 * hledani_nasel) lives in QbProc, so the caller's arguments are copied before they are adjusted.
 */
#include "qb_class/qb_hledej.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/ascii.h"
#include "engine/codepage.h"
#include "engine/index.h"
#include "engine/session.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/area_eval.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

namespace {

// UTF-8 characters of a text.
std::vector<std::string> chars_of(const std::string& s) {
  // The lead byte gives the length of each character: 0xC4 starts two bytes, 0xE2 three. A stray
  // continuation byte counts as one character, and substr shortens a sequence cut off at the end,
  // so malformed text still ends the loop.
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Cuts between characters, not bytes: two characters of "Čáp" give "Čá", which is four bytes. A
// shorter text comes back whole.
std::string cut_chars(const std::string& s, size_t n) {
  std::string r;
  size_t k = 0;
  for (const std::string& c : chars_of(s)) {
    if (k++ == n) break;
    r += c;
  }
  return r;
}

// The searched table: the alias when it is open, else the current one.
xb::WorkArea* searched_area(const HledejArgs& a) {
  // An alias that is not open falls back to the current area without a message; null means that
  // area has no table either.
  xb::Session& s = current_session();
  if (!a.alias.empty())
    if (xb::WorkArea* w = s.find(a.alias); w && w->used()) return w;
  xb::WorkArea& c = s.current();
  return c.used() ? &c : nullptr;
}

// The field of the table that pole names plainly ("FIELD" or "ALIAS.FIELD"),
// -1 when it is an expression.
int plain_field(xb::WorkArea& w, const std::string& pole) {
  // A prefix must be the searched table's own alias, in any case. For an area KLIENT,
  // "klient->JMENO" has its separator at 6 and leaves "JMENO" from 8. Another alias gives -1,
  // which sends the search to the evaluator.
  std::string p = trim_text(pole);
  size_t dot = p.find('.');
  if (dot == std::string::npos) dot = p.find("->");
  if (dot != std::string::npos) {
    if (xb::ascii_upper(p.substr(0, dot)) != xb::ascii_upper(w.alias())) return -1;
    p = p.substr(dot + (p[dot] == '.' ? 1 : 2));
  }
  if (p.empty() || !std::all_of(p.begin(), p.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
      }))
    return -1;
  return w.table().field_index(p);
}

// Used when the search is not textual. Numbers compare as doubles whatever their declared width, a
// Date can meet a DateTime through julian(), and texts ignore the padding of fixed-width fields
// but not case.
bool values_equal(const xb::Value& a, const xb::Value& b) {
  if (a.is_number() && b.is_number()) return a.as_double() == b.as_double();
  if ((a.type == xb::Type::Date || a.type == xb::Type::DateTime) &&
      (b.type == xb::Type::Date || b.type == xb::Type::DateTime))
    return a.julian() == b.julian();
  if (a.type == xb::Type::Char && b.type == xb::Type::Char) return trim_text(a.str) == trim_text(b.str);
  return a == b;
}

// Vypni_hlaseni_hledani is tested first, so it silences the message box as well. A plain search
// looks at neither flag.
void tell_not_found(QbProc& qb, bool plain) {
  if (!plain && qb.Vypni_hlaseni_hledani) return;
  if (!plain && qb.Messagebox_Hledani)
    qb.mb("Nenašel jsem.", ui::kBoxOk + ui::kIconExclamation, "Upozornění ...");
  else
    qb.ui().wait_window("Nenašel jsem", ui::Wait::NoWait());
}

}  // namespace

// The two lists are paired by position, so a letter added to one constant needs its partner at the
// same place in the other; otherwise the lookup in `to` shifts or runs past its end.
std::string bez_diakritiky(const std::string& s) {
  static const std::vector<std::string> from = chars_of(kDiakritika), to = chars_of(kBezDiakritiky);
  std::string r;
  for (const std::string& c : chars_of(s)) {
    auto it = std::find(from.begin(), from.end(), c);
    r += it == from.end() ? c : to[size_t(it - from.begin())];
  }
  return r;
}

TextMatcher::TextMatcher(const std::string& value_utf8, int codepage, HledejMatch how) : how_(how) {
  auto map_text = [&](const std::string& u) { return upper_text(how.bez_diakritiky ? bez_diakritiky(u) : u); };
  // Builds the byte table once so that testing a record is only lookups. In code page 1250, 0xE8
  // (č) becomes "C", 0x43, when diacritics are dropped. A byte whose mapped form is not exactly
  // one byte in the code page stands for itself.
  for (int b = 0; b < 256; ++b) {
    char c = char(b);
    std::string u = xb::to_utf8(std::string_view(&c, 1), codepage);
    std::string back = xb::from_utf8(map_text(u), codepage);
    map_[size_t(b)] = back.size() == 1 ? static_cast<unsigned char>(back[0]) : static_cast<unsigned char>(b);
  }
  needle_ = xb::from_utf8(map_text(trim_text(value_utf8)), codepage);
}

bool TextMatcher::operator()(const char* field, size_t len) const {
  const size_t n = needle_.size();
  // With value "NOV", the field "NOVAK" gives its first three bytes and matches. " NOVAK" gives "
  // NO", which trims to two bytes and fails on length. An empty value takes no bytes and therefore
  // matches every field here, while the search anywhere below rejects it.
  if (how_.dle_pocatku) {
    // The first n characters, trimmed, equal the value.
    size_t take = std::min(n, len), b = 0, e = take;
    while (b < e && field[b] == ' ') ++b;
    while (e > b && field[e - 1] == ' ') --e;
    if (e - b != n) return false;
    for (size_t i = 0; i < n; ++i)
      if (map_[static_cast<unsigned char>(field[b + i])] != static_cast<unsigned char>(needle_[i])) return false;
    return true;
  }
  if (n == 0 || n > len) return false;
  const unsigned char first = static_cast<unsigned char>(needle_[0]);
  for (size_t i = 0; i + n <= len; ++i) {
    if (map_[static_cast<unsigned char>(field[i])] != first) continue;
    size_t k = 1;
    while (k < n && map_[static_cast<unsigned char>(field[i + k])] == static_cast<unsigned char>(needle_[k])) ++k;
    if (k == n) return true;
  }
  return false;
}

// The buttons capture `mode` and the form by reference, so show_form must not return before the
// form is closed. As `mode` starts as kHledejNic, closing the form without a button counts as
// cancelling.
char fm_hledej(QbProc& qb, const HledejArgs& a, xb::Value* value) {
  const bool seek = !trim_text(a.seek).empty();
  qb_form f("Hledání podle podmínky", 420, 110);
  f.qb = &qb;
  f.always_on_top = true;
  f.show_tips = true;
  if (!qb.fmikona.empty()) f.icon_file = qb.fmikona;
  qb_label(f, "lbl_najit", "Najít:", 10, 10, 60, 18);
  qb_label(f, "lbl_popis", a.popis.empty() ? "Hledaná hodnota:" : a.popis, 10, 34, 150, 18);
  std::string pict = a.pict;
  // Nine pixels per picture character plus ten: 40 characters give 370, and the form then widens
  // to 545. A character value whose picture is only "!" gets no input mask, just the length limit.
  int width = pict == "@D" ? 110 : 10 + 9 * int(xb::char_count(pict));
  ui::Control& box = qb_tbox(f, "hodnota", 165, 30, width, 24);
  box.tooltip = "Vložte hledanou hodnotu";
  box.select_on_entry = true;
  if (pict == "@D") box.input_mask = "99.99.9999";
  else if (value->type != xb::Type::Char || pict.find_first_not_of('!') != std::string::npos) box.input_mask = pict;
  if (value->type == xb::Type::Char) box.max_length = int(xb::char_count(pict));
  box.binding = ui::Binding::To(value);
  f.width = std::max(420, 175 + width);
  char mode = kHledejNic;
  auto button = [&](const std::string& name, const std::string& caption, const std::string& tip, char m, int left) {
    ui::Control& b = qb_commandbutton(f, name, caption, left, 70, 90, 26);
    b.tooltip = tip;
    b.on_click = [&f, &mode, m] {
      mode = m;
      f.release();
    };
    return &b;
  };
  ui::Control* top = button("od_zacatku", "od začátku", "Hledání od začátku k souboru směrem dolů", kHledejOdZacatku, 10);
  ui::Control* next = button("dalsi", "další", "Hledání od aktuální pozice dolů", kHledejDalsi, 105);
  ui::Control* back = button("zpet", "zpět", "Hledání od aktuální pozice směrem nahoru", kHledejZpet, 200);
  ui::Control* end = button("konec", "", "Konec bez hledání", kHledejNic, 295);
  end->picture = "konec.bmp";
  end->is_cancel = true;
  // A seek through the index does not depend on a direction, so one button is enough.
  if (seek) {
    top->visible = false;
    back->visible = false;
    next->caption = "hledej";
    next->tooltip = "Vyhledat položku";
  }
  f.on_init = [&f] { f.set_focus("hodnota"); };
  qb.ui().show_form(f);
  if (value->type == xb::Type::Char) value->str = trim_text(value->str);
  return mode;
}

bool hledej_run(QbProc& qb, const HledejArgs& a, const xb::Value& value, char mode, HledejMatch how, bool plain) {
  xb::WorkArea* wp = searched_area(a);
  if (!wp) return false;
  xb::WorkArea& w = *wp;
  xb::Session& s = w.session();
  const bool start_eof = w.eof();
  const uint32_t start = w.recno();

  // Leaves the current record before searching on, or repeating the search would find the same
  // record again. Stepping back from the first record sets bof, which skips the scan and ends as
  // not found.
  if (mode == kHledejOdZacatku) w.go_top();
  else if (mode == kHledejZpet) {
    if (!w.bof()) w.skip(-1);
  } else if (!w.eof()) w.skip(1);
  const bool back = mode == kHledejZpet;

  bool found = false;
  if (!trim_text(a.seek).empty()) {
    // Through the table's current index: the value is there as hlhodnota.
    xb::Value key;
    const std::string seek = xb::ascii_upper(trim_text(a.seek));
    if (seek == "HLHODNOTA" || seek == "M.HLHODNOTA") {
      key = value;  // the value itself: nothing to evaluate
    } else {
      // The seek expression reads its value from the shared variable hlhodnota. Its earlier value,
      // or its absence, is restored on both the normal and the error path, so the caller's
      // variable survives the search.
      xb::VarRegistry& vars = qb.vars();
      const xb::Value* had = vars.find("hlhodnota");
      std::optional<xb::Value> keep;
      if (had) keep = *had;
      vars.set("hlhodnota", value);
      auto put_back = [&] {
        if (keep) vars.set("hlhodnota", *keep);
        else vars.release("hlhodnota");
      };
      try {
        key = eval_on_area(s, w, a.seek);
      } catch (const xb::Error& e) {
        put_back();
        qb.chyba(e.code(), e.what(), "HLEDEJ");
        return false;
      }
      put_back();
    }
    if (key.type == xb::Type::Char) key.str = trim_text(key.str);
    xb::seek(w, key, {}, true);
    found = xb::found(w);
    qb.ui().wait_clear();
    if (!found) tell_not_found(qb, plain);
    // This route ends here: after a failed seek the pointer is not returned to the starting record
    // as it is after a scan.
    return found;
  }

  const bool is_char = xb::ascii_upper(trim_text(a.typ)) == "C";
  const int field = plain_field(w, a.pole);
  const xb::Table& t = w.table();
  const bool char_field = field >= 0 && t.fields()[size_t(field)].type == 'C';
  std::optional<TextMatcher> match;
  if (is_char) match.emplace(value.type == xb::Type::Char ? value.str : value.to_display(), t.codepage(), how);

  if (!w.eof() && !w.bof()) {
    // Reading by record number is valid only when no index order or filter is active. A text
    // search also needs a character field, since the matcher reads its raw bytes; other fields go
    // to the evaluator and are converted to text.
    if (field >= 0 && w.order() == nullptr && w.filter_text().empty() && (!is_char || char_field)) {
      // Physical order: records read in blocks, the field tested in place.
      const xb::Field& fd = t.fields()[size_t(field)];
      const uint32_t count = t.record_count();
      const size_t len = size_t(t.record_length());
      constexpr uint32_t kBlock = 512;
      std::vector<char> buf(len * kBlock);
      auto test = [&](const char* rec) {
        if (is_char) return (*match)(rec + fd.offset, size_t(fd.len));
        return values_equal(t.get(rec, field), value);
      };
      uint32_t r = w.recno();
      if (!back) {
        // The last block is shortened to the end of the table: from record 600 of 1000, n is 401.
        for (uint32_t b = r; b <= count && !found; b += kBlock) {
          uint32_t n = std::min(kBlock, count - b + 1);
          t.read_records(b, n, buf.data());
          for (uint32_t i = 0; i < n; ++i) {
            const char* rec = buf.data() + size_t(i) * len;
            if (w.visible(rec, b + i) && test(rec)) {
              r = b + i;
              found = true;
              break;
            }
          }
        }
      } else {
        // Blocks are read forwards but tested from their end. From record 1000 the first block is
        // 489 to 1000 and the next 1 to 488; then e becomes 0 and the loop stops.
        for (uint32_t e = r; e >= 1 && !found;) {
          uint32_t n = std::min(kBlock, e), b = e - n + 1;
          t.read_records(b, n, buf.data());
          for (uint32_t i = n; i-- > 0;) {
            const char* rec = buf.data() + size_t(i) * len;
            if (w.visible(rec, b + i) && test(rec)) {
              r = b + i;
              found = true;
              break;
            }
          }
          e = b - 1;
        }
      }
      // The scan worked on a buffer, so the work area's pointer is moved only now.
      if (found) w.go(r);
      else if (back) {
        w.go_top();
        if (!w.eof()) w.skip(-1);  // stopped at the beginning
      } else w.set_eof();
    } else {
      // In the table's order, the field evaluated on each record.
      AreaContext ctx(s, w);
      std::optional<xb::Evaluator> ev;
      try {
        ev.emplace(xb::Expr::parse(a.pole), ctx);
        while (!w.eof() && !w.bof()) {
          const xb::Value& v = ev->eval();
          bool ok;
          if (is_char) {
            // The evaluated text is encoded to the table's code page because the matcher's table
            // is indexed by those bytes.
            std::string bytes = t.encode(v.type == xb::Type::Char ? v.str : v.to_display());
            ok = (*match)(bytes.data(), bytes.size());
          } else ok = values_equal(v, value);
          if (ok) {
            found = true;
            break;
          }
          w.skip(back ? -1 : 1);
        }
      } catch (const xb::Error& e) {
        // After the error is reported, the search continues below as one that found nothing.
        qb.chyba(e.code(), e.what(), "HLEDEJ");
      }
    }
  }

  qb.ui().wait_clear();
  if (!found) {
    // Returns to the starting record. A search begun at the end of the table has none and stays
    // where the scan left it.
    if (start != 0 && !start_eof && start <= t.record_count()) w.go(start);
    tell_not_found(qb, plain);
  }
  return found;
}

namespace {

void hledej_impl(QbProc& qb, const HledejArgs& in, bool plain) {
  if (qb.datses > 1) qb.nastavds(qb.datses);
  HledejArgs a = in;
  xb::WorkArea* w = searched_area(a);
  if (!w) return;
  // The value offered.
  xb::Value value;
  xb::Value current;
  try {
    current = eval_on_area(w->session(), *w, a.pole);
  } catch (const xb::Error& e) {
    qb.chyba(e.code(), e.what(), "HLEDEJ");
    return;
  }
  // The last value is offered again only for the same field and a compatible type; two numeric
  // types count as compatible.
  const bool same = xb::ascii_upper(trim_text(a.pole)) == xb::ascii_upper(trim_text(qb.hlpole));
  const bool same_type = qb.hlhodnota.type == current.type ||
                         (qb.hlhodnota.is_number() && current.is_number());
  value = same && same_type ? qb.hlhodnota : current;
  if (xb::ascii_upper(trim_text(a.typ)) == "C") {
    if (value.type != xb::Type::Char) value = xb::Value::Char(value.to_display());
    if (trim_text(a.pict).empty()) a.pict = "!!!!!!!!!!!!";
    else if (xb::char_count(a.pict) > 15) a.pict = cut_chars(a.pict, 15);
    // Text searches are limited to 15 characters, so a picture of 20 is cut to 15 and the value to
    // match.
    value.str = trim_text(cut_chars(value.str, 15));
  }
  char mode = fm_hledej(qb, a, &value);
  // Stored before the cancel test, so a value typed and then cancelled is offered next time.
  // hledani_nasel, in contrast, keeps its earlier result on cancel.
  qb.hlpole = a.pole;
  qb.hlhodnota = value;
  if (mode == kHledejNic) return;
  HledejMatch how;
  // A plain search keeps the defaults: anywhere in the field, with diacritics significant, and
  // hledani_nasel untouched.
  if (!plain) {
    qb.hledani_nasel = true;
    how.dle_pocatku = qb.hledej_dle_pocatku;
    how.bez_diakritiky = qb.hledani_bez_diakritiky;
  }
  bool found = hledej_run(qb, a, value, mode, how, plain);
  if (!plain) qb.hledani_nasel = found;
}

}  // namespace

void hledej(QbProc& qb, const HledejArgs& a) { hledej_impl(qb, a, false); }
void hledej_puvodni(QbProc& qb, const HledejArgs& a) { hledej_impl(qb, a, true); }

}  // namespace qb_class
