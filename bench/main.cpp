// The benchmark program behind "./dev bench": runs every figure, each next
// to the baseline measured in the same run, and prints one table of
// medians, ratios and targets. Its progress goes to standard error, the
// table alone to standard output.
//   cvnbench [--runs N] [--spinner-runs N] [--only PART,...] [--smoke]
//            [--output-sizes MB,...] [--output-shapes SHAPE,...] [--benchmark_...]
// PART is one of functions, capture, screen, spinner, output, copy, script; the
// output part's sizes are 1,100,500 MB and its shapes lines,bytes1,oneline
// unless chosen (a 500 MB run a byte at a time takes many minutes).
// --smoke runs every part once on small amounts and leaves the targets
// unchecked.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "process.h"

namespace fs = std::filesystem;

namespace bench {

// Read both by the parts that measure and by the functions that label the rows. main scales it
// down for a smoke run before either of them starts, so that a row's label names the amount that
// was really moved.
Sizes sizes;

// The path is built on the first call and lives as long as the program, so callers may keep the
// reference or take a suffix after its length, as the record benchmark does for its openat name.
const std::string &scratch() {
  static const std::string dir = std::string(CVN_BENCH_BUILD_DIR) + "/bench-scratch";
  return dir;
}

std::string gen_cmd(const char *mode, unsigned long long n) {
  return std::string("'") + CVN_BENCH_GEN + "' " + mode + " " + std::to_string(n);
}

// Takes its own copy, since sorting reorders the values. With an even count it is the mean of the
// two in the middle: 1, 2, 4, 9 gives m = 2 and (2 + 4) / 2 = 3. No values give 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void put(Figures &f, const std::string &key, const std::vector<double> &v) {
  // No runs means no key at all, not a zero: the row functions ask has() and turn the absent key
  // into a "not measured" row.
  if (v.empty()) return;
  f[key] = median(v);
  // A single run has no spread to show. Table::spread then finds neither "#min" nor "#max" and
  // prints the bare value.
  if (v.size() < 2) return;
  f[key + "#min"] = *std::min_element(v.begin(), v.end());
  f[key + "#max"] = *std::max_element(v.begin(), v.end());
}

bool make_scratch(const char *who) {
  std::error_code ec;
  // A directory that is there already is no error here, so a child process can ask for the one
  // that its parent has made.
  fs::create_directories(scratch(), ec);
  if (ec) {
    std::cerr << "cvnbench: " << who << ": cannot make the scratch directory " << scratch() << ": "
              << ec.message() << "\n";
    return false;
  }
  return true;
}

bool log_whole(const char *who) {
  // The count covers the whole life of the process, not the last command. run_pairs therefore
  // compares it before and after a repetition, while a child process can take any failure as its
  // own.
  int failed = log_failed_count();
  if (failed == 0) return true;
  // The reason may be null, and a std::string must not be built from a null pointer, hence the
  // test in the message below.
  const char *why = log_failure_reason();
  std::cerr << "cvnbench: " << who << ": " << failed << " log records failed"
            << (why != nullptr ? std::string(": ") + why : std::string()) << "\n";
  return false;
}

namespace {

// The attribute has the compiler check the arguments against the format. It sits on a declaration
// of its own because GCC does not take it there on a definition.
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
  // vsnprintf cuts a text after 127 characters. That is enough for one cell; longer texts are
  // joined from several pieces or printed directly, as usage does.
  char buf[128];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// One line of the table, its fields in the order of the columns. Rows are filled by position, so a
// field moved here shifts the cells of every row written below.
struct Row {
  std::string figure, installer, baseline, ratio, target, met;
};

// Collects the rows while the *_rows functions run and prints them at the end. With `check` false,
// as in a smoke run, the verdicts that met() writes become "not checked".
class Table {
 public:
  Table(const Figures &f, bool check) : f_(f), check_(check) {}

  bool has(const std::string &k) const { return f_.count(k) != 0; }
  // Throws std::out_of_range for an absent key, so a row function must first ask has() for that
  // key or for one that is always stored along with it.
  double at(const std::string &k) const { return f_.at(k); }

  // The median of a figure's runs and, where it had several, their
  // spread: "1.02 (0.98–1.10)".
  std::string spread(const std::string &k, int decimals = 2, double scale = 1) const {
    // The scale applies to the median and to both ends of the spread alike: a share of 0.0042 with
    // scale 100 and two decimals is shown as 0.42.
    std::string s = fmt("%.*f", decimals, at(k) * scale);
    if (has(k + "#min") && has(k + "#max"))
      s += " (" + fmt("%.*f", decimals, at(k + "#min") * scale) + "–" +
           fmt("%.*f", decimals, at(k + "#max") * scale) + ")";
    return s;
  }

  // A row with the ratio of figure `k`, met when its median is at most
  // `limit`.
  void ratio(Row row, const std::string &k, double limit) {
    // The median alone decides. A row that reads "1.05 (0.98–1.20)" is met at a limit of 1.10,
    // though its slowest run lies above it.
    row.ratio = spread(k);
    met(row, at(k) <= limit);
  }
  // For a ratio worked out from several figures, which has no runs of its own and so no spread.
  // The type of the second argument, a key or a number, picks between the two overloads.
  void ratio(Row row, double r, double limit) {
    row.ratio = fmt("%.2f", r);
    met(row, r <= limit);
  }
  // The row comes in by value, so the verdict is written into a copy and the caller's temporary
  // can be passed straight in.
  void met(Row row, bool yes) {
    row.met = !check_ ? "not checked" : yes ? "yes" : "NO";
    rows_.push_back(row);
  }
  // Keeps the row as the caller filled it, the last cell included; check_ has no say here.
  void add(Row row) { rows_.push_back(row); }
  void missing(const std::string &figure) {
    // The text in the second cell is also the mark that allMeasured looks for, so the two strings
    // have to stay the same.
    rows_.push_back({figure, "not measured", "", "", "", "NO"});
  }

  void print() const {
    std::cout << "| figure | the installer | baseline in the same run | ratio: median (min–max) | target | met |\n"
              << "|---|---|---|---|---|---|\n";
    for (const Row &r : rows_)
      std::cout << "| " << r.figure << " | " << r.installer << " | " << r.baseline << " | "
                << r.ratio << " | " << r.target << " | " << r.met << " |\n";
  }
  // A target that was missed does not count here, only a figure that is absent, and this is what
  // main's exit status rests on. An empty table counts as measured.
  bool allMeasured() const {
    return std::none_of(rows_.begin(), rows_.end(),
                        [](const Row &r) { return r.installer == "not measured"; });
  }

 private:
  // Held by reference: the figures must outlive the table.
  const Figures &f_;
  bool check_;
  std::vector<Row> rows_;
};

// 256 MiB in 200 ms is 256 / 0.2 = 1280 MiB/s.
double mib_s(double bytes, double ms) { return bytes / static_cast<double>(kMiB) / (ms / 1000); }

// Whole MiB, the remainder dropped. The amounts stay whole in a smoke run too: 16, 1 and 4 MiB.
std::string mib(unsigned long long bytes) { return std::to_string(bytes / kMiB) + " MiB"; }

// The keys are those that Collector makes: the benchmark's name alone is the time of its first
// side, "NAME/SIDE_ms" that of another side, and "NAME/ratio_SIDE" the first side's time divided
// by that one.
void functions_rows(Table &t) {
  const double runner = static_cast<double>(sizes.runnerBytes);
  const std::string runnerFigure = "runner throughput, " + mib(sizes.runnerBytes);
  // One key answers for the whole benchmark. run_pairs sets all its counters in the same
  // repetition, and Collector skips a run that ended in an error.
  if (t.has("runner/ratio_minimal")) {
    double ins = t.at("runner"), min = t.at("runner/minimal_ms"), tee = t.at("runner/tee_ms");
    t.ratio({runnerFigure, fmt("execCmd %.0f ms (%.0f MiB/s)", ins, mib_s(runner, ins)),
             fmt("minimal loop %.0f ms (%.0f MiB/s)", min, mib_s(runner, min)), "", "≤ 1.10", ""},
            "runner/ratio_minimal", 1.10);
    // The empty first cells make this a second line of the row above, with tee as another baseline
    // and no target.
    t.add({"", "", fmt("tee -a %.0f ms (%.0f MiB/s)", tee, mib_s(runner, tee)),
           t.spread("runner/ratio_tee"), "for reference", ""});
  } else {
    t.missing(runnerFigure);
  }
  const std::string small = mib(sizes.captureSmall), large = mib(sizes.captureLarge);
  // The large capture is four times the small one, in a smoke run as well (4 and 1 MiB), so time
  // that grows in step with the output gives 4. The limit leaves a tenth above that, while
  // quadratic growth would come near 16.
  const std::string growth = "capture time growth, " + small + " → " + large;
  if (t.has("capture/ratio_small")) {
    t.ratio({growth, "execCmd2 " + large + fmt(" %.0f ms", t.at("capture")),
             "execCmd2 " + small + fmt(" %.0f ms", t.at("capture/small_ms")), "", "≤ 4.4", ""},
            "capture/ratio_small", 4.4);
  } else {
    t.missing(growth);
  }
  if (t.has("record/ratio_path")) {
    // Milliseconds of a whole side to microseconds of one record: 50 ms is 50 * 1000 / 10000 = 5
    // µs. The 10000 has to follow kRecords in functions.cpp.
    auto us = [&t](const char *key) { return t.at(key) * 1000 / 10000; };
    // The plain write is taken off both sides before they are divided. With 5 µs for openat, 6 µs
    // for the path and 2 µs for the write, the ratio is 3 / 4 = 0.75, where the whole times would
    // give 0.83 and hide part of the difference.
    double ins = us("record"), at = us("record/openat_ms"), path = us("record/path_ms"),
           wr = us("record/write_ms");
    // What the log's rule costs beyond the write: the open, the check and
    // the close, now and before.
    t.ratio({"a record's open, check and close", fmt("openat in the kept directory %.2f µs", at - wr),
             fmt("open by the path, and the fcntl %.2f µs", path - wr), "", "≤ 1.00", ""},
            (at - wr) / (path - wr), 1.0);
    t.add({"a record of 4095 bytes", fmt("log_output %.2f µs", ins),
           fmt("the bytes on a file opened once %.2f µs", wr), fmt("%.2f", ins / wr), "for reference",
           ""});
  } else {
    t.missing("a record of 4095 bytes");
  }
  // The words stand for the full amount only; a smoke run shows its own count, 62500.
  const std::string lines = sizes.progressLines == 1000000
                                ? std::string("1 million")
                                : std::to_string(sizes.progressLines);
  if (t.has("percent/ratio_baseline")) {
    t.ratio({"percent runner, " + lines + " lines",
             fmt("exec_with_progress %.0f ms", t.at("percent")),
             fmt("fgets + sscanf %.0f ms", t.at("percent/baseline_ms")), "", "≤ 1.3", ""},
            "percent/ratio_baseline", 1.3);
  } else {
    t.missing("percent runner, " + lines + " lines");
  }
}

void capture_rows(Table &t) {
  // The peak of a child that captures nothing, in KiB until divided here. It is shown beside the
  // limit for comparison and is not taken off the peak.
  double base = t.has("capture-peak/0MiB") ? t.at("capture-peak/0MiB") / 1024 : 0;
  for (unsigned long long size : {sizes.captureSmall, sizes.captureLarge}) {
    std::string mib = std::to_string(size / kMiB), name = "capture peak memory, " + mib + " MiB";
    // Must be spelled as run_capture_peaks spells it, with the size in whole MiB.
    std::string key = "capture-peak/" + mib + "MiB";
    if (!t.has(key)) {
      t.missing(name);
      continue;
    }
    // The limit is 1.2 * 16 + 8 = 27.2 MiB for the small capture and 1.2 * 64 + 8 = 84.8 MiB for
    // the large one. The ratio set against 1.00 is the peak as a part of that limit.
    double peak = t.at(key) / 1024, limit = 1.2 * static_cast<double>(size / kMiB) + 8;
    t.ratio({name, t.spread(key, 1, 1.0 / 1024) + " MiB", fmt("limit %.1f MiB (no capture: %.1f MiB)", limit, base),
             "", "≤ 1.00 (1.2 × output + 8 MiB)", ""},
            peak / limit, 1.0);
  }
}

void screen_rows(Table &t) {
  // The two times answer for the peaks and both ratios as well, which are read below without a
  // test of their own; whoever stores the times has to store those too.
  if (t.has("first-screen/installer") && t.has("first-screen/whiptail")) {
    double ins = t.at("first-screen/installer"), wt = t.at("first-screen/whiptail");
    t.ratio({"first screen, time", fmt("%.1f ms", ins), fmt("whiptail --msgbox %.1f ms", wt), "",
             "≤ 1.00", ""},
            "first-screen/ratio", 1.0);
    double pi = t.at("first-screen-peak/installer") / 1024,
           pw = t.at("first-screen-peak/whiptail") / 1024;
    t.ratio({"first screen, peak memory", fmt("%.1f MiB", pi), fmt("whiptail %.1f MiB", pw), "",
             "≤ 1.00", ""},
            "first-screen-peak/ratio", 1.0);
  } else {
    t.missing("first screen");
  }
}

void spinner_rows(Table &t) {
  if (!t.has("spinner/cpu-share")) {
    t.missing("spinner");
    return;
  }
  // The share is a fraction of the wall time: 0.004 over 10 s is 0.004 * 10 * 1000 = 40 ms of CPU.
  // It is shown in percent but compared as a fraction, hence 0.01 for 1 %.
  double share = t.at("spinner/cpu-share"), wall = t.at("spinner/wall-s"),
         fps = t.at("spinner/fps");
  t.met({"spinner, CPU during the download", fmt("%.1f ms CPU", share * wall * 1000),
         fmt("%.1f s wall", wall), t.spread("spinner/cpu-share", 2, 100) + " %", "≤ 1 %", ""},
        share <= 0.01);
  // The scale of 0.2 divides by the 5 frames a second aimed at, so 5.1 is shown as 1.02. The
  // target has a lower and an upper end, which ratio() cannot express, so the verdict is worked
  // out here.
  t.met({"spinner, frame rate", fmt("%.2f frames/s", fps), "5 frames/s", t.spread("spinner/fps", 2, 0.2),
         "5 ± 0.5 frames/s", ""},
        fps >= 4.5 && fps <= 5.5);
}

// The parameter `sizes` hides the global of that name: these are the output part's sizes in MB, in
// the order of the command line. The shapes come out in the order of kOutputShapes, however they
// were asked for.
void output_rows(Table &t, const std::vector<unsigned long long> &sizes,
                 const std::vector<std::string> &shapes) {
  for (const OutputShape &shape : kOutputShapes) {
    if (std::find(shapes.begin(), shapes.end(), shape.mode) == shapes.end()) continue;
    std::string base = std::string("output/") + shape.mode + "/";
    // The sizes that were really measured; the memory comparison below takes its two ends from
    // here, so it does not ask for figures of a size that is absent.
    std::vector<unsigned long long> done;
    for (unsigned long long mb : sizes) {
      // For example "output/lines/100", with "/floor_ms", "/plain_ms" and so on appended below.
      std::string key = base + std::to_string(mb);
      std::string name = std::string(shape.label) + ", " + std::to_string(mb) + " MB";
      if (!t.has(key + "/floor_ms")) {
        t.missing(name);
        continue;
      }
      done.push_back(mb);
      double fl = t.at(key + "/floor_ms");
      for (const char *runner : {"plain", "percent"}) {
        // A std::string, so that the comparisons with "plain" look at the text and not at
        // pointers.
        std::string r = runner;
        t.ratio({name + ", time", fmt("%s %.0f ms", r == "plain" ? "execCmd" : "exec_with_progress",
                                      t.at(key + "/" + r + "_ms")),
                 fmt("sh -c 'CMD >> file' %.0f ms", fl), "", "≤ 1.10", ""},
                key + "/" + r + "_ratio", 1.10);
      }
      // What moving the output through a pipe costs by itself, beside the
      // runners that cannot do without it.
      if (t.has(key + "/pipe_ratio"))
        t.add({name + ", the pipe's share", fmt("CMD | read and dropped %.0f ms", t.at(key + "/pipe_ms")),
               fmt("sh -c 'CMD >> file' %.0f ms", fl), t.spread(key + "/pipe_ratio"), "for reference", ""});
      // The log's figures are tested apart from the times, so a size can have its time rows and
      // still lack this one.
      if (t.has(key + "/log_bytes")) {
        double bytes = t.at(key + "/bytes"), log = t.at(key + "/log_bytes");
        double records = t.at(key + "/log_records");
        // A line is 80 bytes; a line that never ends is cut every 4095.
        double units = shape.lines ? bytes / 80 : std::max(1.0, std::ceil(bytes / 4095));
        // What the log adds to each unit of output. 800 bytes of lines are 10 units, and a log of
        // 1060 bytes makes +26.0 each. Without line ends the units are rounded up, so 8191 bytes
        // count as 3, and at least one unit is assumed, which keeps the divisor above zero.
        double per = (log - bytes) / units;
        // Two things have to hold for a "yes": at most 27 bytes added a unit, and the logged text
        // equal to the output. A small log with the wrong text still gets "NO".
        t.add({name + ", execCmd's log",
               fmt("%.0f bytes, %.0f records; %s", log, records,
                   t.at(key + "/identical") != 0 ? "the output, stamps off" : "NOT the output"),
               fmt("output %.0f bytes", bytes), fmt("+%.1f bytes a %s", per, shape.lines ? "line" : "4095 bytes"),
               shape.lines ? "≤ +27 a line, identical" : "≤ +27 a 4095-byte record, identical",
               per <= 27 && t.at(key + "/identical") != 0 ? "yes" : "NO"});
      } else {
        t.missing(name + ", execCmd's log");
      }
    }
    // Growth needs two sizes, so a smoke run, which has one, shows no memory rows. The first and
    // the last measured size are compared in the order given: 1 and 500 by default, the 100
    // between them left out.
    if (done.size() >= 2) {
      std::string lo = base + std::to_string(done.front()), hi = base + std::to_string(done.back());
      for (const char *runner : {"plain", "percent"}) {
        std::string r = runner;
        double a = t.at(lo + "/" + r + "_kib") / 1024, b = t.at(hi + "/" + r + "_kib") / 1024;
        // The sign is printed but the verdict takes the absolute difference, so the order of the
        // two sizes does not matter and a fall of more than 1 MiB is a "NO" as well.
        t.add({std::string(shape.label) + ", peak memory, " + (r == "plain" ? "execCmd" : "exec_with_progress"),
               fmt("%.2f MiB at %llu MB", b, done.back()), fmt("%.2f MiB at %llu MB", a, done.front()),
               fmt("%+.2f MiB", b - a), "within 1 MiB", std::abs(b - a) <= 1.0 ? "yes" : "NO"});
      }
    }
  }
}

void script_rows(Table &t) {
  // The number of files is part of the row's name, which the "not measured" rows need too; it
  // falls back to 0 when the count is absent, as at() would throw.
  const std::string what = fmt("install script against dpkg -i, %.0f files", t.has("script/files") ? t.at("script/files") : 0);
  if (!t.has("script/ratio")) {
    t.missing(what);
    return;
  }
  t.ratio({what + ", time", fmt("install %.0f ms", t.at("script/install_ms")),
           fmt("dpkg -i %.0f ms", t.at("script/dpkg_ms")), "", "≤ 1.50", ""},
          "script/ratio", 1.5);
  // The counts are tested apart from the time, so that the time row above stays in the table when
  // they are absent.
  if (!t.has("script/install/fsyncs") || !t.has("script/dpkg/fsyncs")) {
    t.missing(what + ", fsyncs and processes");
    return;
  }
  // Within this function `fs` is a count and hides the std::filesystem alias. The verdict compares
  // the two counts themselves and not the printed quotient, so it does not depend on a division by
  // dpkg's count.
  double fs = t.at("script/install/fsyncs"), dfs = t.at("script/dpkg/fsyncs");
  t.met({what + ", fsyncs (fsync, fdatasync, syncfs, sync)",
         fmt("%.0f (and %.0f sync_file_range)", fs, t.at("script/install/ranges")),
         fmt("dpkg %.0f (and %.0f sync_file_range)", dfs, t.at("script/dpkg/ranges")), fmt("%.2f", fs / dfs),
         "≤ 1.00", ""},
        fs <= dfs);
  // Held against a fixed bound and not against dpkg, whose counts are shown for comparison.
  double ps = t.at("script/install/processes");
  t.met({what + ", processes started", fmt("%.0f (%.0f programs)", ps, t.at("script/install/programs")),
         fmt("dpkg %.0f (%.0f programs)", t.at("script/dpkg/processes"), t.at("script/dpkg/programs")), "",
         fmt("≤ %d processes", kScriptProcesses), ""},
        ps <= kScriptProcesses);
}

void copy_rows(Table &t) {
  if (!t.has("output-copy/ratio")) {
    t.missing("output copy, 16 MiB into 16 MiB");
    return;
  }
  t.ratio({"output copy, 16 MiB into a 16 MiB buffer",
           fmt("exec_with_progress %.0f ms", t.at("output-copy/with_ms")),
           fmt("without a buffer %.0f ms", t.at("output-copy/without_ms")), "", "≤ 1.2", ""},
          "output-copy/ratio", 1.2);
}

// A comma-separated list of the command line.
std::vector<std::string> parse_list(const std::string &list) {
  // An empty item between two commas is kept, so that the callers can refuse it: "1,,2" gives
  // three items. A comma at the end adds none, and an empty list gives no items at all, which both
  // callers test for.
  std::vector<std::string> items;
  std::stringstream ss(list);
  std::string p;
  while (std::getline(ss, p, ',')) items.push_back(p);
  return items;
}

// Serves as the names that --only accepts, as the default choice and as the list in the usage
// text. A new part also needs its two branches in main, one that measures and one that makes its
// rows.
const std::vector<std::string> kParts = {"functions", "capture", "screen", "spinner", "output", "copy", "script"};

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// How this program was built: its figures mean something only optimised.
std::string build_line() {
#ifdef __OPTIMIZE__
  // GCC and Clang define __OPTIMIZE__ at any level above -O0. It tells how this source file was
  // compiled, whatever the name of the build type says.
  const char *opt = "optimised";
#else
  const char *opt = "NOT optimised: its times mean little";
#endif
  return std::string("cvnbench: build type ") + CVN_BENCH_BUILD_TYPE + ", " + opt;
}

// Takes the stream because --help is an answer, for standard output, while after an error the same
// text belongs on standard error.
void usage(FILE *to) {
  fprintf(to,
          "usage: cvnbench [--runs N] [--spinner-runs N] [--only PART,...] [--smoke]\n"
          "                [--output-sizes MB,...] [--output-shapes SHAPE,...] [--benchmark_...]\n"
          "  --runs N               runs a figure, at least 1 (default 5)\n"
          "  --spinner-runs N       downloads the spinner is timed over (default 3)\n"
          "  --only PART,...        the parts to run (default all: %s)\n"
          "  --output-sizes MB,...  the output part's sizes in MB (default 1,100,500)\n"
          "  --output-shapes S,...  the output part's shapes (default all: %s)\n"
          "  --smoke                every part once on a sixteenth of every amount, output 1 MB,\n"
          "                         targets unchecked (the suite's bench_smoke)\n"
          "  --help                 this text\n"
          "  --benchmark_...        passed on to Google Benchmark, which times the functions\n"
          "                         part (default: random interleaving, aggregates only)\n"
          "  --help-benchmark       Google Benchmark's own flags\n"
          "  --output-child RUNNER SHAPE BYTES\n"
          "                         one installer side of the output part alone (RUNNER plain or\n"
          "                         percent): \"MS KIB\" on standard output, its log in %s\n"
          "The table goes to standard output, the progress to standard error.\n"
          "Status: 0 every figure measured, 1 one was not, 64 a usage error.\n"
          "%s\n",
          joined(kParts).c_str(), joined({"lines", "bytes1", "oneline"}).c_str(), scratch().c_str(),
          build_line().c_str());
}

// Being noreturn, it lets the parsers call it in the middle of a function and go on as if the
// input were good. 64 is EX_USAGE of sysexits.h.
[[noreturn]] void usage_error(const std::string &message) {
  std::cerr << "cvnbench: " << message << "\n";
  usage(stderr);
  exit(64);
}

// N of a count argument: a whole number of at least 1.
int parse_count(const char *flag, const char *text) {
  char *end = nullptr;
  long n = strtol(text, &end, 10);
  // An empty text leaves `end` at its start, and "5x" leaves it at the x. The upper bound also
  // catches what strtol clamps on overflow, and keeps the count within an int even after main has
  // multiplied it by 4.
  if (end == text || *end != '\0' || n < 1 || n > 1000000)
    usage_error(std::string(flag) + " wants a whole number of at least 1, not \"" + text + "\"");
  return static_cast<int>(n);
}

std::vector<unsigned long long> parse_sizes(const std::string &list) {
  std::vector<unsigned long long> sizes;
  for (const std::string &p : parse_list(list)) {
    char *end = nullptr;
    unsigned long long n = strtoull(p.c_str(), &end, 10);
    // strtoull takes a minus sign and wraps the value round, -1 becoming the greatest number there
    // is, so a leading "-" is refused by itself. A text without digits gives 0 and fails on that.
    if (p.empty() || p[0] == '-' || *end != '\0' || n == 0)
      usage_error("--output-sizes wants sizes in MB of at least 1, not \"" + p + "\"");
    sizes.push_back(n);
  }
  if (sizes.empty()) usage_error("--output-sizes wants at least one size");
  return sizes;
}

// A list whose every name must be one of `known`.
std::vector<std::string> parse_names(const char *flag, const char *noun, const std::string &list,
                                     const std::vector<std::string> &known) {
  // Order and repeats are kept. They vanish for the parts, which main puts into a set; the shapes
  // are passed on as they were given.
  std::vector<std::string> items = parse_list(list);
  for (const std::string &p : items)
    if (std::find(known.begin(), known.end(), p) == known.end())
      usage_error(std::string(flag) + ": no " + noun + " \"" + p + "\"; the known " + noun + "s: " +
                  joined(known));
  if (items.empty()) usage_error(std::string(flag) + " wants at least one of: " + joined(known));
  return items;
}

}  // namespace

}  // namespace bench

int main(int argc, char **argv) {
  using namespace bench;
  // The child modes come before all else: they work while the parent's scratch directory is in use
  // and must not reach the code that empties it. Their standard output is also read by the parent,
  // which expects a number first and not the build line.
  if (argc == 3 && strcmp(argv[1], "--capture-child") == 0)
    return capture_child(strtoull(argv[2], nullptr, 10));
  if (argc == 5 && strcmp(argv[1], "--output-child") == 0)
    return output_child(argv[2], argv[3], strtoull(argv[4], nullptr, 10));
  // Reached only with the wrong number of arguments. The character after the two dashes, c or o,
  // tells the modes apart.
  if (argc >= 2 && (strcmp(argv[1], "--capture-child") == 0 || strcmp(argv[1], "--output-child") == 0))
    usage_error(std::string(argv[1]) +
                (argv[1][2] == 'c' ? " wants BYTES" : " wants RUNNER MODE BYTES (plain or percent; a shape; bytes)"));

  int runs = 5, spinnerRuns = 3;
  // A set, so repeats in --only do no harm and the parts run in the fixed order below, whatever
  // order they were named in.
  std::set<std::string> parts(kParts.begin(), kParts.end());
  std::vector<unsigned long long> outputSizes = {1, 100, 500};
  std::vector<std::string> outputShapes = {"lines", "bytes1", "oneline"};
  std::vector<std::string> knownShapes;
  for (const OutputShape &shape : kOutputShapes) knownShapes.push_back(shape.mode);
  bool smoke = false;
  // argv[0] comes first because run_function_benchmarks reads this as an argument vector of its
  // own and takes flags from index 1 on.
  std::vector<char *> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Tested once for all flags with a value, so that each argv[++i] below stays within the
    // arguments.
    bool valued = a == "--runs" || a == "--spinner-runs" || a == "--only" || a == "--output-sizes" ||
                  a == "--output-shapes";
    if (valued && i + 1 >= argc) usage_error(a + " wants a value");
    // Takes effect when its turn comes: a wrong argument before it still ends in a usage error.
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--help-benchmark") {
      benchmark_help(argv[0]);
      return 0;
    } else if (a == "--runs") {
      runs = parse_count("--runs", argv[++i]);
    } else if (a == "--spinner-runs") {
      spinnerRuns = parse_count("--spinner-runs", argv[++i]);
    } else if (a == "--only") {
      std::vector<std::string> p = parse_names("--only", "part", argv[++i], kParts);
      parts = {p.begin(), p.end()};
    } else if (a == "--output-sizes") {
      outputSizes = parse_sizes(argv[++i]);
    } else if (a == "--output-shapes") {
      outputShapes = parse_names("--output-shapes", "shape", argv[++i], knownShapes);
    } else if (a == "--smoke") {
      smoke = true;
    } else if (a.rfind("--benchmark_", 0) == 0) {
      rest.push_back(argv[i]);  // Google Benchmark's; it rejects what it does not know
    } else {
      usage_error("unknown argument \"" + a + "\"");
    }
  }

  // Applied after all arguments are read, so it overrides --runs, --spinner-runs and
  // --output-sizes wherever they stood, while the chosen parts and shapes stay. It must also come
  // before the first part, since the parts read `sizes` as they start.
  if (smoke) {
    runs = spinnerRuns = 1;
    sizes.runnerBytes /= 16;
    sizes.captureSmall /= 16;
    sizes.captureLarge /= 16;
    sizes.progressLines /= 16;
    sizes.downloadSeconds = 3;
    outputSizes = {1};
  }

  // glibc raises its mmap threshold to the size of every mapped block that
  // is freed: after one repetition's capture the next one would grow on the
  // heap instead, in memory the first one left resident, and each timing
  // would depend on what ran before it. Pinned at its default, every
  // repetition grows its capture as a fresh installer process does.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Free memory above this at the top of the heap goes back to the kernel, so less of one
  // repetition stays resident for the next. The child modes have returned by now and run with
  // glibc's own settings.
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);

  // Flushed at once, as standard output to a file or a pipe would otherwise hold the line back,
  // possibly until the end of a run of many minutes.
  std::cout << build_line() << "\n" << std::flush;
  std::cerr << build_line() << "\n";

  std::error_code ec;
  // A directory that is not there is no error. This clears what a run that ended early has left,
  // and it has to come before make_scratch.
  fs::remove_all(scratch(), ec);
  if (!make_scratch("the bench")) return 1;

  Figures all;
  // insert leaves a key that is already there as it is, so figures of two parts must not share a
  // name; the prefixes such as "capture" and "capture-peak/" keep them apart.
  auto take = [&all](const Figures &f) { all.insert(f.begin(), f.end()); };
  if (parts.count("functions") != 0)
    take(run_function_benchmarks(static_cast<int>(rest.size()), rest.data(), runs));
  if (parts.count("capture") != 0) {
    std::cerr << "cvnbench: capture peak memory, " << runs << " runs a size\n";
    // The link gives the path of the running program itself, however it was started, for the shell
    // command that starts the children.
    take(run_capture_peaks(fs::read_symlink("/proc/self/exe").c_str(), runs));
  }
  if (parts.count("screen") != 0) {
    std::cerr << "cvnbench: first screen, " << runs * 4 << " runs a program\n";
    take(run_first_screen(runs * 4));
  }
  if (parts.count("spinner") != 0) {
    std::cerr << "cvnbench: spinner, " << spinnerRuns << " downloads of " << sizes.downloadSeconds
              << " s\n";
    take(run_spinner(spinnerRuns));
  }
  if (parts.count("output") != 0)
    take(run_output(fs::read_symlink("/proc/self/exe").c_str(), outputSizes, outputShapes, runs));
  if (parts.count("copy") != 0) take(run_output_copy(runs));
  if (parts.count("script") != 0) {
    std::cerr << "cvnbench: install script against dpkg -i, " << runs * 2 << " pairs\n";
    take(run_script(runs * 2));
  }
  // The table needs nothing from the directory, only the figures in `all`, so it can go before the
  // rows are made.
  fs::remove_all(scratch(), ec);

  Table t(all, !smoke);
  // Rows are made for the chosen parts alone; for the others each figure would show as not
  // measured and turn the exit status to 1.
  if (parts.count("functions") != 0) functions_rows(t);
  if (parts.count("capture") != 0) capture_rows(t);
  if (parts.count("screen") != 0) screen_rows(t);
  if (parts.count("spinner") != 0) spinner_rows(t);
  if (parts.count("output") != 0) output_rows(t, outputSizes, outputShapes);
  if (parts.count("copy") != 0) copy_rows(t);
  if (parts.count("script") != 0) script_rows(t);
  std::cout << "\n";
  t.print();
  return t.allMeasured() ? 0 : 1;
}
