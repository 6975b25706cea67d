// The whole batch transfer on a large previous-year installation.
//
//   transfer_bench [DIR] [--small] [--scale=F[,F...]] [--runs=N]
//
// Writes the demo of DemoSize::large() (--small: the default demo;
// --scale=F: the large one with F times its rows, 0.25 for 250,000 journal
// lines, 4 for 4,000,000) under DIR (default /tmp/ym_transfer_bench) in a
// child process, then N times (5 when not given) restores the new year as
// written, runs the unattended transfer in DIR/qb_soft/jx2015 with the drive
// C: mapped to DIR and, right after it, times `cp -r` of every file the run
// read and wrote (the previous year's installation and the new year's after
// the run). It prints each round, the time of each step of the last round
// (between the wait windows and messages that open them), the median ratio
// of transfer to copy, and the peak memory of the transfers. Several sizes
// (--small and --scale values together) are each measured in a process of
// their own, so that each size's peak memory is its own, and summed up in
// one table at the end.
// The time of the checks before the first write and of the snapshot of the
// new year are given for each round; a last run carries again (--again) over
// the new year the last round carried, whose snapshot holds the whole new year.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/paths.h"
#include "platform/ui_scripted.h"
#include "demo/demo.h"
#include "yearmove/prevod.h"
#include "yearmove/startup.h"

namespace {

// A text padded with blanks to width characters (UTF-8).
std::string pad(const std::string& s, size_t width) {
  size_t chars = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  return chars < width ? s + std::string(width - chars, ' ') : s;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

uint64_t folder_bytes(const std::string& dir) {
  uint64_t n = 0;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

// The report's line that holds the words, trimmed ("" when none).
std::string noted_line(const ym::Report& r, const std::string& words) {
  std::istringstream in(r.text());
  std::string line;
  while (std::getline(in, line))
    if (line.find(words) != std::string::npos) return line.substr(line.find_first_not_of(' '));
  return {};
}

// The seconds a report's line gives ("... in 0.123 s ..."), 0 when none.
double noted_seconds(const ym::Report& r, const std::string& words) {
  std::string line = noted_line(r, words);
  size_t at = line.rfind(" in ");
  return at == std::string::npos ? 0.0 : std::atof(line.c_str() + at + 4);
}

// Forwards to the batch UI and notes when each wait window or message box
// comes: the steps open with them.
class TimingUi : public ui::ScriptedUi {
 public:
  struct Mark {
    double t;
    std::string what;
  };
  explicit TimingUi(std::ostream& out) : ui::ScriptedUi(ui::ScriptedUi::Policy::Batch(out)) {}
  int message_box(const std::string& text, int type, const std::string& caption,
                  const std::string& icon_file) override {
    marks.push_back({now(), "message: " + first_line(text)});
    return ui::ScriptedUi::message_box(text, type, caption, icon_file);
  }
  void wait_window(const std::string& text, ui::Wait how) override {
    marks.push_back({now(), "wait: " + first_line(text)});
    ui::ScriptedUi::wait_window(text, how);
  }
  std::vector<Mark> marks;

 private:
  static std::string first_line(const std::string& s) {
    std::string l = s.substr(0, s.find('\n'));
    // At most 56 characters, cut between UTF-8 sequences.
    size_t chars = 0, i = 0;
    for (; i < l.size(); ++i)
      if ((static_cast<unsigned char>(l[i]) & 0xC0) != 0x80 && ++chars > 56) break;
    return i < l.size() ? l.substr(0, i) + "..." : l;
  }
};

// Samples the resident memory every few milliseconds while it lives: the
// highest anonymous (heap, stacks) and file-backed (mapped tables) parts.
class RssSampler {
 public:
  RssSampler() : th_([this] { loop(); }) {}
  ~RssSampler() {
    stop_ = true;
    th_.join();
  }
  long anon_mb() const { return anon_kb_ / 1024; }
  long file_mb() const { return file_kb_ / 1024; }

 private:
  void loop() {
    while (!stop_) {
      if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long v = 0;
        while (std::fgets(line, sizeof line, f)) {
          if (std::sscanf(line, "RssAnon: %ld", &v) == 1) anon_kb_ = std::max(anon_kb_.load(), v);
          if (std::sscanf(line, "RssFile: %ld", &v) == 1) file_kb_ = std::max(file_kb_.load(), v);
        }
        std::fclose(f);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long> anon_kb_{0}, file_kb_{0};
  std::thread th_;
};

// What one size gave, for the table at the end.
struct Summary {
  double run_median = 0, copy_median = 0, ratio_median = 0;
  long peak_mb = 0, anon_mb = 0, file_mb = 0;
  uint32_t journal_lines = 0;
  int status = 0;
};

ym::DemoSize scaled(double f) {
  ym::DemoSize s = ym::DemoSize::large();
  auto sc = [f](uint32_t& n) { n = std::max<uint32_t>(1, uint32_t(double(n) * f + 0.5)); };
  sc(s.invoices);
  sc(s.cash);
  sc(s.bank);
  sc(s.journal_lines);
  sc(s.copies);
  sc(s.copy_items);
  return s;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

Summary bench_size(std::string dir, const ym::DemoSize& size, int runs);

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/ym_transfer_bench";
  std::vector<std::pair<std::string, ym::DemoSize>> sizes;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--small") {
      sizes.push_back({"small (demo)", ym::DemoSize{}});
    } else if (a.rfind("--scale=", 0) == 0) {
      std::stringstream list(a.substr(8));
      for (std::string f; std::getline(list, f, ',');) {
        double x = std::atof(f.c_str());
        if (x <= 0) {
          std::fprintf(stderr, "bad scale %s\n", f.c_str());
          return 2;
        }
        sizes.push_back({"scale " + f, scaled(x)});
      }
    } else if (a.rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(a.c_str() + 7));
    } else if (!a.empty() && a[0] == '-') {
      // Not a folder to write an installation into.
      std::fprintf(stderr, "usage: transfer_bench [DIR] [--small] [--scale=F[,F...]] [--runs=N]\n");
      return a == "--help" || a == "-h" ? 0 : 2;
    } else {
      dir = a;
    }
  }
  if (sizes.empty()) sizes.push_back({"large", ym::DemoSize::large()});
  if (sizes.size() == 1) return bench_size(dir, sizes[0].second, runs).status == 0 ? 0 : 1;
  // Each size in a process of its own; its figures come back through a pipe.
  std::vector<std::pair<std::string, Summary>> done;
  int status = 0;
  for (auto& [label, size] : sizes) {
    std::printf("==== %s\n", label.c_str());
    std::fflush(stdout);
    int fd[2];
    if (pipe(fd) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      close(fd[0]);
      Summary s = bench_size(dir, size, runs);
      std::fflush(stdout);
      if (write(fd[1], &s, sizeof s) != ssize_t(sizeof s)) _exit(1);
      _exit(0);
    }
    close(fd[1]);
    Summary s;
    bool got = read(fd[0], &s, sizeof s) == ssize_t(sizeof s);
    close(fd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!got) s.status = 1;
    status |= s.status;
    done.push_back({label, s});
    std::printf("\n");
  }
  std::printf("%-14s %10s %11s %9s %7s %8s %8s %8s\n", "size", "journal", "transfer s", "cp -r s", "ratio", "peak MB",
              "anon MB", "file MB");
  for (auto& [label, s] : done)
    std::printf("%-14s %10u %11.3f %9.3f %7.2f %8ld %8ld %8ld\n", label.c_str(), s.journal_lines, s.run_median,
                s.copy_median, s.ratio_median, s.peak_mb, s.anon_mb, s.file_mb);
  std::printf("(medians of %d rounds; goals: ratio at most 2 at every size, the small run's fixed cost under 0.1 s, peak under 200 MB)\n",
              runs);
  return status == 0 ? 0 : 1;
}

namespace {

Summary bench_size(std::string dir, const ym::DemoSize& size, int runs) {
  Summary sum;
  sum.journal_lines = size.journal_lines;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  dir = std::filesystem::absolute(dir).string();

  // The generator runs in a child so that its memory does not count.
  double t0 = now();
  pid_t pid = fork();
  if (pid == 0) {
    try {
      ym::write_demo(dir, size);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "demo: %s\n", e.what());
      _exit(1);
    }
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "writing the installation failed\n");
    sum.status = 1;
    return sum;
  }
  const double t_gen = now() - t0;
  const std::string old_root = dir + "/qb_soft/jx2014v9", new_root = dir + "/qb_soft/jx2015";
  std::printf("installation: %u invoices, %u cash documents, %u bank payments, %u journal lines, %u copies with %u items\n",
              size.invoices, size.cash, size.bank, size.journal_lines, size.copies, size.copy_items);
  std::printf("written in %.2f s (%.1f MB)\n\n", t_gen, double(folder_bytes(old_root)) / 1e6);

  xb::paths::set_drive('C', dir);
  ym::tune_allocator();
  // The new year as the generator left it, for each run to start from.
  const std::string fresh_new = dir + "/jx2015.fresh";
  std::filesystem::copy(new_root, fresh_new, std::filesystem::copy_options::recursive);
  const long rss_before = peak_rss_mb();
  struct Round {
    double run = 0, copy = 0;
    int status = 0;
    double guards = 0;  // of run: the checks before the first write and the snapshot
  };
  std::vector<Round> rounds;
  uint64_t bytes = 0;
  auto sampler = std::make_unique<RssSampler>();
  for (int round = 0; round < runs; ++round) {
    std::filesystem::remove_all(new_root, ec);
    std::filesystem::copy(fresh_new, new_root, std::filesystem::copy_options::recursive);
    std::ostringstream out;
    TimingUi tui(out);
    ym::StartOptions opt;
    opt.work_dir = new_root;
    opt.batch = true;
    opt.lang = 2;  // the report lines read below are the English ones
    ym::Report report;
    // Each timed part starts with nothing left to write back from before.
    ::sync();
    const double t1 = now();
    const int status = ym::run_transfer(tui, opt, &report);
    const double t_run = now() - t1;

    // The plain copy of everything the run read and wrote.
    const std::string cp_dir = dir + "/cp_check";
    std::filesystem::create_directories(cp_dir);
    bytes = folder_bytes(old_root) + folder_bytes(new_root);
    ::sync();
    const double t2 = now();
    int rc = std::system(("cp -r '" + old_root + "' '" + new_root + "' '" + cp_dir + "/'").c_str());
    const double t_cp = now() - t2;
    if (rc != 0) std::fprintf(stderr, "cp failed\n");
    std::filesystem::remove_all(cp_dir, ec);
    const double checks = noted_seconds(report, "checked before the first write");
    const double snapshot = noted_seconds(report, "files,");
    rounds.push_back({t_run, t_cp, status, checks + snapshot});

    std::printf("run %d: exit status %d, %s; transfer %.3f s (checks %.3f s, snapshot %.3f s), plain copy %.3f s, "
                "ratio %.2f\n",
                round + 1, status, report.ending().c_str(), t_run, checks, snapshot, t_cp, t_cp > 0 ? t_run / t_cp : 0.0);
    if (round + 1 < runs) continue;
    std::printf("\nsteps of the last run\n%s %9s\n", pad("from ... on", 64).c_str(), "seconds");
    double prev = t1;
    std::string what = "start-up";
    for (const auto& m : tui.marks) {
      std::printf("  %s %9.3f\n", pad(what, 62).c_str(), m.t - prev);
      prev = m.t;
      what = m.what;
    }
    std::printf("  %s %9.3f\n", pad(what, 62).c_str(), t1 + t_run - prev);
    std::printf("  %s %9.3f\n\n", pad("whole transfer", 62).c_str(), t_run);
  }
  const long rss_after = peak_rss_mb();
  sum.anon_mb = sampler->anon_mb();
  sum.file_mb = sampler->file_mb();
  sampler.reset();
  std::vector<double> ratios, core_ratios, run_t, copy_t;
  int status = 0;
  for (const Round& r : rounds) {
    ratios.push_back(r.copy > 0 ? r.run / r.copy : 0.0);
    core_ratios.push_back(r.copy > 0 ? (r.run - r.guards) / r.copy : 0.0);
    run_t.push_back(r.run);
    copy_t.push_back(r.copy);
    status |= r.status;
  }
  sum.ratio_median = median_of(ratios);
  sum.run_median = median_of(run_t);
  sum.copy_median = median_of(copy_t);
  sum.peak_mb = rss_after;
  sum.status = status;
  std::printf("plain copy (cp -r) of the %.1f MB read and written, in the same rounds\n", double(bytes) / 1e6);
  std::printf("transfer / copy, median of %d rounds: %.2f (goals: at most 3 with the checks and the snapshot, "
              "at most 2 for the transfer itself)\n",
              runs, sum.ratio_median);
  std::printf("the same without the checks and the snapshot (the transfer itself): %.2f\n", median_of(core_ratios));

  // Once more over the new year the last round carried (--again): the
  // snapshot then holds the whole new year.
  {
    std::ostringstream out;
    TimingUi tui(out);
    ym::StartOptions opt;
    opt.work_dir = new_root;
    opt.batch = true;
    opt.again = true;
    opt.lang = 2;
    ym::Report report;
    const uint64_t new_bytes = folder_bytes(new_root + "/DATA") + folder_bytes(new_root + "/DATA_NAST");
    ::sync();
    const double t1 = now();
    sum.status |= ym::run_transfer(tui, opt, &report);
    const double t_run = now() - t1;
    std::printf("run again (--again) over the carried new year of %.1f MB: %s; transfer %.3f s, snapshot %.3f s "
                "(%s)\n",
                double(new_bytes) / 1e6, report.ending().c_str(), t_run, noted_seconds(report, "files,"),
                noted_line(report, "files,").c_str());
  }
  std::printf("peak memory: %ld MB (before the runs %ld MB; goal: under 200 MB); sampled peaks: %ld MB anonymous, %ld MB"
              " file-backed\n",
              rss_after, rss_before, sum.anon_mb, sum.file_mb);
  return sum;
}

}  // namespace
