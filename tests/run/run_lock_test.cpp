// One installer at a time: while a run holds the lock (on a dialog, or
// while its install script runs) a second one, on a terminal or without,
// says that another installer is running and ends before it does anything;
// a lock left by a run that was killed, or a lock file of an earlier run,
// keeps no one out.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "casename.h"
#include "flatscreen.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"
#include "terminal_modes.h"

namespace run_run_lock_test {

namespace fs = std::filesystem;
using term::Term;
using namespace runtext;

namespace {

const std::string kAnother =
    "Another Corvane Tools installer is running on this system. Please wait until it has ended.";

enum class First { None, OnTheWelcomeScreen, RunningTheInstallScript, KilledWithSigkill };
enum class Second { OnATerminal, WithoutATerminal };

struct Case {
  const char *name;
  First first;
  Second second;
  bool stale_lock_file;  // a lock file from an earlier run is there
  bool blocked;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

int install_calls(const Sandbox &sb) {
  std::string calls = Sandbox::read(sb.sysroot + "/install-calls");
  return static_cast<int>(std::count(calls.begin(), calls.end(), '\n'));
}

class RunLock : public testing::TestWithParam<Case> {};

TEST_P(RunLock, ASecondInstallerSaysAnotherIsRunningAndEnds) {
  const Case &c = GetParam();
  Sandbox sb;
  if (c.stale_lock_file) Sandbox::write(sb.sysroot + "/run/corvane-tools-install.lock", "");
  std::vector<std::string> env = {"CVN_PM_CHECK=0", "CVN_INSTALL_DELAY=3"};

  std::unique_ptr<Term> first;
  if (c.first != First::None) {
    first = std::make_unique<Term>(sb.run(env));
    ASSERT_TRUE(first->waitFor(kWelcome));
    if (c.first == First::RunningTheInstallScript) {
      first->send(term::kEnter);
      ASSERT_TRUE(first->waitFor(kConfirmInstall));
      first->send(term::kEnter);
      ASSERT_TRUE(first->waitFor("Please wait while installing is in progress"));
    }
    if (c.first == First::KilledWithSigkill) {
      ASSERT_EQ(kill(first->pid(), SIGKILL), 0);
      term::Exit e = first->waitExit();
      ASSERT_EQ(e.signal, SIGKILL);
    }
  }
  size_t records_before = sb.logMessages().size();

  // The second: what it shows, and how it ends.
  int status = -1;
  std::string shown;
  if (c.second == Second::WithoutATerminal) {
    Sandbox::Output o = sb.exec({sb.program()}, env);
    status = o.status;
    shown = o.err + o.out;
  } else {
    Term second(sb.run(env));
    if (!c.blocked) {
      ASSERT_TRUE(second.waitFor(kWelcome)) << second.dump();
      second.send(term::kTab + term::kEnter);
      ASSERT_TRUE(second.waitFor(kSure));
      second.send(term::kShiftTab + term::kEnter);
    }
    term::Exit e = second.waitExit();
    ASSERT_TRUE(e.ended) << second.dump();
    status = e.code;
    for (const std::string &row : second.screen()) shown += row;
    // It never took the terminal.
    if (c.blocked) {
      EXPECT_TRUE(same_modes(fresh_pty_modes(), modes_of(second.master())));
    }
  }

  if (c.blocked) {
    EXPECT_EQ(status, 1);
    EXPECT_NE(no_blanks(shown).find(no_blanks(kAnother)), std::string::npos) << shown;
    std::vector<std::string> log = sb.logMessages();
    ASSERT_GE(log.size(), records_before + 3);
    std::vector<std::string> second_records(log.end() - 3, log.end());
    EXPECT_NE(second_records[0].find("Installer started."), std::string::npos);
    EXPECT_EQ(second_records[1], "Error: " + kAnother + "\n");
    EXPECT_EQ(second_records[2], "Exiting with code 1\n");
    // The first one is not disturbed and is the only one to install.
    ASSERT_TRUE(first != nullptr);
    if (c.first == First::OnTheWelcomeScreen) {
      EXPECT_TRUE(first->contains(kWelcome));
      first->send(term::kEnter);
      ASSERT_TRUE(first->waitFor(kConfirmInstall));
      first->send(term::kEnter);
    }
    ASSERT_TRUE(first->waitFor(kFinished, 15000)) << first->dump();
    first->send(kExitKeys);
    EXPECT_EQ(first->waitExit().code, 0);
    EXPECT_EQ(install_calls(sb), 1);
  } else {
    EXPECT_EQ(status, 0) << shown;
    EXPECT_EQ(no_blanks(shown).find(no_blanks(kAnother)), std::string::npos) << shown;
    for (const std::string &m : sb.logMessages()) EXPECT_EQ(m.find("run lock"), std::string::npos) << m;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunLock,
    testing::Values(
        Case{"the first on its welcome screen, the second on a terminal", First::OnTheWelcomeScreen,
             Second::OnATerminal, false, true},
        Case{"the first on its welcome screen, the second unattended", First::OnTheWelcomeScreen,
             Second::WithoutATerminal, false, true},
        Case{"the first running its install script, the second unattended",
             First::RunningTheInstallScript, Second::WithoutATerminal, false, true},
        Case{"the first killed with SIGKILL", First::KilledWithSigkill, Second::OnATerminal, false,
             false},
        Case{"a lock file of an earlier run", First::None, Second::WithoutATerminal, true, false}),
    CaseName());

}  // namespace

}  // namespace run_run_lock_test
