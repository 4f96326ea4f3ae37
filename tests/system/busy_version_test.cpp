// The production tools package with a busy package manager and with two
// versions to compare, in real Debian roots. A real apt-get of the root
// holds the package database's locks: an unattended run (no terminal)
// waits between its tries as a user pressing Retry would, says each wait,
// and ends saying the manager was busy, or installs once the lock is let
// go during the waits. An installed copy of a newer version: the older
// package is a downgrade, asked on the screens with No the default and
// refused unattended; the same version is a reinstall. The screens of
// those roads are read at 64x20.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "guest.h"
#include "runtexts.h"
#include "screen_check.h"
#include "term.h"

namespace {

const std::vector<std::string> kWithHeaders = {"bookworm/headers", "bookworm/apt",
                                               "bookworm/base"};
const std::string kMarker = "/usr/lib/corvane-tools/install";
const std::string kVersionFile = "/usr/lib/corvane-tools/VERSION";
const std::string kStillBusy =
    "The package manager is still busy after 5 tries: another program (an automatic update, say) "
    "holds its lock. Please wait until it has finished, then run the Corvane Tools installer "
    "again.";
const std::string kInstalledText = "You have successfully completed installing";
const std::string kUpgraded = "Corvane Tools Updating Completed";
const std::string kQuestion = "Do you want to replace it with the older version?";
// A real download with apt-get: minutes on a slow mirror.
const int kDownloadMs = 600000;

bool has(const std::vector<std::string> &messages, const std::string &part) {
  return std::any_of(messages.begin(), messages.end(),
                     [&](const std::string &m) { return m.find(part) != std::string::npos; });
}

int count(const std::vector<std::string> &messages, const std::string &whole) {
  return static_cast<int>(std::count(messages.begin(), messages.end(), whole));
}

std::string joined(const std::vector<std::string> &messages) {
  std::string all;
  for (const std::string &m : messages) all += m;
  return all;
}

std::string wait_line(int seconds, int nextTry) {
  return "The package manager is busy: waiting " + std::to_string(seconds) + " s before try " +
         std::to_string(nextTry) + " of 5";
}

// apt-get of the root with every lock of the package database taken,
// stopped at its question ("gcc" brings more than asked for, so it asks).
struct LockHolder {
  Beside apt;
  explicit LockHolder(const Guest &g) : apt(g, {"apt-get", "install", "gcc"}) {}
  bool hold() {
    if (!apt.waitOutput("Do you want to continue?", 120000)) return false;
    return kill(apt.pid, SIGSTOP) == 0;
  }
  // Goes on, is told no, and gives its locks back.
  void letGo() {
    ASSERT_EQ(kill(apt.pid, SIGCONT), 0);
    apt.write("n\n");
    EXPECT_TRUE(apt.waitOutput("Abort.", 30000)) << apt.out;
    EXPECT_NE(apt.wait(), 0);
  }
};

// The lock held throughout: 10 + 20 + 40 + 60 s of waits between the five
// tries, then the busy message and its status; no component is named (the
// check found gcc and make missing, but the download never looked).
TEST(Debian12Busy, UnattendedTheTriesWaitForTheLockAndTheRunSaysTheManagerIsBusy) {
  Guest g(kWithHeaders);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  LockHolder holder(g);
  ASSERT_TRUE(holder.hold()) << holder.apt.out;

  auto start = std::chrono::steady_clock::now();
  Guest::Result r = g.sh(Guest::kStart);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 75) << r.out;
  EXPECT_NE(r.out.find(kStillBusy), std::string::npos) << r.out;
  for (const char *line : {"- gcc", "- make", "- kernel sources", "An error occurred"})
    EXPECT_EQ(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  EXPECT_GE(took, std::chrono::seconds(130));
  EXPECT_LT(took, std::chrono::seconds(300));

  std::vector<std::string> log = g.logMessages();
  EXPECT_TRUE(has(log, "execCmd: ./installer/pm.sh check_guest_tools 2>&1 [3]")) << joined(log);
  EXPECT_EQ(count(log, "execCmd: ./installer/pm.sh download_guest_tools 2>&1 [123]\n"), 5)
      << joined(log);
  EXPECT_TRUE(has(log, "is held by process")) << joined(log);
  const int seconds[] = {10, 20, 40, 60};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(count(log, wait_line(seconds[i], i + 2) + "\n"), 1) << joined(log);
    EXPECT_NE(r.out.find(wait_line(seconds[i], i + 2) + ".\n"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(has(log, "Error: " + kStillBusy)) << joined(log);
  EXPECT_EQ(log.back(), "Exiting with code 75\n") << joined(log);
  EXPECT_FALSE(g.exists(kMarker));
  holder.letGo();
}

// The lock let go during the first wait: the next try downloads, and the
// run installs and ends with 0.
TEST(Debian12Busy, UnattendedTheRunInstallsOnceTheLockIsLetGoDuringTheWaits) {
  Guest g(kWithHeaders);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  LockHolder holder(g);
  ASSERT_TRUE(holder.hold()) << holder.apt.out;

  Beside run(g, {"/bin/sh", "-c", Guest::kStart});
  ASSERT_TRUE(run.waitOutput(wait_line(10, 2) + ".\n", 120000)) << run.out;
  holder.letGo();
  EXPECT_TRUE(run.waitOutput(kInstalledText, kDownloadMs)) << run.out;
  EXPECT_EQ(run.wait(), 0) << run.out;

  std::vector<std::string> log = g.logMessages();
  EXPECT_GE(count(log, "execCmd: ./installer/pm.sh download_guest_tools 2>&1 [123]\n"), 1)
      << joined(log);
  EXPECT_EQ(count(log, "execCmd: ./installer/pm.sh download_guest_tools 2>&1 [0]\n"), 1)
      << joined(log);
  EXPECT_TRUE(has(log, wait_line(10, 2))) << joined(log);
  EXPECT_TRUE(has(log, "execCmd: ./install --install [0]")) << joined(log);
  EXPECT_FALSE(has(log, "Exiting with code")) << joined(log);
  EXPECT_EQ(g.sh("test -x " + kMarker).status, 0);
  EXPECT_EQ(g.read(kVersionFile), "1.0.0\n");
}

// Welcome and the action list (Upgrade) on a 64x20 terminal, up to the
// confirmation, which names the versions as given.
void to_the_confirmation(term::Term &t, const std::string &versions) {
  ASSERT_TRUE(t.waitFor(runtext::kWelcome, 30000));
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(runtext::kActionMenu));
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor("Do you want to proceed to upgrading?"));
  EXPECT_TRUE(in_centred_window(t, "Do you want to proceed to upgrading?"));
  EXPECT_TRUE(t.contains(versions)) << t.dump();
}

term::Options small(const Guest &g) {
  term::Options o = g.installer();
  o.cols = 64;
  o.rows = 20;
  return o;
}

// The root as a downgrade that did not happen leaves it: every file where it
// was, the copy's script and version as they were.
struct Unchanged {
  const Guest &g;
  std::set<std::string> files;
  std::string marker, version;
  explicit Unchanged(const Guest &guest)
      : g(guest), files(g.files()), marker(g.read(kMarker)), version(g.read(kVersionFile)) {}
  void check() const {
    EXPECT_EQ(g.read(kVersionFile), version);
    EXPECT_EQ(g.read(kMarker), marker);
    std::set<std::string> now = g.files();
    std::vector<std::string> diff;
    std::set_symmetric_difference(files.begin(), files.end(), now.begin(), now.end(),
                                  std::back_inserter(diff));
    EXPECT_TRUE(diff.empty()) << "the root changed: " << diff.front();
  }
};

// Version 1.0.1 installed from a copy of the package; then the package's own
// 1.0.0: refused unattended, declined on the screens (the default), taken
// with Yes; then the same version again, a reinstall.
TEST(Debian12Versions, ADowngradeIsAskedOnTheScreensAndRefusedUnattendedTheSameVersionReinstalls) {
  Guest g(kWithHeaders);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  std::string pkg = g.packageDir();
  ASSERT_EQ(g.read(pkg + "/VERSION"), "1.0.0\n");
  ASSERT_EQ(g.sh("cp -a " + pkg + " /root/newer && echo 1.0.1 > /root/newer/VERSION").status, 0);
  Guest::Result r = g.sh("cd /root/newer && ./installer/cvnguestinstall");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Installed version: 1.0.1."), std::string::npos) << r.out;
  ASSERT_EQ(g.read(kVersionFile), "1.0.1\n");

  {
    SCOPED_TRACE("unattended");
    Unchanged before(g);
    r = g.sh(Guest::kStart);
    EXPECT_EQ(r.status, 65) << r.out;
    EXPECT_NE(r.out.find("This package's version 1.0.0 is older than the installed version "
                         "1.0.1. A downgrade is not made unattended: run the installer on a "
                         "terminal to confirm it."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(g.logMessages().back(), "Exiting with code 65\n");
    before.check();
  }
  {
    SCOPED_TRACE("on the screens, the default");
    Unchanged before(g);
    term::Term t(small(g));
    to_the_confirmation(t, "Downgrade from version 1.0.1 to the older version 1.0.0.");
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor(kQuestion));
    EXPECT_TRUE(in_centred_window(t, kQuestion));
    EXPECT_TRUE(t.contains("The installed version 1.0.1 is newer than this")) << t.dump();
    EXPECT_TRUE(button_below(t, kQuestion, "Yes"));
    EXPECT_TRUE(button_below(t, kQuestion, "No"));
    EXPECT_TRUE(focus_on(t, " No "));
    t.send(term::kEnter);
    term::Exit e = t.waitExit(30000);
    EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
    EXPECT_TRUE(has(g.logMessages(), "The downgrade from 1.0.1 to 1.0.0 was declined."));
    before.check();
  }
  {
    SCOPED_TRACE("on the screens, Yes");
    term::Term t(small(g));
    to_the_confirmation(t, "Downgrade from version 1.0.1 to the older version 1.0.0.");
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor(kQuestion));
    t.send(term::kShiftTab + term::kEnter);
    ASSERT_TRUE(settles_on(t, kUpgraded, kDownloadMs));
    EXPECT_TRUE(in_centred_window(t, "Downgraded from version 1.0.1 to 1.0.0."));
    t.send(runtext::kExitKeys);
    term::Exit e = t.waitExit(30000);
    EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
    EXPECT_EQ(g.read(kVersionFile), "1.0.0\n");
    EXPECT_EQ(g.read(kMarker), g.read(pkg + "/install"));
  }
  {
    SCOPED_TRACE("the same version");
    term::Term t(small(g));
    to_the_confirmation(t, "Reinstall: version 1.0.0 is installed already.");
    t.send(term::kEnter);
    ASSERT_TRUE(settles_on(t, kUpgraded, kDownloadMs));
    EXPECT_TRUE(in_centred_window(t, "Reinstalled version 1.0.0."));
    EXPECT_FALSE(t.contains(kQuestion));
    t.send(runtext::kExitKeys);
    term::Exit e = t.waitExit(30000);
    EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
    EXPECT_EQ(g.read(kVersionFile), "1.0.0\n");
  }
  EXPECT_EQ(g.rebootCalls(), "");
}

}  // namespace
