// The document step of the year transfer: cash documents (POKLADNA), bank
// payments (PLATBY) and invoices (FAKTURY) of the new year's periods and the
// open invoices are carried into the new year's tables, each document gets
// its ID, and the journal lines (HLAKNIF) that book them are carried and
// re-linked to those IDs through the key table KODYP.
//
// KODYP lives in memory for the run: rows (klic C(20), id C(11)) with one
// tag KLIC on klic, equal keys allowed, a seek finding the row inserted
// first. A key is a two-letter prefix, the period right-aligned in six
// places, a two-character code and the sequence number with leading zeros
// to six digits, written in full when it has more.
//
// The new year's tables are rewritten in bulk: the rows to keep go to a work
// file in the working folder, the table is emptied, the carried rows are
// appended in chunks without index upkeep, the work file's rows follow, and
// the structural index is built once at the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "engine/column.h"
#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "engine/tableops.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"
#include "yearmove/carried.h"
#include "yearmove/index_aside.h"
#include "yearmove/prevod.h"
#include "yearmove/steps.h"
#include "yearmove/progress.h"

namespace ym {

namespace {

// ---- KODYP -----------------------------------------------------------------

class KeyTable {
 public:
  void create() {
    first_.clear();
    rows_ = 0;
    open_ = true;
  }
  void close() {
    first_ = {};
    rows_ = 0;
    open_ = false;
  }
  bool open() const { return open_; }
  void add(std::string klic, const std::string& id) {
    if (!open_) create();
    ++rows_;
    first_.emplace(std::move(klic), id);  // an equal key keeps the first row
  }
  // SEEK on tag KLIC: the ID of the first row with the key, or nullptr.
  const std::string* seek(const std::string& klic) const {
    auto it = first_.find(klic);
    return it == first_.end() ? nullptr : &it->second;
  }
  uint64_t rows() const { return rows_; }

 private:
  std::unordered_map<std::string, std::string> first_;
  uint64_t rows_ = 0;
  bool open_ = false;
};

// ---- key parts -------------------------------------------------------------

int64_t whole(double v) { return int64_t(std::llround(v)); }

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

// A period: right-aligned in six places (wider numbers in full).
std::string period_part(int64_t v) {
  std::string r;
  put_number(r, v, 6, true);
  return r;
}

// A sequence number: six digits with leading zeros, more digits in full.
std::string number_part(int64_t v) {
  std::string r;
  put_number(r, v, 6, false);
  return r;
}

// A code cut or padded with blanks to n characters (UTF-8 aware).
std::string code_part(const std::string& s, size_t n) {
  std::string r;
  size_t chars = 0;
  for (size_t i = 0; i < s.size() && chars < n;) {
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    r.append(s, i, len);
    i += len;
    ++chars;
  }
  r.append(n - chars, ' ');
  return r;
}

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

// ---- tables ----------------------------------------------------------------

// Appends record buffers to a table in chunks (the table has no index hook
// while it is filled).
class Bulk {
 public:
  explicit Bulk(xb::Table& t) : t_(t), rl_(size_t(t.record_length())) {
    per_ = std::max<size_t>(1, (1u << 20) / rl_);
    buf_.resize(per_ * rl_);
  }
  // The next record buffer to fill.
  char* next() { return buf_.data() + n_ * rl_; }
  void commit() {
    if (++n_ == per_) flush();
  }
  void flush() {
    if (n_) t_.append_raw(buf_.data(), uint32_t(n_));
    n_ = 0;
  }
  void finish() {
    flush();
    t_.write_header();
  }

 private:
  xb::Table& t_;
  size_t rl_, per_, n_ = 0;
  std::string buf_;
};

// The state a step shares: the session, the folders, the boundary period.
struct Ctx {
  Run& run;
  const std::string &dir_s, &dir_n;
  int64_t nobdobi;
  explicit Ctx(Run& r) : run(r), dir_s(r.old_data), dir_n(r.new_data), nobdobi(r.first_period) {}
  // While NOVY is refilled: its index set aside and the work file that holds
  // the rows of the new year it keeps, for putting them back on a failure.
  IndexAside novy_ix;
  std::string novy_work;
  xb::Session& session() { return run.session(); }
  bool hide_deleted() { return session().deleted_on(); }
  void close_pair() {
    xb::Session& s = session();
    for (const char* a : {"STARY", "NOVY"}) {
      if (xb::WorkArea* w = s.find(a)) {
        if (!w->table().read_only()) w->table().flush_later();
        w->close();
      }
    }
  }
  // Opens STARY and NOVY of the table exclusively; false when either fails
  // (use has told the operator).
  bool open_pair(const std::string& table) {
    close_pair();
    if (!run.qb.use("STARY", dir_s + table, false, true)) return false;
    if (!run.qb.use("NOVY", dir_n + table, false, true)) return false;
    return true;
  }
  xb::WorkArea& area(const char* alias) { return session().select(alias); }
  std::string work_file(const std::string& name) { return run.qb.work_file(name + ".dbf"); }
};

// Writes the table's records for which keep(rec) holds to a new table file of
// the same structure at path (replacing it). Returns the number written.
template <class Keep>
uint32_t write_aside(xb::WorkArea& w, const std::string& path, bool hide_deleted, Keep keep) {
  xb::Table& t = w.table();
  bool memo = std::any_of(t.fields().begin(), t.fields().end(), [](const xb::Field& f) { return f.is_memo(); });
  if (memo) {
    // Memo texts go through the engine's copy.
    w.set_filter([&keep](xb::WorkArea& a) { return keep(a.record()); });
    uint32_t n = 0;
    try {
      n = xb::copy_to(w, path);
    } catch (...) {
      w.set_filter(nullptr);
      throw;
    }
    w.set_filter(nullptr);
    return n;
  }
  std::string tmp = xb::io::temp_beside(path);
  uint32_t n = 0;
  try {
    xb::create_table(tmp, t.structure(), t.codepage());
    {
      xb::OpenOptions o;
      o.exclusive = true;
      auto out = xb::Table::open(tmp, o);
      Bulk bulk(*out);
      size_t rl = size_t(t.record_length());
      xb::scan_records(t, hide_deleted, [&](const char* rec, uint32_t) {
        if (!keep(rec)) return;
        std::memcpy(bulk.next(), rec, rl);
        bulk.commit();
        ++n;
      });
      bulk.finish();
      out->flush();
      out->close();
    }
    xb::io::rename_over(tmp, path);
  } catch (...) {
    xb::io::remove_file(tmp);
    throw;
  }
  return n;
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

// A new document ID: the type letter and a unique name.
std::string new_id(char letter) { return std::string(1, letter) + unique_name(); }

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

template <class Body>
bool guarded(Ctx& c, const std::string& step, Body body) {
  try {
    return body();
  } catch (const xb::Error& e) {
    return failed(c, step, e.describe());
  } catch (const std::exception& e) {
    return failed(c, step, e.what());
  }
}

void set_error_count(Run& run, uint64_t n) { run.vars.set("pocchyb", xb::Value::Number(double(n), 0)); }

// ---- journal lines ------------------------------------------------------------

// The record numbers of the previous year's journal lines of the new periods,
// kept from one journal pass for the next, with what they were read from.
struct NewPeriodLines {
  struct Stamp {
    std::string path;
    uintmax_t size = 0;
    int64_t mtime = 0;
    uint32_t count = 0;
    bool hide = false;
    int64_t nobdobi = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stamp_of(const xb::Table& t, bool hide, int64_t nobdobi) {
    Stamp s;
    std::error_code ec;
    s.path = t.path();
    s.size = std::filesystem::file_size(t.path(), ec);
    auto m = std::filesystem::last_write_time(t.path(), ec);
    if (ec) return {};
    s.mtime = int64_t(m.time_since_epoch().count());
    s.count = t.record_count();
    s.hide = hide;
    s.nobdobi = nobdobi;
    return s;
  }
  Stamp stamp;
  uint64_t visible = 0;
  std::vector<uint32_t> recnos;
};

}  // namespace

// What the document steps of one run share: KODYP and the journal lines of
// the new periods, kept from one journal pass for the next.
struct DocumentSteps {
  KeyTable kodyp;
  NewPeriodLines lines;
};

namespace {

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
      const std::string* id = nullptr;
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
        n_did.set(out, xb::Value::Char(*id));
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

// ---- cash and bank -----------------------------------------------------------

struct CashLike {
  const char* table;        // POKLADNA, PLATBY
  // For the report: the documents carried before and again, carried,
  // given a new ID.
  const char* again;
  const char* carried;
  const char* new_ids;
  const char* work;         // pokl20, bank20
  const char* period;       // OBDPO, OBDPL
  const char* desk;         // OZNPO, BANPL
  const char* number;       // CVUPO, CVUPL
  const char* sign_field;   // CASPOP (receipt when not 0), CASPL (positive)
  bool sign_positive;       // true: prefix 1 when above 0; false: when not 0
  const char* prefix_yes;   // "PP", "BP"
  const char* prefix_no;    // "PV", "BV"
  char id_letter;           // 'P', 'B'
};

// Copies the previous year's documents of the new periods into NOVY, gives
// them IDs and KODYP rows; adjust(NOVY buffer) applies the kind's resets.
template <class Adjust>
bool carry_cash_like(Ctx& c, const CashLike& k, Adjust adjust) {
  Run& run = c.run;
  bool hide = c.hide_deleted();
  xb::WorkArea& novy = c.area("NOVY");
  xb::WorkArea& stary = c.area("STARY");
  uint64_t own_read = 0;
  {
    xb::Column n_obd(novy.table(), k.period), n_id0(novy.table(), "ID");
    xb::scan_records(novy.table(), hide, [&](const char*, uint32_t) { ++own_read; });
    std::string path = c.work_file(k.work);
    // Documents an earlier run carried come again from the previous year.
    CarriedRows* earlier = run.earlier;
    if (run.carried) run.carried->mark(k.table);
    uint64_t replaced = 0;
    uint32_t own = write_aside(novy, path, hide, [&](const char* rec) {
      if (whole(n_obd.num(rec)) < c.nobdobi) return false;
      if (earlier && !n_id0.blank(rec) && earlier->has(k.table, n_id0.text(rec))) return ++replaced, false;
      return true;
    });
    xb::Table& nt = empty_novy(c, novy, path);
    const xb::Table& st = stary.table();
    xb::Column s_obd(st, k.period);
    xb::Column n_id(nt, "ID"), n_per(nt, k.period), n_desk(nt, k.desk), n_num(nt, k.number), n_sign(nt, k.sign_field);
    xb::RecordMapper mapper(nt, st);
    Bulk bulk(nt);
    uint64_t read = 0, carried = 0, new_ids = 0;
    KeyTable& keys = docs(run).kodyp;
    // The bank-account conversion at the end finds the carried rows done.
    const AccountFields accounts(k.table, nt);
    uint64_t converted = 0;
    RowProgress progress(run.qb.ui(), k.table, st.record_count());
    xb::scan_records(st, hide, [&](const char* rec, uint32_t) {
      ++read;
      progress.tick();
      if (whole(s_obd.num(rec)) < c.nobdobi) return;
      char* out = bulk.next();
      mapper.map(rec, out);
      out[0] = ' ';
      double sign = n_sign.num(out);
      bool yes = k.sign_positive ? sign > 0 : sign != 0;
      std::string key = std::string(yes ? k.prefix_yes : k.prefix_no) + period_part(whole(n_per.num(out))) +
                        code_part(n_desk.text(out), 2) + number_part(whole(n_num.num(out)));
      bool given = false;
      if (n_id.there() && n_id.blank(out)) {
        // The ID an earlier run gave the same document, else a new one.
        const std::string* before = earlier ? earlier->id_for_key(k.table, key) : nullptr;
        n_id.set(out, xb::Value::Char(before ? *before : new_id(k.id_letter)));
        given = true;
        ++new_ids;
      }
      keys.add(key, n_id.text(out));
      if (run.carried) run.carried->add(k.table, n_id.text(out), given ? key : std::string());
      adjust(nt, out);
      converted += accounts.apply(nt, out);
      bulk.commit();
      ++carried;
    });
    bulk.finish();
    uint32_t back = append_work_file(nt, path);
    refilled(c, novy);
    run.report.table(std::string(k.table), read, carried, read - carried);
    run.report.table(Say("%1 (nový rok)", {std::string(k.table)}), own_read, back, own_read - own);
    if (replaced) run.report.count(k.again, replaced);
    run.report.count(k.carried, carried);
    run.report.carried(k.id_letter == 'P' ? "pokladní doklady" : "bankovní platby", carried);
    run.report.count(k.new_ids, new_ids);
    if (converted) run.report.count(Say("%1: účty převedené při přenosu", {std::string(k.table)}), converted);
    run.report.rewritten(k.table);
  }
  c.close_pair();
  return true;
}

}  // namespace

// ---- the steps -------------------------------------------------------------------

bool step_kodyp(Run& run) {
  Ctx c(run);
  c.session().close_all();
  run.documents = std::make_shared<DocumentSteps>();
  run.documents->kodyp.create();
  return true;
}

bool step_cash(Run& run) {
  Ctx c(run);
  set_error_count(run, 0);
  run.qb.ui().wait_window("POKLADNA", ui::Wait::For(1));
  if (!docs(run).kodyp.open()) docs(run).kodyp.create();
  if (!c.open_pair("POKLADNA")) return false;
  return guarded(c, "POKLADNA", [&] {
    {
      const xb::Table& st = c.area("STARY").table();
      xb::Column zru(st, "ZRUPO"), sta(st, "STAPO");
      bool open_items = false;
      xb::scan_records(st, c.hide_deleted(), [&](const char* rec, uint32_t) {
        if (!zru.flag(rec) && !sta.flag(rec)) open_items = true;
      });
      if (open_items) {
        const std::string text = "V pokladně jsou nazaúčtované platby a neproběhla záverka !";
        run.qb.mb(text, ui::kIconStop, "");
      }
    }
    CashLike k{"POKLADNA", "pokladní doklady převedené už dříve, znovu", "pokladní doklady převedené",
               "pokladní doklady s novým ID", "pokl20", "OBDPO", "OZNPO", "CVUPO", "CASPOP", false, "PP", "PV", 'P'};
    std::optional<xb::Column> typ, zby, zbym, zru, pop, pov, popm, povm;
    bool ok = carry_cash_like(c, k, [&](xb::Table& nt, char* out) {
      if (!typ) {
        typ.emplace(nt, "TYPPO"), zby.emplace(nt, "ZBYPO"), zbym.emplace(nt, "ZBYPOM"), zru.emplace(nt, "ZRUPO");
        pop.emplace(nt, "CASPOP"), pov.emplace(nt, "CASPOV"), popm.emplace(nt, "CASPOPM"), povm.emplace(nt, "CASPOVM");
      }
      if (typ->text(out).rfind("F", 0) != 0) return;
      zby->set(out, xb::Value::Number(pop->num(out) - pov->num(out)));
      zbym->set(out, xb::Value::Number(popm->num(out) - povm->num(out)));
      zru->set(out, xb::Value::Logical(false));
    });
    if (!ok) return false;
    return journal_step(c, 'P', true, "v pokladně", "Počet chyb při doplnění ID v zaúčtování v pokladně ");
  });
}

bool step_bank(Run& run) {
  Ctx c(run);
  run.qb.ui().wait_window("BANKA", ui::Wait::For(1));
  if (!docs(run).kodyp.open()) docs(run).kodyp.create();
  if (!c.open_pair("PLATBY")) return false;
  return guarded(c, "PLATBY", [&] {
    CashLike k{"PLATBY", "bankovní platby převedené už dříve, znovu", "bankovní platby převedené",
               "bankovní platby s novým ID", "bank20", "OBDPL", "BANPL", "CVUPL", "CASPL", true, "BP", "BV", 'B'};
    std::optional<xb::Column> zby, zbym, zru, cas, casm;
    return carry_cash_like(c, k, [&](xb::Table& nt, char* out) {
      if (!zby) {
        zby.emplace(nt, "ZBYPL"), zbym.emplace(nt, "ZBYPLM"), zru.emplace(nt, "ZRUPL");
        cas.emplace(nt, "CASPL"), casm.emplace(nt, "CASPLM");
      }
      zby->set(out, xb::Value::Number(cas->num(out)));
      zbym->set(out, xb::Value::Number(casm->num(out)));
      zru->set(out, xb::Value::Logical(false));
    });
  });
}

bool step_invoices(Run& run) {
  Ctx c(run);
  run.qb.ui().wait_window("FAKTURY", ui::Wait::For(1));
  if (!docs(run).kodyp.open()) docs(run).kodyp.create();
  if (!c.open_pair("FAKTURY")) return false;
  bool ok = guarded(c, "FAKTURY", [&] {
    bool hide = c.hide_deleted();
    xb::WorkArea& stary = c.area("STARY");
    xb::WorkArea& novy = c.area("NOVY");
    const xb::Table& st = stary.table();
    {
      xb::Column zuc(st, "ZUCFA"), obd(st, "OBDFA");
      bool unbooked = false;
      xb::scan_records(st, hide, [&](const char* rec, uint32_t) {
        if (!zuc.flag(rec) && whole(obd.num(rec)) < c.nobdobi) unbooked = true;
      });
      if (unbooked) {
        const std::string text = "Ve fakturách jsou nezaúčtované faktury !";
        run.qb.mb(text, ui::kIconStop, "");
      }
    }
    uint64_t own_read = 0;
    xb::scan_records(novy.table(), hide, [&](const char*, uint32_t) { ++own_read; });
    std::string path = c.work_file("fakt20");
    xb::Column n_obd0(novy.table(), "OBDFA"), n_id0(novy.table(), "ID");
    // Invoices an earlier run carried come again from the previous year.
    CarriedRows* earlier = run.earlier;
    if (run.carried) run.carried->mark("FAKTURY");
    uint64_t replaced = 0;
    uint32_t own = write_aside(novy, path, hide, [&](const char* rec) {
      if (whole(n_obd0.num(rec)) < c.nobdobi) return false;
      if (earlier && !n_id0.blank(rec) && earlier->has("FAKTURY", n_id0.text(rec))) return ++replaced, false;
      return true;
    });
    xb::Table& nt = empty_novy(c, novy, path);

    xb::Column s_zru(st, "ZRUFA"), s_zby(st, "ZBYFA"), s_obd(st, "OBDFA"), s_prz(st, "DDPRIZ"), s_ddo(st, "DDOBDFA");
    xb::Column s_sme(st, "SMEFA"), s_cas(st, "CASFA"), s_dob(st, "DOBROPIS");
    xb::Column n_id(nt, "ID"), n_obd(nt, "OBDFA"), n_sbo(nt, "SBOFA"), n_dru(nt, "DRUFA"), n_sme(nt, "SMEFA");
    xb::Column n_cas(nt, "CASFA"), n_casm(nt, "CASMFA"), n_zby(nt, "ZBYFA"), n_zbym(nt, "ZBYFAM"), n_zru(nt, "ZRUFA");
    xb::Column n_zuc(nt, "ZUCFA"), n_zbyr(nt, "ZBYFAR"), n_zbyrm(nt, "ZBYFARM");
    KeyTable& keys = docs(run).kodyp;
    uint64_t new_ids = 0, documents = 0, open_now = 0;
    // The bank-account conversion at the end finds the rows written here done.
    const AccountFields accounts("FAKTURY", nt);
    uint64_t converted = 0;
    // Step 8 on one row of NOVY; carried: a row of the previous year.
    auto settle = [&](char* out, bool carried) {
      converted += accounts.apply(nt, out);
      if (whole(n_obd.num(out)) >= c.nobdobi) {
        n_zby.set(out, xb::Value::Number(n_cas.num(out)));
        n_zbym.set(out, xb::Value::Number(n_casm.num(out)));
        n_zru.set(out, xb::Value::Logical(false));
      } else {
        n_zuc.set(out, xb::Value::Logical(true));
        n_zbyr.set(out, n_zby.value(out));
        n_zbyrm.set(out, n_zbym.value(out));
        ++open_now;
      }
      bool received = trimmed(n_sme.text(out)) == "D";
      std::string key = std::string(received ? "FD" : "FO") + period_part(whole(n_obd.num(out))) +
                        code_part(n_dru.text(out), 2) + number_part(whole(n_sbo.num(out)));
      bool given = false;
      if (n_id.there() && n_id.blank(out)) {
        // A carried invoice gets the ID an earlier run gave it, else a new one.
        const std::string* before = carried && earlier ? earlier->id_for_key("FAKTURY", key) : nullptr;
        n_id.set(out, xb::Value::Char(before ? *before : new_id(received ? 'D' : 'O')));
        given = true;
        ++new_ids;
      }
      keys.add(key, n_id.text(out));
      if (carried && run.carried) run.carried->add("FAKTURY", n_id.text(out), given ? key : std::string());
      ++documents;
    };

    uint64_t read = 0, carried = 0;
    {
      xb::RecordMapper mapper(nt, st);
      Bulk bulk(nt);
      RowProgress progress(run.qb.ui(), "FAKTURY", st.record_count());
      xb::scan_records(st, hide, [&](const char* rec, uint32_t) {
        ++read;
        progress.tick();
        bool take = (!s_zru.flag(rec) && s_zby.num(rec) != 0) || whole(s_obd.num(rec)) >= c.nobdobi ||
                    (s_prz.num(rec) >= 1 && whole(s_ddo.num(rec)) >= c.nobdobi) ||
                    (trimmed(s_sme.text(rec)) == "O" && s_cas.num(rec) < 0 && whole(s_dob.num(rec)) == 1);
        if (!take) return;
        char* out = bulk.next();
        mapper.map(rec, out);
        out[0] = ' ';
        settle(out, true);
        bulk.commit();
        ++carried;
      });
      bulk.finish();
    }
    uint32_t back = 0;
    {
      // The kept rows of the new year follow, through the same step.
      xb::OpenOptions o;
      o.read_only = true;
      auto kept = xb::Table::open(path, o);
      xb::RecordMapper mapper(nt, *kept);
      Bulk bulk(nt);
      xb::scan_records(*kept, false, [&](const char* rec, uint32_t) {
        char* out = bulk.next();
        mapper.map(rec, out);
        out[0] = ' ';
        settle(out, false);
        bulk.commit();
        ++back;
      });
      bulk.finish();
    }
    refilled(c, novy);
    c.close_pair();
    run.report.table(std::string("FAKTURY"), read, carried, read - carried);
    run.report.table(Say("%1 (nový rok)", {std::string("FAKTURY")}), own_read, back, own_read - own);
    if (replaced) run.report.count("faktury převedené už dříve, znovu", replaced);
    run.report.count("faktury převedené", carried);
    run.report.carried("faktury", carried);
    run.report.count("faktury dřívějších období ponechané otevřené", open_now);
    run.report.count("faktury s novým ID", new_ids);
    if (converted) run.report.count(Say("%1: účty převedené při přenosu", {std::string("FAKTURY")}), converted);
    run.report.rewritten("FAKTURY");
    return journal_step(c, 'F', false, "ve fakturách", "Počet chyb při doplnění ID v zaúčtování ve fakturách ");
  });
  if (!ok) return false;
  // The side tables; the first copy closes every table, KODYP with them.
  docs(run).kodyp.close();
  for (const char* t : invoice_side_tables()) xappe(run, t, false);
  return true;
}

const std::vector<const char*>& invoice_side_tables() {
  static const std::vector<const char*> list = {"FAKTURYR", "DOKLFR", "PDP_FR", "FAKTURYD", "DOKLFD",
                                                "PDP_FD",   "FAKTURYN", "DOKLFN", "PDP_FN"};
  return list;
}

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
