#include "soubory/oprava.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/expr.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/tableops.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "soubory/soubory.h"

namespace soubory {

using qb_class::QbProc;

namespace {

bool g_unique = false;
std::function<void(RebuildStep)> g_hook;

// Tables whose tags were just built from their final records (none of them
// marked deleted), with the tags and the bytes their files then held: a
// reindex that would build the same tags over the same bytes has nothing to
// do.
struct Built {
  std::string tags;                // of the tags built
  std::string asked;               // of every tag the description asked for
  std::vector<std::string> unfit;  // expressions asked for that did not fit
  std::string files;               // sizes and hashes of the table's files
  bool memo = false;
};
std::map<std::string, Built> g_built;  // by the table's path

std::string tags_key(const std::vector<IndexEntry>& entries, bool unique) {
  std::string k(unique ? "U" : "-");
  for (const IndexEntry& e : entries) {
    k.push_back('\0');
    k += e.tag;
    k.push_back('\0');
    k += e.expr;
    k.push_back(e.candidate ? '\1' : '\2');
  }
  return k;
}

// files_key hashes a file in pieces of at most 1 MB (a small file in one).
constexpr size_t kKeyPiece = size_t(1) << 20;
constexpr uint64_t kKeySeed = 0x9E3779B97F4A7C15ull;
uint64_t key_hash(uint64_t h, std::string_view piece) {
  return (h ^ std::hash<std::string_view>{}(piece)) * 0x100000001B3ull;
}
void add_key(std::string& k, const std::string& f, int64_t size, uint64_t h) {
  k += f;
  k.push_back('\0');
  k += std::to_string(size) + ':' + std::to_string(h);
  k.push_back('\0');
}

// The part of files_key of a file f of these bytes.
void add_bytes_key(std::string& k, const std::string& f, std::string_view bytes) {
  uint64_t h = kKeySeed;
  for (size_t off = 0; off < bytes.size(); off += kKeyPiece) h = key_hash(h, bytes.substr(off, kKeyPiece));
  add_key(k, f, int64_t(bytes.size()), h);
}

// The part of files_key of the file f as it is on disk; false when it
// cannot be read.
bool add_file_key(std::string& k, const std::string& f, std::vector<char>& buf) {
  try {
    xb::io::File in = xb::io::File::open(f, xb::io::File::kReadOnly);
    // As long as the file is when opened: no read past its end to find it.
    const int64_t size = in.size_at_open();
    buf.resize(std::max(buf.size(), size_t(std::clamp<int64_t>(size, 1, int64_t(kKeyPiece)))));
    uint64_t h = kKeySeed;
    int64_t off = 0;
    while (off < size) {
      size_t n = in.read_at(off, buf.data(), size_t(std::min<int64_t>(int64_t(buf.size()), size - off)));
      if (n == 0) break;
      h = key_hash(h, std::string_view(buf.data(), n));
      off += int64_t(n);
    }
    add_key(k, f, off, h);
    return true;
  } catch (const xb::Error&) {
    return false;
  }
}

// The sizes and contents (hashed) of a table's own file, its index and (with
// memo fields) its memo file; "" when one cannot be read.
std::string files_key(const std::string& target, bool memo) {
  std::string k;
  std::vector<char> buf;
  std::vector<std::string> files{target, xb::companion_path(target, "cdx")};
  if (memo) files.push_back(xb::companion_path(target, xb::memo_extension(target)));
  for (const std::string& f : files)
    if (!add_file_key(k, f, buf)) return {};
  return k;
}

// asked: every tag the description asked for; built: those that fit; files:
// the table's files_key when the caller knows it.
void remember_built(const std::string& target, const std::vector<IndexEntry>& asked,
                    const std::vector<IndexEntry>& built, bool memo, std::string files = {}) {
  if (files.empty() && !built.empty()) files = files_key(target, memo);
  if (files.empty() || built.empty()) {
    g_built.erase(target);
    return;
  }
  Built b{tags_key(built, g_unique), tags_key(asked, g_unique), {}, std::move(files), memo};
  for (const IndexEntry& e : asked)
    if (std::none_of(built.begin(), built.end(), [&](const IndexEntry& f) { return f.expr == e.expr; }))
      b.unfit.push_back(e.expr);
  g_built[target] = std::move(b);
}

// Whether target still holds what remember_built saw, with these tags asked for.
bool still_built(const std::string& target, const std::string& tags, bool memo) {
  auto it = g_built.find(target);
  if (it == g_built.end()) return false;
  const bool same = it->second.tags == tags && it->second.files == files_key(target, memo);
  g_built.erase(it);
  return same;
}

void step(RebuildStep s) {
  if (g_hook) g_hook(s);
}

std::string upper_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

xb::Session& qb_session(QbProc& qb) {
  if (qb.datses >= 1) qb_class::set_datasession(qb.datses);
  return qb_class::current_session();
}

void close_alias(QbProc& qb, const std::string& alias) {
  xb::Session& s = qb_session(qb);
  if (s.used(alias)) s.close(alias);
}

void status(QbProc& qb, const std::string& text) { qb.ui().status(text); }

void log_error(QbProc& qb, const xb::Error& e, const char* program) {
  qb.chyba(e.code(), e.describe(), program, false);
}

// The table's fields equal the field list position by position (name without
// case, type, width, decimals).
bool matches(const xb::Table& t, const FieldList& list) {
  if (size_t(t.field_count()) != list.size()) return false;
  for (size_t i = 0; i < list.size(); ++i) {
    const xb::Field& f = t.fields()[i];
    const FieldRow& r = list[i];
    if (upper_ascii(f.name) != upper_ascii(r.name) || f.type != r.type || f.len != r.width ||
        f.dec != r.dec)
      return false;
  }
  return true;
}

// PSTRU as the last table's check left it, kept open for the next while
// the driver runs (see KeepPstru).
std::unique_ptr<xb::Table> g_pstru;
bool g_keep_pstru = false;
// The records of the last table's check, not yet written to g_pstru (none
// due: nothing to write): the file is written once, as the last check leaves
// it, when the driver ends.
std::optional<std::string> g_pstru_records;

// Writes the pending records into PSTRU, replacing what it held.
void write_pending_pstru() {
  if (!g_pstru || !g_pstru_records) return;
  const std::string recs = std::move(*g_pstru_records);
  g_pstru_records.reset();
  xb::io::ScratchWrites scratch;
  g_pstru->truncate_records(0);
  g_pstru->append_raw(recs.data(), uint32_t(recs.size() / size_t(g_pstru->record_length())));
  g_pstru->flush();
}

// While one lives, write_pstru keeps PSTRU open from one table to the next,
// and the file is written when it ends (a failure logged, as a check's is).
struct KeepPstru {
  explicit KeepPstru(QbProc& q) : qb(q), outer(g_keep_pstru) { g_keep_pstru = true; }
  ~KeepPstru() {
    g_keep_pstru = outer;
    if (outer) return;
    try {
      write_pending_pstru();
    } catch (const xb::Error& e) {
      try {
        log_error(qb, e, "OPRSTRU");
      } catch (...) {
      }
    }
    try {
      if (g_pstru) g_pstru->close();
    } catch (const xb::Error&) {
      // A work file: what it holds is written again by the next check.
    }
    g_pstru.reset();
    g_pstru_records.reset();
  }
  QbProc& qb;
  bool outer;
};

// Writes PSTRU in the working folder (one record per field) and reads the
// structure back from the records written.
bool write_pstru(QbProc& qb, const FieldList& list, std::vector<xb::FieldSpec>* specs) {
  std::string path = qb.work_file("PSTRU.DBF");
  // A work file: read back at once and written again for the next table.
  xb::io::ScratchWrites scratch;
  try {
    const std::vector<xb::FieldSpec> form = {{"FIELD_NAME", 'C', 10, 0}, {"FIELD_TYPE", 'C', 1, 0},
                                             {"FIELD_LEN", 'N', 3, 0}, {"FIELD_DEC", 'N', 3, 0}};
    // The file of the table before is emptied and filled again.
    std::unique_ptr<xb::Table> t;
    if (g_pstru && g_pstru->path() == path) {
      t = std::move(g_pstru);
    } else if (g_pstru) {
      try {
        write_pending_pstru();
      } catch (const xb::Error&) {
        // A work file: the next check writes it again.
      }
    }
    g_pstru.reset();
    g_pstru_records.reset();
    if (!t && xb::io::exists(path)) {
      try {
        t = xb::Table::open(path, {true, false, {}});
        if (t->structure().size() != form.size() || t->record_length() != 18) t.reset();
      } catch (const xb::Error&) {
        t.reset();
      }
    }
    if (!t) {
      xb::create_table(path, form);
      t = xb::Table::open(path, {true, false, {}});
    }
    const size_t rl = size_t(t->record_length());
    std::string recs;
    for (const FieldRow& r : list) {
      std::string rec = t->blank_record();
      t->set(rec.data(), 0, xb::Value::Char(upper_ascii(r.name)));
      t->set(rec.data(), 1, xb::Value::Char(std::string(1, r.type)));
      t->set(rec.data(), 2, xb::Value::Number(r.width, 0));
      t->set(rec.data(), 3, xb::Value::Number(r.dec, 0));
      recs += rec;
    }
    if (g_keep_pstru) {
      // Kept open for the next table: written when the driver ends.
      g_pstru_records = recs;
    } else {
      t->truncate_records(0);
      t->append_raw(recs.data(), uint32_t(list.size()));
      t->flush();
    }
    specs->clear();
    for (uint32_t n = 1; n <= uint32_t(list.size()); ++n) {
      const char* rec = recs.data() + size_t(n - 1) * rl;
      xb::FieldSpec f;
      std::string name = t->get(rec, 0).str;
      while (!name.empty() && name.back() == ' ') name.pop_back();
      f.name = name;
      std::string ty = t->get(rec, 1).str;
      f.type = ty.empty() ? 'C' : ty[0];
      f.len = int(std::lround(t->get(rec, 2).as_double()));
      f.dec = int(std::lround(t->get(rec, 3).as_double()));
      specs->push_back(f);
    }
    if (g_keep_pstru) g_pstru = std::move(t);
    else t->close();
    return true;
  } catch (const xb::Error& e) {
    log_error(qb, e, "OPRSTRU");
    return false;
  }
}

std::string aside_path(const std::string& target) {
  std::string stem = target;
  size_t slash = stem.find_last_of('/');
  size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
  return stem + "_ymnova.dbf";
}

std::vector<xb::TagDef> tag_defs_of(const std::vector<IndexEntry>& entries, bool unique) {
  std::vector<xb::TagDef> defs;
  for (const IndexEntry& e : entries) {
    xb::TagDef d;
    d.name = e.tag;
    d.expr = e.expr;
    d.unique = unique;
    d.candidate = e.candidate;
    defs.push_back(d);
  }
  return defs;
}

std::vector<IndexEntry> description_entries(const QbProc& qb) {
  std::vector<IndexEntry> r;
  for (const std::string& s : index_slots(qb)) r.push_back(parse_index_entry(s));
  return r;
}

// Rebuilds an existing table in the structure `specs`. The old table is open
// exclusively under `alias` in the session s.
bool rebuild(QbProc& qb, xb::Session& s, const std::string& alias, const std::string& target,
             const std::vector<xb::FieldSpec>& specs) {
  const std::string shown = qb.f_path;
  std::string xx = qb.work_file("XXYYZZ1.DBF");
  xb::WorkArea* old_area = s.find(alias);
  // The message names the cause of the engine error `code` when there is one.
  auto cannot = [&](const std::string& text, int code = 0) {
    close_alias(qb, alias);
    std::string cause = code ? qb.errtext(double(code)) : std::string();
    qb.oznam(text + shown + (cause.empty() ? "" : "#" + cause + "."));
    return false;
  };
  if (!old_area) return cannot("Nemohu opravit strukturu souboru ");
  xb::Table& old = old_area->table();

  // The old records, not marked deleted, into XXYYZZ1.
  try {
    xb::remove_table_files(xx);
    xb::create_table(xx, old.structure(), old.codepage());
    auto copy = xb::Table::open(xx, {true, false, {}});
    xb::AppendOptions opt;
    opt.skip_deleted = true;
    xb::append_from(*copy, old, opt);
    copy->flush();
    copy->close();
  } catch (const xb::Error& e) {
    log_error(qb, e, "OPRSTRU");
    return cannot("Nemohu opravit strukturu souboru ", e.code());
  }
  step(RebuildStep::kRecordsSaved);

  std::unique_ptr<xb::Table> saved;
  try {
    saved = xb::Table::open(xx, {true, false, {}});
  } catch (const xb::Error& e) {
    log_error(qb, e, "OPRSTRU");
    return cannot("Nemohu opravit strukturu souboru ", e.code());
  }

  // The new table aside.
  std::string aside = aside_path(target);
  try {
    xb::remove_table_files(aside);
    xb::create_table(aside, specs, 1250);
  } catch (const xb::Error& e) {
    log_error(qb, e, "OPRSTRU");
    saved.reset();
    try { xb::remove_table_files(aside); } catch (const xb::Error&) {}
    return cannot("Nenašel jsem popis struktury souboru ", e.code());
  }
  step(RebuildStep::kAsideCreated);

  const std::string tmp_alias = "YM_OPRAVA";
  std::vector<IndexEntry> entries, fit;  // the tags asked for, and those built aside
  try {
    {
      auto fresh = xb::Table::open(aside, {true, false, {}});
      xb::append_from(*fresh, *saved);
      fresh->flush();
      fresh->close();
    }
    saved.reset();
    entries = description_entries(qb);
    if (!entries.empty()) {
      int before = s.current_number();
      s.select_free();
      xb::UseOptions uo;
      uo.exclusive = true;
      xb::WorkArea& w = s.use(aside, tmp_alias, uo);
      for (const IndexEntry& e : entries)
        if (index_expr_fits(w.table(), e.expr)) fit.push_back(e);
      build_tags(w, fit, g_unique);
      s.close(tmp_alias);
      s.select(before);
    }
  } catch (const xb::Error& e) {
    log_error(qb, e, "OPRSTRU");
    saved.reset();
    if (s.used(tmp_alias)) s.close(tmp_alias);
    try { xb::remove_table_files(aside); } catch (const xb::Error&) {}
    return cannot("Nemohu opravit strukturu souboru ", e.code());
  }
  step(RebuildStep::kAsideFilled);

  // The new .dbf, .fpt and .cdx in place of the old files, in one step.
  try {
    xb::io::replace_group(xb::replace_table_pairs(aside, target));
  } catch (const xb::Error& e) {
    log_error(qb, e, "OPRSTRU");
    bool done = false;
    if (xb::io::exists(xb::io::intent_path(target))) {
      // The step was decided: finish it rather than undo it.
      try {
        done = xb::io::recover_replace(target);
      } catch (const xb::Error& e2) {
        log_error(qb, e2, "OPRSTRU");
      }
      if (!done) return cannot("Nemohu opravit strukturu souboru ", e.code());
    } else {
      try { xb::remove_table_files(aside); } catch (const xb::Error&) {}
      return cannot("Nemohu opravit strukturu souboru ", e.code());
    }
  }
  close_alias(qb, alias);
  remember_built(target, entries, fit, xb::has_memo_fields(specs));
  step(RebuildStep::kReplaced);

  try {
    xb::remove_table_files(xx);
  } catch (const xb::Error& e) {
    log_error(qb, e, "OPRSTRU");
  }
  step(RebuildStep::kCopyRemoved);
  return true;
}

bool is_true_field(xb::WorkArea& w, const char* name) {
  int i = w.table().field_index(name);
  if (i < 0 || w.table().fields()[size_t(i)].type != 'L' || w.eof()) return false;
  return w.get(i).logical();
}

double num_field(xb::WorkArea& w, const char* name) {
  int i = w.table().field_index(name);
  if (i < 0) return 0;
  xb::Value v = w.get(i);
  return v.is_number() ? v.as_double() : 0;
}

void set_if_there(xb::WorkArea& w, std::vector<std::pair<int, xb::Value>>& out, const char* name,
                  xb::Value v) {
  int i = w.table().field_index(name);
  if (i >= 0) out.push_back({i, std::move(v)});
}

void remove_idx_files(QbProc& qb) {
  const xb::VarRegistry& v = qb.vars();
  std::string folder = v.type("ccfcis") == 'C' ? v.get_str("ccfcis") : v.get_str("cesta_data");
  std::string native = qb.work_file(folder.empty() ? "." : folder);
  std::error_code ec;
  if (!std::filesystem::is_directory(native, ec)) return;
  for (const auto& de : std::filesystem::directory_iterator(native, ec)) {
    std::string ext = upper_ascii(de.path().extension().string());
    if (ext == ".IDX" && de.is_regular_file(ec)) {
      try {
        xb::io::remove_file(de.path().string());
      } catch (const xb::Error& e) {
        log_error(qb, e, "OPRSOUB");
      }
    }
  }
}

void stamp_prg_nast(QbProc& qb) {
  soubory(qb, "PRG_NAST", nullptr);
  if (!qb.use("PRG_NAST", qb.f_path)) return;
  try {
    xb::WorkArea& w = qb_session(qb).select("PRG_NAST");
    if (w.reccount() == 0) {
      w.append_blank();
      std::vector<std::pair<int, xb::Value>> vals;
      set_if_there(w, vals, "K_VERZI", xb::Value::Logical(true));
      set_if_there(w, vals, "AKTUAL", xb::Value::Number(2, 0));
      set_if_there(w, vals, "EML_PRG", xb::Value::Char(maker_address(qb.vars())));
      set_if_there(w, vals, "EML_CHYBY", xb::Value::Logical(true));
      w.replace_many(vals);
    } else {
      w.go_top();
    }
    w.replace("STRU_NAST", xb::Value::Number(kSettingsVersion, 0));
  } catch (const xb::Error& e) {
    log_error(qb, e, "OPRSOUB");
  }
}

void stamp_dod(QbProc& qb, bool old_flag, bool lacked_dsd) {
  soubory(qb, "DOD", nullptr);
  if (!qb.use("DOD", qb.f_path)) return;
  try {
    xb::WorkArea& w = qb_session(qb).select("DOD");
    w.go_top();
    if (!w.eof()) {
      std::vector<std::pair<int, xb::Value>> vals;
      set_if_there(w, vals, "VER_STRU", xb::Value::Number(kStructureVersion, 0));
      if (old_flag) {
        set_if_there(w, vals, "DPOZNPOP", xb::Value::Logical(true));
        set_if_there(w, vals, "DPOZNPOV", xb::Value::Logical(true));
      }
      if (lacked_dsd) {
        bool late = false;
        for (const char* f : {"DOBDP", "DOBDB", "DOBDO", "DOBDD"})
          if (num_field(w, f) >= 201501) late = true;
        set_if_there(w, vals, "DSD1A", xb::Value::Number(14, 0));
        set_if_there(w, vals, "DSD1B", xb::Value::Number(0, 0));
        set_if_there(w, vals, "DSD2A", xb::Value::Number(20, 0));
        set_if_there(w, vals, "DSD2B", xb::Value::Number(0, 0));
        set_if_there(w, vals, "DSD3", xb::Value::Number(late ? 10 : 0, 0));
      }
      w.replace_many(vals);
    }
  } catch (const xb::Error& e) {
    log_error(qb, e, "OPRSOUB");
  }
  close_alias(qb, "DOD");
}

const char* const kDataTables[] = {
    "DODF",     "DODN",      "UDOD",      "DOD_XML",   "QB_LOCK",  "POKL",     "UCTYB",
    "DRUFAKT",  "BLOKYPOH",  "DANDOK",    "DRUDOKL",   "MENY",     "KURSY",    "SYUCTY",
    "ANUCTY",   "STR",       "UZAKAZ",    "AFM",       "FAKTVZ",   "CCENIK",   "PREDKB",
    "DANEJ",    "VSTUP",     "NAST_VF",   "POKLADNA",  "PLATBY",   "FAKTURY",  "OPISY",
    "OPISY_ZB", "OPISY_FA",  "PLAFA",     "ZAPOCTY",   "ZAPOC_FA", "UHRADYO",  "UHRADYK",
    "FAKTURYR", "DOKLFR",    "FAKTURYD",  "DOKLFD",    "FAKTURYN", "DOKLFN",   "FA_VZORY",
    "DO_VZORY", "FA_POC",    "DOKLAD1",   "DOKLAD2",   "DOKLADZ",  "DOKLAD1_D", "DOKLAD2_D",
    "NASTIMP",  "HLAKNIF",   "PDP_CIS",   "PDP_ZAZ",   "PDP_FR",   "PDP_FN",   "PDP_FD",
    "IDOKLADY", "DANE_ID",   "KNIHA"};
const char* const kStatementTables[] = {"VYSL1", "VYSL2", "ROZV1", "ROZV2", "CFLOW1", "CFLOW2"};
const char* const kLastTables[] = {"DOKLAD",  "MRCESTY",  "OST_AKCE",    "FILTRY", "OPERACE",
                                   "CFG_FORM", "NAST_VYK", "PAP_OPERACE", "KOR_VYK"};

}  // namespace

void set_unique_keys(bool on) { g_unique = on; }
bool unique_keys() { return g_unique; }
void set_rebuild_hook(std::function<void(RebuildStep)> hook) { g_hook = std::move(hook); }

std::string maker_address(const xb::VarRegistry& vars) {
  return vars.type("eml_prg") == 'C' ? vars.get_str("eml_prg") : std::string(kDefaultMakerAddress);
}

bool index_expr_fits(const xb::Table& t, const std::string& expr) {
  try {
    auto e = xb::Expr::parse(expr);
    for (const xb::ExprName& n : e->names())
      if (n.memvar || !n.alias.empty() || t.field_index(n.name) < 0) return false;
    // Types must fit too (DTOC over a text field does not).
    std::string blank = t.blank_record();
    xb::eval_on_record(t, blank.data(), 0, *e);
    return true;
  } catch (const xb::Error&) {
    return false;
  }
}

void build_entry_tags(xb::WorkArea& area, const CatalogueEntry& entry) {
  std::vector<IndexEntry> entries;
  for (int i = 0; i < entry.index_count; ++i) {
    IndexEntry e = parse_index_entry(entry.index[i]);
    if (index_expr_fits(area.table(), e.expr)) entries.push_back(e);
  }
  build_tags(area, entries, false);
}

void build_tags(xb::WorkArea& area, const std::vector<IndexEntry>& entries, bool unique) {
  xb::build_tags(area, tag_defs_of(entries, unique));
}

// Whether PACK would change the table: a record marked deleted, or a file
// that does not end with its last record. A table that is not open
// exclusively always goes through the pack (which then reports why it cannot).
bool needs_pack(const xb::Table& t) {
  if (!t.exclusive() || t.read_only()) return true;
  const size_t rl = size_t(t.record_length());
  const uint32_t count = t.record_count();
  const int64_t end = int64_t(t.header_length()) + int64_t(count) * int64_t(rl);
  const int64_t size = t.file().size();
  if (size != end && size != end + 1) return true;
  if (count == 0) return false;
  // Up to 1 MB of records at a time; a small table's in a buffer its size.
  const uint32_t per = uint32_t(std::clamp<size_t>((1u << 20) / rl, 1, count));
  std::string chunk(size_t(per) * rl, '\0');
  for (uint32_t r = 1; r <= count; r += per) {
    uint32_t n = std::min(per, count - r + 1);
    t.read_records(r, n, chunk.data());
    for (uint32_t k = 0; k < n; ++k)
      if (xb::Table::is_deleted(chunk.data() + size_t(k) * rl)) return true;
  }
  return false;
}

namespace {
// The messages of the tags of a reindex of alias: one for each tag asked
// for, or its wait window when fits says the table's fields do not allow
// it. Returns the tags that fit.
std::vector<IndexEntry> announce_tags(QbProc& qb, const std::string& alias, const std::vector<IndexEntry>& asked,
                                      const std::function<bool(const std::string&)>& fits) {
  status(qb, "Ruším staré indexy");
  std::vector<IndexEntry> built;
  for (const IndexEntry& e : asked) {
    if (!fits(e.expr)) {
      qb.ui().wait_window("Soubor " + alias + " - neexistující složka indexu " + e.expr, ui::Wait::For(1));
      continue;
    }
    status(qb, "Indexuji " + alias + " podle " + e.expr + " do souboru " + qb.f_path);
    built.push_back(e);
  }
  return built;
}

// A reindex of a table whose files hold just what remember_built saw, with
// the same tags asked for: nothing to pack or build, so its messages alone,
// without opening the table. False (and nothing said) otherwise.
bool reindexed_already(QbProc& qb, const std::string& alias, const std::string& target) {
  auto it = g_built.find(target);
  if (it == g_built.end() || !qb.f_index[0].empty()) return false;
  const Built b = std::move(it->second);
  g_built.erase(it);
  const std::vector<IndexEntry> asked = description_entries(qb);
  if (b.asked != tags_key(asked, g_unique) || b.files != files_key(target, b.memo)) return false;
  status(qb, "Čistím soubor " + alias);
  announce_tags(qb, alias, asked, [&](const std::string& expr) {
    return std::find(b.unfit.begin(), b.unfit.end(), expr) == b.unfit.end();
  });
  status(qb, "");
  return true;
}

// The tags a reindex was asked for and those it built.
struct Reindexed {
  std::vector<IndexEntry> asked, built;
};

// reindex; *out (when given) receives the tags asked for and built, left
// empty when the table could not be worked on. known_target (when given) is
// the table's path as the caller resolved it; known_there, that the caller
// has just seen it there.
bool reindex_into(QbProc& qb, std::string_view name, Reindexed* out, const std::string* known_target = nullptr,
                  bool known_there = false) {
  if (!name.empty()) soubory(qb, name, nullptr);
  const std::string alias = qb.f_alias;
  if (qb.f_path.empty() || alias.empty()) return true;
  xb::Session& s = qb_session(qb);
  const std::string target = known_target ? *known_target : qb.table_path(qb.f_path);
  if (!s.used(alias)) {
    if (!known_there && !xb::io::exists(target)) return true;
    if (reindexed_already(qb, alias, target)) return true;
    if (!qb.use(alias, qb.f_path, false, true)) return false;
  }
  try {
    xb::WorkArea& w = s.select(alias);
    status(qb, "Čistím soubor " + alias);
    const bool packed = needs_pack(w.table());
    if (packed) xb::pack(w);
    else w.go_top();
    if (!qb.f_index[0].empty()) {
      // No catalogue entry names a standalone index file; none is built.
      status(qb, "Indexuji " + alias + " podle " + qb.f_index[0] + " do souboru " + qb.f_path);
      return true;
    }
    std::vector<IndexEntry> asked = description_entries(qb);
    std::vector<IndexEntry> built =
        announce_tags(qb, alias, asked, [&](const std::string& expr) { return index_expr_fits(w.table(), expr); });
    // A table whose files hold just what they held when these tags were
    // built from its records (and nothing to pack) keeps its index.
    const std::string key = tags_key(built, g_unique);
    const bool same = !packed && !built.empty() && still_built(target, key, xb::has_memo_fields(w.table().structure()));
    if (!same) build_tags(w, built, g_unique);
    if (out) *out = {std::move(asked), built};
    if (!built.empty()) xb::set_order(w, built.back().tag);
  } catch (const xb::Error& e) {
    // Logged; the table stays usable without the tags it could not build.
    log_error(qb, e, "REINDEX");
  }
  status(qb, "");
  return true;
}

// Creates the missing table target of the structure specs with the tags of
// its description that fit, the index made with it, and says what the
// reindex that used to follow its creation said. A table of a standalone
// index file, or one whose tags cannot be compiled, is created and then
// reindexed as before.
bool create_missing(QbProc& qb, const std::string& alias, const std::string& target,
                    const std::vector<xb::FieldSpec>& specs) {
  const bool memo = xb::has_memo_fields(specs);
  auto cannot_create = [&](const xb::Error& e) {
    log_error(qb, e, "OPRSTRU");
    qb.oznam("Nemohu opravit strukturu souboru " + qb.f_path);
    return false;
  };
  auto create_then_reindex = [&] {
    try {
      xb::create_table(target, specs, 1250);
    } catch (const xb::Error& e) {
      return cannot_create(e);
    }
    if (!qb.use(alias, qb.f_path, false, true)) return false;
    Reindexed tags;
    const bool ok = reindex_into(qb, {}, &tags);
    close_alias(qb, alias);
    if (ok) remember_built(target, tags.asked, tags.built, memo);
    return ok;
  };
  if (!qb.f_index[0].empty()) return create_then_reindex();
  const std::vector<IndexEntry> asked = description_entries(qb);
  const std::vector<xb::TagDef> defs = tag_defs_of(asked, g_unique);
  std::vector<bool> fit;  // of each tag asked for, in turn
  xb::NewTable made;
  try {
    made = xb::plan_new_table(target, specs, 1250, defs, [&](const xb::Table& t, const xb::TagDef& d) {
      fit.push_back(index_expr_fits(t, d.expr));
      return fit.back();
    });
  } catch (const xb::Error&) {
    // Told as the creation and the reindex tell it.
    return create_then_reindex();
  }
  try {
    xb::write_new_table(made);
  } catch (const xb::Error& e) {
    return cannot_create(e);
  }
  // The work area the open of the table would have taken stays selected.
  qb_session(qb).select_free();
  status(qb, "Čistím soubor " + alias);
  size_t next = 0;
  const std::vector<IndexEntry> built =
      announce_tags(qb, alias, asked, [&](const std::string&) { return fit[next++]; });
  status(qb, "");
  std::string files;
  if (!made.tags.empty()) {
    add_bytes_key(files, target, made.table);
    add_bytes_key(files, made.index_path, made.index);
    std::vector<char> buf;
    if (memo && !add_file_key(files, xb::companion_path(target, xb::memo_extension(target)), buf)) files.clear();
  }
  remember_built(target, asked, built, memo, std::move(files));
  return true;
}
}  // namespace

bool reindex(QbProc& qb, std::string_view name) { return reindex_into(qb, name, nullptr); }

bool oprstru(QbProc& qb, std::string_view name, bool reindexing, std::vector<std::string>* done) {
  auto tell = [&](const std::string& what) {
    if (done) done->push_back(qb.f_path + ": " + what);
  };
  FieldList polepol;
  std::string request = name.empty() ? qb.f_alias : std::string(name);
  if (request.empty() || !soubory(qb, request, &polepol).logical()) return false;
  if (reindexing) qb.opravtyp = 1;
  const std::string alias = qb.f_alias;
  const std::string target = qb.table_path(qb.f_path);

  if (qb.opravtyp == 1) {
    const bool there = xb::io::exists(target);
    if (there) tell("přeindexováno");
    reindex_into(qb, {}, nullptr, &target, there);
    close_alias(qb, alias);
    status(qb, "");
    return true;
  }

  status(qb, "Provádím kontrolu struktury tabulky " + alias);
  xb::Session& s = qb_session(qb);
  bool existed = xb::io::exists(target);
  if (existed) {
    if (!s.used(alias) && !qb.use(alias, qb.f_path, false, true)) {
      status(qb, "");
      return false;
    }
    if (matches(s.find(alias)->table(), polepol)) {
      std::string problem = xb::check_index(*s.find(alias));
      if (problem.empty()) return true;
      log_error(qb, xb::Error(xb::kErrIndexMismatch, "Index does not match the table: " + problem, target), "OPRSTRU");
      bool ok = reindex(qb);
      close_alias(qb, alias);
      tell(ok ? "index obnoven (neodpovídal tabulce)" : "index neodpovídá tabulce a nelze jej obnovit");
      return ok;
    }
    if (!reindex(qb)) {
      close_alias(qb, alias);
      status(qb, "");
      return false;
    }
    close_alias(qb, alias);
  }
  step(RebuildStep::kPacked);

  std::vector<xb::FieldSpec> specs;
  if (!write_pstru(qb, polepol, &specs)) {
    // The table keeps its old form, without a message; the error is in the
    // log, and the check did not succeed.
    status(qb, "");
    return false;
  }
  step(RebuildStep::kStructureSaved);

  bool ok = true;
  if (existed) {
    status(qb, " Opravuji soubor " + qb.f_path);
    if (!qb.use(alias, qb.f_path, false, true)) {
      qb.oznam("Nemohu opravit strukturu souboru " + qb.f_path);
      ok = false;
    } else {
      ok = rebuild(qb, s, alias, target, specs);
    }
    tell(ok ? "struktura opravena" : "strukturu nelze opravit");
  } else {
    status(qb, " Vytvářím soubor " + qb.f_path);
    ok = create_missing(qb, alias, target, specs);
    tell(ok ? "vytvořeno" : "nelze vytvořit");
  }
  status(qb, "");
  return ok;
}

RepairSummary oprsoub(QbProc& qb) {
  RepairSummary sum;
  sum.ran = true;
  KeepPstru keep(qb);
  qb_session(qb).close_all();
  remove_idx_files(qb);
  // Files written aside by a repair or run that was killed.
  for (const std::string& dir : {qb.work_dir(), qb_class::resolve_in(qb.work_dir(), qb.vars().get_str("ccfcis")),
                                 qb_class::resolve_in(qb.work_dir(), qb.vars().get_str("ccfnas"))})
    if (!dir.empty()) xb::io::remove_stale_temps(dir);
  auto check = [&](const char* name) {
    ++sum.checked;
    if (!oprstru(qb, name, false, &sum.done)) ++sum.failed;
  };
  if (qb.vars().get_num("lnoprava_struktur") == 0) {
    check("UZIVATEL");
    check("PRG_NAST");
    stamp_prg_nast(qb);
    check("FIRMY");
    return sum;
  }

  bool old_flag = false, lacked_dsd = false;
  soubory(qb, "DOD", nullptr);
  if (xb::io::exists(qb.table_path(qb.f_path)) && qb.use("DOD", qb.f_path)) {
    try {
      xb::WorkArea& w = qb_session(qb).select("DOD");
      w.go_top();
      old_flag = is_true_field(w, "DPOZNPO");
      int i = w.table().field_index("DSD1A");
      lacked_dsd = i < 0 || w.table().fields()[size_t(i)].type != 'N';
    } catch (const xb::Error& e) {
      log_error(qb, e, "OPRSOUB");
    }
    close_alias(qb, "DOD");
  }
  check("DOD");
  stamp_dod(qb, old_flag, lacked_dsd);

  for (const char* t : kDataTables) check(t);
  set_unique_keys(true);
  for (const char* t : kStatementTables) check(t);
  set_unique_keys(false);
  for (const char* t : kLastTables) check(t);
  status(qb, "");
  return sum;
}

RepairSummary vseoprav(QbProc& qb, bool reindexing, bool no_ask) {
  RepairSummary sum;
  const std::string nobody = "#S datovými soubory nesmí nikdo pracovat.";
  if (reindexing) {
    qb.opravtyp = 1;
    if (no_ask || qb.jistota("Přejete si provést reindexaci souborů ?" + nobody, false))
      sum = oprsoub(qb);
    qb.opravtyp = 0;
  } else {
    qb.opravtyp = 0;
    if (no_ask || qb.jistota("Přejete si opravit struktury datových souborů ?" + nobody, false))
      sum = oprsoub(qb);
  }
  return sum;
}

bool append(QbProc& qb, const qb_class::Arg& alias) {
  if (qb.datses > 1) qb_class::set_datasession(qb.datses);
  xb::Session& s = qb_class::current_session();
  std::string a = alias.is_text() ? qb_class::trim_text(alias.text()) : std::string();
  if (a.empty() && s.current().used()) a = s.current().alias();
  xb::WorkArea* w = a.empty() ? nullptr : s.find(a);
  if (!w) {
    qb.oznam("QB.APPEND: V oblasti " + a + " není otevřena žádná tabulka.");
    return false;
  }
  s.select(a);
  uint32_t before = w->reccount();
  try {
    w->append_blank();
  } catch (const xb::Error&) {
    // Reported below by the record count.
  }
  if (w->reccount() <= before) {
    qb.oznam("QB.APPEND: Záznam do tabulky " + a + " nemohl být připojen.");
    return false;
  }
  return qb.rlock(a);
}

bool zap(QbProc& qb, const qb_class::Arg& alias) {
  if (qb.datses > 1) qb_class::set_datasession(qb.datses);
  std::string a = alias.is_text() ? qb_class::trim_text(alias.text()) : std::string("NEZNAMÝ");
  xb::WorkArea& c = qb_class::current_session().current();
  if (c.used() && qb_class::upper_text(c.alias()) == qb_class::upper_text(a)) {
    try {
      xb::zap(c);
      return true;
    } catch (const xb::Error& e) {
      log_error(qb, e, "QB_PROC.ZAP");
    }
  }
  qb.oznam("QB.ZAP: Soubor " + qb_class::upper_text(a) + " nemohu vymazat ! ");
  return false;
}

void install_zap_handler(QbProc& qb) {
  qb.zap_handler = [&qb](const qb_class::Arg& alias) { return zap(qb, alias); };
}

int run_repair(const std::vector<std::string>& args, ui::Ui& ui) {
  bool reidx = false, data_given = false, settings_given = false;
  std::string data = "DATA\\", settings = "DATA_NAST\\";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--reindex") {
      reidx = true;
    } else if ((a == "--data" || a == "--settings") && i + 1 < args.size()) {
      (a == "--data" ? data_given : settings_given) = true;
      (a == "--data" ? data : settings) = args[++i];
    } else {
      std::cerr << "yearmove repair: unknown argument " << a << "\n"
                << "usage: yearmove repair [--reindex] [--data DIR] [--settings DIR]\n";
      return 2;
    }
  }
  std::unique_ptr<qb_class::App> app;
  if (!qb_class::has_qb()) app = std::make_unique<qb_class::App>(ui, std::filesystem::current_path().string());
  QbProc& q = qb_class::qb();
  install_zap_handler(q);
  xb::VarRegistry& v = q.vars();
  v.set("cesta_data", xb::Value::Char(complete_folder(data)));
  v.set("ccfcis", xb::Value::Char(complete_folder(data)));
  v.set("ccfnas", xb::Value::Char(complete_folder(settings)));
  v.set("cappuziv", xb::Value::Char(complete_folder(settings) + "UZIVATEL"));
  // A folder given by name must be there: a typo must not become a new,
  // empty set of tables. The others are made as the start-up makes them.
  const std::string data_dir = qb_class::resolve_in(q.work_dir(), complete_folder(data));
  const std::string settings_dir = qb_class::resolve_in(q.work_dir(), complete_folder(settings));
  for (auto [given, dir] : {std::pair{data_given, data_dir}, std::pair{settings_given, settings_dir}})
    if (given && !xb::io::is_dir(dir)) {
      std::cerr << "yearmove repair: složka " << dir << " neexistuje\n";
      return 2;
    }
  try {
    xb::io::make_dirs(data_dir);
    xb::io::make_dirs(settings_dir);
    xb::io::make_dirs(qb_class::resolve_in(q.work_dir(), "PRAC\\"));
  } catch (const xb::Error& e) {
    std::cerr << "yearmove repair: " << e.what() << "\n";
    return 1;
  }
  int failed = 0, checked = 0;
  std::vector<std::string> done;
  auto pass = [&](int mode, bool reindexing) {
    qb_class::set_datasession(1);
    q.datses = 1;
    qb_class::current_session().close_all();
    v.set("lnoprava_struktur", xb::Value::Number(mode, 0));
    RepairSummary sum = vseoprav(q, reindexing, true);
    failed += sum.failed;
    checked += sum.checked;
    done.insert(done.end(), sum.done.begin(), sum.done.end());
  };
  pass(0, false);
  pass(1, false);
  if (reidx) pass(1, true);
  qb_class::current_session().close_all();
  for (const std::string& line : done) std::cout << line << "\n";
  std::cout << "Zkontrolováno tabulek: " << checked << ", neopraveno: " << failed << "\n";
  return failed ? 1 : 0;
}

}  // namespace soubory
