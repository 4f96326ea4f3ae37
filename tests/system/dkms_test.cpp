// The kernel module through DKMS on a real Debian 12 and 13 (dkms 2.8 and
// 3.2, GCC 12 and 14, Linux 6.1's and 6.12's headers): with the root's own
// dkms installed, the production installer registers the module, DKMS
// builds it for the running kernel, the headers of a second Debian kernel
// bring it to that kernel too (the headers' postinst hook runs dkms
// autoinstall), and the removal takes the registration and its sources out.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "guest.h"
#include "runtexts.h"
#include "screen_check.h"
#include "term.h"

namespace {

// A release's headers layer (a Debian kernel's headers installed) with
// dkms installed on it.
std::vector<std::string> with_dkms(const std::string &release) {
  return {release + "/dkms", release + "/headers", release + "/apt", release + "/base"};
}

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

std::string version_of(const Guest &g) {
  return first_line(g.read(g.packageDir() + "/VERSION"));
}

// What "dkms status" says of the module, a line per kernel.
std::string status(const Guest &g) { return g.sh("dkms status corvane_tools").out; }

// A row: the root's release, and what its dkms's hook says when the second
// kernel's headers bring the module to it (V the module's version, K the
// kernel's release).
struct Row {
  const char *release;
  const char *autoinstall;
};

std::string filled(std::string words, const std::string &version, const std::string &kernel) {
  for (auto [mark, with] : {std::pair<std::string, std::string>{"V", version}, {"K", kernel}})
    if (size_t at = words.find("@" + mark + "@"); at != std::string::npos)
      words.replace(at, mark.size() + 2, with);
  return words;
}

// (GoogleTest's name for the row in its lines.)
void PrintTo(const Row &row, std::ostream *os) { *os << row.release; }

class WithDkms : public testing::TestWithParam<Row> {};

TEST_P(WithDkms, TheModuleIsRegisteredAndFollowsASecondKernel) {
  Guest g(with_dkms(GetParam().release));
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  ASSERT_EQ(g.sh("command -v dkms").status, 0) << "the kept root has no dkms";
  const std::string version = version_of(g), rel = Guest::release();
  ASSERT_FALSE(version.empty());

  {
    SCOPED_TRACE("install");
    term::Term t(g.installer());
    ASSERT_TRUE(t.waitFor(runtext::kWelcome, 30000));
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor(runtext::kConfirmInstall));
    t.send(term::kEnter);
    // gcc and make came with dkms: no download is offered.
    ASSERT_TRUE(t.waitFor("You have successfully completed installing", 300000));
    EXPECT_FALSE(t.contains(runtext::kOffer));
    EXPECT_TRUE(in_centred_window(t, "You have successfully completed installing"));
    t.send(runtext::kExitKeys);
    term::Exit e = t.waitExit(30000);
    EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
  }
  std::string log = g.log();
  EXPECT_NE(log.find("execCmd: ./install --install [0]"), std::string::npos) << log;
  EXPECT_NE(log.find("install: + dkms add -m corvane_tools -v " + version), std::string::npos)
      << log;
  EXPECT_NE(log.find("installed the kernel module corvane_tools for Linux " + rel +
                     " through DKMS"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("install: Secure Boot: off"), std::string::npos) << log;
  EXPECT_EQ(log.find("run this installer again"), std::string::npos) << log;
  EXPECT_NE(status(g).find("corvane_tools/" + version + ", " + rel + ", x86_64: installed"),
            std::string::npos)
      << status(g);
  EXPECT_TRUE(g.exists("/usr/src/corvane_tools-" + version + "/dkms.conf"));
  EXPECT_TRUE(g.exists("/lib/modules/" + rel + "/updates/dkms/corvane_tools.ko"));
  EXPECT_FALSE(g.exists("/lib/modules/" + rel + "/extra/corvane_tools.ko"));
  EXPECT_NE(g.read("/lib/modules/" + rel + "/modules.dep").find("updates/dkms/corvane_tools.ko"),
            std::string::npos)
      << "depmod does not know the module";

  // A second Debian kernel's headers, from apt's cache: their postinst hook
  // runs dkms autoinstall for that kernel.
  Guest::Result hdr = g.sh(
      "DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends --no-download "
      "install linux-headers-cloud-amd64 && ls -d /usr/src/linux-headers-*-cloud-amd64");
  ASSERT_EQ(hdr.status, 0) << hdr.out;
  std::string tree = hdr.out.substr(hdr.out.rfind("/usr/src/linux-headers-"));
  std::string second = first_line(tree.substr(std::string("/usr/src/linux-headers-").size()));
  ASSERT_FALSE(second.empty());
  EXPECT_NE(hdr.out.find(filled(GetParam().autoinstall, version, second)), std::string::npos)
      << hdr.out;
  EXPECT_NE(status(g).find("corvane_tools/" + version + ", " + second + ", x86_64: installed"),
            std::string::npos)
      << status(g);
  // (dkms 3 compresses it as the kernel's own modules are: .ko.xz.)
  Guest::Result magic = g.sh("modinfo -F vermagic /lib/modules/" + second +
                             "/updates/dkms/corvane_tools.ko*");
  EXPECT_EQ(magic.out.rfind(second + " ", 0), 0u) << magic.out;

  {
    SCOPED_TRACE("remove");
    term::Term t(g.installer());
    ASSERT_TRUE(runtext::to_the_removal(t, 30000));
    ASSERT_TRUE(t.waitFor("You have successfully removed", 120000));
    t.send(runtext::kExitKeys);
    term::Exit e = t.waitExit(30000);
    EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
  }
  log = g.log();
  EXPECT_NE(log.find("install: + dkms remove corvane_tools/" + version + " --all"),
            std::string::npos)
      << log;
  EXPECT_EQ(status(g), "");
  EXPECT_FALSE(g.exists("/var/lib/dkms/corvane_tools"));
  EXPECT_FALSE(g.exists("/usr/src/corvane_tools-" + version));
  Guest::Result left = g.sh("find /lib/modules -name 'corvane_tools.ko*'");
  EXPECT_EQ(left.out, "") << "modules left behind";
  EXPECT_FALSE(g.exists("/usr/lib/corvane-tools/install"));
}

INSTANTIATE_TEST_SUITE_P(
    Debian, WithDkms,
    testing::Values(Row{"bookworm", "dkms: running auto installation service for kernel @K@"},
                    Row{"trixie", "Autoinstall of module corvane_tools/@V@ for kernel @K@ (x86_64)"}),
    [](const testing::TestParamInfo<Row> &i) { return std::string(i.param.release); });

}  // namespace
