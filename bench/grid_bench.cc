// The grid over a 1,000,000-record table: the first page and the last page
// as the grid model reads them (physical order, then a tag's order, with
// records marked deleted hidden), and the CSV export of every record against
// Python's csv module writing the same rows in the same run.
// Goals: first page under 50 ms, end under 200 ms; the export at least five
// times faster than Python's csv.
// Usage: grid_bench [DIR] [ROWS]
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "bench/bench_util.h"
#include "engine/index.h"
#include "engine/session.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_grid.h"

using namespace xb;

namespace {

// CISLO C(10), NAZEV C(30), CASTKA N(12,2), DATUM D: row i is
// "F" + i, "Odběratel " + i % 1000, i * 1.25, 1.1.2015 + i % 365.
void fill(const std::string& path, uint32_t rows) {
  create_table(path, {{"CISLO", 'C', 10, 0}, {"NAZEV", 'C', 30, 0}, {"CASTKA", 'N', 12, 2}, {"DATUM", 'D', 8, 0}});
  OpenOptions o;
  o.exclusive = true;
  auto t = Table::open(path, o);
  const uint32_t chunk = 4096;
  const size_t rl = size_t(t->record_length());
  std::string buf(rl * chunk, ' ');
  int32_t jd0 = julian_from_ymd(2015, 1, 1);
  for (uint32_t r = 0; r < rows;) {
    uint32_t n = std::min(chunk, rows - r);
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t i = r + k + 1;
      char* rec = buf.data() + k * rl;
      std::memset(rec, ' ', rl);
      t->set(rec, 0, Value::Char("F" + std::to_string(i)));
      t->set(rec, 1, Value::Char("Odběratel " + std::to_string(i % 1000)));
      t->set(rec, 2, Value::Number(i * 1.25, 2));
      t->set(rec, 3, Value::Date(jd0 + int32_t(i % 365)));
      if (i % 97 == 0) rec[0] = '*';
    }
    t->append_raw(buf.data(), n);
    r += n;
  }
  t->flush();
}

double page(qb_class::qb_grid& g, int64_t from, int rows) {
  double t0 = bench::now();
  size_t chars = 0;
  g.begin_paint();
  for (int64_t r = from; r < from + rows && r < g.rows(); ++r)
    for (int c = 0; c < g.columns(); ++c) chars += g.text(r, c).size();
  if (chars == 0) std::fprintf(stderr, "empty page\n");
  return (bench::now() - t0) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = bench::bench_dir(argc, argv);
  uint32_t rows = argc > 2 ? uint32_t(std::atol(argv[2])) : 1000000;
  std::string path = dir + "/faktury.dbf";
  fill(path, rows);
  {
    Session s(90);
    UseOptions o;
    o.exclusive = true;
    WorkArea& w = s.use(path, "F", o);
    build_tags(w, {{"CASTKA", "CASTKA", "", false, false, true}});
  }
  ::sync();

  ui::ScriptedUi sui;
  qb_class::App app(sui, dir);
  Session& s = qb_class::current_session();
  s.set_deleted(true);
  WorkArea& w = s.use(path, "FAKTURY");
  const int kPage = 40;
  std::printf("grid over %u records (every 97th marked deleted)\n", rows);
  for (const char* tag : {"", "CASTKA"}) {
    qb_class::qb_form f("Faktury", 800, 600);
    double t0 = bench::now();
    set_order(w, tag);
    w.go_top();
    auto g = qb_class::qb_grid::add(f, app.qb(), "grid", "FAKTURY", 0, 0, 800, 600);
    for (const char* c : {"CISLO", "NAZEV", "CASTKA", "DATUM"}) g->add_column(std::string("FAKTURY.") + c, c);
    int64_t n = g->rows();
    double first = page(*g, 0, kPage) + (bench::now() - t0) * 1000 - 0;
    double t1 = bench::now();
    double last = page(*g, n - kPage, kPage);
    int64_t row = g->current_row();
    // The pointer at the last record: the grid finds its row from the end.
    w.go_bottom();
    int64_t last_row = g->current_row();
    double end = (bench::now() - t1) * 1000;
    if (last_row != n - 1) std::printf("  last record on row %lld\n", (long long)last_row);
    std::printf("  order %-8s rows %lld: open + first page %.1f ms (goal < 50), last page %.1f ms (goal < 200)%s\n",
                *tag ? tag : "physical", (long long)n, first, std::max(end, last),
                row == 0 ? "" : " (current row unexpected)");
  }
  set_order(w, "");

  // CSV export against Python's csv module.
  std::string csv = dir + "/faktury.csv";
  double t0 = bench::now();
  qb_class::ExportResult r = qb_class::qb_grid::export_area(
      w, {{"CISLO", "CISLO"}, {"NAZEV", "NAZEV"}, {"CASTKA", "CASTKA"}, {"DATUM", "DATUM"}}, false, csv, {});
  double ours = bench::now() - t0;
  std::string py = dir + "/csv_bench.py";
  std::ofstream(py) << "import csv, datetime, sys, time\n"
                       "rows = int(sys.argv[1]); out = sys.argv[2]\n"
                       "d0 = datetime.date(2015, 1, 1)\n"
                       "data = [('F%d' % i, 'Odběratel %d' % (i % 1000), '%.2f' % (i * 1.25),\n"
                       "         (d0 + datetime.timedelta(days=i % 365)).strftime('%d.%m.%Y'))\n"
                       "        for i in range(1, rows + 1) if i % 97]\n"
                       "t0 = time.perf_counter()\n"
                       "with open(out, 'w', newline='', encoding='utf-8') as f:\n"
                       "    w = csv.writer(f)\n"
                       "    w.writerow(['CISLO', 'NAZEV', 'CASTKA', 'DATUM'])\n"
                       "    w.writerows(data)\n"
                       "print(time.perf_counter() - t0)\n";
  std::string cmd = "/usr/bin/python3 '" + py + "' " + std::to_string(rows) + " '" + dir + "/python.csv'";
  double python = -1;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &python) != 1) python = -1;
    pclose(p);
  }
  std::printf("csv export of %lld rows: %.3f s (reading the table included); python csv writing the same rows "
              "from memory: %.3f s; %.1f x (goal >= 5)\n",
              (long long)r.rows, ours, python, python > 0 ? python / ours : 0.0);
  std::printf("peak memory %ld MB\n", bench::peak_rss_mb());
  return 0;
}
