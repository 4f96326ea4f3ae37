// The kernel's build tree of an ordinary user, "mallory" (uid 1000), in a
// Debian 12 root with Debian's kernel headers: what `make modules_install`
// of a kernel built in a home directory leaves, /lib/modules/<release>/build
// linked into that home. The tree is mallory's copy of Debian's headers,
// with a line in its top Makefile that writes /pwned when make reads it.
// Root runs the installer without a terminal and the install script
// directly: neither may run make there, and neither may install anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest.h"

namespace {

const std::vector<std::string> kWithHeaders = {"bookworm/headers", "bookworm/apt",
                                               "bookworm/base"};
const std::string kMarker = "/usr/lib/corvane-tools/install";
// What make runs as whoever reads the Makefile: root's uid, where root can
// write it.
const std::string kEvilLine = "_ := $(shell id -u >/pwned)";



TEST(BuildTree, AUsersTreeAtTheKernelsBuildLinkRunsNothingAsRoot) {
  Guest g(kWithHeaders);
  ASSERT_TRUE(g.ready());
  // On a Debian kernel the archive has its headers, and the download would
  // put the distribution's link back in place.
  if (g.sh("apt-cache show linux-headers-$(uname -r) >/dev/null 2>&1").status == 0)
    GTEST_SKIP() << "this machine runs a Debian kernel; the archive has its headers";
  // gcc and make from apt's cache of the kept root: only the headers count.
  Guest::Result tools = g.sh(
      "DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends --no-download "
      "install gcc make");
  ASSERT_EQ(tools.status, 0) << tools.out;

  ASSERT_EQ(g.sh("useradd -m -u 1000 -s /bin/sh mallory").status, 0);
  Guest::Result copy = as_user(
      g, "cp -rL /usr/src/linux-headers-*-amd64 linux && "
         "{ echo " + sh_word(kEvilLine) + " && cat linux/Makefile; } >Makefile.new && "
         "mv Makefile.new linux/Makefile");
  ASSERT_EQ(copy.status, 0) << copy.out;
  const std::string rel = Guest::release(), build = "/lib/modules/" + rel + "/build";
  Guest::Result link = g.sh("mkdir -p /lib/modules/" + rel + " && ln -sfn /home/mallory/linux " +
                            build + " && depmod -a " + rel);
  ASSERT_EQ(link.status, 0) << link.out;
  const std::string finding = "/home/mallory belongs to the user with id 1000, not to root";

  // The installer, unattended: pm.sh's check does not take the tree for
  // the headers, the download cannot mend it, and the run ends before the
  // install script.
  Guest::Result run = g.sh("cd " + g.packageDir() + " && ./installer/cvnguestinstall </dev/null");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_FALSE(g.exists("/pwned")) << "root ran mallory's Makefile:\n" << g.log();
  EXPECT_FALSE(g.exists(kMarker));
  EXPECT_NE(g.log().find("missing: kernel headers for " + rel + " (the build tree " + build +
                         " is not used: it is not root's alone: " + finding + ")"),
            std::string::npos)
      << g.log();

  // The install script itself stops before it builds.
  Guest::Result inst = g.sh("cd " + g.packageDir() + " && ./install --install");
  EXPECT_EQ(inst.status, 1) << inst.out;
  EXPECT_NE(inst.out.find("install: Error: not building in the build tree of Linux " + rel + ", " +
                          build + ", which is not root's alone (" + finding +
                          "): nothing is changed; install the distribution's headers of Linux " +
                          rel + ", or make the tree root's alone"),
            std::string::npos)
      << inst.out;
  EXPECT_EQ(inst.out.find("+ make"), std::string::npos) << inst.out;
  EXPECT_FALSE(g.exists("/pwned")) << "root ran mallory's Makefile:\n" << inst.out;
  EXPECT_FALSE(g.exists(kMarker));
  EXPECT_FALSE(g.exists("/usr/lib/corvane-tools"));

  // The line is live: make run by root in that tree writes /pwned.
  g.sh("make -s -C " + build + " no-such-target >/dev/null 2>&1");
  EXPECT_EQ(g.read("/pwned"), "0\n") << "the test's trap does not work";
}

}  // namespace
