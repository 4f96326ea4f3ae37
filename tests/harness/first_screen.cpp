// The first-screen figure (first_screen.h).
#include "first_screen.h"

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace first_screen {

namespace {

using Clock = std::chrono::steady_clock;

// This repeats the first line of kWelcomeText so that measure can wait for one string whichever
// program it started; the two must change together.
const std::string kWelcome = "Welcome to Corvane Tools Installer!";
const char *const kWelcomeText =
    "Welcome to Corvane Tools Installer!\n\nInformation on installing Corvane Tools is available "
    "in the installation guide supplied with this package. You can consult this document for "
    "assistance before continuing.\n\nClick \"Next\" to start the installation process.\nClick "
    "\"Cancel\" at any moment to stop installing.";

// A field of /proc/PID/status in KiB ("VmHWM": the peak resident size).
double status_kib(pid_t pid, const std::string &field) {
  // The colon in the comparison keeps a longer field name from matching. stod skips the blanks and
  // stops at the unit, so "VmHWM:   5120 kB" gives 5120. A missing file or field gives -1, which
  // measure counts as a failed start.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::stod(line.substr(field.size() + 1));
  return -1;
}

}  // namespace

bool appears(term::Term &t, const std::string &text, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!t.contains(text)) {
    // The deadline is checked after a look at the screen, so even a timeout of 0 looks once. The
    // poll below returns early on output and after 5 ms at the latest.
    if (Clock::now() > deadline) return false;
    struct pollfd p = {t.master(), POLLIN, 0};
    poll(&p, 1, 5);
  }
  return true;
}

term::Options whiptail(const std::string &path) {
  term::Options o;
  o.exe = path;
  o.argv = {o.exe, "--title", "Corvane Tools Installer", "--msgbox", kWelcomeText, "18", "64"};
  return o;
}

Figure measure(const term::Options &o, int timeout_ms) {
  Figure r;
  // The clock starts before the Term is built, so that the program's own start is part of the
  // figure.
  auto start = Clock::now();
  term::Term t(o);
  if (!appears(t, kWelcome, timeout_ms)) {
    fprintf(stderr, "first screen: %s showed no welcome text\n%s\n", o.exe.c_str(),
            t.dump().c_str());
    return r;
  }
  r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The peak must be read before the SIGTERM: a process that has ended no longer reports it.
  r.kib = status_kib(t.pid(), "VmHWM");
  r.ok = r.kib > 0;
  kill(t.pid(), SIGTERM);
  t.waitExit(30000);
  return r;
}

Pairs alternate(const term::Options &installer, const term::Options &baseline, int runs,
                int timeout_ms) {
  Pairs p;
  for (int i = 0; i < runs; ++i) {
    Figure r[2];
    for (int which = 0; which < 2; ++which) {
      // Pair 0 runs 0 then 1, pair 1 runs 1 then 0; r[w] keeps the installer at index 0 in either
      // order.
      int w = i % 2 == 0 ? which : 1 - which;
      r[w] = measure(w == 0 ? installer : baseline, timeout_ms);
    }
    // Dropping both halves keeps entry k of every vector in the same pair.
    if (!r[0].ok || !r[1].ok) continue;
    for (int w = 0; w < 2; ++w) {
      p.ms[w].push_back(r[w].ms);
      p.kib[w].push_back(r[w].kib);
    }
    p.ratio.push_back(r[0].ms / r[1].ms);
    p.kibRatio.push_back(r[0].kib / r[1].kib);
  }
  return p;
}

}  // namespace first_screen
