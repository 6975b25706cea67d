// What the document steps share: key parts, the refill of NOVY, the journal
// lines re-linked through KODYP.
#include "yearmove/documents.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "engine/codepage.h"

namespace ym::doc {

// Appends v as decimal digits, at least `width` of them (zeros in front)
// or, with blank_fill, right-aligned in `width` places.
void put_number(std::string& out, int64_t v, size_t width, bool blank_fill) {
  char digits[24];
  size_t n = 0;
  uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  do {
    digits[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  size_t len = n + (v < 0 ? 1 : 0);
  if (blank_fill) {
    if (len < width) out.append(width - len, ' ');
    if (v < 0) out += '-';
  } else {
    if (v < 0) out += '-';
    if (len < width) out.append(width - len, '0');
  }
  while (n) out += digits[--n];
}

void KeyTable::clear() {
  bytes_ = {};
  slots_.clear();
  keys_ = 0;
  rows_ = 0;
}

std::string_view KeyTable::key_at(uint64_t slot) const {
  const char* e = bytes_.data() + (uint32_t(slot) - 1);
  uint32_t klen;
  std::memcpy(&klen, e, 4);
  return {e + 8, klen};
}

void KeyTable::add(std::string_view klic, std::string_view id) {
  if (!open_) create();
  ++rows_;
  slots_.room_for(keys_, [this](uint64_t v) { return key_at(v); });
  const uint64_t h = text_hash(klic);
  const size_t i = slot_of(klic, h);
  if (slots_[i] != 0) return;
  const size_t at = bytes_.size();
  if (at + 8 + klic.size() + id.size() >= UINT32_MAX)
    throw xb::Error(xb::kErrOutOfMemory, "Too many document keys to keep");
  const uint32_t lens[2] = {uint32_t(klic.size()), uint32_t(id.size())};
  bytes_.append(reinterpret_cast<const char*>(lens), 8);
  bytes_.append(klic);
  bytes_.append(id);
  slots_.put(i, h, at);
  ++keys_;
}

std::optional<std::string_view> KeyTable::seek(std::string_view klic) const {
  if (slots_.empty()) return std::nullopt;
  const uint64_t s = slots_[slot_of(klic, text_hash(klic))];
  if (s == 0) return std::nullopt;
  const char* e = bytes_.data() + (uint32_t(s) - 1);
  uint32_t lens[2];
  std::memcpy(lens, e, 8);
  return std::string_view(e + 8 + lens[0], lens[1]);
}

bool Ctx::start(const std::string& wait, const std::string& table) {
  run.qb.ui().wait_window(wait, ui::Wait::For(1));
  KeyTable& keys = docs(run).kodyp;
  if (!keys.open()) keys.create();
  return open_pair(table);
}

// A code cut or padded with blanks to n characters (UTF-8 aware).
std::string code_part(const std::string& s, size_t n) { return xb::fit_chars(s, n); }

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// A whole number of a numeric or character value (a journal table may keep
// the document's period or number either way); nullopt for text that is no
// whole number.
std::optional<int64_t> whole_of(const xb::Value& v) {
  if (v.is_number()) return whole(v.as_double());
  if (v.is_char()) {
    std::string t = trimmed(v.str);
    if (t.empty()) return 0;
    char* end = nullptr;
    long long n = std::strtoll(t.c_str(), &end, 10);
    if (end && *end == '\0') return n;
  }
  return std::nullopt;
}

// Empties NOVY for good and returns its table, ready for bulk appends; the
// rows it keeps are in the work file.
xb::Table& empty_novy(Ctx& c, xb::WorkArea& novy, const std::string& work) {
  c.novy_ix = IndexAside();
  c.novy_work = work;
  c.novy_ix.drop(novy);
  xb::zap(novy);
  return novy.table();
}

// NOVY refilled: its index built again and synced in the background.
void refilled(Ctx& c, xb::WorkArea& novy) {
  c.novy_ix.rebuild(novy);
  c.novy_work.clear();
  novy.table().flush_later();
}

// After a failure while NOVY was being refilled: NOVY gets back the rows of
// the new year that it keeps (from the work file) and its index. Returns
// what the operator is told.
std::string put_back_novy(Ctx& c) {
  if (c.novy_work.empty()) return {};
  const std::string name = std::filesystem::path(c.novy_work).filename().string();
  std::string told;
  xb::WorkArea* novy = c.session().find("NOVY");
  if (novy && novy->used()) {
    told = put_back_rows(c.run.qb, *novy, c.novy_ix, c.novy_work, name, "PREVOD_DOKL");
  } else {
    c.run.qb.chyba(xb::kErrFileNotFound, "NOVY is not open", "PREVOD_DOKL", false);
    told = "#Řádky nového roku zůstaly v pracovním souboru " + name + ".";
  }
  c.novy_work.clear();
  return told;
}

// Appends the rows of a work file to NOVY, field by field by name.
uint32_t append_work_file(xb::Table& novy, const std::string& path) {
  xb::AppendStats st = xb::append_from_file(novy, path);
  return st.appended;
}

std::string errors5(uint64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%5llu", static_cast<unsigned long long>(n));
  return buf;
}

// Ends a step on an engine error: logged and shown.
bool failed(Ctx& c, const std::string& step, const std::string& what) {
  std::string text = "Převod dokladů (" + step + ") skončil chybou: " + what;
  c.run.qb.chyba(0, text, "PREVOD_DOKL", false);
  text += put_back_novy(c);
  c.run.qb.mb(text, ui::kIconStop, "Převod");
  try {
    c.close_pair();
  } catch (...) {
  }
  return false;
}

DocumentSteps& docs(Run& run) {
  if (!run.documents) run.documents = std::make_shared<DocumentSteps>();
  return *run.documents;
}

// Carries the previous year's journal lines of one agenda into NOVY HLAKNIF
// and fills their empty DIDs from KODYP. prefix: the first letter of DTYP;
// skip_styp_f: lines whose STYP begins with "F" stay behind.
bool journal_step(Ctx& c, char prefix, bool skip_styp_f, const Say& label, const std::string& message) {
  Run& run = c.run;
  set_error_count(run, 0);
  if (!c.open_pair("HLAKNIF")) return false;
  bool hide = c.hide_deleted();
  xb::WorkArea& novy = c.area("NOVY");
  xb::WorkArea& stary = c.area("STARY");

  // The new year's own lines wait in hk_20. The lines an earlier run
  // carried for this step, known by the bytes it wrote them with, are
  // carried again from the previous year instead; lines the new year got
  // on its own (booked to a carried document too) stay.
  std::string hk20 = c.work_file("hk_20");
  const std::string lines_of = std::string("HLAKNIF/") + prefix;
  if (run.carried) run.carried->mark(lines_of);
  uint64_t replaced = 0;
  uint32_t own = 0;
  {
    const xb::Table& t0 = novy.table();
    xb::Column o_dtyp(t0, "DTYP"), o_styp(t0, "STYP");
    CarriedRows* earlier = run.earlier;
    const size_t rl0 = size_t(t0.record_length());
    own = write_aside(novy, hk20, hide, [&](const char* rec) {
      if (!earlier) return true;
      if (o_dtyp.first(rec) != prefix || (skip_styp_f && o_styp.first(rec) == 'F')) return true;
      bool again = earlier->take_line(lines_of, row_hash(rec, rl0));
      replaced += again;
      return !again;
    });
  }
  xb::Table& nt = empty_novy(c, novy, hk20);
  const xb::Table& st = stary.table();

  xb::Column s_obd(st, "OBDOBI"), s_dtyp(st, "DTYP"), s_styp(st, "STYP");
  xb::Column s_dobd(st, "DOBDOBI"), s_ddruh(st, "DDRUH"), s_dint(st, "DINTCIS");
  bool keyable = s_dobd.there() && s_ddruh.there() && s_dint.there();
  xb::Column n_did(nt, "DID");

  xb::RecordMapper mapper(nt, st);
  Bulk bulk(nt);
  uint64_t read = 0, carried = 0, linked = 0, own_id = 0, errors = 0;
  const KeyTable& keys = docs(run).kodyp;
  std::string klic;
  auto carry = [&](const char* rec) {
    if (s_dtyp.first(rec) != prefix) return;
    if (skip_styp_f && s_styp.first(rec) == 'F') return;
    char* out = bulk.next();
    mapper.map(rec, out);
    out[0] = ' ';
    ++carried;
    if (!n_did.blank(out)) {
      ++own_id;
    } else {
      std::optional<std::string_view> id;
      if (keyable && n_did.there()) {
        auto obd = whole_of(s_dobd.value(rec));
        auto num = whole_of(s_dint.value(rec));
        if (obd && num) {
          klic.assign(code_part(s_dtyp.text(rec), 2));
          put_number(klic, *obd, 6, true);
          klic += code_part(s_ddruh.text(rec), 2);
          put_number(klic, *num, 6, false);
          id = keys.seek(klic);
        }
      }
      if (id) {
        n_did.set(out, xb::Value::Char(std::string(*id)));
        ++linked;
      } else {
        ++errors;
      }
    }
    // The line is known again by the bytes it is written with.
    if (run.carried) run.carried->add_line(lines_of, row_hash(out, size_t(nt.record_length())));
    bulk.commit();
  };
  // The lines of the new periods, from the pass of the step before when the
  // previous year's journal is the same file as then.
  NewPeriodLines& lines = docs(run).lines;
  const NewPeriodLines::Stamp stamp = NewPeriodLines::stamp_of(st, hide, c.nobdobi);
  if (!stamp.path.empty() && lines.stamp == stamp) {
    read = lines.visible;
    RowProgress progress(run.qb.ui(), "HLAKNIF", lines.recnos.size());
    xb::RecordScan at(st);
    for (uint32_t r : lines.recnos) {
      carry(at.records(r, 1));
      progress.tick();
    }
  } else {
    lines.stamp = {};
    lines.recnos.clear();
    RowProgress progress(run.qb.ui(), "HLAKNIF", st.record_count());
    xb::scan_records(st, hide, [&](const char* rec, uint32_t recno) {
      ++read;
      progress.tick();
      if (whole(s_obd.num(rec)) < c.nobdobi) return;
      lines.recnos.push_back(recno);
      carry(rec);
    });
    lines.visible = read;
    lines.stamp = stamp;
  }
  bulk.finish();
  uint32_t back = append_work_file(nt, hk20);
  refilled(c, novy);
  c.close_pair();
  set_error_count(run, errors);

  run.report.table(Say::join({Say::lit("HLAKNIF ("), label, Say::lit(")")}), read, carried, read - carried);
  run.report.table(Say("HLAKNIF (%1, nový rok)", {label}), own + replaced, back, replaced);
  if (replaced) run.report.count(Say("řádky zaúčtování převedené už dříve, znovu (%1)", {label}), replaced);
  run.report.count(Say("řádky zaúčtování propojené (%1)", {label}), linked);
  run.report.count(Say("řádky zaúčtování s vlastním ID (%1)", {label}), own_id);
  run.report.count(Say("řádky zaúčtování nepropojené (%1)", {label}), errors);
  run.report.rewritten("HLAKNIF");
  run.report.carried("řádky zaúčtování", carried);
  if (errors) run.report.warning(message + std::to_string(errors) + ".");
  run.qb.mb(message + errors5(errors) + ".", ui::kIconInformation, "");
  return true;
}

std::string new_id(char letter) { return std::string(1, letter) + unique_name(); }

void set_error_count(Run& run, uint64_t n) { run.vars.set("pocchyb", xb::Value::Number(double(n), 0)); }

}  // namespace ym::doc

namespace ym {

std::string unique_name() {
  // Milliseconds since 1 January 2000 in nine base-36 digits (enough for
  // more than 3000 years); a call within the same millisecond as the last
  // one steps past it.
  static std::mutex mu;
  static int64_t last = -1;
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count() -
                946684800000LL;
  int64_t v;
  {
    std::lock_guard<std::mutex> lock(mu);
    v = std::max(now, last + 1);
    last = v;
  }
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string r(10, '0');
  r[0] = '_';
  for (int i = 9; i >= 1; --i) {
    r[size_t(i)] = digits[v % 36];
    v /= 36;
  }
  return r;
}

}  // namespace ym
