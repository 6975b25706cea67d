// Backup volumes: the files of a data folder as one ZIP archive cut into
// pieces ZAL_1.CAB, ZAL_2.CAB, ... of at most a given size, with the
// definition file ZAL.CFG beside them (a saved-variables file: ZAL_POC the
// number of pieces, ZAL_DAT the date and ZAL_TIM the time "hh:mm:ss" of the
// backup). The pieces laid end to end in order are a standard archive.
//
// A new set is written beside the old one (files written aside), read back,
// and then takes the old set's place as one step (io::replace_group with
// its intent file ZAL.CFG.ymr): the new pieces and ZAL.CFG are renamed over
// the old ones and old pieces beyond the new count are removed. A crash
// before that step leaves the old set; one during it is finished by
// recover_volumes(), which the writer and the readers call first.
//
// Threads: as zaloha_zip.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qb_class/zaloha_zip.h"

namespace backup {

inline constexpr const char* kVolumeCfg = "ZAL.CFG";
inline constexpr uint64_t kFloppyVolume = 1200000;

// "ZAL_" n ".CAB".
std::string volume_name(int n);

struct VolumeStamp {
  int count = 0;        // ZAL_POC
  int32_t date = 0;     // ZAL_DAT, a julian day
  std::string time;     // ZAL_TIM
};

// Writes the set into the native folder volume_dir (which must exist);
// stamp.count is set to the number of pieces. volume_size 0: one piece.
// Throws xb::Error; the old set is then as it was.
Summary write_volumes(const std::vector<SourceFile>& files, const std::string& volume_dir, uint64_t volume_size,
                      VolumeStamp* stamp, const WriteOptions& opt = {});

// Finishes a replacement of the set that a crash cut short. True when one
// was finished.
bool recover_volumes(const std::string& volume_dir);

// ZAL.CFG of the folder; nullopt when there is none. Throws xb::Error 55
// for a file that is not a saved-variables file.
std::optional<VolumeStamp> read_volume_cfg(const std::string& volume_dir);
// The bytes of a ZAL.CFG.
std::string volume_cfg_bytes(const VolumeStamp& stamp);

// The native paths of pieces 1..count of the folder, names matched without
// regard to case; throws Error 1 naming the first that is missing.
std::vector<std::string> volume_pieces(const std::string& volume_dir, int count);

// The existing file of the folder with this name, letter case ignored (an
// exact spelling wins); the name joined to the folder when there is none.
std::string find_in(const std::string& dir, const std::string& name);

}  // namespace backup
