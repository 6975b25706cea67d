/*
 * Gives a test a fresh temporary folder and a clean engine, and takes both away afterwards. QbEnv
 * makes the folder first, resets the shared engine state, then builds the application over the
 * scripted UI and pins its clock to fixed_time. The destructor closes the tables before the
 * application and the folder go.
 */
#include "qb_env_util.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/codepage.h"
#include "engine/session.h"

namespace qbtest {

std::string make_temp_dir(const std::string& tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("ym_" + tag + "_XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void reset_engine() {
  for (int i = 1; i <= 8; ++i) xb::release_session(i);
  qb_class::set_datasession(1);
  xb::app_vars().clear();
}

xb::Value fixed_time(int64_t plus_seconds) {
  // The time part is in milliseconds since midnight: 09:05:07 is 32707 seconds, so 32707000 when
  // plus_seconds is 0.
  return xb::Value::DateTime(xb::julian_from_ymd(2015, 2, 1), (9 * 3600 + 5 * 60 + 7 + plus_seconds) * 1000);
}

void make_people(const std::string& path, const std::vector<std::string>& names) {
  xb::create_table(path, {{"NAME", 'C', 10}, {"N", 'N', 5}});
  xb::OpenOptions ex;
  ex.exclusive = true;
  auto t = xb::Table::open(path, ex);
  int i = 0;
  for (const auto& n : names) {
    std::string rec = t->blank_record();
    t->set(rec.data(), 0, xb::Value::Char(n));
    // Numbering starts at 1, so N equals the record's position in names.
    t->set(rec.data(), 1, xb::Value::Number(++i, 0));
    t->append_record(rec.data());
  }
  t->close();
}

std::string read_cp1250(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  std::stringstream ss;
  ss << f.rdbuf();
  return xb::to_utf8(ss.str(), 1250);
}

QbEnv::QbEnv(const std::string& tag) : dir(make_temp_dir(tag)) {
  reset_engine();
  app = std::make_unique<qb_class::App>(ui, dir);
  app->qb().now = [] { return fixed_time(); };
}

QbEnv::~QbEnv() {
  reset_engine();
  app.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace qbtest
