// The .deb in a real Debian 12 with the root's own dkms: apt installs it
// from the signed repository that ./dev package --repo makes (apt checks
// the signature: a repository signed with another key is refused), DKMS
// builds the module for every installed kernel, an upgrade keeps a changed
// setting and puts the new default beside it as .dpkg-dist, and remove then
// purge leave the root's files as they were. Over a tarball install the
// .deb takes over: the installed copy's own removal runs first (not when the
// copy is not root's alone), and every file of the tools has one owner.
// Over the .deb's install the tarball's installer (and the installed
// copy's) and the tarball's ./install refuse, naming apt's command, and
// change nothing of it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "guest.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kWithDkms = {"bookworm/dkms", "bookworm/headers", "bookworm/apt",
                                            "bookworm/base"};
const std::vector<std::string> kHostEnv = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
const char kSettings[] = "/etc/corvane-tools/tools.conf";
const char kApt[] =
    "DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Options::=--force-confdef "
    "-o Dpkg::Options::=--force-confold ";

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }
std::string tools_dir() { return fs::path(tarball()).parent_path().string(); }
std::string version() {
  std::string name = fs::path(tarball()).filename().string();  // corvane-tools-V-linux-x86_64.tar.gz
  return name.substr(14, name.find("-linux-") - 14);
}
std::string deb(const std::string &dir, const std::string &v) {
  return dir + "/corvane-tools_" + v + "_amd64.deb";
}

Guest::Result on_host(const std::string &script, const std::string &cwd = "/") {
  return host({"/bin/sh", "-c", script}, kHostEnv, cwd);
}

// A keyring of the test's own, under /tmp (gpg-agent's socket lies in it,
// and a socket's path is short), removed with its agent at the end.
struct KeyHome {
  std::string path;
  KeyHome() {
    char tmpl[] = "/tmp/cvn-native-gpg.XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~KeyHome() {
    if (path.empty()) return;
    on_host("gpgconf --homedir " + sh_word(path) + " --kill all");
    fs::remove_all(path);
  }
};

// The repositories of PACKAGES made into the guest's /srv/corvane-repo with
// the keyring at HOME, as ./dev package --repo makes them.
Guest::Result make_repo(const Guest &g, const KeyHome &home, const std::vector<std::string> &debs) {
  std::string cmd = std::string(CVN_TEST_SOURCE_DIR) + "/cmake/native_repo.sh --gnupghome " +
                    sh_word(home.path) + " --url file:///srv/corvane-repo " +
                    sh_word(g.root + "/srv/corvane-repo");
  for (const std::string &d : debs) cmd += " " + sh_word(d);
  return on_host(cmd);
}

// The guest's apt told of the repository (its sources file and keyring as
// the repository gives them), and only its lists fetched.
Guest::Result apt_update(const Guest &g) {
  return g.sh(
      "apt-get -q update -o Dir::Etc::sourcelist=/dev/null "
      "-o Dir::Etc::sourceparts=/etc/apt/sources.list.d -o APT::Get::List-Cleanup=0 2>&1");
}

// A newer package of version V, made as ./dev package makes one from a
// tarball: the tarball's tree with that version and a new default setting.
std::string newer_deb(const Guest &g, const std::string &v) {
  std::string w = g.dir + "/newer", top = "corvane-tools-" + v + "-linux-x86_64";
  Guest::Result r = on_host(
      "set -e; rm -rf " + sh_word(w) + "; mkdir -p " + sh_word(w) + "; cd " + sh_word(w) +
      "; tar -xzf " + sh_word(tarball()) + "; mv corvane-tools-*-linux-x86_64 " + top +
      "; echo " + v + " >" + top + "/VERSION; echo '# the newer default' >>" + top +
      "/payload/etc/corvane-tools/tools.conf; tar -czf " + top +
      ".tar.gz --owner=root:0 --group=root:0 " + top + "; " + CVN_TEST_SOURCE_DIR +
      "/cmake/native_packages.sh " + top + ".tar.gz");
  EXPECT_EQ(r.status, 0) << r.out;
  return deb(w, v);
}

// This version's .deb copied into the root's /root: its path there.
std::string deb_in_root(const Guest &g, const std::string &v) {
  const std::string d = "/root/" + fs::path(deb(tools_dir(), v)).filename().string();
  fs::copy_file(deb(tools_dir(), v), g.root + d);
  return d;
}

// What DKMS says of the module, a line a version and kernel.
std::string dkms_status(const Guest &g) { return g.sh("dkms status corvane_tools").out; }

// The package manager's own records change with every run, and the test's
// repository with the upgrade: they are no file of the tools.
std::set<std::string> outside_bookkeeping(const std::set<std::string> &files) {
  std::set<std::string> out;
  for (const std::string &f : files) {
    std::string p = f.substr(2);
    if (p.rfind("/var/lib/dpkg/", 0) == 0 || p.rfind("/var/cache/apt/", 0) == 0 ||
        p.rfind("/var/cache/debconf/", 0) == 0 || p.rfind("/var/log/apt/", 0) == 0 ||
        p == "/var/log/dpkg.log" || p.rfind("/proc/", 0) == 0 || p.rfind("/root/", 0) == 0 ||
        p.rfind("/srv/corvane-repo/", 0) == 0)
      continue;
    out.insert(f);
  }
  return out;
}

TEST(Debian12Package, AptInstallsFromTheSignedRepositoryUpgradesKeepingASettingRemovesAndPurges) {
  Guest g(kWithDkms, false);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  KeyHome home;
  ASSERT_FALSE(home.path.empty());
  const std::string v = version(), rel = Guest::release();
  const std::string debian = first_line(g.sh("ls /usr/lib/modules | grep -v -x " + rel).out);
  ASSERT_FALSE(debian.empty()) << "the kept root has no Debian kernel";
  // Its headers alone are installed: depmod's index as the kernel's own
  // package leaves it.
  ASSERT_EQ(g.sh("depmod -a " + debian).status, 0);

  Guest::Result repo = make_repo(g, home, {deb(tools_dir(), v)});
  ASSERT_EQ(repo.status, 0) << repo.out;
  // The guest adds the repository as the README says.
  Guest::Result add = g.sh(
      "set -e; cp /srv/corvane-repo/corvane-tools-archive-keyring.gpg /usr/share/keyrings/; "
      "cp /srv/corvane-repo/corvane-tools.sources /etc/apt/sources.list.d/");
  ASSERT_EQ(add.status, 0) << add.out;

  {
    SCOPED_TRACE("a repository signed with another key is refused");
    g.sh("sed -i 's|corvane-tools-archive-keyring|debian-archive-keyring|' "
         "/etc/apt/sources.list.d/corvane-tools.sources");
    Guest::Result u = apt_update(g);
    EXPECT_NE(u.status, 0) << u.out;
    EXPECT_NE(u.out.find("NO_PUBKEY"), std::string::npos) << u.out;
    EXPECT_NE(g.sh(std::string(kApt) + "install corvane-tools").status, 0);
    g.sh("sed -i 's|debian-archive-keyring|corvane-tools-archive-keyring|' "
         "/etc/apt/sources.list.d/corvane-tools.sources");
  }
  Guest::Result u = apt_update(g);
  ASSERT_EQ(u.status, 0) << u.out;
  ASSERT_EQ(u.out.find("NO_PUBKEY"), std::string::npos) << u.out;
  const std::set<std::string> before = g.files();

  {
    SCOPED_TRACE("install");
    Guest::Result in = g.sh(std::string(kApt) + "install corvane-tools 2>&1");
    ASSERT_EQ(in.status, 0) << in.out;
    for (const std::string &k : {rel, debian}) {
      EXPECT_NE(in.out.find("corvane-tools: installed the kernel module corvane_tools " + v +
                            " for Linux " + k + " through DKMS"),
                std::string::npos)
          << in.out;
      EXPECT_NE(dkms_status(g).find("corvane_tools/" + v + ", " + k + ", x86_64: installed"),
                std::string::npos)
          << dkms_status(g);
      EXPECT_TRUE(g.exists("/lib/modules/" + k + "/updates/dkms/corvane_tools.ko")) << k;
    }
    EXPECT_NE(in.out.find("corvane-tools: Corvane Tools " + v + " is installed"), std::string::npos)
        << in.out;
    EXPECT_EQ(g.sh("dpkg-query -W -f='${Status}' corvane-tools").out, "install ok installed");
    EXPECT_EQ(first_line(g.sh("corvane-tools-version").out), "Corvane Tools " + v);
    EXPECT_NE(g.log().find("corvane-tools (dpkg postinst): installed the kernel module"),
              std::string::npos)
        << g.log();
  }

  {
    SCOPED_TRACE("upgrade with a changed setting");
    ASSERT_EQ(g.sh(std::string("echo log_level=debug >>") + kSettings).status, 0);
    const std::string changed = g.read(kSettings);
    const std::string nv = v + "+1", newer = newer_deb(g, nv);
    Guest::Result r2 = make_repo(g, home, {deb(tools_dir(), v), newer});
    ASSERT_EQ(r2.status, 0) << r2.out;
    Guest::Result u2 = apt_update(g);
    ASSERT_EQ(u2.status, 0) << u2.out;
    Guest::Result up = g.sh(std::string(kApt) + "install corvane-tools 2>&1");
    ASSERT_EQ(up.status, 0) << up.out;
    EXPECT_EQ(g.sh("dpkg-query -W -f='${Version}' corvane-tools").out, nv);
    EXPECT_EQ(g.read(kSettings), changed) << "the changed setting was not kept";
    std::string dist = g.read(std::string(kSettings) + ".dpkg-dist");
    EXPECT_NE(dist.find("# the newer default"), std::string::npos) << dist;
    std::string st = dkms_status(g);
    EXPECT_NE(st.find("corvane_tools/" + nv + ", " + rel + ", x86_64: installed"),
              std::string::npos)
        << st;
    EXPECT_EQ(st.find("corvane_tools/" + v + ","), std::string::npos) << "the old version stays:\n"
                                                                      << st;
    EXPECT_FALSE(g.exists("/usr/src/corvane_tools-" + v));
    EXPECT_TRUE(g.exists("/usr/src/corvane_tools-" + nv + "/dkms.conf"));
  }

  {
    SCOPED_TRACE("remove, then purge");
    Guest::Result rm = g.sh(std::string(kApt) + "remove corvane-tools 2>&1");
    ASSERT_EQ(rm.status, 0) << rm.out;
    EXPECT_EQ(dkms_status(g), "");
    EXPECT_FALSE(g.exists("/usr/lib/corvane-tools"));
    EXPECT_FALSE(g.exists("/lib/modules/" + rel + "/updates/dkms/corvane_tools.ko"));
    EXPECT_TRUE(g.exists(kSettings)) << "remove took the settings";
    Guest::Result pg = g.sh(std::string(kApt) + "purge corvane-tools 2>&1");
    ASSERT_EQ(pg.status, 0) << pg.out;
    std::set<std::string> after = outside_bookkeeping(g.files()),
                          was = outside_bookkeeping(before);
    EXPECT_EQ(lines(minus(after, was)), "") << "left by the package";
    EXPECT_EQ(lines(minus(was, after)), "") << "taken by the package";
  }
}

TEST(Debian12Package, TakesOverATarballInstallSoThatEveryFileHasOneOwner) {
  Guest g(kWithDkms);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  const std::string v = version(), pkg = g.packageDir();
  const std::string d = deb_in_root(g, v);

  Guest::Result tar = g.sh("cd " + pkg + " && ./install --install 2>&1");
  ASSERT_EQ(tar.status, 0) << tar.out;
  ASSERT_TRUE(g.exists("/usr/lib/corvane-tools/manifest"));
  ASSERT_EQ(g.sh(std::string("echo log_level=debug >>") + kSettings).status, 0);
  const std::string changed = g.read(kSettings);

  {
    SCOPED_TRACE("a copy that is not root's alone is not run");
    ASSERT_EQ(g.sh("chown 1000 /usr/lib/corvane-tools/install").status, 0);
    Guest::Result r = g.sh("dpkg -i " + d + " 2>&1");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("its removal is not run: /usr/lib/corvane-tools/install belongs to the "
                         "user with id 1000, not to root"),
              std::string::npos)
        << r.out;
    EXPECT_NE(g.sh("dpkg-query -W -f='${Status}' corvane-tools").out, "install ok installed");
    EXPECT_TRUE(g.exists("/usr/lib/corvane-tools/manifest")) << "the tarball install was touched";
    ASSERT_EQ(g.sh("chown 0 /usr/lib/corvane-tools/install").status, 0);
  }

  Guest::Result r = g.sh("dpkg -i " + d + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("installed from the tarball, is under /usr/lib/corvane-tools: this package "
                       "takes it over"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("corvane-tools:   install: Corvane Tools is removed"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(g.exists("/usr/lib/corvane-tools/manifest"));
  EXPECT_FALSE(g.exists("/usr/lib/corvane-tools/contents"));
  EXPECT_EQ(g.read(kSettings), changed) << "the setting changed under the tarball install";
  EXPECT_EQ(g.read(std::string(kSettings) + ".dpkg-dist"),
            g.read(pkg + "/payload/etc/corvane-tools/tools.conf"));
  std::string st = dkms_status(g);
  EXPECT_NE(st.find("corvane_tools/" + v + ", " + Guest::release() + ", x86_64: installed"),
            std::string::npos)
      << st;

  // One owner for every file of the tools: each file in their places is
  // the package's, as dpkg -S says, and of no other package.
  Guest::Result owners = g.sh(
      "find /etc/corvane-tools /usr/lib/corvane-tools /usr/src/corvane_tools-* /usr/bin/corvane-tools-* "
      "/usr/lib/systemd/system/corvane-tools-module.service "
      "/usr/lib/systemd/system/sysinit.target.d/corvane-tools.conf -type f | sort | "
      "while read -r f; do o=$(dpkg -S \"$f\" 2>/dev/null) || o=\"none: $f\"; echo \"$o\"; done");
  ASSERT_EQ(owners.status, 0) << owners.out;
  std::istringstream in(owners.out);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.find(".dpkg-dist") != std::string::npos) continue;  // dpkg's own copy of the default
    EXPECT_EQ(line.rfind("corvane-tools: /", 0), 0u) << line;
  }
  EXPECT_GT(n, 20) << owners.out;

  Guest::Result pg = g.sh("dpkg --purge corvane-tools 2>&1");
  ASSERT_EQ(pg.status, 0) << pg.out;
  for (const char *p : {"/etc/corvane-tools", "/usr/lib/corvane-tools", "/var/lib/dkms/corvane_tools"})
    EXPECT_FALSE(g.exists(p)) << p;
}

}  // namespace

namespace {

// The tools' files in their places, each with its sum: what a refusal must
// leave as it was.
std::string tools_files(const Guest &g) {
  return g.sh("find /etc/corvane-tools /usr/lib/corvane-tools /usr/src/corvane_tools-* "
              "/usr/bin/corvane-tools-* /usr/lib/systemd/system/corvane-tools-module.service "
              "/usr/lib/systemd/system/sysinit.target.d -type f | LC_ALL=C sort | "
              "xargs -d '\\n' sha256sum")
      .out;
}

// The root's files but the installer's log and its run lock, which a run
// that refuses still writes.
std::set<std::string> beside_the_installer(const std::set<std::string> &files) {
  std::set<std::string> out;
  for (const std::string &f : files)
    if (f.find(" /var/log/corvane-tools-install.log") == std::string::npos &&
        f.find(" /run/corvane-tools-install.lock") == std::string::npos)
      out.insert(f);
  return out;
}

TEST(Debian12Package, TheTarballsInstallerAndItsInstallRefuseOverIt) {
  Guest g(kWithDkms);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  const std::string v = version(), pkg = g.packageDir();
  const std::string d = deb_in_root(g, v);
  Guest::Result in = g.sh("dpkg -i " + d + " 2>&1");
  ASSERT_EQ(in.status, 0) << in.out;
  const std::string sums = tools_files(g), dkms = dkms_status(g);
  const std::set<std::string> files = beside_the_installer(g.files());
  ASSERT_NE(sums.find("/usr/lib/corvane-tools/package-manager"), std::string::npos) << sums;

  const std::string said =
      "Corvane Tools are installed on this system by its package manager, which alone upgrades "
      "and removes them: this installer does neither.\n\nTo remove them, run as root:\napt "
      "remove corvane-tools\n";
  struct Case {
    const char *name;
    std::string script;
    int status;
    std::string out;
  } cases[] = {
      {"the tarball's installer, unattended", "cd " + pkg + " && ./installer/cvnguestinstall </dev/null",
       1, said},
      {"the installed copy's installer, unattended",
       "cd /usr/lib/corvane-tools && ./installer/cvnguestinstall </dev/null", 1, said},
      {"the tarball's ./install --install", "cd " + pkg + " && ./install --install", 3,
       "install: Error: Corvane Tools are installed by the package manager, which alone upgrades "
       "and removes them: this script neither installs over them nor removes them. As root, "
       "remove them with \"apt remove corvane-tools\" (then this package can be installed), or "
       "upgrade them with the package manager.\n"},
      {"the tarball's ./install --remove", "cd " + pkg + " && ./install --remove", 3,
       "As root, remove them with \"apt remove corvane-tools\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Guest::Result r = g.sh(c.script + " 2>&1");
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_EQ(tools_files(g), sums);
    EXPECT_EQ(dkms_status(g), dkms);
    EXPECT_EQ(lines(minus(beside_the_installer(g.files()), files)), "") << "made";
    EXPECT_EQ(lines(minus(files, beside_the_installer(g.files()))), "") << "taken";
    // dpkg finds every file of the package as it unpacked it.
    Guest::Result verify = g.sh("dpkg -V corvane-tools 2>&1");
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_EQ(verify.out, "");
  }
  std::vector<std::string> log = g.logMessages();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "The tools are installed by the package manager (dpkg, apt): Upgrade and "
                       "Remove are not offered; the command that removes them: apt remove "
                       "corvane-tools.\n"),
            2)
      << g.log();
  EXPECT_EQ(g.sh("dpkg-query -W -f='${Status}' corvane-tools").out, "install ok installed");
}

}  // namespace
