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
  {
    OpenOptions o;
    o.exclusive = true;
    auto t = Table::open(src, o);
    std::mt19937 rng(7);
    const uint32_t chunk = 4096;
    std::string blank = t->blank_record();
    std::string buf(size_t(chunk) * size_t(t->record_length()), ' ');
    int f_dat = t->field_index("DAT"), f_obd = t->field_index("OBDOBI"), f_ucet = t->field_index("UCET"),
        f_md = t->field_index("MD"), f_dal = t->field_index("DAL"), f_pozn = t->field_index("POZN"),
        f_did = t->field_index("DID"), f_dtyp = t->field_index("DTYP"), f_uz = t->field_index("UZIVATEL");
    char text[32];
    for (uint32_t r = 0; r < rows; r += chunk) {
      uint32_t n = std::min(chunk, rows - r);
      for (uint32_t i = 0; i < n; ++i) {
        char* rec = buf.data() + size_t(i) * size_t(t->record_length());
        std::memcpy(rec, blank.data(), blank.size());
        uint32_t k = r + i;
        int month = int(k % 12) + 1;
        t->set(rec, f_dat, Value::DateYmd(2014, month, int(k % 28) + 1));
        t->set(rec, f_obd, Value::Number(201400 + month));
        t->set(rec, f_ucet, Value::Number(double(311000 + rng() % 1000)));
        t->set(rec, f_md, Value::Number(double(rng() % 10000000) / 100.0, 2));
        t->set(rec, f_dal, Value::Number(0, 2));
        std::snprintf(text, sizeof text, "Pohyb %u", k);
        t->set(rec, f_pozn, Value::Char(text));
        std::snprintf(text, sizeof text, "P_%09u", k);
        t->set(rec, f_did, Value::Char(text));
        t->set(rec, f_dtyp, Value::Char("PV"));
        t->set(rec, f_uz, Value::Number(1));
      }
      t->append_raw(buf.data(), n);
    }
    t->flush();
  }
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
