// Copies of issued invoices carried into the new year (at the end of the
// invoice step): OPISY alone, or with its item lines OPISY_ZB and invoice
// references OPISY_FA.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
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
    run.report.count(Say("%1: ponechané řádky nového roku", {name}), back.appended);
    if (own && before > back.appended)
      run.report.count(Say("%1: řádky převedené už dříve, znovu", {name}), before - back.appended);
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
  const uint32_t per = std::max<uint32_t>(
      1, std::min({records.chunk(), source.record_count(), uint32_t(std::max<size_t>(1, (1u << 20) / out_len))}));
  std::string out(size_t(per) * out_len, '\0');
  const uint32_t orig = target.record_count();
  const xb::ReadAhead ahead(in_len);
  try {
    const uint32_t count = source.record_count();
    for (uint32_t r = 1; r <= count; r += per) {
      uint32_t n = std::min(per, count - r + 1);
      const char* in = records.records(r, n);
      uint32_t k = 0;
      for (uint32_t i = 0; i < n; ++i) {
        const char* rec = in + size_t(i) * in_len;
        if (i + ahead.records < n) ahead.ask(rec);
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
  xb::Session& s = run.session();
  const std::string &dir_n = run.new_data, &dir_s = run.old_data;
  if (!qb.use("OPISY", dir_n + "OPISY", false, true)) return;
  xb::WorkArea& opisy = *s.find("OPISY");
  if (!run.file_exists(dir_s + "OPISY")) {
    qb.mb("Soubor ve starém roce " + run.shown(dir_s + "OPISY") + " nebyl nalezen !",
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
      if (dat < 0) dat = xb::Column::required(w.table(), "ODATPL").index();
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
  xb::Session& s = run.session();
  const std::string &dir_n = run.new_data, &dir_s = run.old_data;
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
  // IDs kept as the stored bytes when both sides are character fields of
  // one code page (the bytes then compare as the texts do), else as texts.
  auto raw_key = [](const xb::Table& t, const char* rec, int field) {
    const xb::Field& f = t.fields()[size_t(field)];
    std::string_view v(rec + f.offset, size_t(f.len));
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
  };
  auto is_char = [](const xb::Table& t, int field) { return field >= 0 && t.fields()[size_t(field)].type == 'C'; };
  // The IDs of the copies as they are carried (as bytes); they are all the
  // new year holds when it kept no rows of its own.
  PackedIds carried_ids;
  uint32_t carried_rows = 0;
  if (run.carried) run.carried->mark("OPISY");
  bool ok = refill(run, opisy, "OPISY", "opis20.dbf", [&](xb::Table& t) {
    const xb::Table& src = opisys.table();
    int dat = xb::Column::required(src, "ODATPL").index();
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
          ++carried_rows;
          if (is_char(t, out_id) && !(hide && xb::Table::is_deleted(out))) carried_ids.insert(raw_key(t, out, out_id));
        });
    if (converted) run.report.count(Say("%1: účty převedené při přenosu", {std::string("OPISY")}), converted);
    return st;
  }, own_copies(run, opisy.table(), "ID"));
  if (!ok) {
    close_aliases(s, aliases);
    return;
  }

  // The IDs of the copies the new year holds now.
  const xb::Table& nt = opisy.table();
  const int id = nt.field_index("ID");
  const bool all_carried = nt.record_count() == carried_rows;
  PackedIds ids;
  int ids_raw = -1;  // how ids holds the IDs: 1 bytes, 0 texts, -1 not yet
  auto lines = [&](const std::string& name, const std::string& old_alias, const std::string& work) {
    xb::WorkArea& target = *s.find(name);
    xb::WorkArea& old = *s.find(old_alias);
    return refill(run, target, name, work, [&](xb::Table& t) {
      const xb::Table& src = old.table();
      int id_fa = xb::Column::required(src, "ID_FA").index();
      const bool raw = is_char(nt, id) && is_char(src, id_fa) && nt.codepage() == src.codepage();
      if (ids_raw != int(raw)) {
        ids.clear();
        ids_raw = int(raw);
        if (raw && all_carried)
          ids = carried_ids;
        else if (id >= 0)
          xb::scan_records(nt, hide, [&](const char* rec, uint32_t) {
            if (raw) ids.insert(raw_key(nt, rec, id));
            else ids.insert(trim_right(nt.get(rec, id).str));
          });
      }
      return append_where(t, src, hide, [&](const char* rec) {
        return ids.contains(raw ? raw_key(src, rec, id_fa) : trim_right(src.get(rec, id_fa).str));
      });
    }, own_copies(run, target.table(), "ID_FA"));
  };
  lines("OPISY_ZB", "OPISY_ZBS", "opis20_zb.dbf");
  lines("OPISY_FA", "OPISY_FAS", "opis20_fa.dbf");
  close_aliases(s, aliases);
}

}  // namespace

bool step_invoice_copies(Run& run) {
  run.report.step("Opisy faktur");
  const int nobdobi = run.first_period;
  if (run.file_exists(run.old_data + "OPISY_ZB.DBF"))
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

}  // namespace ym
