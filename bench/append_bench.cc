// Appends 1,000,000 journal records (the 23 fields of HLAKNIF) three ways:
// in chunks (append_raw), one record at a time (Table::append_record) and
// through a work area (append blank, replace the fields); then copies them
// by field name into a differing structure. Each is compared with `cp` of
// a table of the same bytes. The making of the values alone is timed beside
// them, and each way's figure is given whole and less that time (the
// engine's part); every figure is the median of RUNS rounds, with the
// fastest and slowest round beside it. The work area's way and cp are timed
// next to each other in every round; the last lines are the median of
// their ratio round by round, and the ratio of the fastest rounds of each.
// With WAY "area" only the work area's way is run (with cp and the values
// alone), for a profiler. The work area's CPU seconds (user space and
// kernel) close the figures.
// Usage: append_bench [DIR] [ROWS] [RUNS] [WAY]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <unistd.h>

#include "bench/bench_util.h"
#include "engine/dbf.h"
#include "engine/session.h"
#include "engine/tableops.h"

using namespace xb;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The values of every record alone, as the ways below make them (kept
// in one reused list) or, with listed, as JournalRow::values hands them (a
// fresh list per record): the caller's part of every way, no table work.
void make_values(const std::string& path, uint32_t rows, bool listed) {
  OpenOptions o;
  o.read_only = true;
  auto t = Table::open(path, o);
  bench::JournalRow row(*t);
  double sum = 0;
  for (uint32_t k = 0; k < rows; ++k) {
    if (listed) sum += row.values(k, k)[3].second.num;
    else sum += row.fill(k, k)[3].second.num;
  }
  if (sum == 1) std::printf(" ");
  t->close();
}

// One record at a time, each built field by field in a buffer; with
// write false the records are made and written nowhere (the values and
// the field conversions).
void append_each(const std::string& path, uint32_t rows, bool write = true) {
  OpenOptions o;
  o.exclusive = write;
  o.read_only = !write;
  auto t = Table::open(path, o);
  bench::JournalRow row(*t);
  std::string blank = t->blank_record(), rec;
  size_t sum = 0;
  for (uint32_t k = 0; k < rows; ++k) {
    rec = blank;
    for (auto& [f, v] : row.fill(k, k)) t->set(rec.data(), f, v);
    if (write) t->append_record(rec.data());
    else sum += size_t(rec[1]);
  }
  if (sum == 1) std::printf(" ");
  t->close();
}

// APPEND BLANK and one REPLACE of the fields per record.
void append_area(const std::string& path, uint32_t rows) {
  Session s(90);
  WorkArea& w = s.use(path, "HLAKNIF", {true, false, false});
  bench::JournalRow row(w.table());
  for (uint32_t k = 0; k < rows; ++k) {
    w.append_blank();
    w.replace_many(row.fill(k, k));
  }
  s.close_all();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = bench::bench_dir(argc, argv);
  uint32_t rows = argc > 2 ? uint32_t(std::atol(argv[2])) : 1000000;
  int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
  const bool all = argc <= 4 || std::strcmp(argv[4], "area") != 0;
  auto specs = bench::fieldset_specs("HLAKNIF");
  std::string src = dir + "/hlaknif.dbf";

  // Every timed part starts alike: its output removed and made anew (an
  // empty table for a way, no file for cp), then a sync, so that no
  // writeback of an earlier round runs in it. The anchor copies a table of
  // the same bytes made once beforehand and clean in the cache; in every
  // round it is timed next to the work area's way, first in one round and
  // second in the next, so that both meet the same state of the machine.
  std::vector<double> t_chunks, t_each, t_area, t_cp, t_rows, t_vals, t_listed;
  const std::string anchor = dir + "/cp_source.dbf", copy = dir + "/plain_copy.dbf";
  create_table(anchor, specs);
  bench::fill_journal(anchor, rows, false, true);
  // The work area's rounds and the values' rounds are also counted: CPU
  // seconds in user space and in the kernel.
  bench::SpentMeter meter;
  std::vector<bench::Spent> s_area, s_vals;
  auto timed = [&](auto fill, std::vector<bench::Spent>* spent = nullptr) {
    std::remove(src.c_str());
    create_table(src, specs);
    ::sync();
    meter.start();
    double t0 = bench::now();
    fill();
    const double t = bench::now() - t0;
    if (spent) spent->push_back(meter.stop());
    return t;
  };
  auto timed_cp = [&] {
    std::remove(copy.c_str());
    ::sync();
    return bench::time_cp(anchor, copy);
  };
  // One round of the pair untimed: the first of a run meets colder caches.
  timed([&] { append_area(src, rows); });
  timed_cp();
  for (int r = 0; r < runs; ++r) {
    t_vals.push_back(timed([&] { make_values(src, rows, false); }, &s_vals));
    if (all) {
      t_listed.push_back(timed([&] { make_values(src, rows, true); }));
      t_rows.push_back(timed([&] { append_each(src, rows, false); }));
      // Closed without a sync, as the ways after it.
      t_chunks.push_back(timed([&] { bench::fill_journal(src, rows, false, false); }));
      t_each.push_back(timed([&] { append_each(src, rows); }));
    }
    if (r % 2 == 0) t_cp.push_back(timed_cp());
    t_area.push_back(timed([&] { append_area(src, rows); }, &s_area));
    if (r % 2 == 1) t_cp.push_back(timed_cp());
  }
  std::remove(copy.c_str());
  std::remove(anchor.c_str());
  const double cp = median(t_cp);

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
  std::vector<double> t_copy;
  AppendStats st;
  for (int r = 0; all && r < runs; ++r) {
    create_table(dst, target);
    // Both copies start with the disk quiet and the source in the cache.
    ::sync();
    double t0 = bench::now();
    OpenOptions o;
    o.exclusive = true;
    auto t = Table::open(dst, o);
    OpenOptions ro;
    ro.read_only = true;
    auto s = Table::open(src, ro);
    st = append_from(*t, *s);
    t->close();
    t_copy.push_back(bench::now() - t0);
  }
  // Each way's whole time (its values made as make_values makes them
  // included) and the same less the median time of making the values
  // alone: the engine's part.
  const double vals = median(t_vals);
  auto line = [&](const char* what, const std::vector<double>& v, bool engine, const char* goal) {
    if (v.empty()) return;
    double m = median(v);
    std::printf("%-34s %8.3f s  %10.0f rows/s  %6.2f x cp", what, m, rows / m, m / cp);
    if (engine) std::printf("   engine %6.3f s  %5.2f x cp", m - vals, (m - vals) / cp);
    std::printf("  [%.3f-%.3f s]  %s\n", *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), goal);
  };
  std::printf("rows: %u, medians of %d rounds (%u appended by name), [fastest-slowest round]\n", rows, runs, st.appended);
  std::printf("whole: a way as a caller runs it, the values of every field made per row included;\n"
              "engine: the same less the median time of making the values alone (the fill() line)\n");
  std::printf("%-34s %8.3f s  %10.0f rows/s  [%.3f-%.3f s]\n", "cp of the table (anchor)", cp, rows / cp,
              *std::min_element(t_cp.begin(), t_cp.end()), *std::max_element(t_cp.begin(), t_cp.end()));
  line("values, a fresh list (values())", t_listed, false, "");
  line("values, one list reused (fill())", t_vals, false, "(the caller's part of every way below)");
  line("values set in a buffer (no file)", t_rows, true, "");
  line("append in chunks (append_raw)", t_chunks, true, "");
  line("append_record, one at a time", t_each, true, "");
  line("work area: append blank, replace", t_area, true, "(goal: at most 1.35 s and 3 x cp)");
  line("copy by name (append from)", t_copy, false, "");
  // The work area against the cp of its own round: whole, and less that
  // round's making of the values alone.
  std::vector<double> whole, engine;
  for (size_t r = 0; r < t_area.size(); ++r) {
    whole.push_back(t_area[r] / t_cp[r]);
    engine.push_back((t_area[r] - t_vals[r]) / t_cp[r]);
  }
  std::printf("work area / cp of the same round:  whole %5.2f x [%.2f-%.2f]   engine %5.2f x [%.2f-%.2f]\n",
              median(whole), *std::min_element(whole.begin(), whole.end()), *std::max_element(whole.begin(), whole.end()),
              median(engine), *std::min_element(engine.begin(), engine.end()), *std::max_element(engine.begin(), engine.end()));
  // The rounds least slowed by other work on the machine, which slows the
  // work area's computing far more than cp's copying in the kernel.
  const double fa = *std::min_element(t_area.begin(), t_area.end()), fc = *std::min_element(t_cp.begin(), t_cp.end());
  const double fv = *std::min_element(t_vals.begin(), t_vals.end());
  std::printf("fastest work area / fastest cp:    whole %5.2f x (%.3f / %.3f s)   engine %5.2f x\n", fa / fc, fa, fc,
              (fa - fv) / fc);
  // What the work area's way spends, medians of its rounds: CPU seconds in
  // user space and in the kernel, beside the same for making the values
  // alone. The user part is what a loaded machine slows most.
  auto med = [](const std::vector<bench::Spent>& v, auto get) {
    std::vector<double> x;
    for (auto& s : v) x.push_back(get(s));
    return median(x);
  };
  auto user_s = [](const bench::Spent& s) { return s.user_s; };
  auto sys_s = [](const bench::Spent& s) { return s.sys_s; };
  std::printf("work area CPU: user %.3f s, kernel %.3f s (values alone: user %.3f s, kernel %.3f s)\n",
              med(s_area, user_s), med(s_area, sys_s), med(s_vals, user_s), med(s_vals, sys_s));
  std::printf("peak memory: %ld MB\n", bench::peak_rss_mb());
  return 0;
}
