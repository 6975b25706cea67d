// A list layout of four columns over a 10,000-row table, read from its FRX
// and rendered to PDF and to text (layout run and writer together).
// Goals: PDF at least 2,000 rows a second, text at least 50,000.
// Usage: report_bench [DIR] [ROWS]
#include <cstdio>
#include <filesystem>

#include "bench/bench_util.h"
#include "engine/session.h"
#include "report/layout.h"
#include "report/list.h"
#include "report/output.h"
#include "report/render.h"

// Writes a fresh table and a matching list layout into the folder, then times the report over
// them, once for each output format. The table is filled through its own exclusive open, and only
// afterwards does the session open it for the report runs. A run that fails or loses rows ends the
// program with status 1, while a missed goal is only printed.
int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/ym_report_bench";
  uint32_t rows = argc > 2 ? uint32_t(std::atol(argv[2])) : 10000;
  std::filesystem::create_directories(dir);
  std::string table = dir + "/polozky.dbf";
  xb::create_table(table, {{"CISLO", 'C', 10}, {"NAZEV", 'C', 30}, {"CASTKA", 'N', 12, 2}, {"DATUM", 'D'}});
  {
    xb::OpenOptions o;
    o.exclusive = true;
    auto t = xb::Table::open(table, o);
    std::string rec = t->blank_record();
    int32_t jd = xb::julian_from_ymd(2015, 1, 1);
    for (uint32_t i = 1; i <= rows; ++i) {
      // The numbers 0 to 3 are field positions and follow the order of the list given to
      // create_table.
      t->set(rec.data(), 0, xb::Value::Char("F" + std::to_string(i)));
      t->set(rec.data(), 1, xb::Value::Char("Odběratel č. " + std::to_string(i % 1000)));
      t->set(rec.data(), 2, xb::Value::Number(i * 1.25, 2));
      // Row 364 gets 31 December 2015 and row 365 starts again at 1 January.
      t->set(rec.data(), 3, xb::Value::Date(jd + int32_t(i % 365)));
      t->append_record(rec.data());
    }
    t->flush();
  }
  std::string frx = dir + "/seznam.frx";
  report::write_layout(frx, report::list_layout("Seznam položek", {{"Číslo", "CISLO", 10, false},
                                                                    {"Název", "NAZEV", 30, false},
                                                                    {"Částka", "CASTKA", 12, true},
                                                                    {"Datum", "DATUM", 10, false}}));
  xb::Session& s = xb::session(1);
  s.use(table, "POLOZKY");
  // Keeps the fastest of three rounds, so a slow first round with cold caches does not set the
  // figure.
  auto pass = [&](const char* what, double goal, auto write) {
    double best = 1e9;
    size_t bytes = 0;
    for (int k = 0; k < 3; ++k) {
      double t0 = bench::now();
      report::Layout l = report::read_layout(frx);
      report::RunResult r;
      report::Document d = report::run_report(l, s, {}, &r);
      std::string out = write(d);
      best = std::min(best, bench::now() - t0);
      bytes = out.size();
      // Checked after the clock has stopped; a run that dropped rows would otherwise pass for a
      // fast one.
      if (!r.ok || r.rows != rows) {
        std::fprintf(stderr, "run failed: %s\n", r.error.c_str());
        std::exit(1);
      }
    }
    // 10,000 rows in 2.5 s give 4,000 rows a second.
    double rate = rows / best;
    std::printf("%-5s %u rows in %.3f s: %.0f rows/s (goal %.0f) %s, %zu bytes\n", what, rows, best, rate, goal,
                rate >= goal ? "ok" : "BELOW GOAL", bytes);
  };
  pass("pdf", 2000, [](const report::Document& d) { return report::to_pdf(d, "Seznam"); });
  pass("text", 50000, [](const report::Document& d) { return report::to_text(d); });
  return 0;
}
