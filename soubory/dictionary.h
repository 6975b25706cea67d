// The data dictionary: the catalogue of the package's 81 tables (location,
// title, index entries) and the 63 field sets that give every table's fields
// in file order. The tables are static and immutable, so every function here
// is safe to call from any thread.
//
// This layer knows nothing of the application object; the lookup that fills
// the description on `qb` (soubory/ssoub/spol) is built on top of it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace soubory {

// One field of a field set. `name` is written as the dictionary writes it
// (a few names carry small letters, e.g. "DSD1a"); the table file keeps the
// name in capitals and names compare without case. `dec` is 0 for all but
// numeric fields; `title` is "" where the dictionary gives none.
struct FieldDef {
  const char* name;
  char type;  // C N L D T I M
  int width;
  int dec;
  const char* title;
};

struct FieldSet {
  const char* name;
  const FieldDef* fields;
  int count;
  std::span<const FieldDef> span() const { return {fields, static_cast<size_t>(count)}; }
};

// Where a catalogue entry's table file lies.
enum class Location {
  DataFolder,      // data folder + request name
  SettingsFolder,  // settings folder + request name (PRG_NAST)
  CompanyList,     // settings folder + "FIRMY" or "FIRMY<n>"
  UsersTable,      // the users-table path, unchanged
  PracFixed,       // a fixed relative path in `fixed_path`
};

struct CatalogueEntry {
  int number;              // 1-based position in the catalogue
  const char* request;     // request name = alias = file name
  const char* fieldset;    // name of the field set it uses
  const FieldSet* set;     // that field set
  Location loc;
  const char* fixed_path;  // "prac\doklp" etc. for PracFixed, "" otherwise
  const char* title;
  const char* index0;      // single standalone index expression; "" everywhere
  const char* index[10];   // raw index entries in slot order; unused slots nullptr
  int index_count;
};

inline constexpr int kStructureVersion = 39;  // "VERZE_STRUKTUR"
inline constexpr int kSettingsVersion = 1;    // "VERZE_NASTAVENI"
inline constexpr int kMaxIndexSlots = 10;

// The whole catalogue in its order, and all field sets in the order they are
// defined.
std::span<const CatalogueEntry> catalogue();
std::span<const FieldSet> fieldsets();

// Exact, case-sensitive lookup of a request name ("dod" is not declared).
// nullptr when the name is not declared.
const CatalogueEntry* find_entry(std::string_view request);

// Field set by name, exact match; nullptr when there is none.
const FieldSet* find_fieldset(std::string_view name);

// The answer to the two version requests, or nullopt for any other name.
std::optional<int> version_request(std::string_view name);

// Field of a set by name, compared without case ("DSD1A" finds "DSD1a").
const FieldDef* find_field(const FieldSet& set, std::string_view name);
// 0-based position of a field in its set, or -1.
int field_position(const FieldSet& set, std::string_view name);
// The field name as the table file keeps it (capitals).
std::string upper_name(const FieldDef& f);

// An index entry split into its parts: an optional leading "*" marks a
// candidate key and is removed first; the rest is split at the first
// backslash into expression and tag name; without a backslash the tag name
// is the expression itself.
struct IndexEntry {
  std::string expr;
  std::string tag;
  bool candidate = false;
};
IndexEntry parse_index_entry(std::string_view text);

// A folder text completed with a trailing backslash when it does not end in
// one. An empty folder stays empty (the working folder), so that an unset
// folder never turns into the root "\".
std::string complete_folder(std::string_view folder);

// The path of an entry's table file without extension, in folder-text form
// ("DATA\KURSY"). `company_list_no` is the company-list number (ccfcfi);
// 0 means none, giving "FIRMY"; 7 gives "FIRMY7".
std::string table_path(const CatalogueEntry& e, std::string_view data_folder,
                       std::string_view settings_folder, std::string_view users_path,
                       int company_list_no);

// What a lookup yields for one request: alias, path, index slots (empty
// texts after the last entry) and the field set.
struct Folders {
  std::string_view data;      // cesta_data
  std::string_view settings;  // ccfnas
  std::string_view users;     // cappuziv
  int company_list_no = 0;    // ccfcfi
};
struct Description {
  std::string alias;
  std::string path;
  std::string index0;
  std::array<std::string, kMaxIndexSlots> index;
  const FieldSet* fields = nullptr;
};
// nullopt for an undeclared request name.
std::optional<Description> describe(std::string_view request, const Folders& folders);

}  // namespace soubory
