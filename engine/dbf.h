// DBF table files of the xBase family.
//
// A Table is one open table file: its header, field descriptors, record I/O,
// its memo file and (through its write hook) its structural index. It reads
// the 0x30/0x31/0x32 forms with their 263-byte backlink and the older 0x03,
// 0x83, 0xF5 and 0xFB forms, and writes the 0x30 form. Text is converted
// between the table's code page and UTF-8 at this boundary.
//
// A Table is used by one thread at a time, with one hand-over for bulk
// appends: append_taken() may run on a second thread while the owner
// converts the next records and appends their memos. That thread then owns
// the record count, the header state and the table file's writes; the owner
// owns the memo file (its pending buffer and pointers) and must not touch
// the table otherwise until the append_taken() call has returned.
// Several Tables (in this or other
// processes) may have the same file open shared; they exclude each other by
// the byte-range locks of lock_record / lock_header / lock_file. See
// engine/doc/dbf.md for the byte layout.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fileio.h"
#include "engine/fpt.h"
#include "engine/value.h"

namespace xb {

class MemoFile;

// One field of a structure list, as given to create().
struct FieldSpec {
  std::string name;  // up to 10 characters, stored in capitals
  char type = 'C';   // C N F L D T I M Y B G V Q W
  int len = 0;       // width in bytes; fixed for D T I M Y B G (filled in)
  int dec = 0;
  bool nullable = false;
  bool binary = false;

  bool is_memo() const { return type == 'M' || type == 'G' || type == 'W'; }
};

// Whether a structure list has a memo field (and so a memo file).
bool has_memo_fields(const std::vector<FieldSpec>& specs);

struct Field {
  std::string name;  // in capitals
  char type = 'C';
  int len = 0;
  int dec = 0;
  uint8_t flags = 0;  // 0x01 system, 0x02 nullable, 0x04 binary, 0x0C autoincrement
  int offset = 0;     // offset in the record, after the deletion byte at 0
  int null_bit = -1;  // bit in _NullFlags for .NULL., -1 when not nullable
  int varlen_bit = -1;  // bit in _NullFlags telling a V/Q field is shorter than its width
  uint32_t autoinc_next = 0;
  uint8_t autoinc_step = 0;
  // How Table::set writes the usual values of the field in place (set at
  // the open; 0: every value goes the general way).
  uint8_t put = 0;

  bool system() const { return flags & 0x01; }
  bool nullable() const { return flags & 0x02; }
  bool is_memo() const { return type == 'M' || type == 'G' || type == 'W'; }
  // A memo field whose bytes are not text in the table's code page.
  bool binary_memo() const { return type != 'M' || (flags & 0x04); }
};

// Fills in the fixed widths of a structure list and checks names, types and widths.
// Throws Error 10 for a structure the format cannot hold.
void normalise_specs(std::vector<FieldSpec>& specs);

struct OpenOptions {
  bool exclusive = false;
  bool read_only = false;
  std::string memo_path;  // the memo file when it is not the table's companion
  // Opens a table whose file holds fewer records than its header counts
  // with the records that are there (to show them); else that is Error 2091.
  bool damaged_ok = false;
};

// Creates a new empty 0x30 table (and an empty memo file when a memo field is
// there); replaces an existing file. Written aside and renamed over; a name
// of this process's own from io::temp_beside is written in place and not
// synced (the caller flushes the table before it renames it into place).
void create_table(const std::string& path, std::vector<FieldSpec> specs, int codepage = 1250);
// The bytes of the file create_table writes (its header and end mark).
std::string table_image(std::vector<FieldSpec> specs, int codepage = 1250);

// Path of the companion file (memo .fpt/.dbt, index .cdx) of a table file,
// found without regard to letter case; when there is none, the table's stem
// with the lower-case extension.
std::string companion_path(const std::string& table_path, std::string_view ext);
// The companion file of that extension when there is one, else "".
std::string existing_companion(const std::string& table_path, std::string_view ext);

// Extension of the FPT memo file that goes with a table file: "fpt", or by
// the family's naming rule for its layout and catalogue tables "frt" (.frx),
// "lbt" (.lbx), "sct" (.scx), "vct" (.vcx), "mnt" (.mnx), "pjt" (.pjx) and
// "dct" (.dbc); the table's extension compared without case.
std::string_view memo_extension(const std::string& table_path);

// The files of a table, each found beside it without regard to case; "" for
// one that is not there.
struct TableFiles {
  std::string table;  // the table file
  std::string memo;   // its memo file, named by memo_extension
  std::string dbt;    // a memo file of the older form
  std::string index;  // its structural index (.cdx)
  // The files that are there, the table file first.
  std::vector<std::string> present() const;
};
TableFiles table_files(const std::string& table_path);
// Removes every file of the table that is there.
void remove_table_files(const std::string& table_path);
// What io::replace_group takes to put a table written aside in place of
// target with all its files: each file of the new table over the old one's
// (or its name beside target), and the old table's companions that the new
// one lacks removed in the same step.
std::vector<std::pair<std::string, std::string>> replace_table_pairs(const std::string& aside, const std::string& target);

class Table {
 public:
  static std::unique_ptr<Table> open(const std::string& path, const OpenOptions& opt = {});
  // The table a file of these bytes at path would be (as table_image makes
  // them), without a file: its fields and layout, for expressions over its
  // records and an index of none. Reads and writes of records are errors.
  static std::unique_ptr<Table> describe(const std::string& path, std::string_view image);
  ~Table();

  const std::string& path() const { return path_; }
  const std::string& alias_hint() const { return stem_; }
  uint8_t version() const { return version_; }
  int codepage() const { return codepage_; }
  uint8_t table_flags() const { return table_flags_; }
  bool exclusive() const { return exclusive_; }
  bool read_only() const { return read_only_; }

  // Visible fields (without system fields such as _NullFlags).
  const std::vector<Field>& fields() const { return fields_; }
  int field_count() const { return int(fields_.size()); }
  // Index of a field by name without regard to case, -1 when not there.
  int field_index(std::string_view name) const;
  std::vector<FieldSpec> structure() const;
  int record_length() const { return record_len_; }
  int header_length() const { return header_len_; }

  // Record count as this open last read it. refresh() re-reads the header
  // (for shared opens that see other writers). Appends settle the count in
  // the header when the lock they were made under goes (the header or file
  // lock, or the one an append takes for itself), at flush() and close();
  // until then the count on disk lags. Records past the header's count
  // (left by a process that ended before it settled them) are counted from
  // the file by open() and refresh().
  uint32_t record_count() const { return count_; }
  void refresh();
  // The record count the header gave at the open; above record_count() only
  // for a damaged table opened with damaged_ok.
  uint32_t header_count() const { return header_count_; }

  // --- Record buffers: record_length() bytes, byte 0 the deletion mark.
  std::string blank_record() const;
  // Reads record recno (1-based) into buf. Throws Error 5 out of range.
  void read_record(uint32_t recno, char* buf) const;
  // Writes the record bytes and keeps the indexes current.
  void write_record(uint32_t recno, const char* buf);
  // The same with the record as it stands in the file, which the caller has
  // just read under the lock that covers the write (or holds exclusively),
  // so that it need not be read again for the indexes; null reads it.
  void write_record(uint32_t recno, const char* buf, const char* old);
  // Writes n consecutive records from recno in one go, old holding them as
  // they stand in the file (read under the lock that covers the write; null
  // reads them). When anything fails, the records and the indexes are put
  // back as they were where they can be.
  void write_records(uint32_t recno, uint32_t n, const char* buf, const char* old);
  // Appends the record; returns its number.
  uint32_t append_record(const char* buf);

  static bool is_deleted(const char* buf) { return buf[0] == '*'; }

  // --- Field values of a record buffer.
  Value get(const char* buf, int field) const;
  // Sets a value; converts between compatible types as replace does. Throws
  // Error 9 for a type mismatch, 39 for a number that does not fit.
  void set(char* buf, int field, const Value& v);
  // set() of each field number and value in turn.
  void set_all(char* buf, const std::vector<std::pair<int, Value>>& values);
  bool is_null(const char* buf, int field) const;
  void set_null(char* buf, int field, bool null);

  // Memo text of a record (UTF-8, or raw bytes for binary memo fields).
  std::string memo_text(const char* buf, int field) const;
  // Stores a new memo text for the field into the memo file and the buffer.
  void set_memo(char* buf, int field, std::string_view text);
  // The memo's bytes as stored (in the table's code page), and their store.
  std::string memo_raw(const char* buf, int field) const;
  void set_memo_raw(char* buf, int field, std::string_view raw);
  bool has_memo_file() const { return memo_ != nullptr; }
  MemoFile* memo_file() const { return memo_.get(); }

  // --- Locks (shared opens). Exclusive opens need none and always succeed.
  bool lock_record(uint32_t recno);
  void unlock_record(uint32_t recno);
  bool lock_header();
  void unlock_header();
  bool lock_file();
  void unlock_file();
  void unlock_all();
  bool record_locked(uint32_t recno) const;
  bool file_locked() const { return file_locked_; }
  // Changes whenever the file lock is taken or let go: what was read under
  // the file lock is current while the file lock and this number stay.
  uint64_t lock_epoch() const { return lock_epoch_; }
  // Changes at every write through this open and with lock_epoch(): a
  // record read when it had a value is still what the file holds while the
  // value stays and the file is locked or opened exclusively.
  uint64_t change_serial() const { return change_serial_; }

  // Sets or clears the header flag saying a structural index goes with it.
  void set_structural_index(bool on);
  // A table of the 0x30 family whose header flag names no structural index:
  // none goes with it.
  bool header_names_no_index() const { return version_ >= 0x30 && version_ <= 0x32 && !(table_flags_ & 0x01); }
  // Writes a new header (record count, date) to the file and syncs it.
  void flush();
  // The same with the syncs through File::sync_later: for a table written
  // in place, whose data nothing waits on until the batch ends.
  void flush_later();
  // Writes the header and the end mark without syncing (the caller syncs
  // before anything depends on the data being on disk).
  void write_header();
  void close();

  // Hook for the index layer: called before a record write or append with
  // the old record (null for an append) and the new one (a throw stops the
  // write; a write that fails calls it again with the two swapped), after
  // each record of append_raw, and for each record that truncate_records()
  // removes with the old record and null.
  using WriteHook = std::function<void(uint32_t recno, const char* old_rec, const char* new_rec)>;
  void set_write_hook(WriteHook hook) { write_hook_ = std::move(hook); }
  bool has_write_hook() const { return bool(write_hook_); }
  // After the file was renamed into place under another name.
  void set_path(const std::string& path) { path_ = path; }

  // Raw access for whole-table operations (copy, pack, append).
  const io::File& file() const {
    // The file as long as what it holds, for copies and size checks.
    if (file_.has_window()) const_cast<io::File&>(file_).close_window();
    return file_;
  }
  // Reads n records starting at recno into buf (n * record_length() bytes).
  void read_records(uint32_t recno, uint32_t n, char* buf) const;
  // Appends n raw records (the index hook is called for each) and updates
  // the count in memory; flush() writes the header.
  void append_raw(const char* buf, uint32_t n);
  // The memos gathered in memory, taken out of the memo file for records
  // that append_taken() writes (empty without a memo file).
  FptFile::Pending take_pending_memos();
  // append_raw for records whose memos were taken with take_pending_memos():
  // writes those memos, then the records. May run on another thread than
  // the owner's (see above). REQUIRES: no index hook.
  void append_taken(const char* buf, uint32_t n, const FptFile::Pending& memos);
  // Sets the record count (for rolling back appends) and truncates the file.
  void truncate_records(uint32_t n);
  // Converts code-page bytes of a text field to UTF-8 and back.
  std::string decode(std::string_view bytes) const;
  std::string encode(std::string_view utf8) const;

 private:
  Table() = default;
  // From the file, or from image when it is not empty.
  void read_header(bool damaged_ok, std::string_view image = {});
  int64_t record_offset(uint32_t recno) const { return header_len_ + int64_t(recno - 1) * record_len_; }
  void write_header_count();
  // Before a shared open's lock goes: the header's count of the appends.
  void settle_count();
  // Counts the records written past the header's count (up to avail);
  // settle: the header is to be written with the new count.
  void count_unsettled(uint32_t avail, bool settle);
  // refresh() for an open that holds (locked) the header or file lock.
  void reread_count(bool locked);
  // Memos gathered in memory go to the file before a record points to them.
  void write_pending_memos();
  // The record part of append_raw.
  void append_records(const char* buf, uint32_t n);
  // set() of every value and field.
  [[gnu::noinline]] void set_value(char* buf, int field, const Value& v);

  std::string path_, stem_;
  io::File file_;
  std::unique_ptr<MemoFile> memo_;
  bool memo_dbt_ = false;  // memo pointers as 10 ASCII digits
  uint8_t version_ = 0x30;
  uint8_t table_flags_ = 0;
  int codepage_ = 1250;
  uint8_t cp_mark_ = 0;
  int header_len_ = 0, record_len_ = 0;
  uint32_t count_ = 0, header_count_ = 0;
  std::vector<Field> fields_;
  int nullflags_offset_ = -1, nullflags_len_ = 0;
  bool exclusive_ = false, read_only_ = false;
  bool dirty_header_ = false;
  bool header_locked_ = false, file_locked_ = false;
  uint64_t lock_epoch_ = 1, change_serial_ = 1;
  std::vector<uint32_t> locked_records_;
  WriteHook write_hook_;
};

// Lock offsets shared by every process of ours (engine/doc/dbf.md).
constexpr int64_t kLockOpenByte = 0x9000000000LL;  // beyond the file-lock range
constexpr int64_t kLockHeaderByte = 0x7FFF000000LL;
constexpr int64_t kLockFileLen = 0x100000001LL;  // header byte and every record byte

// The records of a table in physical order, for one pass over an exclusive
// open that nothing writes meanwhile: straight from the file's pages where
// the file can be mapped, else read in chunks.
class RecordScan {
 public:
  explicit RecordScan(const Table& t);
  // Records first .. first + n - 1 (n at most chunk()); valid until the next call.
  const char* records(uint32_t first, uint32_t n);
  uint32_t chunk() const { return per_; }

 private:
  const Table& t_;
  io::Mapping map_;
  std::string buf_;
  uint32_t per_ = 1;
};

// For a pass over records one after another: the record about 4 KB ahead
// (its first KB) is asked for early, since a pass that reads a few fields
// of each record waits on memory otherwise.
struct ReadAhead {
  explicit ReadAhead(size_t record_length)
      : records(uint32_t(std::clamp<size_t>(4096 / std::max<size_t>(record_length, 1), 2, 32))),
        step(record_length * records),
        bytes(std::min<size_t>(record_length, 1024)) {}
  // rec: the record being read; the one `records` after it is asked for.
  void ask(const char* rec) const {
    for (size_t off = 0; off < bytes; off += 64) __builtin_prefetch(rec + step + off);
  }
  uint32_t records;
  size_t step, bytes;
};

// Calls fn(rec, recno) for every record of the table in physical order
// (through a RecordScan); records marked deleted are passed over when
// hide_deleted.
template <class Fn>
void scan_records(const Table& t, bool hide_deleted, Fn fn) {
  const size_t rl = size_t(t.record_length());
  const uint32_t count = t.record_count();
  RecordScan records(t);
  const uint32_t per = records.chunk();
  const ReadAhead ahead(rl);
  for (uint32_t r = 1; r <= count; r += per) {
    const uint32_t n = std::min(per, count - r + 1);
    const char* buf = records.records(r, n);
    for (uint32_t k = 0; k < n; ++k) {
      const char* rec = buf + size_t(k) * rl;
      if (k + ahead.records < n) ahead.ask(rec);
      if (hide_deleted && Table::is_deleted(rec)) continue;
      fn(rec, r + k);
    }
  }
}

}  // namespace xb
