// The runners on output of every size and shape: 80-byte lines a write a
// line, the same text a byte a write, and one line without a line end, of
// 1, 100 and 500 MB, through the plain runner (execCmd, which logs the
// output) and the percent runner (exec_with_progress, which logs none),
// against the floor `sh -c 'CMD >> file'` run in the same repetition, and
// beside them the pipe's own share: the same command into a pipe that is
// read and dropped (baseline_pipe_drop), which no runner can beat. Each
// installer side runs in a fresh process that times the call itself and
// reads its own peak memory afterwards, so that one run gives both and the
// allocator's history is that of the call alone. The plain runner's log is
// read back once per size and shape: its size beyond the output, and the
// output again once the records' time stamps are taken off.
//
// Also the percent runner's output copy: 16 MB of output into a buffer of
// that size, against the same run without a buffer.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "baseline.h"
#include "bench.h"
#include "process.h"
#include "progress.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What the generator writes at offset k of a shape (gen.cpp).
char shape_byte(unsigned long long k, bool lines) {
  if (!lines) return 'y';
  return k % 80 == 79 ? '\n' : static_cast<char>('a' + k % 80 % 26);
}

const OutputShape *find_shape(const std::string &mode) {
  for (const OutputShape &s : kOutputShapes)
    if (mode == s.mode) return &s;
  return nullptr;
}

std::string scratch_file(const std::string &name) { return scratch() + "/" + name; }

unsigned long long kib_peak() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stoull(line.substr(6));
  return 0;
}

bool stamp_at(const char *p, size_t size, size_t i) {
  static const char shape[] = "dddd-dd-ddTdd:dd:dd+dddd: ";
  if (i + 26 > size) return false;
  for (size_t k = 0; k < 26; ++k) {
    char want = shape[k], c = p[i + k];
    bool ok = want == 'd' ? c >= '0' && c <= '9' : want == '+' ? c == '+' || c == '-' : c == want;
    if (!ok) return false;
  }
  return true;
}

struct LogCheck {
  bool read = false;
  bool identical = false;      // the output again, stamps and the status record taken off
  unsigned long long size = 0;  // the log's size without the status record
  unsigned long long records = 0;
};

// The log as the plain runner leaves it: output records, then the status
// record. The shapes hold no digit, so the next stamp begins at the first
// digit after a record's text.
LogCheck check_log(const std::string &path, unsigned long long bytes, bool lines) {
  LogCheck r;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
    if (fd >= 0) close(fd);
    return r;
  }
  size_t size = static_cast<size_t>(st.st_size);
  void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return r;
  madvise(map, size, MADV_SEQUENTIAL);
  const char *p = static_cast<const char *>(map);
  r.read = true;
  bool same = true;
  unsigned long long k = 0;
  size_t i = 0;
  while (i < size) {
    if (!stamp_at(p, size, i)) {
      same = false;
      break;
    }
    if (memcmp(p + i + 26, "execCmd: ", 9) == 0) break;  // the status record, the last
    i += 26;
    ++r.records;
    for (; i < size && (p[i] < '0' || p[i] > '9'); ++i, ++k)
      if (k >= bytes || p[i] != shape_byte(k, lines)) same = false;
  }
  r.size = i;
  r.identical = same && k == bytes;
  munmap(map, size);
  return r;
}

// One installer side in a fresh process: "ms kib" on its standard output.
struct ChildRun {
  bool ok = false;
  double ms = 0;
  double kib = 0;
};

ChildRun run_child(const char *self, const std::string &runner, const OutputShape &shape,
                   unsigned long long bytes) {
  ChildRun r;
  std::string cmd = std::string("'") + self + "' --output-child " + runner + " " + shape.mode + " " +
                    std::to_string(bytes);
  FILE *child = popen(cmd.c_str(), "r");
  if (child == nullptr) return r;
  r.ok = fscanf(child, "%lf %lf", &r.ms, &r.kib) == 2;
  if (pclose(child) != 0) r.ok = false;
  return r;
}

double run_floor(const OutputShape &shape, unsigned long long bytes) {
  std::string file = scratch_file("floor.out");
  std::string cmd = gen_cmd(shape.mode, bytes) + " >> '" + file + "'";
  auto start = Clock::now();
  int status = system(cmd.c_str());
  double ms = ms_since(start);
  struct stat st;
  bool ok = status == 0 && stat(file.c_str(), &st) == 0 &&
            static_cast<unsigned long long>(st.st_size) == bytes;
  unlink(file.c_str());
  return ok ? ms : -1;
}

// The same command into a pipe read and dropped, timed here (the runners'
// sides time their call alone too).
double run_pipe(const OutputShape &shape, unsigned long long bytes) {
  std::string cmd = gen_cmd(shape.mode, bytes);
  auto start = Clock::now();
  int status = baseline_pipe_drop(cmd.c_str());
  double ms = ms_since(start);
  return status == 0 ? ms : -1;
}

}  // namespace

const std::vector<OutputShape> kOutputShapes = {
    {"lines", "80-byte lines", true},
    {"bytes1", "1-byte writes", true},
    {"oneline", "one line, no line end", false},
};

int output_child(const std::string &runner, const std::string &mode, unsigned long long bytes) {
  const OutputShape *shape = find_shape(mode);
  if (shape == nullptr || (runner != "plain" && runner != "percent")) {
    fprintf(stderr, "cvnbench: --output-child RUNNER MODE BYTES: RUNNER plain or percent, MODE one of");
    for (const OutputShape &s : kOutputShapes) fprintf(stderr, " %s", s.mode);
    fprintf(stderr, "\n");
    return 64;
  }
  // Run alone, as when one side is looked at by hand, the child has no
  // parent that made the directory of its log.
  if (!make_scratch("--output-child")) return 1;
  std::string cmd = gen_cmd(shape->mode, bytes), log = output_log_path(runner, mode, bytes);
  unlink(log.c_str());
  log_path = log.c_str();
  auto start = Clock::now();
  int status;
  if (runner == "plain") {
    status = execCmd(cmd.c_str());
  } else {
    ProgressData rec{};
    rec.steps = 1;
    rec.display = nullptr;
    status = exec_with_progress(cmd.c_str(), &rec, nullptr, 0);
  }
  double ms = ms_since(start);
  log_path = nullptr;
  bool whole = log_whole("--output-child");
  if (status != 0) {
    fprintf(stderr, "cvnbench: --output-child: the %s runner's command ended with status %d\n",
            runner.c_str(), status);
    return 1;
  }
  if (!whole) return 1;
  printf("%.3f %llu\n", ms, kib_peak());
  return 0;
}

std::string output_log_path(const std::string &runner, const std::string &mode,
                            unsigned long long bytes) {
  return scratch_file("output-" + runner + "-" + mode + "-" + std::to_string(bytes) + ".log");
}

Figures run_output(const char *self, const std::vector<unsigned long long> &sizes,
                   const std::vector<std::string> &shapes, int runs) {
  Figures f;
  for (const std::string &mode : shapes) {
    const OutputShape *shape = find_shape(mode);
    if (shape == nullptr) continue;
    for (unsigned long long mb : sizes) {
      unsigned long long bytes = mb * 1000 * 1000;
      // A run of 100 MB and more of lines takes seconds (minutes a byte at
      // a time): one repetition, forth and back, is steady enough there.
      // Output without line ends moves at the file system's speed (500 MB
      // in well under a second a side) and stands near its target: it
      // gets every repetition, and its spread shows.
      int reps = mb >= 100 && shape->lines ? 1 : runs;
      std::cerr << "cvnbench: output, " << shape->label << ", " << mb << " MB, " << reps
                << (reps == 1 ? " repetition\n" : " repetitions\n");
      std::vector<double> floor_ms, plain_ms, percent_ms, pipe_ms, plain_ratio, percent_ratio, pipe_ratio;
      double plain_kib = 0, percent_kib = 0;
      bool ok = true;
      LogCheck check;
      for (int rep = 0; rep < reps && ok; ++rep) {
        // Floor, plain, percent, pipe, then back: each side stands at the
        // same mean position within the repetition.
        double fl = 0, pl = 0, pc = 0, pp = 0;
        for (int pass = 0; pass < 2 && ok; ++pass) {
          for (int side = 0; side < 4 && ok; ++side) {
            int which = pass == 0 ? side : 3 - side;
            if (which == 0 || which == 3) {
              double ms = which == 0 ? run_floor(*shape, bytes) : run_pipe(*shape, bytes);
              ok = ms >= 0;
              (which == 0 ? fl : pp) += ms / 2;
              continue;
            }
            const char *runner = which == 1 ? "plain" : "percent";
            ChildRun r = run_child(self, runner, *shape, bytes);
            ok = r.ok;
            std::string log = output_log_path(runner, mode, bytes);
            if (which == 1 && rep == 0 && pass == 0) check = check_log(log, bytes, shape->lines);
            unlink(log.c_str());
            (which == 1 ? pl : pc) += r.ms / 2;
            double &peak = which == 1 ? plain_kib : percent_kib;
            peak = std::max(peak, r.kib);
          }
        }
        if (!ok) break;
        floor_ms.push_back(fl);
        plain_ms.push_back(pl);
        percent_ms.push_back(pc);
        pipe_ms.push_back(pp);
        plain_ratio.push_back(pl / fl);
        percent_ratio.push_back(pc / fl);
        pipe_ratio.push_back(pp / fl);
      }
      if (!ok) {
        std::cerr << "cvnbench: output, " << shape->label << ", " << mb << " MB: a run failed\n";
        continue;
      }
      std::string key = "output/" + mode + "/" + std::to_string(mb);
      put(f, key + "/floor_ms", floor_ms);
      put(f, key + "/plain_ms", plain_ms);
      put(f, key + "/percent_ms", percent_ms);
      put(f, key + "/plain_ratio", plain_ratio);
      put(f, key + "/percent_ratio", percent_ratio);
      put(f, key + "/pipe_ms", pipe_ms);
      put(f, key + "/pipe_ratio", pipe_ratio);
      f[key + "/plain_kib"] = plain_kib;
      f[key + "/percent_kib"] = percent_kib;
      if (check.read) {
        f[key + "/log_bytes"] = static_cast<double>(check.size);
        f[key + "/log_records"] = static_cast<double>(check.records);
        f[key + "/identical"] = check.identical ? 1 : 0;
      }
      f[key + "/bytes"] = static_cast<double>(bytes);
    }
  }
  return f;
}

Figures run_output_copy(int runs) {
  Figures f;
  const unsigned long long bytes = 16 * kMiB;
  std::string cmd = gen_cmd("bytes", bytes), log = scratch_file("output-copy.log");
  std::vector<char> buffer(bytes);
  std::vector<double> with_ms, without_ms, ratio;
  auto run = [&](bool copy) {
    ProgressData rec{};
    rec.steps = 1;
    rec.display = nullptr;
    log_path = log.c_str();
    auto start = Clock::now();
    int status = exec_with_progress(cmd.c_str(), &rec, copy ? buffer.data() : nullptr,
                                    copy ? buffer.size() : 0);
    double ms = ms_since(start);
    log_path = nullptr;
    unlink(log.c_str());
    return status == 0 && log_whole("output copy") ? ms : -1;
  };
  std::cerr << "cvnbench: output copy, 16 MiB, " << runs << " repetitions\n";
  for (int rep = 0; rep < runs; ++rep) {
    double a = run(true), b = run(false), c = run(false), d = run(true);
    if (a < 0 || b < 0 || c < 0 || d < 0) {
      std::cerr << "cvnbench: output copy: a run failed\n";
      return f;
    }
    // The buffer holds the output's first bytes, unchanged.
    if (buffer[0] != 'y' || buffer[63] != '\n' || buffer[bytes - 1] != '\n') {
      std::cerr << "cvnbench: output copy: the buffer does not hold the output\n";
      return f;
    }
    with_ms.push_back((a + d) / 2);
    without_ms.push_back((b + c) / 2);
    ratio.push_back((a + d) / (b + c));
  }
  put(f, "output-copy/with_ms", with_ms);
  put(f, "output-copy/without_ms", without_ms);
  put(f, "output-copy/ratio", ratio);
  return f;
}

}  // namespace bench
