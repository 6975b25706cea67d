// Appends 1,000,000 journal records (the 23 fields of HLAKNIF) and copies
// them by field name into a differing structure; compares with `cp`.
// Usage: append_bench [DIR] [ROWS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <unistd.h>

#include "bench/bench_util.h"
#include "engine/dbf.h"
#include "engine/tableops.h"

using namespace xb;

int main(int argc, char** argv) {
  std::string dir = bench::bench_dir(argc, argv);
  uint32_t rows = argc > 2 ? uint32_t(std::atol(argv[2])) : 1000000;
  auto specs = bench::fieldset_specs("HLAKNIF");
  std::string src = dir + "/hlaknif.dbf";
  create_table(src, specs);

  // Append: records built field by field through the table's setters.
  double t0 = bench::now();
  bench::fill_journal(src, rows);
  double t_append = bench::now() - t0;

  // The target structure differs as a structure repair meets it: one field
  // dropped, one added, a text field and a number field wider, and two
  // fields swapped.
  std::vector<FieldSpec> target = specs;
  std::swap(target[1], target[2]);
  target.erase(std::remove_if(target.begin(), target.end(), [](const FieldSpec& f) { return f.name == "PAP_ID"; }), target.end());
  for (auto& f : target) {
    if (f.name == "POZN") f.len = 40;
    if (f.name == "UCET") f.len = 10;
  }
  target.push_back({"NOVE", 'C', 5, 0});
  std::string dst = dir + "/hlaknif2.dbf";
  create_table(dst, target);
  // Both copies start with the disk quiet and the source in the cache.
  ::sync();
  t0 = bench::now();
  AppendStats st;
  {
    OpenOptions o;
    o.exclusive = true;
    auto t = Table::open(dst, o);
    OpenOptions ro;
    ro.read_only = true;
    auto s = Table::open(src, ro);
    st = append_from(*t, *s);
  }
  double t_copy = bench::now() - t0;
  ::sync();
  double t_cp = bench::time_cp(src, dir + "/plain_copy.dbf");
  std::printf("rows: %u (%u appended by name)\n", rows, st.appended);
  std::printf("append:         %8.3f s  %10.0f rows/s\n", t_append, rows / t_append);
  std::printf("copy by name:   %8.3f s  %10.0f rows/s\n", t_copy, rows / t_copy);
  std::printf("plain cp:       %8.3f s  %10.0f rows/s\n", t_cp, rows / t_cp);
  std::printf("copy by name / cp: %.2f\n", t_copy / t_cp);
  std::printf("peak memory: %ld MB\n", bench::peak_rss_mb());
  return 0;
}
