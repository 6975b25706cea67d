// Small previous-year and new-year installations for the transfer's tests:
// tables of the dictionary's entries made in a folder, rows given as
// {field: value} maps, and rows read back the same way.
//
//   ymtest::TempDir tmp("cash");
//   ymtest::Install in = ymtest::make_install(tmp.path);
//   ymtest::make_table(in.old_data, "POKLADNA", {
//       {{"ID", ymtest::C("P_1")}, {"OBDPO", ymtest::N(201501)}},
//   });
//   auto rows = ymtest::read_rows(in.new_data + "/pokladna.dbf");
//
// Tables are named like the demo's: the request name in small letters with
// ".dbf" (the engine finds them without regard to case). Field names in the
// maps are compared without case; read_rows gives them in capitals.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/value.h"

namespace ymtest {

using Row = std::map<std::string, xb::Value>;

// Value shorthands.
xb::Value C(const std::string& s);
xb::Value N(double d);
xb::Value L(bool b);
xb::Value D(int y, int m, int d);

// A fresh folder under /tmp, removed with everything in it at the end.
struct TempDir {
  explicit TempDir(const std::string& tag = "ym");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

// The folders of a test installation under root (native paths): the
// previous year's root/qb_soft/jx2014v9/{data,data_nast} and the new year's
// root/qb_soft/jx2015 with its DATA and DATA_NAST. With the drive map's C:
// pointing at root, "c:\qb_soft\jx2014v9\data\" is old_data.
struct Install {
  std::string root, old_root, old_data, old_settings, new_root, new_data, new_settings;
};
// Creates the folders (nothing else).
Install make_install(const std::string& root);

// Path of an entry's table file in a folder: folder + "/" + lower(name) + ".dbf".
std::string table_file(const std::string& folder, const std::string& request);

// The table file of an entry in folder found without regard to letter case
// (the new year's tables are made by the structure repair, with its own
// spelling); table_file() when there is none.
std::string find_table(const std::string& folder, const std::string& request);

// Creates the table of a catalogue entry in folder with exactly the
// dictionary's fields (replacing it), appends the rows and, with tags, builds
// the tags of the entry's index entries. A row's deleted mark is set when it
// holds the pseudo-field "_DELETED" with a true value. Returns the path.
// Throws xb::Error for an undeclared name or a field the table lacks.
std::string make_table(const std::string& folder, const std::string& request, const std::vector<Row>& rows = {},
                       bool tags = false);
// Creates every table of the catalogue (without rows) in the two folders:
// the data-folder tables in data, the settings tables (users, program
// settings, companies) in settings. Tables that already exist are kept.
void make_all_tables(const std::string& data, const std::string& settings, bool tags = false);

// Appends rows to an existing table (by field name, values converted as
// REPLACE converts them).
void append_rows(const std::string& path, const std::vector<Row>& rows);
// Marks the given records (1-based) deleted.
void delete_records(const std::string& path, const std::vector<uint32_t>& recnos);

// The records in physical order, each with every field by its name (in
// capitals); records marked deleted are left out unless with_deleted, when
// they come with "_DELETED" true.
std::vector<Row> read_rows(const std::string& path, bool with_deleted = false);
// One field of every visible record, as display text trimmed ("" for an
// empty value): a quick look at a column.
std::vector<std::string> column(const std::string& path, const std::string& field);
// Number of records, deleted included.
uint32_t record_count(const std::string& path);

// Runs a Python script with Debian's python3 (/usr/bin/python3, which has
// python3-dbf) and returns its standard output; exit status in *status.
std::string run_python(const std::string& script, int* status = nullptr);

// The whole file; "" when it cannot be read.
std::string slurp(const std::string& path);

}  // namespace ymtest
