// The checks a transfer run makes before its first write. Each problem is
// one line for the operator (Czech, naming the table or folder and the
// reason); the run starts only when there is none.
//
// Checked, from the application-wide variables of the start-up (dir_s,
// dir_s_uz, ccfcis, ccfnas and the switches):
// - the previous year's folders exist and hold the tables the chosen steps
//   cannot go without;
// - every previous-year table the run reads opens exclusively and is whole:
//   the file holds the records its header counts, every memo lies inside
//   the memo file, the structural index opens where the run uses it;
// - no other program holds a new-year table the run writes;
// - the working folder is not the previous year's installation nor inside
//   it, and the new year's folders are not the previous year's;
// - the disk of the new year has room for what the run writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb_class {
class QbProc;
}

namespace ym {

struct Precheck {
  std::vector<std::string> problems;
  // Bytes of the new year's folders (what a snapshot copies) and of the
  // previous year's tables the run reads.
  uint64_t new_year_bytes = 0, read_bytes = 0;
};

// work: the working folder (native).
Precheck check_before_run(qb_class::QbProc& qb, const std::string& work);

// The free bytes that the room check sees instead of the file system's
// (for tests); nullopt: the file system's own.
void set_free_space_override(std::optional<uint64_t> bytes);

}  // namespace ym
