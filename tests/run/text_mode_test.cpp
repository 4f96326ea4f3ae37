// The text mode with a terminal on standard input: the full screen cannot
// be opened (a terminal type that cannot drive it, output piped through a
// program), and every question of the run is asked on the terminal with the
// screen's texts and choices, its focused choice the default that Enter
// takes. Nothing is downloaded, installed or rebooted without an answer
// that says so; the end of input answers as Cancel does. The questions stand
// on the terminal when standard output goes to a pipe or a file, and keys
// typed before a question is shown never answer it. Beside it, the command
// line: any argument is refused before anything is done.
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

namespace run_text_mode_test {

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

// Where the installer's standard output goes.
enum class Out {
  Terminal,
  Piped,     // through `cat` to the terminal
  ToFile,    // into a file, standard error with it: nothing of it on the terminal
};

struct Case {
  const char *name;
  std::string term;    // TERM
  Out out;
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
// What a run's standard output holds besides its questions: the install's
// status line and its "Done" (as text mode writes them, on one line).
const std::string kToFileHolds = "Please wait while installing is in progress... Done\n";
const std::string kAskedOnTty =
    "Text mode: standard output is not the terminal of standard input; the questions are asked "
    "on that terminal, through /dev/tty.\n";

std::string answered(const std::string &title, const std::string &label) {
  return "Text mode: \"" + title + "\" answered: " + label + "\n";
}

class TextMode : public testing::TestWithParam<Case> {};

TEST_P(TextMode, AsksEveryQuestionOnTheTerminal) {
  const Case &c = GetParam();
  Sandbox sb;
  if (c.installed) Sandbox::write(sb.marker(), "#!/bin/sh\necho \"installed copy: $1\"\nrm -f \"$0\"\n", 0755);
  term::Options o = sb.run({"TERM=" + c.term});
  const std::string out_file = sb.dir + "/install.out";
  if (c.out == Out::Piped) {
    o.exe = "/bin/bash";
    o.argv = {"bash", "-c", "set -o pipefail; \"$0\" | cat", sb.program()};
  } else if (c.out == Out::ToFile) {
    o.exe = "/bin/sh";
    o.argv = {"sh", "-c", "exec \"$0\" >\"$1\" 2>&1", sb.program(), out_file};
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
  // Not one question in the file: they were all on the terminal.
  if (c.out == Out::ToFile) {
    EXPECT_EQ(Sandbox::read(out_file), kToFileHolds) << t.dump();
  }
}

std::vector<Case> cases() {
  const std::string why_dumb =
      "The full screen cannot be opened: the terminal type 'dumb' cannot clear the screen or "
      "position the cursor. The run goes on in text mode.\n";
  return {
      {"TERM=dumb: Enter takes every default, Reboot at the end",
       "dumb",
       Out::Terminal,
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
       Out::Terminal,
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
       Out::Terminal,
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
       Out::Piped,
       false,
       {{kWelcomeEnd, "\r"}, {kConfirmInstall, "\r"}, {kOffer, "cancel\r"}, {kSure, "yes\r"}},
       0,
       false,
       {"The full screen cannot be opened: standard output is not a terminal. The run goes on in "
        "text mode.\n",
        kAskedOnTty, answered("Required GNU/Linux Components Missing", "Cancel"),
        answered("Warning", "Yes"), "Exiting with code 0\n"},
       {kDownloaded, kInstalled}},
      {"output and errors into a file: asked on the terminal, Exit at the end",
       "xterm",
       Out::ToFile,
       false,
       {{kWelcomeEnd, "\r"}, {kConfirmInstall, "\r"}, {kOffer, "\r"}, {kRestart, "exit\r"}},
       0,
       false,
       {"The full screen cannot be opened: standard output is not a terminal. The run goes on in "
        "text mode.\n",
        kAskedOnTty, answered("Corvane Tools Installer", "Next >"), answered("Warning", "Next >"),
        answered("Required GNU/Linux Components Missing", "Next >"), kDownloaded, kInstalled,
        answered("Corvane Tools Installation Completed", "Exit")},
       {kAsked, "installer: reboot.\n"}},
      {"TERM=dumb: a wrong answer is asked again, the end of input cancels",
       "dumb",
       Out::Terminal,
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

// Keys typed before a question is shown: with the welcome's or the
// confirmation's answer, while the check, the download or the install
// script runs. The full screen drops them; text mode must too, or an Enter
// pressed during the install answers the finish question with its default,
// Reboot. Each question after them is shown and waits for an answer typed
// on sight.
struct AheadStep {
  std::string wait;          // on the screen; "@NAME": the sandbox file NAME exists
  std::string keys;          // the answer to the question waited for ("" none)
  std::string ahead = "";    // typed with it, or at the file, for no question
  bool held = false;         // the question must stand unanswered first
  std::string release = "";  // the sandbox file that then lets a script go on
};

struct AheadCase {
  const char *name;
  std::vector<std::string> env;
  bool slow_install;                 // the install script waits for "install-go"
  std::vector<AheadStep> steps;
  std::vector<std::string> answers;  // the log's "answered" records, all of them
  bool rebooted;
};

void PrintTo(const AheadCase &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> answers_in(const std::vector<std::string> &log) {
  std::vector<std::string> a;
  for (const std::string &m : log)
    if (m.rfind("Text mode: \"", 0) == 0) a.push_back(m);
  return a;
}

class TypedAhead : public testing::TestWithParam<AheadCase> {};

TEST_P(TypedAhead, AnswersNoQuestionAfterThem) {
  const AheadCase &c = GetParam();
  Sandbox sb;
  if (c.slow_install)
    Sandbox::write(sb.package + "/install",
                   std::string("#!/bin/sh\n"
                               "r=\"$CVN_TEST_SYSROOT\"\n"
                               ": >\"$r/install-running\"\n"
                               "n=0\n"
                               "while [ ! -e \"$r/install-go\" ] && [ $n -lt 600 ]; do\n"
                               "  sleep 0.05; n=$((n + 1))\n"
                               "done\n") +
                       Sandbox::kPlacesItsCopy,
                   0755);
  std::vector<std::string> env = {"TERM=dumb"};
  env.insert(env.end(), c.env.begin(), c.env.end());
  term::Options o = sb.run(env);
  o.rows = 60;
  o.cols = 100;
  Term t(o);
  size_t answered_on_sight = 0;
  for (const AheadStep &s : c.steps) {
    SCOPED_TRACE(s.wait);
    if (s.wait[0] == '@') {
      const std::string file = sb.sysroot + "/" + s.wait.substr(1);
      ASSERT_TRUE(t.waitUntil([&] { return std::filesystem::exists(file); }, s.wait)) << t.dump();
    } else {
      ASSERT_TRUE(t.waitFor(s.wait)) << t.dump();
    }
    if (s.held) {
      // A while later: still running, nothing answered but what was typed
      // on sight, the prompt where the cursor is.
      EXPECT_FALSE(t.waitExit(300).ended) << t.dump();
      std::vector<std::string> taken = answers_in(sb.logMessages());
      std::vector<std::string> want(c.answers.begin(),
                                    c.answers.begin() + static_cast<long>(answered_on_sight));
      ASSERT_EQ(taken, want) << t.dump();
      EXPECT_EQ(t.row(t.cursor().first).rfind("Choose 1-2 [", 0), 0u) << t.dump();
      EXPECT_FALSE(sb.rebooted());
    }
    t.send(s.keys + s.ahead);
    if (!s.keys.empty()) ++answered_on_sight;
    if (!s.release.empty()) Sandbox::write(sb.sysroot + "/" + s.release, "");
  }
  term::Exit e = t.waitExit(20000);
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.code, 0) << t.dump();
  EXPECT_EQ(answers_in(sb.logMessages()), c.answers);
  EXPECT_EQ(sb.rebooted(), c.rebooted);
}

std::vector<AheadCase> ahead_cases() {
  const std::string welcome = answered("Corvane Tools Installer", "Next >");
  const std::string confirmed = answered("Warning", "Next >");
  const std::string finish = "Corvane Tools Installation Completed";
  const std::string missing = "Required GNU/Linux Components Missing";
  return {
      {"Enter while the install script runs: the finish question waits, Exit",
       {"CVN_PM_CHECK=0"},
       true,
       {{kWelcomeEnd, "\r"},
        {kConfirmInstall, "\r"},
        {"@install-running", "", "\r", false, "install-go"},
        {kRestart, "1\r", "", true}},
       {welcome, confirmed, answered(finish, "Exit")},
       false},
      {"1 and Enter while the install script runs: the finish question waits, Reboot",
       {"CVN_PM_CHECK=0"},
       true,
       {{kWelcomeEnd, "\r"},
        {kConfirmInstall, "\r"},
        {"@install-running", "", "1\r", false, "install-go"},
        {kRestart, "reboot\r", "", true}},
       {welcome, confirmed, answered(finish, "Reboot")},
       true},
      {"Enter while the download runs: the finish question waits, Exit",
       {"CVN_PM_UNTIL=download-go"},
       false,
       {{kWelcomeEnd, "\r"},
        {kConfirmInstall, "\r"},
        {kOffer, "\r"},
        {"@pm-download-runs", "", "\r", false, "download-go"},
        {kRestart, "exit\r", "", true}},
       {welcome, confirmed, answered(missing, "Next >"), answered(finish, "Exit")},
       false},
      {"Enter typed with the welcome's answer: the confirmation waits, Cancel",
       {},
       false,
       {{kWelcomeEnd, "\r", "\r"}, {kConfirmInstall, "2\r", "", true}, {kSure, "1\r"}},
       {welcome, answered("Warning", "Cancel"), answered("Warning", "Yes")},
       false},
      {"Enter typed with the confirmation's answer, the check running: the offer waits",
       {},
       false,
       {{kWelcomeEnd, "\r"},
        {kConfirmInstall, "\r", "\r"},
        {kOffer, "cancel\r", "", true},
        {kSure, "yes\r"}},
       {welcome, confirmed, answered(missing, "Cancel"), answered("Warning", "Yes")},
       false},
  };
}

INSTANTIATE_TEST_SUITE_P(TextMode, TypedAhead, testing::ValuesIn(ahead_cases()), CaseName());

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
  // The refusal names the argument that is not understood, then the usage.
  auto refused = [&](const std::string &arg) {
    return "cvnguestinstall: unexpected argument \"" + arg + "\"\n" + usage;
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_starts, err_starts;
  } cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"--version"}, 0, std::string("Corvane Tools Installer ") + cvn_version + "\n", ""},
      {{"--bogus"}, 64, "", refused("--bogus")},
      {{"--help", "--version"}, 64, "", refused("--version")},
      {{"--version", "--help"}, 64, "", refused("--help")},
      {{"install"}, 64, "", refused("install")},
      {{""}, 64, "", refused("")},
      {{"--"}, 64, "", refused("--")},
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

}  // namespace run_text_mode_test
