/*
 * Opens tables into numbered work areas and moves a record pointer over each, with reads and
 * writes going through one buffered record, rec_. Navigation asks step() for a candidate, load()
 * fills rec_, and visible() decides whether to stop there or step on. Writes compare rec_serial_
 * with the table's change_serial() to tell whether rec_ can still serve as the old image of the
 * record. A Session creates areas on demand and finds them by alias or by file identity, and
 * attach() must have run before an area can navigate or write.
 */
#include "engine/session.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <sys/stat.h>

#include "engine/ascii.h"
#include "engine/error.h"
#include "engine/index.h"

namespace xb {

namespace {
std::string upper(std::string_view s) { return ascii_upper(s); }

// Device and inode of the file at p; false when there is none.
bool file_id(const std::string& p, uint64_t& dev, uint64_t& ino) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  dev = uint64_t(st.st_dev);
  ino = uint64_t(st.st_ino);
  return true;
}
}  // namespace

Table& WorkArea::table() const {
  if (!table_) throw Error(kErrNoTableOpen, "No table is open in the current work area");
  return *table_;
}

uint32_t WorkArea::reccount() const { return table().record_count(); }

// If opening the index or the first positioning throws, the area goes back to unused and the
// exception passes on, so a half-opened table is never left under an alias.
void WorkArea::attach(std::unique_ptr<Table> t, std::string alias) {
  table_ = std::move(t);
  alias_ = upper(alias);
  file_known_ = table_->file().identity(file_dev_, file_ino_);
  order_.reset();
  order_tag_.clear();
  filter_ = nullptr;
  filter_text_.clear();
  rec_ = table_->blank_record();
  blank_ = rec_;
  blank_recno_ = 0;
  unread_ = false;
  try {
    open_index(*this);
    go_top();
  } catch (...) {
    ext.reset();
    order_.reset();
    table_.reset();
    alias_.clear();
    throw;
  }
}

// Does nothing on an unused area, so it may be called twice. The index and the order are let go
// while the table is still open.
void WorkArea::close() {
  if (!table_) return;
  close_index(*this);
  order_.reset();
  ext.reset();
  table_->close();
  table_.reset();
  alias_.clear();
  filter_ = nullptr;
  filter_text_.clear();
  order_tag_.clear();
  recno_ = 0;
  eof_ = bof_ = true;
}

void WorkArea::load(uint32_t recno) const {
  Table& t = table();
  // Cleared before the read, so a read that throws cannot leave an old serial vouching for rec_.
  rec_serial_ = 0;
  unread_ = false;
  // A tag of a shared open may hand a record another open appended since.
  if (recno > t.record_count() && !t.exclusive()) t.refresh();
  t.read_record(recno, rec_.data());
  const_cast<WorkArea*>(this)->recno_ = recno;
  // Without an exclusive open or a file lock another process may change the record at any time, so
  // the serial stays 0 and later writes do not rely on rec_.
  if (t.exclusive() || t.file_locked()) rec_serial_ = t.change_serial();
}

void WorkArea::fetch() const {
  if (recno_ >= 1 && recno_ <= table().record_count()) {
    load(recno_);
  } else {
    rec_ = table_->blank_record();
    rec_serial_ = 0;
    unread_ = false;
  }
}

bool WorkArea::session_deleted_on() const { return session_->deleted_on(); }

// Only moves the pointer; record() calls fetch() when the bytes are first wanted. The number is
// not checked here, and fetch() gives a blank record if it is out of range.
void WorkArea::place(uint32_t recno) {
  recno_ = recno;
  unread_ = true;
  rec_serial_ = 0;
  eof_ = bof_ = false;
}

void WorkArea::reread() {
  if (!table_) return;
  table_->refresh();
  if (!eof_ && recno_ >= 1 && recno_ <= table_->record_count()) load(recno_);
}

// With 10 records recno_ becomes 11. bof_ is left alone, since only the callers know whether the
// table has no visible record at all.
void WorkArea::set_eof() {
  recno_ = table().record_count() + 1;
  rec_ = table_->blank_record();
  rec_serial_ = 0;
  unread_ = false;
  eof_ = true;
}

void WorkArea::position(uint32_t recno) {
  load(recno);
  eof_ = bof_ = false;
}

// The filter is given the work area rather than rec, so the record must already be loaded as the
// current one. in_filter_ lets a filter navigate this same area: nested calls skip the filter
// instead of recursing without end.
bool WorkArea::visible(const char* rec, uint32_t recno) {
  (void)recno;
  if (session_->deleted_on() && Table::is_deleted(rec)) return false;
  if (filter_ && !in_filter_) {
    in_filter_ = true;
    bool ok = false;
    try {
      ok = filter_(*this);
    } catch (...) {
      in_filter_ = false;
      throw;
    }
    in_filter_ = false;
    return ok;
  }
  return true;
}

// Returns 0 when there is nothing further. In physical order with 10 records, going back from 11
// (EOF) gives 10, and going back from 1 gives 0.
uint32_t WorkArea::step(uint32_t from, bool forward) {
  if (order_) return forward ? order_->next(from) : order_->prev(from);
  uint32_t n = table().record_count();
  if (forward) return from < n ? from + 1 : 0;
  return from > 1 && from <= n + 1 ? from - 1 : 0;
}

// Loads every candidate it tests, so on success the area already stands on the result. On 0 the
// pointer may rest on a hidden record, and callers must follow with set_eof().
uint32_t WorkArea::first_visible(bool from_top) {
  uint32_t n = table().record_count();
  uint32_t r = order_ ? (from_top ? order_->first() : order_->last()) : (n == 0 ? 0 : (from_top ? 1 : n));
  while (r != 0) {
    load(r);
    if (visible(rec_.data(), r)) return r;
    r = step(r, from_top);
  }
  return 0;
}

void WorkArea::go(uint32_t recno) {
  if (recno < 1 || recno > table().record_count())
    throw Error(kErrRecordOutOfRange, "Record is out of range", table_->path());
  position(recno);
}

void WorkArea::go_top() {
  table().refresh();
  uint32_t r = first_visible(true);
  if (r == 0) {
    set_eof();
    bof_ = true;
  } else {
    eof_ = bof_ = false;
  }
}

void WorkArea::go_bottom() {
  table().refresh();
  uint32_t r = first_visible(false);
  if (r == 0) {
    set_eof();
    bof_ = true;
  } else {
    eof_ = bof_ = false;
  }
}

void WorkArea::skip(int64_t n) {
  // Called for its check alone: even skip(0) throws when no table is open.
  table();
  if (n > 0) {
    bof_ = false;
    // Hidden records do not count as steps. Stops at EOF however many steps remain: from record 2
    // of 3, skip(5) reaches 3, then EOF at 4.
    for (int64_t i = 0; i < n && !eof_; ++i) {
      uint32_t r = step(recno_, true);
      for (;;) {
        if (r == 0) {
          set_eof();
          break;
        }
        load(r);
        if (visible(rec_.data(), r)) break;
        r = step(r, true);
      }
    }
  } else if (n < 0) {
    for (int64_t i = 0; i < -n; ++i) {
      uint32_t r;
      if (eof_) {
        // The EOF position is not a record an order could step back from, so the walk starts at
        // the last one. That counts as one step: skip(-1) from EOF lands on the last visible
        // record.
        r = order_ ? order_->last() : table_->record_count();
      } else {
        r = step(recno_, false);
      }
      eof_ = false;
      for (;;) {
        if (r == 0) {
          // Before the first record: BOF, positioned on the first visible one.
          uint32_t f = first_visible(true);
          if (f == 0) set_eof();
          bof_ = true;
          return;
        }
        load(r);
        if (visible(rec_.data(), r)) break;
        r = step(r, false);
      }
    }
  }
}

Value WorkArea::get(std::string_view field) const {
  int i = table().field_index(field);
  if (i < 0) throw Error(kErrVarNotFound, "Variable '" + upper(field) + "' is not found.");
  return get(i);
}

Value WorkArea::get(int field) const { return table().get(record(), field); }

void WorkArea::replace(std::string_view field, const Value& v) {
  int i = table().field_index(field);
  if (i < 0) throw Error(kErrVarNotFound, "Variable '" + upper(field) + "' is not found.");
  replace(i, v);
}

void WorkArea::replace(int field, const Value& v) { replace_many({{field, v}}); }

// Takes one of three ways: a shared record not yet locked is locked, read afresh, written and
// unlocked; an exclusive open whose rec_ is current is changed in place; anything else is built in
// work_ and handed to write_current().
void WorkArea::replace_many(const std::vector<std::pair<int, Value>>& values) {
  Table& t = table();
  if (eof_ || recno_ < 1 || recno_ > t.record_count()) return;  // REPLACE at EOF does nothing
  // Carries out a read left pending by place(), so that rec_ and rec_serial_ belong to recno_
  // before they are used below.
  record();
  if (!t.exclusive() && !t.record_locked(recno_)) {
    // Automatic record lock for the write, as the family takes it.
    if (!t.lock_record(recno_)) throw Error(kErrRecordInUse, "Record is in use by another user", t.path());
    try {
      // Read under the lock: the record as it stands for the indexes.
      t.read_record(recno_, rec_.data());
      std::string work = rec_;
      t.set_all(work.data(), values);
      t.write_record(recno_, work.data(), rec_.data());
      rec_ = std::move(work);
    } catch (...) {
      t.unlock_record(recno_);
      throw;
    }
    t.unlock_record(recno_);
    return;
  }
  if (t.exclusive() && rec_serial_ == t.change_serial()) {
    // Nothing but this open has written the file since rec_ was read or
    // written: it is the record as it stands. The new one is made in rec_,
    // the old one kept to put back if anything fails: the blank record just
    // appended as it is, else a copy in work_ (a buffer kept for it).
    const char* old = blank_.data();
    if (recno_ != blank_recno_ || rec_serial_ != blank_serial_) {
      work_.resize(rec_.size());
      std::memcpy(work_.data(), rec_.data(), rec_.size());
      old = work_.data();
    }
    try {
      t.set_all(rec_.data(), values);
      t.write_record(recno_, rec_.data(), old);
    } catch (...) {
      std::memcpy(rec_.data(), old, rec_.size());
      throw;
    }
    // Taken again after the write, so the next replace on this record still finds rec_ current. If
    // the write moved the serial from 7 to 8, blank_serial_ stays 7 and the blank shortcut no
    // longer applies.
    rec_serial_ = t.change_serial();
    return;
  }
  work_.resize(rec_.size());
  std::memcpy(work_.data(), rec_.data(), rec_.size());
  t.set_all(work_.data(), values);
  write_current(work_);
}

void WorkArea::write_current(std::string& work) {
  Table& t = table();
  // The record as last read needs no second read when nothing can have
  // changed it since.
  bool current = rec_serial_ != 0 && rec_serial_ == t.change_serial() && (t.exclusive() || t.file_locked());
  t.write_record(recno_, work.data(), current ? rec_.data() : nullptr);
  // Swapped only after the write succeeded; if it throws, rec_ still holds the old record.
  rec_.swap(work);
  rec_serial_ = t.exclusive() || t.file_locked() ? t.change_serial() : 0;
}

uint32_t WorkArea::append_blank() {
  table();
  // Must pass blank_'s own buffer: append_record() recognises the blank record by its address, not
  // its contents.
  return append_record(blank_.data());
}

// rec must hold at least record_length() bytes.
uint32_t WorkArea::append_record(const char* rec) {
  Table& t = table();
  uint32_t n = t.append_record(rec);
  // The record is what was just written: no read back.
  rec_.resize(size_t(t.record_length()));
  std::memcpy(rec_.data(), rec, rec_.size());
  unread_ = false;
  recno_ = n;
  rec_serial_ = t.exclusive() || t.file_locked() ? t.change_serial() : 0;
  // 0 matches no record, so after any other append replace_many() copies the old image instead of
  // using blank_.
  blank_recno_ = rec == blank_.data() ? n : 0;
  blank_serial_ = rec_serial_;
  eof_ = bof_ = false;
  return n;
}

void WorkArea::delete_record() {
  if (!eof_) write_mark('*');
}

// Writes only when the mark is set, whereas delete_record() writes the mark even if it is already
// there.
void WorkArea::recall() {
  if (!eof_ && record()[0] == '*') write_mark(' ');
}

void WorkArea::write_mark(char mark) {
  Table& t = table();
  record();
  std::string work = rec_;
  work[0] = mark;
  // Only a lock taken here is released below; one the caller already held stays in place.
  bool auto_lock = !t.exclusive() && !t.record_locked(recno_);
  if (auto_lock && !t.lock_record(recno_)) throw Error(kErrRecordInUse, "Record is in use by another user", t.path());
  try {
    write_current(work);
  } catch (...) {
    if (auto_lock) t.unlock_record(recno_);
    throw;
  }
  if (auto_lock) t.unlock_record(recno_);
}

// Does not move the pointer, so the current record may be one the new filter hides until the next
// navigation. An empty function removes the filter.
void WorkArea::set_filter(std::function<bool(WorkArea&)> filter, std::string text) {
  filter_ = std::move(filter);
  filter_text_ = std::move(text);
}

void WorkArea::set_order(std::unique_ptr<Order> order, std::string tag) {
  order_ = std::move(order);
  order_tag_ = upper(tag);
}

// --- Session

WorkArea& Session::area(int number) {
  auto& p = areas_[number];
  if (!p) p = std::make_unique<WorkArea>(this, number);
  return *p;
}

WorkArea* Session::find(std::string_view alias) {
  std::string a = upper(alias);
  for (auto& [n, w] : areas_)
    if (w->used() && w->alias() == a) return w.get();
  return nullptr;
}

WorkArea* Session::find_file(const std::string& path) {
  // Nothing open: no look-up.
  if (std::none_of(areas_.begin(), areas_.end(), [](const auto& a) { return a.second->used(); })) return nullptr;
  uint64_t dev = 0, ino = 0;
  if (!file_id(path, dev, ino)) return nullptr;
  for (auto& [n, w] : areas_)
    if (w->is_file(dev, ino)) return w.get();
  return nullptr;
}

// With areas 1 and 3 in use this selects 2. A closed area is taken again before a new number.
WorkArea& Session::select_free() {
  int n = 1;
  while (areas_.count(n) && areas_[n]->used()) ++n;
  current_ = n;
  return area(n);
}

// The alias and file checks come before select_free(), so a refusal leaves the current area
// unchanged. Without an alias, "data/items.dbf" opens as ITEMS.
WorkArea& Session::use(const std::string& path, std::string alias, const UseOptions& opt) {
  if (alias.empty()) alias = std::filesystem::path(path).stem().string();
  if (find(alias)) throw Error(kErrAliasInUse, "Alias name is already in use: " + upper(alias));
  if (!opt.again && find_file(path)) throw Error(kErrFileInUse, "File is in use: " + path, path);
  WorkArea& w = select_free();
  OpenOptions o;
  o.exclusive = opt.exclusive;
  o.read_only = opt.read_only && !opt.exclusive;
  o.damaged_ok = opt.damaged_ok;
  // Set before attach(), which opens the index.
  w.skip_index = opt.no_index;
  w.attach(Table::open(path, o), alias);
  return w;
}

WorkArea& Session::select(std::string_view alias) {
  WorkArea* w = find(alias);
  if (!w) throw Error(kErrAliasNotFound, "Alias '" + upper(alias) + "' is not found.");
  current_ = w->number();
  return *w;
}

WorkArea& Session::select(int number) {
  if (number == 0) return select_free();
  if (number < 0 || number > 32767) throw Error(kErrFunctionArg, "Invalid work area number");
  current_ = number;
  return area(number);
}

WorkArea& Session::current() { return area(current_); }

// An unknown alias is ignored, and the current area number does not change.
void Session::close(std::string_view alias) {
  if (WorkArea* w = find(alias)) w->close();
}

void Session::close_all() {
  for (auto& [n, w] : areas_) w->close();
  current_ = 1;
}

std::vector<WorkArea*> Session::open_areas() {
  std::vector<WorkArea*> r;
  for (auto& [n, w] : areas_)
    if (w->used()) r.push_back(w.get());
  return r;
}

namespace {
std::map<int, std::unique_ptr<Session>>& all_sessions() {
  static std::map<int, std::unique_ptr<Session>> s;
  return s;
}
}  // namespace

Session& session(int id) {
  auto& p = all_sessions()[id];
  if (!p) p = std::make_unique<Session>(id);
  return *p;
}

// Session 1 is closed but kept, so references to it stay valid; any other session is destroyed
// together with its areas.
void release_session(int id) {
  auto& s = all_sessions();
  auto it = s.find(id);
  if (it == s.end()) return;
  it->second->close_all();
  if (id != 1) s.erase(it);
}

}  // namespace xb
