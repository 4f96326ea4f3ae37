// Mount points of this machine's own mounts, found from a path's text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "probes.h"
#include "process.h"

namespace {

std::string mpoint(const char *path) {
  char *p = get_cd_mpoint(path);
  std::string s = p ? p : "(null)";
  free(p);
  return s;
}

}  // namespace

TEST(MountPoint, OnThisMachinesMounts) {
  if (check_directory("/proc/self") != 0 || check_directory("/dev/shm") != 0)
    GTEST_SKIP() << "needs /proc and /dev/shm";
  char shm_file[] = "/dev/shm/cvnmpXXXXXX";
  int fd = mkstemp(shm_file);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/proc/self/status", "/proc"},
      {"/proc", "/proc"},
      {"/proc/", "/proc"},
      {shm_file, "/dev/shm"},
      {"/dev/shm", "/dev/shm"},
      {"/dev/shm/", "/dev/shm"},
      {"/", "(null)"},
      {"/etc/passwd", "(null)"},
      {"./", "(null)"},
      {".", "(null)"},
      {"/proc/cvn-not-there", "(null)"},
  };
  for (const Case &c : cases) EXPECT_EQ(mpoint(c.path.c_str()), c.want) << c.path;
  unlink(shm_file);
}
