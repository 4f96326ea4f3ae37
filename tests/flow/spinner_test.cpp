// The spinner of the prerequisite download: a turning bar at five frames a
// second in a status window drawn from the runner's progress thread, gone
// before the next screen, and no thread work at all without the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "dialog.h"
#include "flow.h"
#include "process.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace flow_spinner_test {

using term::Term;

namespace {

const std::string kWaiting = "Please wait while downloading is in progress ";

TEST(Spinner, TurnsFiveTimesASecondAndIsGoneBeforeTheNextScreen) {
  Sandbox sb;
  Term t(sb.run({"CVN_PM_DOWNLOAD=0", "CVN_PM_DELAY=3"}));
  ASSERT_TRUE(runtext::to_the_download(t));
  ASSERT_TRUE(t.waitFor(kWaiting));
  std::string frames;
  auto start = std::chrono::steady_clock::now();
  auto first = start, lastChange = start;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2200)) {
    auto at = t.find(kWaiting);
    if (at.first >= 0) {
      std::string c = t.cells(at.first, at.second + static_cast<int>(kWaiting.size()), 1);
      if (frames.empty() || c[0] != frames.back()) {
        if (frames.empty()) first = std::chrono::steady_clock::now();
        lastChange = std::chrono::steady_clock::now();
        frames += c[0];
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  ASSERT_GE(frames.size(), 6u) << frames;
  const std::string cycle = "/-\\|";
  for (size_t i = 1; i < frames.size(); ++i) {
    size_t a = cycle.find(frames[i - 1]), b = cycle.find(frames[i]);
    ASSERT_NE(a, std::string::npos) << frames;
    EXPECT_EQ(b, (a + 1) % 4) << "frames seen: " << frames;
  }
  double seconds = std::chrono::duration<double>(lastChange - first).count();
  double rate = static_cast<double>(frames.size() - 1) / seconds;
  EXPECT_GT(rate, 4.0) << frames << " in " << seconds << " s";
  EXPECT_LT(rate, 5.6) << frames << " in " << seconds << " s";

  ASSERT_TRUE(t.waitFor("Corvane Tools Installation Completed", 10000));
  EXPECT_FALSE(t.contains("Please wait while downloading")) << t.dump();
  t.send(term::kF12);
  EXPECT_EQ(t.waitExit().code, 0);
}

TEST(Spinner, WithoutTheScreenTheThreadEndsAtOnce) {
  ASSERT_EQ(innewt, 0);
  ProgressArg arg;
  arg.running.store(1);  // the runner would still be reading
  snprintf(arg.message, sizeof arg.message, "%s", "downloading");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(progress_func(&arg), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace

}  // namespace flow_spinner_test
