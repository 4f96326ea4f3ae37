// The fleet roads: contrib/ansible's playbook and its role, run with Debian's
// Ansible against guest roots through Ansible's chroot connection.
//
// From the tarball: two guests, one of which lacks the kernel's build tree,
// so its installer fails: that host fails alone, its log and status fetched
// beside the inventory. A second run changes nothing on the good host;
// --check with a newer package reports the change and makes none, the run
// upgrades; the role's removal takes the tools out through the installed
// copy's own removal. From the repository: apt installs the .deb from the signed
// repository that ./dev package --repo makes, its key given by Signed-By,
// the tarball way leaves the package alone, and the purge removes it. And ansible-lint finds nothing in the role.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "guest.h"
#include "recap.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kManaged = {"bookworm/python", "bookworm/headers", "bookworm/apt",
                                           "bookworm/base"};
const std::vector<std::string> kHostEnv = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string version() {
  std::string name = fs::path(tarball()).filename().string();  // corvane-tools-V-linux-x86_64.tar.gz
  return name.substr(14, name.find("-linux-") - 14);
}

// An inventory of the guests beside its own home for Ansible, in the first
// guest's scratch directory.
struct Fleet {
  std::string dir;
  explicit Fleet(const std::vector<std::pair<std::string, const Guest *>> &hosts) {
    dir = hosts.at(0).second->dir + "/fleet";
    fs::create_directories(dir + "/home");
    std::ofstream inv(dir + "/inventory");
    inv << "[guests]\n";
    for (const auto &[name, g] : hosts)
      inv << name << " ansible_connection=community.general.chroot ansible_host=" << g->root
          << "\n";
    inv << "[guests:vars]\nansible_python_interpreter=/usr/bin/python3\n";
  }
  std::string logs() const { return dir + "/corvane-tools-logs"; }

  // ansible-playbook with the example playbook and these arguments; its
  // failed tasks and its recap are printed, for the road's record.
  Guest::Result play(const std::vector<std::string> &args) const {
    std::vector<std::string> argv = {
        "/usr/bin/ansible-playbook", "-i", dir + "/inventory",
        std::string(CVN_TEST_SOURCE_DIR) + "/contrib/ansible/corvane-tools.yml"};
    argv.insert(argv.end(), args.begin(), args.end());
    Guest::Result r = host(argv,
                           {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + dir + "/home",
                            "LANG=C.UTF-8", "ANSIBLE_NOCOLOR=1", "ANSIBLE_RETRY_FILES_ENABLED=0",
                            "ANSIBLE_HOST_KEY_CHECKING=0"},
                           dir);
    std::cout << "ansible-playbook";
    for (const std::string &a : args) std::cout << " " << a;
    std::cout << " (status " << r.status << ")\n";
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);)
      if (line.rfind("fatal: ", 0) == 0) std::cout << "  " << line.substr(0, 400) << "\n";
    for (const std::string &line : recap_lines(r.out)) std::cout << "  " << line << "\n";
    return r;
  }
};

// The tools package again as corvane-tools-V-linux-x86_64.tar.gz in DIR,
// its VERSION V (root's entries, as ./dev package writes them).
std::string repacked(const std::string &dir, const std::string &v) {
  const std::string top = "corvane-tools-" + v + "-linux-x86_64";
  fs::create_directories(dir);
  Guest::Result made = host(
      {"/bin/sh", "-c",
       "set -e; tar -xzf " + sh_word(tarball()) + "; mv corvane-tools-*-linux-x86_64 " + top +
           "; echo " + v + " >" + top + "/VERSION; tar -czf " + top +
           ".tar.gz --owner=root:0 --group=root:0 " + top + "; rm -rf " + top},
      kHostEnv, dir);
  EXPECT_EQ(made.status, 0) << made.out;
  return dir + "/" + top + ".tar.gz";
}

// The paths of the files that name the tools, but the installer's log and
// its lock files, which stay by design.
std::set<std::string> of_the_tools(const std::set<std::string> &files) {
  std::set<std::string> out;
  for (const std::string &f : files) {
    std::string p = f.substr(2);
    if (p.find("corvane") == std::string::npos || p == "/var/log/corvane-tools-install.log" ||
        p.rfind("/run/corvane-tools-install.", 0) == 0)
      continue;
    out.insert(f);
  }
  return out;
}

TEST(Fleet, RoleFromTheTarballFailsTheFailedHostAloneIsIdempotentChecksWithoutChangingAndRemoves) {
  Guest good(kManaged, false, "good"), bad(kManaged, false, "bad");
  ASSERT_TRUE(good.ready() && bad.ready());
  good.linkBuildTree();  // the bad one has no build tree for the running kernel
  Fleet fleet({{"good", &good}, {"bad", &bad}});
  const std::string v = version(), tools = "corvane_tools_tarball=" + tarball();
  const std::string older = "corvane_tools_tarball=" + repacked(good.dir + "/older", "0.9.0");
  const std::set<std::string> before = good.files();

  {
    SCOPED_TRACE("install: the bad host fails alone, both logs and statuses fetched");
    Guest::Result play = fleet.play({"-e", older});
    EXPECT_EQ(play.status, 2) << play.out;  // ansible-playbook's status when a host failed
    auto recap = play_recap(play.out);
    EXPECT_GT(recap["good"]["changed"], 0) << play.out;
    EXPECT_EQ(recap["good"]["failed"], 0) << play.out;
    EXPECT_EQ(recap["bad"]["failed"], 1) << play.out;
    EXPECT_NE(play.out.find("the installer ended with status 1 (a fatal error)"),
              std::string::npos)
        << play.out;

    EXPECT_EQ(good.read("/usr/lib/corvane-tools/VERSION"), "0.9.0\n");
    EXPECT_EQ(good.sh("ls /lib/modules/$(uname -r)/updates/dkms/*.ko").status, 0);
    std::string log = good.log();
    EXPECT_NE(log.find("execCmd: ./install --install [0]"), std::string::npos) << log;
    EXPECT_EQ(slurp(fleet.logs() + "/good.log"), log);
    EXPECT_EQ(slurp(fleet.logs() + "/good.status"), "0\n");

    EXPECT_FALSE(bad.exists("/usr/lib/corvane-tools/install"));
    std::string badLog = bad.log();
    EXPECT_NE(badLog.find("Exiting with code 1"), std::string::npos) << badLog;
    EXPECT_EQ(slurp(fleet.logs() + "/bad.log"), badLog);
    EXPECT_EQ(slurp(fleet.logs() + "/bad.status"), "1\n");
    // Each run's package directory is gone from both hosts.
    for (const Guest *g : {&good, &bad})
      EXPECT_EQ(g->sh("ls -d /root/corvane-tools* 2>/dev/null").out, "") << g->root;
  }

  {
    SCOPED_TRACE("again, a host a batch: nothing runs on the good host");
    const std::string log = good.log();
    Guest::Result play = fleet.play({"-e", older, "-e", "corvane_tools_serial=1"});
    EXPECT_EQ(play.status, 2) << play.out;
    size_t batches = 0;
    for (size_t at = 0; (at = play.out.find("PLAY [Corvane Tools]", at)) != std::string::npos; ++at)
      ++batches;
    EXPECT_EQ(batches, 2u) << play.out;
    auto recap = play_recap(play.out);
    EXPECT_EQ(recap["good"]["changed"], 0) << play.out;
    EXPECT_EQ(recap["good"]["failed"], 0) << play.out;
    EXPECT_EQ(recap["bad"]["failed"], 1) << play.out;
    EXPECT_EQ(good.log(), log) << "the installer ran again";
  }

  {
    SCOPED_TRACE("--check over the older version: changed, and nothing changes");
    const std::set<std::string> files = good.files();
    const std::string log = good.log();
    Guest::Result play = fleet.play({"-e", tools, "--check", "--limit", "good"});
    EXPECT_EQ(play.status, 0) << play.out;
    auto recap = play_recap(play.out);
    EXPECT_GT(recap["good"]["changed"], 0) << play.out;
    EXPECT_EQ(recap["good"]["failed"], 0) << play.out;
    EXPECT_NE(play.out.find("Corvane Tools " + v + " would be installed over version 0.9.0"),
              std::string::npos)
        << play.out;
    EXPECT_EQ(good.files(), files) << "new:\n"
                                   << lines(minus(good.files(), files)) << "gone:\n"
                                   << lines(minus(files, good.files()));
    EXPECT_EQ(good.read("/usr/lib/corvane-tools/VERSION"), "0.9.0\n");
    EXPECT_EQ(good.log(), log);
  }

  {
    SCOPED_TRACE("the upgrade");
    const std::string log = good.log();
    Guest::Result play = fleet.play({"-e", tools, "--limit", "good"});
    EXPECT_EQ(play.status, 0) << play.out;
    EXPECT_GT(play_recap(play.out)["good"]["changed"], 0) << play.out;
    EXPECT_EQ(good.read("/usr/lib/corvane-tools/VERSION"), v + "\n");
    const std::string run = good.log().substr(log.size());
    EXPECT_NE(run.find("The installed copy's version: 0.9.0; this package's: " + v + ": an upgrade."),
              std::string::npos)
        << run;
    EXPECT_NE(run.find("execCmd: ./install --install [0]"), std::string::npos) << run;
  }

  {
    SCOPED_TRACE("removal: --check, refused, done, then again: nothing to do");
    // What the install wrote, by its manifest (type, mode, digest, path).
    std::vector<std::string> manifest;
    std::istringstream in(good.read("/usr/lib/corvane-tools/manifest"));
    for (std::string line; std::getline(in, line);)
      if (line.find('/') != std::string::npos) manifest.push_back(line.substr(line.find('/')));
    ASSERT_GT(manifest.size(), 10u);

    const std::set<std::string> files = good.files();
    Guest::Result check =
        fleet.play({"-e", "corvane_tools_state=absent", "--limit", "good", "--check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_GT(play_recap(check.out)["good"]["changed"], 0) << check.out;
    EXPECT_NE(check.out.find("Corvane Tools " + v + " would be removed"), std::string::npos)
        << check.out;
    EXPECT_EQ(good.files(), files) << "new:\n"
                                   << lines(minus(good.files(), files)) << "gone:\n"
                                   << lines(minus(files, good.files()));

    // A removal that fails (the copy's manifest made writable by all, which
    // its script refuses): its output and status kept beside the inventory.
    ASSERT_EQ(good.sh("chmod o+w /usr/lib/corvane-tools/manifest").status, 0);
    Guest::Result refused = fleet.play({"-e", "corvane_tools_state=absent", "--limit", "good"});
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_EQ(play_recap(refused.out)["good"]["failed"], 1) << refused.out;
    EXPECT_NE(refused.out.find("/usr/lib/corvane-tools/install --remove ended with status 1"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(slurp(fleet.logs() + "/good.remove.status"), "1\n");
    EXPECT_NE(slurp(fleet.logs() + "/good.remove.log").find("manifest"), std::string::npos)
        << slurp(fleet.logs() + "/good.remove.log");
    EXPECT_TRUE(good.exists("/usr/lib/corvane-tools/install"));
    ASSERT_EQ(good.sh("chmod o-w /usr/lib/corvane-tools/manifest").status, 0);

    Guest::Result play = fleet.play({"-e", "corvane_tools_state=absent", "--limit", "good"});
    EXPECT_EQ(play.status, 0) << play.out;
    EXPECT_GT(play_recap(play.out)["good"]["changed"], 0) << play.out;
    EXPECT_FALSE(good.exists("/usr/lib/corvane-tools"));
    for (const std::string &path : manifest) EXPECT_FALSE(good.exists(path)) << path;
    // The root as before the install, but for what the installer's
    // download of the build prerequisites brought, which stays.
    const std::set<std::string> after = good.files();
    EXPECT_EQ(minus(before, after), std::set<std::string>{}) << lines(minus(before, after));
    EXPECT_EQ(of_the_tools(minus(after, before)), std::set<std::string>{})
        << lines(of_the_tools(minus(after, before)));
    Guest::Result again = fleet.play({"-e", "corvane_tools_state=absent", "--limit", "good"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(play_recap(again.out)["good"]["changed"], 0) << again.out;
  }
}

// A keyring of the test's own, under /tmp (gpg-agent's socket lies in it,
// and a socket's path is short), removed with its agent at the end.
struct KeyHome {
  std::string path;
  KeyHome() {
    char tmpl[] = "/tmp/cvn-fleet-gpg.XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~KeyHome() {
    if (path.empty()) return;
    host({"/usr/bin/gpgconf", "--homedir", path, "--kill", "all"}, kHostEnv, "/");
    fs::remove_all(path);
  }
};

TEST(Fleet, RoleFromTheSignedRepositoryInstallsWithAptIsIdempotentRefusesTheTarballAndPurges) {
  Guest g(kManaged, false);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  KeyHome home;
  ASSERT_FALSE(home.path.empty());
  const std::string v = version(), repo = g.root + "/srv/corvane-repo";
  Guest::Result made =
      host({std::string(CVN_TEST_SOURCE_DIR) + "/cmake/native_repo.sh", "--gnupghome", home.path,
            "--url", "file:///srv/corvane-repo", repo,
            fs::path(tarball()).parent_path().string() + "/corvane-tools_" + v + "_amd64.deb"},
           kHostEnv, "/");
  ASSERT_EQ(made.status, 0) << made.out;
  Fleet fleet({{"guest", &g}});
  const std::string trusted = "ls -l /etc/apt/trusted.gpg.d/ /etc/apt/trusted.gpg 2>&1";
  const std::string trustedBefore = g.sh(trusted).out;
  const std::vector<std::string> way = {
      "-e", "corvane_tools_source=repository", "-e", "corvane_tools_repo_url=file:///srv/corvane-repo",
      "-e", "corvane_tools_apt_keyring=" + repo + "/corvane-tools-archive-keyring.gpg"};

  {
    SCOPED_TRACE("install");
    Guest::Result play = fleet.play(way);
    ASSERT_EQ(play.status, 0) << play.out;
    EXPECT_GT(play_recap(play.out)["guest"]["changed"], 0) << play.out;
    EXPECT_EQ(g.sh("dpkg-query -W -f='${Status} ${Version}' corvane-tools").out,
              "install ok installed " + v);
    EXPECT_TRUE(g.exists("/lib/modules/" + Guest::release() + "/updates/dkms/corvane_tools.ko"));
    // apt trusts the key for this source alone: its keyrings are as they were.
    EXPECT_NE(g.read("/etc/apt/sources.list.d/corvane-tools.sources")
                  .find("URIs: file:///srv/corvane-repo/apt\nSuites: stable\nComponents: main\n"
                        "Signed-By: /usr/share/keyrings/corvane-tools-archive-keyring.gpg\n"),
              std::string::npos)
        << g.read("/etc/apt/sources.list.d/corvane-tools.sources");
    EXPECT_EQ(g.read("/usr/share/keyrings/corvane-tools-archive-keyring.gpg"),
              slurp(repo + "/corvane-tools-archive-keyring.gpg"));
    EXPECT_EQ(g.sh(trusted).out, trustedBefore);
  }
  {
    SCOPED_TRACE("again");
    Guest::Result play = fleet.play(way);
    ASSERT_EQ(play.status, 0) << play.out;
    EXPECT_EQ(play_recap(play.out)["guest"]["changed"], 0) << play.out;
  }
  {
    SCOPED_TRACE("the tarball way over the package: refused before anything runs");
    const std::string newer = repacked(g.dir + "/newer", v + "+1");
    const std::string log = g.log();
    Guest::Result play = fleet.play({"-e", "corvane_tools_tarball=" + newer});
    EXPECT_EQ(play.status, 2) << play.out;
    EXPECT_EQ(play_recap(play.out)["guest"]["failed"], 1) << play.out;
    EXPECT_NE(play.out.find("Corvane Tools " + v + " are installed by the package manager (dpkg)"),
              std::string::npos)
        << play.out;
    EXPECT_EQ(g.log(), log);
    EXPECT_EQ(g.sh("dpkg-query -W -f='${Version}' corvane-tools").out, v);
  }
  {
    SCOPED_TRACE("purge");
    std::vector<std::string> absent = way;
    absent.insert(absent.end(),
                  {"-e", "corvane_tools_state=absent", "-e", "corvane_tools_purge=true"});
    Guest::Result play = fleet.play(absent);
    ASSERT_EQ(play.status, 0) << play.out;
    EXPECT_GT(play_recap(play.out)["guest"]["changed"], 0) << play.out;
    EXPECT_NE(g.sh("dpkg-query -W corvane-tools").status, 0);
    EXPECT_FALSE(g.exists("/usr/lib/corvane-tools"));
    EXPECT_EQ(g.sh("ls /lib/modules/*/updates/dkms/ 2>/dev/null").out, "");
  }
}

TEST(Fleet, RoleAndPlaybookAreAnsibleLintClean) {
  if (!fs::exists("/usr/bin/ansible-lint"))
    GTEST_SKIP() << "ansible-lint is not installed (./dev setup installs it)";
  std::string home = std::string(CVN_SYSTEM_RUNS_DIR) + "/Fleet.lint";
  fs::remove_all(home);
  fs::create_directories(home);
  Guest::Result lint = host({"/usr/bin/ansible-lint", "--offline", "--nocolor", "--strict",
                             "--profile", "production", "corvane-tools.yml", "roles/corvane_tools"},
                            {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home, "LANG=C.UTF-8"},
                            std::string(CVN_TEST_SOURCE_DIR) + "/contrib/ansible");
  EXPECT_EQ(lint.status, 0) << lint.out;
  fs::remove_all(home);
}

}  // namespace
