// The production tools package on real Debian systems: each road runs the
// unpacked package's installer in a guest root of its own, on a pty as a
// user does, and reads the screen, the root's real log and the root's files.
// The download is the real pm.sh with the real apt-get of the root.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "guest.h"
#include "runtexts.h"
#include "screen_check.h"
#include "term.h"

namespace {

using runtext::kBusy;
using runtext::kConfirmInstall;
using runtext::kDownloadError;
using runtext::kWelcome;

// The kept layers: base (debootstrap), apt (package lists, gcc and make in
// apt's cache), headers (a Debian kernel's headers installed).
const std::vector<std::string> kWithoutHeaders = {"bookworm/apt", "bookworm/base"};
const std::vector<std::string> kWithHeaders = {"bookworm/headers", "bookworm/apt",
                                               "bookworm/base"};

// A release's headers layer and those below it.
std::vector<std::string> with_headers(const std::string &release) {
  return {release + "/headers", release + "/apt", release + "/base"};
}

// The releases' names as the parameters' names.
std::string release_name(const testing::TestParamInfo<std::string> &i) { return i.param; }

const std::string kSpinner = "Please wait while downloading is in progress";
const std::string kUpdated = "Corvane Tools Updating Completed";
const std::string kInstalledText = "You have successfully completed installing";
const std::string kRemovedText = "You have successfully removed";
const std::string kMarker = "/usr/lib/corvane-tools/install";
// A real download with apt-get: minutes on a slow mirror.
const int kDownloadMs = 600000;

bool has(const std::vector<std::string> &messages, const std::string &part) {
  return std::any_of(messages.begin(), messages.end(),
                     [&](const std::string &m) { return m.find(part) != std::string::npos; });
}

std::string joined(const std::vector<std::string> &messages) {
  std::string all;
  for (const std::string &m : messages) all += m;
  return all;
}

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

bool on_path(const Guest &g, const std::string &tool) {
  return g.sh("command -v " + tool).status == 0;
}

// Welcome, the confirmation and the download offer, each checked on the
// screen before its Next.
void to_the_download(term::Term &t) {
  ASSERT_TRUE(t.waitFor(kWelcome, 30000));
  EXPECT_TRUE(in_centred_window(t, kWelcome));
  EXPECT_TRUE(focus_on(t, "Next >"));
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(kConfirmInstall));
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(runtext::kOffer, 60000));
  EXPECT_TRUE(t.contains("Required GNU/Linux Components Missing")) << t.dump();
  t.send(term::kEnter);
}

// The finish screen of a successful install, and the reboot it offers.
void finish_with_reboot(term::Term &t, const Guest &g) {
  ASSERT_TRUE(settles_on(t, kInstalledText, kDownloadMs));
  EXPECT_TRUE(t.contains(runtext::kFinished)) << t.dump();
  EXPECT_TRUE(in_centred_window(t, kInstalledText));
  EXPECT_TRUE(button_below(t, kInstalledText, "Reboot"));
  EXPECT_TRUE(button_below(t, kInstalledText, "Exit"));
  EXPECT_TRUE(focus_on(t, "Reboot"));
  EXPECT_EQ(g.rebootCalls(), "");
  t.send(term::kEnter);
  term::Exit e = t.waitExit(30000);
  EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
  EXPECT_EQ(g.rebootCalls(), "reboot \n");
}

// The package's kernel module, built for the running kernel's release
// against the tree its build link points to, and known to depmod. The
// download brings dkms beside gcc and make, so DKMS installed it, where
// Debian's DKMS puts modules.
void expect_module_installed(const Guest &g) {
  std::string rel = Guest::release();
  Guest::Result ko = g.sh("ls /lib/modules/" + rel + "/updates/dkms/*.ko");
  ASSERT_EQ(ko.status, 0) << "no module under /lib/modules/" << rel << "/updates/dkms: " << ko.out;
  EXPECT_NE(g.sh("ls /lib/modules/" + rel + "/extra/*.ko").status, 0) << "a module built directly too";
  std::string module = first_line(ko.out);
  // vermagic: "6.1.0-50-amd64 SMP preempt mod_unload modversions".
  Guest::Result magic = g.sh("modinfo -F vermagic " + module);
  std::string tree = first_line(
      g.sh("basename $(readlink /lib/modules/" + rel + "/build) | sed s/^linux-headers-//").out);
  EXPECT_EQ(magic.status, 0) << magic.out;
  EXPECT_FALSE(tree.empty());
  EXPECT_EQ(magic.out.rfind(tree + " ", 0), 0u) << "built against another tree: " << magic.out;
  std::string name = module.substr(module.rfind('/') + 1);
  EXPECT_NE(g.read("/lib/modules/" + rel + "/modules.dep").find("updates/dkms/" + name),
            std::string::npos)
      << "depmod does not know " << name;
}

TEST(Debian12, MissingPrerequisitesAreDownloadedButTheKernelsHeadersAreNotInTheArchive) {
  Guest g(kWithoutHeaders);
  ASSERT_TRUE(g.ready());
  ASSERT_FALSE(on_path(g, "gcc") || on_path(g, "make")) << "the kept root has gcc or make";
  // The road needs a kernel that is not Debian's (as on the development
  // machines and CI): on a Debian kernel the archive has its headers.
  if (g.sh("apt-cache show linux-headers-$(uname -r) >/dev/null 2>&1").status == 0)
    GTEST_SKIP() << "this machine runs a Debian kernel; the archive has its headers";

  term::Term t(g.installer());
  to_the_download(t);
  ASSERT_TRUE(t.waitFor(kSpinner, 60000));
  ASSERT_TRUE(t.waitFor(kDownloadError, kDownloadMs));
  EXPECT_TRUE(in_centred_window(t, kDownloadError));
  EXPECT_TRUE(t.contains("- kernel sources")) << t.dump();
  EXPECT_FALSE(t.contains("- gcc") || t.contains("- make")) << t.dump();
  EXPECT_TRUE(t.contains("Install these components and try again.")) << t.dump();
  EXPECT_TRUE(button_below(t, kDownloadError, "Exit"));
  t.send(term::kEnter);
  term::Exit e = t.waitExit(30000);
  EXPECT_TRUE(e.ended && e.code == 1) << "status " << e.code << " signal " << e.signal;

  // apt-get of the root installed what the archive has.
  EXPECT_TRUE(on_path(g, "gcc") && on_path(g, "make"));
  EXPECT_FALSE(g.exists(kMarker));
  std::vector<std::string> log = g.logMessages();
  EXPECT_TRUE(has(log, "execCmd: ./installer/pm.sh check_guest_tools 2>&1 [7]")) << joined(log);
  EXPECT_TRUE(has(log, "execCmd: ./installer/pm.sh download_guest_tools 2>&1 [4]")) << joined(log);
  EXPECT_TRUE(has(log, "Setting up gcc ")) << joined(log);
  EXPECT_TRUE(has(log, "Setting up make ")) << joined(log);
  // pm.sh's word on the kernel: not the distribution's, where its build
  // tree is looked for, and what to do.
  EXPECT_TRUE(has(log, "the running kernel did not come from the distribution")) << joined(log);
  EXPECT_TRUE(has(log, "/lib/modules/" + Guest::release() + "/build")) << joined(log);
  EXPECT_TRUE(has(log, "install that kernel's headers")) << joined(log);
  EXPECT_TRUE(has(log, "Exiting with code 1")) << joined(log);
  EXPECT_FALSE(has(log, "installer: reboot."));
  EXPECT_EQ(g.printk(), "7 4 1 7\n");
}

// What the removal may leave different from the root before the first
// install: the installer's log, the package manager's state and logs, and
// the packages that the download installed, with all that their scripts
// made. Their footprint is measured in a twin of the root: the same layers,
// the same packages installed with apt-get alone.
std::set<std::string> lines_of(const std::string &text) {
  std::set<std::string> out;
  std::istringstream s(text);
  std::string line;
  while (std::getline(s, line))
    if (!line.empty()) out.insert(line);
  return out;
}

std::set<std::string> packages(const Guest &g) {
  return lines_of(g.sh("dpkg-query -W -f '${Package}\\n'").out);
}

bool package_managers_state(const std::string &path) {
  for (const char *dir : {"/var/lib/apt", "/var/cache/apt", "/var/lib/dpkg", "/var/log/apt",
                          "/var/cache/debconf", "/var/cache/ldconfig"})
    if (path == dir || path.rfind(std::string(dir) + "/", 0) == 0) return true;
  return path == "/var/log/dpkg.log" || path == "/var/log/alternatives.log";
}

std::set<std::string> footprint(const std::vector<std::string> &layers,
                                const std::set<std::string> &installed) {
  Guest twin(layers, false, "twin");
  if (!twin.ready()) return {};
  std::set<std::string> before = twin.files();
  std::string names;
  for (const std::string &p : installed) names += " " + p;
  Guest::Result r = twin.sh("DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends "
                            "install" + names);
  EXPECT_EQ(r.status, 0) << r.out;
  std::set<std::string> out;
  for (const std::string &f : twin.files())
    if (!before.count(f)) out.insert(f);
  return out;
}

// Install, upgrade and remove in one root, in that order, as an
// administrator does: the first install downloads gcc and make, builds the
// module and reboots; the upgrade keeps a setting that the administrator
// changed; the removal leaves the root as it was before, but for what the
// download brought. On Debian 12 and 13 (the release is the parameter):
// their GCC, their kernels' headers and their apt.
class Release : public testing::TestWithParam<std::string> {};

TEST_P(Release, InstallUpgradeAndRemoveWithTheKernelsHeadersLinked) {
  const std::vector<std::string> layers = with_headers(GetParam());
  Guest g(layers);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  ASSERT_FALSE(on_path(g, "gcc") || on_path(g, "make")) << "the kept root has gcc or make";
  std::set<std::string> filesBefore = g.files(), packagesBefore = packages(g);
  // The fixture's module directory of the running kernel holds no module of
  // its own (an empty modules.dep): dkms 3 (Debian 13) takes depmod's index
  // out of such a directory with the last module it removes, as its own
  // housekeeping (an installed kernel's directory has its modules).
  const std::string modules = "/usr/lib/modules/" + Guest::release() + "/modules.";
  const bool indexGoesWithTheModule = GetParam() == std::string("trixie") &&
                                      g.read("/lib/modules/" + Guest::release() + "/modules.dep").empty();

  {
    SCOPED_TRACE("install");
    term::Term t(g.installer());
    to_the_download(t);
    ASSERT_TRUE(t.waitFor(kSpinner, 60000));
    finish_with_reboot(t, g);
  }
  std::vector<std::string> log = g.logMessages();
  EXPECT_TRUE(has(log, "execCmd: ./installer/pm.sh download_guest_tools 2>&1 [0]")) << joined(log);
  EXPECT_TRUE(has(log, "execCmd: ./install --install [0]")) << joined(log);
  EXPECT_TRUE(has(log, "installer: reboot.")) << joined(log);
  EXPECT_EQ(g.sh("test -x " + kMarker + " && test -f " + kMarker).status, 0);
  expect_module_installed(g);
  EXPECT_EQ(g.printk(), "7 4 1 7\n");

  // A setting of the package, changed by the administrator; the next
  // version of the package brings another default for it.
  std::string pkg = g.packageDir();
  Guest::Result settings = g.sh("cd " + pkg + "/payload && find etc -type f | sort | head -1");
  ASSERT_FALSE(settings.out.empty()) << "the package has no settings under payload/etc";
  std::string setting = "/" + first_line(settings.out);
  ASSERT_TRUE(g.exists(setting)) << setting << " was not installed";
  ASSERT_EQ(g.sh("echo '# changed by the administrator' >> " + setting).status, 0);
  std::string changed = g.read(setting);
  ASSERT_EQ(g.sh("echo '# a new default' >> " + pkg + "/payload" + setting).status, 0);
  std::string shipped = g.read(pkg + "/payload" + setting);

  {
    SCOPED_TRACE("upgrade");
    term::Term t(g.installer());
    ASSERT_TRUE(t.waitFor(kWelcome, 30000));
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor("Please select action to perform:"));
    EXPECT_TRUE(in_centred_window(t, "Please select action to perform:"));
    EXPECT_TRUE(t.contains("Upgrade") && t.contains("Remove")) << t.dump();
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor("Do you want to proceed to upgrading?"));
    t.send(term::kEnter);
    ASSERT_TRUE(settles_on(t, kUpdated, 120000));
    EXPECT_TRUE(t.contains("You have successfully completed updating")) << t.dump();
    EXPECT_FALSE(t.contains(runtext::kOffer));
    t.send(runtext::kExitKeys);
    term::Exit e = t.waitExit(30000);
    EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
  }
  EXPECT_EQ(g.read(setting), changed) << "the upgrade overwrote the changed " << setting;
  EXPECT_EQ(g.read(setting + ".new"), shipped) << "no " << setting << ".new with the new default";
  log = g.logMessages();
  EXPECT_TRUE(has(log, setting + ".new")) << "the log does not say where the new default went";
  EXPECT_EQ(g.rebootCalls(), "reboot \n");
  expect_module_installed(g);

  // The administrator takes the new default, as after a distribution
  // package's upgrade; what the package installed is the package's again.
  ASSERT_EQ(g.sh("mv " + setting + ".new " + setting).status, 0);

  {
    SCOPED_TRACE("remove");
    term::Term t(g.installer());
    ASSERT_TRUE(runtext::to_the_removal(t, 30000));
    ASSERT_TRUE(settles_on(t, kRemovedText, 120000));
    EXPECT_TRUE(in_centred_window(t, kRemovedText));
    t.send(runtext::kExitKeys);
    term::Exit e = t.waitExit(30000);
    EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
  }
  log = g.logMessages();
  EXPECT_TRUE(has(log, "execCmd: " + kMarker + " --remove [0]")) << joined(log);
  EXPECT_FALSE(g.exists(kMarker));
  EXPECT_EQ(g.sh("find /lib/modules/" + Guest::release() + " -name '*.ko'").out, "");

  std::set<std::string> downloaded;
  for (const std::string &p : packages(g))
    if (!packagesBefore.count(p)) downloaded.insert(p);
  EXPECT_TRUE(downloaded.count("gcc") && downloaded.count("make"));
  std::set<std::string> after = g.files(), download = footprint(layers, downloaded);
  std::vector<std::string> gained, lost;
  for (const std::string &f : after) {
    std::string path = f.substr(2);
    // The log and the run locks, the installer's and its install script's,
    // stay by design (a lock file is never removed, since a removal would
    // race a second run's open; /run is emptied at boot).
    if (filesBefore.count(f) || path == "/var/log/corvane-tools-install.log" ||
        path == "/run/corvane-tools-install.lock" ||
        path == "/run/corvane-tools-install.script.lock" || package_managers_state(path) ||
        download.count(f))
      continue;
    gained.push_back(f);
  }
  for (const std::string &f : filesBefore)
    if (!after.count(f) && !(indexGoesWithTheModule && f.find(modules) == 2)) lost.push_back(f);
  std::ostringstream diff;
  for (const std::string &f : gained) diff << "+ " << f << "\n";
  for (const std::string &f : lost) diff << "- " << f << "\n";
  EXPECT_TRUE(gained.empty() && lost.empty()) << "the root after the removal differs:\n"
                                              << diff.str();
}

INSTANTIATE_TEST_SUITE_P(Debian, Release, testing::Values("bookworm", "trixie"), release_name);

// A real apt-get of the root holds the package database's locks, stopped
// while it holds them: the download reports busy, the Retry question
// comes; once the holder is let go, Retry downloads and the install ends.
TEST(Debian12, BusyPackageManagerGivesRetryAndRetrySucceedsOnceItIsLetGo) {
  Guest g(kWithHeaders);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  // apt-get waits for its answer with every lock taken; "gcc" brings more
  // packages than asked for, so it asks.
  Beside holder(g, {"apt-get", "install", "gcc"});
  ASSERT_TRUE(holder.waitOutput("Do you want to continue?", 120000)) << holder.out;
  ASSERT_EQ(kill(holder.pid, SIGSTOP), 0);

  term::Term t(g.installer());
  to_the_download(t);
  ASSERT_TRUE(t.waitFor(kBusy, kDownloadMs));
  EXPECT_TRUE(in_centred_window(t, kBusy));
  EXPECT_TRUE(button_below(t, kBusy, "Retry"));
  EXPECT_TRUE(focus_on(t, "Retry"));
  std::vector<std::string> log = g.logMessages();
  EXPECT_TRUE(has(log, "execCmd: ./installer/pm.sh download_guest_tools 2>&1 [123]"))
      << joined(log);
  EXPECT_TRUE(has(log, "is held by process")) << joined(log);

  // Let go: it goes on, is told no, and gives its locks back.
  ASSERT_EQ(kill(holder.pid, SIGCONT), 0);
  holder.write("n\n");
  EXPECT_TRUE(holder.waitOutput("Abort.", 30000)) << holder.out;
  EXPECT_NE(holder.wait(), 0);

  t.send(term::kEnter);
  finish_with_reboot(t, g);
  log = g.logMessages();
  EXPECT_TRUE(has(log, "execCmd: ./installer/pm.sh download_guest_tools 2>&1 [0]")) << joined(log);
  EXPECT_TRUE(has(log, "execCmd: ./install --install [0]")) << joined(log);
  expect_module_installed(g);
}

// No terminal at all (a script, a fleet tool): the run goes on unattended,
// downloads what is missing, installs, and ends with 0. The installed
// copy's own program, started the same way, can neither upgrade (it holds
// no payload) nor remove unasked: it ends with 1 and says what to run
// instead, and the root stays as the install left it.
TEST(Debian12, WithoutATerminalTheRunInstallsUnattended) {
  Guest g(kWithHeaders);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  Guest::Result r = g.sh(Guest::kStart);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(kInstalledText), std::string::npos) << r.out;
  std::vector<std::string> log = g.logMessages();
  EXPECT_TRUE(has(log, "execCmd: ./installer/pm.sh download_guest_tools 2>&1 [0]")) << joined(log);
  EXPECT_TRUE(has(log, "execCmd: ./install --install [0]")) << joined(log);
  EXPECT_FALSE(has(log, "Exiting with code"));
  EXPECT_EQ(g.sh("test -x " + kMarker).status, 0);
  expect_module_installed(g);
  EXPECT_EQ(g.rebootCalls(), "");
  EXPECT_EQ(g.printk(), "7 4 1 7\n");
  // The installed tool's --version prints the installed version, as a run
  // without an option does; its --help and a wrong option read nothing.
  std::string installed = g.read("/usr/lib/corvane-tools/VERSION");
  ASSERT_FALSE(installed.empty());
  Guest::Result version = g.sh("corvane-tools-version --version");
  EXPECT_EQ(version.status, 0) << version.out;
  EXPECT_EQ(version.out.rfind("Corvane Tools " + installed, 0), 0u) << version.out;
  EXPECT_EQ(g.sh("corvane-tools-version --help").status, 0);
  EXPECT_EQ(g.sh("corvane-tools-version --verison").status, 64);

  SCOPED_TRACE("the installed copy's own program");
  const std::set<std::string> files = g.files();
  const std::string script = g.read(kMarker);
  const size_t records = log.size();
  r = g.sh("setsid -w /usr/lib/corvane-tools/installer/cvnguestinstall </dev/null");
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string refused =
      "this is the installed copy of Corvane Tools: run the installer of a package to install or "
      "upgrade, or run this one on a terminal to remove";
  EXPECT_NE(r.out.find(refused + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Please wait while"), std::string::npos) << r.out;
  log = g.logMessages();
  ASSERT_GE(log.size(), records + 2) << joined(log);
  log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(records));
  EXPECT_FALSE(has(log, "execCmd:")) << joined(log);
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"Error: " + refused + "\n", "Exiting with code 1\n"}))
      << joined(log);
  EXPECT_EQ(g.files(), files);
  EXPECT_EQ(g.read(kMarker), script);
  expect_module_installed(g);
  EXPECT_EQ(g.rebootCalls(), "");
}

// An older guest, Debian 11 (glibc 2.31), and the newest, Debian's unstable
// release (sid), each a root of its own without newt. sid's root cannot
// always be made (tests/system/roots.sh): then this row is skipped with the
// reason the roots left.
class Starts : public testing::TestWithParam<std::string> {};

TEST_P(Starts, TheProgramShowsTheWelcomeScreen) {
  const std::string base = GetParam() + "/base";
  std::ifstream skip(roots_dir() + "/" + base + ".skip");
  std::string why;
  if (skip && std::getline(skip, why)) GTEST_SKIP() << "no " << GetParam() << " root: " << why;
  Guest g({base});
  ASSERT_TRUE(g.ready());
  ASSERT_NE(g.sh("ls /usr/lib/x86_64-linux-gnu/libnewt* /lib/x86_64-linux-gnu/libnewt*").status, 0)
      << "the " << GetParam() << " root has newt";
  term::Term t(g.installer());
  ASSERT_TRUE(t.waitFor(kWelcome, 30000));
  EXPECT_TRUE(in_centred_window(t, kWelcome));
  EXPECT_TRUE(button_below(t, kWelcome, "Next"));
  EXPECT_TRUE(button_below(t, kWelcome, "Cancel"));
  EXPECT_EQ(g.printk(), "3 4 1 7\n") << "the console level is not lowered while the screen is open";
  t.send(term::kTab);
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(runtext::kSure));
  t.send(term::kShiftTab + term::kEnter);  // " Yes "
  term::Exit e = t.waitExit(30000);
  EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
  EXPECT_TRUE(has(g.logMessages(), "Corvane Tools ")) << g.log();
  EXPECT_TRUE(has(g.logMessages(), "Exiting with code 0")) << g.log();
  EXPECT_EQ(g.printk(), "7 4 1 7\n");
}

INSTANTIATE_TEST_SUITE_P(Debian, Starts, testing::Values("bullseye", "sid"), release_name);

}  // namespace
