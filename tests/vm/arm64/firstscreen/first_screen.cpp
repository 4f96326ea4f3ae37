// cvnfirstscreen RUNS INSTALLER: the first-screen figure of ./dev bench
// (bench/screens.cpp) taken inside a guest, for a program built for that
// guest: the time from a process's start to the moment the welcome text
// stands on its pseudo-terminal's screen (rendered by libvterm through the
// suite's harness), and the peak resident size at that moment, for the
// installer and for the guest's own whiptail showing a message box with the
// same text. The two alternate, every other pair starting with whiptail, and
// the ratios are taken pair by pair. Each program is ended by SIGTERM once
// its screen stands (the installer then puts the console level back): the
// protocol of tests/harness/first_screen.h. Prints one line per pair and the
// medians.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "first_screen.h"

namespace {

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
  // Under the emulator a start takes a few hundred milliseconds; the limit
  // leaves room for a loaded machine.
  first_screen::Pairs p = first_screen::alternate(installer, first_screen::whiptail(), runs, 120000);
  if (p.ratio.empty()) return 1;
  for (size_t i = 0; i < p.ratio.size(); ++i)
    printf("pair %zu: installer %.1f ms %.0f KiB, whiptail %.1f ms %.0f KiB\n", i + 1, p.ms[0][i],
           p.kib[0][i], p.ms[1][i], p.kib[1][i]);
  printf("first-screen installer %.1f ms whiptail %.1f ms ratio %.2f\n", median(p.ms[0]),
         median(p.ms[1]), median(p.ratio));
  printf("first-screen-peak installer %.0f KiB whiptail %.0f KiB ratio %.2f\n", median(p.kib[0]),
         median(p.kib[1]), median(p.kibRatio));
  printf("pairs %zu of %d\n", p.ratio.size(), runs);
  return 0;
}
