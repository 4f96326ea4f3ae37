// The step progress window on a terminal, alone and driven by the
// percent-reporting runner over one or several commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bars.h"
#include "sandbox.h"
#include "term.h"

namespace progress_step_window_test {

namespace fs = std::filesystem;
using term::Term;

namespace {

// Where the step window titled `title` stands: its top border row and its
// left border column, or {-1, -1}.
std::pair<int, int> stepWindow(Term &t, const std::string &title) {
  auto [r, c] = t.find(title);
  if (r < 0) return {-1, -1};
  return {r, bars::column(t, r, "┌")};
}

// The bar of the step window at (r, c): the window's middle inside row,
// 48 cells from its second inside column.
int stepBar(Term &t, std::pair<int, int> window) {
  return bars::filled(t, window.first + 2, window.second + 2, 48);
}

}  // namespace

TEST(StepWindow, BarFillsInProportionToTheRange) {
  Sandbox sb;
  Term t(sb.kitRun({"prep", "start", "12", "quarter", "update", "3", "key", "update", "12", "key",
                    "stop", "key", "start", "100", "installing", "key", "update", "50", "key",
                    "stop", "key"}));
  ASSERT_TRUE(t.waitFor("quarter"));
  auto w = stepWindow(t, "quarter");
  // A 50 x 3 window: borders 51 columns apart, the bottom border 4 rows down.
  EXPECT_EQ(t.cells(w.first, w.second + 51, 1), "┐") << t.dump();
  EXPECT_EQ(t.cells(w.first + 4, w.second, 1), "└") << t.dump();
  EXPECT_EQ(stepBar(t, w), 12) << "3 of 12 is a quarter of 48 cells\n" << t.dump();

  t.send("k");
  ASSERT_TRUE(t.waitUntil([&] { return stepBar(t, w) == 48; }, "the bar full at 12 of 12"));
  t.send("k");
  ASSERT_TRUE(t.waitGone("quarter"));
  EXPECT_FALSE(t.contains("┌")) << t.dump();

  t.send("k");
  ASSERT_TRUE(t.waitFor("installing"));
  w = stepWindow(t, "installing");
  EXPECT_EQ(stepBar(t, w), 0) << "a new bar stands at 0\n" << t.dump();
  t.send("k");
  ASSERT_TRUE(t.waitUntil([&] { return stepBar(t, w) == 24; }, "50 of 100 fills half the bar"));
  t.send("k");
  ASSERT_TRUE(t.waitGone("installing"));
  t.send("k");
  EXPECT_TRUE(t.waitExit().ended);
}

TEST(StepWindow, UpdateAndStopWithoutAWindowChangeNothing) {
  Sandbox sb;
  Term t(sb.kitRun({"prep", "update", "50", "stop", "under", "Beneath", "start", "100",
                    "installing", "stop", "update", "100", "stop", "key"}));
  // A second stop must not remove the window that lay below the step window.
  ASSERT_TRUE(t.waitFor("Beneath"));
  EXPECT_FALSE(t.contains("installing")) << t.dump();
  t.send("k");
  EXPECT_TRUE(t.waitExit().ended);
}

TEST(StepWindow, TextFallbackPrintsTheTitleOnce) {
  Sandbox sb;
  auto out = sb.kitText({"prep", "start", "100", "installing", "update", "50",
                      "stop", "update", "60", "stop"});
  EXPECT_EQ(out.out, "installing\n");
  // Without the screen the runner makes no window calls at all.
  out = sb.kitText({"exec_steps", "3", "1", "0", "echo '[ 10%] a'", "echo '[ 20%] b'",
                    "echo '[ 30%] c'"});
  EXPECT_EQ(out.out, "");
  EXPECT_NE(sb.kitResult().find("percent2=76\n"), std::string::npos);
}

TEST(StepWindow, OneWindowSpansTheStepsOfAnOperation) {
  Sandbox sb;
  // Each command reports 50% of its own share, says that it runs, and waits
  // to be let go; the last one is ended by a signal.
  auto step = [&](int i, const std::string &end) {
    std::string d = sb.dir + "/";
    return "echo '[ 50%] step " + std::to_string(i) + "'; touch " + d + "s" + std::to_string(i) +
           "; while [ ! -e " + d + "g" + std::to_string(i) + " ]; do sleep 0.02; done" + end;
  };
  Term t(sb.kitRun({"exec_steps", "3", "2", "1", step(0, ""), step(1, ""),
                    step(2, "; kill -TERM $$")}));
  const int expected[3] = {7, 24, 39};  // 16%, 50%, 83% of 48 cells
  std::pair<int, int> w{-1, -1};
  for (int i = 0; i < 3; ++i) {
    std::string started = sb.dir + "/s" + std::to_string(i);
    ASSERT_TRUE(t.waitUntil(
        [&] {
          w = stepWindow(t, "upgrading");
          return fs::exists(started) && w.first >= 0 && stepBar(t, w) == expected[i];
        },
        "step " + std::to_string(i) + " running under the window titled upgrading"));
    Sandbox::write(sb.dir + "/g" + std::to_string(i), "");
  }
  ASSERT_TRUE(t.waitGone("upgrading"));
  t.send("k");
  EXPECT_TRUE(t.waitExit().ended);
  std::string result = sb.kitResult();
  for (const char *line : {"result0=0\n", "result1=0\n", "result2=-1\n", "percent2=83\n"})
    EXPECT_NE(result.find(line), std::string::npos) << line << result;
}

// A command that cannot be started or waited for in the last step leaves
// the window that an earlier step opened as it was; a single step closes
// the window it opened itself.
TEST(StepWindow, AFailureKeepsTheWindowThatAnEarlierStepOpened) {
  struct Case {
    const char *name;
    std::vector<std::string> steps;
    bool window_stays;
  } cases[] = {
      {"the last step cannot start", {"echo '[ 50%] one'", "nostart:echo never"}, true},
      {"the last step cannot be waited for", {"echo '[ 50%] one'", "noreap:exit 5"}, true},
      {"a single step that cannot start", {"nostart:echo never"}, false},
      {"a single step that cannot be waited for", {"noreap:exit 5"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    std::vector<std::string> args = {"exec_steps", std::to_string(c.steps.size()), "2", "1"};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    Term t(sb.kitRun(args));
    // The failure's record is in the log and the screen has settled.
    ASSERT_TRUE(t.waitUntil(
        [&] {
          std::string log = sb.log();
          bool failed = log.find("error in pclose") != std::string::npos ||
                        log.find("Error on popen") != std::string::npos;
          return failed && t.contains("Corvane") && t.contains("upgrading") == c.window_stays;
        },
        "the failing step's end"));
    if (c.window_stays) {
      auto w = stepWindow(t, "upgrading");
      ASSERT_GE(w.first, 0) << t.dump();
      EXPECT_EQ(stepBar(t, w), 12) << "the bar as the first step left it\n" << t.dump();
    } else {
      EXPECT_FALSE(t.contains("upgrading")) << t.dump();
      EXPECT_FALSE(t.contains("┌")) << t.dump();
    }
    t.send("k");
    EXPECT_TRUE(t.waitExit().ended);
  }
}

TEST(StepWindow, NullDisplayUpdatesTheRecordButOpensNoWindow) {
  Sandbox sb;
  std::string d = sb.dir + "/";
  std::string cmd = "echo '[ 50%] half'; touch " + d + "started; while [ ! -e " + d +
                    "go ]; do sleep 0.02; done";
  Term t(sb.kitRun({"exec_with_progress", cmd, "1", "0", "1", "0", "-1", "1"}));
  ASSERT_TRUE(t.waitUntil([&] { return fs::exists(d + "started") && t.contains("Corvane"); },
                          "the command running"));
  EXPECT_FALSE(t.contains("installing")) << t.dump();
  EXPECT_FALSE(t.contains("┌")) << t.dump();
  Sandbox::write(d + "go", "");
  // While the command runs the runner drops every key but Ctrl-C: the key
  // comes once the call has ended.
  ASSERT_TRUE(t.waitUntil([&] { return sb.log().find("exec_with_progress: ") != std::string::npos; },
                          "the command's end"));
  t.send("k");
  ASSERT_TRUE(t.waitExit().ended);
  std::string result = sb.kitResult();
  EXPECT_NE(result.find("percent=50\ntext=half \n"), std::string::npos) << result;
}

}  // namespace progress_step_window_test
