// A command's standard error while the full screen is open: it reaches the
// log in stamped records of its own beside those of the output, each stream
// whole and in its order, never as raw text between records and never
// through the installer's own standard error; what the capturing runner
// returns is the standard output alone. The screen is stood in for by the
// leave hooks' answer, which is all that the runners ask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "leave.h"
#include "logfile.h"
#include "process.h"
#include "progress.h"
#include "sandbox.h"

namespace process_error_output_test {

namespace {

int screen_is_up(void) { return 1; }

class ErrorOutput : public LogFileTest {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    saved_hooks_ = leave_hooks();
    LeaveHooks up = saved_hooks_;
    up.screen_up = screen_is_up;
    set_leave_hooks(up);
    // The installer's standard error, as the screen leaves it, into a file
    // of the test's: nothing of the command may reach it.
    // (Kept from the commands: a child left behind would hold ctest's pipe.)
    saved_stderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    int fd = open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  void TearDown() override {
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stderr_);
    set_leave_hooks(saved_hooks_);
    LogFileTest::TearDown();
  }

  // The whole log as records: nothing before the first stamp.
  std::vector<std::string> stamped_records() {
    std::string text = Sandbox::read(file_);
    std::vector<std::string> log = records();
    EXPECT_TRUE(!log.empty() && text.size() > 26 && text[10] == 'T' && text.compare(24, 2, ": ") == 0)
        << text.substr(0, 80);
    return log;
  }

  LeaveHooks saved_hooks_{};
  int saved_stderr_ = -1;
  std::string stderr_file_ = dir_ + "/installer-stderr";
};

std::string lines(const char *name, int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::string(name) + std::to_string(i) + "\n";
  return s;
}

TEST_F(ErrorOutput, EachStreamInRecordsOfItsOwnAndTheCaptureHoldsTheOutputAlone) {
  const std::string big(10000000, 'e');
  struct Case {
    const char *name;
    std::string cmd;
    std::string out, err;  // what each stream wrote
  } cases[] = {
      {"interleaved lines", "for i in $(seq 300); do echo out$i; echo err$i >&2; done",
       lines("out", 300), lines("err", 300)},
      {"a line of 10 MB on standard error",
       "echo before; head -c 10000000 /dev/zero | tr '\\0' e >&2; echo after", "before\nafter\n",
       big},
      {"error output after the output has closed", "echo out1; exec >&-; sleep 0.2; echo err1 >&2",
       "out1\n", "err1\n"},
      {"a child that keeps both pipes open is not waited for", "sleep 5 & echo out1; echo err1 >&2",
       "out1\n", "err1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(file_.c_str());
    char *out = nullptr;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(execCmd2(c.cmd.c_str(), &out), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out, c.out);
    free(out);

    std::vector<std::string> log = stamped_records();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "execCmd: " + c.cmd + " [0]\n");
    log.pop_back();
    // A record holds one stream's bytes: the output's lines, or the error
    // output's.
    std::string out_log, err_log;
    for (const std::string &r : log) {
      bool is_out = r.rfind("out", 0) == 0 || r.rfind("before", 0) == 0 || r.rfind("after", 0) == 0;
      (is_out ? out_log : err_log) += r;
      EXPECT_EQ(r.find(is_out ? "err" : "out"), std::string::npos) << r.substr(0, 80);
      EXPECT_LE(r.size(), kLogOutputMax);
    }
    EXPECT_EQ(out_log, c.out);
    EXPECT_TRUE(err_log == c.err) << err_log.size() << " bytes of error output, not " << c.err.size();
    EXPECT_EQ(Sandbox::read(stderr_file_), "");
  }
}

// The percent runner logs no output lines, but the error output all the
// same.
TEST_F(ErrorOutput, ThePercentRunnerLogsTheErrorOutputToo) {
  ProgressData rec{};
  rec.steps = 1;
  const char *cmd = "echo '[ 50%] half'; echo 'warning: slow' >&2; echo '[100%] done'";
  EXPECT_EQ(exec_with_progress(cmd, &rec, nullptr, 0), 0);
  EXPECT_EQ(rec.percent, 100);
  std::vector<std::string> want = {"warning: slow\n", "exec_with_progress: " + std::string(cmd) + " 0\n"};
  EXPECT_EQ(stamped_records(), want);
  EXPECT_EQ(Sandbox::read(stderr_file_), "");
}

}  // namespace

}  // namespace process_error_output_test
