// What the benchmark program's parts share: where its scratch files go, the
// generator's command lines, and the medians that each part hands to the
// table.
#ifndef CVN_BENCH_H
#define CVN_BENCH_H

#include <map>
#include <string>
#include <vector>

namespace bench {

constexpr unsigned long long kMiB = 1024ull * 1024ull;

// What each figure moves. A smoke run (--smoke, which ./dev test makes)
// takes a sixteenth of every amount and one run a figure: it shows that the
// program builds and every part runs to its table, not what anything costs.
struct Sizes {
  unsigned long long runnerBytes = 256 * kMiB;
  unsigned long long captureSmall = 16 * kMiB;
  unsigned long long captureLarge = 64 * kMiB;
  unsigned long long progressLines = 1000000;
  int downloadSeconds = 10;  // the spinner's download
};
extern Sizes sizes;

// A directory of the build tree (never a tmpfs) that the program empties
// at its start and removes at its end.
const std::string &scratch();
// "<generator> MODE N" for popen and system().
std::string gen_cmd(const char *mode, unsigned long long n);

double median(std::vector<double> v);

// Medians keyed by figure name: milliseconds, KiB, frames a second, ...;
// where a figure had several runs, "NAME#min" and "NAME#max" beside it.
using Figures = std::map<std::string, double>;
// The median of `v` under `key`, and its least and greatest value where
// there are several.
void put(Figures &f, const std::string &key, const std::vector<double> &v);

// Makes the scratch directory, or says on standard error why it cannot
// (`who` is the part or mode asking).
bool make_scratch(const char *who);
// Whether every log record so far reached the file; says on standard error
// how many did not and why.
bool log_whole(const char *who);

// Google Benchmark's own flags, on standard output.
void benchmark_help(const char *argv0);
// Google Benchmark's medians of real time in milliseconds, by benchmark name.
Figures run_function_benchmarks(int argc, char **argv, int repetitions);
// Peak resident memory, in KiB, of a fresh process (the program at `self`)
// that captures the given amounts of output with execCmd2.
Figures run_capture_peaks(const char *self, int runs);
// The child side of run_capture_peaks.
int capture_child(unsigned long long bytes);
// Time to the first screen and memory at that moment, for the installer
// and for whiptail, alternating run by run.
Figures run_first_screen(int runs);
// CPU share and frame rate of the download spinner.
Figures run_spinner(int runs);

// The runners on output of each size (MB) and shape against the floor
// (output.cpp); the child side of it; the percent runner's output copy.
struct OutputShape {
  const char *mode;   // the generator's mode
  const char *label;  // in the table
  bool lines;         // with line ends every 80 bytes
};
extern const std::vector<OutputShape> kOutputShapes;
Figures run_output(const char *self, const std::vector<unsigned long long> &sizes,
                   const std::vector<std::string> &shapes, int runs);
int output_child(const std::string &runner, const std::string &mode, unsigned long long bytes);
std::string output_log_path(const std::string &runner, const std::string &mode,
                            unsigned long long bytes);
Figures run_output_copy(int runs);

// The install script against dpkg -i of the same files (script.cpp): time
// in pairs, then processes, programs and fsyncs of each counted under
// strace.
Figures run_script(int runs);
// The most processes an install of the bench's package may start (the
// stubs' with them; tests/package/install.bats pins the same bound).
constexpr int kScriptProcesses = 60;

}  // namespace bench

#endif
