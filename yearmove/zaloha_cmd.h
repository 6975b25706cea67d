// The backup commands for scripts, and the toolbox's "Záloha" and
// "Obnova" over an installation's data folder.
//
//   yearmove backup DATA_DIR ARCHIVE.zip [--mask M]...
//   yearmove restore ARCHIVE.zip DATA_DIR
//   yearmove backup --volumes DATA_DIR VOLUME_DIR [--size BYTES]
//   yearmove restore --volumes VOLUME_DIR DATA_DIR
//
// Folders and files are native paths or the package's folder texts (drive
// letters through the drive map). A backup takes every ordinary file of the
// folder, or those whose names match one of the masks (* and ?, letter case
// ignored); a volume backup takes the table files (DBF, CDX, NDX, IDX, FPT,
// DBC, DCT, DCX, FRT, FRX) into ZAL_1.CAB, ... with ZAL.CFG, in one volume
// unless --size cuts them. Progress goes to the terminal when stderr is
// one. Exit 0 done, 1 failed (told on stderr; the old archive, volumes or
// data folder are as they were), 2 wrong arguments.
//
// Threads: one call at a time; the work itself uses workers (see
// qb_class/zaloha_zip.h).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qb_class {
class QbProc;
}

namespace ym {

// args: the words after "backup" / "restore".
int run_backup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_restore(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
std::string backup_usage();

// The toolbox's buttons: zuloz / zobnov of the data folder (a folder text,
// e.g. ccfCIS) into and from the installation's "zal\" folder, with the
// target dialog. True when the backup was made or the data were restored.
bool tool_zaloha(qb_class::QbProc& qb, const std::string& data_dir);
bool tool_obnova(qb_class::QbProc& qb, const std::string& data_dir);

}  // namespace ym
