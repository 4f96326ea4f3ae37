// The selection screens: the value they return for every way out, what
// they tick or highlight first, the list box's two scrolling rows, their
// fixed answers without the screen, and their windows drawn whole with 1 to
// 8 entries, with and without a scroll bar, at three screen sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keycases.h"
#include "sandbox.h"
#include "term.h"

namespace dialog_select_test {

using term::Term;

namespace {

const std::string kSure = "Are you sure you want to cancel?";
const std::vector<std::string> kThree = {"scrSelectComponents", "Pick", "Choose one:", "2",
                                         "Alpha=10", "Beta=20", "Gamma=30"};
const std::vector<std::string> kAction = {"scrSelectAction", "Pick", "Choose an action:", "0",
                                          "First=7", "Second=8"};

// The value of every way out of the selection screens.
std::vector<KeyCase> selection_cases() {
  auto four = kAction;
  four.insert(four.end(), {"Third=9", "Fourth=4"});
  return {
      {kThree, "Gamma", {term::kEnter}, 30},
      {kThree, "Gamma", {term::kF12}, 30},
      {kThree, "Gamma", {term::kTab, term::kEnter}, -1},  // Cancel, never confirmed here
      // Back into the list lands on its first button; Down moves on, Space ticks.
      {kThree, "Gamma", {term::kShiftTab, term::kDown, term::kSpace, term::kF12}, 20},
      {kAction, "Second", {term::kEnter}, 7},
      {kAction, "Second", {term::kDown, term::kEnter}, 8},
      {kAction, "Second", {term::kF12}, 7},
      {kAction, "Second", {term::kTab, term::kEnter}, 7},  // Next >
      {four, "Second", {term::kDown, term::kDown, term::kDown, term::kEnter}, 4},
      {{"srcSelectInstType", "Type"}, "Express installation", {term::kEnter}, 1},
      {{"scrChoiceCd"}, "optional CD", {term::kEnter}, 2},
      {{"scrChoiceCd"}, "optional CD", {term::kShiftTab, term::kSpace, term::kEscape}, 0},
      {{"ask_xen_installation"}, "Migrate the entire server", {term::kEnter}, 0, "migrateVmsOnly=0\n"},
      {{"ask_xen_installation"}, "Migrate the entire server", {term::kDown, term::kEnter}, 0, "migrateVmsOnly=1\n"},
  };
}

KEY_CASES(SelectionKeys, selection_cases());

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
    auto r = sb.kitText(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sb.kitResult(), c.result);
  }
}

struct Size {
  int cols, rows;
};

void PrintTo(const Size &s, std::ostream *os) { *os << s.cols << "x" << s.rows; }

class SelectionAt : public testing::TestWithParam<Size> {};

// Every wait checks the picture (frame, title, buttons inside); here the
// title is waited for, the radio list's panel is the sub-form's 40 columns
// and the filler's 2, and a list longer than its rows has its scroll bar.
TEST_P(SelectionAt, EveryListDrawnWhole) {
  struct Case {
    std::vector<std::string> args;
    std::string title;
    int panel;  // the radio list's panel width (0: a list box), read on a row
    int below;  // this many rows under the first entry, where no entry has the focus
    bool bar;
  };
  std::vector<Case> cases;
  const std::vector<std::string> labels = {"Alpha=1", "Beta=2",  "Gamma=3", "Delta=4",
                                           "Epsilon=5", "Zeta=6", "Eta=7", "Theta=8"};
  for (size_t n = 1; n <= labels.size(); ++n) {
    std::vector<std::string> items(labels.begin(), labels.begin() + static_cast<long>(n));
    std::vector<std::string> radios = {"scrSelectComponents", "Pick", "Choose one:", "0"};
    std::vector<std::string> list = {"scrSelectAction", "Act", "Choose an action:", "0"};
    radios.insert(radios.end(), items.begin(), items.end());
    list.insert(list.end(), items.begin(), items.end());
    int spare = static_cast<int>(n);  // the list's spare row under its entries
    cases.push_back({radios, "Pick", 42, spare, false});
    cases.push_back({list, "Act", 0, 0, false});
    if (n >= 4) {
      std::vector<std::string> scrolled = {"listGrid", "3", "30", "0"}, boxed = {"listBoxGrid", "3", "30", "0"};
      scrolled.insert(scrolled.end(), items.begin(), items.end());
      boxed.insert(boxed.end(), items.begin(), items.end());
      cases.push_back({scrolled, "List", 41, 2, true});  // the bar, one column, in the filler's place
      cases.push_back({boxed, "List", 0, 0, true});
    }
  }
  // A label wider than the 40 columns widens the sub-form to it.
  cases.push_back({{"srcSelectInstType", "Type"}, "Type", 49, 2, false});
  cases.push_back({{"ask_xen_installation"}, "Xen Virtualization Layer Detected", 0, 0, false});

  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Sandbox sb;
    term::Options o = sb.kitRun(c.args);
    o.cols = GetParam().cols;
    o.rows = GetParam().rows;
    Term t(o);
    ASSERT_TRUE(t.waitFor("\u2524 " + c.title + " \u251c"));
    if (c.panel != 0) {
      auto [first, col] = t.find("(*) ");
      ASSERT_GE(first, 0) << t.dump();
      int r = first + c.below;
      int bg = t.background(r, col), from = col, to = col;
      while (from > 0 && t.background(r, from - 1) == bg) --from;
      while (to + 1 < t.cols() && t.background(r, to + 1) == bg) ++to;
      EXPECT_EQ(to - from + 1, c.panel) << "row " << r << "\n" << t.dump();
    }
    EXPECT_EQ(t.contains("\u2191") && t.contains("\u2193"), c.bar) << t.dump();
    t.send(term::kF12);
    EXPECT_TRUE(t.waitExit().ended);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SelectionAt,
                         testing::Values(Size{80, 24}, Size{100, 30}, Size{120, 40}),
                         [](const testing::TestParamInfo<Size> &i) {
                           return std::to_string(i.param.cols) + "x" + std::to_string(i.param.rows);
                         });

}  // namespace

}  // namespace dialog_select_test
