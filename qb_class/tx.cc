// Lookups of the text table and the translation walk over a form's captions.
#include "qb_class/tx.h"


namespace qb_class {
namespace {

// Decodes one UTF-8 sequence at s[i]; on a malformed sequence returns the
// byte itself with *len 1 and *ok false.
char32_t decode(std::string_view s, size_t i, size_t* len, bool* ok) {
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  *ok = true;
  // Checks the bound before reading, so a sequence cut off at the end of the text counts as
  // malformed. The caller must pass an i inside the text.
  auto cont = [&](size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  if (b0 < 0x80) { *len = 1; return b0; }
  // Lead bytes 0xC0 and 0xC1 are refused, as they could just encode ASCII in two bytes.
  if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2 && cont(1)) {
    *len = 2;
    // For "č", bytes C4 8D, this gives 4 << 6 | 0x0D = 0x10D.
    return char32_t(b0 & 0x1F) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    *len = 3;
    return char32_t(b0 & 0x0F) << 12 | char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6 |
           (static_cast<unsigned char>(s[i + 2]) & 0x3F);
  }
  if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    *len = 4;
    return char32_t(b0 & 0x07) << 18 | char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 12 |
           char32_t(static_cast<unsigned char>(s[i + 2]) & 0x3F) << 6 |
           (static_cast<unsigned char>(s[i + 3]) & 0x3F);
  }
  *len = 1;
  *ok = false;
  return b0;
}

// The reverse of decode: 0x10D gives 0xC0 | 4 and 0x80 | 0x0D, the bytes C4 8D again.
void encode(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(char(c));
  } else if (c < 0x800) {
    out->push_back(char(0xC0 | (c >> 6)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(char(0xE0 | (c >> 12)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (c >> 18)));
    out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  }
}

char32_t upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // Capitals and signs below 0xE0 stay, and so does ß (0xDF), which has no single capital in this
  // range.
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : c - 0x20;  // Latin-1 letters, not the division sign
  // ÿ has its capital outside Latin-1, in Latin Extended-A.
  if (c == 0xFF) return 0x178;
  if (c < 0x100 || c > 0x17F) return c;
  // Latin Extended-A: pairs upper/lower, even/odd except in two runs.
  if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;  // ı ĸ ŉ ſ have no simple pair here
  // In these two runs the capital is the odd one: ž 0x17E becomes 0x17D. Elsewhere it is the even
  // one, so č 0x10D becomes 0x10C in the line below.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
  return (c & 1) ? c - 1 : c;
}

// Just the space counts as blank; tabs and line breaks stay part of a text and of its key.
bool is_blank(char c) { return c == ' '; }

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Folds ASCII letters alone, which is enough for the fixed object name that preloz compares.
bool iequal_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

const TxTable& table_of(const TxContext& ctx) {
  return ctx.table ? *ctx.table : TxTable::builtin();
}

}  // namespace

std::string tx_upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    bool ok;
    char32_t c = decode(s, i, &len, &ok);
    if (ok) {
      encode(upper(c), &out);
    } else {
      // A malformed byte is copied as it is and the loop moves on by one, so keys with broken
      // bytes can still be compared.
      out.push_back(s[i]);
    }
    i += len;
  }
  return out;
}

// A malformed byte counts as one character. "č:" has three bytes but length 2, which matters for
// the colon tests in tx and tx_caption.
size_t tx_length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    bool ok;
    decode(s, i, &len, &ok);
    i += len;
    ++n;
  }
  return n;
}

TxTable::TxTable(std::span<const TxRow> rows) : rows_(rows) {
  index_.reserve(rows.size());
  // The index stores positions, not copies of the rows; emplace leaves an existing key alone.
  for (size_t i = 0; i < rows.size(); ++i) index_.emplace(tx_upper(rows[i].cz), i);  // keeps the first
}

const TxTable& TxTable::builtin() {
  static const TxTable table(tx_rows());
  return table;
}

const TxRow* TxTable::find(std::string_view text) const {
  auto it = index_.find(tx_upper(text));
  // The pointer leads into the caller's rows, so it stays valid as long as they do.
  return it == index_.end() ? nullptr : &rows_[it->second];
}

int tx_language(xb::Value& txjazyk) {
  if (txjazyk.is_number() && !txjazyk.null) {
    double d = txjazyk.as_double();
    // Compared as a double before the conversion, so 1.5 is reset to 0 rather than cut to 1.
    if (d == 0 || d == 1 || d == 2) return int(d);
  }
  txjazyk = xb::Value::Number(0);
  return 0;
}

bool tx_sest_en(const xb::Value* sest_en) {
  return sest_en && sest_en->type == xb::Type::Logical && !sest_en->null && sest_en->logical();
}

std::string jaz(const TxContext& ctx, TxArg cz, TxArg de, TxArg en) {
  // German is tested first and so wins over sest_en. When it is missing, English follows just if
  // sest_en is set, otherwise the Czech text.
  if (ctx.txjazyk == 1 && de) return std::string(*de);
  if ((ctx.sest_en || ctx.txjazyk == 2) && en) return std::string(*en);
  if (cz) return std::string(*cz);
  return "??????";
}

std::string tx(TxContext& ctx, std::string_view cz, TxArg de, TxArg en) {
  if (ctx.txjazyk != 0 && ctx.txjazyk != 1 && ctx.txjazyk != 2) ctx.txjazyk = 0;
  // Leaves before the trimming below, so a Czech text keeps its blanks and is never collected.
  if (!ctx.sest_en && ctx.txjazyk == 0) return std::string(cz);
  // A wording given by the caller goes before the table, which is then not searched.
  if (ctx.txjazyk == 1 && de) return std::string(*de);
  if ((ctx.sest_en || ctx.txjazyk == 2) && en) return std::string(*en);

  std::string_view text = trim(cz);
  bool colon = false;
  // With a length above one, a lone ":" is looked up as it stands instead of becoming an empty
  // key.
  if (tx_length(text) > 1 && text.back() == ':') {
    text.remove_suffix(1);
    colon = true;
  }
  std::string result;
  if (text.empty()) {
    // Nothing to translate or collect.
  } else if (const TxRow* row = table_of(ctx).find(text)) {
    // jaz gets the trimmed text as its Czech choice, for the case that the row's language does not
    // apply.
    result = jaz(ctx, text, row->de, row->en);
  } else {
    result = std::string(text);
    if (ctx.collect) ctx.collect(result);
  }
  if (colon) result.push_back(':');
  return result;
}

std::string tx(TxContext& ctx, const xb::Value& cz, const xb::Value* de, const xb::Value* en) {
  if (ctx.txjazyk != 0 && ctx.txjazyk != 1 && ctx.txjazyk != 2) ctx.txjazyk = 0;
  if (!cz.is_char() || cz.null) return "?????";
  auto given = [](const xb::Value* v) -> TxArg {
    if (v && v->is_char() && !v->null) return std::string_view(v->str);
    return std::nullopt;
  };
  return tx(ctx, std::string_view(cz.str), given(de), given(en));
}

std::string tx_format(const TxContext& ctx, std::string_view key, std::span<const std::string> parts, bool* found) {
  const TxRow* row = table_of(ctx).find(key);
  if (found) *found = row != nullptr;
  const std::string text = row ? jaz(ctx, key, row->de, row->en) : std::string(key);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The digits 1 to 9 map to 0 to 8. A character below '1' wraps to a huge unsigned number and
    // fails n < 9; at the end of the text parts.size() fails the second test.
    const size_t n = i + 1 < text.size() ? size_t(text[i + 1] - '1') : parts.size();
    if (text[i] == '%' && n < 9 && n < parts.size()) {
      // With two parts "%2" gives parts[1], while "%3" stays in the text as written. Inserted
      // parts are not scanned again, as they go to out and not to text.
      out += parts[n];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string tx_caption(TxContext& ctx, std::string_view caption) {
  std::string_view text = trim(caption);
  if (tx_length(text) <= 1) return std::string(text);
  bool colon = false;
  if (text.back() == ':') {
    // The second trim lets "Jméno :" find the key "Jméno"; the result then ends in a colon without
    // the blank before it.
    text = trim(text.substr(0, text.size() - 1));
    colon = true;
  }
  std::string result = tx(ctx, text);
  if (colon) result.push_back(':');
  return result;
}

void tx_captions(TxContext& ctx, std::span<std::string* const> captions) {
  for (std::string* c : captions)
    if (c) *c = tx_caption(ctx, *c);
}

void qb_prekl1::preloz(TxObject* obj) {
  if (!obj) return;
  // Tested before the caption is touched, so the help button keeps its own text and its children
  // are not visited.
  if (iequal_ascii(obj->tx_name(), "WHELP")) {
    obj->tx_disable();
    return;
  }
  // The object's own caption comes first, then its children in the order tx_children gives them.
  if (std::string* caption = obj->tx_caption()) *caption = tx_caption(ctx_, *caption);
  obj->tx_children([this](TxObject& child) {
    // The new instance shares the same context, so a language reset or a collector applies to the
    // whole walk.
    qb_prekl1 level(ctx_);
    level.preloz(&child);
  });
}

void preklad(TxContext& ctx, TxObject* obj) {
  qb_prekl1 walk(ctx);
  walk.preloz(obj);
}

void qb_preklad(TxContext& ctx, TxObject& form) {
  // Depends on txjazyk alone: with sest_en set and txjazyk 0 the captions are translated but the
  // tooltips stay on.
  if (ctx.txjazyk != 0) form.tx_tooltips_off();
  // The walk translates the form's caption too; translating it beforehand
  // as well would pass an already translated text through the table a
  // second time and hand it to the collector as unknown Czech.
  preklad(ctx, &form);
}

}  // namespace qb_class
