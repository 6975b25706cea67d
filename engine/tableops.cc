#include "engine/tableops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <thread>

#include "engine/error.h"
#include "engine/index.h"
#include "engine/memo_access.h"

namespace xb {

namespace {

bool numeric_type(char t) { return t == 'N' || t == 'F' || t == 'I' || t == 'Y' || t == 'B'; }
bool text_type(char t) { return t == 'C' || t == 'V'; }
bool memo_type(char t) { return t == 'M' || t == 'G' || t == 'W'; }

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}
std::string trim(std::string s) {
  s = rtrim(std::move(s));
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}

// Reads "dd.mm.yyyy", "yyyymmdd" or "yyyy-mm-dd" (with an optional time
// "hh:mm:ss" after a blank or 'T'). Returns false when it is no date.
bool parse_date_text(const std::string& s0, int32_t* jd, int64_t* ms) {
  std::string s = trim(s0);
  int y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0;
  int n = 0;
  const char* c = s.c_str();
  if (std::sscanf(c, "%2d.%2d.%4d%n", &d, &m, &y, &n) == 3 && n >= 8) {
  } else if (std::sscanf(c, "%4d-%2d-%2d%n", &y, &m, &d, &n) == 3 && n == 10) {
  } else if (s.size() >= 8 && std::all_of(s.begin(), s.begin() + 8, [](char ch) { return ch >= '0' && ch <= '9'; })) {
    y = std::stoi(s.substr(0, 4));
    m = std::stoi(s.substr(4, 2));
    d = std::stoi(s.substr(6, 2));
    n = 8;
  } else {
    return false;
  }
  if (!valid_ymd(y, m, d)) return false;
  *jd = julian_from_ymd(y, m, d);
  *ms = 0;
  if (size_t(n) < s.size()) {
    if (std::sscanf(c + n + 1, "%2d:%2d:%2d", &hh, &mi, &ss) >= 2 && hh < 24 && mi < 60 && ss < 60)
      *ms = (int64_t(hh) * 3600 + mi * 60 + ss) * 1000;
  }
  return true;
}


double text_number(const std::string& s0) {
  std::string s = trim(s0);
  for (auto& c : s) if (c == ',') c = '.';
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(v)) return 0;
  return v;
}

}  // namespace

Value convert_for_field(const Value& v, const Field& f) {
  if (v.null) return f.nullable() ? Value::Null(v.type) : Value::Undef();
  char t = f.type;
  switch (v.type) {
    case Type::Char:
      if (text_type(t)) return v;
      if (memo_type(t)) return Value::Char(rtrim(v.str));
      if (numeric_type(t)) return Value::Number(text_number(v.str));
      if (t == 'D' || t == 'T') {
        int32_t jd = 0;
        int64_t ms = 0;
        if (!parse_date_text(v.str, &jd, &ms)) return t == 'D' ? Value::Date(0) : Value::DateTime(0, 0);
        return t == 'D' ? Value::Date(jd) : Value::DateTime(jd, ms);
      }
      if (t == 'L') {
        std::string s = trim(v.str);
        return Value::Logical(!s.empty() && std::strchr("TtYy", s[0]));
      }
      return Value::Undef();
    case Type::Number:
    case Type::Currency:
      if (numeric_type(t)) return v;
      if (text_type(t) || t == 'M') {
        Value n = v;
        std::string s = trim(n.to_display());
        return Value::Char(s);
      }
      if (t == 'L') return Value::Logical(v.as_double() != 0);
      return Value::Undef();
    case Type::Logical:
      if (t == 'L') return v;
      if (text_type(t) || t == 'M') return Value::Char(v.logical() ? "T" : "F");
      if (numeric_type(t)) return Value::Number(v.logical() ? 1 : 0);
      return Value::Undef();
    case Type::Date:
      if (t == 'D' || t == 'T') return v;
      if (text_type(t) || t == 'M') return Value::Char(dmy_date(v.julian()));
      return Value::Undef();
    case Type::DateTime:
      if (t == 'T') return v;
      if (t == 'D') return Value::Date(v.julian());
      if (text_type(t) || t == 'M') {
        if (v.i64 == 0) return Value::Char("");
        int64_t s = (v.i64 % kMsPerDay) / 1000;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s %02d:%02d:%02d", dmy_date(v.julian()).c_str(), int(s / 3600), int(s / 60 % 60), int(s % 60));
        return Value::Char(buf);
      }
      return Value::Undef();
    default:
      return Value::Undef();
  }
}

RecordMapper::RecordMapper(const Table& target, const Table& source) : dst_(target), src_(source) {
  same_cp_ = target.codepage() == source.codepage();
  const auto& df = target.fields();
  for (int i = 0; i < int(df.size()); ++i) {
    int s = source.field_index(df[size_t(i)].name);
    if (s < 0) {
      plain_ = false;
      continue;
    }
    ++shared_;
    const Field& a = source.fields()[size_t(s)];
    const Field& b = df[size_t(i)];
    Op op{kValue, s, i, a.offset, b.offset, a.len, b.len};
    bool nulls = a.null_bit >= 0 || b.null_bit >= 0 || a.varlen_bit >= 0 || b.varlen_bit >= 0;
    if (memo_type(a.type) && memo_type(b.type)) {
      op.kind = kMemo;
      // Text to text in one code page, or binary to binary: the bytes as they are.
      op.raw_memo = a.binary_memo() == b.binary_memo() && (a.binary_memo() || same_cp_);
    } else if (nulls) {
      op.kind = kValue;
    } else if (a.type == b.type && a.len == b.len && a.dec == b.dec && (same_cp_ || !text_type(a.type))) {
      op.kind = kBytes;
    } else if (a.type == 'C' && b.type == 'C' && same_cp_) {
      op.kind = kText;
    } else if ((a.type == 'N' || a.type == 'F') && (b.type == 'N' || b.type == 'F') && a.dec == b.dec) {
      op.kind = kNumText;
    }
    if (op.kind != kBytes || a.offset != b.offset) plain_ = false;
    if (op.kind == kMemo) threadsafe_ = false;
    ops_.push_back(op);
  }
  if (source.record_length() != target.record_length() || source.field_count() != target.field_count()) plain_ = false;
  // Byte copies that continue each other on both sides become one copy.
  std::vector<Op> merged;
  for (const Op& op : ops_) {
    if (!merged.empty() && op.kind == kBytes && merged.back().kind == kBytes &&
        merged.back().src_off + merged.back().src_len == op.src_off &&
        merged.back().dst_off + merged.back().dst_len == op.dst_off) {
      merged.back().src_len += op.src_len;
      merged.back().dst_len += op.dst_len;
      continue;
    }
    merged.push_back(op);
  }
  ops_ = std::move(merged);
  // What the copies do not write starts blank (byte 0, the deletion mark,
  // is set by map itself).
  blank_ = target.blank_record();
  std::vector<char> covered(size_t(target.record_length()), 0);
  covered[0] = 1;
  for (const Op& op : ops_)
    if (op.kind == kBytes || op.kind == kText || op.kind == kNumText)
      std::fill(covered.begin() + op.dst_off, covered.begin() + op.dst_off + op.dst_len, 1);
  for (int i = 0; i < target.record_length();) {
    if (covered[size_t(i)]) { ++i; continue; }
    int j = i;
    while (j < target.record_length() && !covered[size_t(j)]) ++j;
    gaps_.emplace_back(i, j - i);
    i = j;
  }
}

void RecordMapper::map(const char* src, char* dst) {
  dst[0] = src[0] == '*' ? '*' : ' ';
  for (auto [off, len] : gaps_) std::memcpy(dst + off, blank_.data() + off, size_t(len));
  Table& dt = const_cast<Table&>(dst_);
  for (const Op& op : ops_) {
    const char* s = src + op.src_off;
    char* d = dst + op.dst_off;
    switch (op.kind) {
      case kBytes:
        std::memcpy(d, s, size_t(op.src_len));
        break;
      case kText: {
        int n = std::min(op.src_len, op.dst_len);
        std::memcpy(d, s, size_t(n));
        if (op.dst_len > n) std::memset(d + n, ' ', size_t(op.dst_len - n));
        break;
      }
      case kNumText: {
        if (op.dst_len >= op.src_len) {
          std::memset(d, ' ', size_t(op.dst_len - op.src_len));
          std::memcpy(d + (op.dst_len - op.src_len), s, size_t(op.src_len));
        } else {
          int cut = op.src_len - op.dst_len;
          bool fits = true;
          for (int i = 0; i < cut; ++i)
            if (s[i] != ' ') fits = false;
          if (fits) {
            std::memcpy(d, s + cut, size_t(op.dst_len));
          } else {
            // Re-written through its value: blanks, or a number too wide.
            dt.set(dst, op.dst_field, src_.get(src, op.src_field));
          }
        }
        break;
      }
      case kMemo: {
        if (op.raw_memo) {
          std::string raw = src_.memo_raw(src, op.src_field);
          if (!raw.empty()) dt.set_memo_raw(dst, op.dst_field, raw);
        } else {
          std::string text = src_.memo_text(src, op.src_field);
          if (!text.empty()) dt.set_memo(dst, op.dst_field, text);
        }
        break;
      }
      case kValue: {
        Value v = convert_for_field(src_.get(src, op.src_field), dst_.fields()[size_t(op.dst_field)]);
        if (v.type != Type::Undefined || v.null) dt.set(dst, op.dst_field, v);
        break;
      }
    }
  }
}

namespace {

// Appends converted records in chunks; rolls the target back on failure.
class Appender {
 public:
  Appender(Table& target, const Table& source) : t_(target), mapper_(target, source), blank_(target.blank_record()) {
    if (t_.read_only()) throw Error(kErrTableReadOnly, "Cannot update the table: it is read-only: " + t_.path(), t_.path());
    if (!t_.exclusive()) {
      if (!t_.lock_header()) throw Error(kErrFileUnlocked, "File is in use by another user: " + t_.path(), t_.path());
      locked_ = true;
      t_.refresh();
    }
    orig_ = t_.record_count();
    per_chunk_ = std::max<size_t>(1, (1u << 20) / size_t(t_.record_length()));
  }
  ~Appender() {
    if (locked_) t_.unlock_header();
  }

  // Converts n source records at once. Without index hooks the write of one
  // batch overlaps the conversion of the next; the last batch (more false)
  // is written on the caller's thread.
  void add_many(const char* src, size_t src_len, uint32_t n, uint32_t first_recno, bool more) {
    flush_chunk();
    size_t rl = size_t(t_.record_length());
    std::string& out = spare_;
    if (out.size() < size_t(n) * rl) out.resize(size_t(n) * rl);
    auto convert = [&](uint32_t from, uint32_t to) {
      for (uint32_t i = from; i < to; ++i) {
        char* d = out.data() + size_t(i) * rl;
        try {
          mapper_.map(src + size_t(i) * src_len, d);
        } catch (const Error& e) {
          throw Error(e.code(), std::string(e.what()) + " (record " + std::to_string(first_recno + i) + ")", e.file(), e.offset());
        }
      }
    };
    if (mapper_.threadsafe() && n >= 2048) {
      // The second half on a helper thread; its error, if any, wins only
      // when the first half had none.
      uint32_t half = n / 2;
      auto other = std::async(std::launch::async, convert, half, n);
      std::exception_ptr first;
      try {
        convert(0, half);
      } catch (...) {
        first = std::current_exception();
      }
      other.wait();
      if (first) std::rethrow_exception(first);
      other.get();
    } else {
      convert(0, n);
    }
    wait_write();
    if (t_.has_write_hook()) {
      t_.append_raw(out.data(), n);
    } else {
      // The memos of this batch leave the memo file's buffer with their
      // records: the next batch's memos gather behind them meanwhile.
      std::swap(spare_, writing_);
      FptFile::Pending memos = t_.take_pending_memos();
      if (!more) {
        t_.append_taken(writing_.data(), n, memos);
        appended_ += n;
        return;
      }
      pending_ = std::async(std::launch::async, [this, n, memos = std::move(memos)] {
        t_.append_taken(writing_.data(), n, memos);
      });
    }
    appended_ += n;
  }
  void wait_write() {
    if (pending_.valid()) pending_.get();
  }

  void add(const char* src, uint32_t src_recno) {
    size_t rl = size_t(t_.record_length());
    // The chunk grows with the records added, up to per_chunk_ of them.
    if (buf_.size() < (n_ + 1) * rl) buf_.resize(std::min(per_chunk_, std::max<size_t>(64, 2 * n_ + 1)) * rl);
    char* d = buf_.data() + n_ * rl;
    try {
      mapper_.map(src, d);
    } catch (const Error& e) {
      throw Error(e.code(), std::string(e.what()) + " (record " + std::to_string(src_recno) + ")", e.file(), e.offset());
    }
    if (++n_ == per_chunk_) flush_chunk();
  }
  void flush_chunk() {
    if (n_ == 0) return;
    wait_write();
    t_.append_raw(buf_.data(), uint32_t(n_));
    appended_ += uint32_t(n_);
    n_ = 0;
  }
  // The records and the header are written; syncing is the caller's (a
  // rewrite syncs before it renames).
  void finish() {
    flush_chunk();
    wait_write();
    t_.write_header();
  }
  void rollback() noexcept {
    try {
      if (pending_.valid()) pending_.wait();
    } catch (...) {
    }
    try {
      t_.truncate_records(orig_);
      t_.flush();
    } catch (...) {
    }
  }
  uint32_t appended() const { return appended_; }

 private:
  Table& t_;
  RecordMapper mapper_;
  std::string blank_;
  std::string buf_, spare_, writing_;
  std::future<void> pending_;
  size_t per_chunk_ = 1, n_ = 0;
  uint32_t orig_ = 0, appended_ = 0;
  bool locked_ = false;
};

}  // namespace

AppendStats append_from(Table& target, Table& source, const AppendOptions& opt) {
  AppendStats st;
  Appender ap(target, source);
  try {
    source.refresh();
    uint32_t count = source.record_count();
    size_t rl = size_t(source.record_length());
    uint32_t per = uint32_t(std::clamp<size_t>((1u << 20) / rl, 1, std::max<uint32_t>(count, 1)));
    // The next batch is read while this one is converted and the previous
    // one written.
    std::string in(size_t(per) * rl, '\0'), ahead(in.size(), '\0');
    std::future<void> reading;
    auto read_at = [&](uint32_t from, std::string* into) {
      uint32_t n = std::min(per, count - from + 1);
      source.read_records(from, n, into->data());
    };
    // The first batch is read on this thread: a table of one batch starts no
    // helper at all.
    if (count >= 1) reading = std::async(std::launch::deferred, read_at, 1u, &ahead);
    for (uint32_t r = 1; r <= count; r += per) {
      uint32_t n = std::min(per, count - r + 1);
      reading.get();
      std::swap(in, ahead);
      if (r + per <= count && r + per > r) reading = std::async(std::launch::async, read_at, r + per, &ahead);
      st.read += n;
      if (!opt.skip_deleted) {
        ap.add_many(in.data(), rl, n, r, r + per <= count && r + per > r);
        continue;
      }
      for (uint32_t i = 0; i < n; ++i) {
        const char* rec = in.data() + size_t(i) * rl;
        if (Table::is_deleted(rec)) {
          ++st.skipped;
          continue;
        }
        ap.add(rec, r + i);
      }
    }
    ap.finish();
  } catch (...) {
    ap.rollback();
    throw;
  }
  st.appended = ap.appended();
  return st;
}

AppendStats append_from_file(Table& target, const std::string& source_path, const AppendOptions& opt) {
  OpenOptions o;
  o.read_only = true;
  auto src = Table::open(source_path, o);
  if (!opt.where) return append_from(target, *src, opt);
  // A FOR condition needs a work area over the source.
  Session tmp(0);
  tmp.set_deleted(opt.skip_deleted);
  WorkArea& w = tmp.select(1);
  w.attach(std::move(src), "APPENDSRC");
  w.set_filter(opt.where);
  AppendStats st = append_from_area(target, w);
  w.close();
  return st;
}

AppendStats append_from_area(Table& target, WorkArea& source) {
  AppendStats st;
  Table& s = source.table();
  Appender ap(target, s);
  uint32_t saved = source.recno();
  std::unique_ptr<Order> no_order;
  try {
    s.refresh();
    uint32_t count = s.record_count();
    for (uint32_t r = 1; r <= count; ++r) {
      source.position(r);
      ++st.read;
      if (!source.visible(source.record(), r)) {
        ++st.skipped;
        continue;
      }
      ap.add(source.record(), r);
    }
    ap.finish();
  } catch (...) {
    ap.rollback();
    throw;
  }
  if (saved >= 1 && saved <= s.record_count()) source.position(saved);
  else source.set_eof();
  st.appended = ap.appended();
  return st;
}

namespace {

// Appends the records visible in the work area (in its order) to the empty
// table at path and writes it out; returns their number.
uint32_t fill_copy(WorkArea& source, const std::string& path) {
  OpenOptions o;
  o.exclusive = true;
  auto t = Table::open(path, o);
  Appender ap(*t, source.table());
  uint32_t n = 0;
  for (source.go_top(); !source.eof(); source.skip(1)) {
    ap.add(source.record(), source.recno());
    ++n;
  }
  ap.finish();
  t->flush();
  t->close();
  return n;
}

// After a replace_group for path threw: whether the replacement had been
// decided (its intent file is on disk, *decided) and is now finished, as the
// next open would finish it. A failure to finish is left for that open.
bool finished_after_failure(const std::string& path, bool* decided) {
  *decided = io::exists(io::intent_path(path));
  if (!*decided) return false;
  try {
    return io::recover_replace(path);
  } catch (const Error&) {
    return false;
  }
}

// Puts the source back where it stood before a copy.
void restore_position(WorkArea& source, uint32_t saved, bool was_eof) {
  if (!was_eof && saved >= 1 && saved <= source.table().record_count()) source.position(saved);
  else source.go_top();
}

// A copy without memo fields put over a table that had them: the old memo
// file would stay beside a table that names none, which other engines
// refuse to open.
void drop_stale_memo(const std::string& path, const std::vector<FieldSpec>& specs) {
  if (has_memo_fields(specs)) return;
  std::string memo = companion_path(path, memo_extension(path));
  if (io::exists(memo)) io::remove_file(memo);
}

}  // namespace

uint32_t copy_to(WorkArea& source, const std::string& path, const std::vector<std::string>& fields) {
  Table& s = source.table();
  std::vector<FieldSpec> specs = s.structure();
  if (!fields.empty()) {
    std::vector<FieldSpec> sub;
    for (auto& name : fields) {
      int i = s.field_index(name);
      if (i < 0) throw Error(kErrVarNotFound, "Variable '" + name + "' is not found.");
      sub.push_back(specs[size_t(i)]);
    }
    specs = sub;
  }
  // Written under a temporary name and renamed when complete.
  std::string tmp = io::temp_beside(path);
  std::string tmp_memo = companion_path(tmp, "fpt");
  uint32_t saved = source.recno();
  bool was_eof = source.eof();
  uint32_t n = 0;
  try {
    create_table(tmp, specs, s.codepage());
    n = fill_copy(source, tmp);
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.emplace_back(tmp, path);
    if (has_memo_fields(specs)) pairs.emplace_back(tmp_memo, companion_path(path, memo_extension(path)));
    io::replace_group(pairs);
  } catch (...) {
    bool decided = false;
    if (!finished_after_failure(path, &decided)) {
      // Once the replacement was decided, removing the files written aside
      // would leave the new table without its memo file.
      if (!decided) {
        io::remove_file(tmp);
        io::remove_file(tmp_memo);
      }
      throw;
    }
  }
  drop_stale_memo(path, specs);
  restore_position(source, saved, was_eof);
  return n;
}

namespace {

// Writes the table's header and the chosen records to a new file beside it,
// then puts it (and its index built aside) in place and reopens it.
uint32_t rewrite(WorkArea& area, bool keep_records) {
  Table& t = area.table();
  if (!t.exclusive()) throw Error(kErrExclusiveRequired, "File must be opened exclusively: " + t.path(), t.path());
  if (t.read_only()) throw Error(kErrTableReadOnly, "Cannot update the table: it is read-only: " + t.path(), t.path());
  std::string path = t.path();
  std::string alias = area.alias();
  std::string tmp = io::temp_beside(path);
  std::string memo_path = t.has_memo_file() ? t.memo_file()->fpt.path() : std::string();
  // Headers that lag are written first: the new table shares the memo file,
  // and closing the old one afterwards must have nothing left to write.
  t.write_header();
  uint32_t kept = 0;
  std::unique_ptr<Table> fresh;
  std::vector<std::pair<std::string, std::string>> pairs;
  try {
    {
      std::string header(size_t(t.header_length()), '\0');
      t.file().read_exact(0, header.data(), header.size());
      io::File out = io::File::create(tmp);
      out.write_at(0, header.data(), header.size());
      size_t rl = size_t(t.record_length());
      int64_t pos = t.header_length();
      if (keep_records) {
        uint32_t count = t.record_count();
        uint32_t per = uint32_t(std::clamp<size_t>((1u << 20) / rl, 1, std::max<uint32_t>(count, 1)));
        std::string in(size_t(per) * rl, '\0'), outbuf;
        outbuf.reserve(in.size());
        for (uint32_t r = 1; r <= count; r += per) {
          uint32_t n = std::min(per, count - r + 1);
          t.read_records(r, n, in.data());
          outbuf.clear();
          for (uint32_t i = 0; i < n; ++i) {
            const char* rec = in.data() + size_t(i) * rl;
            if (Table::is_deleted(rec)) continue;
            outbuf.append(rec, rl);
            ++kept;
          }
          out.write_at(pos, outbuf.data(), outbuf.size());
          pos += int64_t(outbuf.size());
        }
      }
      char eof = '\x1A';
      out.write_at(pos, &eof, 1);
      unsigned char cnt[4] = {uint8_t(kept), uint8_t(kept >> 8), uint8_t(kept >> 16), uint8_t(kept >> 24)};
      out.write_at(4, cnt, 4);
      out.sync();
    }
    // Held exclusive from before the rename, so no other open slips in.
    OpenOptions o;
    o.exclusive = true;
    o.memo_path = memo_path;
    fresh = Table::open(tmp, o);
    pairs.emplace_back(tmp, path);
    auto index = write_index_aside(area, *fresh);
    pairs.insert(pairs.end(), index.begin(), index.end());
    io::replace_group(pairs);
  } catch (...) {
    bool decided = false;
    if (!(fresh && finished_after_failure(path, &decided))) {
      fresh.reset();
      if (decided) {
        // Left for the next open (removing the files written aside would
        // let it put a new index beside the old table); the old file may
        // already be gone, so the area must not go on writing to it.
        area.close();
      } else {
        io::remove_file(tmp);
        for (size_t i = 1; i < pairs.size(); ++i)
          if (!pairs[i].first.empty()) io::remove_file(pairs[i].first);
      }
      throw;
    }
  }
  fresh->set_path(path);
  area.close();
  area.attach(std::move(fresh), alias);
  return kept;
}

}  // namespace

uint32_t pack(WorkArea& area) { return rewrite(area, true); }

void zap(WorkArea& area) { rewrite(area, false); }

}  // namespace xb
