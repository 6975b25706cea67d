/*
 * Keeps the rows a transfer carried, in memory and as a text record, so that a later run can ask
 * which of them it meets again. CarriedRows holds for each table a packed set of IDs, found by
 * text_hash, and a list of line hashes that are used up one by one. TransferRecord::read fills it
 * from the record's lists, and text() writes the same lists back for both ways of saving. All
 * lines of a table must be added before the first is taken, and keep_unmarked relies on the marks
 * set during the run.
 */
#include "yearmove/carried.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/error.h"
#include "engine/fileio.h"

namespace ym {

const char* const kTransferRecordName = "prevod.inf";

namespace {

// read() compares the first line with this text exactly, so changing it makes existing records
// unreadable.
const char* const kHead = "yearmove transfer 1";

// Lets a padded field and its bare text name the same row: "  12  " and "12" are one ID. The
// result points into the caller's bytes.
std::string_view trimmed_id(std::string_view id) {
  while (!id.empty() && (id.back() == ' ' || id.back() == '\0')) id.remove_suffix(1);
  while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
  return id;
}

// No tab or line end inside a field of the record.
std::string clean(const std::string& s) {
  // A line end or tab in a value would split it into further lines or fields on reading. The
  // replacement is one-way: the blank stays a blank.
  std::string r = s;
  for (char& c : r)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return r;
}

}  // namespace

uint64_t text_hash(std::string_view s) {
  // Eight bytes at a time, each word mixed in by multiplication, then a
  // finalizer that spreads the high bits into the low ones.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  // The last 0 to 7 bytes, first byte lowest: "abc" gives 0x636261. Zero bytes at the end add
  // nothing here, but the size mixed into the starting value still tells "a" from "a\0".
  uint64_t w = 0;
  for (unsigned k = 0; i < s.size(); ++i, k += 8) w |= uint64_t(static_cast<unsigned char>(s[i])) << k;
  h = (h ^ w) * 0x94D049BB133111EBull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

std::string_view PackedIds::text_at(uint64_t slot) const {
  // The low 32 bits of a slot are offset + 1. The length goes through uint8_t, since a plain char
  // may be signed and turn 200 into -56. The view holds only until bytes_ changes.
  const char* e = bytes_.data() + (uint32_t(slot) - 1);
  return {e + 1, uint8_t(e[0])};
}

bool PackedIds::insert(std::string_view id) {
  if (id.size() > 255) id = id.substr(0, 255);
  // Must come before find, which needs a table that is not empty and a free slot to end its
  // probing. Growing also moves entries, so an index found earlier would be wrong. With 64 slots
  // the 45th text doubles the table, as 450 > 448.
  slots_.room_for(n_, [this](uint64_t v) { return text_at(v); });
  const uint64_t h = text_hash(id);
  size_t i = find(id, h);
  if (slots_[i] != 0) return false;
  // Offset + 1 has to fit the slot's low 32 bits. The check precedes both writes, so a refused
  // text leaves the set as it was.
  if (bytes_.size() + 1 + id.size() >= UINT32_MAX)
    throw xb::Error(xb::kErrOutOfMemory, "Too many carried rows to keep");
  // The offset is the buffer's size before the append, where the length byte goes next. The first
  // entry, at offset 0, is stored as 1, which leaves 0 to mean empty.
  slots_.put(i, h, bytes_.size());
  bytes_ += char(uint8_t(id.size()));
  bytes_.append(id);
  ++n_;
  return true;
}

void PackedIds::clear() {
  bytes_ = {};
  slots_.clear();
  n_ = 0;
}

bool PackedIds::contains(std::string_view id) const {
  // find would index a table of no slots, so an unused set answers here.
  if (slots_.empty()) return false;
  if (id.size() > 255) id = id.substr(0, 255);
  return slots_[find(id, text_hash(id))] != 0;
}

void CarriedRows::add(const std::string& table, std::string_view id, const std::string& key) {
  const std::string_view v = trimmed_id(id);
  if (v.empty()) return;
  Ids& t = ids_[table];
  t.ids.insert(v);
  if (key.empty()) {
    // Without a key the ID no longer counts as one the run gave, so an earlier key is dropped from
    // its row.
    if (!t.key_of.empty()) t.key_of.erase(std::string(v));
  } else {
    const std::string i(v);
    t.key_of[i] = key;
    // emplace keeps the first ID of a key: when 7 and then 8 come with the same key, id_for_key
    // goes on giving 7.
    t.by_key.emplace(key, i);
  }
}

bool CarriedRows::has(const std::string& table, std::string_view id) const {
  auto it = ids_.find(table);
  if (it == ids_.end()) return false;
  const std::string_view i = trimmed_id(id);
  return !i.empty() && it->second.ids.contains(i);
}

const std::string* CarriedRows::id_for_key(const std::string& table, const std::string& key) const {
  auto it = ids_.find(table);
  if (it == ids_.end()) return nullptr;
  auto k = it->second.by_key.find(key);
  return k == it->second.by_key.end() ? nullptr : &k->second;
}

size_t CarriedRows::count(const std::string& table) const {
  auto it = ids_.find(table);
  return it == ids_.end() ? 0 : it->second.ids.size();
}

// Equal hashes are all kept, since identical lines may occur several times. Adding after take_line
// makes the next call sort anew and forget which lines were taken.
void CarriedRows::add_line(const std::string& table, uint64_t hash) {
  Lines& l = lines_[table];
  l.hashes.push_back(hash);
  l.sorted = false;
}

bool CarriedRows::take_line(const std::string& table, uint64_t hash) {
  auto it = lines_.find(table);
  if (it == lines_.end()) return false;
  Lines& l = it->second;
  if (!l.sorted) {
    std::sort(l.hashes.begin(), l.hashes.end());
    l.taken.assign(l.hashes.size(), false);
    l.sorted = true;
  }
  auto at = std::lower_bound(l.hashes.begin(), l.hashes.end(), hash);
  // Walks the run of equal hashes to the first one not taken. With 5, 5, 9 stored, 5 is found
  // twice and refused the third time.
  for (size_t i = size_t(at - l.hashes.begin()); i < l.hashes.size() && l.hashes[i] == hash; ++i) {
    if (!l.taken[i]) {
      l.taken[i] = true;
      return true;
    }
  }
  return false;
}

void CarriedRows::keep_unmarked(const CarriedRows& earlier) {
  // A marked table is left alone even when this run carried nothing into it, so its old rows do
  // not return. An unmarked one is replaced whole.
  for (const auto& [table, ids] : earlier.ids_)
    if (!marked_.count(table)) ids_[table] = ids;
  for (const auto& [table, hashes] : earlier.lines_)
    if (!marked_.count(table)) lines_[table] = hashes;
}

uint64_t row_hash(const char* rec, size_t len) {
  // FNV-1a over the bytes after the deletion mark.
  uint64_t h = 1469598103934665603ull;
  // Starts at 1, so deleting or recalling a row does not change its hash. Records keep these
  // values, so another formula would no longer know the lines again.
  for (size_t i = 1; i < len; ++i) h = (h ^ static_cast<unsigned char>(rec[i])) * 1099511628211ull;
  return h;
}

std::optional<TransferRecord> TransferRecord::read(const std::string& path) {
  if (!xb::io::exists(path)) return std::nullopt;
  xb::io::File f = xb::io::File::open(path, xb::io::File::kReadOnly);
  std::string text(size_t(f.size()), '\0');
  // Cuts the text to what was really read, so no zero bytes are parsed as content.
  text.resize(f.read_at(0, text.data(), text.size()));
  TransferRecord r;
  size_t at = 0;
  bool head = false;
  // Within a list of IDs or lines: its table.
  enum { kHeadLines, kIds, kLines } part = kHeadLines;
  std::string table;
  while (at < text.size()) {
    size_t e = text.find('\n', at);
    std::string_view line(text.data() + at, (e == std::string::npos ? text.size() : e) - at);
    at = e == std::string::npos ? text.size() : e + 1;
    if (!head) {
      if (line != kHead) throw xb::Error(xb::kErrNotTable, "Not a record of a transfer: " + path, path);
      head = true;
      continue;
    }
    std::vector<std::string_view> f;
    // Empty fields are kept and there is always at least one, so f[0] is valid even for an empty
    // line.
    for (size_t p = 0;;) {
      size_t t = line.find('\t', p);
      f.push_back(line.substr(p, t == std::string_view::npos ? std::string_view::npos : t - p));
      if (t == std::string_view::npos) break;
      p = t + 1;
    }
    auto s = [&](size_t i) { return std::string(f[i]); };
    // Tested before the current part, because a list has no end mark: it runs until the next
    // list's heading.
    if (f.size() == 2 && (f[0] == "ids" || f[0] == "lines")) {
      part = f[0] == "ids" ? kIds : kLines;
      table = s(1);
    } else if (line.empty()) {
      continue;
    } else if (part == kIds) {
      r.rows.add(table, f[0], f.size() >= 2 ? s(1) : std::string());
    } else if (part == kLines) {
      r.rows.add_line(table, std::strtoull(s(0).c_str(), nullptr, 16));
    } else if (f.size() == 2) {
      if (f[0] == "when") r.when = s(1);
      else if (f[0] == "station") r.station = s(1);
      else if (f[0] == "folder") r.folder = s(1);
      else if (f[0] == "old_data") r.old_data = s(1);
      else if (f[0] == "old_settings") r.old_settings = s(1);
      else if (f[0] == "new_data") r.new_data = s(1);
      else if (f[0] == "new_settings") r.new_settings = s(1);
      else if (f[0] == "backup") r.backup = s(1);
    }
  }
  // Reached without a heading only when the file is empty.
  if (!head) throw xb::Error(xb::kErrNotTable, "Not a record of a transfer: " + path, path);
  return r;
}

void TransferRecord::write(const std::string& path) const { xb::io::replace_file(path, text()); }

std::string TransferRecord::write_aside(const std::string& path) const {
  const std::string out = text();
  const std::string tmp = xb::io::temp_beside(path);
  try {
    xb::io::File f = xb::io::File::create(tmp);
    f.write_at(0, out.data(), out.size());
    f.sync_later();
  } catch (...) {
    // f is already destroyed when the handler runs, so the half-written file is removed after its
    // File object is gone, and the error goes on to the caller.
    xb::io::remove_file(tmp);
    throw;
  }
  return tmp;
}

std::string TransferRecord::text() const {
  std::string out = std::string(kHead) + "\n";
  auto put = [&](const char* k, const std::string& v) { out += std::string(k) + "\t" + clean(v) + "\n"; };
  put("when", when);
  put("station", station);
  put("folder", folder);
  put("old_data", old_data);
  put("old_settings", old_settings);
  put("new_data", new_data);
  put("new_settings", new_settings);
  put("backup", backup);
  // Written piece by piece: a record holds a line for each carried row.
  auto field = [&out](const std::string& v) {
    if (v.find_first_of("\t\n\r") == std::string::npos) {
      out += v;
      return;
    }
    for (char c : v) out += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
  };
  for (const auto& [table, ids] : rows.ids_) {
    out.reserve(out.size() + ids.ids.size() * 16);
    out.append("ids\t").append(table).append("\n");
    // IDs come out in the order they were added, so reading them back lets the same ID win for a
    // shared key.
    ids.ids.each([&](std::string_view id) {
      field(std::string(id));
      if (!ids.key_of.empty()) {
        auto k = ids.key_of.find(std::string(id));
        if (k != ids.key_of.end()) {
          out += '\t';
          field(k->second);
        }
      }
      out += '\n';
    });
  }
  // 16 hex digits, the line end and the closing zero need 18 bytes.
  char hex[24];
  for (const auto& [table, lines] : rows.lines_) {
    out.append("lines\t").append(table).append("\n");
    for (size_t i = 0; i < lines.hashes.size(); ++i) {
      // taken matches hashes by index only while sorted is true, so sorted is tested first.
      if (lines.sorted && lines.taken[i]) continue;  // known again by this run
      int len = std::snprintf(hex, sizeof hex, "%llx\n", static_cast<unsigned long long>(lines.hashes[i]));
      out.append(hex, size_t(len));
    }
  }
  return out;
}

}  // namespace ym
