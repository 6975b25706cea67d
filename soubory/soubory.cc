/*
 * Turns a table name into a description held on qb, plus an optional field list for the caller.
 * soubory finds the dictionary entry, ssoub stores its alias, path and index slots, and spol then
 * counts and lists one field at a time. Each table lookup overwrites the previous description, so
 * callers must take what they need before the next one.
 */
#include "soubory/soubory.h"

#include <cmath>

#include "qb_class/qb_proc.h"

namespace soubory {

namespace {

void clear_description(qb_class::QbProc& qb, FieldList* polepol) {
  qb.f_path.clear();
  for (std::string& s : qb.f_index) s.clear();
  qb.f_pocpol = 0;
  if (polepol) polepol->clear();
}

}  // namespace

FolderVars folder_vars(const xb::VarRegistry& vars) {
  FolderVars f;
  f.data = vars.get_str("cesta_data");
  // A ccfnas that holds anything but text counts as unset.
  f.settings = vars.type("ccfnas") == 'C' ? vars.get_str("ccfnas") : "DATA_NAST\\";
  f.users = vars.get_str("cappuziv");
  const xb::Value* n = vars.find("ccfcfi");
  if (n && n->is_number() && !n->null) f.company_list_no = int(std::lround(n->as_double()));
  return f;
}

xb::Value soubory(qb_class::QbProc& qb, std::string_view name, FieldList* polepol) {
  // Returns before qb is touched, so asking for a version keeps the current description.
  if (auto v = version_request(name)) return xb::Value::Number(*v, 0);
  qb.f_alias = std::string(name);
  clear_description(qb, polepol);
  FolderVars fv = folder_vars(qb.vars());
  Folders folders{fv.data, fv.settings, fv.users, fv.company_list_no};
  std::optional<Description> d = describe(name, folders);
  if (!d) {
    qb.oznam("SOUBORY: Soubor " + std::string(name) + " není deklarován !");
    return xb::Value::Logical(false);
  }
  std::vector<std::string> index;
  // Blank entries are dropped because index_slots stops at the first empty slot: A, blank, B is
  // stored as A, B.
  for (const std::string& s : d->index)
    if (!s.empty()) index.push_back(s);
  bool ok = ssoub(qb, polepol, d->alias, d->fields->name, d->path, d->index0, index);
  return xb::Value::Logical(ok);
}

bool ssoub(qb_class::QbProc& qb, FieldList* polepol, std::string_view alias,
           std::string_view fieldset, std::string_view path, std::string_view index0,
           const std::vector<std::string>& index) {
  const FieldSet* set = find_fieldset(fieldset);
  qb.f_alias = std::string(alias);
  qb.f_path = std::string(path);
  qb.f_index[0] = std::string(index0);
  // Slot 0 holds index0, so entry 0 goes to slot 1. Unused slots are emptied, and entries past
  // kMaxIndexSlots are ignored.
  for (int i = 1; i <= kMaxIndexSlots; ++i)
    qb.f_index[i] = size_t(i) <= index.size() ? index[size_t(i - 1)] : std::string();
  qb.f_pocpol = 0;
  if (polepol) polepol->clear();
  // Alias, path and index slots are already stored here; only the fields stay empty.
  if (!set) return false;
  for (const FieldDef& f : set->span()) spol(qb, polepol, f.name, f.type, f.width, f.dec, f.title);
  return true;
}

void spol(qb_class::QbProc& qb, FieldList* polepol, std::string_view name, char type, int width,
          int dec, std::string_view title) {
  // Counts even when no list was passed.
  ++qb.f_pocpol;
  if (polepol) polepol->push_back({std::string(name), type, width, dec, std::string(title)});
}

std::vector<std::string> index_slots(const qb_class::QbProc& qb) {
  std::vector<std::string> r;
  for (int i = 1; i <= kMaxIndexSlots && !qb.f_index[i].empty(); ++i) r.push_back(qb.f_index[i]);
  return r;
}

std::vector<xb::FieldSpec> table_structure(const FieldSet& set) {
  std::vector<xb::FieldSpec> r;
  for (const FieldDef& f : set.span()) r.push_back({upper_name(f), f.type, f.width, f.dec});
  return r;
}

}  // namespace soubory
