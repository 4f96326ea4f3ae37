// The percent-reporting runner without a screen: progress lines read from a
// real command's output, the fixed-size output copy, and how the command's
// end (or its failure to start or to be reaped) is reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "dialog.h"
#include "process.h"
#include "progress.h"
#include "sandbox.h"

namespace progress_percent_runner_test {

namespace {

// A sandbox for the files that the commands print and for the log.
class PercentRunner : public testing::Test {
 protected:
  void SetUp() override {
    log_ = sb_.logFile();
    log_path = log_.c_str();
    ASSERT_EQ(innewt, 0);
  }
  void TearDown() override { log_path = nullptr; }

  // A command that writes exactly these bytes.
  std::string printing(const std::string &bytes) {
    std::string file = sb_.dir + "/out" + std::to_string(files_++);
    Sandbox::write(file, bytes);
    return "cat " + shell_quote(file);
  }

  Sandbox sb_;
  std::string log_;
  int files_ = 0;
};

ProgressData record(int steps, int step) {
  ProgressData rec{};
  snprintf(rec.text, sizeof rec.text, "untouched");
  rec.percent = -1;
  rec.steps = steps;
  rec.step = step;
  rec.action = ACTION_INSTALL;
  rec.display = &rec;  // a window is allowed; without a screen none opens
  return rec;
}

TEST_F(PercentRunner, ProgressLinesGiveThePercentAndTheText) {
  const std::string longLine = "[ 10%] " + std::string(4088, 'a');  // one full read
  struct Case {
    const char *what;
    std::string output;
    int steps, step;
    int percent;
    std::string text;
  } cases[] = {
      {"single step", "[ 42%] Copying files\n", 1, 0, 42, "Copying files "},
      {"step 2 of 4", "[ 42%] Copying files\n", 4, 2, 60, "Copying files "},
      {"100 in the last of 3", "[100%] Done\n", 3, 2, 100, "Done "},
      {"letters read as 0", "[abc%] Letters\n", 1, 0, 0, "Letters "},
      {"letters in step 1 of 4", "[abc%] Letters\n", 4, 1, 25, "Letters "},
      {"leading 0 is octal", "[010%] Octal\n", 1, 0, 8, "Octal "},
      {"octal stops at 8", "[ 08%] Eight\n", 1, 0, 0, "Eight "},
      {"hexadecimal after 0x", "[0xA%] Hex\n", 1, 0, 10, "Hex "},
      {"a sign", "[-5%]  Minus\n", 1, 0, -5, "Minus "},
      {"exactly 7 characters", "[ 42%]\n", 1, 0, 42, ""},
      {"8 characters", "[ 42%] x", 1, 0, 42, "x"},
      {"short line", "[7\n", 1, 0, 7, ""},
      {"the latest progress line counts", "[ 10%] a\n[ 20%] b\nnoise\n", 1, 0, 20, "b "},
      {"only other lines", "noise\n [ 50%] indented\n", 1, 0, -1, "untouched"},
      {"a long line's next piece is no progress line", longLine + "aaaa\n", 1, 0, 10,
       std::string(4088, 'a')},
      {"a long line's next piece beginning with [", longLine + "[ 77%] tail\n", 1, 0, 77,
       "tail "},
  };
  for (const Case &c : cases) {
    ProgressData rec = record(c.steps, c.step);
    EXPECT_EQ(exec_with_progress(printing(c.output).c_str(), &rec, nullptr, 0), 0) << c.what;
    EXPECT_EQ(rec.percent, c.percent) << c.what;
    EXPECT_EQ(std::string(rec.text), c.text) << c.what;
  }
}

TEST_F(PercentRunner, OutputCopyWritesExactlyOutLenBytes) {
  const std::string output = "ab\n[ 10%] x\n[ 90%] y\n";  // 21 bytes
  const size_t n = output.size();
  struct Case {
    size_t outLen;
    std::string expected;  // the buffer's first outLen bytes
  } cases[] = {
      {5, "ab\n[ "},                               // cut, no terminator
      {n, output},                                 // filled, no terminator
      {n + 4, output + std::string(4, '\0')},      // terminated, zeros after it
      {1, "a"},
  };
  for (const Case &c : cases) {
    std::vector<char> buf(c.outLen + 3, 'X');
    ProgressData rec = record(1, 0);
    EXPECT_EQ(exec_with_progress(printing(output).c_str(), &rec, buf.data(), c.outLen), 0);
    EXPECT_EQ(std::string(buf.data(), c.outLen), c.expected) << "outLen " << c.outLen;
    EXPECT_EQ(std::string(buf.data() + c.outLen, 3), "XXX") << "written beyond outLen " << c.outLen;
    EXPECT_EQ(rec.percent, 90) << "progress lines beyond the copy still count";
  }

  // No buffer: its size is ignored. No record: only the copy is made.
  ProgressData rec = record(1, 0);
  EXPECT_EQ(exec_with_progress(printing(output).c_str(), &rec, nullptr, 100), 0);
  EXPECT_EQ(rec.percent, 90);
  std::vector<char> buf(n + 1, 'X');
  EXPECT_EQ(exec_with_progress(printing(output).c_str(), nullptr, buf.data(), buf.size()), 0);
  EXPECT_EQ(std::string(buf.data()), output);
}

TEST_F(PercentRunner, EndingsAreReportedAndLogged) {
  ProgressData rec = record(1, 0);
  EXPECT_EQ(exec_with_progress("echo '[ 30%] out'; exit 3", &rec, nullptr, 0), 3);
  EXPECT_EQ(rec.percent, 30);
  EXPECT_EQ(exec_with_progress("echo '[ 40%] out'; kill -TERM $$", &rec, nullptr, 0), -1);
  EXPECT_EQ(rec.percent, 40);
  EXPECT_EQ(exec_with_progress("exit 0", nullptr, nullptr, 0), 0);
  // A child that keeps the output open: the command's own end counts. (Its
  // error output away from the test's, which ctest reads to its end.)
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(exec_with_progress("sleep 5 2>/dev/null & echo '[ 60%] on'; exit 2", &rec, nullptr, 0), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(rec.percent, 60);

  // Children reaped behind the runner's back: waiting for the command fails.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &old);
  int reaped = exec_with_progress("exit 5", &rec, nullptr, 0);
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(reaped, -1);

  // One descriptor left: the pipe cannot be made, the log file still opens.
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  struct rlimit saved {};
  getrlimit(RLIMIT_NOFILE, &saved);
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  int unstarted = exec_with_progress("echo never", &rec, nullptr, 0);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(unstarted, -1);

  std::vector<std::string> expected = {
      "exec_with_progress: echo '[ 30%] out'; exit 3 3\n",
      "command echo '[ 40%] out'; kill -TERM $$ got signal 15\n",
      "exec_with_progress: exit 0 0\n",
      "exec_with_progress: sleep 5 2>/dev/null & echo '[ 60%] on'; exit 2 2\n",
      "error in pclose(exit 5)\n",
      "Error on popen(echo never)\n",
  };
  EXPECT_EQ(sb_.logMessages(), expected);
}

}  // namespace

}  // namespace progress_percent_runner_test
