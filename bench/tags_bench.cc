// Builds tags over a 1,000,000-record journal table (HLAKNIF) whose DID keys
// come in no order: one 11-character tag in a process of its own (its time
// and peak memory), compared with reading the table and std::sort-ing the
// same keys; a numeric and a DELETED() tag, and the six tags of its
// catalogue entry together; then seeks of 1,000,000 random existing keys,
// through the work area of an exclusive open and in the index alone. Every
// figure is the median of RUNS rounds.
// Usage: tags_bench [DIR] [ROWS] [RUNS]
//        tags_bench --one-tag TABLE   (builds its DID tag alone, to profile)
//        tags_bench --seeks-only [DIR] [ROWS] [RUNS]   (the seeks alone)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "bench/bench_util.h"
#include "engine/cdx.h"
#include "engine/index.h"
#include "engine/session.h"

using namespace xb;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Reads every record, takes the DID text and sorts (key, recno).
double read_and_sort(const std::string& path) {
  double t0 = bench::now();
  OpenOptions o;
  o.exclusive = true;
  auto t = Table::open(path, o);
  std::vector<std::pair<std::string, uint32_t>> keys;
  keys.reserve(t->record_count());
  const int off = t->fields()[size_t(t->field_index("DID"))].offset;
  const size_t rl = size_t(t->record_length());
  std::string buf(rl * 4096, '\0');
  for (uint32_t r = 1; r <= t->record_count(); r += 4096) {
    uint32_t n = std::min<uint32_t>(4096, t->record_count() - r + 1);
    t->read_records(r, n, buf.data());
    for (uint32_t i = 0; i < n; ++i) keys.emplace_back(std::string(buf.data() + i * rl + off, 11), r + i);
  }
  std::sort(keys.begin(), keys.end());
  return bench::now() - t0;
}

// The DID tag alone, built in a child process: seconds and peak MB of it.
std::pair<double, long> one_tag_in_child(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    Session& s = session(1);
    WorkArea& w = s.use(path, "HLAKNIF", {true, false, false});
    double t0 = bench::now();
    build_tags(w, {{"DID", "DID", "", false, false, false}});
    double t = bench::now() - t0;
    s.close_all();
    // The time goes to the parent through a file beside the table.
    FILE* f = std::fopen((path + ".time").c_str(), "w");
    if (f) {
      std::fprintf(f, "%.6f\n", t);
      std::fclose(f);
    }
    _exit(0);
  }
  int st = 0;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  double t = 0;
  if (FILE* f = std::fopen((path + ".time").c_str(), "r")) {
    if (std::fscanf(f, "%lf", &t) != 1) t = 0;
    std::fclose(f);
  }
  return {t, ru.ru_maxrss / 1024};
}

// Seeks of ROWS random existing keys of the DID tag (the index cached
// after a first pass): through the work area, and on a cursor of the index
// alone. Each figure is a median of wall and of CPU seconds.
struct SeekFigures {
  size_t n = 0;
  uint32_t hits = 0, ihits = 0;
  double wall = 0, cpu = 0, iwall = 0, icpu = 0;
};

SeekFigures measure_seeks(WorkArea& w, const std::string& path, uint32_t rows, int runs) {
  SeekFigures f;
  set_order(w, "DID");
  std::mt19937 rng(3);
  std::vector<std::string> want;
  char text[32];
  for (uint32_t i = 0; i < rows; ++i) {
    std::snprintf(text, sizeof text, "P_%09u", uint32_t(rng() % rows));
    want.emplace_back(text);
  }
  f.n = want.size();
  std::vector<Value> want_v;
  for (auto& k : want) want_v.push_back(Value::Char(k));
  for (auto& v : want_v) f.hits += seek(w, v);
  std::vector<double> t_seek, c_seek;
  for (int r = 0; r < runs; ++r) {
    f.hits = 0;
    double t0 = bench::now(), c0 = bench::cpu_now();
    for (auto& v : want_v) f.hits += seek(w, v);
    t_seek.push_back(bench::now() - t0);
    c_seek.push_back(bench::cpu_now() - c0);
  }

  std::vector<double> t_iseek, c_iseek;
  {
    cdx::CdxFile file = cdx::CdxFile::open(companion_path(path, "cdx"), false);
    cdx::Cursor c = file.cursor(file.find_tag("DID"));
    for (auto& k : want) c.seek(k);
    for (int r = 0; r < runs; ++r) {
      f.ihits = 0;
      double t0 = bench::now(), c0 = bench::cpu_now();
      for (auto& k : want) f.ihits += c.seek(k);
      t_iseek.push_back(bench::now() - t0);
      c_iseek.push_back(bench::cpu_now() - c0);
    }
  }
  f.wall = median(t_seek);
  f.cpu = median(c_seek);
  f.iwall = median(t_iseek);
  f.icpu = median(c_iseek);
  return f;
}

void print_seeks(const SeekFigures& f) {
  std::printf("seeks through the work area (exclusive): %u found of %zu: %10.0f seeks/s (%.0f per CPU second)"
              "  (goal: 1,500,000/s)\n",
              f.hits, f.n, f.n / f.wall, f.n / f.cpu);
  std::printf("seeks in the index alone:                %u found of %zu: %10.0f seeks/s (%.0f per CPU second)\n",
              f.ihits, f.n, f.n / f.iwall, f.n / f.icpu);
}

// The seeks alone, on the table and DID tag left in DIR by an earlier run
// (made when missing), so that seek work can be measured without the builds.
int seeks_only(int argc, char** argv) {
  const std::string dir = argc > 2 ? argv[2] : "/tmp/ym_bench";
  const uint32_t rows = argc > 3 ? uint32_t(std::atol(argv[3])) : 1000000;
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const std::string path = dir + "/hlaknif.dbf";
  std::system(("mkdir -p '" + dir + "'").c_str());
  bool have = false;
  try {
    auto t = Table::open(path, OpenOptions{});
    have = t->record_count() == rows && cdx::CdxFile::open(companion_path(path, "cdx"), false).find_tag("DID") >= 0;
  } catch (const std::exception&) {
  }
  Session& s = session(1);
  if (!have) {
    create_table(path, bench::fieldset_specs("HLAKNIF"));
    bench::fill_journal(path, rows, true);
    WorkArea& w = s.use(path, "HLAKNIF", {true, false, false});
    build_tags(w, {{"DID", "DID", "", false, false, false}});
    s.close_all();
  }
  WorkArea& w = s.use(path, "HLAKNIF", {true, false, false});
  const SeekFigures f = measure_seeks(w, path, rows, runs);
  std::printf("rows: %u, medians of %d rounds\n", rows, runs);
  print_seeks(f);
  s.close_all();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--one-tag") {
    auto [t, mb] = one_tag_in_child(argv[2]);
    std::printf("tag DID: %.3f s, peak %ld MB\n", t, mb);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--seeks-only") return seeks_only(argc, argv);
  std::string dir = bench::bench_dir(argc, argv);
  uint32_t rows = argc > 2 ? uint32_t(std::atol(argv[2])) : 1000000;
  int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::string path = dir + "/hlaknif.dbf";
  create_table(path, bench::fieldset_specs("HLAKNIF"));
  bench::fill_journal(path, rows, true);
  ::sync();

  std::vector<double> t_sort, t_one;
  long one_mb = 0;
  for (int r = 0; r < runs; ++r) {
    t_sort.push_back(read_and_sort(path));
    auto [t, mb] = one_tag_in_child(path);
    t_one.push_back(t);
    one_mb = std::max(one_mb, mb);
  }

  Session& s = session(1);
  WorkArea& w = s.use(path, "HLAKNIF", {true, false, false});
  auto timed = [&](const std::vector<TagDef>& defs) {
    std::vector<double> v;
    for (int r = 0; r < runs; ++r) {
      double a = bench::now();
      build_tags(w, defs);
      v.push_back(bench::now() - a);
    }
    return median(v);
  };
  double t_num = timed({{"UCET", "UCET", "", false, false, false}});
  double t_del = timed({{"DEL", "DELETED()", "", false, false, false}});
  double t_six = timed({{"ID_OPERACE", "ID_OPERACE", "", false, false, false},
                        {"DID", "DID", "", false, false, false},
                        {"SID", "SID", "", false, false, false},
                        {"OBDOBI", "OBDOBI", "", false, false, false},
                        {"UCET", "UCET", "", false, false, false},
                        {"DEL", "DELETED()", "", false, false, false}});

  const SeekFigures seeks = measure_seeks(w, path, rows, runs);

  const double sort = median(t_sort), one = median(t_one);
  std::printf("rows: %u, DID keys in no order, medians of %d rounds\n", rows, runs);
  std::printf("read + std::sort of the DID keys (anchor): %7.3f s\n", sort);
  std::printf("tag DID (11 characters), own process:      %7.3f s  %10.0f keys/s  %.2f x read+sort, peak %ld MB"
              "  (goal: at most 0.12 s and 1 x read+sort)\n",
              one, rows / one, one / sort, one_mb);
  std::printf("tag UCET (numeric):                        %7.3f s  %10.0f keys/s  %.2f x read+sort\n", t_num, rows / t_num,
              t_num / sort);
  std::printf("tag DELETED():                             %7.3f s  %10.0f keys/s\n", t_del, rows / t_del);
  std::printf("six tags of HLAKNIF together:              %7.3f s  %.2f x one tag (DID)\n", t_six, t_six / one);
  print_seeks(seeks);
  std::printf("peak memory of this process: %ld MB\n", bench::peak_rss_mb());
  s.close_all();
  return 0;
}
