// The installed copy's lists turned against root by an ordinary user of a
// Debian root, "mallory" (uid 1000). The administrator's mistake: the
// manifest made writable by all (chmod -R a+rw, as a backup restored
// without modes leaves it); mallory appends an entry for a file of the
// system. Neither a Remove chosen on the package's screens, nor the install
// script run by hand, nor an unattended upgrade may then delete it as
// root; and once the manifest's modes are restored (the entry still in
// it), the removal runs but refuses the entry, saying so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flatscreen.h"
#include "guest.h"
#include "runtexts.h"
#include "screen_check.h"
#include "term.h"

namespace {

const std::vector<std::string> kWithHeaders = {"bookworm/headers", "bookworm/apt",
                                               "bookworm/base"};
const std::string kManifest = "/usr/lib/corvane-tools/manifest";
const std::string kMarker = "/usr/lib/corvane-tools/install";
const std::string kRefusedStart = "The installer removes or upgrades nothing";
const std::string kFinding =
    "Installed copy check: /usr/lib/corvane-tools/manifest can be changed by users other than root "
    "(mode 0666)\n";
const std::string kRefusedEntry =
    "install: refusing the manifest's entry 'etc/victim.conf': not a file the tools install";
const std::string kRemovedText = "You have successfully removed";



// The run has ended with 1, the victim whole, the finding in the log, and
// the installed copy and its script untouched: no script ran.
void expect_refused(const Guest &g, int status) {
  EXPECT_EQ(status, 1);
  EXPECT_EQ(g.read("/etc/victim.conf"), "precious\n") << "root deleted mallory's victim";
  std::string log = g.log();
  EXPECT_NE(log.find(kFinding), std::string::npos) << log;
  EXPECT_EQ(log.find("execCmd: " + kMarker), std::string::npos) << "the removal ran:\n" << log;
  EXPECT_EQ(log.find("execCmd: ./install --install"), std::string::npos) << "the upgrade ran:\n" << log;
  EXPECT_TRUE(g.exists(kMarker));
}

TEST(InstalledLists, AManifestAUserCouldWriteIsNotFollowedByARemovalOrAnUpgrade) {
  Guest g(kWithHeaders);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  ASSERT_EQ(g.sh("useradd -m -u 1000 -s /bin/sh mallory").status, 0);
  ASSERT_EQ(g.sh("echo precious > /etc/victim.conf").status, 0);
  {
    Guest::Result r = g.sh(Guest::kStart);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(g.exists(kMarker));
  }
  Guest::Result r = g.sh("chmod -R a+rw " + kManifest);
  ASSERT_EQ(r.status, 0) << r.out;
  r = as_user(g, "echo 'f 644 0 etc/victim.conf' >> " + kManifest);
  ASSERT_EQ(r.status, 0) << r.out;

  {
    SCOPED_TRACE("Remove on the package's screens");
    ASSERT_EQ(g.sh(": > /var/log/corvane-tools-install.log").status, 0);
    term::Term t(g.installer());
    // Refused once the copy is found, before Remove or Upgrade is offered.
    ASSERT_TRUE(t.waitFor(runtext::kWelcome, 30000)) << t.dump();
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor(kRefusedStart, 30000)) << t.dump();
    EXPECT_FALSE(t.contains(runtext::kActionMenu)) << t.dump();
    EXPECT_TRUE(in_centred_window(t, kRefusedStart));
    EXPECT_NE(no_blanks(flat_screen(t)).find(no_blanks(
                  "/usr/lib/corvane-tools/manifest can be changed by users other than root")),
              std::string::npos)
        << t.dump();
    t.send(term::kEnter);
    term::Exit e = t.waitExit(30000);
    EXPECT_TRUE(e.ended) << "signal " << e.signal;
    expect_refused(g, e.code);
  }
  {
    SCOPED_TRACE("the installed copy's script run by hand");
    r = g.sh(kMarker + " --remove");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("install: Error: the installed copy's list " + kManifest +
                         " is not read: can be changed by users other than root (mode 0666)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(g.read("/etc/victim.conf"), "precious\n");
    EXPECT_TRUE(g.exists(kMarker));
  }
  {
    SCOPED_TRACE("an unattended upgrade");
    ASSERT_EQ(g.sh(": > /var/log/corvane-tools-install.log").status, 0);
    r = g.sh(Guest::kStart);
    EXPECT_NE(r.out.find(kRefusedStart), std::string::npos) << r.out;
    expect_refused(g, r.status);
  }
  {
    SCOPED_TRACE("the manifest's modes restored, the entry still in it: Remove");
    ASSERT_EQ(g.sh("chmod 0644 " + kManifest + " && grep -qx 'f 644 0 etc/victim.conf' " + kManifest)
                  .status,
              0);
    ASSERT_EQ(g.sh(": > /var/log/corvane-tools-install.log").status, 0);
    term::Term t(g.installer());
    ASSERT_TRUE(runtext::to_the_removal(t, 30000)) << t.dump();
    ASSERT_TRUE(settles_on(t, kRemovedText, 120000)) << t.dump();
    t.send(runtext::kExitKeys);
    term::Exit e = t.waitExit(30000);
    EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
    EXPECT_EQ(g.read("/etc/victim.conf"), "precious\n") << "root deleted mallory's victim";
    EXPECT_FALSE(g.exists(kMarker));
    std::string log = g.log();
    EXPECT_NE(log.find(kRefusedEntry), std::string::npos) << log;
    EXPECT_NE(log.find("execCmd: " + kMarker + " --remove [0]"), std::string::npos) << log;
  }
}

}  // namespace
