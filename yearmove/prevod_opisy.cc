// Copies of issued invoices carried into the new year, and the conversion of
// the stored bank accounts to the form without the dash before the last
// three digits of the account number.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/error.h"
#include "engine/fileio.h"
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
#include "yearmove/progress.h"

namespace ym {
namespace {

using qb_class::QbProc;
using xb::Value;

xb::Session& qb_session(QbProc& qb) {
  if (qb.datses >= 1) qb_class::set_datasession(qb.datses);
  return qb_class::current_session();
}

std::string folder_var(const xb::VarRegistry& v, const char* name, const char* fallback = "") {
  return xb::paths::addbs(v.type(name) == 'C' ? v.get_str(name) : std::string(fallback));
}

std::string new_data_folder(const xb::VarRegistry& v) {
  if (v.type("dir_n") == 'C') return xb::paths::addbs(v.get_str("dir_n"));
  return folder_var(v, "ccfcis", "DATA\\");
}

bool table_exists(QbProc& qb, const std::string& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(qb.table_path(file), ec);
}

// Closes the aliases given (those that are open).
void close_aliases(xb::Session& s, const std::vector<std::string>& aliases) {
  for (const auto& a : aliases) s.close(a);
}

// One new-year table of the copies: its rows saved to the work file, the
// table emptied, the previous year's rows appended (through `take`), then
// the saved rows appended again. When anything fails after the table was
// emptied, it gets its saved rows back, so that nothing of the new year is
// lost. Returns whether the copy went through.
// own(record) tells the rows of the new year to keep (nullptr: all).
template <class Take>
bool refill(Run& run, xb::WorkArea& target, const std::string& name, const std::string& work_name,
            Take take, std::function<bool(const char*)> own = nullptr) {
  QbProc& qb = run.qb;
  std::string work = qb.work_file(work_name);
  bool emptied = false;
  IndexAside ix;
  try {
    uint64_t before = 0;
    if (own) {
      before = target.reccount();
      target.set_filter([&own](xb::WorkArea& a) { return own(a.record()); });
      try {
        xb::copy_to(target, work);
      } catch (...) {
        target.set_filter(nullptr);
        throw;
      }
      target.set_filter(nullptr);
    } else {
      xb::copy_to(target, work);
    }
    if (target.reccount() > 0) xb::zap(target);
    emptied = true;
    ix.drop(target);
    xb::AppendStats st = take(target.table());
    xb::AppendStats back = xb::append_from_file(target.table(), work);
    ix.rebuild(target);
    target.table().flush_later();
    target.go_top();
    run.report.table(name, st.read, st.appended, st.read - st.appended);
    if (name == "OPISY") run.report.carried("opisy faktur", st.appended);
    run.report.count(name + ": rows of the new year kept", back.appended);
    if (own && before > back.appended)
      run.report.count(name + ": rows carried before, carried again", before - back.appended);
    run.report.rewritten(name);
    return true;
  } catch (const xb::Error& e) {
    qb.chyba(e.code(), e.what(), "PREVOD_OPISY", false);
    std::string text = "Opisy faktur: soubor " + name + " se nepodařilo převést (" + e.what() + ").";
    if (emptied) text += put_back_rows(qb, target, ix, work, work_name, "PREVOD_OPISY");
    qb.oznam(text);
    return false;
  }
}

// APPEND FROM the source table FOR keep(record buffer): the rows in
// physical order, records marked deleted passed over when hide_deleted,
// converted by field name and appended in chunks. On failure the target
// gets back the rows it had and the error names the source record.
template <class Keep, class Adjust = void (*)(char*)>
xb::AppendStats append_where(xb::Table& target, const xb::Table& source, bool hide_deleted, Keep keep,
                             Adjust adjust = [](char*) {}) {
  xb::AppendStats st;
  xb::RecordMapper mapper(target, source);
  const size_t in_len = size_t(source.record_length()), out_len = size_t(target.record_length());
  xb::RecordScan records(source);
  const uint32_t per = std::min<uint32_t>(records.chunk(), uint32_t(std::max<size_t>(1, (1u << 20) / out_len)));
  std::string out(size_t(per) * out_len, '\0');
  const uint32_t orig = target.record_count();
  try {
    const uint32_t count = source.record_count();
    for (uint32_t r = 1; r <= count; r += per) {
      uint32_t n = std::min(per, count - r + 1);
      const char* in = records.records(r, n);
      uint32_t k = 0;
      for (uint32_t i = 0; i < n; ++i) {
        const char* rec = in + size_t(i) * in_len;
        ++st.read;
        if ((hide_deleted && xb::Table::is_deleted(rec)) || !keep(rec)) {
          ++st.skipped;
          continue;
        }
        try {
          mapper.map(rec, out.data() + size_t(k) * out_len);
          adjust(out.data() + size_t(k) * out_len);
        } catch (const xb::Error& e) {
          throw xb::Error(e.code(), std::string(e.what()) + " (record " + std::to_string(r + i) + ")", e.file(),
                          e.offset());
        }
        ++k;
      }
      if (k) target.append_raw(out.data(), k);
      st.appended += k;
    }
    target.write_header();
  } catch (...) {
    try {
      target.truncate_records(orig);
      target.flush();
    } catch (...) {
    }
    throw;
  }
  return st;
}

// Hashes texts and views of them alike, for look-ups without a copy.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
};

int field_or_throw(const xb::Table& t, const char* name) {
  int i = t.field_index(name);
  if (i < 0) throw xb::Error(xb::kErrFieldNotFound, std::string("Field '") + name + "' is not found.", t.path());
  return i;
}

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The rows of a new-year copies table to keep: all but those of the copies
// an earlier run carried (by the copy's ID in the field); nullptr when no
// earlier run carried any.
std::function<bool(const char*)> own_copies(Run& run, const xb::Table& t, const char* field) {
  const int f = t.field_index(field);
  if (!run.earlier || f < 0 || run.earlier->count("OPISY") == 0) return nullptr;
  const CarriedRows* earlier = run.earlier;
  return [earlier, &t, f](const char* rec) { return !earlier->has("OPISY", t.get(rec, f).str); };
}

// The form without item tables in the previous year.
void copies_plain(Run& run, int limit) {
  QbProc& qb = run.qb;
  xb::Session& s = qb_session(qb);
  std::string dir_n = new_data_folder(qb.vars());
  std::string dir_s = folder_var(qb.vars(), "dir_s");
  if (!qb.use("OPISY", dir_n + "OPISY", false, true)) return;
  xb::WorkArea& opisy = *s.find("OPISY");
  if (!table_exists(qb, dir_s + "OPISY")) {
    qb.mb("Soubor ve starém roce " + shown_path(qb, dir_s + "OPISY") + " nebyl nalezen !",
          ui::kBoxOk + ui::kIconInformation, "Převod");
    s.close("OPISY");
    return;
  }
  std::string old_path = qb.table_path(dir_s + "OPISY");
  if (run.carried) run.carried->mark("OPISY");
  refill(run, opisy, "OPISY", "opis20.dbf", [&](xb::Table& t) {
    xb::AppendOptions o;
    o.skip_deleted = true;
    int dat = -1, id = -2;
    o.where = [&](xb::WorkArea& w) {
      if (dat < 0) dat = field_or_throw(w.table(), "ODATPL");
      if (id == -2) id = w.table().field_index("ID");
      bool take = obdobi(w.get(dat)) >= limit;
      if (take && run.carried && id >= 0) run.carried->add("OPISY", w.get(id).str);
      return take;
    };
    return xb::append_from_file(t, old_path, o);
  }, own_copies(run, opisy.table(), "ID"));
  s.close("OPISY");
}

// The form with item lines and invoice references.
void copies_with_items(Run& run, int limit) {
  QbProc& qb = run.qb;
  xb::Session& s = qb_session(qb);
  std::string dir_n = new_data_folder(qb.vars());
  std::string dir_s = folder_var(qb.vars(), "dir_s");
  const std::vector<std::pair<std::string, std::string>> opens = {
      {"OPISY", dir_n + "OPISY"},         {"OPISY_ZB", dir_n + "OPISY_ZB"},
      {"OPISY_FA", dir_n + "OPISY_FA"},   {"OPISYS", dir_s + "OPISY"},
      {"OPISY_ZBS", dir_s + "OPISY_ZB"},  {"OPISY_FAS", dir_s + "OPISY_FA"},
  };
  std::vector<std::string> aliases;
  for (const auto& [alias, file] : opens) {
    if (!qb.use(alias, file, false, true)) {
      close_aliases(s, aliases);
      return;
    }
    aliases.push_back(alias);
  }

  xb::WorkArea& opisy = *s.find("OPISY");
  xb::WorkArea& opisys = *s.find("OPISYS");
  const bool hide = s.deleted_on();
  if (run.carried) run.carried->mark("OPISY");
  bool ok = refill(run, opisy, "OPISY", "opis20.dbf", [&](xb::Table& t) {
    const xb::Table& src = opisys.table();
    int dat = field_or_throw(src, "ODATPL");
    // The accounts are converted as the rows are carried, so that the
    // conversion at the end has them written already.
    AccountFields accounts("OPISY", t);
    uint64_t converted = 0;
    const int out_id = t.field_index("ID");
    xb::AppendStats st = append_where(
        t, src, hide, [&](const char* rec) { return obdobi(src.get(rec, dat)) >= limit; },
        [&](char* out) {
          converted += accounts.apply(t, out);
          if (run.carried && out_id >= 0) run.carried->add("OPISY", t.get(out, out_id).str);
        });
    if (converted) run.report.count("OPISY: accounts converted as carried", converted);
    return st;
  }, own_copies(run, opisy.table(), "ID"));
  if (!ok) {
    close_aliases(s, aliases);
    return;
  }

  // The IDs of the copies the new year holds now.
  // Kept as the stored bytes when both sides are character fields of one
  // code page (the bytes then compare as the texts do), else as texts.
  const xb::Table& nt = opisy.table();
  const int id = nt.field_index("ID");
  auto raw_key = [](const xb::Table& t, const char* rec, int field) {
    const xb::Field& f = t.fields()[size_t(field)];
    std::string_view v(rec + f.offset, size_t(f.len));
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
  };
  auto is_char = [](const xb::Table& t, int field) { return field >= 0 && t.fields()[size_t(field)].type == 'C'; };
  std::unordered_set<std::string, KeyHash, std::equal_to<>> ids;
  int ids_raw = -1;  // how ids holds the IDs: 1 bytes, 0 texts, -1 not yet
  auto lines = [&](const std::string& name, const std::string& old_alias, const std::string& work) {
    xb::WorkArea& target = *s.find(name);
    xb::WorkArea& old = *s.find(old_alias);
    return refill(run, target, name, work, [&](xb::Table& t) {
      const xb::Table& src = old.table();
      int id_fa = field_or_throw(src, "ID_FA");
      const bool raw = is_char(nt, id) && is_char(src, id_fa) && nt.codepage() == src.codepage();
      if (ids_raw != int(raw)) {
        ids.clear();
        ids_raw = int(raw);
        if (id >= 0)
          xb::scan_records(nt, hide, [&](const char* rec, uint32_t) {
            if (raw) ids.emplace(raw_key(nt, rec, id));
            else ids.insert(trim_right(nt.get(rec, id).str));
          });
      }
      return append_where(t, src, hide, [&](const char* rec) {
        return raw ? ids.find(raw_key(src, rec, id_fa)) != ids.end() : ids.count(trim_right(src.get(rec, id_fa).str)) > 0;
      });
    }, own_copies(run, target.table(), "ID_FA"));
  };
  lines("OPISY_ZB", "OPISY_ZBS", "opis20_zb.dbf");
  lines("OPISY_FA", "OPISY_FAS", "opis20_fa.dbf");
  close_aliases(s, aliases);
}

// Character positions (byte offsets of each code point) of a UTF-8 text.
std::vector<size_t> char_starts(const std::string& s) {
  std::vector<size_t> out;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  return out;
}

// The tables of the bank-account conversion in their order, with their
// account fields (UCTYB and the last DOD have their own handling).
struct Conv {
  const char* table;
  std::vector<const char*> fields;
};
const std::vector<Conv>& conversions() {
  static const std::vector<Conv> list = {
      {"DOD", {"DUCT", "DUCT1", "DUCT2", "DUCT3", "DUCT4"}},
      {"DODF", {"DUCTP"}},
      {"UCTYB", {}},
      {"AFM", {"FUCT", "FUCT2", "FUCT3", "FUCT4", "FUCT5", "FUCT6", "PL_UCET"}},
      {"PLATBY", {"UCTPL"}},
      {"FAKTURY", {"UCTFA"}},
      {"FAKTURYR", {"UCTFA"}},
      {"FAKTURYN", {"UCTFA"}},
      {"FAKTURYD", {"UCTFA"}},
      {"FAKTVZ", {"NAPUCT"}},
      {"FA_POC", {"UCTFA"}},
      {"FA_VZORY", {"UCTFA"}},
      {"OPISY", {"OUCT"}},
      {"PREDKB", {"UCETPK"}},
      {"UHRADYO", {"UCTFA"}},
      {"UHRADYK", {"UCTFA"}},
      {"DOD", {}},  // KONV_UCTB
  };
  return list;
}

constexpr double kMaxUcetb2 = 9999999999.0;  // ten digits

}  // namespace

bool step_invoice_copies(Run& run) {
  QbProc& qb = run.qb;
  run.report.step("Opisy faktur");
  int nobdobi = int(std::lround(qb.vars().get_num("nobdobi", 201501)));
  std::string dir_s = folder_var(qb.vars(), "dir_s");
  if (table_exists(qb, dir_s + "OPISY_ZB.DBF"))
    copies_with_items(run, nobdobi - 100);
  else
    copies_plain(run, nobdobi);
  return true;
}

int obdobi(const xb::Value& date) {
  if (date.null || (date.type != xb::Type::Date && date.type != xb::Type::DateTime) || date.i64 == 0)
    return 0;
  int y, m, d;
  xb::ymd_from_julian(date.julian(), &y, &m, &d);
  return y * 100 + m;
}

std::string uprav_ucet(const std::string& account) {
  size_t b = account.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = account.find_last_not_of(' ');
  std::string t = account.substr(b, e - b + 1);
  std::vector<size_t> at = char_starts(t);
  size_t n = at.size();
  if (n < 9) return t;
  // 1-based positions n-4 and n-8 are the 0-based n-5 and n-9.
  if (t[at[n - 5]] == '/' && t[at[n - 9]] == '-') return t.substr(0, at[n - 9]) + t.substr(at[n - 8]);
  return t;
}

namespace {

// The character fields of t among names.
std::vector<int> char_fields(const xb::Table& t, const std::vector<const char*>& names) {
  std::vector<int> r;
  for (const char* f : names) {
    int i = t.field_index(f);
    if (i >= 0 && t.fields()[size_t(i)].type == 'C') r.push_back(i);
  }
  return r;
}

// The account in its new form, when that differs from the stored one.
bool converted_account(const std::string& old, std::string* neu) {
  *neu = uprav_ucet(old);
  return *neu != trim_right(old);
}

}  // namespace

AccountFields::AccountFields(const std::string& table, const xb::Table& t) {
  for (const Conv& c : conversions()) {
    if (table != c.table) continue;
    fields_ = char_fields(t, c.fields);
    break;
  }
}

bool AccountFields::apply(xb::Table& t, char* rec) const {
  bool changed = false;
  std::string neu;
  for (int i : fields_) {
    // Only a dash is ever taken out: a field without one stays as it is.
    const xb::Field& f = t.fields()[size_t(i)];
    if (!std::memchr(rec + f.offset, '-', size_t(f.len))) continue;
    if (converted_account(t.get(rec, i).str, &neu)) {
      t.set(rec, i, Value::Char(neu));
      changed = true;
    }
  }
  return changed;
}

void prevest_ucty(Run& run) {
  QbProc& qb = run.qb;
  run.report.step("Převod bankovních účtů");
  qb.ui().wait_window("Převádím bankovní účty", ui::Wait::For(3));
  xb::Session& s = qb_session(qb);
  std::string dir_n = new_data_folder(qb.vars());

  const std::vector<Conv>& convs = conversions();

  std::vector<std::string> missing, failed, kept_accounts;
  bool konv_pass = false;
  for (const Conv& c : convs) {
    std::string name = c.table;
    bool is_konv = name == "DOD" && konv_pass;
    if (name == "DOD") konv_pass = true;
    if (!table_exists(qb, dir_n + name)) {
      if (!is_konv) missing.push_back(name);
      continue;
    }
    s.close_all();
    if (is_konv) {
      // The company is marked converted only once the converted rows are on disk.
      try {
        xb::io::SyncBatch::wait_current();
      } catch (const xb::Error& e) {
        qb.chyba(e.code(), e.what(), "PREVEST_UCTY", false);
        failed.push_back(name);
        continue;
      }
    }
    if (!qb.use(name, dir_n + name)) {
      failed.push_back(name);
      continue;
    }
    xb::WorkArea& w = *s.find(name);
    xb::Table& t = w.table();
    uint64_t rows = 0, changed = 0, locked = 0;
    const std::vector<int> fields = char_fields(t, c.fields);
    int konv = is_konv ? t.field_index("KONV_UCTB") : -1;
    int b1 = -1, b2 = -1, b3 = -1;
    if (name == "UCTYB") {
      b1 = t.field_index("UCETB1");
      b2 = t.field_index("UCETB2");
      b3 = t.field_index("UCETB3");
    }
    // The writes of one row, worked out from its current values.
    std::vector<std::pair<int, Value>> out;
    auto convert = [&](auto get) {
      out.clear();
      std::string neu;
      for (int i : fields)
        if (converted_account(get(i).str, &neu)) out.push_back({i, Value::Char(neu)});
      if (konv >= 0 && !get(konv).logical()) out.push_back({konv, Value::Logical(true)});
      if (b2 >= 0 && b3 >= 0) {
        double n2 = get(b2).as_double(), n3 = get(b3).as_double();
        if (n3 != 0) {
          double merged = n2 * 1000 + n3;
          if (n3 > 0 && n3 <= 999 && n2 >= 0 && merged <= kMaxUcetb2) {
            out.push_back({b2, Value::Number(merged, 0)});
            out.push_back({b3, Value::Number(0, 0)});
          } else {
            std::string acc = (b1 >= 0 ? get(b1).to_display() + "-" : std::string()) + get(b2).to_display() +
                              "-" + get(b3).to_display();
            kept_accounts.push_back(acc);
          }
        }
      }
    };
    // With the whole table locked, its rows are read in chunks and each
    // changed row is written in place; when another user holds a lock, row
    // by row, each changed row locked while it is written.
    bool whole = false;
    try {
      whole = !t.exclusive() && t.lock_file();
      if (whole) {
        t.refresh();
        const bool hide = s.deleted_on();
        const size_t rl = size_t(t.record_length());
        const uint32_t count = t.record_count();
        const uint32_t per = uint32_t(std::max<size_t>(1, (1u << 20) / rl));
        std::string chunk(size_t(per) * rl, '\0'), before;
        RowProgress progress(qb.ui(), name, count);
        for (uint32_t r = 1; r <= count; r += per) {
          uint32_t n = std::min(per, count - r + 1);
          progress.add(n);
          t.read_records(r, n, chunk.data());
          before.assign(chunk.data(), size_t(n) * rl);
          // The changed rows of the chunk, from the first to the last.
          uint32_t first = n, last = 0;
          for (uint32_t k = 0; k < n; ++k) {
            char* rec = chunk.data() + size_t(k) * rl;
            if (hide && xb::Table::is_deleted(rec)) continue;
            ++rows;
            convert([&](int i) { return t.get(rec, i); });
            if (out.empty()) continue;
            for (auto& [i, v] : out) t.set(rec, i, v);
            first = std::min(first, k);
            last = k;
            ++changed;
          }
          if (first < n)
            t.write_records(r + first, last - first + 1, chunk.data() + size_t(first) * rl,
                            before.data() + size_t(first) * rl);
        }
        t.unlock_file();
      } else {
        RowProgress progress(qb.ui(), name, t.record_count());
        for (w.go_top(); !w.eof(); w.skip(1)) {
          ++rows;
          progress.tick();
          convert([&](int i) { return w.get(i); });
          if (out.empty()) continue;
          try {
            w.replace_many(out);
            ++changed;
          } catch (const xb::Error& e) {
            if (e.code() != xb::kErrRecordInUse) throw;
            ++locked;
          }
        }
      }
    } catch (const xb::Error& e) {
      if (whole) t.unlock_file();
      qb.chyba(e.code(), e.what(), "PREVEST_UCTY", false);
      failed.push_back(name);
    }
    if (changed) {
      try {
        t.flush_later();
      } catch (const xb::Error& e) {
        qb.chyba(e.code(), e.what(), "PREVEST_UCTY", false);
        failed.push_back(name);
      }
    }
    if (locked) failed.push_back(name + " (" + std::to_string(locked) + " zamčených řádků)");
    if (!is_konv) {
      run.report.count(name + ": rows read", rows);
      run.report.count(name + ": rows converted", changed);
    }
    s.close(name);
  }
  s.close_all();

  if (!kept_accounts.empty()) {
    std::string list;
    for (const auto& a : kept_accounts) list += "#" + a;
    qb.oznam("Bankovní účty, které nelze spojit do deseti číslic pole UCETB2 (nevejdou se nebo mají záporné části), zůstaly v původním tvaru:" +
             list);
  }
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    qb.oznam("V adresáři " + dir_n + " chybí soubory " + list + "; účty v nich nebyly převedeny.");
  }
  if (!failed.empty()) {
    std::string list;
    for (const auto& m : failed) list += (list.empty() ? "" : ", ") + m;
    qb.oznam("Účty v souborech " + list + " se nepodařilo převést.");
  }
  qb.mb("Účty byly převedeny.", ui::kBoxOk + ui::kIconInformation, "");
}

}  // namespace ym
