// KEY=value parameters in configuration files: which lines are the key's,
// what the file keeps, and what a failed rewrite leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "probes.h"
#include "sandbox.h"

namespace probes_param_test {

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// set_param's shell status, run in a child that has dropped to nobody.
int set_param_as_nobody(const std::string &file, const char *key, const char *value) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    _exit(set_param(file.c_str(), key, value) == 0 ? 0 : 1);
  }
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SetParam, WhichLinesAreTheKeys) {
  struct Case {
    const char *what;
    const char *before;  // null: no file
    const char *key, *value, *after;
    // Set by an unprivileged user on a file of theirs that they may write
    // but not read.
    bool write_only = false;
  } cases[] = {
      {"missing file", nullptr, "KEY", "value", "KEY=value\n"},
      {"empty file", "", "KEY", "value", "KEY=value\n"},
      {"blank before =", "KEY =1\n", "KEY", "value", "KEY=value\n"},
      {"tab after the key", "KEY\tsomething\n", "KEY", "value", "KEY=value\n"},
      {"duplicates", "A=1\nKEY=1\nB=2\nKEY=2\n", "KEY", "v", "A=1\nKEY=v\nB=2\nKEY=v\n"},
      {"longer key", "KEYX=1\n", "KEY", "value", "KEYX=1\nKEY=value\n"},
      {"key alone on its line", "KEY\n", "KEY", "value", "KEY\nKEY=value\n"},
      {"blank before the key", " KEY=1\n", "KEY", "value", " KEY=1\nKEY=value\n"},
      {"no final newline, appended", "A=1", "KEY", "value", "A=1\nKEY=value\n"},
      {"no final newline, replaced", "KEY=1", "KEY", "value", "KEY=value\n"},
      {"a dot is no wildcard", "abc=1\n", "a.c", "2", "abc=1\na.c=2\n"},
      {"brackets are plain", "K[1]=0\nK1=0\n", "K[1]", "1", "K[1]=1\nK1=0\n"},
      {"value taken literally", "KEY=1\n", "KEY", "&\\1\\n$HOME`x`'\"%s", "KEY=&\\1\\n$HOME`x`'\"%s\n"},
      {"value appended literally", nullptr, "K", "\\t&$(x)", "K=\\t&$(x)\n"},
      {"write-only file: no break added", "A=1\n", "KEY", "value", "A=1\nKEY=value\n", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir s;
    std::string file = s.path + "/conf";
    if (c.before) Sandbox::write(file, c.before);
    if (c.write_only) {
      ASSERT_EQ(chmod(s.path.c_str(), 0755), 0);
      ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chmod(file.c_str(), 0200), 0);
      EXPECT_EQ(set_param_as_nobody(file, c.key, c.value), 0);
    } else {
      EXPECT_EQ(set_param(file.c_str(), c.key, c.value), 0);
    }
    EXPECT_EQ(Sandbox::read(file), c.after);
    EXPECT_FALSE(fs::exists(file + ".tmp"));
  }
}

TEST(SetParam, RewriteKeepsModeAndOwner) {
  TempDir s;
  std::string file = s.path + "/conf";
  Sandbox::write(file, "KEY=1\nOTHER=2\n", 0640);
  ASSERT_EQ(chown(file.c_str(), 1234, 5678), 0);
  EXPECT_EQ(set_param(file.c_str(), "KEY", "2"), 0);
  EXPECT_EQ(Sandbox::read(file), "KEY=2\nOTHER=2\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
}

// The copy cannot be written (a directory holds its name): the file stays
// as it was, and the shell's status says so.
TEST(SetParam, FailedRewriteLeavesTheFile) {
  TempDir s;
  std::string file = s.path + "/conf";
  Sandbox::write(file, "KEY=1\n", 0600);
  fs::create_directory(file + ".tmp");
  int status = set_param(file.c_str(), "KEY", "2");
  EXPECT_NE(status, 0);
  EXPECT_EQ(Sandbox::read(file), "KEY=1\n");
  EXPECT_EQ(fs::status(file).type(), fs::file_type::regular);
}

}  // namespace probes_param_test
