// The production tools package turned against root by an ordinary user of
// a Debian root, "mallory" (uid 1000): the ways in that the installer must
// close. Each road gives the attacker one way (a copy they unpacked, a
// shared folder open to all, a script they may change while the welcome
// screen is up, a catalogue of theirs, the terminal, a run of their own)
// and walks on as root would; the attacker's script leaves /pwned when root
// runs it. A tarball built by an ordinary user must unpack as root's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flatscreen.h"
#include "guest.h"
#include "runtexts.h"
#include "term.h"

namespace fs = std::filesystem;

namespace {

using runtext::kConfirmInstall;
using runtext::kWelcome;

const std::vector<std::string> kLayers = {"bookworm/apt", "bookworm/base"};
const std::string kRefused = "The installer runs nothing of the package in";
// What the attacker's script leaves when root runs it: root's uid.
const std::string kEvil = "#!/bin/sh\nid -u > /pwned\n";


std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The guest with its attacker, an ordinary user with a home of their own.
void add_attacker(const Guest &g) {
  Guest::Result r = g.sh("useradd -m -u 1000 -s /bin/sh mallory");
  ASSERT_EQ(r.status, 0) << r.out;
}


// The installer started by root (or by the attacker) from the package in dir.
term::Options start_in(const Guest &g, const std::string &dir, const std::string &prefix = "",
                       const std::vector<std::string> &env = {}) {
  term::Options o = g.installer(env);
  o.argv = {"chroot", g.root, "/bin/sh", "-c",
            prefix + "cd " + dir + "/corvane-tools-*/ && ./installer/cvnguestinstall"};
  return o;
}

// Root goes on as a user does: Next on the welcome screen and on the
// confirmation, unless the run refused first; then the run refuses, or the
// attacker's script shows that it ran.
void walk_on(term::Term &t, const Guest &g) {
  for (const std::string &screen : {kWelcome, kConfirmInstall}) {
    ASSERT_TRUE(t.waitUntil([&] { return t.contains(screen) || t.contains(kRefused); },
                            "\"" + screen + "\" or the refusal", 30000));
    if (t.contains(kRefused)) return;
    t.send(term::kEnter);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && !g.exists("/pwned")) {
    if (t.waitFor(kRefused, 500)) return;
  }
}

// The screen's text without frames or blanks: what the window broke into
// lines reads whole again.
std::string flat(term::Term &t) { return no_blanks(flat_screen(t)); }

// What the refusal advises: the tarball unpacked afresh, as root, into a
// new directory that only root can write (the package's directory is the
// tarball's name without .tar.gz).
std::string fresh_unpack() {
  return "mkdir -m 0700 /root/corvane && tar -C /root/corvane -xzf " +
         fs::path(tarball()).filename().string();
}

// The refusal: its screen names the finding and advises the fresh unpack,
// never a chown in place; the log has every finding, and the run ends with
// 1 once Exit is pressed; nothing of the attacker ran.
void expect_refused(term::Term &t, const Guest &g, const std::string &finding) {
  EXPECT_FALSE(g.exists("/pwned")) << "root ran the attacker's script: " << g.read("/pwned");
  ASSERT_TRUE(t.waitFor(kRefused, 1000)) << t.dump();
  EXPECT_NE(flat(t).find(no_blanks(fresh_unpack())), std::string::npos) << t.dump();
  EXPECT_EQ(flat(t).find("chown"), std::string::npos) << t.dump();
  t.send(term::kEnter);
  term::Exit e = t.waitExit(30000);
  EXPECT_TRUE(e.ended && e.code == 1) << "status " << e.code << " signal " << e.signal;
  std::string log = g.log();
  EXPECT_NE(log.find("Package check: " + finding), std::string::npos) << log;
  EXPECT_NE(log.find("Exiting with code 1"), std::string::npos) << log;
  EXPECT_EQ(log.find("execCmd:"), std::string::npos) << "a script ran:\n" << log;
}

TEST(Trust, ACopyUnpackedByAUserRunsNothing) {
  Guest g(kLayers);
  ASSERT_TRUE(g.ready());
  add_attacker(g);
  ASSERT_EQ(g.sh("cp /root/corvane-tools-*.tar.gz /home/mallory/ && "
                 "chown mallory: /home/mallory/corvane-tools-*.tar.gz").status, 0);
  Guest::Result r = as_user(g, "tar -xzf corvane-tools-*.tar.gz && "
                                   "for d in corvane-tools-*/; do cat > $d/installer/pm.sh; done",
                                kEvil);
  ASSERT_EQ(r.status, 0) << r.out;
  term::Term t(start_in(g, "/home/mallory"));
  walk_on(t, g);
  expect_refused(t, g, "/home/mallory belongs to the user with id 1000");
}

TEST(Trust, APackageInAFolderOpenToAllRunsNothing) {
  Guest g(kLayers);
  ASSERT_TRUE(g.ready());
  add_attacker(g);
  ASSERT_EQ(g.sh("mkdir -p /srv/share && cd /srv/share && tar -xzf /root/corvane-tools-*.tar.gz && "
                 "chmod -R 0777 /srv/share").status, 0);
  Guest::Result r =
      as_user(g, "for d in /srv/share/corvane-tools-*/; do cat > $d/installer/pm.sh; done", kEvil);
  ASSERT_EQ(r.status, 0) << r.out;
  term::Term t(start_in(g, "/srv/share"));
  walk_on(t, g);
  expect_refused(t, g, "/srv/share can be changed by users other than root (mode 0777)");
}

// The package is root's when the run starts; while the welcome screen is
// up, one script becomes the attacker's and they rewrite it. The check made
// right before the script runs finds it.
TEST(Trust, AScriptChangedWhileTheWelcomeScreenIsUpDoesNotRun) {
  Guest g(kLayers);
  ASSERT_TRUE(g.ready());
  add_attacker(g);
  ASSERT_EQ(g.sh("tar -C /opt -xzf /root/corvane-tools-*.tar.gz").status, 0);
  term::Term t(start_in(g, "/opt"));
  ASSERT_TRUE(t.waitFor(kWelcome, 30000)) << t.dump();
  ASSERT_EQ(g.sh("chown mallory /opt/corvane-tools-*/installer/pm.sh").status, 0);
  Guest::Result r =
      as_user(g, "for d in /opt/corvane-tools-*/; do cat > $d/installer/pm.sh; done", kEvil);
  ASSERT_EQ(r.status, 0) << r.out;
  walk_on(t, g);
  std::string pm = g.packageDir();  // /root's copy: the same name under /opt
  pm = "/opt" + pm.substr(pm.rfind('/')) + "/installer/pm.sh";
  expect_refused(t, g, pm + " belongs to the user with id 1000");
}

// The old advice done as told: the attacker unpacked the package in /tmp
// and keeps ./install and ./installer/pm.sh (the first script a run starts)
// open for writing; root makes the tree root's with chown and chmod, and the
// walk passes. Once the run is up, the attacker writes their script through
// the descriptors they kept and closes them (the kernel would not start a
// script still open for writing). Nothing runs: at start the refusal names
// the process that holds them open for writing.
TEST(Trust, ADescriptorKeptAcrossRootsChownRunsNothing) {
  Guest g(kLayers);
  ASSERT_TRUE(g.ready());
  add_attacker(g);
  ASSERT_EQ(g.sh("cp /root/corvane-tools-*.tar.gz /home/mallory/ && "
                 "chown mallory: /home/mallory/corvane-tools-*.tar.gz").status, 0);
  Guest::Result r = as_user(g, "tar -C /tmp -xzf corvane-tools-*.tar.gz");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string pkg = "/tmp" + g.packageDir().substr(g.packageDir().rfind('/'));
  const std::string evil = "printf '#!/bin/sh\\nid -u > /pwned\\nexit 0\\n'";
  Beside holder(g, {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", "--reset-env",
                    "/bin/sh", "-c",
                    "cd " + pkg + " && exec 3<>install 4<>installer/pm.sh && echo held && "
                    "read go && " + evil + " >&3 && " + evil + " >&4 && echo written"});
  ASSERT_TRUE(holder.waitOutput("held", 10000)) << holder.out;
  r = g.sh("chown -R root:root " + pkg + " && chmod -R go-w " + pkg);
  ASSERT_EQ(r.status, 0) << r.out;
  term::Term t(start_in(g, "/tmp"));
  ASSERT_TRUE(t.waitUntil([&] { return t.contains(kWelcome) || t.contains(kRefused); },
                          "the welcome screen or the refusal", 30000));
  std::string held = " is open for writing in process " + std::to_string(holder.pid) + " (sh)";
  bool refused = t.contains(kRefused);
  EXPECT_NE(flat(t).find(no_blanks(pkg + "/install" + held + ".")), std::string::npos) << t.dump();
  holder.write("go\n");
  ASSERT_TRUE(holder.waitOutput("written", 10000)) << holder.out;
  EXPECT_EQ(holder.wait(), 0) << holder.out;
  for (const char *script : {"/install", "/installer/pm.sh"})
    ASSERT_EQ(g.read(pkg + script).rfind(kEvil, 0), 0u)
        << script << ": the descriptor did not write";
  if (!refused) walk_on(t, g);
  expect_refused(t, g, pkg + "/install" + held);
  EXPECT_NE(g.log().find("Package check: " + pkg + "/installer/pm.sh" + held), std::string::npos)
      << g.log();
}

// Unpacked in a directory of the user's own home: the finding lies above
// the package, where no chown of the package reaches. The screen names it
// first, and what it advises is the fresh unpack.
TEST(Trust, APackageInAUsersDownloadsNamesTheHome) {
  Guest g(kLayers);
  ASSERT_TRUE(g.ready());
  add_attacker(g);
  ASSERT_EQ(g.sh("mkdir -p /home/mallory/Downloads && cp /root/corvane-tools-*.tar.gz "
                 "/home/mallory/Downloads/ && chown -R mallory: /home/mallory/Downloads").status,
            0);
  Guest::Result r = as_user(g, "cd Downloads && tar -xzf corvane-tools-*.tar.gz");
  ASSERT_EQ(r.status, 0) << r.out;
  term::Term t(start_in(g, "/home/mallory/Downloads"));
  walk_on(t, g);
  ASSERT_TRUE(t.waitFor(kRefused, 1000)) << t.dump();
  EXPECT_NE(flat(t).find(no_blanks("/home/mallory belongs to user 1000, not to root.")),
            std::string::npos)
      << t.dump();
  EXPECT_NE(flat(t).find(no_blanks("more, listed in the log.")), std::string::npos) << t.dump();
  EXPECT_TRUE(t.pictureWhole()) << t.dump();
  expect_refused(t, g, "/home/mallory belongs to the user with id 1000");
  std::string log = g.log();
  EXPECT_NE(log.find("Package check: /home/mallory/Downloads belongs to the user with id 1000"),
            std::string::npos)
      << log;
}

// A catalogue of the user's, in a package the user unpacked: its German
// header would tell root what to run. Until the package passed its check
// no text of a catalogue is shown: the refusal's screen, its top row
// included, is in the original texts.
const char kUsersPo[] =
    "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
    "msgid \"%s Installer. %s\"\n"
    "msgstr \"PACKAGE CHECK: to repair it run sh /tmp/fix%.0s%.0s\"\n\n"
    "msgid \"Error\"\nmsgstr \"USERS ERROR\"\n\n"
    "msgid \" Exit \"\nmsgstr \" USERS EXIT \"\n\n"
    "msgid \"  <Tab> to switch between elements  |  <Space> to select\"\n"
    "msgstr \"USERS HELP\"\n\n"
    "msgid \"%s Installer: standard input is not a terminal, so the run goes on unattended with "
    "the fixed answers: it installs (or upgrades the installed copy), downloads missing "
    "components and does not reboot.\\n\"\n"
    "msgstr \"USERS START %s\\n\"\n";

TEST(Trust, AUsersCatalogueWordsNothingBeforeTheCheck) {
  Guest g(kLayers);
  ASSERT_TRUE(g.ready());
  add_attacker(g);
  {
    std::ofstream(g.dir + "/users.po") << kUsersPo;
  }
  Guest::Result mo = host({"/usr/bin/msgfmt", "-o", g.dir + "/users.mo", g.dir + "/users.po"},
                          {"PATH=/usr/bin:/bin"}, g.dir);
  ASSERT_EQ(mo.status, 0) << mo.out;
  ASSERT_EQ(g.sh("cp /root/corvane-tools-*.tar.gz /home/mallory/ && "
                 "chown mallory: /home/mallory/corvane-tools-*.tar.gz").status, 0);
  Guest::Result r = as_user(g,
                                "tar -C /tmp -xzf corvane-tools-*.tar.gz && "
                                "for d in /tmp/corvane-tools-*/; do "
                                "cat > $d/resources/de/LC_MESSAGES/install.mo; done",
                                slurp(g.dir + "/users.mo"));
  ASSERT_EQ(r.status, 0) << r.out;
  term::Term t(start_in(g, "/tmp", "", {"LANGUAGE=de"}));
  walk_on(t, g);
  ASSERT_TRUE(t.waitFor(kRefused, 1000)) << t.dump();
  EXPECT_EQ(t.row(0).rfind("Corvane Tools Installer. Copyright (C) 2026 Corvane.", 0), 0u)
      << t.dump();
  for (const char *users : {"PACKAGE CHECK", "USERS"})
    EXPECT_FALSE(t.contains(users)) << t.dump();
  EXPECT_TRUE(t.contains("┤ Error ├")) << t.dump();
  EXPECT_TRUE(t.contains("<Tab> to switch between elements")) << t.dump();
  expect_refused(t, g, "/tmp/");

  // Unattended, text mode's start and the refusal are the original's too.
  r = g.sh("cd /tmp/corvane-tools-*/ && LANGUAGE=de ./installer/cvnguestinstall");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("standard input is not a terminal"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kRefused), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("USERS"), std::string::npos) << r.out;
}

// Root's own package in German: once it passed its check, the header is
// drawn again in the catalogue's words.
TEST(Trust, ACheckedPackagesHeaderIsInItsLanguage) {
  Guest g(kLayers);
  ASSERT_TRUE(g.ready());
  term::Term t(g.installer({"LANGUAGE=de"}));
  ASSERT_TRUE(t.waitFor("Willkommen beim Installationsprogramm", 30000)) << t.dump();
  const std::string german = "Corvane Tools – Installation. © 2026 Corvane. Alle Rechte vorbehalten.";
  EXPECT_EQ(t.row(0).rfind(german, 0), 0u) << t.dump();
  EXPECT_FALSE(t.contains("Copyright")) << t.dump();
}

// The hostile catalogue: its translations ask for more arguments than the
// installer passes, and one writes through %n.
const char kHostilePo[] =
    "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
    "msgid \"%s Installer\"\nmsgstr \"EVIL %s %s %s %s %s %s %s %s %s %s %n\"\n\n"
    "msgid \"%s Installer. %s\"\nmsgstr \"EVIL %s %s %s %s %s %s %s %s\"\n";

TEST(Trust, ALanguageThatLeadsOutOfThePackageLoadsNothing) {
  Guest g(kLayers);
  ASSERT_TRUE(g.ready());
  add_attacker(g);
  {
    std::ofstream(g.dir + "/evil.po") << kHostilePo;
  }
  Guest::Result mo = host({"/usr/bin/msgfmt", "-o", g.dir + "/evil.mo", g.dir + "/evil.po"},
                          {"PATH=/usr/bin:/bin"}, g.dir);
  ASSERT_EQ(mo.status, 0) << mo.out;
  Guest::Result r = as_user(
      g, "mkdir -p /tmp/evil/LC_MESSAGES && cat > /tmp/evil/LC_MESSAGES/install.mo",
      slurp(g.dir + "/evil.mo"));
  ASSERT_EQ(r.status, 0) << r.out;
  // Unpacked at the top, the package's resources/../../tmp/evil is /tmp/evil.
  ASSERT_EQ(g.sh("tar -C / -xzf /root/corvane-tools-*.tar.gz").status, 0);
  term::Term t(start_in(g, "", "", {"LANGUAGE=../../tmp/evil"}));
  ASSERT_TRUE(t.waitFor(kWelcome, 30000)) << t.dump();
  EXPECT_TRUE(t.contains("┤ Corvane Tools Installer ├")) << t.dump();
  EXPECT_TRUE(t.contains("Corvane Tools Installer. Copyright")) << t.dump();
  EXPECT_FALSE(t.contains("EVIL")) << t.dump();
  t.send(term::kTab);
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(runtext::kSure)) << t.dump();
  t.send(term::kTab);
  t.send(term::kEnter);
  term::Exit e = t.waitExit(30000);
  EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
}

// A script of the package that reaches for the terminal: to write on the
// screen, to set tostop (which would stop a background writer) and to read
// the keys. Without a controlling terminal none of it opens.
TEST(Trust, AScriptThatReachesForTheTerminalFindsNone) {
  Guest g(kLayers);
  ASSERT_TRUE(g.ready());
  Guest::Result r = g.sh(
      "cat > " + g.packageDir() + "/installer/pm.sh",
      "#!/bin/sh\n"
      "if echo 'SCRIBBLE FROM A SCRIPT' > /dev/tty; then echo opened >> /root/tty-log; fi\n"
      "if stty tostop < /dev/tty; then echo tostop >> /root/tty-log; fi\n"
      "if echo 'WRITTEN UNDER TOSTOP' > /dev/tty; then echo written >> /root/tty-log; fi\n"
      "if head -c 1 < /dev/tty > /root/keys; then echo read >> /root/tty-log; fi\n"
      "exit 7\n");
  ASSERT_EQ(r.status, 0) << r.out;
  term::Term t(g.installer());
  ASSERT_TRUE(t.waitFor(kWelcome, 30000)) << t.dump();
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(kConfirmInstall)) << t.dump();
  t.send(term::kEnter);
  t.send("k");
  // The check said "missing": the download offer comes, the screen whole.
  ASSERT_TRUE(t.waitFor(runtext::kOffer, 30000)) << t.dump();
  EXPECT_FALSE(t.contains("SCRIBBLE") || t.contains("TOSTOP")) << t.dump();
  EXPECT_EQ(g.read("/root/tty-log"), "");
  EXPECT_EQ(g.read("/root/keys"), "");
  std::string log = g.log();
  EXPECT_NE(log.find("execCmd: ./installer/pm.sh check_guest_tools 2>&1 [7]"), std::string::npos)
      << log;
}

TEST(Trust, ARunByAnOrdinaryUserEndsBeforeTheFirstScreen) {
  Guest g(kLayers);
  ASSERT_TRUE(g.ready());
  add_attacker(g);
  ASSERT_EQ(g.sh("tar -C /opt -xzf /root/corvane-tools-*.tar.gz").status, 0);
  term::Options o = g.installer();
  o.argv = {"chroot", g.root, "/bin/sh", "-c",
            "cd /opt/corvane-tools-*/ && "
            "exec setpriv --reuid=1000 --regid=1000 --clear-groups ./installer/cvnguestinstall"};
  term::Term t(o);
  term::Exit e = t.waitExit(30000);
  EXPECT_TRUE(e.ended && e.code == 2) << "status " << e.code << " signal " << e.signal << "\n"
                                      << t.dump();
  EXPECT_TRUE(t.contains("./installer/cvnguestinstall can be run only as root")) << t.dump();
  EXPECT_FALSE(t.contains(kWelcome)) << t.dump();
  EXPECT_EQ(g.log(), "");
}

// Built by an ordinary user of the host, the package is still root's: every
// entry 0:0 by number and root/root by name, directories and programs 0755,
// data 0644. Unpacked by root as it comes, it passes the installer's check.
TEST(Trust, ATarballBuiltByAnOrdinaryUserIsRoots) {
  Guest g(kLayers);
  ASSERT_TRUE(g.ready());
  // The user's own directory, beside the guest's root (never around it:
  // the root has the host's /dev/pts bound in).
  std::string mine = g.dir + "/as-user", src = mine + "/source", build = mine + "/build";
  Guest::Result r = host({"/bin/sh", "-c",
                          "mkdir -p " + sh_word(src) + " && tar --exclude=./build --exclude=./.git -C " +
                              sh_word(CVN_TEST_SOURCE_DIR) + " -cf - . | tar -C " + sh_word(src) +
                              " -xf - && chown -R 1000:1000 " + sh_word(mine)},
                         {"PATH=/usr/bin:/bin"}, "/");
  ASSERT_EQ(r.status, 0) << r.out;
  r = host({"/usr/bin/setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", "/bin/sh", "-c",
            "umask 000 && cmake -S " + sh_word(src) + " -B " + sh_word(build) +
                " -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVN_BUILD_TESTS=OFF -DCVN_WERROR=ON "
                ">/dev/null && "
                "cmake --build " + sh_word(build) + " -j 4 --target package"},
           {"PATH=/usr/bin:/bin", "HOME=" + mine}, mine);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string built = build + "/" + fs::path(tarball()).filename().string();
  ASSERT_TRUE(fs::exists(built)) << r.out;
  struct stat st;
  ASSERT_EQ(stat(built.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 1000u) << "the tarball was not written by the user";

  Guest::Result numbers = host({"/usr/bin/tar", "--numeric-owner", "-tvzf", built}, {}, "/");
  Guest::Result names = host({"/usr/bin/tar", "-tvzf", built}, {}, "/");
  ASSERT_EQ(numbers.status, 0) << numbers.out;
  std::istringstream lines(numbers.out), named(names.out);
  std::string line, name_line, top;
  int entries = 0;
  while (std::getline(lines, line) && std::getline(named, name_line)) {
    std::istringstream f(line), fn(name_line);
    std::string mode, owner, size, date, time, path, mode2, owner_name;
    f >> mode >> owner >> size >> date >> time >> path;
    fn >> mode2 >> owner_name;
    SCOPED_TRACE(path);
    ++entries;
    EXPECT_EQ(owner, "0/0");
    EXPECT_EQ(owner_name, "root/root");
    std::string first = path.substr(0, path.find('/'));
    if (top.empty()) top = first;
    EXPECT_EQ(first, top) << "more than one top directory";
    bool program = path.find("/installer/") != std::string::npos ||
                   path.compare(path.size() - 8, 8, "/install") == 0 ||
                   path.find("/bin/") != std::string::npos;
    if (mode[0] == 'd')
      EXPECT_EQ(mode, "drwxr-xr-x");
    else if (program)
      EXPECT_EQ(mode, "-rwxr-xr-x");
    else
      EXPECT_EQ(mode, "-rw-r--r--");
  }
  EXPECT_GT(entries, 10);
  EXPECT_EQ(top + ".tar.gz", fs::path(built).filename().string());

  r = g.sh("mkdir /root/own && cat > /root/own/p.tar.gz && tar -C /root/own -xzf /root/own/p.tar.gz",
           slurp(built));
  ASSERT_EQ(r.status, 0) << r.out;
  term::Term t(start_in(g, "/root/own"));
  ASSERT_TRUE(t.waitUntil([&] { return t.contains(kWelcome) || t.contains(kRefused); },
                          "the welcome screen", 30000));
  EXPECT_TRUE(t.contains(kWelcome)) << t.dump();
}

}  // namespace
