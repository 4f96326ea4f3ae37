// The kernel module through DKMS on a real Debian 12 and 13 (dkms 2.8 and
// 3.2, GCC 12 and 14, Linux 6.1's and 6.12's headers): with the root's own
// dkms installed, the production installer registers the module, DKMS
// builds it for the running kernel (once, and the script indexes it once),
// the headers of a second Debian kernel bring it to that kernel too (the
// headers' postinst hook runs dkms autoinstall), the installer run again
// builds and indexes it once for each of the two, and the removal takes the
// registration and its sources out. A module that does not build fails
// the install the same way through DKMS as without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <sstream>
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

// Stand-ins first on the installer's search path that write each call of
// make (but a sub-make's) and of depmod to /root/calls, then run the real
// program: what dkms runs is seen too.
void count_calls(const Guest &g) {
  Guest::Result r = g.sh(
      "set -e\n"
      "printf '#!/bin/sh\\n[ -n \"$MAKELEVEL\" ] || echo \"make $*\" >>/root/calls\\n"
      "exec /usr/bin/make \"$@\"\\n' >/usr/local/bin/make\n"
      "printf '#!/bin/sh\\necho \"depmod $*\" >>/root/calls\\nexec /usr/sbin/depmod \"$@\"\\n' "
      ">/usr/local/sbin/depmod\n"
      "chmod 755 /usr/local/bin/make /usr/local/sbin/depmod\n: >/root/calls");
  ASSERT_EQ(r.status, 0) << r.out;
}

// The kernels the module was built for (kbuild's "modules" target, by
// dkms's KERNELRELEASE or the build tree) and indexed for (depmod -a) since
// count_calls, as "build K" and "depmod K"
// lines, sorted.
std::string builds_and_indexes(const Guest &g) {
  std::istringstream calls(g.read("/root/calls"));
  std::vector<std::string> seen;
  std::string line;
  while (std::getline(calls, line)) {
    std::istringstream words(line);
    std::string w, first, kernel, before;
    words >> first;
    bool modules = false, index = false;
    for (; words >> w; before = w) {
      if (first == "make" && w.rfind("KERNELRELEASE=", 0) == 0) kernel = w.substr(14);
      // The scratch build's: make -C /lib/modules/<release>/build.
      if (first == "make" && before == "-C" && w.rfind("/lib/modules/", 0) == 0 && kernel.empty())
        kernel = w.substr(13, w.find('/', 13) - 13);
      if (first == "make" && w == "modules") modules = true;
      if (first == "depmod" && w == "-a") index = words >> kernel ? true : false;
    }
    if (modules) seen.push_back("build " + kernel);
    if (index) seen.push_back("depmod " + kernel);
  }
  std::sort(seen.begin(), seen.end());
  std::string out;
  for (const std::string &s : seen) out += s + "\n";
  return out;
}

// How often the log has the line, whole (a record's first line after its
// time stamp, or a line after it).
int logged(const Guest &g, const std::string &line) {
  std::istringstream log(g.log());
  std::string l;
  int n = 0;
  while (std::getline(log, l)) {
    // "2027-01-03T12:15:38+0000: "
    if (l.size() > 26 && l[4] == '-' && l[10] == 'T' && l.compare(24, 2, ": ") == 0) l = l.substr(26);
    if (l == line) ++n;
  }
  return n;
}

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
  ASSERT_NO_FATAL_FAILURE(count_calls(g));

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
  // Built by DKMS alone, which leaves depmod to the script: once each.
  EXPECT_EQ(builds_and_indexes(g), "build " + rel + "\ndepmod " + rel + "\n") << g.read("/root/calls");
  EXPECT_EQ(logged(g, "install: + dkms build -m corvane_tools -v " + version + " -k " + rel), 1) << log;
  EXPECT_EQ(logged(g, "install: + dkms install -m corvane_tools -v " + version + " -k " + rel +
                          " --force --no-depmod"),
            1)
      << log;
  EXPECT_EQ(logged(g, "install: + depmod -a " + rel), 1) << log;
  EXPECT_EQ(log.find("install: + make "), std::string::npos) << log;
  // dkms 3.0's "<(echo)" test writes into a pipe no one reads: with
  // SIGPIPE's default action that ends quietly.
  EXPECT_EQ(log.find("Broken pipe"), std::string::npos) << log;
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
    // The installer again, the same version: registered afresh, built once
    // for each kernel it was there for, and each kernel indexed once.
    SCOPED_TRACE("installed again");
    ASSERT_NO_FATAL_FAILURE(count_calls(g));
    term::Term t(g.installer());
    ASSERT_TRUE(t.waitFor(runtext::kWelcome, 30000));
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor(runtext::kActionMenu));
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor("Do you want to proceed to"));
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor("You have successfully completed", 300000));
    t.send(runtext::kExitKeys);
    term::Exit e = t.waitExit(30000);
    EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
  }
  std::set<std::string> both = {"build " + rel, "build " + second, "depmod " + rel,
                                "depmod " + second};
  std::string want;
  for (const std::string &s : both) want += s + "\n";
  EXPECT_EQ(builds_and_indexes(g), want) << g.read("/root/calls");
  log = g.log();
  EXPECT_EQ(logged(g, "install: + dkms build -m corvane_tools -v " + version + " -k " + second), 1)
      << log;
  EXPECT_EQ(log.find("Broken pipe"), std::string::npos) << log;
  EXPECT_NE(status(g).find("corvane_tools/" + version + ", " + second + ", x86_64: installed"),
            std::string::npos)
      << status(g);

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

// A module that does not build (an error put into its source), through
// DKMS and without it: the installer's error, the compiler's lines in its
// log (DKMS's make.log passed on), the same words of the script, and the
// root as it was (but for the log, and the signing key that DKMS makes for
// itself at its first build).
TEST(Debian12, AModuleThatDoesNotBuildFailsTheSameWayThroughDkmsAsWithout) {
  struct Row {
    const char *what;
    std::vector<std::string> layers;
  };
  const std::vector<Row> rows = {
      {"with dkms", with_dkms("bookworm")},
      {"without dkms", {"bookworm/headers", "bookworm/apt", "bookworm/base"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Guest g(row.layers);
    ASSERT_TRUE(g.ready());
    g.linkBuildTree();
    if (std::string(row.what) == "without dkms") {
      Guest::Result tools = g.sh(
          "DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends --no-download "
          "install gcc make");
      ASSERT_EQ(tools.status, 0) << tools.out;
    }
    const std::string pkg = g.packageDir(), version = version_of(g), rel = Guest::release();
    ASSERT_EQ(g.sh("echo 'int corvane_tools_broken = ;' >>" + pkg +
                   "/modules/corvane_tools/corvane_tools.c")
                  .status,
              0);
    std::set<std::string> before = g.files();
    {
      term::Term t(g.installer());
      ASSERT_TRUE(t.waitFor(runtext::kWelcome, 30000));
      t.send(term::kEnter);
      ASSERT_TRUE(t.waitFor(runtext::kConfirmInstall));
      t.send(term::kEnter);
      ASSERT_TRUE(t.waitFor(runtext::kInstallError, 300000));
    }
    std::string log = g.log();
    EXPECT_NE(log.find("corvane_tools.c:"), std::string::npos) << log;
    EXPECT_NE(log.find("error: expected expression before"), std::string::npos) << log;
    EXPECT_EQ(logged(g, "install: Error: building the kernel module corvane_tools for Linux " + rel +
                            " failed (the compiler's output is above)"),
              1)
        << log;
    EXPECT_NE(log.find("execCmd: ./install --install [1]"), std::string::npos) << log;
    EXPECT_EQ(log.find("Broken pipe"), std::string::npos) << log;
    std::string changed;
    std::set<std::string> after = g.files();
    for (const std::string &f : after)
      if (!before.count(f) && f != "f /var/log/corvane-tools-install.log" &&
          f != "f /var/lib/dkms/mok.key" && f != "f /var/lib/dkms/mok.pub" &&
          f.find(" /run/") == std::string::npos && f.find(" /tmp/") == std::string::npos)
        changed += "+ " + f + "\n";
    for (const std::string &f : before)
      if (!after.count(f)) changed += "- " + f + "\n";
    EXPECT_EQ(changed, "") << log;
    EXPECT_EQ(g.sh("command -v dkms >/dev/null && dkms status corvane_tools").out, "");
  }
}

// A dkms that lacks --no-depmod (as an older one does): the root's own dkms
// with the option renamed, first on the search path. It runs depmod in its
// install, and the script leaves that kernel's index alone after it.
TEST(Debian12, ADkmsWithoutNoDepmodIndexesTheKernelAndTheScriptDoesNotAgain) {
  Guest g(with_dkms("bookworm"));
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  ASSERT_EQ(g.sh("sed 's/no-depmod/skip-index/g' /usr/sbin/dkms >/usr/local/sbin/dkms && "
                 "chmod 755 /usr/local/sbin/dkms && ! grep -q -e --no-depmod /usr/local/sbin/dkms")
                .status,
            0);
  ASSERT_NO_FATAL_FAILURE(count_calls(g));
  const std::string rel = Guest::release(), version = version_of(g);
  Guest::Result install = g.sh("cd " + g.packageDir() + " && ./install --install");
  ASSERT_EQ(install.status, 0) << install.out;
  EXPECT_NE(install.out.find("install: dkms takes no --no-depmod: it runs depmod for each kernel "
                             "it installs to"),
            std::string::npos)
      << install.out;
  EXPECT_NE(install.out.find("install: + dkms install -m corvane_tools -v " + version + " -k " +
                             rel + " --force\n"),
            std::string::npos)
      << install.out;
  EXPECT_EQ(builds_and_indexes(g), "build " + rel + "\ndepmod " + rel + "\n") << g.read("/root/calls");
  EXPECT_EQ(install.out.find("install: + depmod -a " + rel), std::string::npos) << install.out;
  EXPECT_NE(g.read("/lib/modules/" + rel + "/modules.dep").find("updates/dkms/corvane_tools.ko"),
            std::string::npos);
}

}  // namespace
