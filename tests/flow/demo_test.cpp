// The demo, driven end to end: ./dev demo runs the installer against the
// sample package in a sandbox of its own; a second run finds the copy that
// the first one installed.
#include <gtest/gtest.h>

#include <filesystem>

#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace flow_demo_test {

using term::Term;

TEST(Demo, DefaultScenarioFromWelcomeToFinishThenUpgradeOffered) {
  Sandbox sb;  // only for its scratch directory
  std::string box = sb.dir + "/demo";
  term::Options o;
  o.exe = "/bin/bash";
  o.argv = {"/bin/bash", source_dir() + "/dev", "demo", "--no-build"};
  o.env = {"CVN_DEMO_BUILD=" + build_dir(), "CVN_DEMO_BOX=" + box};
  o.cols = 200;  // the closing lines name long paths
  {
    Term t(o);
    ASSERT_TRUE(runtext::to_the_download(t, 20000));
    ASSERT_TRUE(t.waitFor("Please wait while downloading is in progress"));
    ASSERT_TRUE(t.waitFor("Corvane Tools Installation Completed", 20000));
    t.send(term::kShiftTab + term::kEnter);  // Exit
    ASSERT_TRUE(t.waitFor("dev: the installer ended with status 0"));
    EXPECT_TRUE(t.contains(box + "/sysroot/var/log/corvane-tools-install.log")) << t.dump();
    EXPECT_EQ(t.waitExit().code, 0);
  }
  EXPECT_TRUE(std::filesystem::exists(box + "/sysroot/usr/lib/corvane-tools/install"));
  Term again(o);
  ASSERT_TRUE(again.waitFor("Welcome to Corvane Tools Installer!", 20000));
  again.send(term::kEnter);
  ASSERT_TRUE(again.waitFor("Please select action to perform:"));
  EXPECT_TRUE(again.contains("Upgrade"));
  EXPECT_TRUE(again.contains("Remove"));
}

}  // namespace flow_demo_test
