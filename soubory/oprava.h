// Structure check and repair of the package's tables against the data
// dictionary, and two small table operations of the application object.
//
//   vseoprav   asks the operator, then runs the driver in structure mode or
//              in reindexing mode (qb.opravtyp 0 / 1)
//   oprsoub    the driver: the settings-folder tables (lnoprava_struktur 0)
//              or the data-folder tables (1), with the version stamps in DOD
//              and PRG_NAST
//   oprstru    checks one table and rebuilds it when its fields differ from
//              the dictionary; creates it when it is missing
//   reindex    packs one table and builds its tags from the dictionary
//   append     APPEND BLANK with a record lock
//   zap        ZAP of the table open in the current work area
//
// A rebuild is crash-safe: the old records are saved to XXYYZZ1 in the
// working folder, the table in its new structure is made aside (records
// appended back by field name, tags built), and the new .dbf, .fpt and .cdx
// take the old files' place in one step (io::replace_group). A stop at any
// moment leaves the table in its old structure with all its records or in
// the new one with all of them; XXYYZZ1 stays in the working folder when the
// rebuild did not finish. Values are converted by the engine's append-by-name
// rules (engine/tableops.h); a number that no longer fits its field stops the
// rebuild of that table, which keeps its old structure.
//
// A missing table is made with its index in one go (xb::plan_new_table and
// xb::write_new_table): the index and memo files written aside and renamed,
// then the table file, so that a stop before leaves no table; the messages
// are those of the reindex that follows a creation, without opening it.
//
// Threads: one thread at a time, as the whole run.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session.h"
#include "qb_class/qb_proc.h"
#include "soubory/dictionary.h"

namespace ui {
class Ui;
}

namespace soubory {

// What a driver run did (the family's driver has no result; this is for the
// command line and tests).
struct RepairSummary {
  int checked = 0;  // oprstru calls
  int failed = 0;   // oprstru calls that returned false
  bool ran = false; // the driver ran (the operator said yes)
  // What was done to which table, one line each, for the operator.
  std::vector<std::string> done;
};

// vseoprav(reindexing, without asking).
RepairSummary vseoprav(qb_class::QbProc& qb, bool reindexing = false, bool no_ask = false);
// The driver. Reads lnoprava_struktur (0 settings tables, otherwise data
// tables) and qb.opravtyp.
RepairSummary oprsoub(qb_class::QbProc& qb);

// oprstru(name, reindexing). An empty name takes the table of the current
// description. False for an undeclared name, or in structure mode when the
// table exists and cannot be opened exclusively or could not be repaired.
// In structure mode a table whose structure matches has its index checked
// (xb::check_index) and rebuilt when it disagrees with the table. What was
// done is added to *done when given.
bool oprstru(qb_class::QbProc& qb, std::string_view name = {}, bool reindexing = false,
             std::vector<std::string>* done = nullptr);

// reindex(name). An empty name takes the current description. False when
// the table exists and cannot be opened exclusively.
bool reindex(qb_class::QbProc& qb, std::string_view name = {});

bool append(qb_class::QbProc& qb, const qb_class::Arg& alias = {});
bool zap(qb_class::QbProc& qb, const qb_class::Arg& alias = {});
// Makes qb.zap() run zap() above.
void install_zap_handler(qb_class::QbProc& qb);

// SET UNIQUE: while on, every tag built is a unique-key tag.
void set_unique_keys(bool on);
bool unique_keys();

// The maker's address for program messages, written into EML_PRG of a new
// PRG_NAST record. The application-wide variable "eml_prg" (text) overrides
// the default.
inline constexpr const char* kDefaultMakerAddress = "program@fidar.cz";
std::string maker_address(const xb::VarRegistry& vars);

// Builds the table's tags from the dictionary's index entries (replacing
// every tag it had); an empty list leaves it without tags. unique makes every
// tag a unique-key tag. REQUIRES: the table opened exclusively. Throws the
// engine's errors (1884 for duplicates in a candidate tag).
void build_tags(xb::WorkArea& area, const std::vector<IndexEntry>& entries, bool unique);
// True when the index expression can be evaluated on the table (it parses
// and every field it names is there).
bool index_expr_fits(const xb::Table& t, const std::string& expr);
// Builds the tags of the dictionary entry whose expressions fit the table
// (see build_tags and index_expr_fits).
void build_entry_tags(xb::WorkArea& area, const CatalogueEntry& entry);

// Test hook: called after each step of a rebuild; a test throws from it to
// stop the rebuild there, as a power cut would (nothing is cleaned up).
enum class RebuildStep {
  kPacked,          // old table packed and reindexed
  kStructureSaved,  // PSTRU written
  kRecordsSaved,    // XXYYZZ1 written and synced
  kAsideCreated,    // new table created aside, empty
  kAsideFilled,     // records appended to it, tags built
  kReplaced,        // new files in place of the old ones
  kCopyRemoved,     // XXYYZZ1 deleted
};
void set_rebuild_hook(std::function<void(RebuildStep)> hook);

// `yearmove repair [--reindex] [--data DIR] [--settings DIR]`: the driver
// over the settings tables and the data tables of the working folder
// ("DATA_NAST\" and "DATA\" unless given), then with --reindex the
// reindexing of the data tables; nothing is asked. Returns 0 when every
// table was checked, 1 when some failed, 2 for bad arguments.
int run_repair(const std::vector<std::string>& args, ui::Ui& ui);

}  // namespace soubory
