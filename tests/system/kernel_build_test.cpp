// The package's kernel module built for real, by its install script alone,
// against a Debian kernel's headers in a real Debian 12 root: the compiler
// and kbuild of that root, no stub. The running kernel is the machine's, so
// its build tree is linked to the headers' tree as the administrator of a
// custom kernel does; the module must then carry the headers' release and
// version, be known to depmod, and be gone again after the removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest.h"

namespace {

const std::vector<std::string> kWithHeaders = {"bookworm/headers", "bookworm/apt",
                                               "bookworm/base"};

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

TEST(KernelModule, BuildsForRealAgainstDebianHeadersAndDepmodIndexesIt) {
  Guest g(kWithHeaders);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  // gcc and make from apt's cache of the kept root: nothing is fetched.
  Guest::Result tools = g.sh(
      "DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends --no-download "
      "install gcc make");
  ASSERT_EQ(tools.status, 0) << tools.out;

  const std::string rel = Guest::release(), pkg = g.packageDir();
  const std::string version = first_line(g.read(pkg + "/VERSION"));
  const std::string tree = first_line(
      g.sh("basename $(readlink /lib/modules/" + rel + "/build) | sed s/^linux-headers-//").out);
  ASSERT_FALSE(version.empty());
  ASSERT_FALSE(tree.empty());
  const std::string ko = "/lib/modules/" + rel + "/extra/corvane_tools.ko";
  const std::string dep = "/lib/modules/" + rel + "/modules.dep";

  Guest::Result install = g.sh("cd " + pkg + " && ./install --install");
  ASSERT_EQ(install.status, 0) << install.out;
  Guest::Result v = g.sh("modinfo -F version " + ko);
  EXPECT_EQ(v.out, version + "\n") << v.out;
  // vermagic: "6.1.0-50-amd64 SMP preempt mod_unload modversions".
  Guest::Result magic = g.sh("modinfo -F vermagic " + ko);
  EXPECT_EQ(magic.out.rfind(tree + " ", 0), 0u) << "built against another tree: " << magic.out;
  EXPECT_NE(g.read(dep).find("extra/corvane_tools.ko:"), std::string::npos)
      << "depmod does not know the module:\n" << g.read(dep);

  Guest::Result remove = g.sh("/usr/lib/corvane-tools/install --remove");
  ASSERT_EQ(remove.status, 0) << remove.out;
  EXPECT_FALSE(g.exists(ko));
  EXPECT_EQ(g.read(dep).find("corvane_tools"), std::string::npos) << g.read(dep);
}

}  // namespace
