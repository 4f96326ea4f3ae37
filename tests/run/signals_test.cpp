// SIGINT, SIGTERM, SIGHUP and the other signals that end a process by
// default (QUIT, USR1, USR2, ALRM, PIPE, XFSZ, XCPU, VTALRM, PROF) while the
// full screen is open: on a dialog,
// while the install script runs, and while the download runs with the
// spinner's thread drawing. Each must give the terminal its modes back as a
// fresh pty has them, put the console level back, log the signal and the
// exit code 128 + N with proper time stamps, and end with that status. A
// script that runs at that moment is left running: it ends at its next
// write to the closed output, or runs to its end when it writes nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"
#include "term.h"
#include "terminal_modes.h"

namespace run_signals_test {

using term::Term;

namespace {

enum class State { Dialog, InstallScript, Download };

struct Case {
  int sig;
  const char *sig_name;
  State state;
};

std::string state_name(State s) {
  switch (s) {
    case State::Dialog: return "on_a_dialog";
    case State::InstallScript: return "while_the_install_script_runs";
    case State::Download: return "while_the_download_runs_with_the_spinner";
  }
  return "";
}

void PrintTo(const Case &c, std::ostream *os) { *os << c.sig_name << " " << state_name(c.state); }

// An install script that is still running when the installer ends: after a
// second it notes that it is alive, then writes once more and notes that the
// write went through. The harness makes the installer a session leader, so
// its end hangs up the terminal and the kernel sends SIGHUP to the script;
// the script ignores it, as a script started from a shell would never get
// it.
const char kSlowInstall[] =
    "#!/bin/sh\n"
    "trap '' HUP\n"
    "root=\"$CVN_TEST_SYSROOT\"\n"
    "echo \"slow install: started\"\n"
    "sleep 1.5\n"
    "touch \"$root/ran-on\"\n"
    "echo \"slow install: a late line\"\n"
    "touch \"$root/wrote-late\"\n";

// "2026-01-02T03:04:05+0530: " at the start of a record, as a time.
bool stamp_of(const std::string &text, size_t at, long *seconds, std::string *offset) {
  static const std::regex stamp(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-]\d{4}): )");
  std::smatch m;
  std::string s = text.substr(at, 26);
  if (!std::regex_match(s, m, stamp)) return false;
  struct tm tm = {};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  *seconds = static_cast<long>(timegm(&tm));
  *offset = m[7];
  return true;
}

class Signals : public testing::TestWithParam<Case> {};

TEST_P(Signals, GiveTheTerminalAndConsoleBackAndExitWith128PlusN) {
  const Case &c = GetParam();
  Sandbox sb;
  // Five and a half hours east of UTC: the handler's stamps are made
  // without localtime and must still read as the others do.
  std::vector<std::string> env = {"TZ=XST-5:30"};
  std::string wait;
  switch (c.state) {
    case State::Dialog:
      wait = "Welcome to Corvane Tools Installer!";
      break;
    case State::InstallScript:
      env.push_back("CVN_PM_CHECK=0");
      Sandbox::write(sb.package + "/install", kSlowInstall, 0755);
      wait = "Please wait while installing is in progress";
      break;
    case State::Download:
      env.insert(env.end(), {"CVN_PM_DOWNLOAD=0", "CVN_PM_DELAY=30"});
      wait = "Please wait while downloading is in progress";
      break;
  }
  Term t(sb.run(env));
  if (c.state != State::Dialog) {
    for (const char *w : {"Welcome to Corvane Tools Installer!", "Do you want to proceed to installing?"}) {
      ASSERT_TRUE(t.waitFor(w));
      t.send(term::kEnter);
    }
    if (c.state == State::Download) {
      ASSERT_TRUE(t.waitFor("components automatically?"));
      t.send(term::kEnter);
    }
  }
  ASSERT_TRUE(t.waitFor(wait));
  if (c.state == State::InstallScript) {
    // The window comes up before the checks that precede the script: the
    // signal is for a running script, so its first line must be in.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sb.log().find("slow install: started") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(sb.log().find("slow install: started"), std::string::npos) << sb.log();
  }
  ASSERT_TRUE(raw_modes(modes_of(t.master())));  // the screen did take the terminal
  ASSERT_EQ(Sandbox::read(sb.printkFile()), "3 4 1 7\n");

  auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(t.pid(), c.sig), 0);
  term::Exit e = t.waitExit();
  ASSERT_TRUE(e.ended) << t.dump();
  // It does not wait for a running command.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  EXPECT_EQ(e.signal, 0);
  EXPECT_EQ(e.code, 128 + c.sig);

  EXPECT_TRUE(same_modes(fresh_pty_modes(), modes_of(t.master())));
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");
  // The normal screen is back: the dialog stood on the alternate one.
  EXPECT_TRUE(t.waitGone(wait)) << t.dump();

  std::string log = sb.log();
  std::vector<std::string> records = split_log(log);
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[records.size() - 2],
            "Received signal " + std::to_string(c.sig) + " (" + c.sig_name + ")\n");
  EXPECT_EQ(records.back(), "Exiting with code " + std::to_string(128 + c.sig) + "\n");
  // The handler's stamps against the start record's, which localtime made.
  long started = 0, signalled = 0;
  std::string start_offset, signal_offset;
  ASSERT_TRUE(stamp_of(log, log.find("Corvane Tools") - 28, &started, &start_offset)) << log;
  ASSERT_TRUE(stamp_of(log, log.rfind("Received signal") - 26, &signalled, &signal_offset)) << log;
  EXPECT_EQ(start_offset, "+0530");
  EXPECT_EQ(signal_offset, "+0530");
  EXPECT_GE(signalled, started);
  EXPECT_LT(signalled - started, 30);

  if (c.state == State::InstallScript) {
    // Left running, the script goes on until it writes to its closed
    // output, which ends it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(sb.sysroot + "/ran-on") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(sb.sysroot + "/ran-on"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(sb.sysroot + "/wrote-late"));
  }
}

std::vector<Case> cases() {
  std::vector<Case> out;
  for (State s : {State::Dialog, State::InstallScript, State::Download})
    for (auto [sig, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}})
      out.push_back({sig, name, s});
  // Every other signal whose default ends the process, on a dialog; two of
  // them while the spinner's thread draws, which does not block them.
  for (auto [sig, name] : {std::pair{SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
                           {SIGALRM, "SIGALRM"}, {SIGPIPE, "SIGPIPE"}, {SIGXFSZ, "SIGXFSZ"},
                           {SIGXCPU, "SIGXCPU"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}})
    out.push_back({sig, name, State::Dialog});
  out.push_back({SIGQUIT, "SIGQUIT", State::Download});
  out.push_back({SIGUSR1, "SIGUSR1", State::Download});
  return out;
}

std::string case_name(const testing::TestParamInfo<Case> &info) {
  return std::string(info.param.sig_name) + "_" + state_name(info.param.state);
}

INSTANTIATE_TEST_SUITE_P(ScreenOpen, Signals, testing::ValuesIn(cases()), case_name);

}  // namespace

}  // namespace run_signals_test
