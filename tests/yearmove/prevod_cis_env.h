// Test set-up of the settings, code-list and invoice-copy steps: a working
// folder with the new year's DATA and DATA_NAST, a previous-year
// installation under OLD, the application object over a scripted UI, and
// small tables made from the dictionary's field sets.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/memvars.h"
#include "engine/session.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"
#include "soubory/dictionary.h"
#include "soubory/soubory.h"
#include "soubory/oprava.h"
#include "yearmove/prevod.h"
#include "yearmove/steps.h"

namespace cistest {

namespace fs = std::filesystem;
using xb::Value;
using Row = std::map<std::string, Value>;

inline Value N(double d) { return Value::Number(d); }
inline Value C(const std::string& s) { return Value::Char(s); }
inline Value L(bool b) { return Value::Logical(b); }
inline Value D(int y, int m, int d) { return Value::DateYmd(y, m, d); }
// Marks a row deleted when given as the key "*".
inline Row deleted(Row r) {
  r["*"] = L(true);
  return r;
}

struct Env {
  explicit Env(ui::ScriptedUi::Policy p = {}) : ui(p) {
    char tmpl[] = "/tmp/ym_cis_XXXXXX";
    dir = mkdtemp(tmpl);
    for (const char* d : {"DATA", "DATA_NAST", "PRAC", "OLD/DATA", "OLD/DATA_NAST"}) fs::create_directories(dir + "/" + d);
    for (int i = 1; i <= 8; ++i) xb::session(i).close_all();
    qb_class::set_datasession(1);
    xb::app_vars().clear();
    app = std::make_unique<qb_class::App>(ui, dir);
    xb::session(1).set_deleted(true);
    auto& v = xb::app_vars();
    v.set("ccfnas", C("DATA_NAST\\"));
    v.set("ccfcis", C("DATA\\"));
    v.set("cesta_data", C("DATA\\"));
    v.set("cappuziv", C("DATA_NAST\\UZIVATEL"));
    v.set("dir_n", C("DATA\\"));
    v.set("dir_s", C("OLD\\DATA\\"));
    v.set("dir_s_uz", C("OLD\\DATA_NAST"));
    v.set("nobdobi", Value::Number(201501, 0));
    soubory::install_zap_handler(qb());
  }
  ~Env() {
    for (int i = 1; i <= 8; ++i) xb::session(i).close_all();
    app.reset();
    xb::app_vars().clear();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  qb_class::QbProc& qb() { return app->qb(); }
  // A run over the folders and periods the variables give now.
  ym::Run run() {
    ym::Run r{qb(), xb::app_vars(), report};
    r.resolve();
    return r;
  }

  // The file in the working folder, found without regard to letter case.
  std::string path(const std::string& rel) const { return qb_class::resolve_in(dir, rel); }

  // Builds the dictionary's tags of the request on the table.
  void index(const std::string& rel, const std::string& request) {
    const soubory::CatalogueEntry* e = soubory::find_entry(request);
    ASSERT_NE(e, nullptr);
    std::vector<soubory::IndexEntry> entries;
    for (int i = 0; i < e->index_count; ++i) entries.push_back(soubory::parse_index_entry(e->index[i]));
    xb::Session s(0);
    xb::UseOptions o;
    o.exclusive = true;
    xb::WorkArea& w = s.use(path(rel), "IDX", o);
    soubory::build_tags(w, entries, false);
    s.close_all();
  }

  // Every data table of the new year as the structure repair creates it.
  void new_year_tables() {
    xb::session(1).close_all();
    xb::app_vars().set("lnoprava_struktur", Value::Number(1, 0));
    soubory::vseoprav(qb(), false, true);
    xb::session(1).close_all();
  }

  // A table with the fields of a field set (plus extra ones, minus the
  // dropped ones) and the rows given.
  void make(const std::string& rel, const std::string& fieldset, const std::vector<Row>& rows,
            std::vector<xb::FieldSpec> extra = {}, const std::vector<std::string>& drop = {}) {
    const soubory::FieldSet* set = soubory::find_fieldset(fieldset);
    ASSERT_NE(set, nullptr) << fieldset;
    std::vector<xb::FieldSpec> specs;
    for (const auto& f : soubory::table_structure(*set)) {
      bool skip = false;
      for (const auto& d : drop) skip = skip || d == f.name;
      if (!skip) specs.push_back(f);
    }
    for (auto& e : extra) specs.push_back(e);
    std::string p = path(rel);
    xb::create_table(p, specs);
    fill(rel, rows);
  }

  void fill(const std::string& rel, const std::vector<Row>& rows) {
    xb::OpenOptions o;
    o.exclusive = true;
    auto t = xb::Table::open(path(rel), o);
    for (const Row& r : rows) {
      std::string buf = t->blank_record();
      for (const auto& [name, v] : r) {
        if (name == "*") {
          buf[0] = '*';
          continue;
        }
        int i = t->field_index(name);
        ASSERT_GE(i, 0) << name;
        if (t->fields()[size_t(i)].is_memo())
          t->set_memo(buf.data(), i, v.str);
        else
          t->set(buf.data(), i, v);
      }
      t->append_record(buf.data());
    }
    t->flush();
    t->close();
  }

  // The visible rows of a table, each as field name -> value (memo fields
  // as their text).
  std::vector<Row> rows(const std::string& rel) const {
    std::vector<Row> out;
    auto t = xb::Table::open(path(rel));
    std::string buf(size_t(t->record_length()), ' ');
    for (uint32_t r = 1; r <= t->record_count(); ++r) {
      t->read_record(r, buf.data());
      if (xb::Table::is_deleted(buf.data())) continue;
      Row row;
      for (int i = 0; i < t->field_count(); ++i) {
        const xb::Field& f = t->fields()[size_t(i)];
        row[f.name] = f.is_memo() ? C(t->memo_text(buf.data(), i)) : t->get(buf.data(), i);
      }
      out.push_back(row);
    }
    return out;
  }

  bool has_message(const std::string& part) const {
    for (const std::string& m : ui.messages())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }

  std::string dir;
  ui::ScriptedUi ui;
  std::unique_ptr<qb_class::App> app;
  ym::Report report;
};

inline std::string trimmed(const Value& v) {
  std::string s = v.str;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Output of a Python snippet run under Debian's system Python with dbf.
inline std::string python_dbf(const std::string& code) {
  std::string file = "/tmp/ym_cis_py_" + std::to_string(getpid()) + ".py";
  FILE* f = fopen(file.c_str(), "w");
  fputs(code.c_str(), f);
  fclose(f);
  std::string out;
  FILE* p = popen(("/usr/bin/python3 " + file + " 2>&1").c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  std::remove(file.c_str());
  return out;
}

}  // namespace cistest
