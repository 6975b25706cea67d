// Builds tags over a 1,000,000-record journal table (HLAKNIF): a numeric, an
// 11-character and a DELETED() tag one at a time, then the six tags of its
// catalogue entry together, and seeks 1,000,000 random existing keys, through
// the work area and in the index alone; compared with reading the table and
// std::sort-ing the same keys.
// Usage: tags_bench [DIR] [ROWS]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "bench/bench_util.h"
#include "engine/cdx.h"
#include "engine/index.h"
#include "engine/session.h"

using namespace xb;

int main(int argc, char** argv) {
  std::string dir = bench::bench_dir(argc, argv);
  uint32_t rows = argc > 2 ? uint32_t(std::atol(argv[2])) : 1000000;
  install_index_layer();
  std::string path = dir + "/hlaknif.dbf";
  create_table(path, bench::fieldset_specs("HLAKNIF"));
  bench::fill_journal(path, rows);
  ::sync();

  Session& s = session(1);
  WorkArea& w = s.use(path, "HLAKNIF", {true, false, false});
  Table& t = w.table();

  // Baseline: read every record, take the DID text, sort (key, recno).
  double t0 = bench::now();
  {
    std::vector<std::pair<std::string, uint32_t>> keys;
    keys.reserve(rows);
    int f = t.field_index("DID");
    size_t rl = size_t(t.record_length());
    std::string buf(rl * 4096, '\0');
    for (uint32_t r = 1; r <= t.record_count(); r += 4096) {
      uint32_t n = std::min<uint32_t>(4096, t.record_count() - r + 1);
      t.read_records(r, n, buf.data());
      for (uint32_t i = 0; i < n; ++i)
        keys.emplace_back(std::string(buf.data() + i * rl + t.fields()[size_t(f)].offset, 11), r + i);
    }
    std::sort(keys.begin(), keys.end());
  }
  double t_sort = bench::now() - t0;

  auto timed = [&](const std::vector<TagDef>& defs) {
    double a = bench::now();
    build_tags(w, defs);
    return bench::now() - a;
  };
  double t_num = timed({{"UCET", "UCET", "", false, false, false}});
  double t_chr = timed({{"DID", "DID", "", false, false, false}});
  double t_del = timed({{"DEL", "DELETED()", "", false, false, false}});
  double t_six = timed({{"ID_OPERACE", "ID_OPERACE", "", false, false, false},
                        {"DID", "DID", "", false, false, false},
                        {"SID", "SID", "", false, false, false},
                        {"OBDOBI", "OBDOBI", "", false, false, false},
                        {"UCET", "UCET", "", false, false, false},
                        {"DEL", "DELETED()", "", false, false, false}});

  // Seeks of random existing keys, the index cached after a first pass.
  set_order(w, "DID");
  std::mt19937 rng(3);
  std::vector<std::string> want;
  char text[32];
  for (uint32_t i = 0; i < rows; ++i) {
    std::snprintf(text, sizeof text, "P_%09u", uint32_t(rng() % rows));
    want.emplace_back(text);
  }
  uint32_t hits = 0;
  for (uint32_t i = 0; i < std::min<uint32_t>(rows, 1000); ++i) hits += seek(w, Value::Char(want[i]));
  hits = 0;
  t0 = bench::now();
  for (auto& k : want) hits += seek(w, Value::Char(k));
  double t_seek = bench::now() - t0;

  // The same seeks on the index alone: a cursor of the tag, nodes cached.
  double t_iseek = 0;
  uint32_t ihits = 0;
  {
    cdx::CdxFile f = cdx::CdxFile::open(companion_path(path, "cdx"), false);
    cdx::Cursor c = f.cursor(f.find_tag("DID"));
    for (auto& k : want) c.seek(k);
    t0 = bench::now();
    for (auto& k : want) ihits += c.seek(k);
    t_iseek = bench::now() - t0;
  }

  std::printf("rows: %u\n", rows);
  std::printf("read + std::sort of the DID keys: %7.3f s\n", t_sort);
  std::printf("tag UCET (numeric):               %7.3f s  %10.0f keys/s  %.2f x read+sort\n", t_num, rows / t_num, t_num / t_sort);
  std::printf("tag DID (11 characters):          %7.3f s  %10.0f keys/s  %.2f x read+sort\n", t_chr, rows / t_chr, t_chr / t_sort);
  std::printf("tag DELETED():                    %7.3f s  %10.0f keys/s\n", t_del, rows / t_del);
  std::printf("six tags of HLAKNIF together:     %7.3f s  %.2f x one tag (DID)\n", t_six, t_six / t_chr);
  std::printf("seeks through the work area: %u found of %zu in %.3f s: %10.0f seeks/s\n", hits, want.size(), t_seek,
              want.size() / t_seek);
  std::printf("seeks in the index alone:    %u found of %zu in %.3f s: %10.0f seeks/s\n", ihits, want.size(), t_iseek,
              want.size() / t_iseek);
  std::printf("peak memory: %ld MB\n", bench::peak_rss_mb());
  s.close_all();
  return 0;
}
