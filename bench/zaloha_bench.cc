// Backup and restore of a generated data folder of about 200 MB, against
// `zip -9 -r` and `unzip` on the same folder in the same run.
//
//   zaloha_bench [DIR] [--mb N] [--threads N]   (threads: 0 one per core)
//
// Prints the seconds and bytes of each, the ratios, and whether the goals
// hold: the backup in at most half the time of zip -9 with an archive at
// most 2 % larger, the restore in at most the time of unzip. Both restores
// are checked byte for byte against the folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/bench_util.h"
#include "qb_class/zaloha_zip.h"
#include "demo/demo.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool same_folders(const std::string& a, const std::string& b) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(a)) {
    if (!e.is_regular_file()) continue;
    std::string other = b + "/" + e.path().filename().string();
    if (!fs::exists(other) || slurp(e.path().string()) != slurp(other)) {
      std::fprintf(stderr, "differs: %s\n", other.c_str());
      return false;
    }
    ++n;
  }
  size_t m = 0;
  for (auto& e : fs::directory_iterator(b))
    if (e.is_regular_file()) ++m;
  return n == m;
}

double run_timed(const std::string& cmd) {
  double t0 = bench::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return bench::now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/ym_zaloha_bench";
  double mb = 200;
  unsigned threads = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mb" && i + 1 < argc) {
      mb = std::atof(argv[++i]);
    } else if (a == "--threads" && i + 1 < argc) {
      threads = unsigned(std::atoi(argv[++i]));
    } else {
      dir = a;
    }
  }
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  // The large demo is about 540 MB; scale it to the size asked.
  ym::DemoSize big = ym::DemoSize::large();
  double f = mb / 540.0;
  ym::DemoSize s;
  s.partners = 400;
  s.invoices = uint32_t(big.invoices * f);
  s.cash = uint32_t(big.cash * f);
  s.bank = uint32_t(big.bank * f);
  s.journal_lines = uint32_t(big.journal_lines * f);
  s.copies = uint32_t(big.copies * f);
  s.copy_items = uint32_t(big.copy_items * f);
  ym::DemoResult demo = ym::write_demo(dir + "/gen", s);
  std::string data = demo.old_data;
  std::vector<backup::SourceFile> files;
  uint64_t bytes = 0;
  for (auto& e : fs::directory_iterator(data))
    if (e.is_regular_file()) {
      files.push_back({e.path().string(), e.path().filename().string()});
      bytes += e.file_size();
    }
  std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.name < b.name; });
  std::printf("folder: %zu files, %.1f MB, %u cores, %u workers\n", files.size(), bytes / 1e6,
              std::thread::hardware_concurrency(), threads ? threads : std::thread::hardware_concurrency());

  // Warm the cache for both.
  std::system(("cat '" + data + "'/* > /dev/null").c_str());
  double t_zip = run_timed("cd '" + data + "' && zip -9 -q -r '" + dir + "/zip9.zip' .");
  uint64_t zip_size = fs::file_size(dir + "/zip9.zip");

  double t0 = bench::now();
  backup::WriteOptions wo;
  wo.threads = threads;
  backup::Summary sum = backup::write_zip(files, dir + "/ours.zip", wo);
  double t_ours = bench::now() - t0;
  uint64_t ours_size = fs::file_size(dir + "/ours.zip");

  double t_unzip = run_timed("unzip -q -o '" + dir + "/zip9.zip' -d '" + dir + "/unz'");
  t0 = bench::now();
  backup::ReadOptions ro;
  ro.threads = threads;
  backup::extract_zip(dir + "/ours.zip", dir + "/back", ro);
  double t_rest = bench::now() - t0;

  bool ok = same_folders(data, dir + "/back") && same_folders(data, dir + "/unz");
  double tr = t_ours / t_zip, sr = double(ours_size) / double(zip_size), rr = t_rest / t_unzip;
  std::printf("zip -9 -r     %7.2f s  %11llu bytes\n", t_zip, (unsigned long long)zip_size);
  std::printf("write_zip     %7.2f s  %11llu bytes  (%d entries, read back and synced)\n", t_ours,
              (unsigned long long)ours_size, sum.entries);
  std::printf("unzip         %7.2f s\n", t_unzip);
  std::printf("extract_zip   %7.2f s  (staged, checked, synced, renamed)\n", t_rest);
  std::printf("backup time %.3f x zip -9 (goal <= 0.5), size %.4f x (goal <= 1.02), restore %.3f x unzip (goal <= 1)\n",
              tr, sr, rr);
  std::printf("restores byte-identical: %s\n", ok ? "yes" : "NO");
  bool goals = tr <= 0.5 && sr <= 1.02 && rr <= 1.0 && ok;
  std::printf("goals: %s\n", goals ? "met" : "NOT met");
  return ok ? 0 : 1;
}
