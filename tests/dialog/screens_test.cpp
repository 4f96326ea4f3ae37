// The message, choice and finish screens: their results for every way out,
// the focus they open with, their layout rules and their text fallbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keycases.h"
#include "sandbox.h"
#include "term.h"

namespace dialog_screens_test {

using term::Term;

namespace {

const std::string kSure = "Are you sure you want to cancel?";

// The result of every way out of the message, choice and finish screens.
std::vector<KeyCase> choice_cases() {
  std::vector<std::string> choise = {"scrChoise", "Title", "Body", "1", "0"};
  std::vector<std::string> retry = {"scrChoiseRetry", "Title", "Body", "1"};
  std::vector<std::string> three = {"scrChoiseNextSkipCancel", "Title", "Body", "1"};
  return {
      {choise, "Body", {term::kEnter}, 1},
      {choise, "Body", {term::kF12}, 1},
      {{"scrChoise", "Title", "Body", "0", "0"}, "Body", {term::kEnter}, 0},  // Cancel focused, no question
      {retry, "Body", {term::kEnter}, 1},
      {three, "Body", {term::kEnter}, 2},
      {three, "Body", {term::kTab, term::kEnter}, 1},
      {three, "Body", {term::kTab, term::kTab, term::kEnter}, 0},  // at once, never confirmed
      {{"scrFinished", "Title", "Body", "1", "1"}, "Body", {term::kEnter}, 1},
      {{"scrFinished", "Title", "Body", "1", "1"}, "Body", {term::kEscape}, 0},
      {{"scrFinished", "Title", "Body", "1", "0"}, "Body", {term::kEnter}, 0},
      {{"scrFinished", "Title", "Body", "0", "1"}, "Body", {term::kEnter}, 0},
      {{"scrFinished", "Title", "Body", "1", "1"}, "Body", {term::kF12}, 0},
      {{"scrFinishedWithCheckBox", "Title", "Body", "Keep", "5", "1", "1"}, "Keep", {term::kEnter}, 1, "ticked=1\n"},
      {{"scrFinishedWithCheckBox", "Title", "Body", "Keep", "0", "1", "1"}, "Keep", {term::kShiftTab, term::kShiftTab, term::kSpace, term::kEscape}, 0, "ticked=1\n"},
      {{"scrFinishedWithCheckBox", "Title", "Body", "Keep", "1", "0", "0"}, "Keep", {term::kShiftTab, term::kSpace, term::kF12}, 0, "ticked=0\n"},
      {{"show_message", "Some text", "Fine"}, "Some text", {term::kEscape}, 0},
      {{"show_message2", "Some text", "Fine", "Heading"}, "Heading", {term::kEnter}, 0},
      {{"show_strmessage", "Some text", "Fine"}, "Some text", {term::kF12}, 0},
  };
}

KEY_CASES(ChoiceScreenKeys, choice_cases());

TEST(ChoiceScreens, CancelConfirmedOrTakenBack) {
  for (const char *routine : {"scrChoise", "scrChoiseRetry"}) {
    SCOPED_TRACE(routine);
    Sandbox sb;
    std::vector<std::string> args = {routine, "Title", "Body", "1"};
    if (std::string(routine) == "scrChoise") args.push_back("0");
    Term t(sb.kitRun(args));
    ASSERT_TRUE(t.waitFor("Body"));
    t.send(term::kTab + term::kEnter);  // Cancel
    ASSERT_TRUE(t.waitFor(kSure));
    t.send(term::kEnter);  // " No ": back on the same screen
    ASSERT_TRUE(t.waitGone(kSure));
    EXPECT_TRUE(t.contains("Body"));
    t.send(term::kEnter);  // the focus is still on Cancel
    ASSERT_TRUE(t.waitFor(kSure));
    t.send(term::kShiftTab + term::kEnter);  // " Yes "
    ASSERT_TRUE(t.waitExit().ended);
    EXPECT_EQ(sb.kitResult(), "result=0\n");
  }
}

// The focused button is where newt leaves the (hidden) cursor.
TEST(Screens, OpenWithTheFocusOnTheRightButton) {
  struct Case {
    std::vector<std::string> args;
    std::string focused, other;
  } cases[] = {
      {{"scrChoise", "T", "Body", "1", "0"}, "Next >", "Cancel"},
      {{"scrChoise", "T", "Body", "0", "0"}, "Cancel", "Next >"},
      {{"scrChoiseRetry", "T", "Body", "1"}, "Retry", "Cancel"},
      {{"scrChoiseNextSkipCancel", "T", "Body", "0"}, "Next", "Skip"},
      {{"scrFinished", "T", "Body", "1", "1"}, "Reboot", " Exit "},
      {{"scrFinished", "T", "Body", "1", "0"}, " Exit ", "Reboot"},
      {{"Cancel"}, " No ", " Yes "},
      {{"show_message", "Body", "Fine"}, "Fine", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Sandbox sb;
    Term t(sb.kitRun(c.args));
    ASSERT_TRUE(t.waitFor(c.focused));
    auto at = t.find(c.focused, 2);
    auto cur = t.cursor();
    EXPECT_EQ(cur.first, at.first) << t.dump();
    EXPECT_GE(cur.second, at.second - 2) << t.dump();
    EXPECT_LE(cur.second, at.second + static_cast<int>(c.focused.size()) + 1) << t.dump();
    t.send(term::kF12);
    t.waitExit();
  }
}

TEST(FinishScreens, TheButtonsEndFlushWithTheText) {
  // With W = 60: " Exit " and "Reboot" have P = 36, a 58-column row as wide
  // as the text; " Exit " alone has P = 42, a 53-column row that its right
  // anchor puts at the right-hand end of the 58-column text.
  struct Case {
    const char *offerReboot;
    std::vector<std::pair<std::string, int>> labels;  // label, column inside the frame
  } cases[] = {
      {"1", {{" Exit ", 1 + 36 + 2}, {"Reboot", 1 + 36 + 11 + 2}}},  // no blank between them
      {"0", {{" Exit ", 1 + 58 - 11 + 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offerReboot);
    Sandbox sb;
    Term t(sb.kitRun({"scrFinished", "Done", "Body", c.offerReboot, "1"}));
    ASSERT_TRUE(t.waitFor(" Exit "));
    EXPECT_EQ(t.contains("Reboot"), c.labels.size() == 2);
    auto title = t.find("┤ Done ├");
    int left = t.find("┌", title.first).second;
    for (const auto &[label, col] : c.labels)
      EXPECT_EQ(t.find(label, title.first).second - left - 1, col) << label << "\n" << t.dump();
    t.send(term::kEnter);
    t.waitExit();
  }
}

TEST(MessageDialogs, LongTextsScrollInSixRowsOrSevenForTheShortForm) {
  std::string lines;
  for (int i = 1; i <= 9; ++i) lines += "line " + std::to_string(i) + "\n";
  struct Case {
    const char *routine;
    int rows;
  } cases[] = {{"show_message", 6}, {"show_strmessage", 7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.routine);
    Sandbox sb;
    Term t(sb.kitRun({c.routine, lines, "Fine"}));
    ASSERT_TRUE(t.waitFor("line 1"));
    int first = t.find("line 1").first;
    EXPECT_TRUE(t.contains("line " + std::to_string(c.rows)));
    EXPECT_FALSE(t.contains("line " + std::to_string(c.rows + 1))) << t.dump();
    // The scrolling box takes the focus and scrolls the rest into view (this
    // newt build does not draw the bar itself).
    t.send(term::kTab);
    for (int i = 0; i < 9 - c.rows; ++i) t.send(term::kDown);
    ASSERT_TRUE(t.waitFor("line 9")) << first;
    EXPECT_FALSE(t.contains("line 1"));
    EXPECT_EQ(t.find("line " + std::to_string(9 - c.rows + 1)).first, first) << t.dump();
    t.send(term::kTab + term::kEnter);
    EXPECT_TRUE(t.waitExit().ended);
  }
}

TEST(MessageDialogs, ShortTextGetsANarrowBox) {
  Sandbox sb;
  // 20 bytes: reflowed at a target of 20 columns, not 60.
  Term t(sb.kitRun({"show_strmessage", "aaaa bbbb cccc dddd", "Ok"}));
  ASSERT_TRUE(t.waitFor("aaaa"));
  auto title = t.find("┤ Message ├");
  int left = -1, right = -1;
  for (int c = 0; c < t.cols(); ++c) {
    std::string cell = t.cells(title.first, c, 1);
    if (cell == "┌" && left < 0) left = c;
    if (cell == "┐") right = c;
  }
  EXPECT_LT(right - left, 30) << t.dump();
  t.send(term::kEnter);
  t.waitExit();
}

TEST(TextFallbacks, EveryScreenWithTheScreenClosed) {
  struct Case {
    std::vector<std::string> args;
    std::string out;     // standard output
    std::string result;  // the kit's result file
  } cases[] = {
      {{"show_message", "Hello", "OK"}, "Hello\n", "result=6\n"},
      {{"show_message2", "Hello", "OK", "T"}, "Hello\n", "result=6\n"},
      {{"show_strmessage", "Hello", "OK"}, "Hello\n", "result=6\n"},
      {{"scrChoise", "T", "Hello", "1", "1"}, "Hello\n", "result=1\n"},
      {{"scrChoise", "T", "Hello", "1", "0"}, "", "result=1\n"},
      {{"scrChoiseRetry", "T", "Hello", "1"}, "", "result=1\n"},
      {{"scrChoiseNextSkipCancel", "T", "Hello", "1"}, "", "result=1\n"},
      {{"scrFinished", "T", "Hello", "1", "1"}, "Hello\n", "result=0\n"},
      {{"scrFinishedWithCheckBox", "T", "Hello", "L", "5", "1", "1"}, "Hello\n", "result=0\nticked=5\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Sandbox sb;
    auto r = sb.kitText(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(sb.kitResult(), c.result);
  }
}

}  // namespace

}  // namespace dialog_screens_test
