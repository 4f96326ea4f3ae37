// The screen's lifecycle: the console level while the screen is open, the
// exit routine, the fatal-error dialog, the cancel confirmation and the
// generic dialog's results.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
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

// The rows pin one rule: the first number drops to 3, or to the third number if that is higher,
// and is never raised. So 7 4 5 7 becomes 5 4 5 7, while 4 4 5 7 stays, 4 being under the minimum
// of 5 already.
TEST(ConsoleLevel, LoweredWhileTheScreenIsOpenAndPutBackAfter) {
  struct Case {
    const char *at_start, *while_open, *after;
    const char *record;  // what the log says of the levels found
  } cases[] = {
      {"7 4 1 7\n", "3 4 1 7\n", "7 4 1 7\n",
       "Console printk levels at start: 7 4 1 7; the console level is 3 while the screen is "
       "open.\n"},
      // never below the minimum level
      {"7 4 5 7\n", "5 4 5 7\n", "7 4 5 7\n",
       "Console printk levels at start: 7 4 5 7; the console level is 5 while the screen is "
       "open.\n"},
      // a quieter console is never raised, 0 included
      {"2 4 1 7\n", "2 4 1 7\n", "2 4 1 7\n",
       "Console printk levels at start: 2 4 1 7; left as they are.\n"},
      {"0 4 1 7\n", "0 4 1 7\n", "0 4 1 7\n",
       "Console printk levels at start: 0 4 1 7; left as they are.\n"},
      {"3 4 1 7\n", "3 4 1 7\n", "3 4 1 7\n",
       "Console printk levels at start: 3 4 1 7; left as they are.\n"},
      {"4 4 5 7\n", "4 4 5 7\n", "4 4 5 7\n",
       "Console printk levels at start: 4 4 5 7; left as they are.\n"},
      {"garbage\n", "garbage\n", "garbage\n", "Failed to setup console printk level.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.at_start);
    Sandbox sb(c.at_start);
    Term t(sb.kitRun({"Cancel"}));
    // The question on the terminal proves that the screen is open; reading the level file before
    // that would race with the kit's start.
    ASSERT_TRUE(t.waitFor("Are you sure you want to cancel?"));
    EXPECT_EQ(Sandbox::read(sb.printkFile()), c.while_open);
    // Enter presses " No ", which has the focus, and the run then ends normally, so the restored
    // level can be read once waitExit returns.
    t.send(term::kEnter);
    EXPECT_EQ(t.waitExit().code, 0);
    EXPECT_EQ(Sandbox::read(sb.printkFile()), c.after);
    auto log = sb.logMessages();
    // The record may stand anywhere in the log, but must match a whole message, its newline
    // included.
    EXPECT_NE(std::find(log.begin(), log.end(), c.record), log.end()) << testing::PrintToString(log);
  }
}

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
