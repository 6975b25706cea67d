// Backup and restore of a data folder for the operator: the class
// zip_zaloha (one ZIP archive), the procedures zuloz and zobnov (volumes on
// disk or on floppies, with the target dialog FM_ZALOHA and the progress
// window FM_ZALP). Presenters without a toolkit; the work is done by
// zaloha_zip.h and zaloha_vol.h.
//
// How they behave where it matters for the data:
//   - A new archive or set of volumes takes the old one's place only when
//     it is complete and read back; on any failure the old one stays (old
//     ZAL_*.CAB files are never deleted before).
//   - Progress shows the bytes done of the bytes to do.
//   - A restore unpacks into a staging folder inside the data folder (one
//     file system, so that each file is replaced by a rename), checks every
//     entry, and only then replaces the data folder's files, in one step; an
//     entry that fails leaves the data folder untouched and is told.
//   - Archives whose entries would leave the data folder are refused.
//   - zuloz returns whether the backup succeeded.
//   - A cancelled folder picker keeps the folder shown.
//   - Volumes read from floppies are copied into ZAL\DISKETY\ (emptied
//     first, removed after), not over the set that a backup keeps in ZAL\.
//   - The count of volumes is the number of pieces written (the central
//     directory may start a piece after the last progress report).
//   - Tables are read under the engine's locks; a table another workstation
//     writes is named to the operator and the backup is not made.
//   - A restore that would replace a table open anywhere names it and
//     writes nothing.
//   - The archive code is part of the program: no library files are
//     looked for.
//
// Threads: one thread at a time (the run's line); the packing itself runs
// on worker threads inside the calls, see zaloha_zip.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/value.h"
#include "platform/form.h"
#include "qb_class/zaloha_vol.h"
#include "qb_class/zaloha_zip.h"

namespace qb_class {

class QbProc;

// The ordinary files of a native folder (regular files, not hidden) whose
// name satisfies take, sorted by name.
std::vector<backup::SourceFile> ordinary_files(const std::string& dir,
                                               const std::function<bool(const std::string&)>& take);
// The files a volume backup takes: the upper-cased name ends in one of
// DBF, CDX, NDX, IDX, FPT, DBC, DCT, DCX, FRT, FRX.
bool volume_kind(const std::string& name);

// ---- zip_zaloha: one ZIP archive ---------------------------------------

class zip_zaloha {
 public:
  static constexpr const char* kTitleBackup = "Uložení dat do zálohy";
  static constexpr const char* kTitleRestore = "Obnovení ze zálohy";

  struct Typ {
    std::string maska;
    int64_t kb = 0;
  };

  // REQUIRES: qb outlives the object.
  explicit zip_zaloha(QbProc& qb);

  std::string nazev_souboru;  // the archive (folder text or native path)
  std::string cesta_data;     // the data folder
  int pocet_typu = 0;
  int64_t pocet_kb = 0;
  std::vector<Typ> pole_hvezd;
  // Workers and lock wait of the archive writer (tests).
  backup::WriteOptions options;

  // Lists a kind of files by its mask; one that matches no file adds nothing.
  void pridej_typ(const std::string& lcTyp);
  // Writes the archive of every listed kind; true on success.
  bool vytvor_zalohu();
  // Restores the archive into the data folder and tells the outcome; true
  // when the files were restored.
  bool obnov_ze_zalohy();

  // Size of files in units of 1000 bytes, each file rounded up.
  static int64_t units(const std::vector<uint64_t>& sizes);
  // The native folder of a restore (see obnov_ze_zalohy).
  std::string restore_folder() const;

 private:
  std::vector<backup::SourceFile> kind_files(const std::string& mask) const;
  QbProc& qb_;
};

// ---- FM_ZALOHA: the target of a volume backup or restore --------------

class FmZaloha {
 public:
  static constexpr const char* kHeadingBackup = "Uložení datových souborů do zálohy";
  static constexpr const char* kHeadingRestore = "Obnovení datových souborů ze zálohy";
  struct Rgb {
    int r, g, b;
  };
  static constexpr Rgb kRestoreBack{192, 0, 0};

  // folder: the volume folder shown at the start (a folder text).
  FmZaloha(QbProc& qb, bool restore, const std::string& folder);

  ui::Form& form() { return form_; }
  void show();

  // The form's background: red for a restore, the default otherwise.
  bool red_background() const { return restore_; }
  Rgb background() const { return restore_ ? kRestoreBack : Rgb{-1, -1, -1}; }

  int cil = 3;            // 1 floppy A:, 2 floppy B:, 3 the folder
  std::string folder;     // the folder shown
  // Results.
  std::string dotaz = " ";
  std::string zaldisk;
  std::string zaldir;

 private:
  void pick();
  QbProc& qb_;
  bool restore_;
  ui::Form form_;
};

// ---- FM_ZALP: the progress window of a volume backup -------------------

class FmZalp {
 public:
  static constexpr const char* kHeading = "Zobrazení průběhu vytváření záložních souborů:";

  explicit FmZalp(QbProc& qb);
  ui::Form& form() { return form_; }

  std::string q_fin, q_fout, q_proc;
  int poc_cab = 0;
  uint64_t pocbytu = 0;

  void show();
  void release();
  // The progress receiver: current volume file, current input file, bytes
  // processed, bytes packed, percentage.
  void zzqpck(const std::string& q_fout_, const std::string& q_fin_, uint64_t q_btot, uint64_t q_bpck,
              double q_proc_);
  // q_proc as the window shows it: one decimal in six characters, "%",
  // fifteen blanks.
  static std::string proc_text(uint64_t done, uint64_t total);

 private:
  void refresh();
  QbProc& qb_;
  ui::Form form_;
  bool shown_ = false;
};

// The progress procedure handed to the packer: forwards to zalp.zzqpck.
backup::ProgressFn QBQPCK(FmZalp& zalp, const std::string& volume_dir);

// ---- zuloz / zobnov ----------------------------------------------------

// What the procedures may be given in place of the machine's (tests).
struct ZalohaHooks {
  // Free bytes of a native folder; -1 when it cannot be read (no disk).
  std::function<int64_t(const std::string&)> free_space;
  backup::WriteOptions write;
};

// Backs up the data folder zcesta into volumes in czaloha (a folder text;
// empty or not text: "zal\" below the working folder). True when the
// backup was made (and, for floppies, copied onto them).
bool zuloz(QbProc& qb, const xb::Value& zcesta, const xb::Value& czaloha, const ZalohaHooks& hooks = {});
// Restores the data folder zcesta from the volumes in czaloha. True on
// success; the backup's date is then left in *zaldat when given.
bool zobnov(QbProc& qb, const xb::Value& zcesta, const xb::Value& czaloha, xb::Value* zaldat = nullptr,
            const ZalohaHooks& hooks = {});

// Free bytes of a native folder, -1 when it cannot be read.
int64_t free_bytes(const std::string& dir);

}  // namespace qb_class
