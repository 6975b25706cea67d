#include "yearmove/carried.h"

#include <cstdio>

#include "engine/error.h"
#include "engine/fileio.h"

namespace ym {

const char* const kTransferRecordName = "prevod.inf";

namespace {

const char* const kHead = "yearmove transfer 1";

std::string trim_id(std::string_view id) {
  while (!id.empty() && (id.back() == ' ' || id.back() == '\0')) id.remove_suffix(1);
  while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
  return std::string(id);
}

// No tab or line end inside a field of the record.
std::string clean(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return r;
}

}  // namespace

void CarriedRows::add(const std::string& table, std::string_view id, const std::string& key) {
  std::string i = trim_id(id);
  if (i.empty()) return;
  Ids& t = ids_[table];
  t.key_of[i] = key;
  if (!key.empty()) t.by_key.emplace(key, i);
}

bool CarriedRows::has(const std::string& table, std::string_view id) const {
  auto it = ids_.find(table);
  if (it == ids_.end()) return false;
  std::string i = trim_id(id);
  return !i.empty() && it->second.key_of.count(i) > 0;
}

const std::string* CarriedRows::id_for_key(const std::string& table, const std::string& key) const {
  auto it = ids_.find(table);
  if (it == ids_.end()) return nullptr;
  auto k = it->second.by_key.find(key);
  return k == it->second.by_key.end() ? nullptr : &k->second;
}

size_t CarriedRows::count(const std::string& table) const {
  auto it = ids_.find(table);
  return it == ids_.end() ? 0 : it->second.key_of.size();
}

void CarriedRows::add_line(const std::string& table, uint64_t hash) { ++lines_[table][hash]; }

bool CarriedRows::take_line(const std::string& table, uint64_t hash) {
  auto it = lines_.find(table);
  if (it == lines_.end()) return false;
  auto h = it->second.find(hash);
  if (h == it->second.end() || h->second == 0) return false;
  --h->second;
  return true;
}

void CarriedRows::keep_unmarked(const CarriedRows& earlier) {
  for (const auto& [table, ids] : earlier.ids_)
    if (!marked_.count(table)) ids_[table] = ids;
  for (const auto& [table, hashes] : earlier.lines_)
    if (!marked_.count(table)) lines_[table] = hashes;
}

uint64_t row_hash(const char* rec, size_t len) {
  // FNV-1a over the bytes after the deletion mark.
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 1; i < len; ++i) h = (h ^ static_cast<unsigned char>(rec[i])) * 1099511628211ull;
  return h;
}

std::optional<TransferRecord> TransferRecord::read(const std::string& path) {
  if (!xb::io::exists(path)) return std::nullopt;
  xb::io::File f = xb::io::File::open(path, xb::io::File::kReadOnly);
  std::string text(size_t(f.size()), '\0');
  text.resize(f.read_at(0, text.data(), text.size()));
  TransferRecord r;
  size_t at = 0;
  bool head = false;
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
    for (size_t p = 0;;) {
      size_t t = line.find('\t', p);
      f.push_back(line.substr(p, t == std::string_view::npos ? std::string_view::npos : t - p));
      if (t == std::string_view::npos) break;
      p = t + 1;
    }
    auto s = [&](size_t i) { return std::string(f[i]); };
    if (f[0] == "id" && f.size() >= 3) {
      r.rows.add(s(1), f[2], f.size() >= 4 ? s(3) : std::string());
    } else if (f[0] == "line" && f.size() == 3) {
      r.rows.add_line(s(1), std::strtoull(s(2).c_str(), nullptr, 16));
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
  if (!head) throw xb::Error(xb::kErrNotTable, "Not a record of a transfer: " + path, path);
  return r;
}

void TransferRecord::write(const std::string& path) const {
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
  for (const auto& [table, ids] : rows.ids_) {
    for (const auto& [id, key] : ids.key_of) {
      out += "id\t" + table + "\t" + clean(id);
      if (!key.empty()) out += "\t" + clean(key);
      out += "\n";
    }
  }
  char hex[24];
  for (const auto& [table, hashes] : rows.lines_) {
    for (const auto& [h, n] : hashes) {
      std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(h));
      for (uint32_t k = 0; k < n; ++k) out += "line\t" + table + "\t" + hex + "\n";
    }
  }
  xb::io::replace_file(path, out);
}

}  // namespace ym
