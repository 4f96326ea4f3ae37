// The package root comes from the program's own file, never from argv[0]:
// a name that names no file, or names some other file, must not make the
// caller's directory the package root (whose `install` would run as root).
// When the program's package has gone, or its root cannot be entered, the
// run ends at once with a clear error and runs nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "casename.h"
#include "flatscreen.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace run_package_root_test {

namespace fs = std::filesystem;
using term::Term;
using namespace runtext;

namespace {

enum class Start {
  BareNameOfNoFile,     // argv[0] "cvn-nonesuch", started from a decoy package's installer/
  NameOfAnotherFile,    // argv[0] a decoy package's program file
  PackageRemoved,       // started through a descriptor, the package deleted before
  RootNotEnterable,     // started through a descriptor in a user namespace, the root 0600 and
                        // another user's
};

struct Case {
  const char *name;
  Start start;
  std::string error;  // "" when the run must go on; else its first words
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// An owner that no user namespace of the test maps.
constexpr uid_t kUnmapped = 12345;

// A package beside the real one whose install script only leaves a mark.
std::string decoy(const Sandbox &sb) {
  std::string d = sb.dir + "/decoy";
  Sandbox::write(d + "/install",
                 "#!/bin/sh\ntouch \"$CVN_TEST_SYSROOT/decoy-ran\"\necho decoy install\n", 0755);
  Sandbox::write(d + "/installer/cvnguestinstall", "not the program\n", 0755);
  return d;
}

class PackageRoot : public testing::TestWithParam<Case> {};

TEST_P(PackageRoot, ComesFromTheProgramsOwnFileOrTheRunEndsWithAClearError) {
  const Case &c = GetParam();
  if (c.start == Start::RootNotEnterable && system("unshare --map-root-user true 2>/dev/null") != 0)
    GTEST_SKIP() << "no user namespace here";
  Sandbox sb;
  std::string d = decoy(sb);
  std::string root = fs::canonical(sb.package).string();
  term::Options o = sb.run({"CVN_PM_CHECK=0"});
  int fd = -1;
  switch (c.start) {
    case Start::BareNameOfNoFile:
      o.argv = {"cvn-nonesuch"};
      o.cwd = d + "/installer";
      break;
    case Start::NameOfAnotherFile:
      o.argv = {d + "/installer/cvnguestinstall"};
      o.cwd = d;
      break;
    case Start::PackageRemoved:
    case Start::RootNotEnterable:
      // Executing through a descriptor needs no way into the directories.
      fd = open(sb.program().c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      o.cwd = d;
      if (c.start == Start::PackageRemoved) {
        fs::remove_all(sb.package);
        o.exe = "/proc/self/fd/" + std::to_string(fd);
        o.argv = {sb.program()};
      } else {
        // Root of a user namespace (it passes the root check) has no right
        // to override the modes of a directory whose owner the namespace
        // does not map: without search, it cannot enter.
        ASSERT_EQ(chown(sb.package.c_str(), kUnmapped, kUnmapped), 0);
        fs::permissions(sb.package, fs::perms(0600));
        o.exe = "/usr/bin/unshare";
        o.argv = {o.exe, "--map-root-user", "/proc/self/fd/" + std::to_string(fd)};
      }
      break;
  }
  Term t(o);
  if (fd >= 0) close(fd);

  if (c.error.empty()) {
    ASSERT_TRUE(t.waitFor(kWelcome)) << t.dump();
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor(kConfirmInstall)) << t.dump();
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor(kFinished)) << t.dump();
    t.send(kExitKeys);
    EXPECT_EQ(t.waitExit().code, 0);
    EXPECT_EQ(Sandbox::read(sb.sysroot + "/install-calls"), "./install --install\n");
  } else {
    term::Exit e = t.waitExit();
    ASSERT_TRUE(e.ended) << t.dump();
    EXPECT_EQ(e.code, 1);
    std::string message =
        c.start == Start::PackageRemoved
            ? "The installer cannot find its own package: " + root +
                  "/installer/cvnguestinstall names no file."
            : "The installer cannot enter its package root " + root + ": Permission denied.";
    EXPECT_NE(no_blanks(flat_screen(t)).find(no_blanks(message)), std::string::npos) << t.dump();
    std::vector<std::string> log = sb.logMessages();
    ASSERT_EQ(log.size(), 3u) << sb.log();
    EXPECT_NE(log[0].find("Installer started."), std::string::npos);
    EXPECT_EQ(log[1], "Error: " + message + "\n");
    EXPECT_EQ(log[2], "Exiting with code 1\n");
    EXPECT_FALSE(fs::exists(sb.sysroot + "/install-calls"));
    if (c.start == Start::RootNotEnterable) {
      fs::permissions(sb.package, fs::perms(0755));
      EXPECT_EQ(chown(sb.package.c_str(), 0, 0), 0);
    }
  }
  EXPECT_FALSE(fs::exists(sb.sysroot + "/decoy-ran"));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, PackageRoot,
    testing::Values(Case{"argv0 a bare name of no file", Start::BareNameOfNoFile, ""},
                    Case{"argv0 names another file", Start::NameOfAnotherFile, ""},
                    Case{"the package removed", Start::PackageRemoved, "cannot find"},
                    Case{"the root not enterable", Start::RootNotEnterable, "cannot enter"}),
    CaseName());

}  // namespace

}  // namespace run_package_root_test
