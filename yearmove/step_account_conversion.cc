// The conversion of the stored bank accounts to the form without the dash
// before the last three digits of the account number (always, at the end of
// a confirmed run).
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

#include "engine/column.h"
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
#include "yearmove/steps.h"
#include "yearmove/progress.h"

namespace ym {
namespace {

using qb_class::QbProc;
using xb::Value;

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

namespace {

// The text without its leading and trailing blanks.
std::string_view trim_blanks(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The account in its new form, as a view of t or of out.
std::string_view new_form(std::string_view t, std::string& out) {
  // Byte offsets of the last nine characters (UTF-8), the last one first.
  size_t at[9];
  size_t k = 0;
  for (size_t i = t.size(); i-- > 0 && k < 9;)
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) at[k++] = i;
  if (k < 9) return t;
  // Of n characters, the 1-based positions n-4 and n-8: the fifth and the
  // ninth from the end.
  if (t[at[4]] != '/' || t[at[8]] != '-') return t;
  out.assign(t.substr(0, at[8]));
  out.append(t.substr(at[7]));
  return out;
}

}  // namespace

std::string uprav_ucet(const std::string& account) {
  std::string out;
  return std::string(new_form(trim_blanks(account), out));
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
  const std::string_view t = trim_blanks(old);
  const std::string_view v = new_form(t, *neu);
  if (v.data() == neu->data()) return true;
  // Unchanged but for leading blanks, which the new form drops.
  if (t.size() == old.find_last_not_of(' ') + 1 || t.empty()) return false;
  neu->assign(t);
  return true;
}

// A character field whose account the conversion leaves as it is, seen from
// its bytes: no dash to take out and no leading blank to drop.
bool account_stays(const xb::Table& t, const char* rec, int field) {
  const xb::Field& f = t.fields()[size_t(field)];
  return f.len > 0 && rec[f.offset] != ' ' && !std::memchr(rec + f.offset, '-', size_t(f.len));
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

bool step_account_conversion(Run& run) {
  prevest_ucty(run);
  return true;
}

void prevest_ucty(Run& run) {
  QbProc& qb = run.qb;
  run.report.step("Převod bankovních účtů");
  qb.ui().wait_window("Převádím bankovní účty", ui::Wait::For(3));
  xb::Session& s = run.session();
  const std::string& dir_n = run.new_data;

  const std::vector<Conv>& convs = conversions();

  std::vector<std::string> missing, failed, kept_accounts;
  bool konv_pass = false;
  for (const Conv& c : convs) {
    std::string name = c.table;
    bool is_konv = name == "DOD" && konv_pass;
    if (name == "DOD") konv_pass = true;
    if (!run.file_exists(dir_n + name)) {
      if (!is_konv) missing.push_back(name);
      continue;
    }
    s.close_all();
    if (is_konv) {
      // The company is marked converted only once the converted rows are on
      // disk. Syncs the run holds need no commit here: they are made
      // together before the snapshot's note goes, and a crash before that
      // puts the whole new year back.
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
    // settled(i): the field's stored bytes show that its account stays.
    auto convert = [&](auto get, auto settled) {
      out.clear();
      std::string neu;
      for (int i : fields)
        if (!settled(i) && converted_account(get(i).str, &neu)) out.push_back({i, Value::Char(neu)});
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
        const uint32_t per = uint32_t(std::max<size_t>(1, std::min<size_t>(count, (1u << 20) / rl)));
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
            convert([&](int i) { return t.get(rec, i); }, [&](int i) { return account_stays(t, rec, i); });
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
          convert([&](int i) { return w.get(i); }, [](int) { return false; });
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
      run.report.count(Say("%1: přečtené řádky", {name}), rows);
      run.report.count(Say("%1: převedené řádky", {name}), changed);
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
