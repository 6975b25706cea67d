#include "engine/dbf.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include <sys/stat.h>

#include "engine/ascii.h"
#include "engine/bytes.h"
#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/memo_access.h"
#include "engine/paths.h"

namespace xb {

namespace {

uint16_t rd16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t rd32(const unsigned char* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void wr16(unsigned char* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void wr32(unsigned char* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

bool known_version(uint8_t v) {
  switch (v) {
    case 0x02: case 0x03: case 0x30: case 0x31: case 0x32: case 0x83: case 0x8B:
    case 0xF5: case 0xFB: case 0x43: case 0x63: case 0xCB: case 0xE5: return true;
  }
  return false;
}

bool vfp_family(uint8_t v) { return v == 0x30 || v == 0x31 || v == 0x32; }

bool known_type(char t) { return std::strchr("CNFLDTIMYBGVQW0P", t) != nullptr && t != 0; }

// Bytes the reader takes from a field of a fixed-width binary type.
int min_width(char t) {
  switch (t) {
    case 'D': case 'T': case 'Y': case 'B': return 8;
    case 'I': return 4;
    default: return 1;
  }
}

std::string upper_ascii(std::string_view s) { return ascii_upper(s); }
bool iequal(std::string_view a, std::string_view b) { return ascii_iequal(a, b); }

// Parses the text of an N/F field: blanks give 0.
double parse_number(const char* p, int n) {
  int i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
  if (i == n) return 0;
  bool neg = false;
  if (p[i] == '-' || p[i] == '+') { neg = p[i] == '-'; ++i; }
  int64_t mant = 0;
  int digits = 0, frac = 0;
  bool dot = false, ok = true;
  for (; i < n; ++i) {
    char c = p[i];
    if (c >= '0' && c <= '9') {
      if (digits < 18) { mant = mant * 10 + (c - '0'); ++digits; if (dot) ++frac; }
      else if (!dot) { ok = false; break; }
    } else if ((c == '.' || c == ',') && !dot) {
      dot = true;
    } else if (c == ' ' || c == '\0') {
      break;
    } else {
      ok = false;
      break;
    }
  }
  if (!ok) {
    std::string s(p, size_t(n));
    for (auto& c : s) if (c == ',') c = '.';
    return std::strtod(s.c_str(), nullptr);
  }
  static const double p10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  double v = double(mant) / p10[frac];
  return neg ? -v : v;
}

// The ways Table::set writes a field's usual values in place (Field::put).
enum : uint8_t { kPutGeneral = 0, kPutNumber, kPutText, kPutBinaryText, kPutDate };
constexpr int kFixedMax = 32;

// The way for a field: numbers of a width and decimals that fixed notation
// made from integers covers, text, dates; nothing for a field with a null
// flag.
uint8_t put_kind(const Field& f) {
  if (f.null_bit >= 0) return kPutGeneral;
  switch (f.type) {
    case 'N': case 'F': return f.len <= kFixedMax && f.dec >= 0 && f.dec <= 18 ? kPutNumber : kPutGeneral;
    case 'C': return (f.flags & 0x04) ? kPutBinaryText : kPutText;
    case 'D': return kPutDate;
    default: return kPutGeneral;
  }
}
}  // namespace

void normalise_specs(std::vector<FieldSpec>& specs) {
  if (specs.empty()) throw Error(kErrSyntax, "A table needs at least one field");
  if (specs.size() > 254) throw Error(kErrSyntax, "Too many fields");
  for (size_t i = 0; i < specs.size(); ++i) {
    auto& s = specs[i];
    s.name = upper_ascii(s.name);
    if (s.name.empty() || s.name.size() > 10) throw Error(kErrSyntax, "Invalid field name: " + s.name);
    for (size_t j = 0; j < i; ++j)
      if (specs[j].name == s.name) throw Error(kErrSyntax, "Field name is duplicated: " + s.name);
    s.type = char(std::toupper(static_cast<unsigned char>(s.type)));
    switch (s.type) {
      case 'D': case 'T': case 'B': case 'Y': s.len = 8; break;
      case 'I': case 'M': case 'G': case 'W': s.len = 4; break;
      case 'L': s.len = 1; break;
      case 'C': if (s.len < 1 || s.len > 254) throw Error(kErrSyntax, "Invalid width of " + s.name); break;
      case 'N': case 'F':
        if (s.len < 1 || s.len > 20) throw Error(kErrSyntax, "Invalid width of " + s.name);
        if (s.dec < 0 || (s.dec > 0 && s.dec > s.len - 2)) throw Error(kErrSyntax, "Invalid decimals of " + s.name);
        break;
      case 'V': case 'Q': if (s.len < 1 || s.len > 254) throw Error(kErrSyntax, "Invalid width of " + s.name); break;
      default: throw Error(kErrSyntax, std::string("Invalid field type ") + s.type + " of " + s.name);
    }
    if (s.type != 'N' && s.type != 'F' && s.type != 'B' && s.type != 'Y') s.dec = 0;
    if (s.type == 'Y') s.dec = 4;
  }
}

namespace {
// Tables this process has just created, as their files then stood: until
// one is written again (its times change) or given an index (then it drops
// out), no structural index goes with it and none is looked for.
struct FileStamp {
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtime = 0, ctime = 0;
  bool operator==(const FileStamp&) const = default;
};

bool stamp_of(const std::string& path, FileStamp& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out = {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
         int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
         int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
  return true;
}

struct Unindexed {
  std::mutex mu;
  std::unordered_map<std::string, FileStamp> of;
};

Unindexed& unindexed() {
  static Unindexed u;
  return u;
}

void note_created(const std::string& path) {
  FileStamp st;
  const bool ok = stamp_of(path, st);
  Unindexed& u = unindexed();
  std::lock_guard lock(u.mu);
  if (!ok) {
    u.of.erase(path);
    return;
  }
  if (u.of.size() >= 4096) u.of.clear();
  u.of[path] = st;
}

void forget_created(const std::string& path) {
  Unindexed& u = unindexed();
  std::lock_guard lock(u.mu);
  u.of.erase(path);
}

// The table at path is one this process created and nothing has written since.
bool known_unindexed(const std::string& path) {
  FileStamp known;
  {
    Unindexed& u = unindexed();
    std::lock_guard lock(u.mu);
    auto it = u.of.find(path);
    if (it == u.of.end()) return false;
    known = it->second;
  }
  FileStamp now;
  return stamp_of(path, now) && now == known;
}

// Whether a companion of table_path is looked for on disk. The companions of
// a file this process writes aside take the names it gives them, and a
// table it has just created has no index yet: nothing to look up.
bool companion_looked_up(const std::string& table_path, std::string_view ext) {
  const bool index = ext == "cdx" || ext == ".cdx";
  return !io::is_own_temp(table_path) && !(index && known_unindexed(table_path));
}

// The name a companion takes when none is found: the table's stem with the
// lower-case extension.
std::string stem_companion(const std::string& table_path, std::string_view ext) {
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  std::string name = std::string(paths::native_stem(table_path)) + ".";
  for (char c : ext) name += char(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view dir = paths::native_folder(table_path);
  if (dir.empty()) return name;
  return std::string(dir) + (dir.back() == '/' ? "" : "/") + name;
}
}  // namespace

std::string companion_path(const std::string& table_path, std::string_view ext) {
  if (companion_looked_up(table_path, ext)) {
    std::string found = paths::find_companion(table_path, ext);
    if (!found.empty()) return found;
  }
  return stem_companion(table_path, ext);
}

std::string existing_companion(const std::string& table_path, std::string_view ext) {
  if (companion_looked_up(table_path, ext)) return paths::find_companion(table_path, ext);
  std::string p = stem_companion(table_path, ext);
  return io::exists(p) ? p : std::string();
}

std::string_view memo_extension(const std::string& table_path) {
  static constexpr std::pair<std::string_view, std::string_view> kRule[] = {
      {".frx", "frt"}, {".lbx", "lbt"}, {".scx", "sct"}, {".vcx", "vct"},
      {".mnx", "mnt"}, {".pjx", "pjt"}, {".dbc", "dct"}};
  std::string ext(paths::native_ext(table_path));
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [table, memo] : kRule)
    if (ext == table) return memo;
  return "fpt";
}

std::vector<std::string> TableFiles::present() const {
  std::vector<std::string> r;
  for (const std::string* f : {&table, &memo, &dbt, &index})
    if (!f->empty()) r.push_back(*f);
  return r;
}

TableFiles table_files(const std::string& table_path) {
  TableFiles f;
  if (io::exists(table_path)) f.table = table_path;
  f.memo = paths::find_companion(table_path, memo_extension(table_path));
  f.dbt = paths::find_companion(table_path, "dbt");
  f.index = paths::find_companion(table_path, "cdx");
  return f;
}

void remove_table_files(const std::string& table_path) {
  TableFiles f = table_files(table_path);
  for (const std::string* c : {&f.memo, &f.dbt, &f.index})
    if (!c->empty()) io::remove_file(*c);
  io::remove_file(table_path);
}

std::vector<std::pair<std::string, std::string>> replace_table_pairs(const std::string& aside, const std::string& target) {
  const TableFiles fresh = table_files(aside), old = table_files(target);
  std::vector<std::pair<std::string, std::string>> pairs{{aside, target}};
  const auto put = [&](const std::string& made, const std::string& was, std::string_view ext) {
    if (!made.empty()) pairs.emplace_back(made, was.empty() ? companion_path(target, ext) : was);
    else if (!was.empty()) pairs.emplace_back("", was);
  };
  put(fresh.memo, old.memo, memo_extension(target));
  put(fresh.index, old.index, "cdx");
  put(fresh.dbt, old.dbt, "dbt");
  return pairs;
}

bool has_memo_fields(const std::vector<FieldSpec>& specs) {
  return std::any_of(specs.begin(), specs.end(), [](const FieldSpec& f) { return f.is_memo(); });
}

std::string table_image(std::vector<FieldSpec> specs, int codepage) {
  normalise_specs(specs);
  bool memo = false, nulls = false;
  int nullbits = 0;
  for (auto& s : specs) {
    if (s.is_memo()) memo = true;
    if (s.nullable) { nulls = true; ++nullbits; }
    if (s.type == 'V' || s.type == 'Q') { nulls = true; ++nullbits; }
  }
  size_t nfields = specs.size() + (nulls ? 1 : 0);
  size_t header_len = 32 + 32 * nfields + 1 + 263;
  std::string h(header_len, '\0');
  auto* u = reinterpret_cast<unsigned char*>(h.data());
  u[0] = 0x30;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  u[1] = uint8_t(tm.tm_year % 100 + (tm.tm_year >= 100 ? 0 : 0));
  u[1] = uint8_t(tm.tm_year);  // years since 1900, as the family writes
  u[2] = uint8_t(tm.tm_mon + 1);
  u[3] = uint8_t(tm.tm_mday);
  wr32(u + 4, 0);
  wr16(u + 8, uint16_t(header_len));
  int offset = 1;
  for (auto& s : specs) offset += s.len;
  int null_len = nulls ? (nullbits + 7) / 8 : 0;
  wr16(u + 10, uint16_t(offset + null_len));
  u[28] = memo ? 0x02 : 0x00;
  u[29] = mark_from_codepage(codepage);
  int off = 1;
  size_t pos = 32;
  auto put = [&](const std::string& name, char type, int len, int dec, uint8_t flags) {
    std::memcpy(u + pos, name.data(), std::min<size_t>(name.size(), 10));
    u[pos + 11] = uint8_t(type);
    wr32(u + pos + 12, uint32_t(off));
    u[pos + 16] = uint8_t(len);
    u[pos + 17] = uint8_t(dec);
    u[pos + 18] = flags;
    off += len;
    pos += 32;
  };
  for (auto& s : specs) {
    uint8_t flags = (s.nullable ? 0x02 : 0) | (s.binary || s.type == 'Q' ? 0x04 : 0);
    put(s.name, s.type, s.len, s.dec, flags);
  }
  if (nulls) put("_NullFlags", '0', null_len, 0, 0x05);
  u[pos] = 0x0D;
  h.push_back('\x1A');
  return h;
}

void create_table(const std::string& path, std::vector<FieldSpec> specs, int codepage) {
  const std::string h = table_image(std::move(specs), codepage);
  const bool memo = uint8_t(h[28]) & 0x02;
  // A memo file only where there are memo fields: without them no look-up.
  const std::string memo_path = memo ? companion_path(path, memo_extension(path)) : std::string();
  if (io::is_own_temp(path)) {
    // A file of ours written aside is made where it is: nothing else knows
    // the name, and it is synced with what goes into it before it is
    // renamed into place.
    // One made again (a spare) is written over and cut to size, not emptied.
    io::File f = io::File::create_over(path);
    f.write_at(0, h.data(), h.size());
    f.truncate(int64_t(h.size()));
    f.close();
    if (memo) FptFile::create(memo_path);
    note_created(path);
    return;
  }
  // The memo file first, the table last: a stop before leaves no table.
  try {
    if (memo) memo_create_aside(memo_path);
    io::replace_file(path, h);
  } catch (...) {
    forget_created(path);
    throw;
  }
  note_created(path);
}

Table::~Table() {
  try {
    close();
  } catch (...) {
  }
}

std::unique_ptr<Table> Table::open(const std::string& path, const OpenOptions& opt) {
  std::unique_ptr<Table> t(new Table());
  t->path_ = path;
  t->stem_ = upper_ascii(paths::native_stem(path));
  t->read_only_ = opt.read_only && !opt.exclusive;
  t->exclusive_ = opt.exclusive;
  try {
    io::recover_replace(path);
  } catch (const Error&) {
    // A folder we may not write: the files stand as they are.
  }
  t->file_ = io::File::open(path, t->read_only_ ? io::File::kReadOnly : io::File::kReadWrite);
  // Exclusive opens hold the open byte for writing, shared ones for reading.
  if (!t->file_.try_lock(kLockOpenByte, 1, t->exclusive_))
    throw Error(kErrFileInUse, "File is in use: " + path, path);
  t->read_header(opt.damaged_ok);
  if (t->table_flags_ & 0x02 || std::any_of(t->fields_.begin(), t->fields_.end(), [](const Field& f) { return f.is_memo(); })) {
    bool has_memo_field = std::any_of(t->fields_.begin(), t->fields_.end(), [](const Field& f) { return f.is_memo(); });
    if (has_memo_field) {
      bool dbt = t->version_ == 0x83 || t->version_ == 0x8B || t->version_ == 0xCB;
      const std::string_view ext = dbt ? "dbt" : memo_extension(path);
      std::string mp = opt.memo_path.empty() ? existing_companion(path, ext) : opt.memo_path;
      const bool there = opt.memo_path.empty() ? !mp.empty() : io::exists(mp);
      if (!there) {
        if (mp.empty()) mp = companion_path(path, ext);
        throw Error(kErrMemoMissing, "Memo file is missing or is invalid: " + mp, mp);
      }
      t->memo_ = memo_open(mp, !t->read_only_, dbt);
      t->memo_dbt_ = dbt;
      // Nobody else appends to the memo file of an exclusive open.
      if (t->exclusive_ && !dbt) {
        t->memo_->fpt.set_sole_writer(true);
        t->memo_->fpt.set_unshared(true);
      }
    }
  }
  return t;
}

std::unique_ptr<Table> Table::describe(const std::string& path, std::string_view image) {
  std::unique_ptr<Table> t(new Table());
  t->path_ = path;
  t->stem_ = upper_ascii(paths::native_stem(path));
  t->exclusive_ = true;
  if (image.empty()) throw Error(kErrNotTable, "Not a table: " + path, path, 0);
  t->read_header(false, image);
  return t;
}

void Table::read_header(bool damaged_ok, std::string_view image) {
  int64_t fsize = !image.empty()                ? int64_t(image.size())
                  : file_.size_at_open() >= 0 ? file_.size_at_open()
                                              : file_.size();
  if (fsize < 32) throw Error(kErrNotTable, "Not a table: " + path_, path_, 0);
  // The header is read in one go with what follows it, as far as most
  // headers go; a longer one is read on.
  char head[4096];
  const size_t want = size_t(std::min<int64_t>(fsize, int64_t(sizeof head)));
  const size_t got = image.empty() ? file_.read_at(0, head, want) : image.copy(head, want);
  if (got < 32) throw Error(kErrNotTable, "Not a table: " + path_, path_, 0);
  const auto* h = reinterpret_cast<const unsigned char*>(head);
  version_ = h[0];
  if (!known_version(version_)) throw Error(kErrNotTable, "Not a table: " + path_, path_, 0);
  count_ = rd32(h + 4);
  header_len_ = rd16(h + 8);
  record_len_ = rd16(h + 10);
  table_flags_ = h[28];
  cp_mark_ = h[29];
  codepage_ = codepage_from_mark(cp_mark_);
  if (header_len_ < 33 || header_len_ > fsize || record_len_ < 2)
    throw Error(kErrNotTable, "Table header is damaged: " + path_, path_, 8);
  std::string desc;
  if (got >= size_t(header_len_)) {
    desc.assign(head + 32, size_t(header_len_ - 32));
  } else if (!image.empty()) {
    desc.assign(image.substr(32, size_t(header_len_ - 32)));
  } else {
    desc.resize(size_t(header_len_ - 32));
    file_.read_exact(32, desc.data(), desc.size());
  }
  auto* d = reinterpret_cast<const unsigned char*>(desc.data());
  fields_.clear();
  nullflags_offset_ = -1;
  nullflags_len_ = 0;
  int off = 1;
  size_t pos = 0;
  std::vector<Field> all;
  all.reserve(desc.size() / 32);
  while (pos + 32 <= desc.size() && d[pos] != 0x0D) {
    Field f;
    const char* name = reinterpret_cast<const char*>(d + pos);
    size_t nl = 0;
    while (nl < 11 && name[nl] != 0) ++nl;
    f.name = upper_ascii(std::string_view(name, std::min<size_t>(nl, 10)));
    f.type = char(d[pos + 11]);
    f.len = d[pos + 16];
    f.dec = d[pos + 17];
    f.flags = vfp_family(version_) ? d[pos + 18] : 0;
    if (f.type == 'C' && !vfp_family(version_) && version_ != 0x30) f.len |= int(d[pos + 17]) << 8, f.dec = 0;
    if (f.type == 'C' && vfp_family(version_)) f.dec = 0;
    if (vfp_family(version_) && (f.flags & 0x0C) == 0x0C) {
      f.autoinc_next = rd32(d + pos + 19);
      f.autoinc_step = d[pos + 23];
    }
    if (f.name.empty() || !known_type(f.type) || f.len <= 0 || f.len < min_width(f.type))
      throw Error(kErrNotTable, "Field descriptor is damaged in " + path_, path_, int64_t(32 + pos));
    for (char c : f.name)
      if (static_cast<unsigned char>(c) < 0x20) throw Error(kErrNotTable, "Field descriptor is damaged in " + path_, path_, int64_t(32 + pos));
    f.offset = off;
    off += f.len;
    all.push_back(std::move(f));
    pos += 32;
    if (all.size() > 1024) throw Error(kErrNotTable, "Too many fields in " + path_, path_, 32);
  }
  if (all.empty()) throw Error(kErrNotTable, "Table has no fields: " + path_, path_, 32);
  if (off > record_len_) throw Error(kErrNotTable, "Record length does not match the fields: " + path_, path_, 10);
  // _NullFlags bits: for each field in order, a length bit for V/Q, then a
  // null bit for a nullable field.
  int bit = 0;
  fields_.reserve(all.size());
  for (auto& f : all) {
    if (f.type == '0') {
      nullflags_offset_ = f.offset;
      nullflags_len_ = f.len;
      continue;
    }
    if (f.type == 'V' || f.type == 'Q') f.varlen_bit = bit++;
    if (f.flags & 0x02) f.null_bit = bit++;
    fields_.push_back(std::move(f));
  }
  if (nullflags_offset_ < 0 || bit > nullflags_len_ * 8) {
    for (auto& f : fields_) f.null_bit = f.varlen_bit = -1;
  }
  for (auto& f : fields_) f.put = put_kind(f);
  // A file cut short lost records: the table is damaged.
  header_count_ = count_;
  int64_t avail = (fsize - header_len_) / record_len_;
  if (avail < 0) avail = 0;
  if (int64_t(count_) > avail) {
    if (!damaged_ok)
      throw Error(kErrTableCorrupted,
                  "Table corrupted: " + path_ + " (the header counts " + std::to_string(count_) +
                      " records, the file holds " + std::to_string(avail) + ")",
                  path_, 4);
    count_ = uint32_t(avail);
  } else if (int64_t(count_) < avail && image.empty()) {
    count_unsettled(uint32_t(std::min<int64_t>(avail, UINT32_MAX)), exclusive_);
  }
}

void Table::count_unsettled(uint32_t avail, bool settle) {
  // Whole records past the header's count are appends whose count was not
  // settled before the process ended: each begins with a deletion mark.
  const size_t rl = size_t(record_len_);
  const uint32_t per = uint32_t(std::max<size_t>(1, (1u << 20) / rl));
  std::string buf;
  uint32_t n = count_;
  while (n < avail) {
    const uint32_t k = std::min(per, avail - n);
    buf.resize(size_t(k) * rl);
    file_.read_exact(record_offset(n + 1), buf.data(), buf.size());
    uint32_t i = 0;
    while (i < k && (buf[size_t(i) * rl] == ' ' || buf[size_t(i) * rl] == '*')) ++i;
    n += i;
    if (i < k) break;
  }
  if (n == count_) return;
  count_ = n;
  if (settle && !read_only_) dirty_header_ = true;
}

void Table::refresh() { reread_count(header_locked_ || file_locked_); }

void Table::reread_count(bool locked) {
  // Nobody else writes an exclusive open, nor a shared one while it holds
  // the lock under which it appended records not yet settled in the header.
  if (exclusive_ || (locked && dirty_header_)) return;
  unsigned char h[8];
  file_.read_exact(0, h, 8);
  uint32_t c = rd32(h + 4);
  int64_t avail = std::max<int64_t>((file_.size() - header_len_) / record_len_, 0);
  if (int64_t(c) > avail) c = uint32_t(avail);
  count_ = c;
  if (int64_t(c) < avail) count_unsettled(uint32_t(std::min<int64_t>(avail, UINT32_MAX)), locked);
}

int Table::field_index(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (iequal(fields_[i].name, name)) return int(i);
  return -1;
}

std::vector<FieldSpec> Table::structure() const {
  std::vector<FieldSpec> r;
  for (auto& f : fields_) {
    FieldSpec s;
    s.name = f.name;
    s.type = f.type;
    s.len = f.len;
    s.dec = f.dec;
    s.nullable = f.flags & 0x02;
    s.binary = f.flags & 0x04;
    r.push_back(s);
  }
  return r;
}

std::string Table::blank_record() const {
  std::string r(size_t(record_len_), ' ');
  for (auto& f : fields_) {
    char* p = r.data() + f.offset;
    switch (f.type) {
      case 'T': case 'I': case 'Y': case 'B': std::memset(p, 0, size_t(f.len)); break;
      case 'M': case 'G': case 'W':
        if (f.len == 4) std::memset(p, 0, 4);
        break;
      case 'Q': std::memset(p, 0, size_t(f.len)); break;
      default: break;
    }
  }
  if (nullflags_offset_ >= 0) {
    std::memset(r.data() + nullflags_offset_, 0, size_t(nullflags_len_));
    // New records of nullable fields start as .NULL. in the family only when
    // asked; ours start blank.
  }
  return r;
}

void Table::read_record(uint32_t recno, char* buf) const {
  if (recno < 1 || recno > count_)
    throw Error(kErrRecordOutOfRange, "Record is out of range: " + std::to_string(recno), path_);
  if (file_.read_at(record_offset(recno), buf, size_t(record_len_)) != size_t(record_len_))
    throw Error(kErrNotTable, "Table is truncated: " + path_, path_, record_offset(recno));
}

void Table::read_records(uint32_t recno, uint32_t n, char* buf) const {
  if (n == 0) return;
  if (recno < 1 || recno + n - 1 > count_)
    throw Error(kErrRecordOutOfRange, "Record is out of range: " + std::to_string(recno + n - 1), path_);
  size_t want = size_t(n) * size_t(record_len_);
  if (file_.read_at(record_offset(recno), buf, want) != want)
    throw Error(kErrNotTable, "Table is truncated: " + path_, path_, record_offset(recno));
}

void Table::write_record(uint32_t recno, const char* buf) { write_record(recno, buf, nullptr); }

void Table::write_record(uint32_t recno, const char* buf, const char* old) {
  if (!write_hook_ && !memo_ && !read_only_ && recno >= 1 && recno <= count_) {
    // No index to tell and no memos to write first: the write alone, the
    // old record put back where it was cut short.
    ++change_serial_;
    const int64_t off = record_offset(recno);
    try {
      file_.write_at(off, buf, size_t(record_len_));
    } catch (...) {
      if (old) {
        try {
          file_.write_at(off, old, size_t(record_len_));
        } catch (...) {
        }
      }
      throw;
    }
    return;
  }
  write_records(recno, 1, buf, old);
}

void Table::write_records(uint32_t recno, uint32_t n, const char* buf, const char* old) {
  if (n == 0) return;
  if (read_only_) throw Error(kErrTableReadOnly, "Cannot update the table: it is read-only: " + path_, path_);
  if (recno < 1 || recno > count_ || n > count_ - recno + 1)
    throw Error(kErrRecordOutOfRange, "Record is out of range: " + std::to_string(recno + n - 1), path_);
  const size_t rl = size_t(record_len_);
  std::string read_old;
  if (write_hook_ && !old) {
    read_old.resize(size_t(n) * rl);
    read_records(recno, n, read_old.data());
    old = read_old.data();
  }
  ++change_serial_;
  // On a shared open the index pages are shared with other writers of other
  // records: the header lock keeps their updates apart.
  bool locked_here = false;
  if (write_hook_ && !exclusive_ && !header_locked_ && !file_locked_) {
    if (!file_.lock_wait(kLockHeaderByte, 1, true, 5000))
      throw Error(kErrFileUnlocked, "File is in use by another user: " + path_, path_);
    locked_here = true;
  }
  uint32_t told = 0;  // records the indexes have learnt of
  auto untell = [&] {
    for (uint32_t i = told; i-- > 0;) {
      try {
        write_hook_(recno + i, buf + size_t(i) * rl, old + size_t(i) * rl);
      } catch (...) {
      }
    }
  };
  try {
    write_pending_memos();
    // The indexes learn of the changes first, so that a key refused there
    // (a candidate key) leaves the records unwritten; a failed write undoes
    // them, and the old records are put back where a write was cut short.
    if (write_hook_) {
      try {
        for (; told < n; ++told) write_hook_(recno + told, old + size_t(told) * rl, buf + size_t(told) * rl);
      } catch (...) {
        untell();
        throw;
      }
    }
    try {
      file_.write_at(record_offset(recno), buf, size_t(n) * rl);
    } catch (...) {
      if (old) {
        try {
          file_.write_at(record_offset(recno), old, size_t(n) * rl);
        } catch (...) {
        }
      }
      untell();
      throw;
    }
  } catch (...) {
    if (locked_here) file_.unlock(kLockHeaderByte, 1);
    throw;
  }
  if (locked_here) file_.unlock(kLockHeaderByte, 1);
}

uint32_t Table::append_record(const char* buf) {
  if (read_only_) throw Error(kErrTableReadOnly, "Cannot update the table: it is read-only: " + path_, path_);
  static const char eof = '\x1A';
  if (exclusive_ && !write_hook_ && !memo_) {
    // Nobody else reads an exclusive open's file, no index to tell, no
    // memos to write first: the record and the end mark after it, copied
    // into the file's pages in one write.
    const uint32_t recno = count_ + 1;
    const int64_t off = record_offset(recno);
    ++change_serial_;
    file_.reserve_to(off + record_len_ + 1);
    file_.write_at(off, buf, size_t(record_len_), &eof, 1);
    count_ = recno;
    dirty_header_ = true;
    return recno;
  }
  bool locked_here = false;
  if (!exclusive_) {
    if (!header_locked_ && !file_locked_) {
      if (!file_.lock_wait(kLockHeaderByte, 1, true, 5000))
        throw Error(kErrFileUnlocked, "File is in use by another user: " + path_, path_);
      locked_here = true;
    }
    reread_count(true);
  }
  try {
    write_pending_memos();
    ++change_serial_;
    uint32_t recno = count_ + 1;
    if (write_hook_) write_hook_(recno, nullptr, buf);
    try {
      // Nobody else reads an exclusive open's file: its appends are copies
      // into the file's pages.
      if (exclusive_) file_.reserve_to(record_offset(recno) + record_len_ + 1);
      // The record and the end mark after it, in one write.
      file_.write_at(record_offset(recno), buf, size_t(record_len_), &eof, 1);
      count_ = recno;
      dirty_header_ = true;
      // The count on disk is settled when the lock goes (here, for a lock
      // taken for this append), at flush() or close(); until then it lags.
      if (locked_here) write_header_count();
    } catch (...) {
      count_ = recno - 1;
      if (write_hook_) {
        try {
          write_hook_(recno, buf, nullptr);
        } catch (...) {
        }
      }
      throw;
    }
    if (locked_here) file_.unlock(kLockHeaderByte, 1);
    return recno;
  } catch (...) {
    if (locked_here) file_.unlock(kLockHeaderByte, 1);
    throw;
  }
}

void Table::append_raw(const char* buf, uint32_t n) {
  if (read_only_) throw Error(kErrTableReadOnly, "Cannot update the table: it is read-only: " + path_, path_);
  if (n == 0) return;
  write_pending_memos();
  append_records(buf, n);
}

FptFile::Pending Table::take_pending_memos() {
  if (!memo_ || memo_->dbt) return {};
  return memo_->fpt.take_pending();
}

void Table::append_taken(const char* buf, uint32_t n, const FptFile::Pending& memos) {
  if (read_only_) throw Error(kErrTableReadOnly, "Cannot update the table: it is read-only: " + path_, path_);
  if (!memos.empty()) memo_->fpt.write_taken(memos);
  if (n) append_records(buf, n);
}

void Table::append_records(const char* buf, uint32_t n) {
  ++change_serial_;
  // Runs of records are one write each: they need no window.
  file_.close_window();
  file_.write_at(record_offset(count_ + 1), buf, size_t(n) * size_t(record_len_));
  uint32_t first = count_ + 1;
  count_ += n;
  dirty_header_ = true;
  if (write_hook_)
    for (uint32_t i = 0; i < n; ++i) write_hook_(first + i, nullptr, buf + size_t(i) * size_t(record_len_));
}

void Table::truncate_records(uint32_t n) {
  if (n > count_) return;
  ++change_serial_;
  if (write_hook_) {
    std::string old(size_t(record_len_), '\0');
    for (uint32_t r = count_; r > n; --r) {
      read_record(r, old.data());
      write_hook_(r, old.data(), nullptr);
    }
  }
  count_ = n;
  write_header_count();
  char eof = '\x1A';
  file_.write_at(record_offset(n + 1), &eof, 1);
  file_.truncate(record_offset(n + 1) + 1);
}

void Table::settle_count() {
  if (!dirty_header_ || read_only_ || exclusive_) return;
  try {
    write_header();
  } catch (...) {
    // The lock goes all the same: the count on disk lags, and the next
    // reader counts the records from the file.
    dirty_header_ = false;
  }
}

void Table::write_header_count() {
  unsigned char h[8];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  h[0] = version_;
  h[1] = uint8_t(tm.tm_year);
  h[2] = uint8_t(tm.tm_mon + 1);
  h[3] = uint8_t(tm.tm_mday);
  wr32(h + 4, count_);
  file_.write_at(0, h, 8);
  dirty_header_ = false;
}

void Table::set_structural_index(bool on) {
  if (read_only_) throw Error(kErrTableReadOnly, "Cannot update the table: it is read-only: " + path_, path_);
  uint8_t f = on ? uint8_t(table_flags_ | 0x01) : uint8_t(table_flags_ & ~0x01);
  forget_created(path_);
  if (f == table_flags_) return;
  file_.write_at(28, &f, 1);
  table_flags_ = f;
}

void Table::write_pending_memos() {
  if (memo_ && !memo_->dbt) memo_->fpt.write_pending();
}

void Table::write_header() {
  if (read_only_) return;
  file_.close_window();
  if (memo_ && !memo_->dbt) memo_->fpt.flush();
  if (!dirty_header_) return;
  char eof = '\x1A';
  file_.write_at(record_offset(count_ + 1), &eof, 1);
  write_header_count();
}

void Table::flush() {
  if (read_only_) return;
  write_header();
  if (memo_) memo_flush(*memo_);
  file_.sync();
}

void Table::flush_later() {
  if (read_only_) return;
  write_header();
  if (memo_) memo_flush(*memo_, true);
  file_.sync_later();
}

void Table::close() {
  if (!file_.is_open()) return;
  if (dirty_header_ && !read_only_) {
    char eof = '\x1A';
    file_.write_at(record_offset(count_ + 1), &eof, 1);
    write_header_count();
  }
  file_.close_window();
  unlock_all();
  std::unique_ptr<MemoFile> memo = std::move(memo_);
  try {
    if (memo && !memo->dbt) memo->fpt.close();
  } catch (...) {
    file_.close();
    throw;
  }
  file_.close();
}

std::string Table::decode(std::string_view bytes) const { return to_utf8(bytes, codepage_); }
std::string Table::encode(std::string_view utf8) const { return from_utf8(utf8, codepage_); }

bool Table::is_null(const char* buf, int field) const {
  const Field& f = fields_[size_t(field)];
  if (f.null_bit < 0) return false;
  return (static_cast<unsigned char>(buf[nullflags_offset_ + f.null_bit / 8]) >> (f.null_bit % 8)) & 1;
}

void Table::set_null(char* buf, int field, bool null) {
  const Field& f = fields_[size_t(field)];
  if (f.null_bit < 0) {
    if (null) throw Error(kErrDataType, "Field " + f.name + " does not accept null values", path_);
    return;
  }
  unsigned char& b = reinterpret_cast<unsigned char&>(buf[nullflags_offset_ + f.null_bit / 8]);
  if (null) b = uint8_t(b | (1u << (f.null_bit % 8)));
  else b = uint8_t(b & ~(1u << (f.null_bit % 8)));
}

Value Table::get(const char* buf, int field) const {
  const Field& f = fields_[size_t(field)];
  const char* p = buf + f.offset;
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  if (f.null_bit >= 0 && is_null(buf, field)) {
    char t = f.type;
    Type vt = t == 'L' ? Type::Logical : t == 'D' ? Type::Date : t == 'T' ? Type::DateTime
            : t == 'Y' ? Type::Currency : (t == 'N' || t == 'F' || t == 'I' || t == 'B') ? Type::Number : Type::Char;
    return Value::Null(vt);
  }
  switch (f.type) {
    case 'C': {
      Value v = Value::Char((f.flags & 0x04) ? std::string(p, size_t(f.len)) : decode(std::string_view(p, size_t(f.len))));
      v.width = f.len;
      return v;
    }
    case 'V': case 'Q': {
      size_t n = size_t(f.len);
      if (f.varlen_bit >= 0 && ((static_cast<unsigned char>(buf[nullflags_offset_ + f.varlen_bit / 8]) >> (f.varlen_bit % 8)) & 1))
        n = std::min<size_t>(u[f.len - 1], size_t(f.len));
      std::string_view raw(p, n);
      return Value::Char(f.type == 'Q' || (f.flags & 0x04) ? std::string(raw) : decode(raw));
    }
    case 'N': case 'F': {
      Value v = Value::Number(parse_number(p, f.len), f.dec);
      v.width = f.len;
      return v;
    }
    case 'L': return Value::Logical(p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y');
    case 'D': {
      int y = 0, m = 0, d = 0;
      bool ok = true;
      for (int i = 0; i < 8; ++i) if (p[i] < '0' || p[i] > '9') ok = false;
      if (!ok) return Value::Date(0);
      y = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
      m = (p[4] - '0') * 10 + (p[5] - '0');
      d = (p[6] - '0') * 10 + (p[7] - '0');
      if (!valid_ymd(y, m, d)) return Value::Date(0);
      return Value::Date(julian_from_ymd(y, m, d));
    }
    case 'T': {
      if (f.len < 8) return Value::DateTime(0, 0);
      bool blank = true;
      for (int i = 0; i < 8; ++i) if (p[i] != ' ' && p[i] != 0) blank = false;
      if (blank) return Value::DateTime(0, 0);
      int32_t jd = int32_t(rd32(u));
      uint32_t ms = rd32(u + 4);
      if (jd <= 0 || jd > 5373484 || ms >= uint32_t(kMsPerDay)) return Value::DateTime(0, 0);
      return Value::DateTime(jd, ms);
    }
    case 'I': {
      Value v = Value::Number(double(int32_t(rd32(u))), 0);
      v.width = 11;
      return v;
    }
    case 'Y': {
      int64_t x = 0;
      std::memcpy(&x, p, 8);
      return Value::Currency(x);
    }
    case 'B': {
      double d = 0;
      std::memcpy(&d, p, 8);
      if (!std::isfinite(d)) d = 0;
      return Value::Number(d, f.dec);
    }
    case 'M': case 'G': case 'W': return Value::Char(memo_text(buf, field));
    default: return Value::Char(std::string(p, size_t(f.len)));
  }
}

namespace {
constexpr uint64_t kTenTo[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
                               100000000ull, 1000000000ull, 10000000000ull, 100000000000ull,
                               1000000000000ull, 10000000000000ull, 100000000000000ull,
                               1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
                               1000000000000000000ull};

constexpr char kDigitPairs[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

// Writes the decimal digits of u so that they end just before end; returns
// where they begin.
[[gnu::always_inline]] inline char* digits_before(char* end, uint64_t u) {
  while (u > 0xFFFFFFFFu) {
    const uint64_t q = u / 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (u - q * 100), 2);
    u = q;
  }
  uint32_t w = uint32_t(u);
  while (w >= 100) {
    const uint32_t q = w / 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (w - q * 100), 2);
    w = q;
  }
  if (w >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * w, 2);
  } else {
    *--end = char('0' + w);
  }
  return end;
}

// The byte c in the n bytes at p; the short runs of a field without a call.
[[gnu::always_inline]] inline void put_run(char* p, size_t n, char c) {
  const uint64_t b = 0x0101010101010101ull * static_cast<unsigned char>(c);
  if (n > 32) {
    std::memset(p, c, n);
  } else if (n >= 16) {
    // Words from both ends and the middle, overlapping.
    std::memcpy(p, &b, 8);
    std::memcpy(p + 8, &b, 8);
    std::memcpy(p + n / 2 - 8, &b, 8);
    std::memcpy(p + n / 2, &b, 8);
    std::memcpy(p + n - 16, &b, 8);
    std::memcpy(p + n - 8, &b, 8);
  } else if (n >= 8) {
    std::memcpy(p, &b, 8);
    std::memcpy(p + n - 8, &b, 8);
  } else if (n >= 4) {
    std::memcpy(p, &b, 4);
    std::memcpy(p + n - 4, &b, 4);
  } else if (n >= 2) {
    std::memcpy(p, &b, 2);
    std::memcpy(p + n - 2, &b, 2);
  } else if (n) {
    *p = c;
  }
}

[[gnu::always_inline]] inline void put_blanks(char* p, size_t n) { put_run(p, n, ' '); }

// Whether the n bytes at s are all 7-bit, read a word at a time
// (overlapping where n is not a multiple of it).
[[gnu::always_inline]] inline bool all_ascii(const char* s, size_t n) {
  uint64_t any = 0;
  if (n >= 8) {
    uint64_t w;
    for (size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&w, s + i, 8);
      any |= w;
    }
    std::memcpy(&w, s + n - 8, 8);
    any |= w;
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    any = a | b;
  } else if (n >= 2) {
    uint16_t a, b;
    std::memcpy(&a, s, 2);
    std::memcpy(&b, s + n - 2, 2);
    any = a | b;
  } else if (n) {
    any = static_cast<unsigned char>(s[0]);
  }
  return (any & 0x8080808080808080ull) == 0;
}

// The count of decimal digits of u < 10^18 (1 for 0).
[[gnu::always_inline]] inline int digit_count(uint64_t u) {
  const int t = ((64 - __builtin_clzll(u | 1)) * 1233) >> 12;
  return t + 1 - int((u | 1) < kTenTo[t]);
}

// The four digits of every number below 10^4 with leading zeros, the first
// in the lowest byte (40 KB, made by the compiler).
constexpr std::array<uint32_t, 10000> make_digit_quads() {
  std::array<uint32_t, 10000> q{};
  for (uint32_t i = 0; i < 10000; ++i)
    q[i] = (0x30 + i / 1000) | (0x30 + i / 100 % 10) << 8 | (0x30 + i / 10 % 10) << 16 | (0x30 + i % 10) << 24;
  return q;
}
constexpr std::array<uint32_t, 10000> kDigitQuads = make_digit_quads();

// The 8 decimal digits of u < 10^8 with leading zeros, the first in the
// lowest byte (as they stand in memory): both halves of four digits, each
// from the table.
[[gnu::always_inline]] inline uint64_t eight_digits(uint32_t u) {
  const uint32_t high = u / 10000;
  return uint64_t(kDigitQuads[high]) | (uint64_t(kDigitQuads[u - high * 10000]) << 32);
}

// The first n (1 to 8) bytes of w (lowest first) into p.
[[gnu::always_inline]] inline void put_word(char* p, uint64_t w, int n) {
  if (n == 8) {
    std::memcpy(p, &w, 8);
  } else if (n >= 4) {
    const uint32_t a = uint32_t(w), b = uint32_t(w >> (8 * (n - 4)));
    std::memcpy(p, &a, 4);
    std::memcpy(p + n - 4, &b, 4);
  } else {
    for (int i = 0; i < n; ++i) p[i] = char(w >> (8 * i));
  }
}

// Right-aligns in the len (at most kFixedMax) bytes at out a number with
// dec (at most 18) decimals: u / 10^dec when scaled, else the whole number
// u (its decimals zeros), u below 10^18, a sign before it when neg. False
// (out untouched) when it does not fit. The digits go straight into out.
[[gnu::always_inline]] inline bool put_fixed(char* out, int len, bool neg, uint64_t u, int dec, bool scaled) {
  if (!scaled && dec > 0 && dec <= 6 && u < kTenTo[7 - dec]) {
    // A small whole number: the same as its scaled value.
    u *= kTenTo[dec];
    scaled = true;
  }
  if (u < 100000000 && (dec == 0 || (scaled && dec <= 6 && len >= 8 && u < 10000000))) {
    // At most 8 digits, all of them from one word; their count from its
    // leading zeros.
    const uint64_t d = eight_digits(uint32_t(u));
    const uint64_t lead = d ^ 0x3030303030303030ull;
    const int digits = lead ? 8 - __builtin_ctzll(lead) / 8 : 1;
    if (dec == 0) {
      if (int(neg) + digits > len) return false;
      if (len <= 8) {
        // The whole field made in a word: blanks, the sign, the digits.
        uint64_t w = d >> (8 * (8 - len));
        const uint64_t keep = ~0ull << (8 * (len - digits));
        w = (w & keep) | (0x2020202020202020ull & ~keep);
        if (neg) w = (w & ~(0xFFull << (8 * (len - digits - 1)))) | (uint64_t('-') << (8 * (len - digits - 1)));
        put_word(out, w, len);
        return true;
      }
      std::memcpy(out + len - 8, &d, 8);
      if (neg) out[len - digits - 1] = '-';
      put_blanks(out, size_t(std::max(len - digits - int(neg), 0)));
      return true;
    }
    // At most 7 digits: the last 8 bytes of the field from one word, the
    // point put between the whole part and the decimals.
    const int shown = std::max(digits - dec, 1) + dec + 1;
    if (int(neg) + shown > len) return false;
    const int at = 7 - dec;  // the point's byte in the word
    const uint64_t low = (1ull << (8 * at)) - 1;
    const uint64_t w = (d & ~low & ~(0xFFull << (8 * at))) | (uint64_t('.') << (8 * at)) | ((d >> 8) & low);
    std::memcpy(out + len - 8, &w, 8);
    if (neg) out[len - shown - 1] = '-';
    put_blanks(out, size_t(std::max(len - shown - int(neg), 0)));
    return true;
  }
  const int digits = digit_count(u);
  const int whole = scaled ? std::max(digits - dec, 1) : digits;
  if (int(neg) + whole + (dec > 0 ? dec + 1 : 0) > len) return false;
  char* s = out + len;
  if (dec > 0) {
    if (scaled) {
      int k = dec;
      for (; k >= 2; k -= 2) {
        const uint64_t q = u / 100;
        s -= 2;
        std::memcpy(s, kDigitPairs + 2 * (u - q * 100), 2);
        u = q;
      }
      if (k) {
        const uint64_t q = u / 10;
        *--s = char('0' + (u - q * 10));
        u = q;
      }
    } else {
      s -= dec;
      put_run(s, size_t(dec), '0');
    }
    *--s = '.';
  }
  s = digits_before(s, u);
  if (neg) *--s = '-';
  put_blanks(out, size_t(s - out));
  return true;
}

// Formats a number into an N field of width len with dec decimals in fixed
// notation rounded from the exact binary value, as printf's %.*f; false
// when it does not fit.
[[gnu::noinline]] bool format_number_exact(double v, int len, int dec, char* out) {
  if (!std::isfinite(v)) return false;
  if (std::fabs(v) >= 1e300) return false;
  char tmp[400];
  auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, dec);
  if (ec != std::errc()) return false;
  int n = int(end - tmp);
  if (n <= 0) return false;
  // -0.00 is written as 0.00.
  bool allzero = true;
  for (int i = 0; i < n; ++i) if (tmp[i] >= '1' && tmp[i] <= '9') allzero = false;
  const char* s = tmp;
  if (allzero && tmp[0] == '-') { ++s; --n; }
  if (n > len) return false;
  std::memset(out, ' ', size_t(len - n));
  std::memcpy(out + (len - n), s, size_t(n));
  return true;
}

// The same for a field of a width and decimals kPutNumber covers: the
// usual numbers made from integers.
[[gnu::always_inline]] inline bool format_fixed(double v, int len, int dec, char* out) {
  if (std::fabs(v) < 1e15) {
    const int64_t i = int64_t(v);
    if (double(i) == v) {
      // A whole number: its digits and zero decimals, without rounding.
      return put_fixed(out, len, i < 0, uint64_t(i < 0 ? -i : i), dec, false);
    }
    // Scaled by 10^dec (exact) below 2^40 the product is within 2^-14 of
    // the exact one; an integer within 0.49 of it is the one %.*f rounds
    // the exact binary value to.
    const double scaled = v * double(int64_t(kTenTo[dec]));
    if (std::fabs(scaled) < 0x1p40) {
      const int64_t r = int64_t(scaled + (scaled < 0 ? -0.5 : 0.5));
      if (std::fabs(scaled - double(r)) <= 0.49) {
        return put_fixed(out, len, r < 0, uint64_t(r < 0 ? -r : r), dec, true);
      }
    }
  }
  return format_number_exact(v, len, dec, out);
}

// The same for a field of any width and decimals.
[[gnu::always_inline]] inline bool format_number(double v, int len, int dec, char* out) {
  if (dec >= 0 && dec <= 18 && len <= kFixedMax) return format_fixed(v, len, dec, out);
  return format_number_exact(v, len, dec, out);
}

// Writes the day jd into the 8 bytes of a D field (blanks for the empty
// date); false for a year outside 0 .. 9999.
[[gnu::always_inline]] inline bool put_date(char* p, int32_t jd) {
  if (jd == 0) {
    std::memset(p, ' ', 8);
    return true;
  }
  int y, m, d;
  ymd_from_julian(jd, &y, &m, &d);
  if (y < 0 || y > 9999) return false;
  // yyyymmdd in one word: the year's four digits, then two of the month and
  // of the day.
  const uint64_t w = uint64_t(kDigitQuads[size_t(y)]) | uint64_t(kDigitQuads[size_t(m * 100 + d)]) << 32;
  std::memcpy(p, &w, 8);
  return true;
}

[[noreturn, gnu::noinline, gnu::cold]] void throw_mismatch(const Field& f, const std::string& path) {
  throw Error(kErrDataType, "Data type mismatch: field " + f.name, path);
}

[[noreturn, gnu::noinline, gnu::cold]] void throw_number_overflow(const Value& v, const Field& f, const std::string& path) {
  throw Error(kErrNumericOverflow, "Numeric overflow: " + v.to_display() + " does not fit field " + f.name + " (" + std::to_string(f.len) + "," + std::to_string(f.dec) + ")", path);
}

// The usual values of fields without a null flag, written in place; false
// for everything else (and every error), which set_value takes.
[[gnu::always_inline]] inline bool set_usual(const Field& f, char* buf, const Value& v) {
  char* p = buf + f.offset;
  switch (f.put) {
    case kPutNumber:
      return v.type == Type::Number && !v.null && format_fixed(v.num, f.len, f.dec, p);
    case kPutText:
    case kPutBinaryText: {
      if (v.type != Type::Char || v.null) return false;
      const size_t n = std::min(v.str.size(), size_t(f.len));
      if (f.put == kPutText && !all_ascii(v.str.data(), n)) return false;
      copy_short(p, v.str.data(), n);
      put_blanks(p + n, size_t(f.len) - n);
      return true;
    }
    case kPutDate:
      return v.type == Type::Date && !v.null && put_date(p, int32_t(v.i64));
    default:
      return false;
  }
}
}  // namespace

void Table::set(char* buf, int field, const Value& v) {
  if (!set_usual(fields_[size_t(field)], buf, v)) set_value(buf, field, v);
}

void Table::set_all(char* buf, const std::vector<std::pair<int, Value>>& values) {
  for (auto& [i, v] : values)
    if (!set_usual(fields_[size_t(i)], buf, v)) set_value(buf, i, v);
}

void Table::set_value(char* buf, int field, const Value& v) {
  const Field& f = fields_[size_t(field)];
  char* p = buf + f.offset;
  auto* u = reinterpret_cast<unsigned char*>(p);
  if (v.null) {
    set_null(buf, field, true);
    return;
  }
  if (f.null_bit >= 0) set_null(buf, field, false);
  auto mismatch = [&]() { throw_mismatch(f, path_); };
  switch (f.type) {
    case 'C': {
      if (!v.is_char()) mismatch();
      // 7-bit text is the same in every code page: no conversion of what
      // fits the field.
      const size_t n = std::min(v.str.size(), size_t(f.len));
      if ((f.flags & 0x04) || ascii_prefix(std::string_view(v.str.data(), n)) == n) {
        std::memcpy(p, v.str.data(), n);
        std::memset(p + n, ' ', size_t(f.len) - n);
        return;
      }
      std::string b = encode(v.str);
      const size_t nb = std::min(b.size(), size_t(f.len));
      std::memcpy(p, b.data(), nb);
      std::memset(p + nb, ' ', size_t(f.len) - nb);
      return;
    }
    case 'V': case 'Q': {
      if (!v.is_char()) mismatch();
      std::string b = (f.type == 'Q' || (f.flags & 0x04)) ? v.str : encode(v.str);
      size_t n = std::min(b.size(), size_t(f.len));
      std::memset(p, f.type == 'Q' ? 0 : ' ', size_t(f.len));
      std::memcpy(p, b.data(), n);
      if (f.varlen_bit >= 0) {
        unsigned char& nb = reinterpret_cast<unsigned char&>(buf[nullflags_offset_ + f.varlen_bit / 8]);
        if (n < size_t(f.len)) { nb = uint8_t(nb | (1u << (f.varlen_bit % 8))); u[f.len - 1] = uint8_t(n); }
        else nb = uint8_t(nb & ~(1u << (f.varlen_bit % 8)));
      }
      return;
    }
    case 'N': case 'F': {
      if (!v.is_number()) mismatch();
      if (!format_number(v.as_double(), f.len, f.dec, p)) throw_number_overflow(v, f, path_);
      return;
    }
    case 'L':
      if (v.type != Type::Logical) mismatch();
      p[0] = v.logical() ? 'T' : 'F';
      return;
    case 'D': {
      if (v.type != Type::Date && v.type != Type::DateTime) mismatch();
      if (!put_date(p, v.julian())) throw Error(kErrNumericOverflow, "Date out of range for field " + f.name, path_);
      return;
    }
    case 'T': {
      if (v.type != Type::Date && v.type != Type::DateTime) mismatch();
      if (v.i64 == 0) { std::memset(p, 0, 8); return; }
      int64_t jd = v.type == Type::Date ? v.i64 : v.i64 / kMsPerDay;
      int64_t ms = v.type == Type::Date ? 0 : v.i64 % kMsPerDay;
      wr32(u, uint32_t(jd));
      wr32(u + 4, uint32_t(ms));
      return;
    }
    case 'I': {
      if (!v.is_number()) mismatch();
      double d = std::round(v.as_double());
      if (!(d >= -2147483648.0 && d <= 2147483647.0))
        throw Error(kErrNumericOverflow, "Numeric overflow: " + v.to_display() + " does not fit field " + f.name, path_);
      wr32(u, uint32_t(int32_t(d)));
      return;
    }
    case 'Y': {
      if (!v.is_number()) mismatch();
      int64_t x;
      if (v.type == Type::Currency) x = v.i64;
      else {
        double d = std::round(v.num * 10000.0);
        if (!(std::fabs(d) < 9.2e18)) throw Error(kErrNumericOverflow, "Numeric overflow in field " + f.name, path_);
        x = int64_t(d);
      }
      std::memcpy(p, &x, 8);
      return;
    }
    case 'B': {
      if (!v.is_number()) mismatch();
      double d = v.as_double();
      std::memcpy(p, &d, 8);
      return;
    }
    case 'M': case 'G': case 'W':
      if (!v.is_char()) mismatch();
      set_memo(buf, field, v.str);
      return;
    default: mismatch();
  }
}

std::string Table::memo_text(const char* buf, int field) const {
  const Field& f = fields_[size_t(field)];
  std::string raw = memo_raw(buf, field);
  return f.binary_memo() ? raw : decode(raw);
}

std::string Table::memo_raw(const char* buf, int field) const {
  const Field& f = fields_[size_t(field)];
  const char* p = buf + f.offset;
  uint32_t block = 0;
  if (f.len == 4) {
    block = rd32(reinterpret_cast<const unsigned char*>(p));
  } else {
    for (int i = 0; i < f.len; ++i)
      if (p[i] >= '0' && p[i] <= '9') block = block * 10 + uint32_t(p[i] - '0');
  }
  if (block == 0) return "";
  if (!memo_) throw Error(kErrMemoMissing, "Memo file is missing or is invalid: " + path_, path_);
  return memo_read(*memo_, block);
}

void Table::set_memo(char* buf, int field, std::string_view text) {
  const Field& f = fields_[size_t(field)];
  if (f.binary_memo() || text.empty()) set_memo_raw(buf, field, text);
  else set_memo_raw(buf, field, encode(text));
}

void Table::set_memo_raw(char* buf, int field, std::string_view raw) {
  const Field& f = fields_[size_t(field)];
  if (read_only_) throw Error(kErrTableReadOnly, "Cannot update the table: it is read-only: " + path_, path_);
  if (!memo_) throw Error(kErrMemoMissing, "Memo file is missing or is invalid: " + path_, path_);
  char* p = buf + f.offset;
  uint32_t old = 0;
  if (f.len == 4) old = rd32(reinterpret_cast<unsigned char*>(p));
  uint32_t block = 0;
  if (!raw.empty()) block = memo_write(*memo_, old, raw, f.type == 'M' ? 1 : 0);
  if (f.len == 4) {
    wr32(reinterpret_cast<unsigned char*>(p), block);
  } else {
    char tmp[32];
    if (block) std::snprintf(tmp, sizeof tmp, "%*u", f.len, block);
    else std::memset(tmp, ' ', sizeof tmp);
    std::memcpy(p, tmp, size_t(f.len));
  }
}

bool Table::lock_record(uint32_t recno) {
  if (exclusive_) return true;
  if (file_locked_ || record_locked(recno)) return true;
  if (!file_.try_lock(kLockHeaderByte + recno, 1, true)) return false;
  locked_records_.push_back(recno);
  return true;
}

void Table::unlock_record(uint32_t recno) {
  auto it = std::find(locked_records_.begin(), locked_records_.end(), recno);
  if (it == locked_records_.end()) return;
  locked_records_.erase(it);
  file_.unlock(kLockHeaderByte + recno, 1);
}

bool Table::record_locked(uint32_t recno) const {
  return exclusive_ || file_locked_ || std::find(locked_records_.begin(), locked_records_.end(), recno) != locked_records_.end();
}

bool Table::lock_header() {
  if (exclusive_ || header_locked_ || file_locked_) return true;
  if (!file_.try_lock(kLockHeaderByte, 1, true)) return false;
  header_locked_ = true;
  return true;
}

void Table::unlock_header() {
  if (!header_locked_) return;
  settle_count();
  header_locked_ = false;
  file_.unlock(kLockHeaderByte, 1);
}

bool Table::lock_file() {
  if (exclusive_ || file_locked_) return true;
  // The file lock covers the header byte and every record byte; release our
  // own record locks first so that they do not split the range.
  if (!file_.try_lock(kLockHeaderByte, kLockFileLen, true)) {
    return false;
  }
  locked_records_.clear();
  header_locked_ = false;
  file_locked_ = true;
  ++lock_epoch_;
  ++change_serial_;
  return true;
}

void Table::unlock_file() {
  if (!file_locked_) return;
  settle_count();
  file_locked_ = false;
  ++lock_epoch_;
  ++change_serial_;
  file_.unlock(kLockHeaderByte, kLockFileLen);
}

void Table::unlock_all() {
  if (!file_.is_open()) return;
  if (file_locked_) unlock_file();
  for (uint32_t r : locked_records_) file_.unlock(kLockHeaderByte + r, 1);
  locked_records_.clear();
  unlock_header();
}

RecordScan::RecordScan(const Table& t) : t_(t) {
  const size_t rl = size_t(t.record_length());
  per_ = uint32_t(std::max<size_t>(1, (1u << 20) / std::max<size_t>(rl, 1)));
  // Records of more than one read are mapped (an exclusive open lets the
  // file be); fewer are read, which costs less than a mapping.
  if (t.exclusive() && t.record_count() > per_)
    map_ = t.file().map(size_t(t.header_length()) + size_t(t.record_count()) * rl);
}

const char* RecordScan::records(uint32_t first, uint32_t n) {
  if (map_) {
    if (first < 1 || first + n - 1 > t_.record_count())
      throw Error(kErrRecordOutOfRange, "Record is out of range: " + std::to_string(first + n - 1), t_.path());
    const size_t at = size_t(t_.header_length()) + size_t(first - 1) * size_t(t_.record_length());
    // What the scan has passed need not stay in memory.
    if (at > (8u << 20)) map_.release_before(at - (4u << 20));
    return map_.data() + at;
  }
  // The buffer as large as the reads ask for: a small table's stays small.
  const size_t need = size_t(n) * size_t(t_.record_length());
  if (buf_.size() < need) buf_.resize(need);
  t_.read_records(first, n, buf_.data());
  return buf_.data();
}

}  // namespace xb
