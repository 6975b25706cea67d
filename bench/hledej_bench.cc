// Search in a 1,000,000-record table: a scan for a name that only the last
// record has (prefix and anywhere, with and without diacritics), and
// look-ups of random numbers through a tag, each one search of hledej
// after its dialog.
// Goals: a scan of at least 2,000,000 records a second; at least 100,000
// look-ups a second through the tag.
// Usage: hledej_bench [DIR] [ROWS]
#include <cstdio>
#include <random>

#include "bench/bench_util.h"
#include "engine/index.h"
#include "engine/session.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_hledej.h"
#include "qb_class/qb_proc.h"

using namespace xb;

namespace {

// NAZEV C(30), CIS N(10): row i is "Odběratel " + i % 1000 + " Čermák"
// but the last, "Dřevostavby Šťáva", and i * 3.
void fill(const std::string& path, uint32_t rows) {
  create_table(path, {{"NAZEV", 'C', 30, 0}, {"CIS", 'N', 10, 0}});
  OpenOptions o;
  o.exclusive = true;
  auto t = Table::open(path, o);
  const uint32_t chunk = 4096;
  const size_t rl = size_t(t->record_length());
  std::string buf(rl * chunk, ' ');
  for (uint32_t r = 0; r < rows;) {
    uint32_t n = std::min(chunk, rows - r);
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t i = r + k + 1;
      char* rec = buf.data() + k * rl;
      std::memset(rec, ' ', rl);
      t->set(rec, 0, Value::Char(i == rows ? "Dřevostavby Šťáva" : "Odběratel " + std::to_string(i % 1000) + " Čermák"));
      t->set(rec, 1, Value::Number(double(i) * 3, 0));
    }
    t->append_raw(buf.data(), n);
    r += n;
  }
  t->flush();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = bench::bench_dir(argc, argv);
  uint32_t rows = argc > 2 ? uint32_t(std::atol(argv[2])) : 1000000;
  std::string path = dir + "/hledej.dbf";
  double t0 = bench::now();
  fill(path, rows);
  {
    Session s(90);
    UseOptions ex;
    ex.exclusive = true;
    WorkArea& w = s.use(path, "H", ex);
    build_tags(w, {{"CIS", "CIS", ""}});
  }
  std::printf("table of %u records written and indexed in %.2f s\n", rows, bench::now() - t0);

  ui::ScriptedUi u;
  qb_class::App app(u, dir);
  qb_class::QbProc& qb = app.qb();
  qb_class::current_session().set_deleted(true);
  if (!qb.use("H", path)) return 1;
  WorkArea& w = *qb_class::current_session().find("H");

  bool ok = true;
  struct Scan {
    const char* what;
    const char* value;
    bool prefix, plain;
  } scans[] = {
      {"anywhere", "šťáva", false, false},
      {"anywhere, no diacritics", "drevostavby", false, true},
      {"prefix", "dřevo", true, false},
      {"prefix, no diacritics", "drevo", true, true},
  };
  for (const Scan& sc : scans) {
    qb_class::HledejArgs a{"C", "NAZEV", "", "", "", "", "H"};
    qb_class::HledejMatch how{sc.prefix, sc.plain};
    double best = 1e9;
    bool found = false;
    for (int rep = 0; rep < 3; ++rep) {
      w.go_top();
      double s0 = bench::now();
      found = qb_class::hledej_run(qb, a, Value::Char(sc.value), qb_class::kHledejOdZacatku, how);
      best = std::min(best, bench::now() - s0);
    }
    double rate = rows / best;
    bool pass = found && w.recno() == rows && rate >= 2e6;
    ok = ok && pass;
    std::printf("scan %-24s %8.1f ms  %6.2f M records/s  %s\n", sc.what, best * 1000, rate / 1e6,
                pass ? "ok" : "BELOW GOAL");
  }
  // The same scan in the tag's order (record by record through the work area).
  set_order(w, "CIS");
  {
    qb_class::HledejArgs a{"C", "NAZEV", "", "", "", "", "H"};
    w.go_top();
    double s0 = bench::now();
    bool found = qb_class::hledej_run(qb, a, Value::Char("šťáva"), qb_class::kHledejOdZacatku, {});
    double el = bench::now() - s0;
    std::printf("scan in the tag's order       %8.1f ms  %6.2f M records/s  (%s, no goal)\n", el * 1000,
                rows / el / 1e6, found ? "found" : "not found");
  }

  // Look-ups through the tag.
  std::mt19937 rng(11);
  const int n = 300000;
  std::vector<double> keys(n);
  for (double& k : keys) k = double(1 + rng() % rows) * 3;
  qb_class::HledejArgs a{"N", "CIS", "", "", "", "hlhodnota", "H"};
  int hits = 0;
  double s0 = bench::now();
  for (double k : keys) hits += qb_class::hledej_run(qb, a, Value::Number(k, 0), qb_class::kHledejDalsi, {});
  double el = bench::now() - s0;
  double rate = n / el;
  bool pass = hits == n && rate >= 1e5;
  ok = ok && pass;
  std::printf("look-ups through the tag      %8.1f ms  %6.0f k/s  (%d of %d found)  %s\n", el * 1000, rate / 1e3,
              hits, n, pass ? "ok" : "BELOW GOAL");
  std::printf("peak RSS %ld MB\n", bench::peak_rss_mb());
  return ok ? 0 : 1;
}
