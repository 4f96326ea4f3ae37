// The text mode with a terminal on standard input: the full screen cannot
// be opened (a terminal type that cannot drive it, output piped through a
// program), and every question of the run is asked on the terminal with the
// screen's texts and choices, its focused choice the default that Enter
// takes. Nothing is downloaded, installed or rebooted without an answer
// that says so; the end of input answers as Cancel does. Beside it, the
// command line: any argument is refused before anything is done.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "casename.h"
#include "common.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace reliability_text_mode_test {

using namespace runtext;
using term::Term;

namespace {

struct Step {
  std::string wait;  // stands on the terminal (that many times) when the answer is typed
  std::string keys;
  int times = 1;
};

int count_on(const std::vector<std::string> &rows, const std::string &text) {
  int n = 0;
  for (const std::string &r : rows)
    for (size_t at = r.find(text); at != std::string::npos; at = r.find(text, at + 1)) ++n;
  return n;
}

struct Case {
  const char *name;
  std::string term;    // TERM
  bool piped;          // standard output through `cat`
  bool installed;      // an installed copy is there
  std::vector<Step> steps;
  int exit;
  bool rebooted;
  std::vector<std::string> records;  // in this order in the log, others between
  std::vector<std::string> never;    // records that must not be in the log
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const std::string kWelcomeEnd = "Click \"Cancel\" at any moment to stop installing.";
const std::string kRestart = "Please restart your virtual machine.";
const std::string kInstalled = "execCmd: " + kInstall + " [0]\n";
const std::string kDownloaded = "execCmd: " + kDownload + " [0]\n";
const std::string kAsked = "Text mode: the questions are asked on the terminal.\n";

std::string answered(const std::string &title, const std::string &label) {
  return "Text mode: \"" + title + "\" answered: " + label + "\n";
}

class TextMode : public testing::TestWithParam<Case> {};

TEST_P(TextMode, AsksEveryQuestionOnTheTerminal) {
  const Case &c = GetParam();
  Sandbox sb;
  if (c.installed) Sandbox::write(sb.marker(), "#!/bin/sh\necho \"installed copy: $1\"\nrm -f \"$0\"\n", 0755);
  term::Options o = sb.run({"TERM=" + c.term});
  if (c.piped) {
    o.exe = "/bin/bash";
    o.argv = {"bash", "-c", "set -o pipefail; \"$0\" | cat", sb.program()};
  }
  o.rows = 60;
  o.cols = 100;
  Term t(o);
  // The first question as it stands: the welcome's text, a blank line, the
  // choices numbered, the prompt with its default.
  ASSERT_TRUE(t.waitFor("Choose 1-2 [1]:")) << t.dump();
  auto [r, col] = t.find("  1) Next >");
  ASSERT_GT(r, 1) << t.dump();
  EXPECT_EQ(col, 0);
  EXPECT_EQ(t.row(r - 2).rfind(kWelcomeEnd, 0), 0u) << t.dump();
  EXPECT_EQ(t.row(r - 1).find_first_not_of(' '), std::string::npos) << t.dump();
  EXPECT_EQ(t.row(r + 1).rfind("  2) Cancel", 0), 0u) << t.dump();
  EXPECT_EQ(t.row(r + 2).rfind("Choose 1-2 [1]: ", 0), 0u) << t.dump();
  for (const Step &s : c.steps) {
    ASSERT_TRUE(t.waitUntil([&] { return count_on(t.screen(), s.wait) >= s.times; }, s.wait))
        << s.wait;
    t.send(s.keys);
  }
  term::Exit e = t.waitExit(20000);
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.code, c.exit) << t.dump();
  EXPECT_EQ(sb.rebooted(), c.rebooted);
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");

  std::vector<std::string> log = sb.logMessages();
  auto at = log.begin();
  for (const std::string &r : c.records) {
    at = std::find(at, log.end(), r);
    EXPECT_NE(at, log.end()) << "missing in order: " << r << testing::PrintToString(log);
    if (at == log.end()) break;
  }
  for (const std::string &r : c.never)
    EXPECT_EQ(std::find(log.begin(), log.end(), r), log.end()) << r;
}

std::vector<Case> cases() {
  const std::string why_dumb =
      "The full screen cannot be opened: the terminal type 'dumb' cannot clear the screen or "
      "position the cursor. The run goes on in text mode.\n";
  return {
      {"TERM=dumb: Enter takes every default, Reboot at the end",
       "dumb",
       false,
       false,
       {{kWelcomeEnd, "\r"}, {kConfirmInstall, "\r"}, {kOffer, "\r"}, {kRestart, "\r"}},
       0,
       true,
       {why_dumb, kAsked, answered("Corvane Tools Installer", "Next >"),
        answered("Warning", "Next >"), answered("Required GNU/Linux Components Missing", "Next >"),
        kDownloaded, kInstalled, answered("Corvane Tools Installation Completed", "Reboot"),
        "installer: reboot.\n"},
       {}},
      {"an unknown TERM, an installed copy: Remove by name, Exit by number",
       "vt-nonesuch",
       false,
       true,
       {{kWelcomeEnd, "\r"},
        {"Please select action to perform:", "remove\r"},
        {"Do you want to proceed to removing?", "\r"},
        {kRestart, "1\r"}},
       0,
       false,
       {answered("Upgrade components", "Remove"), "installed copy: --remove\n",
        answered("Corvane Tools Removal Completed", "Exit")},
       {kInstalled, "installer: reboot.\n"}},
      {"TERM empty: Cancel on the welcome, No goes back, Cancel and Yes end",
       "",
       false,
       false,
       // After the confirmation's " No " the welcome is asked again.
       {{kWelcomeEnd, "2\r"}, {kSure, "\r"}, {kWelcomeEnd, "Cancel\r", 2}, {kSure, "1\r", 2}},
       0,
       false,
       {"The full screen cannot be opened: TERM is not set. The run goes on in text mode.\n",
        answered("Corvane Tools Installer", "Cancel"), answered("Warning", "No"),
        answered("Corvane Tools Installer", "Cancel"), answered("Warning", "Yes"),
        "Exiting with code 0\n"},
       {"sample pm: checking gcc, make and kernel sources\n"}},
      {"output piped through cat: the download declined",
       "xterm",
       true,
       false,
       {{kWelcomeEnd, "\r"}, {kConfirmInstall, "\r"}, {kOffer, "cancel\r"}, {kSure, "yes\r"}},
       0,
       false,
       {"The full screen cannot be opened: standard output is not a terminal. The run goes on in "
        "text mode.\n",
        answered("Required GNU/Linux Components Missing", "Cancel"), answered("Warning", "Yes"),
        "Exiting with code 0\n"},
       {kDownloaded, kInstalled}},
      {"TERM=dumb: a wrong answer is asked again, the end of input cancels",
       "dumb",
       false,
       false,
       {{kWelcomeEnd, "next please\r"},
        {"Please answer with a number from 1 to 2, or press Enter for 1.", "\r"},
        {kConfirmInstall, "\x04"}},
       0,
       false,
       {answered("Corvane Tools Installer", "Next >"),
        "Text mode: input ended at \"Warning\": Cancel\n", "Exiting with code 0\n"},
       {kInstalled, "sample pm: checking gcc, make and kernel sources\n"}},
  };
}

INSTANTIATE_TEST_SUITE_P(StdinATerminal, TextMode, testing::ValuesIn(cases()), CaseName());

// Ctrl-C on the terminal while the install script runs in text mode: the
// terminal sends SIGINT to the installer's group only, since the script has
// a session and group of its own; the installer passes it on, so the script ends with
// it, as it did when it shared the installer's group.
TEST(TextModeCtrlC, EndsTheRunningScriptToo) {
  Sandbox sb;
  Sandbox::write(sb.package + "/install",
                 "#!/bin/sh\n"
                 "echo $$ >\"$CVN_TEST_SYSROOT/install.pid\"\n"
                 "echo 'slow install: started'\n"
                 "sleep 20\n"
                 "touch \"$CVN_TEST_SYSROOT/survived\"\n",
                 0755);
  term::Options o = sb.run({"TERM=dumb", "CVN_PM_CHECK=0"});
  Term t(o);
  ASSERT_TRUE(t.waitFor("Choose 1-2 [1]:")) << t.dump();
  t.send("\r");
  ASSERT_TRUE(t.waitFor(kConfirmInstall)) << t.dump();
  t.send("\r");
  const std::string pid_file = sb.sysroot + "/install.pid";
  ASSERT_TRUE(t.waitUntil([&] { return !Sandbox::read(pid_file).empty(); }, "install.pid"))
      << t.dump();
  const pid_t script = std::stoi(Sandbox::read(pid_file));
  t.send("\x03");
  term::Exit e = t.waitExit(10000);
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.code, 130);
  // Gone (or at most a zombie about to be reaped by init) within seconds.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::string stat = Sandbox::read("/proc/" + std::to_string(script) + "/stat");
    gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!gone) usleep(50000);
  }
  EXPECT_TRUE(gone) << "the install script still runs";
  EXPECT_FALSE(std::filesystem::exists(sb.sysroot + "/survived"));
  if (!gone) kill(script, SIGKILL);
}

// Started without a terminal, as a mistaken unattended run would be: an
// argument must answer and end before the log, the screen or any script.
TEST(Arguments, AreRefusedOrAnsweredWithNothingDone) {
  const std::string usage = "Usage: cvnguestinstall [--help | --version]\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_starts, err_starts;
  } cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"--version"}, 0, std::string("Corvane Tools Installer ") + cvn_version + "\n", ""},
      {{"--bogus"}, 64, "", usage},
      {{"--help", "--version"}, 64, "", usage},
      {{"install"}, 64, "", usage},
      {{""}, 64, "", usage},
      {{"--"}, 64, "", usage},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Sandbox sb;
    std::vector<std::string> argv = {sb.program()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Sandbox::Output o = sb.exec(argv, {"TERM=xterm"});
    EXPECT_EQ(o.status, c.status);
    if (c.out_starts.empty()) {
      EXPECT_EQ(o.out, "");
    } else {
      EXPECT_EQ(o.out.rfind(c.out_starts, 0), 0u) << o.out;
    }
    if (c.err_starts.empty()) {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_EQ(o.err.rfind(c.err_starts, 0), 0u) << o.err;
    }
    EXPECT_FALSE(std::filesystem::exists(sb.logFile()));
    EXPECT_FALSE(std::filesystem::exists(sb.marker()));
    EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");
  }
}

}  // namespace

}  // namespace reliability_text_mode_test
