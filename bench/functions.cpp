// The timed functions, under Google Benchmark: the installer's runners next
// to their plain-C baselines, each repetition one whole command, the
// benchmarks' repetitions interleaved at random so that a change of load on
// a shared machine weighs on both sides of a ratio alike. The capture's peak
// memory is measured in fresh processes, where the allocator's history is
// that of the capture alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "baseline.h"
#include "bench.h"
#include "process.h"

namespace bench {

namespace {

std::string scratch_log(const std::string &name) { return scratch() + "/" + name + ".log"; }

// The log of one repetition goes before the next one starts: its size would
// otherwise grow with the repetitions and so would the file system's work.
void drop(const std::string &path) { unlink(path.c_str()); }

void fail_unless(benchmark::State &state, bool ok, const char *what) {
  if (!ok) state.SkipWithError(what);
}

void runner_installer(benchmark::State &state) {
  std::string cmd = gen_cmd("bytes", kRunnerBytes), log = scratch_log("runner-installer");
  log_path = log.c_str();
  for (auto _ : state) {
    fail_unless(state, execCmd(cmd.c_str()) == 0, "the command failed");
    state.PauseTiming();
    drop(log);
    state.ResumeTiming();
  }
  log_path = nullptr;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRunnerBytes));
}

void runner_minimal(benchmark::State &state) {
  std::string cmd = gen_cmd("bytes", kRunnerBytes), log = scratch_log("runner-minimal");
  for (auto _ : state) {
    fail_unless(state, baseline_copy_to_log(cmd.c_str(), log.c_str()) == 0, "the command failed");
    state.PauseTiming();
    drop(log);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRunnerBytes));
}

void runner_tee(benchmark::State &state) {
  std::string log = scratch_log("runner-tee");
  std::string cmd = gen_cmd("bytes", kRunnerBytes) + " | tee -a '" + log + "' >/dev/null";
  for (auto _ : state) {
    fail_unless(state, system(cmd.c_str()) == 0, "the command failed");
    state.PauseTiming();
    drop(log);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRunnerBytes));
}

void capture(benchmark::State &state, unsigned long long bytes) {
  std::string cmd = gen_cmd("bytes", bytes), log = scratch_log("capture");
  log_path = log.c_str();
  for (auto _ : state) {
    char *out = nullptr;
    int status = execCmd2(cmd.c_str(), &out);
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    fail_unless(state, status == 0 && out != nullptr && strlen(out) == bytes, "the capture is wrong");
    free(out);
    drop(log);
    state.ResumeTiming();
  }
  log_path = nullptr;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void percent_installer(benchmark::State &state) {
  std::string cmd = gen_cmd("progress", kProgressLines), log = scratch_log("percent");
  log_path = log.c_str();
  for (auto _ : state) {
    ProgressData rec = {};
    rec.steps = 1;
    rec.display = nullptr;
    int status = exec_with_progress(cmd.c_str(), &rec, nullptr, 0);
    fail_unless(state, status == 0 && rec.percent == 100, "the progress run is wrong");
  }
  log_path = nullptr;
  drop(log);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kProgressLines));
}

void percent_baseline(benchmark::State &state) {
  std::string cmd = gen_cmd("progress", kProgressLines);
  for (auto _ : state)
    fail_unless(state, baseline_read_progress(cmd.c_str()) == 100, "the progress run is wrong");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kProgressLines));
}

// Keeps the medians for the table and shows every result on the way.
class Collector : public benchmark::ConsoleReporter {
 public:
  explicit Collector(Figures &figures)
      : ConsoleReporter(isatty(STDERR_FILENO) != 0 ? OO_ColorTabular : OO_Tabular), figures_(figures) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      if (run.error_occurred) continue;
      figures_[run.run_name.function_name] =
          run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
          benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Figures &figures_;
};

}  // namespace

Figures run_function_benchmarks(int argc, char **argv, int repetitions) {
  auto reg = [](const char *name, void (*fn)(benchmark::State &)) {
    benchmark::RegisterBenchmark(name, fn)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  reg("runner/installer", runner_installer);
  reg("runner/minimal", runner_minimal);
  reg("runner/tee", runner_tee);
  // The captures are short, and their figure is the ratio of two of them:
  // more repetitions cost little and steady it.
  for (auto [name, bytes] : {std::pair{"capture/16MiB", kCaptureSmall}, std::pair{"capture/64MiB", kCaptureLarge}})
    benchmark::RegisterBenchmark(name, capture, bytes)
        ->Iterations(1)
        ->Repetitions(3 * repetitions)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  reg("percent/installer", percent_installer);
  reg("percent/baseline", percent_baseline);

  // Our defaults first, so that flags given on the command line win.
  std::vector<std::string> args = {argv[0], "--benchmark_repetitions=" + std::to_string(repetitions),
                                   "--benchmark_enable_random_interleaving=true",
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

// The peak is read by the child itself: a spawned process's rusage also
// counts the memory of the parent that it was cloned from, until its exec.
int capture_child(unsigned long long bytes) {
  std::string cmd = gen_cmd("bytes", bytes), log = scratch_log("capture-peak-" + std::to_string(getpid()));
  log_path = log.c_str();
  char *out = nullptr;
  int status = bytes > 0 ? execCmd2(cmd.c_str(), &out) : 0;
  bool ok = status == 0 && (bytes == 0 || (out != nullptr && strlen(out) == bytes));
  free(out);
  log_path = nullptr;
  drop(log);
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
  for (unsigned long long bytes : {0ull, kCaptureSmall, kCaptureLarge}) {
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
    if (!peaks.empty()) figures["capture-peak/" + std::to_string(bytes / kMiB) + "MiB"] = median(peaks);
  }
  return figures;
}

}  // namespace bench
