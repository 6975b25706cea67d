/*
 * Parses the words after `backup` and `restore`, resolves the two paths and hands the work to the
 * backup library, then reports the result as an exit code. A run goes through three stages:
 * argument checks that return 2 before a file is touched, selection of files or volume pieces, and
 * the library call inside a try block that turns an engine error into one line and exit 1. Both
 * commands feed a TermProgress through the options' callback and end its line before printing. The
 * two toolbox functions bypass all this and pass folder texts straight to the qb_class dialogs.
 */
#include "yearmove/zaloha_cmd.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "engine/value.h"
#include "qb_class/qb_proc.h"
#include "qb_class/qb_zaloha.h"

namespace ym {

namespace fs = std::filesystem;

namespace {

// Relative text is resolved against the current folder. The error_code form keeps an unreadable
// current folder from throwing here, outside the callers' try blocks.
std::string native(const std::string& text) {
  std::error_code ec;
  return qb_class::resolve_in(fs::current_path(ec).string(), text);
}

// A progress line on the terminal, rewritten in place; nothing elsewhere.
class TermProgress {
 public:
  TermProgress() : on_(::isatty(2)) {}
  ~TermProgress() { done(); }
  void show(const backup::Progress& p) {
    if (!on_) return;
    // Progress is kept in whole tenths of a percent, truncated: 1 of 3 bytes gives 333, shown as
    // 33.3 %. A zero total counts as complete, which also avoids dividing by zero.
    int tenth = p.total ? int(1000.0 * double(p.done) / double(p.total)) : 1000;
    // Redraws only when the tenth or the file name changes, so frequent callbacks don't flood the
    // terminal. Since last_ starts at -1, the first call always draws.
    if (tenth == last_ && p.file == file_) return;
    last_ = tenth;
    file_ = p.file;
    // The name is padded and cut to 40 bytes so that a shorter one fully covers a longer one left
    // by the previous draw.
    std::fprintf(stderr, "\r%5.1f %%  %-40.40s", tenth / 10.0, p.file.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  // Ends the line at most once per drawing, so the explicit calls and the destructor can both run
  // without a second newline.
  void done() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  bool on_;
  bool drawn_ = false;
  int last_ = -1;
  std::string file_;
};

int fail(std::ostream& err, const std::string& what) {
  err << "yearmove: " << what << "\n";
  return 1;
}

int usage(std::ostream& err, const std::string& what) {
  err << "yearmove: " << what << "\n" << backup_usage();
  return 2;
}

bool parse_size(const std::string& s, uint64_t* out) {
  // At most 15 digits keeps the value below 10^15, so stoull can neither overflow nor throw. Zero
  // passes here; run_backup rejects it.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 15) return false;
  *out = std::stoull(s);
  return true;
}

}  // namespace

std::string backup_usage() {
  return "  backup DATA_DIR ARCHIVE.zip [--mask M]...\n"
         "                  back up the folder's files (those matching a mask, * and ?) into one ZIP archive\n"
         "  restore ARCHIVE.zip DATA_DIR\n"
         "                  restore the archive's files into the folder\n"
         "  backup --volumes DATA_DIR VOLUME_DIR [--size BYTES]\n"
         "                  back up the table files into ZAL_1.CAB, ZAL_2.CAB, ... (one ZIP archive cut into\n"
         "                  pieces of at most BYTES; one piece without --size) and ZAL.CFG\n"
         "  restore --volumes VOLUME_DIR DATA_DIR\n"
         "                  restore the data folder from the volumes that ZAL.CFG lists\n";
}

int run_backup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool volumes = false;
  // Stays 0 without --size, which leaves the archive in one volume.
  uint64_t size = 0;
  bool size_given = false;
  std::vector<std::string> masks, pos;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--volumes") {
      volumes = true;
    } else if (a == "--mask" && i + 1 < args.size()) {
      masks.push_back(args[++i]);
    } else if (a == "--size" && i + 1 < args.size()) {
      if (!parse_size(args[++i], &size) || size == 0) return usage(err, "bad --size " + args[i]);
      size_given = true;
    } else if (a.rfind("--", 0) == 0) {
      // A --mask or --size standing last, with no value after it, also ends up here.
      return usage(err, "unknown option " + a);
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 2) return usage(err, "backup needs a data folder and a target");
  if (volumes && !masks.empty()) return usage(err, "--mask is for a ZIP backup");
  if (!volumes && size_given) return usage(err, "--size is for a volume backup");
  std::string data = native(pos[0]), target = native(pos[1]);
  if (!xb::io::is_dir(data)) return fail(err, "no data folder " + pos[0]);
  std::vector<backup::SourceFile> files;
  if (volumes) {
    files = qb_class::ordinary_files(data, qb_class::volume_kind);
  } else {
    files = qb_class::ordinary_files(data, [&](const std::string& n) {
      if (masks.empty()) return true;
      for (const std::string& m : masks)
        if (xb::name_like(m, n)) return true;
      return false;
    });
  }
  // An archive kept in the folder itself is not backed up into its successor.
  std::error_code ec;
  // Compares file identity, not spelling, so a link or another path to the target is caught too. A
  // target that doesn't exist yet sets ec and yields false, and every file stays.
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const backup::SourceFile& f) { return fs::equivalent(f.path, target, ec); }),
              files.end());
  // Declared outside the try block so that the handler can end the line before writing the error.
  TermProgress tp;
  backup::WriteOptions o;
  o.progress = [&](const backup::Progress& p) { tp.show(p); };
  try {
    backup::Summary s;
    if (volumes) {
      // Made before free_bytes is asked, so that the query concerns an existing folder.
      xb::io::make_dirs(target);
      int64_t room = qb_class::free_bytes(target);
      // Requires room for one full volume, not for the whole backup: with --size 1000000 and
      // 600000 bytes free it stops here. A negative room skips the test.
      if (size && room >= 0 && uint64_t(room) < size)
        return fail(err, "the volume folder " + pos[1] + " has room for no volume of " + std::to_string(size) + " bytes");
      backup::VolumeStamp stamp;
      int32_t jd = xb::today_julian();
      stamp.date = jd;
      stamp.time = xb::local_time_text("%H:%M:%S");
      s = backup::write_volumes(files, target, size, &stamp, o);
    } else {
      s = backup::write_zip(files, target, o);
    }
    tp.done();
    out << "backed up " << s.entries << " files, " << s.bytes_in << " bytes, into " << s.pieces.size()
        << (s.pieces.size() == 1 ? " file" : " files") << " of " << s.bytes_out << " bytes";
    if (volumes) out << " (" << fs::path(s.pieces.back()).filename().string() << " the last)";
    out << "\n";
    return 0;
  } catch (const xb::Error& e) {
    tp.done();
    return fail(err, "backup not made: " + e.describe());
  }
}

int run_restore(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool volumes = false;
  std::vector<std::string> pos;
  for (const std::string& a : args) {
    if (a == "--volumes") {
      volumes = true;
    } else if (a.rfind("--", 0) == 0) {
      return usage(err, "unknown option " + a);
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 2) return usage(err, "restore needs a source and a data folder");
  std::string source = native(pos[0]), data = native(pos[1]);
  TermProgress tp;
  backup::ReadOptions o;
  o.progress = [&](const backup::Progress& p) { tp.show(p); };
  try {
    std::vector<std::string> pieces;
    if (volumes) {
      std::optional<backup::VolumeStamp> st = backup::read_volume_cfg(source);
      if (!st) return fail(err, "no ZAL.CFG in " + pos[0]);
      // A count below 1 in the configuration is raised to 1, so at least one volume is looked for.
      pieces = backup::volume_pieces(source, std::max(st->count, 1));
    } else {
      if (!xb::io::exists(source)) return fail(err, "no archive " + pos[0]);
      pieces = {source};
    }
    backup::ExtractSummary s = backup::extract_zip(pieces, data, o);
    tp.done();
    out << "restored " << s.entries << " files, " << s.bytes << " bytes, into " << pos[1] << "\n";
    return 0;
  } catch (const xb::Error& e) {
    tp.done();
    return fail(err, "nothing restored: " + e.describe());
  }
}

bool tool_zaloha(qb_class::QbProc& qb, const std::string& data_dir) {
  return qb_class::zuloz(qb, xb::Value::Char(data_dir), xb::Value::Char(qb.vars().get_str("ccfZAL", "")));
}

bool tool_obnova(qb_class::QbProc& qb, const std::string& data_dir) {
  // Filled by zobnov through the pointer; only its return value is passed on.
  xb::Value zaldat;
  return qb_class::zobnov(qb, xb::Value::Char(data_dir), xb::Value::Char(qb.vars().get_str("ccfZAL", "")), &zaldat);
}

}  // namespace ym
