// The system tests' entry point. Before any test runs, the process gives up
// what no road may use and moves into namespaces of its own:
//   - CAP_SYS_BOOT and CAP_SYS_MODULE leave the capability bounding set, so
//     no program that a road starts can reboot the machine or load a kernel
//     module, whatever it calls;
//   - a private mount namespace, so that the roots' overlays, their /proc,
//     /sys and /dev/pts, and the stand-in bound over the console level file
//     exist for this process only and vanish with it;
//   - a pid namespace whose first process runs the tests: a root's /proc
//     shows the road's processes only (pm.sh looks there for the holders of
//     the package database's locks), and the namespace's processes all die
//     with it.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int fail(const char *what) {
  fprintf(stderr, "system tests: %s: %s\n", what, strerror(errno));
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (getuid() != 0) {
    fprintf(stderr, "system tests: they run as root only (./dev system-test)\n");
    return 2;
  }
  for (int cap : {CAP_SYS_BOOT, CAP_SYS_MODULE})
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return fail("dropping a capability");
  if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) return fail("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fail("making the mounts private");
  pid_t child = fork();
  if (child < 0) return fail("fork");
  if (child == 0) {
    // The namespace ends with this process; it ends when its parent (the
    // process that ctest started and may kill) does.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    testing::InitGoogleTest(&argc, argv);
    _exit(RUN_ALL_TESTS());
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return fail("waitpid");
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  fprintf(stderr, "system tests: ended by signal %d\n", WTERMSIG(status));
  return 128 + WTERMSIG(status);
}
