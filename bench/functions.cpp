// The timed functions, under Google Benchmark: the installer's runners next
// to their plain-C baselines, each repetition one whole command of each side
// run back to back, so that a change of load on a shared machine weighs on
// both sides of a ratio alike. The capture's peak memory is measured in
// fresh processes, where the allocator's history is that of the capture
// alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>

#include "baseline.h"
#include "bench.h"
#include "process.h"
#include "progress.h"

namespace bench {

namespace {

std::string scratch_log(const std::string &name) { return scratch() + "/" + name + ".log"; }

// The log of one repetition goes before the next one starts: its size would
// otherwise grow with the repetitions and so would the file system's work.
void drop(const std::string &path) { unlink(path.c_str()); }

using Clock = std::chrono::steady_clock;

// Runs one side of a pair and returns its time in milliseconds, or a
// negative value when it failed.
template <class Run>
double timed(Run run) {
  auto start = Clock::now();
  bool ok = run();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return ok ? ms : -1;
}

// The two or three sides of a figure run back to back in every repetition,
// once in one order and once in the reverse one, and each side's time is the
// mean of its two runs: all sides then stand at the same mean position, and
// a load that rises or falls during the repetition weighs on each alike. The
// ratio is taken within each repetition and its median reported. The manual
// time of a repetition is the installer's.
struct Sides {
  std::vector<std::string> names;
  std::vector<std::function<bool()>> runs;
  std::vector<std::function<bool()>> after;  // untimed checks and clean-up of each
};

void run_pairs(benchmark::State &state, const Sides &sides) {
  size_t n = sides.runs.size();
  for (auto _ : state) {
    std::vector<double> ms(n, 0);
    bool ok = true;
    int failed = log_failed_count();
    for (size_t k = 0; k < 2 * n && ok; ++k) {
      size_t i = k < n ? k : 2 * n - 1 - k;
      double t = timed(sides.runs[i]);
      ok = sides.after[i]() && t >= 0;
      ms[i] += t / 2;
    }
    // A record that failed would make the installer's side cheaper than
    // it is, and say nothing.
    if (log_failed_count() != failed) {
      log_whole("the functions part");
      state.SkipWithError("a log record failed");
      break;
    }
    if (!ok) {
      state.SkipWithError("a command failed or its result is wrong");
      break;
    }
    state.SetIterationTime(ms[0] / 1000);
    for (size_t i = 1; i < n; ++i) {
      state.counters[sides.names[i] + "_ms"] = ms[i];
      state.counters["ratio_" + sides.names[i]] = ms[0] / ms[i];
    }
  }
}

void runner(benchmark::State &state) {
  std::string cmd = gen_cmd("bytes", sizes.runnerBytes);
  std::string logs[3] = {scratch_log("runner-installer"), scratch_log("runner-minimal"),
                         scratch_log("runner-tee")};
  std::string tee = cmd + " | tee -a '" + logs[2] + "' >/dev/null";
  Sides sides;
  sides.names = {"installer", "minimal", "tee"};
  sides.runs = {[&] {
                  log_path = logs[0].c_str();
                  int status = execCmd(cmd.c_str());
                  log_path = nullptr;
                  return status == 0;
                },
                [&] { return baseline_copy_to_log(cmd.c_str(), logs[1].c_str()) == 0; },
                [&] { return system(tee.c_str()) == 0; }};
  for (const std::string &log : logs)
    sides.after.push_back([&log] {
      drop(log);
      return true;
    });
  run_pairs(state, sides);
}

void capture(benchmark::State &state) {
  std::string log = scratch_log("capture");
  char *out = nullptr;
  auto run = [&log, &out](unsigned long long bytes) {
    return [&log, &out, bytes] {
      std::string cmd = gen_cmd("bytes", bytes);
      log_path = log.c_str();
      int status = execCmd2(cmd.c_str(), &out);
      log_path = nullptr;
      return status == 0;
    };
  };
  auto check = [&log, &out](unsigned long long bytes) {
    return [&log, &out, bytes] {
      bool ok = out != nullptr && strlen(out) == bytes;
      free(out);
      out = nullptr;
      drop(log);
      return ok;
    };
  };
  Sides sides;
  sides.names = {"large", "small"};
  sides.runs = {run(sizes.captureLarge), run(sizes.captureSmall)};
  sides.after = {check(sizes.captureLarge), check(sizes.captureSmall)};
  run_pairs(state, sides);
}

void percent(benchmark::State &state) {
  std::string cmd = gen_cmd("progress", sizes.progressLines), log = scratch_log("percent");
  Sides sides;
  sides.names = {"installer", "baseline"};
  sides.runs = {[&] {
                  ProgressData rec = {};
                  rec.steps = 1;
                  rec.display = nullptr;  // the display off
                  log_path = log.c_str();
                  int status = exec_with_progress(cmd.c_str(), &rec, nullptr, 0);
                  log_path = nullptr;
                  return status == 0 && rec.percent == 100;
                },
                [&] { return baseline_read_progress(cmd.c_str()) == 100; }};
  sides.after = {[&log] {
                   drop(log);
                   return true;
                 },
                 [] { return true; }};
  run_pairs(state, sides);
}

// One record of a command's output, 4095 bytes: as the log writes it
// (log_output: stamped, escaped where needed, the file opened relative to
// the kept directory, checked, written, closed); that protocol alone on a
// ready record; the protocol that records had before (the open by the whole
// path, and an fcntl that cleared O_NONBLOCK); and the record written
// through a descriptor opened once. 10000 records a side.
constexpr int kRecords = 10000;
constexpr int kLogFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

bool checked_write(int fd, const std::string &record, bool clear_nonblock) {
  struct statx sx;
  bool ok = fd >= 0 && statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_UID, &sx) == 0 &&
            S_ISREG(sx.stx_mode) && (!clear_nonblock || fcntl(fd, F_SETFL, O_APPEND) == 0) &&
            write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  if (fd >= 0) close(fd);
  return ok;
}

void record(benchmark::State &state) {
  std::string logs[4] = {scratch_log("record-installer"), scratch_log("record-openat"),
                         scratch_log("record-path"), scratch_log("record-write")};
  std::string text(kLogOutputMax, 'r');
  std::string stamped = "2026-01-01T00:00:00+0000: " + text;
  int dir = open(scratch().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string openat_name = logs[1].substr(scratch().size() + 1);
  Sides sides;
  sides.names = {"installer", "openat", "path", "write"};
  sides.runs = {[&] {
                  log_path = logs[0].c_str();
                  for (int i = 0; i < kRecords; ++i) log_output(text.data(), text.size());
                  log_path = nullptr;
                  return true;
                },
                [&] {
                  bool ok = true;
                  for (int i = 0; i < kRecords && ok; ++i)
                    ok = checked_write(openat(dir, openat_name.c_str(), kLogFlags, 0600), stamped, false);
                  return ok;
                },
                [&] {
                  bool ok = true;
                  for (int i = 0; i < kRecords && ok; ++i)
                    ok = checked_write(open(logs[2].c_str(), kLogFlags, 0600), stamped, true);
                  return ok;
                },
                [&] {
                  int fd = open(logs[3].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
                  if (fd < 0) return false;
                  bool ok = true;
                  for (int i = 0; i < kRecords && ok; ++i)
                    ok = write(fd, stamped.data(), stamped.size()) == static_cast<ssize_t>(stamped.size());
                  close(fd);
                  return ok;
                }};
  for (const std::string &log : logs)
    sides.after.push_back([&log] {
      struct stat st;
      bool ok = stat(log.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(kRecords) * (26 + kLogOutputMax);
      drop(log);
      return ok;
    });
  run_pairs(state, sides);
  close(dir);
}

// Keeps the medians for the table and shows every result on the way.
class Collector : public benchmark::ConsoleReporter {
 public:
  explicit Collector(Figures &figures)
      : ConsoleReporter(isatty(STDERR_FILENO) != 0 ? OO_ColorTabular : OO_Tabular),
        figures_(figures) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.error_occurred) continue;
      std::string suffix;
      if (run.aggregate_name == "min" || run.aggregate_name == "max")
        suffix = "#" + run.aggregate_name;
      else if (run.aggregate_name != "median")
        continue;
      const std::string &name = run.run_name.function_name;
      figures_[name + suffix] = run.GetAdjustedRealTime() *
                                benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                                benchmark::GetTimeUnitMultiplier(run.time_unit);
      for (const auto &[counter, value] : run.counters)
        figures_[name + "/" + counter + suffix] = value.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Figures &figures_;
};

}  // namespace

Figures run_function_benchmarks(int argc, char **argv, int repetitions) {
  auto reg = [](const char *name, void (*fn)(benchmark::State &), int reps) {
    benchmark::RegisterBenchmark(name, fn)
        ->Iterations(1)
        ->Repetitions(reps)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min",
                            [](const std::vector<double> &v) {
                              return *std::min_element(v.begin(), v.end());
                            })
        ->ComputeStatistics("max", [](const std::vector<double> &v) {
          return *std::max_element(v.begin(), v.end());
        });
  };
  // The runner's ratio is the figure nearest its target, and the captures
  // are short: more repetitions steady both.
  reg("runner", runner, 2 * repetitions);
  reg("capture", capture, 3 * repetitions);
  // (Two at least: Google Benchmark reports the medians only of repeats.)
  reg("percent", percent, std::max(2, repetitions));
  reg("record", record, 2 * repetitions);

  // Our defaults first, so that flags given on the command line win.
  std::vector<std::string> args = {argv[0], "--benchmark_enable_random_interleaving=true",
                                   "--benchmark_report_aggregates_only=true"};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::vector<char *> cargs;
  for (std::string &a : args) cargs.push_back(a.data());
  int n = static_cast<int>(cargs.size());
  cargs.push_back(nullptr);
  benchmark::Initialize(&n, cargs.data());
  if (benchmark::ReportUnrecognizedArguments(n, cargs.data())) exit(64);

  Figures figures;
  Collector collector(figures);
  collector.SetOutputStream(&std::cerr);
  collector.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  return figures;
}

void benchmark_help(const char *argv0) {
  std::string args[2] = {argv0, "--help"};
  char *cargs[3] = {args[0].data(), args[1].data(), nullptr};
  int n = 2;
  // Google Benchmark prints its flags and ends the process.
  benchmark::Initialize(&n, cargs);
}

// The peak is read by the child itself: a spawned process's rusage also
// counts the memory of the parent that it was cloned from, until its exec.
int capture_child(unsigned long long bytes) {
  if (!make_scratch("--capture-child")) return 1;
  std::string cmd = gen_cmd("bytes", bytes),
              log = scratch_log("capture-peak-" + std::to_string(getpid()));
  log_path = log.c_str();
  char *out = nullptr;
  int status = bytes > 0 ? execCmd2(cmd.c_str(), &out) : 0;
  bool ok = status == 0 && (bytes == 0 || (out != nullptr && strlen(out) == bytes));
  free(out);
  log_path = nullptr;
  drop(log);
  if (!log_whole("--capture-child")) return 1;
  if (!ok) return 1;
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmHWM:") == 0) {
      std::cout << std::stoull(line.substr(6)) << "\n";  // KiB
      return 0;
    }
  return 1;
}

Figures run_capture_peaks(const char *self, int runs) {
  Figures figures;
  for (unsigned long long bytes : {0ull, sizes.captureSmall, sizes.captureLarge}) {
    std::vector<double> peaks;
    std::string cmd = std::string("'") + self + "' --capture-child " + std::to_string(bytes);
    for (int i = 0; i < runs; ++i) {
      FILE *child = popen(cmd.c_str(), "r");
      if (child == nullptr) continue;
      unsigned long long kib = 0;
      bool read = fscanf(child, "%llu", &kib) == 1;
      if (pclose(child) != 0 || !read) {
        std::cerr << "cvnbench: the capture of " << bytes << " bytes failed\n";
        continue;
      }
      peaks.push_back(static_cast<double>(kib));
    }
    put(figures, "capture-peak/" + std::to_string(bytes / kMiB) + "MiB", peaks);
  }
  return figures;
}

}  // namespace bench
