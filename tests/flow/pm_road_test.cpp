// The whole download road with the tools package's real package-manager
// script: the installer runs it against stub package managers on a PATH of
// their own (so no real manager can ever be reached) and a fake root for its
// lock files and kernel headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace flow_pm_road_test {

namespace fs = std::filesystem;
using term::Term;

namespace {

const std::string kRelease = "6.1.0-18-amd64";

// The sandbox's package with pkgscripts/pm.sh (and the walk it sources) in it, and the environment
// that puts apt-get, apt-cache, dpkg and uname stubs first on a PATH that holds only
// the tools the scripts need.
std::vector<std::string> stub_world(const Sandbox &sb, const std::string &locked) {
  fs::copy_file(source_dir() + "/pkgscripts/pm.sh", sb.package + "/installer/pm.sh",
                fs::copy_options::overwrite_existing);
  fs::copy_file(source_dir() + "/pkgscripts/build_tree.sh",
                sb.package + "/installer/build_tree.sh");
  std::string stubs = sb.dir + "/stubs", bin = sb.dir + "/bin", tools = sb.dir + "/tools";
  for (const std::string &d : {stubs, bin, tools, sb.dir + "/pmroot"}) fs::create_directories(d);
  for (const char *n : {"apt-get", "apt-cache", "dpkg", "uname"})
    fs::create_symlink(source_dir() + "/tests/pm/stubs/pm-stub", stubs + "/" + n);
  for (const char *n : {"sh", "env", "cat", "tee", "mktemp", "rm", "ls", "awk", "sort", "tr", "mkdir",
                        "chmod", "cp", "dirname", "head", "cut", "sleep", "timeout", "date",
                        "find", "stat", "readlink"}) {
    for (const char *dir : {"/usr/bin/", "/bin/"}) {
      std::string real = std::string(dir) + n;
      if (fs::exists(real)) {
        fs::create_symlink(real, tools + "/" + n);
        break;
      }
    }
  }
  return {"PATH=" + bin + ":" + stubs + ":" + tools,
          "CVN_PM_ROOT=" + sb.dir + "/pmroot",
          "STUB_LOG=" + sb.dir + "/calls",
          "STUB_BIN=" + bin,
          "STUB_UNAME_R=" + kRelease,
          "STUB_HEADER_PKG=linux-headers-" + kRelease,
          "STUB_HEADERS_AT=linux-headers",
          "STUB_LOCKED=" + locked};
}

bool logged(const std::vector<std::string> &log, const std::string &text) {
  for (const std::string &m : log)
    if (m.find(text) != std::string::npos) return true;
  return false;
}

TEST(PackageManagerScript, InstallsWhatIsMissingThenTheToolsInstall) {
  Sandbox sb;
  Term t(sb.run(stub_world(sb, "")));
  ASSERT_TRUE(runtext::to_the_download(t));
  ASSERT_TRUE(t.waitFor("Corvane Tools Installation Completed", 20000));
  t.send(term::kShiftTab + term::kEnter);
  EXPECT_EQ(t.waitExit().code, 0);
  std::vector<std::string> log = sb.logMessages();
  EXPECT_TRUE(logged(log, "execCmd: ./installer/pm.sh check_guest_tools 2>&1 [7]\n"));
  EXPECT_TRUE(logged(log, "execCmd: ./installer/pm.sh download_guest_tools 2>&1 [0]\n"));
  EXPECT_TRUE(logged(log, "execCmd: ./install --install [0]\n"));
  std::string calls = Sandbox::read(sb.dir + "/calls");
  EXPECT_NE(calls.find("linux-headers-" + kRelease), std::string::npos) << calls;
  EXPECT_NE(calls.find("DEBIAN_FRONTEND=noninteractive"), std::string::npos) << calls;
}

TEST(PackageManagerScript, AHeldLockAsksToRetry) {
  Sandbox sb;
  Term t(sb.run(stub_world(sb, "install")));
  ASSERT_TRUE(runtext::to_the_download(t));
  ASSERT_TRUE(t.waitFor("Another instance of package manager is already running.", 20000));
  t.send(term::kTab + term::kEnter);
  ASSERT_TRUE(t.waitFor("Are you sure you want to cancel?"));
  t.send(term::kShiftTab + term::kEnter);
  EXPECT_EQ(t.waitExit().code, 0);
  EXPECT_TRUE(logged(sb.logMessages(), "execCmd: ./installer/pm.sh download_guest_tools 2>&1 [123]\n"));
}

}  // namespace

}  // namespace flow_pm_road_test
