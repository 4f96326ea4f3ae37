// The package's SELinux and disk-space scripts on their own: their exit
// statuses and explanations, and that shellcheck finds nothing in them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

const char *const kScripts[] = {"check_selinux.sh", "check_disk_space.sh"};

std::string script(const Sandbox &sb, const std::string &name) {
  return sb.package + "/installer/" + name;
}

}  // namespace

TEST(PackageScripts, PosixShShellcheckCleanExecutable) {
  Sandbox sb;
  for (const char *name : kScripts) {
    SCOPED_TRACE(name);
    std::string src = source_dir() + "/sample-package/installer/" + name;
    EXPECT_EQ(Sandbox::read(src).rfind("#!/bin/sh\n", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(src.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    if (!fs::exists("/usr/bin/shellcheck")) continue;
    Sandbox::Output o = sb.exec({"/usr/bin/shellcheck", "-s", "sh", src});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
  }
}

TEST(SelinuxScript, Statuses) {
  struct Case {
    const char *file, *mode;  // the mode file under the root; null: none
    int status;
  } cases[] = {
      {nullptr, nullptr, 0},
      {"/sys/fs/selinux/enforce", "0", 0},
      {"/sys/fs/selinux/enforce", "1", 1},
      {"/selinux/enforce", "1", 1},
      {"/sys/fs/selinux/enforce", "garbage", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file ? std::string(c.file) + " " + c.mode : "no selinuxfs");
    Sandbox sb;
    if (c.file) Sandbox::write(sb.sysroot + c.file, c.mode);
    Sandbox::Output o = sb.exec({script(sb, "check_selinux.sh")});
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    EXPECT_FALSE(o.out.empty());
  }
}

TEST(DiskSpaceScript, Statuses) {
  Sandbox sb;
  const std::string dsk = script(sb, "check_disk_space.sh");
  auto run = [&](const std::vector<std::string> &env) { return sb.exec({dsk}, env); };

  // The default directories, none of which exists in the sandbox: each
  // counts for the root, so the three needs add up there.
  Sandbox::Output o = run({"CVN_DISK_NEED_KB=1"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out, "");

  o = run({"CVN_DISK_NEED_KB=9000000000000"});
  EXPECT_EQ(o.status, 2) << o.err;
  static const std::regex line(
      "There is not enough space on the file system (.+): ([0-9]+) KiB free, ([0-9]+) KiB "
      "needed\\.\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(o.out, m, line)) << o.out;
  EXPECT_EQ(sb.sysroot.rfind(m[1].str(), 0), 0u) << m[1];
  EXPECT_EQ(m[3].str(), "27000000000000");
  const long long free_kb = std::stoll(m[2].str());
  ASSERT_GT(free_kb, 10);

  // Needs on one file system add up: 0.6 of the free space fits once, not twice.
  const std::string need = "CVN_DISK_NEED_KB=" + std::to_string(free_kb * 6 / 10);
  fs::create_directories(sb.sysroot + "/usr/lib/with space");
  EXPECT_EQ(run({need, "CVN_DISK_DIRS=/usr/lib/with space"}).status, 0);
  o = run({need, "CVN_DISK_DIRS=/usr/lib/with space:/var/log"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.out.find(std::to_string(free_kb * 6 / 10 * 2) + " KiB needed."), std::string::npos)
      << o.out;

  // What it cannot tell.
  EXPECT_EQ(run({"CVN_DISK_NEED_KB=12x"}).status, 1);
  EXPECT_EQ(run({"CVN_DISK_NEED_KB=1", "CVN_DISK_DIRS=::"}).status, 1);
}

// Without the test root the script looks at the machine's own file systems
// (it only reads them).
TEST(DiskSpaceScript, WorksOnTheRealSystem) {
  std::string cmd = "env -u CVN_TEST_SYSROOT CVN_DISK_NEED_KB=1 '" + source_dir() +
                    "/sample-package/installer/check_disk_space.sh' >/dev/null";
  EXPECT_EQ(system(cmd.c_str()), 0);
}
