// The screen's lifecycle: the console level while the screen is open, the
// exit routine, the fatal-error dialog, the cancel confirmation and the
// generic dialog's results.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "keycases.h"
#include "sandbox.h"
#include "term.h"

namespace dialog_screen_test {

using term::Term;

namespace {

// An empty log yields an empty string, so a comparison simply fails where calling back() on an
// empty vector would be undefined.
std::string last(const std::vector<std::string> &v) { return v.empty() ? "" : v.back(); }

// The levels found at start and the console level while the screen is
// open: 3, or the minimum console level when that is higher, whether that
// lowers the level or raises it; the other three levels as found.
struct Levels {
  const char *at_start, *while_open;
  int set_to;  // what the log's record says the level is set to; 0: left alone
};

const Levels kLevels[] = {
    // minimum console level 1
    {"0 4 1 7\n", "3 4 1 7\n", 3},
    {"1 4 1 7\n", "3 4 1 7\n", 3},
    {"2 4 1 7\n", "3 4 1 7\n", 3},
    {"3 4 1 7\n", "3 4 1 7\n", 0},
    {"7 4 1 7\n", "3 4 1 7\n", 3},
    // minimum console level 4
    {"0 4 4 7\n", "4 4 4 7\n", 4},
    {"1 4 4 7\n", "4 4 4 7\n", 4},
    {"2 4 4 7\n", "4 4 4 7\n", 4},
    {"3 4 4 7\n", "4 4 4 7\n", 4},
    {"7 4 4 7\n", "4 4 4 7\n", 4},
    // minimum console level 5
    {"7 4 5 7\n", "5 4 5 7\n", 5},
    {"4 4 5 7\n", "5 4 5 7\n", 5},
    // unreadable: nothing is written, nothing put back
    {"garbage\n", "garbage\n", -1},
};

std::string levels_record(const Levels &c) {
  if (c.set_to < 0) return "Failed to setup console printk level.\n";
  std::string found(c.at_start, strlen(c.at_start) - 1);
  std::string record = "Console printk levels at start: " + found + "; ";
  if (c.set_to == 0) return record + "left as they are.\n";
  return record + "the console level is " + std::to_string(c.set_to) +
         " while the screen is open.\n";
}

// The ways the run leaves the screen: the finish screen's two buttons, the
// confirmed cancel, the error dialog, a signal that ends the run, a crash,
// and a stop (SIGTSTP) with the shell's fg after it, ended by SIGTERM.
enum class WayOut { Exit, Reboot, Cancel, Error, Sigterm, Crash, StopAndFg };

std::string way_name(WayOut w) {
  switch (w) {
    case WayOut::Exit: return "finish_screen_exit";
    case WayOut::Reboot: return "finish_screen_reboot";
    case WayOut::Cancel: return "cancel_confirmed";
    case WayOut::Error: return "error_dialog";
    case WayOut::Sigterm: return "sigterm";
    case WayOut::Crash: return "sigsegv";
    case WayOut::StopAndFg: return "sigtstp_fg_then_sigterm";
  }
  return "";
}

void PrintTo(WayOut w, std::ostream *os) { *os << way_name(w); }

std::string printk(const Sandbox &sb) { return Sandbox::read(sb.printkFile()); }

// The installer that an interactive shell with job control started in the
// foreground, as a user's shell does: it can stop and continue it.
pid_t installer_of(pid_t shell) {
  std::ifstream in("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) +
                   "/children");
  pid_t pid = -1;
  in >> pid;
  return pid;
}

// One run from the welcome screen out by the way w; the console level is
// checked while the screen is open and after.
void leave_by(WayOut w, Sandbox &sb, const Levels &c) {
  const std::string welcome = "Welcome to Corvane Tools Installer!";
  if (w == WayOut::StopAndFg) {
    term::Options o;
    o.exe = "/bin/bash";
    o.argv = {"bash", "--norc", "--noprofile", "-i"};
    o.env = {"CVN_TEST_SYSROOT=" + sb.sysroot, "PS1=shell$ "};
    o.cwd = sb.dir;
    Term t(o);
    ASSERT_TRUE(t.waitFor("shell$"));
    t.send(sb.program() + "\r");
    ASSERT_TRUE(t.waitFor(welcome));
    pid_t installer = installer_of(t.pid());
    ASSERT_GT(installer, 0);
    EXPECT_EQ(printk(sb), c.while_open);
    ASSERT_EQ(kill(installer, SIGTSTP), 0);
    ASSERT_TRUE(t.waitFor("Stopped")) << t.dump();
    EXPECT_EQ(printk(sb), c.at_start);  // the shell's console while stopped
    t.send("fg\r");
    ASSERT_TRUE(t.waitFor(welcome));
    EXPECT_TRUE(t.waitUntil([&] { return printk(sb) == c.while_open; }, "the level set again"));
    ASSERT_EQ(kill(installer, SIGTERM), 0);
    t.send("echo \"ended $?\"\r");
    EXPECT_TRUE(t.waitFor("ended 143")) << t.dump();
    EXPECT_EQ(printk(sb), c.at_start);
    return;
  }
  if (w == WayOut::Error) Sandbox::write(sb.package + "/install", "#!/bin/sh\nexit 1\n", 0755);
  // The reboot stand-in notes the level that it finds.
  Sandbox::write(sb.sysroot + "/sbin/reboot",
                 "#!/bin/sh\nroot=\"$(dirname \"$0\")/..\"\n"
                 "cp \"$root/proc/sys/kernel/printk\" \"$root/printk-at-reboot\"\n",
                 0755);
  Term t(sb.run({"CVN_PM_CHECK=0"}));
  ASSERT_TRUE(t.waitFor(welcome));
  EXPECT_EQ(printk(sb), c.while_open);
  int code = 0, sig = 0;
  switch (w) {
    case WayOut::Exit:
    case WayOut::Reboot:
    case WayOut::Error:
      t.send(term::kEnter);
      ASSERT_TRUE(t.waitFor("Do you want to proceed to installing?"));
      t.send(term::kEnter);
      ASSERT_TRUE(t.waitFor(w == WayOut::Error ? "An error occurred when installing Corvane Tools."
                                               : "Corvane Tools Installation Completed"));
      EXPECT_EQ(printk(sb), c.while_open);
      // Reboot has the finish screen's focus; " Exit " is the error's one button.
      t.send(w == WayOut::Exit ? term::kShiftTab + term::kEnter : term::kEnter);
      code = w == WayOut::Error ? 1 : 0;
      break;
    case WayOut::Cancel:
      t.send(term::kTab + term::kEnter);
      ASSERT_TRUE(t.waitFor("Are you sure you want to cancel?"));
      t.send(term::kShiftTab + term::kEnter);  // " Yes "
      break;
    case WayOut::Sigterm:
      ASSERT_EQ(kill(t.pid(), SIGTERM), 0);
      code = 128 + SIGTERM;
      break;
    case WayOut::Crash:
      ASSERT_EQ(kill(t.pid(), SIGSEGV), 0);
      sig = SIGSEGV;
      break;
    case WayOut::StopAndFg:
      break;
  }
  term::Exit e = t.waitExit();
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.signal, sig);
  if (sig == 0) {
    EXPECT_EQ(e.code, code);
  }
  EXPECT_EQ(printk(sb), c.at_start);
  if (w == WayOut::Reboot) {
    EXPECT_EQ(Sandbox::read(sb.sysroot + "/printk-at-reboot"), c.at_start);
  }
}

class ConsoleLevelWayOut : public testing::TestWithParam<WayOut> {
 protected:
  // No core file for the deliberate crash.
  void SetUp() override {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
};

// Every way out puts back the levels found at start, whether the screen
// lowered the console level or raised it.
TEST_P(ConsoleLevelWayOut, SetWhileTheScreenIsOpenAndPutBackAfter) {
  for (const Levels &c : kLevels) {
    SCOPED_TRACE(c.at_start);
    Sandbox sb(c.at_start);
    leave_by(GetParam(), sb, c);
    if (HasFatalFailure()) return;
    auto log = sb.logMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), levels_record(c)), log.end())
        << testing::PrintToString(log);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleLevelWayOut,
                         testing::Values(WayOut::Exit, WayOut::Reboot, WayOut::Cancel,
                                         WayOut::Error, WayOut::Sigterm, WayOut::Crash,
                                         WayOut::StopAndFg),
                         [](const testing::TestParamInfo<WayOut> &i) { return way_name(i.param); });

// SIGKILL leaves the level lowered: the log holds what to write back.
TEST(ConsoleLevel, AfterASigkillTheLogTellsTheLevelsToPutBack) {
  Sandbox sb("6 4 1 7\n");
  Term t(sb.kitRun({"Cancel"}));
  ASSERT_TRUE(t.waitFor("Are you sure you want to cancel?"));
  // SIGKILL cannot be caught, so no exit routine gets to run and the file keeps the lowered 3.
  kill(t.pid(), SIGKILL);
  EXPECT_EQ(t.waitExit().signal, SIGKILL);
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "3 4 1 7\n");
  auto log = sb.logMessages();
  ASSERT_FALSE(log.empty());
  const std::string lead = "Console printk levels at start: ";
  ASSERT_EQ(log.back().compare(0, lead.size(), lead), 0) << log.back();
  // The lead is 32 characters long and the semicolon stands at index 39, so 7 characters are
  // taken: "6 4 1 7". Without a semicolon the count would be huge, substr would run to the end and
  // the comparison below would fail.
  std::string levels = log.back().substr(lead.size(), log.back().find(';') - lead.size());
  EXPECT_EQ(levels, "6 4 1 7");
}

TEST(ConsoleLevel, AMissingPrintkFileIsLoggedAndNeverCreated) {
  Sandbox sb;
  // The file has to go before the kit starts, so that the kit finds none either on opening the
  // screen or on leaving it.
  std::filesystem::remove(sb.printkFile());
  Term t(sb.kitRun({"Cancel"}));
  ASSERT_TRUE(t.waitFor("Are you sure you want to cancel?"));
  t.send(term::kEnter);
  EXPECT_EQ(t.waitExit().code, 0);
  // Checked after the exit, so that it covers the restoring step as well as the lowering one.
  EXPECT_FALSE(std::filesystem::exists(sb.printkFile()));
  auto log = sb.logMessages();
  EXPECT_NE(std::find(log.begin(), log.end(), "Failed to setup console printk level.\n"), log.end());
}

TEST(Error, WithoutTheScreenGoesToStandardErrorWholeAndExits) {
  Sandbox sb;
  auto r = sb.kitText({"Error", "1", "--repeat", "abcd ", "500"});
  // The expected text is 500 times 5 characters plus END, 2503 in all; the END marker shows that
  // the tail was not cut off.
  std::string message = "";
  for (int i = 0; i < 500; ++i) message += "abcd ";
  message += "END";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message + "\n");
  auto log = sb.logMessages();
  // Guards the index below: with fewer than two messages, size() - 2 would wrap round, being
  // unsigned.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Error: " + message + "\n");
  EXPECT_EQ(log.back(), "Exiting with code 1\n");
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");  // the console level is not touched
}

TEST(Error, WithTheScreenShowsTheWholeMessageAndEveryWayOutExits) {
  for (const std::string &key : {term::kEnter, term::kF12, term::kEscape}) {
    SCOPED_TRACE(testing::PrintToString(key));
    Sandbox sb;
    term::Options o = sb.kitRun({"Error", "1", "--repeat", "abcd ", "500"});
    // At 80 columns the 2503 characters need at least 32 rows, so a tall screen is set before the
    // terminal starts.
    o.rows = 60;
    Term t(o);
    ASSERT_TRUE(t.waitFor("abcd END"));
    EXPECT_TRUE(t.contains("┤ Error ├"));
    EXPECT_TRUE(t.contains(" Exit "));
    EXPECT_EQ(Sandbox::read(sb.printkFile()), "3 4 1 7\n");
    t.send(key);
    term::Exit e = t.waitExit();
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");
    EXPECT_EQ(last(sb.logMessages()), "Exiting with code 1\n");
    EXPECT_EQ(sb.kitResult(), "");  // it never returned
  }
}

TEST(InsExit, ClosesTheScreenRestoresTheLevelAndLogsTheCode) {
  Sandbox sb;
  Term t(sb.kitRun({"insExit", "2"}));
  // No key is sent: the routine has to end the process by itself, with its argument as the exit
  // code.
  EXPECT_EQ(t.waitExit().code, 2);
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");
  EXPECT_EQ(last(sb.logMessages()), "Exiting with code 2\n");
}

// Only " No " takes the cancel back.
std::vector<KeyCase> cancel_cases() {
  const std::string q = "Are you sure you want to cancel?";
  // F12 and Escape give 1 although " No " has the focus, so neither acts as a press of the focused
  // button.
  return {
      {{"Cancel"}, q, {term::kEnter}, 0},                  // " No " has the focus
      {{"Cancel"}, q, {term::kShiftTab, term::kEnter}, 1}, // " Yes "
      {{"Cancel"}, q, {term::kF12}, 1},
      {{"Cancel"}, q, {term::kEscape}, 1},
  };
}

KEY_CASES(CancelKeys, cancel_cases());

// The result of every button and both hot keys.
std::vector<KeyCase> base_dialog_cases() {
  std::vector<std::string> two = {"baseDialog", "T", "Body", "NULL", "NULL", "First", "Second"};
  // Works on a copy, so each case gets the same seven arguments plus its own starting focus.
  auto with_focus = [&](const char *f) {
    auto a = two;
    a.push_back(f);
    return a;
  };
  // The hot keys are tried with the focus on the second button, whose result is 1; their 0
  // therefore cannot come from the focused button.
  return {
      {with_focus("0"), "Body", {term::kEnter}, 0},
      {with_focus("1"), "Body", {term::kEnter}, 1},
      {with_focus("0"), "Body", {term::kTab, term::kEnter}, 1},
      {with_focus("1"), "Body", {term::kF12}, 0},
      {with_focus("1"), "Body", {term::kEscape}, 0},
      {{"baseDialog", "T", "Body", "NULL", "NULL", "Only", "NULL", "0"}, "Body", {term::kEnter}, 0},
      {{"baseDialog", "T", "Body", "NULL", "NULL", "Only", "NULL", "0"}, "Body", {term::kEscape}, 0},
  };
}

KEY_CASES(BaseDialogKeys, base_dialog_cases());

TEST(BaseDialog, AnExtraComponentWithoutTextComesFirstWithOneBlankLineAbove) {
  Sandbox sb;
  Term t(sb.kitRun({"baseDialog", "Title", "NULL", "NULL", "EXTRA", "OK", "NULL", "0"}));
  ASSERT_TRUE(t.waitFor("EXTRA"));
  // Both positions are read from the same drawn window, row first, so the check holds wherever the
  // window is placed.
  auto title = t.find("┤ Title ├");
  auto extra = t.find("EXTRA");
  // The frame, the window's margin row, the one blank line, then EXTRA.
  EXPECT_EQ(extra.first, title.first + 3) << t.dump();
  t.send(term::kEnter);
  t.waitExit();
}

}  // namespace

}  // namespace dialog_screen_test
