// The package's install script against dpkg: an install of the payload
// into a scratch root (bench/script.sh, with make, uname and depmod stubbed
// as the transaction tables have them) and `dpkg -i` of a .deb that holds
// the same files into a scratch root of its own, timed in pairs, the two
// sides in turns (one pair script first, the next dpkg first) so that a
// shared machine's load falls on both alike. Then, in a pass of its own
// (strace slows what it traces), each side once under `strace -f`: the
// processes it starts, the programs it runs, and the calls that wait for
// the disk.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bench.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

std::string helper() { return std::string(CVN_TEST_SOURCE_DIR) + "/bench/script.sh"; }
std::string world() { return scratch() + "/script"; }

// `script.sh VERB DIR`, its output to OUT (a file, or /dev/null); its
// wall time in ms, or a negative number when it failed.
double run(const char *verb, const std::string &out, const char *tracer = nullptr) {
  std::string h = helper(), w = world();
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    FILE *f = freopen(out.c_str(), "w", stdout);
    if (f == nullptr || dup2(STDOUT_FILENO, STDERR_FILENO) < 0) _exit(127);
    if (tracer != nullptr)
      execlp("strace", "strace", "-f", "-qq", "-o", tracer, "-e",
             "trace=process,fsync,fdatasync,sync_file_range,syncfs,sync", h.c_str(), verb, w.c_str(),
             static_cast<char *>(nullptr));
    else
      execl(h.c_str(), h.c_str(), verb, w.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What strace -f wrote: processes (every process but the first, the
// helper's shell, which execs env, which execs the side), programs (execve
// that succeeded, those three left out), the calls that wait for the
// disk (fsync, fdatasync, syncfs, sync) and sync_file_range (which only
// starts the writing).
struct Trace {
  double processes = 0, programs = 0, fsyncs = 0, ranges = 0;
};
bool read_trace(const std::string &path, Trace &t) {
  std::ifstream in(path);
  if (!in) return false;
  static const std::regex call(R"(^(\d+) +(<\.\.\. )?(\w+)[( ])");
  std::set<std::string> pids;
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (!std::regex_search(line, m, call)) continue;
    pids.insert(m[1]);
    std::string name = m[3], done = line.substr(line.rfind('=') == std::string::npos ? 0 : line.rfind('='));
    bool resumed = m[2].matched, unfinished = line.find("<unfinished ...>") != std::string::npos;
    if (name == "execve" && !unfinished && done.rfind("= 0", 0) == 0) t.programs += 1;
    if (resumed) continue;
    if (name == "fsync" || name == "fdatasync" || name == "syncfs" || name == "sync") t.fsyncs += 1;
    if (name == "sync_file_range") t.ranges += 1;
  }
  t.processes = static_cast<double>(pids.size()) - 1;
  t.programs -= 3;
  return !pids.empty();
}

}  // namespace

Figures run_script(int runs) {
  Figures f;
  std::string out = scratch() + "/script.out";
  if (!make_scratch("script") ||
      system(("'" + helper() + "' prepare '" + world() + "' '" + CVN_TEST_SOURCE_DIR + "' >'" + out + "' 2>&1")
                 .c_str()) != 0) {
    std::cerr << "cvnbench: script: cannot make the world and the .deb (" << out << " says why)\n";
    return f;
  }
  std::ifstream files(world() + "/files");
  double n = 0;
  files >> n;
  f["script/files"] = n;
  std::vector<double> script, dpkg, ratio;
  for (int i = 0; i < runs; ++i) {
    if (run("reset", out) < 0) return f;
    double s = 0, d = 0;
    if (i % 2 == 0) {
      s = run("install", out + ".install");
      d = run("dpkg", out + ".dpkg");
    } else {
      d = run("dpkg", out + ".dpkg");
      s = run("install", out + ".install");
    }
    if (s < 0 || d < 0) {
      std::cerr << "cvnbench: script: the " << (s < 0 ? "install" : "dpkg -i") << " failed: " << out
                << (s < 0 ? ".install" : ".dpkg") << " says why\n";
      return f;
    }
    script.push_back(s);
    dpkg.push_back(d);
    ratio.push_back(s / d);
  }
  put(f, "script/install_ms", script);
  put(f, "script/dpkg_ms", dpkg);
  put(f, "script/ratio", ratio);
  for (const char *side : {"install", "dpkg"}) {
    std::string trace = scratch() + "/script." + side + ".trace";
    Trace t;
    if (run("reset", out) < 0 || run(side, out + "." + side, trace.c_str()) < 0 || !read_trace(trace, t)) {
      std::cerr << "cvnbench: script: no count of " << side << " (is strace installed? " << out << "."
                << side << " says more)\n";
      continue;
    }
    std::string k = std::string("script/") + side;
    f[k + "/processes"] = t.processes;
    f[k + "/programs"] = t.programs;
    f[k + "/fsyncs"] = t.fsyncs;
    f[k + "/ranges"] = t.ranges;
  }
  return f;
}

}  // namespace bench
