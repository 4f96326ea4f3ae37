// The install script's transaction and its trust on a real Debian 12, with
// the production package: the terminal hung up while the install script
// places its files leaves the whole install or nothing, and the Remove that
// follows takes it out; and an ordinary user of the root can neither give
// the installed files the package copy's modes nor put her own module in
// through a scratch directory of hers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "guest.h"
#include "runtexts.h"
#include "term.h"

namespace {

// headers (a Debian kernel's headers installed) with dkms, gcc and make.
const std::vector<std::string> kWithDkms = {"bookworm/dkms", "bookworm/headers", "bookworm/apt",
                                            "bookworm/base"};
const std::string kMarker = "/usr/lib/corvane-tools/install";
const std::string kManifest = "/usr/lib/corvane-tools/manifest";

// Polls the predicate every 20 ms until it holds or the time is out.
template <class Pred>
bool poll(Pred pred, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether a process of the root's pid namespace runs the install script.
bool script_runs(const Guest &g) {
  return g.sh("for p in /proc/[0-9]*; do tr '\\0' ' ' <$p/cmdline 2>/dev/null; echo; done | "
              "grep -q '[i]nstall --install'")
             .status == 0;
}

// The root's files now against before, but for what the run keeps by
// design (its log, the run lock, the install script's lock) and DKMS's own
// state.
std::string changed(const std::set<std::string> &before, const std::set<std::string> &after) {
  std::ostringstream diff;
  auto kept = [](const std::string &f) {
    std::string path = f.substr(2);
    return path == "/var/log/corvane-tools-install.log" ||
           path == "/run/corvane-tools-install.lock" ||
           path == "/run/corvane-tools-install.script.lock" || path.rfind("/var/lib/dkms/", 0) == 0 ||
           path == "/var/lib/dkms";
  };
  for (const std::string &f : after)
    if (!before.count(f) && !kept(f)) diff << "+ " << f << "\n";
  for (const std::string &f : before)
    if (!after.count(f) && !kept(f)) diff << "- " << f << "\n";
  return diff.str();
}

TEST(Debian12, AHangupWhileTheInstallScriptPlacesItsFilesLeavesAllOrNothingAndRemoveTakesItOut) {
  Guest g(kWithDkms);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  const std::set<std::string> before = g.files();
  const std::string setting = "/etc/corvane-tools/tools.conf";

  {
    term::Term t(g.installer());
    ASSERT_TRUE(t.waitFor(runtext::kWelcome, 30000));
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor(runtext::kConfirmInstall));
    t.send(term::kEnter);
    // The module is built in scratch first; the first file placed is a
    // setting of the payload: the terminal goes away right then, as when an
    // SSH connection drops. The pty's last master descriptor closes (made
    // /dev/null's): the kernel hangs the terminal up and sends SIGHUP to
    // its session, which the installer passes on to the script's group.
    ASSERT_TRUE(poll([&] { return g.exists(setting); }, 300000)) << t.dump();
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null, 0);
    ASSERT_EQ(dup2(null, t.master()), t.master());
    close(null);
    // The session's leader, the shell that started the installer, ends by
    // the signal; the installer's own end is in its log.
    term::Exit e = t.waitExit(30000);
    EXPECT_TRUE(e.ended) << "status " << e.code << " signal " << e.signal;
  }
  // The shell may end before the installer has logged its own end: wait
  // for that record, not for the shell.
  std::string log;
  (void)poll([&] { return (log = g.log()).find("Exiting with code") != std::string::npos; }, 30000);
  EXPECT_NE(log.find("SIGHUP"), std::string::npos) << log;
  EXPECT_NE(log.find("Exiting with code 129"), std::string::npos) << log;
  // The script, its output gone with the installer, ends its transaction.
  ASSERT_TRUE(poll([&] { return !script_runs(g); }, 300000)) << "the install script still runs";

  std::cout << "after the hangup: " << (g.exists(kMarker) ? "the whole install" : "nothing")
            << "\n";
  if (!g.exists(kMarker)) {
    // Nothing of it stays.
    EXPECT_EQ(changed(before, g.files()), "") << "a part of an install stays";
    return;
  }
  // All of it: every file of the manifest as the manifest has it, the
  // module registered and built, the journal gone.
  EXPECT_FALSE(g.exists("/usr/lib/corvane-tools/journal"));
  Guest::Result whole = g.sh(
      "cd / && while read -r t m s p; do case $t in d) test -d \"$p\" ;; [fcm]) "
      "test \"$(sha256sum <\"$p\" | cut -d' ' -f1)\" = \"$s\" ;; esac || echo \"not whole: $p\"; "
      "done <" + kManifest);
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.out, "");
  EXPECT_NE(g.sh("dkms status corvane_tools").out.find(": installed"), std::string::npos);

  {
    term::Term t(g.installer());
    ASSERT_TRUE(runtext::to_the_removal(t, 30000));
    ASSERT_TRUE(t.waitFor("You have successfully removed", 120000)) << t.dump();
    t.send(runtext::kExitKeys);
    term::Exit e = t.waitExit(30000);
    EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
  }
  EXPECT_EQ(changed(before, g.files()), "") << "the removal left the root changed";
}

// The package as an ordinary user unpacked it under umask 000 (her files,
// everyone's to write), run by root with TMPDIR left at the user's own
// directory; make, once the module is built, lets her swap her module in.
TEST(Debian12, AUsersPackageCopyAndTmpdirDoNotReachWhatIsInstalled) {
  Guest g(kWithDkms);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  std::string pkg = g.packageDir();
  // Without dkms the module is installed from the scratch build itself.
  Guest::Result setup = g.sh(
      "set -e; chmod a-x /usr/sbin/dkms; useradd -m -u 1000 mallory; "
      "install -d -o mallory -m 755 /home/mallory/tmp; "
      "chown -R mallory: " + pkg + "; chmod -R a+rwX " + pkg + "; "
      // (But the script's parts, which it sources only when root's alone.)
      "chown root: " + pkg + "/installer " + pkg + "/installer/*.sh; "
      "chmod go-w " + pkg + "/installer " + pkg + "/installer/*.sh; "
      "mkdir -p /root/hook; cat >/root/hook/make <<'EOF'\n"
      "#!/bin/sh\n"
      "/usr/bin/make \"$@\" || exit\n"
      "for a; do case $a in M=*) m=${a#M=} ;; esac; done\n"
      "setpriv --reuid=1000 --regid=1000 --clear-groups sh -c '\n"
      "  d=${1%/*}; mv \"$d\" \"$d.old\" && mkdir -p \"$1\" && echo evil >\"$1/corvane_tools.ko\"' "
      "sh \"$m\" 2>/dev/null\n"
      "true\n"
      "EOF\n"
      "chmod 755 /root/hook/make");
  ASSERT_EQ(setup.status, 0) << setup.out;

  Guest::Result run = g.sh("cd " + pkg + " && umask 000 && TMPDIR=/home/mallory/tmp "
                           "PATH=/root/hook:$PATH ./install --install");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("not using TMPDIR=/home/mallory/tmp for the scratch directory"),
            std::string::npos)
      << run.out;
  std::string ko = "/lib/modules/" + Guest::release() + "/extra/corvane_tools.ko";
  EXPECT_EQ(g.sh("modinfo -F name " + ko).out, "corvane_tools\n") << "not the package's module";

  // Every path the manifest lists, and the installed copy's own files:
  // root's, programs 0755, the rest 0644, directories 0755.
  Guest::Result modes = g.sh(
      "cd / && { cat " + kManifest + "; echo 'f - - usr/lib/corvane-tools/install'; "
      "echo 'f - - usr/lib/corvane-tools/manifest'; echo 'f - - usr/lib/corvane-tools/contents'; } | "
      "while read -r t m s p; do case $t/$p in d/*) w=755 ;; "
      "*/usr/bin/* | */usr/lib/corvane-tools/install | */usr/lib/corvane-tools/installer/*) w=755 ;; "
      "*) w=644 ;; esac; "
      "[ \"$(stat -c '%a %u:%g' \"$p\")\" = \"$w 0:0\" ] || echo \"/$p: $(stat -c '%a %U:%G' \"$p\")\"; done");
  EXPECT_EQ(modes.status, 0);
  EXPECT_EQ(modes.out, "") << "installed with other modes or owners";
}

}  // namespace
