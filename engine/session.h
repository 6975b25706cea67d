// Data sessions and work areas.
//
// A Session is an independent set of numbered work areas with one current
// area; aliases are compared without case. A WorkArea holds one open table
// with its record pointer, its controlling order and its filter. Records
// marked deleted are invisible to the navigation of every work area of a
// session once set_deleted(true) has been said.
//
// Sessions are numbered from 1; sessions() gives the process-wide list. A
// session is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbf.h"
#include "engine/value.h"

namespace xb {

class Session;

// A traversal order over the records of a table (the physical order, or an
// index tag). Positions are record numbers; 0 is "past the end".
class Order {
 public:
  virtual ~Order() = default;
  virtual uint32_t first() = 0;
  virtual uint32_t last() = 0;
  virtual uint32_t next(uint32_t recno) = 0;
  virtual uint32_t prev(uint32_t recno) = 0;
};

class WorkArea {
 public:
  WorkArea(Session* s, int number) : session_(s), number_(number) {}

  int number() const { return number_; }
  bool used() const { return table_ != nullptr; }
  const std::string& alias() const { return alias_; }
  Table& table() const;
  // Whether the table open here is the file of this device and inode (as
  // they were when it was opened: links, "..", hard links and every other
  // spelling of one file agree).
  bool is_file(uint64_t dev, uint64_t ino) const {
    return used() && file_known_ && dev == file_dev_ && ino == file_ino_;
  }
  Session& session() const { return *session_; }

  // --- Navigation. recno() is count+1 at EOF (as the family reports it).
  uint32_t recno() const { return recno_; }
  bool eof() const { return eof_; }
  bool bof() const { return bof_; }
  uint32_t reccount() const;
  void go(uint32_t recno);  // physical, ignores visibility like GO
  void go_top();
  void go_bottom();
  void skip(int64_t n = 1);
  // The current record's bytes (blank record at EOF).
  const char* record() const {
    if (unread_) fetch();
    return rec_.data();
  }
  // Re-reads the current record from the file.
  void reread();

  // --- Values of the current record.
  Value get(std::string_view field) const;
  Value get(int field) const;
  // REPLACE: writes the field of the current record at once.
  void replace(std::string_view field, const Value& v);
  void replace(int field, const Value& v);
  // Replaces several fields with one write.
  void replace_many(const std::vector<std::pair<int, Value>>& values);
  // APPEND BLANK: appends and positions on the new record.
  uint32_t append_blank();
  // Appends a full record buffer and positions on it.
  uint32_t append_record(const char* rec);
  void delete_record();
  void recall();
  bool deleted() const { return Table::is_deleted(record()); }

  // --- Visibility: deleted-mark of the session, filter, order.
  bool visible(const char* rec, uint32_t recno);
  void set_filter(std::function<bool(WorkArea&)> filter, std::string text = {});
  const std::string& filter_text() const { return filter_text_; }
  void set_order(std::unique_ptr<Order> order, std::string tag = {});
  const std::string& order_tag() const { return order_tag_; }
  Order* order() const { return order_.get(); }

  // Positions on recno (which must exist) without visibility checks; used by
  // seeks.
  void position(uint32_t recno);
  // The same, the record read when it is first used.
  void place(uint32_t recno);
  // Whether visible() looks at the record (deleted mark or filter).
  bool visibility_reads_record() const { return filter_ || session_deleted_on(); }
  void set_eof();

  // Takes the table into the area and opens its structural index (unless
  // skip_index); close() closes both.
  void attach(std::unique_ptr<Table> t, std::string alias);
  void close();

  // The structural index's state (engine/index.cc).
  std::shared_ptr<void> ext;
  bool skip_index = false;

 private:
  void load(uint32_t recno) const;
  // Reads the record that place() stands on.
  void fetch() const;
  bool session_deleted_on() const;
  // Writes the deletion mark of the current record under a record lock.
  void write_mark(char mark);
  // Writes work as the current record and makes it rec_ (work is left
  // with the record as it was).
  void write_current(std::string& work);
  uint32_t step(uint32_t from, bool forward);
  uint32_t first_visible(bool from_top);

  Session* session_;
  int number_;
  std::unique_ptr<Table> table_;
  std::string alias_;
  // Device and inode of the table's file, taken when it was opened.
  uint64_t file_dev_ = 0, file_ino_ = 0;
  bool file_known_ = false;
  uint32_t recno_ = 0;
  bool eof_ = true, bof_ = true;
  // The current record, read by load() (or fetch() after place()).
  mutable std::string rec_;
  mutable bool unread_ = false;
  std::string blank_;  // the table's blank record
  std::string work_;   // where replace_many makes the new record
  // The record append_blank appended last and rec_serial_ then: while both
  // hold, rec_ is that blank record as the file has it.
  uint32_t blank_recno_ = 0;
  uint64_t blank_serial_ = 0;
  // The table's change_serial() when rec_ was read under the file lock or an
  // exclusive open (0 when not): while it matches, rec_ is the file's record.
  mutable uint64_t rec_serial_ = 0;
  std::function<bool(WorkArea&)> filter_;
  std::string filter_text_;
  std::unique_ptr<Order> order_;
  std::string order_tag_;
  bool in_filter_ = false;
};

struct UseOptions {
  bool exclusive = false;
  bool read_only = false;
  bool again = false;
  bool no_index = false;  // leave the structural index closed (to rebuild it)
  bool damaged_ok = false;  // a table cut short opens with what it holds (OpenOptions)
};

class Session {
 public:
  explicit Session(int id) : id_(id) {}
  int id() const { return id_; }

  // SET DELETED ON/OFF for every work area of the session.
  void set_deleted(bool on) { deleted_on_ = on; }
  bool deleted_on() const { return deleted_on_; }

  // USE file [AGAIN] [EXCLUSIVE] [NOUPDATE] ALIAS alias IN a free area, which
  // becomes current. Throws the engine's errors (1, 3, 15, 24 ...).
  WorkArea& use(const std::string& path, std::string alias = {}, const UseOptions& opt = {});
  // SELECT alias / SELECT n; SELECT 0 selects the lowest free area.
  WorkArea& select(std::string_view alias);
  WorkArea& select(int number);
  WorkArea& select_free();
  WorkArea* find(std::string_view alias);
  bool used(std::string_view alias) { return find(alias) != nullptr; }
  WorkArea& current();
  int current_number() const { return current_; }
  void close(std::string_view alias);
  void close_all();
  // Is the table file open in some area of this session (for USE without AGAIN)?
  WorkArea* find_file(const std::string& path);
  std::vector<WorkArea*> open_areas();

 private:
  WorkArea& area(int number);
  int id_;
  int current_ = 1;
  bool deleted_on_ = false;
  std::map<int, std::unique_ptr<WorkArea>> areas_;
};

// Process-wide data sessions, numbered from 1; session(1) always exists.
Session& session(int id);
void release_session(int id);

}  // namespace xb
