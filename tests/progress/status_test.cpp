// The status window: its size and text box, its growing format buffer, and
// its text fallback.
#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"
#include "term.h"

namespace progress_status_test {

using term::Term;

namespace {

struct Frame {
  int top = -1, left = -1, bottom = -1, right = -1;
};

// The window's frame around the cell (r, c).
Frame frame_around(Term &t, int r, int c) {
  Frame f;
  for (int x = c; x >= 0 && f.left < 0; --x)
    if (t.cells(r, x, 1) == "│") f.left = x;
  for (int x = c; x < t.cols() && f.right < 0; ++x)
    if (t.cells(r, x, 1) == "│") f.right = x;
  for (int y = r; y >= 0 && f.top < 0; --y)
    if (t.cells(y, f.left, 1) == "┌") f.top = y;
  for (int y = r; y < t.rows() && f.bottom < 0; ++y)
    if (t.cells(y, f.left, 1) == "└") f.bottom = y;
  return f;
}

TEST(StatusWindow, FiftyByFiveWithAWrappedThreeLineTextBox) {
  Sandbox sb;
  // Seven words of six letters fill a 48-column line exactly.
  std::string text = "Please wait while installing is in progress ";
  for (int i = 1; i <= 30; ++i) text += (i < 10 ? "word0" : "word") + std::to_string(i) + " ";
  Term t(sb.kitRun({"winStatus", "50", "5", "NULL", text}));
  ASSERT_TRUE(t.waitFor("Please wait while installing is in progress"));
  auto at = t.find("Please wait");
  Frame f = frame_around(t, at.first, at.second);
  EXPECT_EQ(f.right - f.left - 1, 50) << t.dump();
  EXPECT_EQ(f.bottom - f.top - 1, 5) << t.dump();
  EXPECT_EQ(at.first, f.top + 2);       // one blank row above the text
  EXPECT_EQ(at.second, f.left + 2);     // one blank column left of it
  EXPECT_FALSE(t.contains("┤")) << t.dump();  // no title
  EXPECT_EQ(t.find("word14").first, at.first + 2) << t.dump();
  EXPECT_FALSE(t.contains("word15")) << t.dump();  // beyond three lines, not shown
  t.send("x");
  ASSERT_TRUE(t.waitExit().ended);
  EXPECT_EQ(sb.kitResult(), "result=" + std::to_string(text.size()) + "\n");
}

TEST(StatusWindow, TextFallbackIsTheWholeMessageThenDone) {
  struct Case {
    std::string chunk;
    int repeat;
  } cases[] = {{"x", 999}, {"x", 1000}, {"x", 2500}, {"Please wait while installing is in progress", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.repeat);
    Sandbox sb;
    auto r = sb.kitText({"winStatus", "50", "5", "NULL", c.chunk, std::to_string(c.repeat)});
    std::string message;
    for (int i = 0; i < c.repeat; ++i) message += c.chunk;
    // Without a terminal nothing breaks the line: the message whole, then
    // the separator and the word.
    EXPECT_EQ(r.out, message + "... Done\n");
  }
}

}  // namespace

}  // namespace progress_status_test
