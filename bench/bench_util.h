// Small helpers shared by the benchmarks.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "soubory/dictionary.h"
#include "soubory/soubory.h"
#include "engine/dbf.h"

namespace bench {

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds of the calling thread: steadier than now() on a busy machine.
inline double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU seconds the calling process spends in user space and in the kernel
// over a stretch of work (getrusage; child processes not counted).
struct Spent {
  double user_s = 0, sys_s = 0;
};

class SpentMeter {
 public:
  void start() { getrusage(RUSAGE_SELF, &r0_); }
  Spent stop() const {
    rusage r1{};
    getrusage(RUSAGE_SELF, &r1);
    return {seconds(r1.ru_utime) - seconds(r0_.ru_utime), seconds(r1.ru_stime) - seconds(r0_.ru_stime)};
  }

 private:
  static double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }
  rusage r0_{};
};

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
  return soubory::table_structure(*fs);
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

// The fields of journal record k (0-based) as the benchmarks fill them.
struct JournalRow {
  explicit JournalRow(const xb::Table& t)
      : f_dat(t.field_index("DAT")), f_obd(t.field_index("OBDOBI")), f_ucet(t.field_index("UCET")),
        f_md(t.field_index("MD")), f_dal(t.field_index("DAL")), f_pozn(t.field_index("POZN")),
        f_did(t.field_index("DID")), f_dtyp(t.field_index("DTYP")), f_uz(t.field_index("UZIVATEL")) {
    using xb::Value;
    row_ = {{f_dat, Value::Date(0)},        {f_obd, Value::Number(0)},   {f_ucet, Value::Number(0)},
            {f_md, Value::Number(0, 2)},    {f_dal, Value::Number(0, 2)}, {f_pozn, Value::Char("")},
            {f_did, Value::Char("")},       {f_dtyp, Value::Char("PV")}, {f_uz, Value::Number(1)}};
  }
  // Field numbers and values of record k; `did` as given (scrambled or in order).
  std::vector<std::pair<int, xb::Value>> values(uint32_t k, uint32_t did) { return fill(k, did); }
  // The same values made in place in one list kept for them (no allocation,
  // no printf); valid until the next call.
  const std::vector<std::pair<int, xb::Value>>& fill(uint32_t k, uint32_t did) {
    int month = int(k % 12) + 1;
    row_[0].second.i64 = xb::julian_from_ymd(2014, month, int(k % 28) + 1);
    row_[1].second.num = double(201400 + month);
    row_[2].second.num = double(311000 + rng() % 1000);
    row_[3].second.num = double(rng() % 10000000) / 100.0;
    put_text(row_[5].second.str, "Pohyb ", k, 0);    // "Pohyb %u"
    put_text(row_[6].second.str, "P_", did, 9);     // "P_%09u"
    return row_;
  }
  int f_dat, f_obd, f_ucet, f_md, f_dal, f_pozn, f_did, f_dtyp, f_uz;
  // The numbers of the rows (splitmix64: a few operations a number).
  struct Numbers {
    uint64_t x;
    uint32_t operator()() {
      uint64_t z = (x += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      return uint32_t((z ^ (z >> 31)) >> 32);
    }
  } rng{7};

 private:
  // prefix and n in decimal, zero-padded to at least `pad` digits.
  template <size_t N>
  static void put_text(std::string& out, const char (&prefix)[N], uint32_t n, int pad) {
    static constexpr char pairs[] =
        "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
        "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
    char text[32];
    char* end = text + sizeof text;
    char* s = end;
    for (; n >= 100; n /= 100) {
      s -= 2;
      std::memcpy(s, pairs + 2 * (n % 100), 2);
    }
    if (n >= 10) {
      s -= 2;
      std::memcpy(s, pairs + 2 * n, 2);
    } else {
      *--s = char('0' + n);
    }
    while (end - s < pad) *--s = '0';
    s -= N - 1;
    std::memcpy(s, prefix, N - 1);
    out.resize(size_t(end - s));
    std::memcpy(out.data(), s, out.size());
  }
  std::vector<std::pair<int, xb::Value>> row_;
};

// A permutation of 0 .. n-1 (the same for every run): keys in no order.
inline std::vector<uint32_t> scrambled(uint32_t n) {
  std::vector<uint32_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = i;
  std::mt19937 rng(11);
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

// Appends `rows` journal records (the HLAKNIF fields) to the table at path,
// in chunks; with scramble the DID keys come in no order. With durable the
// table is flushed to the disk at the end, else only closed.
inline void fill_journal(const std::string& src, uint32_t rows, bool scramble = false, bool durable = true) {
  using namespace xb;
  OpenOptions o;
  o.exclusive = true;
  auto t = Table::open(src, o);
  JournalRow row(*t);
  std::vector<uint32_t> ids = scramble ? scrambled(rows) : std::vector<uint32_t>();
  const uint32_t chunk = 4096;
  std::string blank = t->blank_record();
  std::string buf(size_t(chunk) * size_t(t->record_length()), ' ');
  for (uint32_t r = 0; r < rows; r += chunk) {
    uint32_t n = std::min(chunk, rows - r);
    for (uint32_t i = 0; i < n; ++i) {
      char* rec = buf.data() + size_t(i) * size_t(t->record_length());
      std::memcpy(rec, blank.data(), blank.size());
      uint32_t k = r + i;
      for (auto& [f, v] : row.fill(k, scramble ? ids[k] : k)) t->set(rec, f, v);
    }
    t->append_raw(buf.data(), n);
  }
  if (durable) t->flush();
  t->close();
}

}  // namespace bench
