// The terminal changes its size while a screen of the run waits for a key:
// the open windows are placed again in the middle of the new size, whole
// (each wait checks the picture), their buttons still answering; below the
// size the screens need, a notice says how large the terminal must be until
// it is, and keys typed meanwhile press nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace flow_resize_test {

using term::Term;
using namespace runtext;

namespace {

// The window titled title stands in the middle of the screen: as many
// columns left of its frame as right of its frame and shadow, give or take
// one, and the same for the rows between the header and the help line.
testing::AssertionResult centred(Term &t, const std::string &title) {
  auto at = t.find("┤ " + title + " ├");
  if (at.first < 0) return testing::AssertionFailure() << "no window " << title << "\n" << t.dump();
  int top = at.first, left = -1, right = -1;
  for (int c = 0; c < t.cols(); ++c) {
    std::string cell = t.cells(top, c, 1);
    if (cell == "┌" && left < 0) left = c;
    if (cell == "┐") right = c;
  }
  int bottom = -1;
  for (int r = top + 1; r < t.rows(); ++r)
    if (t.cells(r, left, 1) == "└") bottom = r;
  int spareLeft = left, spareRight = t.cols() - 2 - right;
  int spareTop = top, spareBottom = t.rows() - 2 - bottom;
  if (left < 0 || right < 0 || bottom < 0 || std::abs(spareLeft - spareRight) > 1 ||
      std::abs(spareTop - spareBottom) > 1)
    return testing::AssertionFailure() << title << " is not centred\n" << t.dump();
  return testing::AssertionSuccess();
}

TEST(Resize, TheWelcomeScreenIsPlacedAgainAndAnswers) {
  struct Size {
    int rows, cols;
  } sizes[] = {{30, 100}, {20, 64}, {43, 132}};
  for (const Size &s : sizes) {
    SCOPED_TRACE(std::to_string(s.cols) + "x" + std::to_string(s.rows));
    Sandbox sb;
    Term t(sb.run({"CVN_PM_CHECK=0"}));
    ASSERT_TRUE(t.waitFor(kWelcome));
    t.resize(s.rows, s.cols);
    ASSERT_TRUE(t.waitUntil([&] { return static_cast<bool>(centred(t, "Corvane Tools Installer")); },
                            "the welcome window in the middle"))
        << centred(t, "Corvane Tools Installer").message();
    EXPECT_TRUE(t.row(0).rfind("Corvane Tools Installer. Copyright", 0) == 0) << t.dump();
    EXPECT_NE(t.row(s.rows - 1).find("<Tab> to switch between elements"), std::string::npos) << t.dump();
    // Its buttons answer as before: Next goes on.
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor(kConfirmInstall));
    EXPECT_TRUE(centred(t, "Warning"));
    t.escape();
    ASSERT_TRUE(t.waitFor(kSure));
    t.escape();
    EXPECT_EQ(t.waitExit().code, 0);
  }
}

TEST(Resize, TheCancelQuestionAndTheScreenUnderItBothPlacedAgain) {
  Sandbox sb;
  Term t(sb.run());
  ASSERT_TRUE(t.waitFor(kWelcome));
  t.escape();
  ASSERT_TRUE(t.waitFor(kSure));
  t.resize(30, 100);
  ASSERT_TRUE(t.waitUntil([&] { return static_cast<bool>(centred(t, "Warning")); }, "the question"))
      << centred(t, "Warning").message();
  EXPECT_TRUE(centred(t, "Corvane Tools Installer"));
  t.send(term::kEnter);  // " No "
  ASSERT_TRUE(t.waitGone(kSure));
  EXPECT_TRUE(centred(t, "Corvane Tools Installer"));
  t.escape();
  ASSERT_TRUE(t.waitFor(kSure));
  t.escape();
  EXPECT_EQ(t.waitExit().code, 0);
}

TEST(Resize, TooSmallSaysSoUntilItGrowsAndDropsTheKeys) {
  struct Size {
    int rows, cols;
  } sizes[] = {{12, 40}, {20, 63}, {19, 64}};
  for (const Size &s : sizes) {
    SCOPED_TRACE(std::to_string(s.cols) + "x" + std::to_string(s.rows));
    Sandbox sb;
    Term t(sb.run({"CVN_PM_CHECK=0"}));
    ASSERT_TRUE(t.waitFor(kWelcome));
    t.resize(s.rows, s.cols);
    ASSERT_TRUE(t.waitFor("The terminal is " + std::to_string(s.cols) + "x" + std::to_string(s.rows)));
    EXPECT_FALSE(t.contains("┌")) << t.dump();
    EXPECT_TRUE(t.contains("64x20")) << t.dump();
    // Enter would press Next, unseen.
    t.send(term::kEnter);
    t.resize(24, 80);
    ASSERT_TRUE(t.waitFor(kWelcome));
    EXPECT_FALSE(t.contains("The terminal is"));
    EXPECT_TRUE(centred(t, "Corvane Tools Installer"));
    EXPECT_FALSE(t.contains(kConfirmInstall)) << t.dump();
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor(kConfirmInstall));
    t.escape();
    ASSERT_TRUE(t.waitFor(kSure));
    t.escape();
    EXPECT_EQ(t.waitExit().code, 0);
    std::string log = sb.log();
    EXPECT_NE(log.find("The terminal is " + std::to_string(s.cols) + "x" + std::to_string(s.rows) +
                       ", smaller than the 64x20 that the screen needs.\n"),
              std::string::npos)
        << log;
  }
}

}  // namespace

}  // namespace flow_resize_test
