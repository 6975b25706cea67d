// Test installations (install_util.h).
#include "install_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/session.h"
#include "soubory/dictionary.h"
#include "soubory/soubory.h"
#include "soubory/oprava.h"

namespace ymtest {

namespace {

// Makes catalogue tables in ordinary folders, fills them from maps of field to value and reads
// them back in the same shape. Plain tables are written directly, while building tags and
// appending to a table with a structural index go through a work area in a session of their own,
// released on success and on failure alike. Tables are opened exclusively for writing, so each
// handle has to be closed before the next step opens the same file.
constexpr int kTagSession = 96;

// Changes only A to Z and ignores the locale; bytes of accented letters pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The name is matched without case. A value that is not logical counts as not deleted, as does a
// row without the pseudo-field.
bool is_deleted_mark(const Row& row) {
  for (const auto& [name, v] : row)
    if (upper(name) == "_DELETED") return v.type == xb::Type::Logical && v.logical();
  return false;
}

// Each row starts from a blank record, so fields it doesn't name stay blank. An unknown field
// throws, and rows before it have already been appended.
void write_rows(xb::Table& t, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    std::string rec = t.blank_record();
    for (const auto& [name, v] : row) {
      if (upper(name) == "_DELETED") continue;
      int f = t.field_index(name);
      if (f < 0) throw xb::Error(xb::kErrFieldNotFound, "No field " + name + " in " + t.path(), t.path());
      t.set(rec.data(), f, v);
    }
    // The first byte of a dBASE record is its deletion mark: '*' for deleted, a space otherwise.
    if (is_deleted_mark(row)) rec[0] = '*';
    t.append_record(rec.data());
  }
  t.flush();
}

void build_entry_tags(const std::string& path, const soubory::CatalogueEntry& e) {
  xb::Session& s = xb::session(kTagSession);
  xb::UseOptions uo;
  uo.exclusive = true;
  uo.no_index = true;
  xb::WorkArea& w = s.use(path, "YMTEST_TAGS", uo);
  try {
    soubory::build_entry_tags(w, e);
  } catch (...) {
    // The table is open exclusively, so it must be let go before the error leaves, or later opens
    // of the file could fail.
    xb::release_session(kTagSession);
    throw;
  }
  xb::release_session(kTagSession);
}

}  // namespace

xb::Value C(const std::string& s) { return xb::Value::Char(s); }
xb::Value N(double d) { return xb::Value::Number(d); }
xb::Value L(bool b) { return xb::Value::Logical(b); }
xb::Value D(int y, int m, int d) { return xb::Value::DateYmd(y, m, d); }

TempDir::TempDir(const std::string& tag) {
  std::string tmpl = "/tmp/ym_" + tag + "_XXXXXX";
  // mkdtemp writes the final name into its argument, so it needs a writable buffer with a closing
  // zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path = buf.data();
}
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

Install make_install(const std::string& root) {
  Install in;
  in.root = root;
  in.old_root = root + "/qb_soft/jx2014v9";
  in.old_data = in.old_root + "/data";
  in.old_settings = in.old_root + "/data_nast";
  in.new_root = root + "/qb_soft/jx2015";
  in.new_data = in.new_root + "/DATA";
  in.new_settings = in.new_root + "/DATA_NAST";
  for (const std::string* d : {&in.old_data, &in.old_settings, &in.new_data, &in.new_settings})
    xb::io::make_dirs(*d);
  return in;
}

std::string table_file(const std::string& folder, const std::string& request) {
  return folder + "/" + lower(request) + ".dbf";
}

std::string find_table(const std::string& folder, const std::string& request) {
  const std::string want = lower(request) + ".dbf";
  std::error_code ec;
  // A folder that cannot be read gives an empty iteration instead of an exception, and the
  // small-letter path is returned.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (lower(e.path().filename().string()) == want) return e.path().string();
  return table_file(folder, request);
}

std::string make_table(const std::string& folder, const std::string& request, const std::vector<Row>& rows,
                       bool tags) {
  const soubory::CatalogueEntry* e = soubory::find_entry(upper(request));
  if (!e) throw xb::Error(xb::kErrFileNotFound, "No catalogue entry " + request);
  xb::io::make_dirs(folder);
  // Uses the entry's own spelling of the name, not the caller's.
  std::string path = table_file(folder, e->request);
  xb::create_table(path, soubory::table_structure(*e->set));
  if (!rows.empty()) {
    xb::OpenOptions o;
    o.exclusive = true;
    // Closed at the end of this block, before build_entry_tags opens the same file exclusively.
    // The tags come last so that they cover the rows.
    auto t = xb::Table::open(path, o);
    write_rows(*t, rows);
  }
  if (tags && e->index_count > 0) build_entry_tags(path, *e);
  return path;
}

void make_all_tables(const std::string& data, const std::string& settings, bool tags) {
  for (const soubory::CatalogueEntry& e : soubory::catalogue()) {
    // These tables belong to neither of the two folders.
    if (e.loc == soubory::Location::PracFixed) continue;
    const std::string& folder = e.loc == soubory::Location::DataFolder ? data : settings;
    if (std::filesystem::exists(table_file(folder, e.request))) continue;
    make_table(folder, e.request, {}, tags);
  }
}

void append_rows(const std::string& path, const std::vector<Row>& rows) {
  xb::OpenOptions o;
  o.exclusive = true;
  auto t = xb::Table::open(path, o);
  if (!std::filesystem::exists(xb::companion_path(path, "cdx"))) {
    write_rows(*t, rows);
    return;
  }
  // Gives up the exclusive handle, which would otherwise stand in the way of the session's own
  // open below.
  t.reset();
  // With a structural index, through a work area so that the tags follow.
  xb::Session& s = xb::session(kTagSession);
  xb::UseOptions uo;
  uo.exclusive = true;
  xb::WorkArea& w = s.use(path, "YMTEST_APPEND", uo);
  try {
    for (const Row& row : rows) {
      std::string rec = w.table().blank_record();
      for (const auto& [name, v] : row) {
        if (upper(name) == "_DELETED") continue;
        int f = w.table().field_index(name);
        if (f < 0) throw xb::Error(xb::kErrFieldNotFound, "No field " + name + " in " + path, path);
        w.table().set(rec.data(), f, v);
      }
      if (is_deleted_mark(row)) rec[0] = '*';
      w.append_record(rec.data());
    }
    w.table().flush();
  } catch (...) {
    xb::release_session(kTagSession);
    throw;
  }
  xb::release_session(kTagSession);
}

// Reads each record, changes only its first byte and writes it back, so the field data stays as it
// was and no record moves.
void delete_records(const std::string& path, const std::vector<uint32_t>& recnos) {
  xb::OpenOptions o;
  o.exclusive = true;
  auto t = xb::Table::open(path, o);
  std::string rec(size_t(t->record_length()), ' ');
  for (uint32_t r : recnos) {
    t->read_record(r, rec.data());
    rec[0] = '*';
    t->write_record(r, rec.data());
  }
  t->flush();
}

std::vector<Row> read_rows(const std::string& path, bool with_deleted) {
  xb::OpenOptions o;
  o.read_only = true;
  auto t = xb::Table::open(path, o);
  std::vector<Row> out;
  std::string rec(size_t(t->record_length()), ' ');
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    t->read_record(r, rec.data());
    bool del = xb::Table::is_deleted(rec.data());
    if (del && !with_deleted) continue;
    Row row;
    for (int f = 0; f < t->field_count(); ++f) row[t->fields()[size_t(f)].name] = t->get(rec.data(), f);
    // Every row gets the pseudo-field in this mode, false for visible records, so the rows can be
    // passed back to make_table or append_rows with their marks kept.
    if (with_deleted) row["_DELETED"] = xb::Value::Logical(del);
    out.push_back(std::move(row));
  }
  return out;
}

// The field name is checked on each row, so a table without visible records gives an empty list
// for any name.
std::vector<std::string> column(const std::string& path, const std::string& field) {
  std::vector<std::string> out;
  for (const Row& row : read_rows(path)) {
    auto it = row.find(upper(field));
    if (it == row.end()) throw xb::Error(xb::kErrFieldNotFound, "No field " + field + " in " + path, path);
    std::string s = it->second.is_empty() ? "" : it->second.to_display();
    // Trims spaces only: for "  12 " a is 2 and b is 3, which leaves "12". A text of spaces finds
    // neither and becomes "".
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    out.push_back(a == std::string::npos ? "" : s.substr(a, b - a + 1));
  }
  return out;
}

uint32_t record_count(const std::string& path) {
  xb::OpenOptions o;
  o.read_only = true;
  return xb::Table::open(path, o)->record_count();
}

std::string run_python(const std::string& script, int* status) {
  char tmpl[] = "/tmp/ym_py_XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  {
    // The inner block closes the stream, so the whole script is on disk before Python starts.
    std::ofstream f(tmpl);
    f << script;
  }
  std::string out;
  // Error output is merged into the returned text, so a Python traceback shows up in it.
  FILE* p = popen(("/usr/bin/python3 '" + std::string(tmpl) + "' 2>&1").c_str(), "r");
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    // pclose returns a wait status, not an exit code: a script ending with 3 gives 3, one killed
    // by a signal gives -1.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  } else if (status) {
    *status = -1;
  }
  std::remove(tmpl);
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that did not open yields no characters, hence the empty string.
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace ymtest
