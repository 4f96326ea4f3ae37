// Crashes and stops while the full screen is open. A crash (SEGV, BUS, FPE,
// ILL, ABRT) must give the terminal and the console level back and log the
// signal, and still end the process by the signal itself. A stop (SIGTSTP,
// from a job-control shell) must give the terminal back for the shell's
// prompt, and `fg` must take it again and show the whole screen as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"
#include "term.h"
#include "terminal_modes.h"

namespace run_stop_crash_test {

using term::Term;

namespace {

enum class State { Dialog, Download };

const char *state_name(State s) { return s == State::Dialog ? "on_a_dialog" : "while_the_spinner_turns"; }

// Brings the run to the state: the welcome dialog, or the download's
// spinner (the sample package manager is told to take its time).
testing::AssertionResult reach(Term &t, State s) {
  if (!t.waitFor("Welcome to Corvane Tools Installer!")) return testing::AssertionFailure() << t.dump();
  if (s == State::Dialog) return testing::AssertionSuccess();
  t.send(term::kEnter);
  if (!t.waitFor("Do you want to proceed to installing?")) return testing::AssertionFailure() << t.dump();
  t.send(term::kEnter);
  if (!t.waitFor("components automatically?")) return testing::AssertionFailure() << t.dump();
  t.send(term::kEnter);
  return t.waitFor("Please wait while downloading is in progress");
}

const std::vector<std::string> kSlowDownload = {"CVN_PM_DOWNLOAD=0", "CVN_PM_DELAY=30"};

struct Crash {
  int sig;
  const char *name;
  State state;
};

void PrintTo(const Crash &c, std::ostream *os) { *os << c.name << " " << state_name(c.state); }

class Crashes : public testing::TestWithParam<Crash> {
 protected:
  // No core file for these deliberate crashes, wherever the machine's core
  // pattern would send it; the limit goes to the installer with the fork.
  void SetUp() override {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
};

TEST_P(Crashes, GiveTheTerminalAndConsoleBackLogAndEndByTheSignal) {
  const Crash &c = GetParam();
  Sandbox sb;
  Term t(sb.run(c.state == State::Download ? kSlowDownload : std::vector<std::string>{}));
  ASSERT_TRUE(reach(t, c.state));
  ASSERT_TRUE(raw_modes(modes_of(t.master())));
  ASSERT_EQ(Sandbox::read(sb.printkFile()), "3 4 1 7\n");

  ASSERT_EQ(kill(t.pid(), c.sig), 0);
  term::Exit e = t.waitExit();
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.signal, c.sig);  // the default action ended it, as a crash does

  EXPECT_TRUE(same_modes(fresh_pty_modes(), modes_of(t.master())));
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");
  EXPECT_TRUE(t.waitGone("Corvane Tools Installer")) << t.dump();
  std::vector<std::string> log = sb.logMessages();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Received signal " + std::to_string(c.sig) + " (" + c.name + ")\n");
}

INSTANTIATE_TEST_SUITE_P(ScreenOpen, Crashes,
                         testing::Values(Crash{SIGSEGV, "SIGSEGV", State::Dialog},
                                         Crash{SIGBUS, "SIGBUS", State::Dialog},
                                         Crash{SIGFPE, "SIGFPE", State::Dialog},
                                         Crash{SIGILL, "SIGILL", State::Dialog},
                                         Crash{SIGABRT, "SIGABRT", State::Dialog},
                                         Crash{SIGSEGV, "SIGSEGV", State::Download}),
                         [](const testing::TestParamInfo<Crash> &i) {
                           return std::string(i.param.name) + "_" + state_name(i.param.state);
                         });

// The shell's child: the installer that it started in the foreground.
pid_t child_of(pid_t shell) {
  std::ifstream in("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) +
                   "/children");
  pid_t pid = -1;
  in >> pid;
  return pid;
}

bool gone(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class Stop : public testing::TestWithParam<State> {};

TEST_P(Stop, GivesTheTerminalToTheShellAndFgTakesItAgainWhole) {
  State s = GetParam();
  Sandbox sb;
  // An interactive shell with job control, as a user has: it puts the
  // installer in a process group of its own and can continue it.
  term::Options o;
  o.exe = "/bin/bash";
  o.argv = {"bash", "--norc", "--noprofile", "-i"};
  o.env = {"CVN_TEST_SYSROOT=" + sb.sysroot, "PS1=shell$ "};
  if (s == State::Download) o.env.insert(o.env.end(), kSlowDownload.begin(), kSlowDownload.end());
  o.cwd = sb.dir;
  Term t(o);
  ASSERT_TRUE(t.waitFor("shell$"));
  t.send(sb.program() + "\r");
  ASSERT_TRUE(reach(t, s));
  pid_t installer = child_of(t.pid());
  ASSERT_GT(installer, 0);
  std::vector<std::string> before = t.screen();
  ASSERT_EQ(Sandbox::read(sb.printkFile()), "3 4 1 7\n");

  ASSERT_EQ(kill(installer, SIGTSTP), 0);
  // The shell's prompt on the normal screen, the line it was started from
  // above it, and nothing of the dialog.
  ASSERT_TRUE(t.waitFor("Stopped")) << t.dump();
  EXPECT_EQ(t.row(0).compare(0, 7, "shell$ "), 0) << t.dump();
  EXPECT_FALSE(t.contains("Corvane Tools Installer")) << t.dump();
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");
  EXPECT_EQ(sb.logMessages().back(), "Received signal 20 (SIGTSTP)\n");

  t.send("fg\r");
  if (s == State::Dialog) {
    // Every cell as it stood before the stop.
    EXPECT_TRUE(t.waitUntil([&] { return t.screen() == before; }, "the screen as before the stop"))
        << t.dump();
  } else {
    // The spinner turns on: every row but the spinner's own as before.
    // The spinner may turn before the rest is drawn again: wait for the
    // whole picture, then compare it.
    auto asBefore = [&](const std::vector<std::string> &now) {
      for (size_t r = 0; r < now.size(); ++r)
        if (now[r].find("Please wait") == std::string::npos && now[r] != before[r]) return false;
      return true;
    };
    ASSERT_TRUE(t.waitFor("Please wait while downloading is in progress")) << t.dump();
    (void)t.waitUntil([&] { return asBefore(t.screen()); }, "the screen as before but the spinner");
    std::vector<std::string> now = t.screen();
    for (size_t r = 0; r < now.size(); ++r) {
      if (now[r].find("Please wait") == std::string::npos) {
        EXPECT_EQ(now[r], before[r]) << r;
      }
    }
  }
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "3 4 1 7\n");
  EXPECT_TRUE(raw_modes(modes_of(t.master())));
  if (s == State::Dialog) {
    // Keys reach the dialog again.
    t.send(term::kEnter);
    EXPECT_TRUE(t.waitFor("Do you want to proceed to installing?")) << t.dump();
  }

  ASSERT_EQ(kill(installer, SIGTERM), 0);
  ASSERT_TRUE(gone(installer));
  t.send("echo \"ended $?\"\r");
  EXPECT_TRUE(t.waitFor("ended 143")) << t.dump();
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");
}

INSTANTIATE_TEST_SUITE_P(ScreenOpen, Stop, testing::Values(State::Dialog, State::Download),
                         [](const testing::TestParamInfo<State> &i) { return state_name(i.param); });

}  // namespace

}  // namespace run_stop_crash_test
