// Lookups over the static catalogue and field sets of dictionary_fields.cc.
#include "soubory/dictionary.h"

#include "engine/ascii.h"

namespace soubory {

// The match is exact and case-sensitive, unlike the field lookup in field_position. The first
// matching entry wins, and the result points at the catalogue's own element; an unknown request
// gives null, which describe turns into nullopt.
const CatalogueEntry* find_entry(std::string_view request) {
  for (const CatalogueEntry& e : catalogue())
    if (request == e.request) return &e;
  return nullptr;
}

const FieldSet* find_fieldset(std::string_view name) {
  for (const FieldSet& s : fieldsets())
    if (name == s.name) return &s;
  return nullptr;
}

std::optional<int> version_request(std::string_view name) {
  if (name == "VERZE_STRUKTUR") return kStructureVersion;
  if (name == "VERZE_NASTAVENI") return kSettingsVersion;
  return std::nullopt;
}

// Returns the zero-based position, ignoring ASCII case, or -1 when the set has no such field;
// find_field relies on that negative value to return null.
int field_position(const FieldSet& set, std::string_view name) {
  for (int i = 0; i < set.count; ++i)
    if (xb::ascii_iequal(name, set.fields[i].name)) return i;
  return -1;
}

const FieldDef* find_field(const FieldSet& set, std::string_view name) {
  int i = field_position(set, name);
  return i < 0 ? nullptr : &set.fields[i];
}

std::string upper_name(const FieldDef& f) { return xb::ascii_upper(f.name); }

IndexEntry parse_index_entry(std::string_view text) {
  IndexEntry r;
  // The star has to go before the split, or it would end up in the expression and, without a
  // backslash, in the tag too.
  if (!text.empty() && text.front() == '*') {
    r.candidate = true;
    text.remove_prefix(1);
  }
  // Only the first backslash splits: "*KOD\K1" gives candidate, expression "KOD" and tag "K1",
  // while plain "KOD" serves as both expression and tag.
  size_t bs = text.find('\\');
  if (bs == std::string_view::npos) {
    r.expr = std::string(text);
    r.tag = r.expr;
  } else {
    r.expr = std::string(text.substr(0, bs));
    r.tag = std::string(text.substr(bs + 1));
  }
  return r;
}

std::string complete_folder(std::string_view folder) {
  std::string s(folder);
  // An empty folder stays empty, so the name appended to it remains relative instead of starting
  // at the root.
  if (!s.empty() && s.back() != '\\') s += '\\';
  return s;
}

std::string table_path(const CatalogueEntry& e, std::string_view data_folder,
                       std::string_view settings_folder, std::string_view users_path,
                       int company_list_no) {
  switch (e.loc) {
    case Location::DataFolder:
      return complete_folder(data_folder) + e.request;
    case Location::SettingsFolder:
      return complete_folder(settings_folder) + e.request;
    case Location::CompanyList: {
      std::string name = "FIRMY";
      // Number 0 means the unnumbered list: 0 gives "FIRMY", 3 gives "FIRMY3". The entry's request
      // plays no part in this name.
      if (company_list_no != 0) name += std::to_string(company_list_no);
      return complete_folder(settings_folder) + name;
    }
    case Location::UsersTable:
      return std::string(users_path);
    case Location::PracFixed:
      return e.fixed_path;
  }
  return {};
}

// Finds the entry, then resolves its path from the folders through table_path; no table is opened
// here.
std::optional<Description> describe(std::string_view request, const Folders& folders) {
  const CatalogueEntry* e = find_entry(request);
  if (!e) return std::nullopt;
  Description d;
  d.alias = e->request;
  d.path = table_path(*e, folders.data, folders.settings, folders.users, folders.company_list_no);
  d.index0 = e->index0;
  // Copying stops at kMaxIndexSlots even when index_count is larger.
  for (int i = 0; i < e->index_count && i < kMaxIndexSlots; ++i) d.index[i] = e->index[i];
  d.fields = e->set;
  return d;
}

}  // namespace soubory
