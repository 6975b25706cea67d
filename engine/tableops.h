// Whole-table operations: copy, pack, zap and append by field name.
//
// Threads: append_from reads the next batch of source records on a helper
// thread (which owns that batch's buffer and only reads the source table
// file), converts a batch without memos in two halves on two threads (each
// owns its half of the output buffer; the converter is then read-only), and
// writes a converted batch on a helper thread while the caller's thread
// converts the next (Table::append_taken: the helper owns the batch, its
// taken memo bytes and the target's record count; the caller's thread owns
// the target's memo file). The first batch is read and the last written on
// the caller's thread, so a table of one batch starts no helper. Every helper
// is joined before the call returns or throws. The tables themselves are still used by one caller at a time.
//
// Every rewrite of a table file is made aside, synced and put in place of the
// old files in one step (io::replace_group), so a crash leaves either the
// old table with all its records or the new one.
//
// Append by field name converts between differing fields by these rules:
//   same type         C: text cut or padded with blanks to the width;
//                     N/F: the number re-written with the target's decimals
//                     (rounded half away from zero);
//                     D L T I Y B: copied.
//   N F I Y B <-> N F I Y B: the number converted; I rounds to a whole number.
//   N F I Y B -> C    the number as text (its source decimals), left-aligned;
//   C -> N F I Y B    the text read as a number (decimal point or comma);
//                     text that is not a number gives 0.
//   D -> C            dd.mm.yyyy; C -> D: dd.mm.yyyy, yyyymmdd or
//                     yyyy-mm-dd, anything else the empty date.
//   T -> D            the date part; D -> T: midnight of the day.
//   T -> C            dd.mm.yyyy hh:mm:ss; C -> T as C -> D plus a time.
//   L -> C            "T"/"F"; C -> L: T t Y y (after blanks) is true.
//   L <-> N           1/0 and non-zero.
//   M <-> C           the text, cut to the width when it goes into C.
//   anything else     the target field stays blank.
// A number that does not fit its target field (width, or the range of I) is
// never cut or starred: the append fails with Error 39 naming the record and
// field, and the target is rolled back to the records it had before.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/session.h"

namespace xb {

struct AppendStats {
  uint32_t read = 0;      // source records looked at
  uint32_t appended = 0;  // records added to the target
  uint32_t skipped = 0;   // source records not taken (deleted, filtered)
};

struct AppendOptions {
  bool skip_deleted = false;  // SET DELETED ON: records marked deleted are not taken
  // Optional condition over the source work area (FOR clause).
  std::function<bool(WorkArea&)> where;
};

// APPEND FROM: appends the records of the source table to the target by
// field name. The target must be writable; the source is only read.
AppendStats append_from(Table& target, Table& source, const AppendOptions& opt = {});
// APPEND FROM a table file (opened read-only for the append).
AppendStats append_from_file(Table& target, const std::string& source_path, const AppendOptions& opt = {});
// APPEND FROM an open work area, honouring its session's deleted mark and its
// filter; records are taken in physical order.
AppendStats append_from_area(Table& target, WorkArea& source);

// COPY TO: writes the records visible in the work area (in its current
// order) to a new table of the same structure, or of the named fields only.
uint32_t copy_to(WorkArea& source, const std::string& path, const std::vector<std::string>& fields = {});

// PACK: removes the records marked deleted. Needs an exclusive open. The
// memo file is kept as it is (blocks of removed records stay unused).
// Returns the number of records left. The work area is repositioned at top.
uint32_t pack(WorkArea& area);
// ZAP: removes every record. Needs an exclusive open.
void zap(WorkArea& area);

// The record converter used by append_from: built once for a pair of
// structures, then applied to record buffers.
class RecordMapper {
 public:
  RecordMapper(const Table& target, const Table& source);
  // Converts src (a source record) into dst (a target record buffer; what
  // no source field fills is set blank). Memo texts are copied through
  // the target's memo file. Throws Error 39 for a number that does not fit.
  void map(const char* src, char* dst);
  // Fields that the two structures share by name.
  int shared_fields() const { return shared_; }
  // True when every shared field is copied byte for byte.
  bool plain() const { return plain_; }
  // True when map() may run on several threads at once (no memo copies).
  bool threadsafe() const { return threadsafe_; }

 private:
  enum Kind { kBytes, kText, kNumText, kValue, kMemo };
  struct Op {
    Kind kind;
    int src_field, dst_field;
    int src_off, dst_off, src_len, dst_len;
    bool raw_memo = false;  // kMemo: the stored bytes are copied as they are
  };
  const Table& dst_;
  const Table& src_;
  std::vector<Op> ops_;
  std::vector<std::pair<int, int>> gaps_;  // blank ranges of the target record
  std::string blank_;
  int shared_ = 0;
  bool plain_ = true;
  bool same_cp_ = true;
  bool threadsafe_ = true;
};

// Converts a value to a field's type by the rules above; throws 39 when a
// number does not fit.
Value convert_for_field(const Value& v, const Field& f);

}  // namespace xb
