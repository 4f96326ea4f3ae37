// The road from the welcome screen through the confirmation, the
// prerequisite check and the download to the install or the fatal error,
// driven end to end against the sample package's scenario scripts: what the
// user sees, the log's records in order, and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "casename.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace flow_restrictions_test {

using term::Term;
using namespace runtext;

namespace {

const std::string kStillBusy =
    "The package manager is still busy after 5 tries: another program (an automatic update, say) "
    "holds its lock. Please wait until it has finished, then run the Corvane Tools installer "
    "again.";
const std::string kStillBusyShown = "The package manager is still busy after 5 tries";

// The text one download run of the sample script writes, expected as a single log record since
// both lines sit in one string. Runs count from 1: download_out(2, 124) gives "sample pm: download
// run 2", then "sample pm: download status 124". A run killed by a signal never reaches the second
// line, so that case spells out its record by hand.
std::string download_out(int run, int status) {
  return "sample pm: download run " + std::to_string(run) + "\nsample pm: download status " +
         std::to_string(status) + "\n";
}

// Each component in lines must bring its own newline, as in "- make\n- kernel sources\n". With an
// empty string the closing sentence follows the opening one directly, which is what status 8
// expects.
std::string download_error(const std::string &lines) {
  return "Error: An error occurred when downloading required components for Corvane Tools "
         "installation.\n" +
         lines + "Install these components and try again.\n";
}

struct Step {
  std::string wait;  // shown before the keys are pressed
  std::string keys;
};

// One road and everything it must leave behind. steps may not be empty, because run_case takes its
// last element as the final screen. log also leaves out the console record that follows the start
// line; run_case checks that one itself.
struct Case {
  const char *name;
  std::vector<std::string> env;
  std::vector<Step> steps;
  std::vector<std::string> shown;      // on the last screen before it ends
  std::vector<std::string> not_shown;  // nor these
  std::vector<std::string> log;        // every record after the start line
  int exit;
  int pm_mode = -1;  // pm.sh as the package has it; 0: taken away; else chmod to this
};

// gtest finds this by argument-dependent lookup and prints the case's name in failure messages,
// not the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Accepts every question up to and including the download offer, so the download starts with the
// last Enter. It fits only cases whose check reports something missing; with CVN_PM_CHECK=0 the
// offer never appears.
std::vector<Step> to_download() {
  return {{kWelcome, term::kEnter}, {kConfirmInstall, term::kEnter}, {kOffer, term::kEnter}};
}

// steps is taken by value, so the caller's list stays as it was and calls can be nested, as the
// busy case does to put four retries between the offer and the error.
std::vector<Step> with(std::vector<Step> steps, const std::vector<Step> &more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// Plays one case in a sandbox of its own. It returns void because the ASSERT macros leave the
// function with a bare return; a failed one ends this case there.
void run_case(const Case &c) {
  SCOPED_TRACE(c.name);
  Sandbox sb;
  const std::string pm = sb.package + "/installer/pm.sh";
  // The script is removed or changed before the installer starts, so the run meets the damage at
  // its first check. The default of -1 passes both conditions and leaves the script alone.
  if (c.pm_mode == 0) std::filesystem::remove(pm);
  if (c.pm_mode > 0)
    std::filesystem::permissions(pm, static_cast<std::filesystem::perms>(c.pm_mode));
  Term t(sb.run(c.env));
  // The last step is kept back so that shown and not_shown can be tested on its screen before its
  // keys end the program.
  ASSERT_TRUE(through_all_but_last(t, c.steps, 15000));
  const Step &end = c.steps.back();
  ASSERT_TRUE(t.waitFor(end.wait, 15000));
  for (const std::string &s : c.shown) EXPECT_TRUE(t.contains(s)) << s << "\n" << t.dump();
  for (const std::string &s : c.not_shown) EXPECT_FALSE(t.contains(s)) << s << "\n" << t.dump();
  t.send(end.keys);
  term::Exit e = t.waitExit(15000);
  // Without a real end the exit code and the log would say nothing, so this stops the case before
  // they are compared.
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.code, c.exit);
  std::vector<std::string> log = sb.logMessages();
  ASSERT_FALSE(log.empty());
  log.erase(log.begin());  // the start line
  // Checked again because the first erase may have emptied the list, and front() and the next
  // erase need an element.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), runtext::kConsoleLowered);
  log.erase(log.begin());
  // "@" stands for the package root, as the installer names it.
  std::vector<std::string> want = c.log;
  // The canonical path is used because the installer names its root with symbolic links resolved,
  // while the sandbox's own path may contain some.
  const std::string root = std::filesystem::canonical(sb.package).string();
  // Replaces each "@" in turn, searching from the start of the record again every time, so the
  // root path itself must hold no "@".
  for (std::string &w : want)
    for (size_t at; (at = w.find('@')) != std::string::npos;) w.replace(at, 1, root);
  // Whole lists are compared: a missing, extra or reordered record fails the case, not just a
  // wrong one.
  EXPECT_EQ(log, want);
  // Every road, cancelled and failed ones included, must put the console level back to what it was
  // before the run lowered it.
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");
}

std::vector<Case> road_cases() {
  const std::string all = "- gcc\n- make\n- kernel sources\n";
  std::vector<Step> retry4;
  for (int i = 0; i < 4; ++i) retry4.push_back({kBusy, term::kEnter});

  std::vector<std::string> busy_log = {kCheckOut, "execCmd: " + kCheck + " [1]\n"};
  for (int run = 1; run <= 5; ++run) {
    busy_log.push_back(download_out(run, 123));
    busy_log.push_back("execCmd: " + kDownload + " [123]\n");
  }
  busy_log.push_back("Error: " + kStillBusy + "\n");
  busy_log.push_back("Exiting with code 75\n");

  return {
      {"all present",
       {"CVN_PM_CHECK=0"},
       {{kWelcome, term::kEnter}, {kConfirmInstall, term::kEnter}, {kFinished, term::kShiftTab + term::kEnter}},
       {"You have successfully completed installing"},
       {},
       {kCheckOut, "execCmd: " + kCheck + " [0]\n", kInstallOut, "execCmd: ./install --install [0]\n"},
       0},
      {"missing, then downloaded",
       {"CVN_PM_DOWNLOAD=0"},
       with(to_download(), {{kFinished, term::kShiftTab + term::kEnter}}),
       {},
       {},
       {kCheckOut, "execCmd: " + kCheck + " [1]\n", download_out(1, 0),
        "execCmd: " + kDownload + " [0]\n", kInstallOut, "execCmd: ./install --install [0]\n"},
       0},
      {"status 6: make and kernel sources",
       {"CVN_PM_CHECK=7", "CVN_PM_DOWNLOAD=6"},
       with(to_download(), {{kDownloadError, term::kEnter}}),
       {"- make", "- kernel sources", "Install these components and try again.", " Exit "},
       {"- gcc"},
       {kCheckOut, "execCmd: " + kCheck + " [7]\n", download_out(1, 6),
        "execCmd: " + kDownload + " [6]\n", download_error("- make\n- kernel sources\n"),
        "Exiting with code 1\n"},
       1},
      {"status 8: no known bit",
       {"CVN_PM_DOWNLOAD=8"},
       with(to_download(), {{kDownloadError, term::kEnter}}),
       {"Install these components and try again."},
       {"- gcc", "- make", "- kernel sources"},
       {kCheckOut, "execCmd: " + kCheck + " [1]\n", download_out(1, 8),
        "execCmd: " + kDownload + " [8]\n", download_error(""), "Exiting with code 1\n"},
       1},
      // Busy at the last try: the manager was busy, no component is to
      // blame.
      {"busy four times with Retry, then busy a fifth time",
       {"CVN_PM_DOWNLOAD=123"},
       with(with(to_download(), retry4), {{kStillBusyShown, term::kEnter}}),
       {" Exit "},
       {kBusy, kDownloadError, "- gcc", "- make", "- kernel sources"},
       busy_log,
       75},
      // Only what the check found missing is listed: it found gcc missing,
      // so make and the kernel sources, though the download names them,
      // are not.
      {"the check's mask bounds the download's",
       {"CVN_PM_CHECK=1", "CVN_PM_DOWNLOAD=7"},
       with(to_download(), {{kDownloadError, term::kEnter}}),
       {"- gcc"},
       {"- make", "- kernel sources"},
       {kCheckOut, "execCmd: " + kCheck + " [1]\n", download_out(1, 7),
        "execCmd: " + kDownload + " [7]\n", download_error("- gcc\n"), "Exiting with code 1\n"},
       1},
      // A check's status that is no mask bounds nothing.
      {"a check's status above the mask: the download's as it is",
       {"CVN_PM_CHECK=9", "CVN_PM_DOWNLOAD=6"},
       with(to_download(), {{kDownloadError, term::kEnter}}),
       {"- make", "- kernel sources"},
       {"- gcc"},
       {kCheckOut, "execCmd: " + kCheck + " [9]\n", download_out(1, 6),
        "execCmd: " + kDownload + " [6]\n", download_error("- make\n- kernel sources\n"),
        "Exiting with code 1\n"},
       1},
      {"busy once, Retry, then no package manager",
       {"CVN_PM_DOWNLOAD=123,124"},
       with(to_download(), {{kBusy, term::kEnter}, {"Installer cannot detect package manager", term::kEnter}}),
       {"Please install gcc, make and kernel headers manually"},
       {},
       {kCheckOut, "execCmd: " + kCheck + " [1]\n", download_out(1, 123),
        "execCmd: " + kDownload + " [123]\n", download_out(2, 124),
        "execCmd: " + kDownload + " [124]\n",
        "Error: Installer cannot detect package manager on your system. Please install gcc, make "
        "and kernel headers manually and rerun Corvane Tools installer.\n",
        "Exiting with code 1\n"},
       1},
      {"busy, then the Retry question cancelled",
       {"CVN_PM_DOWNLOAD=123"},
       with(to_download(), {{kBusy, term::kTab + term::kEnter}, {kSure, term::kShiftTab + term::kEnter}}),
       {},
       {},
       {kCheckOut, "execCmd: " + kCheck + " [1]\n", download_out(1, 123),
        "execCmd: " + kDownload + " [123]\n", "Exiting with code 0\n"},
       0},
      // The shell's 126 and 127 for a package script that cannot run name
      // the damaged package; pm.sh's own 127 stays a bit mask.
      {"no pm.sh at all: the package is damaged",
       {},
       {{kWelcome, term::kEnter}, {kConfirmInstall, term::kEnter}, {kDamaged, term::kEnter}},
       {kDamaged, " Exit "},
       {kOffer, "- gcc"},
       {"sh: 1: ./installer/pm.sh: not found\n", "execCmd: " + kCheck + " [127]\n",
        "Error: " + kDamaged + ": @/installer/pm.sh is missing. Please unpack the package again "
        "and rerun the installer.\n",
        "Exiting with code 1\n"},
       1,
       0},
      {"pm.sh not executable: the package is damaged",
       {},
       {{kWelcome, term::kEnter}, {kConfirmInstall, term::kEnter}, {kDamaged, term::kEnter}},
       {kDamaged, " Exit "},
       {kOffer, "- gcc"},
       {"sh: 1: ./installer/pm.sh: Permission denied\n", "execCmd: " + kCheck + " [126]\n",
        "Error: " + kDamaged + ": @/installer/pm.sh cannot be run. Please unpack the package "
        "again and rerun the installer.\n",
        "Exiting with code 1\n"},
       1,
       0644},
      {"pm.sh itself ends with 127: every component is missing",
       {"CVN_PM_CHECK=127", "CVN_PM_DOWNLOAD=127"},
       with(to_download(), {{kDownloadError, term::kEnter}}),
       {"- gcc", "- make", "- kernel sources"},
       {kDamaged},
       {kCheckOut, "execCmd: " + kCheck + " [127]\n", download_out(1, 127),
        "execCmd: " + kDownload + " [127]\n", download_error(all), "Exiting with code 1\n"},
       1},
      // A status of -1 has every bit: what the check found missing.
      {"the download killed by a signal",
       {"CVN_PM_CHECK=3", "CVN_PM_SIGNAL=KILL"},
       with(to_download(), {{kDownloadError, term::kEnter}}),
       {"- gcc", "- make"},
       {"- kernel sources"},
       {kCheckOut, "execCmd: " + kCheck + " [3]\n", "sample pm: download run 1\n",
        "command " + kDownload + " got signal 9\n", download_error("- gcc\n- make\n"),
        "Exiting with code 1\n"},
       1},
      {"the confirmation cancelled",
       {},
       {{kWelcome, term::kEnter}, {kConfirmInstall, term::kTab + term::kEnter}, {kSure, term::kShiftTab + term::kEnter}},
       {},
       {},
       {"Exiting with code 0\n"},
       0},
      {"the download offer cancelled",
       {},
       {{kWelcome, term::kEnter}, {kConfirmInstall, term::kEnter}, {kOffer, term::kTab + term::kEnter},
        {kSure, term::kShiftTab + term::kEnter}},
       {},
       {},
       {kCheckOut, "execCmd: " + kCheck + " [1]\n", "Exiting with code 0\n"},
       0},
  };
}

class Prerequisites : public testing::TestWithParam<Case> {};

TEST_P(Prerequisites, Road) { run_case(GetParam()); }

// The names hold spaces and colons, but gtest accepts only letters, digits and underscores in a
// generated name, so CaseName() supplies the suffix.
INSTANTIATE_TEST_SUITE_P(Run, Prerequisites, testing::ValuesIn(road_cases()), CaseName());

// Unattended (no terminal): nobody answers the Retry question, so before
// each new try the run waits as a user would (10, 20, 40 and 60 s; a
// sandbox build's second is 10 ms) and says so in the log and on standard
// output. Busy at the last try, it says the manager was busy, names no
// component and ends with 75; let go meanwhile, it installs.
TEST(UnattendedBusy, TheTriesWaitForTheLock) {
  struct Case {
    const char *name;
    const char *downloads;
    int waits;  // how many waits come
    int exit;
  } cases[] = {
      {"busy throughout", "CVN_PM_DOWNLOAD=123", 4, 75},
      {"let go after two tries", "CVN_PM_DOWNLOAD=123,123,0", 2, 0},
  };
  const int seconds[] = {10, 20, 40, 60};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    Sandbox::Output r = sb.exec({sb.program()}, {c.downloads});
    EXPECT_EQ(r.status, c.exit) << r.out << r.err;
    std::vector<std::string> log = sb.logMessages();
    std::vector<std::string> waits;
    for (const std::string &m : log)
      if (m.rfind("The package manager is busy", 0) == 0) waits.push_back(m);
    std::vector<std::string> want;
    for (int i = 0; i < c.waits; ++i) {
      std::string line = "The package manager is busy: waiting " + std::to_string(seconds[i]) +
                         " s before try " + std::to_string(i + 2) + " of 5";
      want.push_back(line + "\n");
      EXPECT_NE(r.out.find(line + ".\n"), std::string::npos) << r.out;
    }
    EXPECT_EQ(waits, want);
    // Each wait follows a busy try and comes before the next one.
    size_t at = 0;
    for (const std::string &w : want) {
      auto busy = std::find(log.begin() + static_cast<long>(at), log.end(),
                            "execCmd: " + kDownload + " [123]\n");
      ASSERT_NE(busy, log.end());
      ASSERT_NE(busy + 1, log.end());
      EXPECT_EQ(*(busy + 1), w);
      at = static_cast<size_t>(busy - log.begin()) + 2;
    }
    if (c.exit == 75) {
      EXPECT_NE(r.err.find(kStillBusy), std::string::npos) << r.err;
      EXPECT_EQ(log.back(), "Exiting with code 75\n");
      for (const char *line : {"- gcc", "- make", "- kernel sources", "An error occurred"}) {
        EXPECT_EQ(r.out.find(line), std::string::npos) << line;
        EXPECT_EQ(r.err.find(line), std::string::npos) << line;
      }
    } else {
      EXPECT_NE(r.out.find("You have successfully completed installing"), std::string::npos) << r.out;
    }
  }
}

}  // namespace

}  // namespace flow_restrictions_test
