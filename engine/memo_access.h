// The table's view of its memo file: an FPT file of the 0x30/0xF5 family or,
// for the older dBase forms, a DBT file (read only).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/fpt.h"

namespace xb {

class MemoFile {
 public:
  FptFile fpt;
  bool dbt = false;
  io::File dbt_file;
};

void memo_create(const std::string& path);
// An empty memo file at path, written aside, synced and renamed over it;
// the file aside removed again when anything fails. Where an InPlaceCreates
// scope lets it, made under its own name instead (removed on a failure).
void memo_create_aside(const std::string& path);
std::unique_ptr<MemoFile> memo_open(const std::string& path, bool writable, bool dbt);
std::string memo_read(const MemoFile& m, uint32_t block);
// Stores data (reusing old_block where it fits); returns the block.
uint32_t memo_write(MemoFile& m, uint32_t old_block, std::string_view data, uint32_t type);
// Syncs the memo file; later: through File::sync_later.
void memo_flush(MemoFile& m, bool later = false);

}  // namespace xb
