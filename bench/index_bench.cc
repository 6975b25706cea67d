// Index build and seek speed: one tag of 1,000,000 keys against reading the
// same keys and sorting them with std::sort, six tags built together against
// one, and seeks per second with the nodes cached.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/cdx.h"
#include "engine/indexkey.h"

using namespace xb;
using namespace xb::cdx;
using Clock = std::chrono::steady_clock;

namespace {

double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Best of three runs, so that a busy machine disturbs the figures less.
template <class F>
double best_of_3(F f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, secs(t0, Clock::now()));
  }
  return best;
}

KeySet texts(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  KeySet ks(11, KeyKind::Char);
  ks.reserve(n);
  char buf[11];
  for (size_t i = 0; i < n; ++i) {
    for (char& c : buf) c = char('A' + rng() % 26);
    ks.add(std::string_view(buf, 11), uint32_t(i + 1));
  }
  return ks;
}

KeySet numbers(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  KeySet ks(8, KeyKind::Binary);
  ks.reserve(n);
  for (size_t i = 0; i < n; ++i) ks.add(key::double_key(double(int32_t(rng())) / 100.0), uint32_t(i + 1));
  return ks;
}

// The baseline: copy the keys out as fixed records and std::sort them.
void read_and_sort(const KeySet& ks) {
  struct Rec {
    std::array<uint8_t, 11> k;
    uint32_t r;
  };
  std::vector<Rec> v(ks.size());
  for (size_t i = 0; i < ks.size(); ++i) {
    std::memcpy(v[i].k.data(), ks.key(i), 11);
    v[i].r = ks.recnos()[i];
  }
  std::sort(v.begin(), v.end(), [](const Rec& a, const Rec& b) {
    int c = std::memcmp(a.k.data(), b.k.data(), 11);
    return c != 0 ? c < 0 : a.r < b.r;
  });
  if (v.empty()) std::puts("");
}

}  // namespace

// Times one tag, the numeric tag and all six tags built into `dir`.
void builds(const std::string& dir, const char* what, const std::vector<TagSpec>& specs, const std::vector<KeySet>& sets,
            double sort_t) {
  std::filesystem::create_directories(dir);
  std::string path = dir + "/bench.cdx";
  size_t n = sets[0].size();
  std::printf("-- files in %s (%s)\n", dir.c_str(), what);
  double one = best_of_3([&] { CdxFile::build(path, {specs[0]}, {&sets[0]}); });
  std::printf("build of one tag (11-byte text), file written: %.3f s (%.0f keys/s) -> %s\n", one, double(n) / one,
              one < sort_t ? "faster than read + sort" : "SLOWER than read + sort");
  double num = best_of_3([&] { CdxFile::build(path, {specs[3]}, {&sets[3]}); });
  std::printf("build of one tag (8-byte numeric): %.3f s (%.0f keys/s)\n", num, double(n) / num);
  std::vector<const KeySet*> ptrs;
  for (auto& s : sets) ptrs.push_back(&s);
  double six = best_of_3([&] { CdxFile::build(path, specs, ptrs); });
  std::printf("build of six tags together: %.3f s (%.0f keys/s), %.2f x one tag -> %s\n", six, 6.0 * double(n) / six,
              six / one, six < 2 * one ? "under twice one tag" : "NOT under twice one tag");
  std::filesystem::remove_all(dir);
}

int main(int argc, char** argv) {
  size_t n = argc > 1 ? std::stoul(argv[1]) : 1000000;
  std::string dir = (std::filesystem::temp_directory_path() / "index_bench").string();

  std::vector<KeySet> sets;
  for (uint32_t i = 0; i < 3; ++i) sets.push_back(texts(n, 100 + i));
  for (uint32_t i = 0; i < 3; ++i) sets.push_back(numbers(n, 200 + i));
  std::vector<TagSpec> specs;
  for (size_t i = 0; i < sets.size(); ++i)
    specs.push_back({{"TAG" + std::to_string(i), "F" + std::to_string(i), "", false, false, false}, sets[i].key_len(),
                     sets[i].kind()});

  double sort_t = best_of_3([&] { read_and_sort(sets[0]); });
  std::printf("read + std::sort of %zu 11-byte keys: %.3f s (%.0f keys/s)\n", n, sort_t, double(n) / sort_t);
  // On disk the flush of the written file grows with its size; in memory
  // (tmpfs) the figures show the sorting and encoding alone.
  builds(dir, "disk, flushed", specs, sets, sort_t);
  if (std::filesystem::is_directory("/dev/shm")) builds("/dev/shm/index_bench", "memory", specs, sets, sort_t);

  std::filesystem::create_directories(dir);
  std::string path = dir + "/bench.cdx";
  std::vector<const KeySet*> ptrs;
  for (auto& s : sets) ptrs.push_back(&s);
  CdxFile::build(path, specs, ptrs);
  CdxFile f = CdxFile::open(path, false);
  std::mt19937 rng(5);
  const size_t seeks = 1000000;
  std::vector<std::string> probes;
  probes.reserve(4096);
  for (int i = 0; i < 4096; ++i) {
    size_t k = rng() % n;
    probes.emplace_back(reinterpret_cast<const char*>(sets[0].key(k)), 11);
  }
  Cursor c = f.cursor(0);
  for (auto& p : probes) c.seek(p);  // warms the node cache
  size_t found = 0;
  auto t0 = Clock::now();
  for (size_t i = 0; i < seeks; ++i) found += c.seek(probes[(i * 2654435761u) & 4095]);
  auto t1 = Clock::now();
  double sps = double(seeks) / secs(t0, t1);
  std::printf("seeks with cached nodes: %.0f per second (%zu found) -> %s\n", sps, found,
              sps >= 1e6 ? "at least 1,000,000/s" : "UNDER 1,000,000/s");
  std::filesystem::remove_all(dir);
  return 0;
}
