// Button rows, read off the screen: where each button stands inside the
// window that holds the row alone, and how wide the row makes that window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox.h"
#include "term.h"

namespace dialog_buttons_test {

using term::Term;

namespace {

struct Geometry {
  int left;                 // the window's left frame column
  std::vector<int> labels;  // each label's column, counted from just inside the frame
  int inner;                // the window's inner width
};

// The kit shows the row alone in a window titled "Row"; the row's grid
// starts one column inside the frame.
Geometry measure(Term &t, const std::vector<std::string> &labels) {
  Geometry g{};
  auto title = t.find("┤ Row ├");
  g.left = -1;
  for (int c = 0; c < t.cols(); ++c) {
    std::string cell = t.cells(title.first, c, 1);
    if (cell == "┌" && g.left < 0) g.left = c;
    if (cell == "┐") g.inner = c - g.left - 1;
  }
  for (const std::string &l : labels) g.labels.push_back(t.find(l, title.first).second - g.left - 1);
  return g;
}

TEST(ButtonRows, GeometryOfEveryRow) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> labels;  // texts to find, left to right
    std::vector<int> columns;         // label columns inside the frame
    int inner;                        // grid width + the margin on both sides
  } cases[] = {
      // P = 60 - 6 - 6 - 12 = 36; an 11-column button, one blank, another.
      {{"install", "60"}, {"Next >", "Cancel"}, {1 + 36 + 2, 1 + 36 + 11 + 1 + 2}, 59 + 2},
      {{"install", "40"}, {"Next >", "Cancel"}, {1 + 16 + 2, 1 + 16 + 12 + 2}, 39 + 2},
      {{"install2", "60"}, {"Install", " Skip "}, {1 + 35 + 2, 1 + 35 + 12 + 1 + 2}, 59 + 2},
      {{"withtxt", "60", "Retry", "Cancel"}, {"Retry", "Cancel"}, {1 + 37 + 2, 1 + 37 + 11 + 2}, 61},
      {{"three", "60", "Retry", "Cancel"}, {"Retry", "Cancel"}, {1 + 37 + 2, 1 + 37 + 11 + 2}, 61},
      // " Accept " 8 + " Decline " 9: P = 31.
      {{"license", "60"}, {" Accept ", " Decline "}, {1 + 31 + 2, 1 + 31 + 13 + 1 + 2}, 61},
      {{"cep", "60"}, {" Agree ", " Disagree "}, {1 + 31 + 2, 1 + 31 + 12 + 1 + 2}, 61},
      // The Cancel-only row: one column, left padding 1, whatever the width.
      {{"cancelonly", "60"}, {"Cancel"}, {1 + 1 + 2}, 1 + 11 + 2},
      {{"cancelonly", "20"}, {"Cancel"}, {1 + 1 + 2}, 1 + 11 + 2},
      // Compact buttons: label + 3 columns, each with left padding 1.
      {{"compact", "0", "One", "Two"}, {"One", "Two"}, {1 + 1 + 2, 1 + 1 + 6 + 1 + 2}, 14 + 2},
      {{"compact", "0", "Solo"}, {"Solo"}, {1 + 1 + 2}, 8 + 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Sandbox sb;
    std::vector<std::string> args = {"buttonrow"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Term t(sb.kitRun(args));
    ASSERT_TRUE(t.waitFor(c.labels.back()));
    Geometry g = measure(t, c.labels);
    EXPECT_EQ(g.labels, c.columns) << t.dump();
    EXPECT_EQ(g.inner, c.inner) << t.dump();
    t.send(term::kF12);
    EXPECT_TRUE(t.waitExit().ended);
  }
}

TEST(ButtonRows, EachButtonIsHandedBackAndEndsTheForm) {
  // The index of the button that ended the row's form (-1 for a hot key).
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> keys;
    int result;
  } cases[] = {
      {{"buttonrow", "install", "60"}, {term::kEnter}, 0},
      {{"buttonrow", "install", "60"}, {term::kTab, term::kEnter}, 1},
      {{"buttonrow", "cancelonly", "60"}, {term::kEnter}, 0},
      {{"buttonrow", "compact", "0", "A", "B", "C"}, {term::kTab, term::kTab, term::kSpace}, 2},
      {{"buttonrow", "license", "60"}, {term::kF12}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Sandbox sb;
    Term t(sb.kitRun(c.args));
    ASSERT_TRUE(t.waitFor("Row"));
    for (const std::string &k : c.keys) t.send(k);
    ASSERT_TRUE(t.waitExit().ended);
    EXPECT_EQ(sb.kitResult(), "result=" + std::to_string(c.result) + "\n");
  }
}

}  // namespace

}  // namespace dialog_buttons_test
