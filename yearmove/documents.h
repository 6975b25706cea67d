// The document steps of the year transfer: cash documents (POKLADNA), bank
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
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/column.h"
#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/session.h"
#include "engine/tableops.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"
#include "yearmove/carried.h"
#include "yearmove/index_aside.h"
#include "yearmove/prevod.h"
#include "yearmove/progress.h"

// What the document steps (yearmove/step_kodyp.cc, step_cash.cc,
// step_bank.cc, step_invoices.cc) share.
namespace ym::doc {


// ---- KODYP -----------------------------------------------------------------

class KeyTable {
 public:
  void create() {
    clear();
    open_ = true;
  }
  void close() {
    clear();
    open_ = false;
  }
  bool open() const { return open_; }
  // An equal key keeps the first row.
  void add(std::string_view klic, std::string_view id);
  // SEEK on tag KLIC: the ID of the first row with the key, or nullopt.
  std::optional<std::string_view> seek(std::string_view klic) const;
  uint64_t rows() const { return rows_; }

 private:
  void clear();
  std::string_view key_at(uint64_t slot) const;
  size_t slot_of(std::string_view klic, uint64_t h) const {
    return slots_.find(klic, h, [this](uint64_t v) { return key_at(v); });
  }
  // Rows packed one after another: the key's and the ID's lengths (4 bytes
  // each), the key, the ID; the slots hold a key's first row.
  std::string bytes_;
  TextSlots slots_;
  size_t keys_ = 0;
  uint64_t rows_ = 0;
  bool open_ = false;
};

// ---- key parts -------------------------------------------------------------

// v rounded half away from zero, as llround does (without its call).
inline int64_t whole(double v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return int64_t(std::llround(v));  // 2^52: whole already, or huge
  const int64_t i = int64_t(v);  // towards zero
  const double f = v - double(i);  // exact below 2^52
  return f >= 0.5 ? i + 1 : f <= -0.5 ? i - 1 : i;
}

// Appends v as decimal digits, at least `width` of them (zeros in front)
// or, with blank_fill, right-aligned in `width` places.
void put_number(std::string& out, int64_t v, size_t width, bool blank_fill);

// A code cut or padded with blanks to n characters (UTF-8 aware).
std::string code_part(const std::string& s, size_t n);

std::string trimmed(const std::string& s);

// A whole number of a numeric or character value (a journal table may keep
// the document's period or number either way); nullopt for text that is no
// whole number.
std::optional<int64_t> whole_of(const xb::Value& v);

// ---- tables ----------------------------------------------------------------

// Appends record buffers to a table in chunks (the table has no index hook
// while it is filled).
class Bulk {
 public:
  explicit Bulk(xb::Table& t) : t_(t), rl_(size_t(t.record_length())) {
    per_ = std::max<size_t>(1, (1u << 20) / rl_);
  }
  // The next record buffer to fill. The chunk grows with the records
  // added, up to per_ of them.
  char* next() {
    if (buf_.size() < (n_ + 1) * rl_) buf_.resize(std::min(per_, std::max<size_t>(64, 2 * n_ + 1)) * rl_);
    return buf_.data() + n_ * rl_;
  }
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
    // STARY, the previous year's table, is only read: NOVY alone is synced.
    for (const char* a : {"STARY", "NOVY"}) {
      if (xb::WorkArea* w = s.find(a)) {
        if (w->alias() == "NOVY" && !w->table().read_only()) w->table().flush_later();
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
  // The start of a document step: its wait window, KODYP open, STARY and
  // NOVY of the table open; false when they cannot be opened.
  bool start(const std::string& wait, const std::string& table);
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
xb::Table& empty_novy(Ctx& c, xb::WorkArea& novy, const std::string& work);

// NOVY refilled: its index built again and synced in the background.
void refilled(Ctx& c, xb::WorkArea& novy);

// After a failure while NOVY was being refilled: NOVY gets back the rows of
// the new year that it keeps (from the work file) and its index. Returns
// what the operator is told.
std::string put_back_novy(Ctx& c);

// Appends the rows of a work file to NOVY, field by field by name.
uint32_t append_work_file(xb::Table& novy, const std::string& path);

// A new document ID: the type letter and a unique name.
std::string new_id(char letter);

std::string errors5(uint64_t n);

// Ends a step on an engine error: logged and shown.
bool failed(Ctx& c, const std::string& step, const std::string& what);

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

void set_error_count(Run& run, uint64_t n);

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

}  // namespace ym::doc

namespace ym {

// What the document steps of one run share: KODYP and the journal lines of
// the new periods, kept from one journal pass for the next.
struct DocumentSteps {
  doc::KeyTable kodyp;
  doc::NewPeriodLines lines;
};

}  // namespace ym

namespace ym::doc {

// The run's, made when a step needs it before the KODYP step ran.
DocumentSteps& docs(Run& run);

// Carries the previous year's journal lines of one agenda into NOVY HLAKNIF
// and fills their empty DIDs from KODYP. prefix: the first letter of DTYP;
// skip_styp_f: lines whose STYP begins with "F" stay behind.
bool journal_step(Ctx& c, char prefix, bool skip_styp_f, const Say& label, const std::string& message);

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
    std::string key;
    xb::scan_records(st, hide, [&](const char* rec, uint32_t) {
      ++read;
      progress.tick();
      if (whole(s_obd.num(rec)) < c.nobdobi) return;
      char* out = bulk.next();
      mapper.map(rec, out);
      out[0] = ' ';
      double sign = n_sign.num(out);
      bool yes = k.sign_positive ? sign > 0 : sign != 0;
      key.assign(yes ? k.prefix_yes : k.prefix_no);
      put_number(key, whole(n_per.num(out)), 6, true);
      key += code_part(n_desk.text(out), 2);
      put_number(key, whole(n_num.num(out)), 6, false);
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

}  // namespace ym::doc
