// ZIP archives of a data folder: the writer and reader under the framework's
// backups (qb_zaloha.h) and whoever else needs a whole-folder copy.
//
// Archives are standard ZIP files (deflate, level 9 by default), entries
// named by bare file names. The container is written and read through
// minizip; the deflate streams are made and checked here, in parallel:
//   - writing: each file is cut into chunks of 1 MiB, each chunk deflated on
//     its own with the 32 KiB before it as the dictionary and ended by a
//     sync flush (the last by the end of the stream), so that the chunks
//     laid end to end are one deflate stream, as a single compressor would
//     write it, a few bytes longer. CRCs of chunks are combined.
//   - reading: entries are inflated side by side, one entry per worker.
//
// Every write goes through the engine's I/O layer (engine/fileio.h), so the
// fault injection of the tests reaches each one. Crash safety:
//   - write_zip writes the archive aside, reads it back (every entry
//     inflated, its CRC and size checked), syncs it and renames it over the
//     old archive; on any failure the old archive is as it was.
//   - extract_zip checks every name first, inflates every entry into a
//     staging folder inside the target folder (so that renames stay on one
//     file system), checks each, syncs it, and only then replaces the
//     target's files as one step (io::replace_group: an intent file finishes
//     a step that a crash cut short, see recover_restore).
//   - Names that hold a folder part, "..", a drive, an absolute path, a
//     control character, that start with a dot, that repeat (letter case
//     ignored), and entries that are links, folders or encrypted refuse the
//     whole archive before anything is written.
//
// Volumes: one archive cut into pieces of at most volume_size bytes. The
// pieces laid end to end in order are the archive, byte for byte.
//
// Tables: a .DBF of the files to back up is read under the engine's locks
// (a shared hold of its open byte and of its file-lock range), taken for
// every table before the first byte is read and let go after the last, so
// that no workstation writes a table, its memo or its index while the
// folder is copied; a table that cannot be locked in time fails the backup
// (Error 108 naming the file).
//
// Threads: the calling thread owns the archive (minizip's handle, the output
// pieces, the progress callback, the locks); workers own one chunk or one
// entry at a time (their z_stream, their buffers, the staged file they
// write) and share only the job queue, guarded by its mutex. Reads of the
// sources and of the archive are preads, safe from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace backup {

// One file to put into an archive: its native path, and the name it gets in
// the archive (a bare name).
struct SourceFile {
  std::string path;
  std::string name;
};

struct Progress {
  uint64_t done = 0;   // bytes of the files packed or unpacked so far
  uint64_t total = 0;  // bytes of all the files
  std::string file;    // name of the file in work
  int volume = 0;      // number of the piece being written (from 1), 0 when not cut
};
// Called on the caller's thread.
using ProgressFn = std::function<void(const Progress&)>;

struct WriteOptions {
  int level = 9;               // deflate level, 1..9
  unsigned threads = 0;        // workers; 0: one per core
  uint64_t volume_size = 0;    // 0: one file; else pieces of at most this size
  int lock_timeout_ms = 5000;  // how long to wait for a table's locks
  ProgressFn progress;
};

struct ReadOptions {
  unsigned threads = 0;
  int lock_timeout_ms = 2000;  // how long to wait for a table to be replaced
  ProgressFn progress;
};

// What an archive holds, from its central directory.
struct EntryInfo {
  std::string name;
  uint64_t size = 0;        // uncompressed
  uint64_t csize = 0;       // compressed
  uint32_t crc = 0;
  int method = 0;           // 0 stored, 8 deflate
  uint64_t data_offset = 0; // of the compressed bytes in the archive
  uint32_t dos_time = 0;
};

struct Summary {
  int entries = 0;
  uint64_t bytes_in = 0;   // uncompressed
  uint64_t bytes_out = 0;  // archive bytes
  std::vector<std::string> pieces;  // native paths written
};

// Writes a new archive of the files at archive_path (replacing one that is
// there only when the new one is complete and verified). Files are stored in
// the order given. Throws xb::Error; archive_path is then as it was.
// REQUIRES: names unique and bare.
Summary write_zip(const std::vector<SourceFile>& files, const std::string& archive_path,
                  const WriteOptions& opt = {});

// The writer under write_zip: writes the archive into the pieces that
// piece_path(n) names (n from 1; one piece when opt.volume_size is 0),
// reads them back and syncs them; renames nothing. On failure the pieces
// written are removed and the error is thrown.
Summary write_zip_pieces(const std::vector<SourceFile>& files,
                         const std::function<std::string(int)>& piece_path, const WriteOptions& opt);

// The entries of the archive laid out in pieces (one path for a plain
// archive), names checked as above. Throws xb::Error for an archive that is
// damaged, truncated or hostile.
std::vector<EntryInfo> list_zip(const std::vector<std::string>& pieces);

// Inflates every entry and checks its size and CRC; writes nothing. Throws.
void verify_zip(const std::vector<std::string>& pieces, const ReadOptions& opt = {});

struct ExtractSummary {
  int entries = 0;
  uint64_t bytes = 0;
  std::vector<std::string> names;  // in archive order
};

// Restores every file of the archive into the target folder (created when
// missing), replacing files of the same name (letter case ignored) and
// leaving others alone. Nothing of the target changes unless every entry
// was extracted and checked. A table (.DBF) to be replaced that is open
// anywhere fails the restore before anything is written (Error 3 naming
// it); the tables are held against opens until the new files stand.
// Throws xb::Error.
ExtractSummary extract_zip(const std::vector<std::string>& pieces, const std::string& target_dir,
                           const ReadOptions& opt = {});
inline ExtractSummary extract_zip(const std::string& archive, const std::string& target_dir,
                                  const ReadOptions& opt = {}) {
  return extract_zip(std::vector<std::string>{archive}, target_dir, opt);
}

// Finishes a restore into target_dir that a crash cut short after it had
// decided to replace the files, and removes a staging folder left behind.
// True when a restore was finished. extract_zip calls it first.
bool recover_restore(const std::string& target_dir);

// The staging folder of a restore into target_dir.
std::string staging_dir(const std::string& target_dir);

// True when name may be written into a folder: a bare file name, none of
// the refused forms above.
bool safe_entry_name(const std::string& name);

}  // namespace backup
