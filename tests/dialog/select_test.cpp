// The selection screens: the value they return for every way out, what
// they tick or highlight first, the list box's two scrolling rows, and their
// fixed answers without the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keycases.h"
#include "sandbox.h"
#include "term.h"

using term::Term;

namespace {

const std::string kSure = "Are you sure you want to cancel?";
const std::vector<std::string> kThree = {"scrSelectComponents", "Pick", "Choose one:", "2",
                                         "Alpha=10", "Beta=20", "Gamma=30"};
const std::vector<std::string> kAction = {"scrSelectAction", "Pick", "Choose an action:", "0",
                                          "First=7", "Second=8"};

TEST(Selection, ResultsForEveryWayOut) {
  auto four = kAction;
  four.insert(four.end(), {"Third=9", "Fourth=4"});
  run_key_cases({
      {kThree, "Gamma", {term::kEnter}, 30},
      {kThree, "Gamma", {term::kEscape}, 30},
      {kThree, "Gamma", {term::kF12}, 30},
      {kThree, "Gamma", {term::kTab, term::kEnter}, -1},  // Cancel, never confirmed here
      // Back into the list lands on its first button; Down moves on, Space ticks.
      {kThree, "Gamma", {term::kShiftTab, term::kDown, term::kSpace, term::kF12}, 20},
      {kAction, "Second", {term::kEnter}, 7},
      {kAction, "Second", {term::kDown, term::kEnter}, 8},
      {kAction, "Second", {term::kDown, term::kEscape}, 8},
      {kAction, "Second", {term::kF12}, 7},
      {kAction, "Second", {term::kTab, term::kEnter}, 7},  // Next >
      {four, "Second", {term::kDown, term::kDown, term::kDown, term::kEnter}, 4},
      {{"srcSelectInstType", "Type"}, "Express installation", {term::kEnter}, 1},
      {{"scrChoiceCd"}, "optional CD", {term::kEnter}, 2},
      {{"scrChoiceCd"}, "optional CD", {term::kShiftTab, term::kSpace, term::kEscape}, 0},
      {{"ask_xen_installation"}, "Migrate the entire server", {term::kEnter}, 0, "migrateVmsOnly=0\n"},
      {{"ask_xen_installation"}, "Migrate the entire server", {term::kDown, term::kEnter}, 0, "migrateVmsOnly=1\n"},
  });
}

TEST(Selection, CancelOnTheActionListAsksFirst) {
  Sandbox sb;
  Term t(sb.kitRun(kAction));
  ASSERT_TRUE(t.waitFor("Second"));
  t.send(term::kDown);  // highlight Second, then Cancel
  t.send(term::kTab + term::kTab + term::kEnter);
  ASSERT_TRUE(t.waitFor(kSure));
  t.send(term::kEnter);  // " No ": the same screen, Second still highlighted
  ASSERT_TRUE(t.waitGone(kSure));
  t.send(term::kShiftTab + term::kShiftTab + term::kEnter);
  ASSERT_TRUE(t.waitExit().ended);
  EXPECT_EQ(sb.kitResult(), "result=8\n");

  Sandbox sb2;
  Term t2(sb2.kitRun(kAction));
  ASSERT_TRUE(t2.waitFor("Second"));
  t2.send(term::kTab + term::kTab + term::kEnter);
  ASSERT_TRUE(t2.waitFor(kSure));
  t2.send(term::kShiftTab + term::kEnter);  // " Yes "
  ASSERT_TRUE(t2.waitExit().ended);
  EXPECT_EQ(sb2.kitResult(), "result=-1\n");
}

TEST(Selection, TheDefaultIsTickedAndTheListBoxScrollsInTwoRows) {
  Sandbox sb;
  Term t(sb.kitRun(kThree));
  ASSERT_TRUE(t.waitFor("Gamma"));
  EXPECT_TRUE(t.contains("(*) Gamma")) << t.dump();
  EXPECT_TRUE(t.contains("( ) Alpha")) << t.dump();
  t.send(term::kF12);
  t.waitExit();

  auto four = kAction;
  four.insert(four.end(), {"Third=9", "Fourth=4"});
  Sandbox sb2;
  Term t2(sb2.kitRun(four));
  ASSERT_TRUE(t2.waitFor("Second"));
  EXPECT_FALSE(t2.contains("Third")) << t2.dump();
  t2.send(term::kDown + term::kDown);
  ASSERT_TRUE(t2.waitFor("Third"));
  EXPECT_FALSE(t2.contains("First")) << t2.dump();
  t2.send(term::kF12);
  t2.waitExit();
}

TEST(Selection, XenCancelEndsTheProcess) {
  Sandbox sb;
  Term t(sb.kitRun({"ask_xen_installation"}));
  ASSERT_TRUE(t.waitFor("Migrate the entire server"));
  t.send(term::kTab + term::kTab + term::kEnter);
  ASSERT_TRUE(t.waitFor(kSure));
  t.send(term::kShiftTab + term::kEnter);
  term::Exit e = t.waitExit();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(sb.kitResult(), "");
  EXPECT_EQ(sb.logMessages().back(), "Exiting with code 0\n");
}

TEST(Selection, FixedAnswersWithoutTheScreen) {
  struct Case {
    std::vector<std::string> args;
    std::string result;
  } cases[] = {
      {kThree, "result=1\n"},
      {kAction, "result=1\n"},
      {{"srcSelectInstType", "T"}, "result=1\n"},
      {{"ask_xen_installation"}, "result=0\nmigrateVmsOnly=0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    Sandbox sb;
    std::vector<std::string> argv = {sb.kit(), "--text", "--out", sb.dir + "/kit.out"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = sb.exec(argv);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sb.kitResult(), c.result);
  }
}

}  // namespace
