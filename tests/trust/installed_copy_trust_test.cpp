// The installed copy's check in a whole run: once an installed copy is
// found, before the action is asked for (and again before a removal, and
// before an upgrade runs the package's script, which reads the copy's
// lists), the installed copy and every directory above it must be root's alone. A
// manifest that another user could write may name any file for root to
// delete: the run refuses, on the screens and unattended, says what it
// found and what to do, logs every finding, and runs no install script.
// The sandbox's directory stands in for "/".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "flatscreen.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"
#include "textview.h"

namespace trust_installed_copy_trust_test {

namespace fs = std::filesystem;
using namespace runtext;

namespace {

const std::string kRefused = "The installer removes or upgrades nothing with the installed copy in";
const std::string kRefusedStart = "The installer removes or upgrades nothing";
enum class Road { Screens, Unattended };

std::string lib(const Sandbox &sb) { return sb.sysroot + "/usr/lib/corvane-tools"; }

// An installed copy as the install script leaves it: its script (the
// sample's, which records a removal), manifest and contents list.
void install_copy(const Sandbox &sb) {
  Sandbox::write(sb.marker(), "#!/bin/sh\ntouch \"$CVN_TEST_SYSROOT/removed\"\n", 0755);
  Sandbox::write(lib(sb) + "/manifest", "f 644 0 etc/corvane-tools/tools.conf\n");
  Sandbox::write(lib(sb) + "/contents", "c 0 etc/corvane-tools/tools.conf\n");
}

struct Case {
  const char *name;
  std::function<void(const Sandbox &)> change;
  std::string (*finding)(const Sandbox &);  // the log's finding
  bool more = false;  // more findings than the one the screen names
  std::string (*shown)(const Sandbox &) = nullptr;  // the screen's, when not the log's
};

std::string canonical_lib(const Sandbox &sb) { return fs::canonical(lib(sb)).string(); }

TEST(InstalledCopyTrust, ACopyAnotherUserCouldChangeIsNeitherRemovedNorUpgradedFrom) {
  const Case cases[] = {
      {"the manifest writable by all",
       [](const Sandbox &sb) { chmod((lib(sb) + "/manifest").c_str(), 0666); },
       [](const Sandbox &sb) {
         return canonical_lib(sb) + "/manifest can be changed by users other than root (mode 0666)";
       }},
      {"the contents list another user's",
       [](const Sandbox &sb) { ASSERT_EQ(chown((lib(sb) + "/contents").c_str(), 1000, 1000), 0); },
       [](const Sandbox &sb) {
         return canonical_lib(sb) + "/contents belongs to the user with id 1000, not to root";
       },
       false,
       [](const Sandbox &sb) {
         return canonical_lib(sb) + "/contents belongs to user 1000, not to root.";
       }},
      {"a journal writable by the group",
       [](const Sandbox &sb) { Sandbox::write(lib(sb) + "/journal", "begin\n", 0664); },
       [](const Sandbox &sb) {
         return canonical_lib(sb) + "/journal can be changed by users other than root (mode 0664)";
       }},
      {"the copy's directory sticky and open to all",
       [](const Sandbox &sb) { chmod(lib(sb).c_str(), 01777); },
       [](const Sandbox &sb) {
         return canonical_lib(sb) + " can be changed by users other than root (mode 1777)";
       }},
      {"the manifest a link to another user's file",
       [](const Sandbox &sb) {
         Sandbox::write(sb.dir + "/mallory/manifest", "f 644 0 etc/victim.conf\n");
         ASSERT_EQ(chown((sb.dir + "/mallory/manifest").c_str(), 1000, 1000), 0);
         fs::remove(lib(sb) + "/manifest");
         fs::create_symlink(sb.dir + "/mallory/manifest", lib(sb) + "/manifest");
       },
       [](const Sandbox &sb) {
         return canonical_lib(sb) + "/manifest is a symbolic link that leads out of the package (to " +
                sb.dir + "/mallory/manifest)";
       }},
      {"the whole copy writable by all",
       [](const Sandbox &sb) {
         for (const char *f : {"", "/install", "/manifest", "/contents"})
           chmod((lib(sb) + f).c_str(), 0777);
       },
       [](const Sandbox &sb) {
         return canonical_lib(sb) + "/contents can be changed by users other than root (mode 0777)";
       },
       true},
      {"the installed script group-writable",
       [](const Sandbox &sb) { chmod(sb.marker().c_str(), 0775); },
       [](const Sandbox &sb) {
         return canonical_lib(sb) + "/install can be changed by users other than root (mode 0775)";
       }},
  };
  for (Road road : {Road::Screens, Road::Unattended}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (road == Road::Screens ? ", on the screens" : ", unattended"));
      Sandbox sb;
      install_copy(sb);
      c.change(sb);
      if (road == Road::Unattended) {
        Sandbox::Output o = sb.exec({sb.program()}, {"CVN_PM_CHECK=0"});
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE((o.out + o.err).find(kRefused), std::string::npos) << o.out << o.err;
      } else {
        // Refused before the action is asked for: neither Remove nor
        // Upgrade is offered over such a copy.
        term::Term t(sb.run({"CVN_PM_CHECK=0"}));
        ASSERT_TRUE(t.waitFor(kWelcome)) << t.dump();
        t.send(term::kEnter);
        ASSERT_TRUE(t.waitFor(kRefusedStart)) << t.dump();
        std::string screen = no_blanks(flat_screen(t));
        EXPECT_NE(screen.find(no_blanks(kRefused)), std::string::npos) << t.dump();
        if (c.more) {
          EXPECT_NE(screen.find(no_blanks("more, listed in the log.")), std::string::npos) << t.dump();
        } else {
          EXPECT_NE(screen.find(no_blanks((c.shown != nullptr ? c.shown : c.finding)(sb))),
                    std::string::npos)
              << t.dump();
        }
        EXPECT_NE(screen.find(no_blanks("entries that Corvane Tools did not install")),
                  std::string::npos)
            << t.dump();
        t.send(term::kEnter);
        EXPECT_EQ(t.waitExit().code, 1);
      }
      std::string log = sb.log();
      EXPECT_NE(log.find("Installed copy check: " + c.finding(sb) + "\n"), std::string::npos)
          << log;
      EXPECT_EQ(log.find("execCmd: " + kInstall), std::string::npos) << "the script ran:\n" << log;
      EXPECT_EQ(log.find("--remove"), std::string::npos) << "the removal ran:\n" << log;
      EXPECT_FALSE(fs::exists(sb.sysroot + "/install-calls"));
      EXPECT_FALSE(fs::exists(sb.sysroot + "/removed"));
    }
  }
}

// On the smallest screen, under a sandbox whose paths are longer than the
// installed copy's own, the refusal with more than one finding is whole.
TEST(InstalledCopyTrust, TheRefusalFitsTheSmallestScreen) {
  Sandbox sb("7 4 1 7\n", "/tmp");
  install_copy(sb);
  for (const char *f : {"", "/install", "/manifest"}) chmod((lib(sb) + f).c_str(), 0777);
  term::Options o = sb.run({"CVN_PM_CHECK=0"});
  o.rows = 20;
  o.cols = 64;
  term::Term t(o);
  ASSERT_TRUE(t.waitFor(kWelcome)) << t.dump();
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(kRefusedStart)) << t.dump();
  EXPECT_TRUE(t.pictureWhole());
  EXPECT_TRUE(t.rootRowsClear());
  // Taller than the screen under these paths: the text scrolls, and all of
  // it, the advice at its end too, comes into view.
  TextView view = text_view(t, "Error", "│  Exit  │");
  ASSERT_TRUE(view.found()) << t.dump();
  t.send(term::kShiftTab);
  std::string all = joined_without_blanks(scroll_through(t, view));
  for (const std::string &part : {kRefused, std::string("more, listed in the log."),
                                  std::string("or remove it by hand.")})
    EXPECT_NE(all.find(no_blanks(part)), std::string::npos) << part << "\n" << t.dump();
  t.send(term::kTab);
  t.send(term::kEnter);
  EXPECT_EQ(t.waitExit().code, 1);
}

}  // namespace

}  // namespace trust_installed_copy_trust_test
