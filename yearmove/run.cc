// The run's state, resolved from the application-wide variables.
#include <cmath>
#include <filesystem>

#include "engine/memvars.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"
#include "yearmove/prevod.h"

namespace ym {

namespace {

// A folder variable with its trailing backslash; fallback when it is not text.
std::string folder(const xb::VarRegistry& v, const char* name, const char* fallback = "") {
  return xb::paths::addbs(v.type(name) == 'C' ? v.get_str(name) : std::string(fallback));
}

int period(const xb::VarRegistry& v, const char* name, double fallback) {
  // Rounded and not cut, so that a number held as 201500.9999 still gives 201501.
  return int(std::lround(v.get_num(name, fallback)));
}

}  // namespace

void Run::resolve() {
  old_data = folder(vars, "dir_s");
  old_settings = folder(vars, "dir_s_uz");
  new_data = vars.type("dir_n") == 'C' ? xb::paths::addbs(vars.get_str("dir_n")) : folder(vars, "ccfcis", "DATA\\");
  new_settings = folder(vars, "ccfnas", "DATA_NAST\\");
  first_period = period(vars, "nobdobi", 201501);
  last_period = period(vars, "uobdobi", 201412);
}

xb::Session& Run::session() const {
  // A datses of 1 or more is made the current session, and it stays current after the call; below
  // 1 the session already current is returned.
  if (qb.datses >= 1) qb_class::set_datasession(qb.datses);
  return qb_class::current_session();
}

bool Run::file_exists(const std::string& file) const {
  // With ec passed, a path that cannot be examined counts as no file instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(qb.table_path(file), ec);
}

std::string Run::shown(const std::string& text) const { return shown_path(qb, text); }

}  // namespace ym
