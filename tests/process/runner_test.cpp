// The command runner: what reaches the log and the capture, how a command's
// end is decoded, and the progress thread's lifetime.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "process.h"
#include "logfile.h"
#include "sandbox.h"

namespace process_runner_test {

namespace fs = std::filesystem;

namespace {

using RunnerTest = LogFileTest;

// A signal handler without SA_RESTART, as one that a library sets, and a
// timer that interrupts whatever blocks every half millisecond.
struct Interruptions {
  struct sigaction old {};
  Interruptions() {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigaction(SIGALRM, &sa, &old);
    struct itimerval every = {{0, 500}, {0, 500}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~Interruptions() {
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
  }
};

std::string numbers(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::to_string(i) + "\n";
  return s;
}

TEST_F(RunnerTest, OutputStatusAndCaptureForTheEdgeCases) {
  const std::string counted = numbers(200);
  struct Case {
    const char *name;
    std::string cmd;
    const char *initial;  // what *out holds before the call (null: nothing)
    int result;
    std::vector<std::string> log;  // the records, in order
    const char *captured;          // *out afterwards (null: still null)
    bool interrupted = false;      // signals interrupt the runner's waits meanwhile
  } cases[] = {
      {"no output", "true", nullptr, 0, {"execCmd: true [0]\n"}, nullptr},
      {"no output keeps an earlier capture", "true", "earlier", 0, {"execCmd: true [0]\n"}, "earlier"},
      {"an earlier capture is overwritten", "printf abc", "a much longer earlier text", 0,
       {"abc", "execCmd: printf abc [0]\n"}, "abc"},
      {"exit code", "echo out; exit 7", nullptr, 7, {"out\n", "execCmd: echo out; exit 7 [7]\n"}, "out\n"},
      {"a NUL byte ends the captured text, not the logged one", "printf 'ab\\000cd\\033[0m\\n'", nullptr,
       0, {"ab\\x00cd\\x1b[0m\n", "execCmd: printf 'ab\\000cd\\033[0m\\n' [0]\n"}, "ab"},
      {"not found", "./no-such-command 2>/dev/null", nullptr, 127,
       {"execCmd: ./no-such-command 2>/dev/null [127]\n"}, nullptr},
      {"killed by a signal", "kill -9 $$", nullptr, -1, {"command kill -9 $$ got signal 9\n"}, nullptr},
      {"a process group of its own", "set -- $(cat /proc/$$/stat); [ \"$5\" = $$ ] && echo own", nullptr, 0,
       {"own\n", "execCmd: set -- $(cat /proc/$$/stat); [ \"$5\" = $$ ] && echo own [0]\n"}, "own\n"},
      {"a piece without a line end is logged as it comes", "printf a; sleep 0.3; printf b", nullptr, 0,
       {"a", "b", "execCmd: printf a; sleep 0.3; printf b [0]\n"}, "ab"},
      // (Its error output away from the test's: ctest would wait 30 s for
      // the end of that.)
      {"a child that keeps the output open is not waited for", "sleep 30 2>/dev/null & echo started; exit 4",
       nullptr, 4, {"started\n", "execCmd: sleep 30 2>/dev/null & echo started; exit 4 [4]\n"}, "started\n"},
      // Far more than 100 interrupted waits, between good reads: nothing is
      // lost and no read error is logged.
      {"interrupted again and again", "for i in $(seq 200); do echo $i; sleep 0.002; done", nullptr, 0,
       {counted, "execCmd: for i in $(seq 200); do echo $i; sleep 0.002; done [0]\n"}, counted.c_str(),
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    char *out = c.initial != nullptr ? strdup(c.initial) : nullptr;
    auto started = std::chrono::steady_clock::now();
    {
      std::optional<Interruptions> signals;
      if (c.interrupted) signals.emplace();
      EXPECT_EQ(execCmd2(c.cmd.c_str(), &out), c.result);
    }
    // Far below the sleeper's 30 s, and far above what the slowest case
    // takes on two cores busy with the rest of the suite.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    // The interrupted command's many small reads, joined.
    EXPECT_EQ(c.interrupted ? join_output(records()) : records(), c.log);
    if (c.captured == nullptr) {
      EXPECT_EQ(out, nullptr);
    } else {
      EXPECT_NE(out, nullptr);
      if (out != nullptr) {
        EXPECT_STREQ(out, c.captured);
      }
    }
    free(out);
  }
}

// Output that is there at once: records of at most 4095 bytes, cut after
// the last line end they hold.
TEST_F(RunnerTest, OutputIsLoggedInRecordsOfAt4095BytesCutAtLineEnds) {
  std::string line(79, 'l');
  line += '\n';
  struct Case {
    const char *name;
    std::string output;
    std::vector<size_t> records;
  } cases[] = {
      {"4095 bytes without a line end", std::string(4095, 'x'), {4095}},
      {"4096 bytes without a line end", std::string(4096, 'x'), {4095, 1}},
      {"10000 bytes without a line end", std::string(10000, 'x'), {4095, 4095, 1810}},
      // 51 lines fit in 4095 bytes; the 52nd begins the next record.
      {"125 lines of 80 bytes", [&] {
         std::string s;
         for (int i = 0; i < 125; ++i) s += line;
         return s;
       }(), {4080, 4080, 1840}},
      // A character of UTF-8 is not cut in two.
      {"two-byte characters across the limit", "xx" + [] {
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "\xd0\x96";
         return s;
       }(), {4094, 1908}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    // Written at once, so that the pipe holds it all when the runner reads.
    std::string file = dir_ + "/bytes";
    Sandbox::write(file, c.output);
    std::string cmd = "cat " + file;
    char *out = nullptr;
    EXPECT_EQ(execCmd2(cmd.c_str(), &out), 0);
    std::vector<std::string> log = records();
    ASSERT_EQ(log.size(), c.records.size() + 1);
    std::string joined;
    for (size_t i = 0; i < c.records.size(); ++i) {
      EXPECT_EQ(log[i].size(), c.records[i]) << i;
      joined += log[i];
    }
    EXPECT_EQ(joined, c.output);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out, c.output);
    free(out);
  }
}

// Output as a command writes it over time: a line written in pieces is one
// record, a byte at a time makes no record per byte, and what has no line
// end yet still reaches the log while the command runs.
TEST_F(RunnerTest, RecordsAreWholeLinesAndComeWithinATenthOfASecond) {
  const std::string log_file = file_;
  struct Case {
    const char *name;
    std::string cmd;
    std::vector<std::string> log;  // empty: only the checks below
    // The records must be whole lines holding the log's bytes, but how the
    // lines fall into them depends on how fast the runner reads: a slow one
    // finds both lines at once.
    bool linesMayJoin = false;
  } cases[] = {
      {"a line in pieces",
       "perl -e '$|=1; print \"one\\ntw\"; select(undef,undef,undef,0.02); print \"o\\n\"'",
       {"one\n", "two\n"}, true},
      // The command reads the log while its line is still open.
      {"a piece without a line end, while the command runs",
       "printf partial; sleep 0.4; grep -c partial " + log_file,
       {"partial", "1\n"}},
      {"200 lines a byte at a time",
       "perl -e '$|=1; for my $n (1..200) { print $_ for split //, \"line $n of the output\\n\" }'",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    EXPECT_EQ(execCmd(c.cmd.c_str()), 0);
    std::vector<std::string> log = records();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "execCmd: " + c.cmd + " [0]\n");
    log.pop_back();
    if (c.linesMayJoin) {
      std::string joined, want;
      for (const std::string &r : c.log) want += r;
      for (const std::string &r : log) {
        EXPECT_EQ(r.back(), '\n') << r;
        joined += r;
      }
      EXPECT_EQ(joined, want);
      continue;
    }
    if (!c.log.empty()) {
      EXPECT_EQ(log, c.log);
      continue;
    }
    std::string joined, want;
    for (int n = 1; n <= 200; ++n) want += "line " + std::to_string(n) + " of the output\n";
    for (const std::string &r : log) {
      EXPECT_EQ(r.back(), '\n') << r;
      joined += r;
    }
    EXPECT_EQ(joined, want);
    EXPECT_LE(log.size(), 200u);
  }
}

std::atomic<int> thread_saw_running{-1};
std::atomic<bool> thread_ran{false};
char thread_message[4096];

void *watch(void *arg) {
  ProgressArg *p = static_cast<ProgressArg *>(arg);
  thread_ran = true;
  thread_saw_running = p->running.load();
  snprintf(thread_message, sizeof thread_message, "%s", p->message);
  while (p->running.load() != 0) usleep(1000);
  return nullptr;
}

TEST_F(RunnerTest, TheProgressThreadRunsWhileTheOutputLastsAndIsJoined) {
  thread_ran = false;
  EXPECT_EQ(execCmd3("sleep 0.2; echo done", nullptr, watch, nullptr), 0);
  EXPECT_TRUE(thread_ran);
  EXPECT_EQ(thread_saw_running, 1);
  EXPECT_STREQ(thread_message, "Please wait while downloading is in progress");
  std::string own(5000, 'm');
  EXPECT_EQ(execCmd3("true", nullptr, watch, own.c_str()), 0);
  EXPECT_EQ(strlen(thread_message), 4095u);  // the record's message is cut to 4095
}

// The kit's exit and stop handlers write the records that the main thread
// gathers, so they must never run on the progress thread: it blocks every
// signal whose default ends the process, and SIGTSTP; the caller's own
// mask is left as it was.
sigset_t thread_mask;

void *keep_mask(void *arg) {
  pthread_sigmask(SIG_BLOCK, nullptr, &thread_mask);
  return watch(arg);
}

TEST_F(RunnerTest, TheProgressThreadBlocksTheSignalsThatEndOrStopTheRun) {
  sigset_t before, after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  sigemptyset(&thread_mask);
  EXPECT_EQ(execCmd3("true", nullptr, keep_mask, nullptr), 0);
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  const int blocked[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM,
                         SIGPIPE, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF, SIGTSTP};
  for (int sig : blocked) {
    SCOPED_TRACE(strsignal(sig));
    EXPECT_EQ(sigismember(&thread_mask, sig), 1);
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig));
  }
  // What the crash handler and the screen's own need stays open.
  for (int sig : {SIGSEGV, SIGWINCH, SIGCONT}) EXPECT_EQ(sigismember(&thread_mask, sig), 0) << sig;
}

TEST_F(RunnerTest, AThreadThatCannotStartIsLoggedAndTheCommandRunsOn) {
  pthread_attr_t huge, saved;
  pthread_getattr_default_np(&saved);
  pthread_attr_init(&huge);
  pthread_attr_setstacksize(&huge, static_cast<size_t>(1) << 46);  // no such memory
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  thread_ran = false;
  int r = execCmd3("echo still runs", nullptr, watch, nullptr);
  pthread_setattr_default_np(&saved);
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(thread_ran);
  std::vector<std::string> log = records();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].rfind("can't start thread: ", 0), 0u) << log[0];
  EXPECT_EQ(log[1], "still runs\n");
  EXPECT_EQ(log[2], "execCmd: echo still runs [0]\n");
}

}  // namespace

}  // namespace process_runner_test
