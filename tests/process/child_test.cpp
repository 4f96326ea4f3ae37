// A runner's command without a screen: where its output ends when
// something it started keeps the pipe open, that what the pipe held at the
// command's end is still read, that a command which closed its output is
// still waited for, and that its standard input is /dev/null whatever the
// installer's is.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "dialog.h"
#include "logfile.h"
#include "process.h"

namespace process_child_test {

namespace {

using ChildTest = LogFileTest;

// The installer's standard input replaced, for the call, by a pipe that
// holds keys, as a terminal would.
struct KeysOnStdin {
  int saved = dup(STDIN_FILENO);
  explicit KeysOnStdin(const std::string &keys) {
    int fds[2];
    if (pipe(fds) != 0) return;
    if (write(fds[1], keys.data(), keys.size()) < 0) ADD_FAILURE() << "write";
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  }
  ~KeysOnStdin() {
    dup2(saved, STDIN_FILENO);
    close(saved);
  }
};

TEST_F(ChildTest, OutputEndsWithTheCommandAndItsStatusIsCollected) {
  ASSERT_EQ(innewt, 0);
  struct Case {
    const char *name;
    std::string cmd;
    std::string output;  // all that child_read gives
    int code;            // the exit code
    int at_least_ms;     // before child_wait returns
    int at_most_ms;
    int read_after_ms = 0;  // the first read only then: the command has ended by that time
  } cases[] = {
      // (The children left behind keep their error output away from the
      // test's, which ctest reads to its end.)
      {"plain", "printf 'a\\nb'", "a\nb", 0, 0, 1500},
      {"a child holding the output: its later lines are not read",
       "(sleep 3; echo late) 2>/dev/null & printf early; exit 2", "early", 2, 0, 1500},
      {"what the pipe held when the command ended is read in full",
       "sleep 3 2>/dev/null & head -c 60000 /dev/zero | tr '\\0' y", std::string(60000, 'y'), 0, 300, 1500, 300},
      {"a command that closed its output is waited for", "echo closing; exec >&-; sleep 0.3; exit 3",
       "closing\n", 3, 300, 2500},
      {"standard input is /dev/null, not the installer's", "head -c 5; echo \"[$(readlink /proc/$$/fd/0)]\"",
       "[/dev/null]\n", 0, 0, 1500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KeysOnStdin keys("typed");
    auto start = std::chrono::steady_clock::now();
    ChildCommand child;
    ASSERT_TRUE(child_start(&child, c.cmd.c_str()));
    usleep(static_cast<useconds_t>(c.read_after_ms) * 1000);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = child_read(&child, buf, 4095)) != 0;) {
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<size_t>(n));
    }
    int status = child_wait(&child);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, c.output);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    EXPECT_GE(took, std::chrono::milliseconds(c.at_least_ms));
    EXPECT_LT(took, std::chrono::milliseconds(c.at_most_ms));
  }
}

}  // namespace

}  // namespace process_child_test
