// The fleet road: contrib/ansible's playbook, run with Debian's Ansible
// against two guest roots through Ansible's chroot connection. One guest can
// build the module; the other lacks the kernel's build tree, so its
// installer fails: that host fails, the other does not, and both logs are
// fetched beside the inventory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "guest.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kManaged = {"bookworm/python", "bookworm/headers", "bookworm/apt",
                                           "bookworm/base"};

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Fleet, AnsiblePlaybookInstallsUnattendedFetchesTheLogsAndFailsTheFailedHost) {
  Guest good(kManaged, false, "good"), bad(kManaged, false, "bad");
  ASSERT_TRUE(good.ready() && bad.ready());
  good.linkBuildTree();

  std::string fleet = good.dir + "/fleet";
  fs::create_directories(fleet + "/home");
  std::ofstream(fleet + "/inventory")
      << "[guests]\n"
      << "good ansible_connection=community.general.chroot ansible_host=" << good.root << "\n"
      << "bad ansible_connection=community.general.chroot ansible_host=" << bad.root << "\n"
      << "[guests:vars]\nansible_python_interpreter=/usr/bin/python3\n";

  Guest::Result play = host(
      {"/usr/bin/ansible-playbook", "-i", fleet + "/inventory",
       std::string(CVN_TEST_SOURCE_DIR) + "/contrib/ansible/corvane-tools.yml", "-e",
       "corvane_tools_tarball=" + tarball()},
      {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + fleet + "/home", "LANG=C.UTF-8",
       "ANSIBLE_NOCOLOR=1", "ANSIBLE_RETRY_FILES_ENABLED=0", "ANSIBLE_HOST_KEY_CHECKING=0"},
      fleet);
  // ansible-playbook's status when a host failed.
  EXPECT_EQ(play.status, 2) << play.out;
  // The recap: the good host ran every task but the failing one, the bad
  // host failed (after its log was fetched).
  EXPECT_TRUE(std::regex_search(play.out, std::regex(R"(\ngood +: ok=5 .* failed=0 .* skipped=1 )")))
      << play.out;
  EXPECT_TRUE(std::regex_search(play.out, std::regex(R"(\nbad +: ok=5 .* failed=1 )")))
      << play.out;
  EXPECT_NE(play.out.find("the installer ended with status 1"), std::string::npos) << play.out;

  // The good host: installed, the module built, the log fetched whole.
  EXPECT_EQ(good.sh("test -x /usr/lib/corvane-tools/install").status, 0);
  // (through DKMS, which the download brought)
  EXPECT_EQ(good.sh("ls /lib/modules/$(uname -r)/updates/dkms/*.ko").status, 0);
  std::string log = good.log();
  EXPECT_NE(log.find("execCmd: ./install --install [0]"), std::string::npos) << log;
  EXPECT_EQ(slurp(fleet + "/corvane-tools-logs/good.log"), log);

  // The bad host: nothing installed, its log fetched too.
  EXPECT_NE(bad.sh("test -e /usr/lib/corvane-tools/install").status, 0);
  std::string badLog = bad.log();
  EXPECT_NE(badLog.find("Exiting with code 1"), std::string::npos) << badLog;
  EXPECT_EQ(slurp(fleet + "/corvane-tools-logs/bad.log"), badLog);
}

}  // namespace
