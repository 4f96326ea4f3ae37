// The install script's contract from the installer's side: this build's
// installer runs the package's real install script (pkgscripts/install)
// through a whole life, install, upgrade with a setting the user changed,
// remove, and a module build that fails. The script installs into the
// sandbox's root (CVN_ROOT, its DESTDIR), where the installer finds the
// installed copy's mark; make, depmod and uname are stubs on PATH, as in the
// script's bats suite (tests/package/helpers.bash), copying kbuild's
// "modules" target, depmod's silence and uname -r.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace package_install_road_test {

namespace fs = std::filesystem;
using term::Term;
using namespace runtext;

namespace {

const std::string kRelease = "6.1.0-cvn-amd64";

// The sandbox's package with the real install script, payload and module
// sources in place of the sample script; the stubs in <sandbox>/bin.
void real_package(const Sandbox &sb, bool make_fails = false) {
  const std::string src = source_dir() + "/pkgscripts";
  fs::copy_file(src + "/install", sb.package + "/install", fs::copy_options::overwrite_existing);
  // Its parts, as its "part NAME" lines name them, in installer/.
  std::istringstream driver(Sandbox::read(src + "/install"));
  for (std::string line; std::getline(driver, line);) {
    if (line.rfind("part ", 0) != 0) continue;
    std::string part = line.substr(5, line.find(' ', 5) - 5) + ".sh";
    fs::copy_file(src + "/" + part, sb.package + "/installer/" + part);
  }
  fs::copy(src + "/payload", sb.package + "/payload", fs::copy_options::recursive);
  fs::copy(src + "/modules", sb.package + "/modules", fs::copy_options::recursive);
  Sandbox::write(sb.package + "/VERSION", CVN_TEST_VERSION "\n");
  fs::create_directories(sb.sysroot + "/lib/modules/" + kRelease + "/build");
  // A build tree is one with a Makefile (or include/), as pm.sh checks.
  Sandbox::write(sb.sysroot + "/lib/modules/" + kRelease + "/build/Makefile", "");
  Sandbox::write(sb.dir + "/bin/uname", "#!/bin/sh\necho " + kRelease + "\n", 0755);
  Sandbox::write(sb.dir + "/bin/depmod", "#!/bin/sh\necho \"depmod $*\" >>\"" + sb.dir + "/calls\"\n",
                 0755);
  Sandbox::write(sb.dir + "/bin/make",
                 make_fails ? "#!/bin/sh\n"
                              "echo 'corvane_tools.c:21:9: error: expected expression' >&2\n"
                              "exit 2\n"
                            : "#!/bin/sh\n"
                              "for a; do case $a in M=*) m=${a#M=} ;; esac; done\n"
                              "echo \"  LD [M]  $m/corvane_tools.ko\"\n"
                              "echo module >\"$m/corvane_tools.ko\"\n",
                 0755);
}

std::vector<std::string> env_of(const Sandbox &sb) {
  return {"CVN_PM_CHECK=0", "CVN_ROOT=" + sb.sysroot, "PATH=" + sb.dir + "/bin:/usr/bin:/bin"};
}

// One run of the installer: each step waits for its text and presses its
// keys; the run ends on the screen with the last text, left with F12.
void run(const Sandbox &sb, const std::vector<std::pair<std::string, std::string>> &steps,
         const std::string &last, int code) {
  Term t(sb.run(env_of(sb)));
  for (const auto &[wait, keys] : steps) {
    ASSERT_TRUE(t.waitFor(wait)) << wait;
    t.send(keys);
  }
  ASSERT_TRUE(t.waitFor(last, 20000)) << last;
  t.send(term::kF12);
  EXPECT_EQ(t.waitExit().code, code);
}

bool logged(const Sandbox &sb, const std::string &text) {
  return sb.log().find(text) != std::string::npos;
}

TEST(InstallScriptRoad, InstallUpgradeRemove) {
  Sandbox sb;
  real_package(sb);
  const std::string conf = sb.sysroot + "/etc/corvane-tools/tools.conf";
  const std::string ko = sb.sysroot + "/lib/modules/" + kRelease + "/extra/corvane_tools.ko";

  run(sb, {{kWelcome, term::kEnter}, {kConfirmInstall, term::kEnter}}, kFinished, 0);
  EXPECT_TRUE(logged(sb, "install: Corvane Tools " CVN_TEST_VERSION " is installed\n"));
  EXPECT_TRUE(logged(sb, "execCmd: ./install --install [0]\n"));
  EXPECT_EQ(Sandbox::read(sb.marker()), Sandbox::read(sb.package + "/install"));
  EXPECT_TRUE(fs::is_regular_file(ko));
  EXPECT_EQ(Sandbox::read(conf), Sandbox::read(sb.package + "/payload/etc/corvane-tools/tools.conf"));

  // The user's own setting survives the upgrade; the new one lies beside it.
  Sandbox::write(conf, Sandbox::read(conf) + "log_level=debug\n");
  run(sb,
      {{kWelcome, term::kEnter},
       {"Please select action to perform:", term::kEnter},
       {"Do you want to proceed to upgrading?", term::kEnter}},
      "Corvane Tools Updating Completed", 0);
  EXPECT_TRUE(logged(sb, "keeping /etc/corvane-tools/tools.conf, which was changed; the new "
                         "settings are in /etc/corvane-tools/tools.conf.new\n"))
      << sb.log();
  EXPECT_NE(Sandbox::read(conf).find("log_level=debug"), std::string::npos);
  EXPECT_TRUE(fs::exists(conf + ".new"));

  run(sb,
      {{kWelcome, term::kEnter},
       {"Please select action to perform:", term::kDown + term::kEnter},
       {"Do you want to proceed to removing?", term::kEnter}},
      "You have successfully removed Corvane Tools for Linux.", 0);
  EXPECT_TRUE(logged(sb, "execCmd: " + sb.marker() + " --remove [0]\n")) << sb.log();
  EXPECT_TRUE(logged(sb, "keeping /etc/corvane-tools/tools.conf: it was changed since it was "
                         "installed\n"));
  EXPECT_FALSE(fs::exists(sb.marker()));
  EXPECT_FALSE(fs::exists(ko));
  EXPECT_FALSE(fs::exists(conf + ".new"));
  EXPECT_NE(Sandbox::read(conf).find("log_level=debug"), std::string::npos);
  EXPECT_EQ(Sandbox::read(sb.dir + "/calls"),
            "depmod -b " + sb.sysroot + " -a " + kRelease + "\n" +  //
                "depmod -b " + sb.sysroot + " -a " + kRelease + "\n" +
                "depmod -b " + sb.sysroot + " -a " + kRelease + "\n");
}

TEST(InstallScriptRoad, AFailedModuleBuildIsTheInstallersErrorWithTheCompilersOutputInTheLog) {
  Sandbox sb;
  real_package(sb, true);
  run(sb, {{kWelcome, term::kEnter}, {kConfirmInstall, term::kEnter}}, kInstallError, 1);
  EXPECT_TRUE(logged(sb, "corvane_tools.c:21:9: error: expected expression\n")) << sb.log();
  EXPECT_TRUE(logged(sb, "building the kernel module corvane_tools for Linux " + kRelease +
                             " failed (the compiler's output is above)\n"));
  EXPECT_TRUE(logged(sb, "execCmd: ./install --install [1]\n"));
  EXPECT_FALSE(fs::exists(sb.marker()));
  EXPECT_FALSE(fs::exists(sb.sysroot + "/etc/corvane-tools"));
}

// Every path under the sandbox's root but the run's own log and lock.
std::vector<std::string> tree(const Sandbox &sb) {
  std::vector<std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(sb.sysroot)) {
    std::string p = e.path().string().substr(sb.sysroot.size());
    if (p.rfind("/var/log", 0) == 0 || p.rfind("/run", 0) == 0) continue;
    out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Ctrl-C and Yes while the script is in its transaction (depmod, after the
// files are placed, waits on its first call): the installer's SIGTERM to the
// script's group rolls the install back before the grace period ends.
TEST(InstallScriptRoad, CtrlCWithYesWhileTheScriptPlacesItsFilesRollsItBack) {
  Sandbox sb;
  real_package(sb);
  Sandbox::write(sb.dir + "/bin/depmod",
                 "#!/bin/sh\n"
                 "echo \"depmod $*\" >>\"" + sb.dir + "/calls\"\n"
                 "[ -e \"" + sb.dir + "/depmod-waited\" ] && exit 0\n"
                 "touch \"" + sb.dir + "/depmod-waited\"\n"
                 "sleep 30\n",
                 0755);
  const std::vector<std::string> before = tree(sb);
  Term t(sb.run(env_of(sb)));
  for (const std::string &wait : {kWelcome, kConfirmInstall}) {
    ASSERT_TRUE(t.waitFor(wait)) << wait;
    t.send(term::kEnter);
  }
  for (int i = 0; i < 1000 && !fs::exists(sb.dir + "/depmod-waited"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(sb.dir + "/depmod-waited")) << t.dump();
  ASSERT_TRUE(fs::exists(sb.sysroot + "/etc/corvane-tools/tools.conf"));
  t.send("\x03");
  ASSERT_TRUE(t.waitFor(kSure, 5000));
  t.send(term::kShiftTab + term::kEnter);  // Yes
  term::Exit e = t.waitExit(10000);
  ASSERT_TRUE(e.ended) << t.dump();
  // Rolled back within the grace period (the runner reads no more of the
  // script's output once it cancelled it): the root as before.
  EXPECT_FALSE(logged(sb, "SIGKILL")) << sb.log();
  EXPECT_EQ(tree(sb), before);
}

}  // namespace

}  // namespace package_install_road_test
