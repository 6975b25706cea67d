// Shared set-up of the framework's tests: a fresh working folder, a
// scripted UI and the application object over them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"

namespace qbtest {

// A new empty folder under the system's temporary folder.
std::string make_temp_dir(const std::string& tag);

// Closes every table of sessions 1 to 8, makes session 1 current and clears
// the application-wide variables.
void reset_engine();

// 1 February 2015, 09:05:07 plus the given seconds.
xb::Value fixed_time(int64_t plus_seconds = 0);

// A small table with a character field NAME (10) and a number N (5).
void make_people(const std::string& path, const std::vector<std::string>& names);

// The whole file as UTF-8 (read as code page 1250); "" when missing.
std::string read_cp1250(const std::string& path);

struct QbEnv {
  explicit QbEnv(const std::string& tag = "qb");
  ~QbEnv();
  qb_class::QbProc& qb() { return app->qb(); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string log() const { return read_cp1250(path("chyby.!!!")); }

  std::string dir;
  ui::ScriptedUi ui;
  std::unique_ptr<qb_class::App> app;
};

}  // namespace qbtest
