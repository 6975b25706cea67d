// A working folder with DATA and DATA_NAST, the application object over a
// scripted UI and the folder variables of the year transfer, for the tests
// of the structure repair.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "engine/fileio.h"
#include "engine/memvars.h"
#include "engine/session.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "soubory/oprava.h"

namespace soubory {

// Setup and teardown both work on state shared by the whole process, sessions 1 to 8 and the
// application variables, so two of these objects must not be alive at once.
struct RepairEnv {
  explicit RepairEnv(const char* prefix) {
    // mkdtemp writes the chosen name over the six X in place, so it needs the writable buffer of
    // tmpl.
    std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
    dir = mkdtemp(tmpl.data());
    std::filesystem::create_directories(dir + "/DATA");
    std::filesystem::create_directories(dir + "/DATA_NAST");
    for (int i = 1; i <= 8; ++i) xb::session(i).close_all();
    qb_class::set_datasession(1);
    xb::app_vars().clear();
    app = std::make_unique<qb_class::App>(ui, dir);
    // The folder variables are set after the clearing above, which would wipe them.
    auto& v = xb::app_vars();
    v.set("cesta_data", xb::Value::Char("DATA\\"));
    v.set("ccfcis", xb::Value::Char("DATA\\"));
    v.set("ccfnas", xb::Value::Char("DATA_NAST\\"));
    v.set("cappuziv", xb::Value::Char("DATA_NAST\\UZIVATEL"));
    install_zap_handler(qb());
  }
  ~RepairEnv() {
    set_rebuild_hook(nullptr);
    xb::io::clear_fault();
    // Open tables are closed before the application object goes and before their files are
    // removed.
    for (int i = 1; i <= 8; ++i) xb::session(i).close_all();
    app.reset();
    xb::app_vars().clear();
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // end the program from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  RepairEnv(const RepairEnv&) = delete;
  RepairEnv& operator=(const RepairEnv&) = delete;

  qb_class::QbProc& qb() { return app->qb(); }
  // Without a log file the stream yields nothing and the result is an empty string.
  std::string log() const {
    std::ifstream f(dir + "/chyby.!!!", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool has_message(const std::string& part) const {
    for (const std::string& m : ui.messages())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }

  std::string dir;
  ui::ScriptedUi ui;
  std::unique_ptr<qb_class::App> app;
};

}  // namespace soubory
