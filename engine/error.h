// Engine errors. Every failure of the engine is an xb::Error carrying the
// family's error number, a message, and where known the file and offset.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace xb {

// The family's error numbers used by this engine.
enum ErrNo : int {
  kErrFileNotFound = 1,        // File does not exist.
  kErrFileInUse = 3,           // File is in use (exclusive elsewhere).
  kErrAliasNotFound = 13,      // Alias not found.
  kErrNotTable = 15,           // Not a table / damaged header.
  kErrIndexMismatch = 19,      // Index does not match the table.
  kErrDataType = 9,            // Data type mismatch.
  kErrSyntax = 10,             // Syntax error.
  kErrVarNotFound = 12,        // Variable not found.
  kErrFieldNotFound = 47,      // No fields found / field not found.
  kErrNumericOverflow = 39,    // Numeric overflow: data was lost.
  kErrFunctionArg = 11,        // Function argument value, type or count invalid.
  kErrRecordOutOfRange = 5,    // Record is out of range.
  kErrMemoMissing = 41,        // Memo file is missing or invalid.
  kErrDiskFull = 56,           // Not enough disk space.
  kErrTableReadOnly = 111,     // Cannot update the cursor (read-only).
  kErrFileUnlocked = 108,      // File is in use by another user.
  kErrRecordInUse = 109,       // Record is in use by another user.
  kErrExclusiveRequired = 110, // File must be opened exclusively.
  kErrAliasInUse = 24,         // Alias name is already in use.
  kErrNoTableOpen = 52,        // No table is open in the current work area.
  kErrIoError = 1104,          // Error reading/writing file.
  kErrAccessDenied = 1705,     // File access is denied.
  kErrUniqueness = 1884,       // Uniqueness of index is violated.
  kErrTagNotFound = 1683,      // Index tag is not found.
  kErrFileExists = 7,          // File already exists.
  kErrInvalidPath = 202,       // Invalid path or file name.
  kErrOutOfMemory = 43,        // Not enough memory.
  kErrTableCorrupted = 2091,   // Table is corrupted (the file holds fewer records than its header counts).
};

class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& message, std::string file = {}, int64_t offset = -1)
      : std::runtime_error(message), code_(code), file_(std::move(file)), offset_(offset) {}

  int code() const { return code_; }
  const std::string& file() const { return file_; }
  int64_t offset() const { return offset_; }
  // The message with the file and offset appended where known.
  std::string describe() const;

 private:
  int code_;
  std::string file_;
  int64_t offset_;
};

}  // namespace xb
