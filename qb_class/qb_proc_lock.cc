// QB_PROC: the engine's plain locks with their messages, and the lock
// registry QB_LOCK.
//
// A registration is a row of QB_LOCK in the locked table's folder. The
// look-up of a table's row and its insert or update are done while this
// call holds the file lock of QB_LOCK, so two workstations registering the
// same table at the same moment cannot both win. Rows are found by
// find_lock_row(), a scan for now; the tag SOUBOR can serve it later.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "engine/error.h"
#include "engine/fileio.h"
#include "platform/ui.h"
#include "platform/workstation.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

namespace fs = std::filesystem;

namespace {

const char* const kTryLater = "Pravděpodobně s ním pracuje jiný uživatel. Zkuste za chvíli.";
// Longest wait for the file lock of QB_LOCK, in milliseconds; other stations hold it just for a
// look-up and a write.
constexpr int kRegistryLockWaitMs = 5000;

// Positions w on the row of QB_LOCK whose SOUBOR is key; false when there is
// none. REQUIRES: the caller holds the file lock of the table.
bool find_lock_row(xb::WorkArea& w, const std::string& key) {
  // The key is cut to the column width because the stored name is cut too; a longer name would
  // otherwise miss its own row. It must arrive in upper case, as only the stored side is converted
  // here. With duplicate rows the first one wins.
  std::string k = platform::first_chars(key, kLockSouborLen);
  for (w.go_top(); !w.eof(); w.skip(1))
    if (upper_text(trim_text(w.get("SOUBOR").str)) == k) return true;
  return false;
}

bool lock_file_wait(xb::Table& t, int timeout_ms) {
  // The steady clock keeps the wait right when the system time is changed. The lock is tried
  // before the time is checked, so even a timeout of 0 makes one attempt; 5000 ms allows up to
  // about 500 attempts.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (t.lock_file()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Rounded to a whole number, because std::to_string on a double would print 12 as "12.000000".
std::string number_text(double n) { return std::to_string(std::llround(n)); }

// The folder of a native table path with a trailing separator.
std::string folder_of(const std::string& path) {
  // "/data/zak.dbf" gives "/data/"; for "/zak.dbf" the parent already ends in a separator and
  // stays "/".
  std::string f = fs::path(path).parent_path().string();
  if (f.empty() || f.back() != '/') f += '/';
  return f;
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Compares the files themselves, not the spelling of their paths, so a link or a "./" makes no
  // difference. The error code form returns false instead of throwing when a file is missing.
  return fs::equivalent(a, b, ec);
}

}  // namespace

void create_qb_lock_table(const std::string& path) {
  // The length constants are shared with find_lock_row(), is_mine() and z_flock(), which cut their
  // values to the same widths before comparing or storing.
  xb::create_table(path, {{"PROGRAM", 'C', kLockProgramLen},
                          {"SOUBOR", 'C', kLockSouborLen},
                          {"UZIVATEL", 'N', 10},
                          {"STANICE", 'C', kLockStaniceLen},
                          {"DS", 'N', 3},
                          {"CAS", 'T'}});
}

// State of one registry call. open_lock_table() fills it, lock() takes the file lock, and
// close_lock_table() undoes just what this call did. There is no destructor, so a path that skips
// close_lock_table() leaves the table open and locked.
struct QbProc::LockTable {
  xb::WorkArea* area = nullptr;
  bool opened = false;       // opened by this call: closed by it
  bool locked_here = false;  // file lock taken by this call: released by it

  // The file lock for the look-up and the write of this call.
  bool lock() {
    xb::Table& t = area->table();
    // Must be read before the lock is taken. If the file lock was already held, locked_here stays
    // false and the earlier holder keeps it after this call.
    bool had = t.file_locked();
    if (!lock_file_wait(t, kRegistryLockWaitMs)) return false;
    locked_here = !had;
    return true;
  }
};

xb::Session& QbProc::lock_session() {
  // A datses of 0 or 1 leaves the current session alone; a higher one is made current and stays so
  // after the lock call returns.
  if (datses > 1) set_datasession(datses);
  return current_session();
}

std::string QbProc::alias_or_current(const Arg& alias) const {
  // A blank alias counts as not given. The result is empty when the current area has no table
  // either, and callers must expect that.
  if (alias.is_text() && !trim_text(alias.text()).empty()) return trim_text(alias.text());
  xb::WorkArea& w = current_session().current();
  return w.used() ? w.alias() : "";
}

// --- Plain locks ----------------------------------------------------------

namespace {
// lock(area of alias a), when the session's current area is in use; an
// engine error counts as a lock not taken.
template <class Lock>
bool lock_area(xb::Session& s, const std::string& a, Lock lock) {
  try {
    // An explicit alias is refused too when the current area is empty; flock() has no such
    // condition.
    if (!s.current().used()) return false;
    xb::WorkArea* w = s.find(a);
    return w && lock(*w);
  } catch (...) {
    return false;
  }
}
}  // namespace

// Locks the record on which the area stands, without moving it. A failure is told to the operator
// here, so callers need only the result.
bool QbProc::rlock(const Arg& alias) {
  xb::Session& s = lock_session();  // first: it makes the data session current
  std::string a = alias_or_current(alias);
  bool ok = lock_area(s, a, [](xb::WorkArea& w) { return w.table().lock_record(w.recno()); });
  if (!ok) oznam("Nemohl jsem uzamknout záznam v souboru " + a + ".#" + kTryLater, "QBRLOCK");
  return ok;
}

bool QbProc::rlock0(const Arg& alias) {
  xb::Session& s = lock_session();  // first: it makes the data session current
  std::string a = alias_or_current(alias);
  bool ok = lock_area(s, a, [](xb::WorkArea& w) { return w.table().lock_header(); });
  if (!ok) oznam("Nemohl jsem uzamknout hlavičku souboru " + a + ".#" + kTryLater, "QBRLOCK0");
  return ok;
}

bool QbProc::flock(const Arg& alias) {
  xb::Session& s = lock_session();
  std::string a = alias_or_current(alias);
  bool ok = false;
  try {
    // An empty alias is caught before the search, and an engine error ends in the same message as
    // a lock held by another user.
    xb::WorkArea* w = a.empty() ? nullptr : s.find(a);
    ok = w && w->table().lock_file();
  } catch (...) {
    ok = false;
  }
  if (!ok) oznam("QB.FLOCK: Soubor " + a + " se nepodařilo uzamknout.#" + kTryLater, "QBFLOCK");
  return ok;
}

// --- Registry -------------------------------------------------------------

bool QbProc::open_lock_table(const std::string& folder, LockTable& lt) {
  xb::Session& s = current_session();
  std::string path = resolve_in(folder, "QB_LOCK.DBF");
  int code = 0;
  try {
    // An open QB_LOCK is reused only if it is this folder's file; opened = false then keeps
    // close_lock_table() from closing a table that belongs to the caller.
    if (xb::WorkArea* w = s.find("QB_LOCK"); w && same_file(w->table().path(), path)) {
      lt.area = w;
      lt.opened = false;
    } else {
      // An alias QB_LOCK of another folder stays as it is; this folder's
      // table is opened beside it.
      std::string alias = "QB_LOCK";
      for (int i = 2; s.used(alias); ++i) alias = "QB_LOCK" + std::to_string(i);
      xb::UseOptions o;
      // The same file may already be open under another alias or in another session.
      o.again = true;
      lt.area = &s.use(path, alias, o);
      lt.opened = true;
    }
    // Checking the six columns here lets the later code use field_index() without testing for a
    // negative result.
    for (const char* f : {"PROGRAM", "SOUBOR", "UZIVATEL", "STANICE", "DS", "CAS"})
      if (lt.area->table().field_index(f) < 0)
        throw xb::Error(xb::kErrFieldNotFound, std::string("Field ") + f + " is not found.", path);
    return true;
  } catch (const xb::Error& e) {
    // The code is kept for the message box below. chyba() is told not to show its dialog, so the
    // operator sees one message and not two.
    code = e.code();
    chyba(e.code(), e.what(), "QB_PROC.Z_FLOCK", false);
  } catch (const std::exception& e) {
    code = xb::kErrIoError;
    chyba(xb::kErrIoError, e.what(), "QB_PROC.Z_FLOCK", false);
  }
  // Reached with a table open when the column check failed. Clearing area afterwards turns a later
  // close_lock_table() into a no-op.
  if (lt.area && lt.opened) lt.area->close();
  lt.area = nullptr;
  fail_box(open_failed_text(path, code), "Upozornění");
  return false;
}

void QbProc::close_lock_table(LockTable& lt) {
  if (!lt.area) return;
  // An error while unlocking is swallowed so that a table opened by this call still gets closed.
  try {
    if (lt.locked_here) lt.area->table().unlock_file();
  } catch (...) {
  }
  if (lt.opened) lt.area->close();
  lt.area = nullptr;
}

void QbProc::release_row(xb::WorkArea& w) {
  // The row is emptied, not deleted: SOUBOR stays, so the next registration of the table updates
  // this row. User 0 with a blank station is what z_flock() and z_unlock() read as free. The
  // caller must hold the file lock and stand on the row.
  w.replace_many({{w.table().field_index("PROGRAM"), xb::Value::Char("")},
                  {w.table().field_index("UZIVATEL"), xb::Value::Number(0, 0)},
                  {w.table().field_index("STANICE"), xb::Value::Char("")},
                  {w.table().field_index("DS"), xb::Value::Number(0, 0)},
                  {w.table().field_index("CAS"), clock()}});
}

// Holder is this program, user, workstation and (unless any_session) session.
bool QbProc::is_mine(xb::WorkArea& w, bool any_session) const {
  // The station is cut to the column width before comparing, since the table holds no more than
  // that; a longer station name would otherwise never match its own row.
  return upper_text(trim_text(w.get("PROGRAM").str)) == upper_text(trim_text(prg_nazev)) &&
         w.get("UZIVATEL").as_double() == vars_.get_num("uz_cislo", 0) &&
         upper_text(trim_text(w.get("STANICE").str)) ==
             trim_text(platform::first_chars(upper_text(station), kLockStaniceLen)) &&
         (any_session || int(w.get("DS").as_double()) == current_datasession());
}

std::string QbProc::holder_name(double user) {
  const std::string unknown = "(neznámý)";
  try {
    // A UZIVATEL area that is already open is borrowed and put back on its record; otherwise the
    // table is opened read-only and closed again. Failures give the unknown name, because the
    // result merely completes a message.
    xb::Session& s = current_session();
    xb::WorkArea* w = s.find("UZIVATEL");
    bool opened = false;
    if (!w) {
      std::string file = vars_.get_str("ccfuzi", "DATA_NAST\\UZIVATEL");
      std::string path = table_path(file);
      if (!xb::io::exists(path)) return unknown;
      xb::UseOptions o;
      o.again = true;
      o.read_only = true;
      w = &s.use(path, "UZIVATEL", o);
      opened = true;
    }
    uint32_t at = w->recno();
    // End of file is remembered separately: it is restored by stepping past the last record, not
    // by going to a record number.
    bool at_eof = w->eof();
    std::string name;
    bool found = false;
    if (w->table().field_index("JM_CISLO") >= 0 && w->table().field_index("JM_UZIV") >= 0) {
      for (w->go_top(); !w->eof(); w->skip(1))
        if (w->get("JM_CISLO").as_double() == user) {
          name = trim_text(w->get("JM_UZIV").str);
          found = true;
          break;
        }
    }
    if (opened) {
      w->close();
    } else if (at_eof) {
      w->go_bottom();
      w->skip(1);
    } else {
      w->go(at);
    }
    return found ? name : unknown;
  } catch (...) {
    return unknown;
  }
}

bool QbProc::z_flock(const Arg& alias, bool quiet) {
  xb::Session& s = lock_session();
  std::string a = alias_or_current(alias);
  xb::WorkArea* target = a.empty() ? nullptr : s.find(a);
  auto engine_lock_failed = [&] {
    fail_box("Soubor " + a + " se nepodařilo uzamknout.\n\n" + kTryLater, "Upozornění ...");
    return false;
  };
  if (!target) return engine_lock_failed();
  std::string table = target->table().path();
  // The registry lives beside the table. A folder without QB_LOCK.DBF has none, and there the
  // engine's own file lock is used instead.
  std::string folder = folder_of(table);
  if (!xb::io::exists(resolve_in(folder, "QB_LOCK.DBF"))) {
    bool ok = false;
    try {
      ok = target->table().lock_file();
    } catch (...) {
    }
    return ok ? true : engine_lock_failed();
  }

  // The row is named after the file, not the alias: "/data/zak.dbf" registers as ZAK under
  // whatever alias it is open.
  std::string key = upper_text(fs::path(table).stem().string());
  // The folders listed here are the ones z_unlock() and z_unlock_all() visit. A folder is added
  // before the attempt, so it stays listed even when the lock is refused.
  if (!loSeznam_QB_Lock) loSeznam_QB_Lock.emplace();
  bool listed = false;
  for (const auto& f : *loSeznam_QB_Lock) listed = listed || upper_text(f) == upper_text(folder);
  if (!listed) loSeznam_QB_Lock->push_back(folder);

  std::string before = s.current().used() ? s.current().alias() : "";
  int before_area = s.current_number();
  int ds = current_datasession();
  auto restore = [&] {
    if (!before.empty() && s.used(before))
      s.select(before);
    else
      s.select(before_area);
  };

  LockTable lt;
  // The operator has already been told by open_lock_table(), so only the selected area is put
  // back.
  if (!open_lock_table(folder, lt)) {
    restore();
    return false;
  }
  bool result = false;
  bool refused = false;
  double holder = 0;
  std::string holder_station;
  xb::Value since;
  try {
    xb::WorkArea& w = *lt.area;
    if (!lt.lock()) {
      close_lock_table(lt);
      restore();
      fail_box("Soubor " + a + " se nepodařilo uzamknout.\n\n" + kTryLater, "Upozornění ...");
      return false;
    }
    // Read once the file lock is held, so the wait of up to five seconds does not make the new
    // registration look older than it is.
    xb::Value t_now = clock();
    double me = vars_.get_num("uz_cislo", 0);
    std::string my_station = platform::first_chars(upper_text(station), kLockStaniceLen);
    std::string program = upper_text(trim_text(prg_nazev));
    bool found = find_lock_row(w, key);
    // This hook runs between look-up and write, with the file lock still held.
    if (after_lock_lookup) after_lock_lookup();
    if (found) {
      double user = w.get("UZIVATEL").as_double();
      std::string st = upper_text(trim_text(w.get("STANICE").str));
      xb::Value cas = w.get("CAS");
      // The three grounds for taking a row over: it is already ours, nobody holds it, or its time
      // is too old. The limit itself is not yet stale: were it 60 seconds, a difference of 60000
      // would still hold and 60001 would not.
      bool mine = user == me && st == trim_text(my_station) && int(w.get("DS").as_double()) == ds;
      bool free = user == 0 && st.empty();
      bool stale = t_now.i64 - cas.i64 > int64_t(kLockStaleSeconds) * 1000;
      if (mine || free || stale) {
        xb::Table& t = w.table();
        w.replace_many({{t.field_index("PROGRAM"), xb::Value::Char(program)},
                        {t.field_index("UZIVATEL"), xb::Value::Number(me, 0)},
                        {t.field_index("CAS"), t_now},
                        {t.field_index("STANICE"), xb::Value::Char(my_station)},
                        {t.field_index("DS"), xb::Value::Number(ds, 0)}});
        result = true;
      } else {
        // The holder's data are copied while the row is still open and locked, since the message
        // comes after the table is closed.
        refused = true;
        holder = user;
        holder_station = st;
        since = cas;
      }
    } else {
      // First registration of this table: the row is appended with SOUBOR filled, and later calls
      // find it and update it.
      xb::Table& t = w.table();
      std::string rec = t.blank_record();
      t.set(rec.data(), t.field_index("PROGRAM"), xb::Value::Char(program));
      t.set(rec.data(), t.field_index("SOUBOR"), xb::Value::Char(key));
      t.set(rec.data(), t.field_index("UZIVATEL"), xb::Value::Number(me, 0));
      t.set(rec.data(), t.field_index("STANICE"), xb::Value::Char(my_station));
      t.set(rec.data(), t.field_index("DS"), xb::Value::Number(ds, 0));
      t.set(rec.data(), t.field_index("CAS"), t_now);
      w.append_record(rec.data());
      result = true;
    }
  } catch (const xb::Error& e) {
    chyba(e.code(), e.what(), "QB_PROC.Z_FLOCK", false);
    result = false;
  }
  // Closed before the message, so other stations are not kept waiting for QB_LOCK while the
  // operator reads. quiet suppresses just this refusal message; the boxes for a failed opening or
  // file lock still appear.
  close_lock_table(lt);

  if (refused && !quiet) {
    ui_.wait_clear();
    fail_box("Soubor " + key + " má zamčený uživatel č. " + number_text(holder) + ".\n" +
                 "Jméno uživatele: " + holder_name(holder) + "\n" + "Od: " + datetime_text(since) + "\n" +
                 "Na stanici: " + holder_station + ".",
             "Upozornění ...");
  }
  // Comes after the message because holder_name() may open a table of its own and change the
  // selected area.
  restore();
  return result;
}

bool QbProc::z_unlock(const Arg& alias, bool quiet) {
  (void)quiet;
  xb::Session& s = lock_session();
  std::string a = alias_or_current(alias);
  auto release_engine = [&] {
    if (xb::WorkArea* w = a.empty() ? nullptr : s.find(a)) w->table().unlock_all();
  };
  // No list means that z_flock() has not used a registry so far, so there can be only engine locks
  // to release.
  if (!loSeznam_QB_Lock) {
    release_engine();
    return true;
  }
  std::string before = s.current().used() ? s.current().alias() : "";
  int before_area = s.current_number();
  auto restore = [&] {
    if (!before.empty() && s.used(before))
      s.select(before);
    else
      s.select(before_area);
  };
  std::string key = upper_text(a);
  bool result = false;
  // Walks a copy, so a change to the list during the calls below cannot upset the loop.
  for (const std::string& folder : std::vector<std::string>(*loSeznam_QB_Lock)) {
    if (!xb::io::exists(resolve_in(folder, "QB_LOCK.DBF"))) {
      release_engine();
      restore();
      return true;
    }
    LockTable lt;
    // A registry that cannot be opened has been reported already; the walk goes on with the next
    // folder.
    if (!open_lock_table(folder, lt)) continue;
    try {
      xb::WorkArea& w = *lt.area;
      if (lt.lock()) {
        if (find_lock_row(w, key)) {
          double user = w.get("UZIVATEL").as_double();
          bool free = user == 0 && trim_text(w.get("STANICE").str).empty();
          bool stale = clock().i64 - w.get("CAS").i64 > int64_t(kLockStaleSeconds) * 1000;
          if (is_mine(w, false)) {
            release_row(w);
            result = true;
          } else if (free) {
            // Already free counts as released, and nothing is written.
            result = true;
          } else if (user == vars_.get_num("uz_cislo", 0) && stale) {
            // A row of the same user that is_mine() rejects, for example from another station, is
            // released only once stale. A row of another user is left alone here, whatever its
            // age.
            release_row(w);
            result = true;
          }
        } else {
          // With no row for the table there is nothing to release, which is a success as well.
          result = true;
        }
      }
    } catch (const xb::Error& e) {
      chyba(e.code(), e.what(), "QB_PROC.Z_UNLOCK", false);
    }
    close_lock_table(lt);
  }
  restore();
  return result;
}

void QbProc::z_unlock_all(bool all_sessions) {
  xb::Session& s = lock_session();
  auto release_engine = [&] {
    // Stands in for the registry when none is in use: drops the engine locks of the tables open in
    // this session.
    for (xb::WorkArea* w : s.open_areas()) w->table().unlock_all();
  };
  if (!loSeznam_QB_Lock) {
    release_engine();
    return;
  }
  std::string before = s.current().used() ? s.current().alias() : "";
  int before_area = s.current_number();
  auto restore = [&] {
    if (!before.empty() && s.used(before))
      s.select(before);
    else
      s.select(before_area);
  };
  for (const std::string& folder : std::vector<std::string>(*loSeznam_QB_Lock)) {
    if (!xb::io::exists(resolve_in(folder, "QB_LOCK.DBF"))) {
      release_engine();
      restore();
      return;
    }
    LockTable lt;
    if (!open_lock_table(folder, lt)) continue;
    try {
      xb::WorkArea& w = *lt.area;
      // One file lock covers the whole walk over the rows. all_sessions only drops the comparison
      // of DS; program, user and station must still match.
      if (lt.lock())
        for (w.go_top(); !w.eof(); w.skip(1))
          if (is_mine(w, all_sessions)) release_row(w);
    } catch (const xb::Error& e) {
      chyba(e.code(), e.what(), "QB_PROC.Z_UNLOCK_ALL", false);
    }
    close_lock_table(lt);
  }
  restore();
}

}  // namespace qb_class
