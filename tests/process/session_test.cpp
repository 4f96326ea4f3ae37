// A runner's command leads a session of its own, whose process group is
// its own too: it has no controlling terminal (nothing it opens as /dev/tty
// is the installer's), and the group that a cancel ends is still the one
// the command started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "process.h"

namespace process_session_test {

TEST(CommandSession, IsTheCommandsOwn) {
  char *out = nullptr;
  // The shell's pid, then its process group and session from /proc.
  ASSERT_EQ(execCmd2("echo $$ $(cut -d' ' -f5,6 /proc/$$/stat)", &out), 0);
  ASSERT_NE(out, nullptr);
  std::istringstream words(out);
  long pid = 0, group = 0, session = 0;
  words >> pid >> group >> session;
  free(out);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(group, pid);
  EXPECT_EQ(session, pid);
  EXPECT_NE(session, static_cast<long>(getsid(0)));
}

}  // namespace process_session_test
