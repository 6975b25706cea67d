// Small helpers shared by the benchmarks.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "soubory/dictionary.h"
#include "engine/dbf.h"

namespace bench {

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline long peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

inline std::vector<xb::FieldSpec> fieldset_specs(const char* name) {
  const soubory::FieldSet* fs = soubory::find_fieldset(name);
  if (!fs) {
    std::fprintf(stderr, "no field set %s\n", name);
    std::exit(1);
  }
  std::vector<xb::FieldSpec> r;
  for (int i = 0; i < fs->count; ++i) {
    const auto& f = fs->fields[i];
    r.push_back({soubory::upper_name(f), f.type, f.width, f.dec});
  }
  return r;
}

inline std::string bench_dir(int argc, char** argv) {
  std::string d = argc > 1 ? argv[1] : "/tmp/ym_bench";
  std::system(("rm -rf '" + d + "' && mkdir -p '" + d + "'").c_str());
  return d;
}

// Seconds that `cp` takes to copy a file (cache warm, as for the engine).
inline double time_cp(const std::string& from, const std::string& to) {
  double t0 = now();
  std::system(("cp '" + from + "' '" + to + "'").c_str());
  return now() - t0;
}

}  // namespace bench
