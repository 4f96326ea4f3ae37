// The first-screen figure, as ./dev bench takes it and as the arm64 road
// takes it inside its guest: the time from a process's start to the moment
// the installer's welcome text stands on its pseudo-terminal's screen, and
// the peak resident size at that moment, for the installer and for
// whiptail showing a message box with the same text. The two alternate,
// every other pair starting with whiptail, so that a change of load falls
// on both alike, and the ratios are taken pair by pair.
#ifndef CVN_HARNESS_FIRST_SCREEN_H
#define CVN_HARNESS_FIRST_SCREEN_H

#include <string>
#include <vector>

#include "term.h"

namespace first_screen {

// Waits for the text to appear, without waiting for the screen to settle:
// the moment it stands on the screen is the figure. False on timeout.
bool appears(term::Term &t, const std::string &text, int timeout_ms);

// whiptail --msgbox with the installer's welcome text, at PATH.
term::Options whiptail(const std::string &path = "/usr/bin/whiptail");

struct Figure {
  bool ok = false;
  double ms = 0, kib = 0;
};

// One start of the program: the figure, or ok false (and the screen on
// standard error) when no welcome text came within the time. The program
// is ended by SIGTERM once its screen stands (the installer then puts the
// console level back).
Figure measure(const term::Options &o, int timeout_ms);

// RUNS alternating pairs; a pair with a failed start is left out.
struct Pairs {
  std::vector<double> ms[2], kib[2];  // [0] the installer, [1] whiptail
  std::vector<double> ratio, kibRatio;
};
Pairs alternate(const term::Options &installer, const term::Options &baseline, int runs,
                int timeout_ms);

}  // namespace first_screen

#endif
