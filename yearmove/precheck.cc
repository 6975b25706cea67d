/*
 * Collects the reasons why a year transfer cannot start and estimates the disk room it takes. A
 * Checker made for one call turns the application-wide variables into folders and switches, opens
 * the chosen previous-year tables one after another in a private session, tries the open lock on
 * the new year's tables, compares the folders and finally weighs the free space. Findings go into
 * one Precheck, and a failed check does not stop those after it, so the operator sees them
 * together. The table checks must come before the room check, which uses the read_bytes they sum
 * up.
 */
#include "yearmove/precheck.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "engine/ascii.h"
#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/memo_access.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"
#include "yearmove/prevod.h"
#include "yearmove/startup.h"

namespace fs = std::filesystem;

namespace ym {

namespace {

// Outlives a single check: once set, it replaces the file system's figure in later checks until
// nullopt is set again.
std::optional<uint64_t> g_free_override;

// A private data session for the checks' opens.
constexpr int kCheckSession = 57;

// A file of a folder found without regard to case; "" when there is none.
std::string file_in(const std::string& folder, const std::string& name) {
  std::string p = xb::paths::resolve_in(folder, name);
  return xb::io::exists(p) ? p : std::string();
}

// A size that cannot be read counts as 0, so in check_read an unreadable memo file puts each
// non-zero memo pointer out of range.
uint64_t size_of(const std::string& path) {
  std::error_code ec;
  uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : uint64_t(n);
}

// The table with its memo and index files.
uint64_t table_bytes(const std::string& dbf) {
  uint64_t n = 0;
  for (const std::string& f : xb::table_files(dbf).present()) n += size_of(f);
  return n;
}

// Sums the regular files directly in the folder, not those in subfolders. An error while listing
// ends the sum with what was counted so far.
uint64_t folder_bytes(const std::string& folder) {
  uint64_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_regular_file(e2)) n += size_of(it->path().string());
  }
  return n;
}

// Brings different spellings of one folder to the same text, so that paths can be compared as
// strings. Trailing slashes go too, except that "/" keeps its own.
std::string canonical(const std::string& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  std::string s = (ec ? fs::path(p) : c).string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Both paths must come from canonical(). The character after the root has to be a slash, so
// /srv/rok14 holds /srv/rok14/DATA but not /srv/rok14b.
bool inside(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root == "/" || path[root.size()] == '/'));
}

// Whole mebibytes, rounded up: 1 byte gives "1" and 1048577 bytes give "2".
std::string mb_text(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

// The memo pointer of a field in a record buffer, or 0.
uint32_t memo_block(const xb::Table& t, const char* rec, const xb::Field& f) {
  const char* p = rec + f.offset;
  // A field of four bytes holds a little-endian number: the bytes 10 01 00 00 (hex) are block 272.
  // Other widths hold decimal text.
  if (f.len == 4) {
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
  }
  (void)t;
  // Characters other than digits are passed over, so "        12" gives 12 and a blank field gives
  // 0, which means no memo.
  uint32_t n = 0;
  for (int i = 0; i < f.len; ++i)
    if (p[i] >= '0' && p[i] <= '9') n = n * 10 + uint32_t(p[i] - '0');
  return n;
}

// What a table cut short still holds, for the operator.
std::string cut_short(const std::string& path) {
  // Runs while check_read handles an error, so a second failure is returned as text instead of
  // being thrown. With damaged_ok the table opens in spite of its wrong count, and both counts can
  // be shown.
  try {
    xb::OpenOptions o;
    o.read_only = true;
    o.damaged_ok = true;
    auto t = xb::Table::open(path, o);
    return "hlavička uvádí " + std::to_string(t->header_count()) + " záznamů, soubor " + path + " jich obsahuje " +
           std::to_string(t->record_count()) + ".";
  } catch (const xb::Error& e) {
    return e.describe();
  }
}

class Checker {
 public:
  Checker(qb_class::QbProc& qb, const std::string& work) : qb_(qb), work_(work) {}

  Precheck run();

 private:
  // Gives "" when the variable is not a character one or is blank; the callers take that as a
  // folder that is not set.
  std::string folder(const std::string& var) {
    const xb::VarRegistry& v = qb_.vars();
    std::string text = v.type(var) == 'C' ? v.get_str(var) : std::string();
    return qb_class::trim_text(text).empty() ? std::string() : qb_.work_file(xb::paths::addbs(text));
  }
  // A previous-year folder that is not there, named as the file system
  // would have it; the default folder that the start-up looked in first
  // comes before its fallback.
  std::string missing(const char* var) {
    const xb::VarRegistry& v = qb_.vars();
    std::string text = v.type(var) == 'C' ? qb_class::trim_text(v.get_str(var)) : std::string();
    if (text.empty()) return "(prázdná)";
    std::string shown = folder(var) + (folder(var).back() == '/' ? "" : "/");
    std::string first = looked_in_first(text, v.type("s_rok") == 'C' ? v.get_str("s_rok") : "2014");
    if (first.empty()) return shown;
    std::string f = qb_.work_file(first);
    return f + (f.back() == '/' ? "" : "/") + " (ani náhradní " + shown + ")";
  }
  // A switch that is not set counts as on, so its tables are checked.
  bool flag(const char* name) { return qb_.vars().get_bool(name, true); }
  void problem(const std::string& text) { out_.problems.push_back(text); }
  // Opens a previous-year table as the run will and checks that it is whole.
  void check_read(const std::string& path, const std::string& name, bool index);
  void check_held(const std::string& folder);

  qb_class::QbProc& qb_;
  std::string work_;
  Precheck out_;
  // Paths already checked, so that a table asked for twice is counted and reported once.
  std::set<std::string> seen_;
};

void Checker::check_read(const std::string& path, const std::string& name, bool index) {
  // The first call for a path decides whether its index is checked; a later one returns here even
  // if it asks for the index.
  if (!seen_.insert(path).second) return;
  // Counted before the open, so a table that fails its check still has its place in the room
  // estimate.
  out_.read_bytes += table_bytes(path);
  xb::Session& s = xb::session(kCheckSession);
  s.close_all();
  s.set_deleted(false);
  try {
    xb::UseOptions o;
    // The exclusive open fails while another program has the table, which leads to the
    // kErrFileInUse message below.
    o.exclusive = true;
    o.no_index = !index;
    xb::WorkArea& w = s.use(path, "CHECKED", o);
    const xb::Table& t = w.table();
    // Every memo inside the memo file.
    std::vector<const xb::Field*> memos;
    for (const xb::Field& f : t.fields())
      if (f.is_memo()) memos.push_back(&f);
    if (!memos.empty() && t.has_memo_file()) {
      const std::string mp = t.memo_file()->dbt ? t.memo_file()->dbt_file.path() : t.memo_file()->fpt.path();
      const uint64_t msize = size_of(mp);
      // DBT blocks are taken as 512 bytes, while an FPT file states its own block size.
      const uint64_t bs = t.memo_file()->dbt ? 512 : t.memo_file()->fpt.block_size();
      const bool dbt = t.memo_file()->dbt;
      xb::io::File mf = xb::io::File::open(mp, xb::io::File::kReadOnly);
      // The memo headers are read from the mapped file where it maps.
      xb::io::Mapping mm = msize > 0 ? mf.map(size_t(msize)) : xb::io::Mapping();
      // Limits the table to one memo problem: after the first bad pointer the callback returns at
      // once for the remaining rows.
      bool bad = false;
      xb::scan_records(t, false, [&](const char* rec, uint32_t recno) {
        if (bad) return;
        for (const xb::Field* f : memos) {
          const uint32_t block = memo_block(t, rec, *f);
          if (block == 0) continue;
          // The first 8 bytes of the block must fit. With 64-byte blocks, block 8 starts at 512,
          // so the file needs at least 520 bytes.
          bool ok = uint64_t(block) * bs + 8 <= msize;
          if (ok && !dbt) {
            // The memo's length runs inside the file too.
            unsigned char h[8];
            const uint64_t at = uint64_t(block) * bs;
            if (mm) std::memcpy(h, mm.data() + at, 8);
            if (mm || mf.read_at(int64_t(at), h, 8) == 8) {
              // The length is big-endian, unlike the pointer in the record. Bytes 00 00 00 64
              // (hex) are 100, so a memo at 512 ends at 620.
              uint64_t len = uint64_t(h[4]) << 24 | uint64_t(h[5]) << 16 | uint64_t(h[6]) << 8 | uint64_t(h[7]);
              ok = uint64_t(block) * bs + 8 + len <= msize;
            } else {
              ok = false;
            }
          }
          if (!ok) {
            problem("Tabulka " + name + " minulého roku je poškozená: memo pole " + f->name + " záznamu " +
                    std::to_string(recno) + " leží mimo soubor " + fs::path(mp).filename().string() + ".");
            bad = true;
            return;
          }
        }
      });
    }
    if (index) {
      for (const xb::IndexTag& tag : xb::index_tags(w))
        if (!tag.usable)
          problem("Tabulka " + name + " minulého roku: strukturální index nelze použít (značka " + tag.name + ": " +
                  tag.problem + ").");
    }
  } catch (const xb::Error& e) {
    if (e.code() == xb::kErrFileInUse)
      problem("Tabulku " + name + " minulého roku (" + path + ") právě používá jiný program nebo stanice.");
    else if (e.code() == xb::kErrTableCorrupted)
      problem("Tabulka " + name + " minulého roku je poškozená (chyba 2091): " + cut_short(path));
    else
      problem("Tabulku " + name + " minulého roku nelze otevřít (chyba " + std::to_string(e.code()) +
              "): " + e.describe());
  }
  // Reached after success and failure alike, so no table stays exclusively open while the next one
  // is checked.
  s.close_all();
}

// Looks at the .dbf files directly in the folder, whatever the case of the extension. A file that
// cannot be opened for writing adds no problem here.
void Checker::check_held(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!xb::ascii_iequal(it->path().extension().string(), ".dbf")) continue;
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    const std::string path = it->path().string();
    try {
      // The lock an exclusive open takes (it needs the file open for writing).
      xb::io::File f = xb::io::File::open(path, xb::io::File::kReadWrite);
      if (!f.try_lock(xb::kLockOpenByte, 1, true))
        problem("Tabulku " + xb::ascii_upper(it->path().stem().string()) + " nového roku (" + path +
                ") právě používá jiný program nebo stanice.");
    } catch (const xb::Error&) {
      // Unreadable files are the structure repair's.
    }
  }
}

Precheck Checker::run() {
  const std::string dir_s = folder("dir_s"), dir_s_uz = folder("dir_s_uz");
  const std::string dir_n = folder("ccfcis"), nas = folder("ccfnas");
  const bool struktury = flag("iq_struktury"), cis = flag("iq_cis"), pokl = flag("iq_pokl"),
             bank = flag("iq_bank"), fa = flag("iq_fa");

  // The previous year's folders.
  const bool data_there = !dir_s.empty() && xb::io::is_dir(dir_s);
  // The missing folder matters only when a step that reads it is chosen. The table checks further
  // down are skipped in either case.
  if (!data_there && (cis || pokl || bank || fa))
    problem("Složka dat minulého roku " + missing("dir_s") + " neexistuje.");
  // Users, program settings and companies are read when the new settings
  // folder lacks them.
  const bool settings_read =
      struktury && (flag("iq_uzivatel") || flag("iq_prgn") || flag("iq_firmy"));
  if (settings_read) {
    if (dir_s_uz.empty() || !xb::io::is_dir(dir_s_uz)) {
      problem("Složka uživatelů minulého roku " + missing("dir_s_uz") + " neexistuje.");
    } else {
      // Set by a table that is there even when its switch is off, so the problem below means that
      // the folder has none of the three.
      bool any = false;
      const std::pair<const char*, const char*> tables[] = {
          {"UZIVATEL", "iq_uzivatel"}, {"PRG_NAST", "iq_prgn"}, {"FIRMY", "iq_firmy"}};
      for (const auto& [t, carried] : tables) {
        std::string p = file_in(dir_s_uz, std::string(t) + ".dbf");
        if (p.empty()) continue;
        any = true;
        if (flag(carried)) check_read(p, t, false);
      }
      if (!any)
        problem("Ve složce uživatelů minulého roku " + dir_s_uz +
                " nejsou tabulky UZIVATEL, PRG_NAST ani FIRMY.");
    }
  }

  if (data_there) {
    // An absent table is a problem only when needed is set; otherwise it is passed over without a
    // word.
    auto read = [&](const std::string& name, bool index, bool needed) {
      std::string p = file_in(dir_s, name + ".dbf");
      if (p.empty()) {
        if (needed) problem("Ve složce dat minulého roku " + dir_s + " chybí tabulka " + name + ".");
        return;
      }
      check_read(p, name, index);
    };
    if (cis)
      for (const CodeListCopy& c : code_list_copies()) read(c.name, c.index, c.needed);
    if (pokl) read("POKLADNA", false, true);
    if (bank) read("PLATBY", false, true);
    if (fa) read("FAKTURY", false, true);
    if (pokl || fa) read("HLAKNIF", false, true);
    if (fa) {
      for (const char* t : invoice_side_tables()) read(t, false, false);
      for (const char* t : {"OPISY", "OPISY_ZB", "OPISY_FA"}) read(t, false, false);
    }
  }

  // Nobody else holds what the run writes.
  for (const std::string& f : {dir_n, nas})
    if (!f.empty() && xb::io::is_dir(f)) check_held(f);

  // The working folder and the new year's folders are not the previous year's.
  const std::string w = canonical(work_);
  // The parents of the previous year's folders: /srv/rok14/DATA/ gives /srv/rok14. The inner
  // canonical() drops the trailing slash first, because parent_path() would otherwise remove
  // nothing more than that slash. Two folders under one parent give a single entry and so a single
  // problem.
  std::set<std::string> roots;
  for (const std::string& f : {dir_s, dir_s_uz})
    if (!f.empty() && xb::io::is_dir(f)) roots.insert(canonical(fs::path(canonical(f)).parent_path().string()));
  for (const std::string& r : roots)
    if (inside(w, r))
      problem("Pracovní složka " + work_ + " je instalací minulého roku nebo leží uvnitř ní (" + r +
              "); převod se spouští ve složce nového roku.");
  if (!dir_n.empty() && !dir_s.empty() && canonical(dir_n) == canonical(dir_s))
    problem("Složka dat nového roku " + dir_n + " je složkou dat minulého roku.");
  if (settings_read && !nas.empty() && !dir_s_uz.empty() && canonical(nas) == canonical(dir_s_uz))
    problem("Složka uživatelů nového roku " + nas + " je složkou uživatelů minulého roku.");

  // Room for the snapshot, the carried tables and the work files.
  for (const std::string& f : {dir_n, nas})
    if (!f.empty() && xb::io::is_dir(f)) out_.new_year_bytes += folder_bytes(f);
  // The new year's folders count twice, the tables read once. With 100 MB and 50 MB the need is
  // 250 MB; a tenth of it is below the least margin of 32 MB, so 282 MB must be free.
  const uint64_t need = out_.new_year_bytes * 2 + out_.read_bytes;
  const uint64_t margin = std::max<uint64_t>(uint64_t(32) << 20, need / 10);
  // statvfs needs a path that exists, so a folder not yet made gives way to its nearest existing
  // ancestor.
  std::string probe = dir_n.empty() ? work_ : dir_n;
  while (!probe.empty() && !xb::io::is_dir(probe)) probe = fs::path(probe).parent_path().string();
  // Stays in place when the free space cannot be found out, and the room check then passes.
  uint64_t free_bytes = UINT64_MAX;
  if (g_free_override) {
    free_bytes = *g_free_override;
  } else {
    struct statvfs sv;
    if (!probe.empty() && ::statvfs(probe.c_str(), &sv) == 0) free_bytes = uint64_t(sv.f_bavail) * sv.f_frsize;
  }
  if (free_bytes < need + margin)
    problem("Na disku nového roku (" + probe + ") je volných " + mb_text(free_bytes) + " MB, převod potřebuje asi " +
            mb_text(need + margin) + " MB.");
  xb::release_session(kCheckSession);
  return out_;
}

}  // namespace

Precheck check_before_run(qb_class::QbProc& qb, const std::string& work) { return Checker(qb, work).run(); }

void set_free_space_override(std::optional<uint64_t> bytes) { g_free_override = bytes; }

}  // namespace ym
