// What the progress of a long step costs: a scan over a journal of a million
// rows (the large demo's previous-year HLAKNIF, written when missing) that
// reads the period of every row, without and with a RowProgress ticked per
// row and reported to a recording Ui, in alternating rounds.
//
//   progress_bench [DIR] [--rounds=N]
//
// Prints each round and the median overhead; the goal is under 2 %.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "demo/demo.h"
#include "engine/dbf.h"
#include "platform/ui_scripted.h"
#include "yearmove/progress.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::string dir = "/tmp/ym_progress_bench";
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::atoi(a.c_str() + 9));
    else dir = a;
  }
  std::string journal;
  for (int pass = 0; pass < 2 && journal.empty(); ++pass) {
    std::error_code ec;
    for (fs::directory_iterator it(dir + "/qb_soft/jx2014v9/data", ec), end; !ec && it != end; it.increment(ec)) {
      std::string n = it->path().filename().string();
      std::transform(n.begin(), n.end(), n.begin(), ::tolower);
      if (n == "hlaknif.dbf") journal = it->path().string();
    }
    if (journal.empty()) ym::write_demo(dir, ym::DemoSize::large());
  }
  if (journal.empty()) {
    std::fprintf(stderr, "no HLAKNIF under %s\n", dir.c_str());
    return 1;
  }
  xb::OpenOptions o;
  o.read_only = true;
  auto t = xb::Table::open(journal, o);
  const int obd = t->field_index("OBDOBI");
  std::printf("%s: %u rows\n", journal.c_str(), t->record_count());
  auto scan = [&](bool progress) {
    ui::ScriptedUi ui;
    double sum = 0;
    double t0 = bench::now();
    if (progress) {
      ym::RowProgress p(ui, "HLAKNIF", t->record_count());
      xb::scan_records(*t, true, [&](const char* rec, uint32_t) {
        p.tick();
        sum += t->get(rec, obd).as_double();
      });
    } else {
      xb::scan_records(*t, true, [&](const char* rec, uint32_t) { sum += t->get(rec, obd).as_double(); });
    }
    double secs = bench::now() - t0;
    if (sum < 0) std::printf("?");
    return std::pair{secs, ui.events().size()};
  };
  scan(false);  // the file in the page cache
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    auto [off, n0] = scan(false);
    auto [on, events] = scan(true);
    ratios.push_back(on / off);
    std::printf("round %d: without %.4f s, with %.4f s (%zu Ui events), %+.2f %%\n", r + 1, off, on, events,
                (on / off - 1) * 100);
    (void)n0;
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("median overhead of the progress: %+.2f %% (goal: under 2 %%)\n", (ratios[ratios.size() / 2] - 1) * 100);
  return 0;
}
