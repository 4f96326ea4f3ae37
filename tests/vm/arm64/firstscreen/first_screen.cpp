// cvnfirstscreen RUNS INSTALLER: the first-screen figure of ./dev bench
// (bench/screens.cpp) taken inside a guest, for a program built for that
// guest: the time from a process's start to the moment the welcome text
// stands on its pseudo-terminal's screen (rendered by libvterm through the
// suite's harness), and the peak resident size at that moment, for the
// installer and for the guest's own whiptail showing a message box with the
// same text. The two alternate, every other pair starting with whiptail, and
// the ratios are taken pair by pair. Each program is ended by SIGTERM once
// its screen stands (the installer then puts the console level back).
// Prints one line per pair and the medians.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "term.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kWelcome = "Welcome to Corvane Tools Installer!";
const char *kWelcomeText =
    "Welcome to Corvane Tools Installer!\n\nInformation on installing Corvane Tools is available "
    "in the installation guide supplied with this package. You can consult this document for "
    "assistance before continuing.\n\nClick \"Next\" to start the installation process.\nClick "
    "\"Cancel\" at any moment to stop installing.";

// The moment the text stands on the screen, not a settled screen.
bool appears(term::Term &t, const std::string &text, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!t.contains(text)) {
    if (Clock::now() > deadline) return false;
    struct pollfd p = {t.master(), POLLIN, 0};
    poll(&p, 1, 5);
  }
  return true;
}

double status_kib(pid_t pid, const std::string &field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::stod(line.substr(field.size() + 1));
  return -1;
}

struct Figure {
  bool ok = false;
  double ms = 0, kib = 0;
};

Figure first_screen(const term::Options &o) {
  Figure r;
  auto start = Clock::now();
  term::Term t(o);
  if (!appears(t, kWelcome, 120000)) {
    fprintf(stderr, "cvnfirstscreen: %s showed no welcome text\n%s\n", o.exe.c_str(),
            t.dump().c_str());
    return r;
  }
  r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  r.kib = status_kib(t.pid(), "VmHWM");
  r.ok = r.kib > 0;
  kill(t.pid(), SIGTERM);
  t.waitExit(30000);
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || atoi(argv[1]) <= 0) {
    fprintf(stderr, "usage: cvnfirstscreen RUNS INSTALLER\n");
    return 64;
  }
  int runs = atoi(argv[1]);
  term::Options installer;
  installer.exe = argv[2];
  term::Options whiptail;
  whiptail.exe = "/usr/bin/whiptail";
  whiptail.argv = {whiptail.exe, "--title", "Corvane Tools Installer", "--msgbox", kWelcomeText,
                   "18", "64"};
  std::vector<double> ms[2], kib[2], ratio, kibRatio;
  for (int i = 0; i < runs; ++i) {
    Figure r[2];
    for (int which = 0; which < 2; ++which) {
      int w = i % 2 == 0 ? which : 1 - which;
      r[w] = first_screen(w == 0 ? installer : whiptail);
    }
    if (!r[0].ok || !r[1].ok) continue;
    for (int w = 0; w < 2; ++w) {
      ms[w].push_back(r[w].ms);
      kib[w].push_back(r[w].kib);
    }
    ratio.push_back(r[0].ms / r[1].ms);
    kibRatio.push_back(r[0].kib / r[1].kib);
    printf("pair %d: installer %.1f ms %.0f KiB, whiptail %.1f ms %.0f KiB\n", i + 1, r[0].ms,
           r[0].kib, r[1].ms, r[1].kib);
  }
  if (ratio.empty()) return 1;
  printf("first-screen installer %.1f ms whiptail %.1f ms ratio %.2f\n", median(ms[0]),
         median(ms[1]), median(ratio));
  printf("first-screen-peak installer %.0f KiB whiptail %.0f KiB ratio %.2f\n", median(kib[0]),
         median(kib[1]), median(kibRatio));
  printf("pairs %zu of %d\n", ratio.size(), runs);
  return 0;
}
