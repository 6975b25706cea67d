/*
 * Writes and finds a backup set made of numbered archive pieces and one definition file. The
 * writer has write_zip_pieces build and check the pieces under temporary names, writes the
 * definition file aside in the same way, then hands all names to one group replacement. Writing a
 * set and reading its definition both begin by finishing a replacement that was cut short;
 * volume_pieces does not, so call it after read_volume_cfg. Nothing is kept in memory between
 * calls: the folder itself is the state.
 */
#include "qb_class/zaloha_vol.h"

#include <filesystem>
#include <set>

#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/memvars.h"
#include "engine/value.h"

namespace backup {

namespace fs = std::filesystem;
namespace io = xb::io;

namespace {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The number of a piece's name "ZAL_n.CAB" (any letter case), 0 for other names.
int piece_number(const std::string& name) {
  std::string u = upper(name);
  // Nine characters is the shortest match, as in "ZAL_1.CAB". "zal_12.cab" has ten, so its digits
  // are the 10 - 8 = 2 characters from index 4.
  if (u.size() < 9 || u.compare(0, 4, "ZAL_") != 0 || u.compare(u.size() - 4, 4, ".CAB") != 0) return 0;
  std::string digits = u.substr(4, u.size() - 8);
  // At most six digits keep std::stoi within int. "ZAL_0.CAB" also gives 0 and so counts as no
  // piece.
  if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoi(digits);
}

// The caller owns the returned file and must rename or remove it. On failure it is removed here
// and the error passed on.
std::string write_aside(const std::string& target, const std::string& bytes) {
  std::string aside = io::temp_beside(target);
  try {
    io::File f = io::File::create(aside);
    if (!bytes.empty()) f.write_at(0, bytes.data(), bytes.size());
    f.sync();
    f.close();
  } catch (...) {
    try {
      io::remove_file(aside);
    } catch (...) {
    }
    throw;
  }
  return aside;
}

}  // namespace

std::string volume_name(int n) { return "ZAL_" + std::to_string(n) + ".CAB"; }

std::string find_in(const std::string& dir, const std::string& name) {
  fs::path exact = fs::path(dir) / name;
  if (io::exists(exact.string())) return exact.string();
  std::string want = upper(name), found;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    // Directory order is not fixed, so among several spellings the smallest is taken to give the
    // same answer each time.
    if (upper(n) == want && (found.empty() || n < found)) found = n;
  }
  return (fs::path(dir) / (found.empty() ? name : found)).string();
}

std::string volume_cfg_bytes(const VolumeStamp& stamp) {
  xb::VarRegistry v;
  v.set("ZAL_POC", xb::Value::Number(stamp.count, 0));
  v.set("ZAL_DAT", xb::Value::Date(stamp.date));
  v.set("ZAL_TIM", xb::Value::Char(stamp.time));
  return xb::save_mem(v);
}

bool recover_volumes(const std::string& volume_dir) {
  bool done = false;
  std::error_code ec;
  std::vector<std::string> intents;
  for (auto& e : fs::directory_iterator(volume_dir, ec)) {
    std::string n = e.path().filename().string();
    if (upper(n) == "ZAL.CFG.YMR") intents.push_back(e.path().string());
  }
  // Cutting four characters turns "ZAL.CFG.ymr" into "ZAL.CFG", the target the intent belongs to.
  // The names are gathered first so that the folder does not change while it is being listed.
  for (const std::string& i : intents) done |= io::recover_replace(i.substr(0, i.size() - 4));
  return done;
}

Summary write_volumes(const std::vector<SourceFile>& files, const std::string& volume_dir, uint64_t volume_size,
                      VolumeStamp* stamp, const WriteOptions& opt) {
  recover_volumes(volume_dir);
  io::remove_stale_temps(volume_dir);
  WriteOptions o = opt;
  o.volume_size = volume_size;
  std::vector<std::string> targets;
  Summary s = write_zip_pieces(
      files,
      [&](int n) {
        targets.push_back(find_in(volume_dir, volume_name(n)));
        return io::temp_beside(targets.back());
      },
      o);
  // The count must be set before volume_cfg_bytes runs below, since it is stored as ZAL_POC.
  stamp->count = int(s.pieces.size());
  std::string cfg_target = find_in(volume_dir, kVolumeCfg);
  std::vector<std::pair<std::string, std::string>> pairs;
  try {
    pairs.emplace_back(write_aside(cfg_target, volume_cfg_bytes(*stamp)), cfg_target);
    // Piece i and targets[i] belong together because the sink asks for its pieces in rising order,
    // once each.
    for (size_t i = 0; i < s.pieces.size(); ++i) pairs.emplace_back(s.pieces[i], targets[i]);
    // Old pieces beyond the new set go in the same step.
    std::set<std::string> mine(targets.begin(), targets.end());
    std::error_code ec;
    for (auto& e : fs::directory_iterator(volume_dir, ec)) {
      std::string n = e.path().filename().string();
      // With five old pieces and three new ones, ZAL_4.CAB and ZAL_5.CAB get an empty source,
      // which marks them for removal.
      if (piece_number(n) > 0 && !mine.count(e.path().string()) && e.is_regular_file())
        pairs.emplace_back("", e.path().string());
    }
    io::replace_group(pairs);
  } catch (...) {
    // Before the intent file stands nothing was replaced: the aside files go.
    if (!io::exists(io::intent_path(cfg_target))) {
      for (const std::string& p : s.pieces) {
        try {
          io::remove_file(p);
        } catch (...) {
        }
      }
      // pairs[0] is the definition file written aside; pairs is empty when write_aside itself
      // failed.
      if (!pairs.empty()) {
        try {
          io::remove_file(pairs[0].first);
        } catch (...) {
        }
      }
    }
    throw;
  }
  // The temporary names are gone after the replacement, so the caller gets the final ones.
  s.pieces = targets;
  return s;
}

std::optional<VolumeStamp> read_volume_cfg(const std::string& volume_dir) {
  recover_volumes(volume_dir);
  std::string p = find_in(volume_dir, kVolumeCfg);
  if (!io::exists(p)) return std::nullopt;
  xb::VarRegistry v;
  v.set("ZAL_POC", xb::Value::Number(0, 0));
  xb::restore_mem_file(v, p);
  VolumeStamp s;
  s.count = int(v.get_num("ZAL_POC", 0));
  s.date = v.get_date("ZAL_DAT", 0);
  s.time = v.get_str("ZAL_TIM", "");
  return s;
}

std::vector<std::string> volume_pieces(const std::string& volume_dir, int count) {
  std::vector<std::string> out;
  for (int n = 1; n <= count; ++n) {
    std::string p = find_in(volume_dir, volume_name(n));
    if (!io::exists(p)) throw xb::Error(xb::kErrFileNotFound, "File does not exist: " + p, p);
    out.push_back(p);
  }
  return out;
}

}  // namespace backup
