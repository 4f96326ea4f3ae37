// The versions of a run: their order, Debian's (a table of pairs, each
// also taken the other way round), the version file, believed only as
// root's own regular file of a short version's characters, and, end to end
// on the sample package, what the confirmation and the finish say of them:
// an install, an upgrade, a reinstall, a downgrade asked with No the
// default (on the screens and in text mode) and refused unattended, a
// removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "casename.h"
#include "path_seam.h"
#include "process.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"
#include "versions.h"

namespace flow_versions_test {

namespace fs = std::filesystem;

namespace {

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(VersionCompare, DebiansOrder) {
  struct Case {
    const char *a, *b;
    int order;  // of a against b
  } cases[] = {
      {"1.0.0", "1.0.0", 0},
      {"1.0.0", "1.0.1", -1},
      {"1.0.10", "1.0.9", 1},       // digits numerically, not as text
      {"1.0.010", "1.0.10", 0},     // leading zeros count for nothing
      {"1.0", "1.0.0", -1},         // the end before "."
      {"2", "10", -1},
      {"1.0~rc1", "1.0", -1},       // "~" before the end
      {"1.0~rc1", "1.0~rc2", -1},
      {"1.0~~", "1.0~", -1},        // "~" before everything, itself included
      {"1.0", "1.0+build1", -1},    // the end before "+"
      {"1.0a", "1.0+", -1},         // letters before the other characters
      {"1.0a", "1.0", 1},
      {"1.0A", "1.0a", -1},         // letters in ASCII order
      {"1.0.a", "1.0.0", 1},        // a letter against a digit: the digit ends the other run
      {"1.0-1", "1.0-2", -1},       // the revision after the upstream version
      {"1.0-9", "1.0.1-1", -1},     // the upstream version first
      {"1.0-1-1", "1.0-1-0", 1},    // the revision begins after the last "-"
      {"1.0", "1.0-0", 0},          // no revision is revision "" = "0"
      {"", "", 0},
      {"", "1", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " against " + c.b);
    EXPECT_EQ(sign(version_compare(c.a, c.b)), c.order);
    EXPECT_EQ(sign(version_compare(c.b, c.a)), -c.order);
  }
}

TEST(VersionStep, WhatThePackageIsToTheInstalledCopy) {
  EXPECT_EQ(version_step("1.0.0", "1.0.1"), VersionStep::Newer);
  EXPECT_EQ(version_step("1.0.1", "1.0.1"), VersionStep::Same);
  EXPECT_EQ(version_step("1.0.1", "1.0.0"), VersionStep::Older);
  EXPECT_EQ(version_step("", "1.0.0"), VersionStep::Unknown);
  EXPECT_EQ(version_step("1.0.0", ""), VersionStep::Unknown);
}

struct LogTo {
  std::string file;
  explicit LogTo(const std::string &f) : file(f) { log_path = file.c_str(); }
  ~LogTo() { log_path = nullptr; }
};

// The installed copy's file on a scratch root, through the path seam.
TEST(VersionFile, OnlyRootsOwnShortVersionIsBelieved) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another owner need root to make";
  const std::string longest(kMaxVersion, '1');
  struct Case {
    const char *name;
    std::string content;  // written, unless the case makes something else
    std::string version;  // what is read, "" unknown
    std::string log;      // after "The version file <path> is not read: ", "" no record
  } cases[] = {
      {"a version and its line end", "1.0.1\n", "1.0.1", ""},
      {"without a line end", "1.0.1~rc1+b2-3", "1.0.1~rc1+b2-3", ""},
      {"none", "", "", ""},
      {"empty", "\n", "", "it is empty."},
      {"two lines", "1.0.1\n1.0.2\n", "", "it holds a character that no version has."},
      {"a blank", "1.0 1\n", "", "it holds a character that no version has."},
      {"a terminal's escape", "1.0\x1b[2J\n", "", "it holds a character that no version has."},
      {"an epoch", "1:1.0\n", "", "it holds a character that no version has."},
      {"the longest", longest + "\n", longest, ""},
      {"one character longer", longest + "1\n", "",
       "it is longer than " + std::to_string(kMaxVersion) + " characters."},
      {"a symbolic link to a version", "", "", "it is a symbolic link."},
      {"a directory", "", "", "it is not a regular file."},
      {"a fifo", "", "", "it is not a regular file."},
      {"another user's", "1.0.1\n", "", "it does not belong to root."},
      {"writable by its group", "1.0.1\n", "", "others than root may write it."},
      {"writable by others", "1.0.1\n", "", "others than root may write it."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    PathSeam seam(root.path);
    const std::string file = root.path + "/usr/lib/corvane-tools/VERSION";
    fs::create_directories(fs::path(file).parent_path());
    std::string k = c.name;
    if (k == "a symbolic link to a version") {
      Sandbox::write(root.path + "/elsewhere", "1.0.1\n");
      fs::create_symlink(root.path + "/elsewhere", file);
    } else if (k == "a directory") {
      fs::create_directory(file);
    } else if (k == "a fifo") {
      ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
    } else if (k != "none") {
      Sandbox::write(file, c.content);
    }
    if (k == "another user's") {
      ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    if (k == "writable by its group") fs::permissions(file, fs::perms(0664));
    if (k == "writable by others") fs::permissions(file, fs::perms(0646));
    const std::string log = root.path + "/log";
    std::string got;
    {
      LogTo to(log);
      got = installed_version();
    }
    EXPECT_EQ(got, c.version);
    std::string record = fs::exists(log) ? Sandbox::read(log) : "";
    if (size_t at = record.find(": "); at != std::string::npos) record = record.substr(at + 2);
    EXPECT_EQ(record, c.log.empty() ? "" : "The version file " + file + " is not read: " + c.log + "\n");
  }
}

// A sandbox with the package's VERSION and an installed copy of the given
// version ("" none; "-" a copy without a VERSION).
void place(const Sandbox &sb, const std::string &package, const std::string &installed) {
  if (!package.empty()) Sandbox::write(sb.package + "/VERSION", package + "\n");
  if (installed.empty()) return;
  Sandbox::write(sb.marker(), Sandbox::read(sb.package + "/install"), 0755);
  if (installed != "-")
    Sandbox::write(sb.sysroot + "/usr/lib/corvane-tools/VERSION", installed + "\n");
}

std::string installed_now(const Sandbox &sb) {
  return Sandbox::read(sb.sysroot + "/usr/lib/corvane-tools/VERSION");
}
bool script_ran(const Sandbox &sb) { return fs::exists(sb.sysroot + "/install-calls"); }

struct Road {
  const char *name;
  std::string package, installed;
  std::vector<std::string> keys;  // after the welcome screen: each pressed once its screen is there
  std::vector<std::string> waits; // the screen each key answers
  std::string confirmation;       // the confirmation's version line
  std::string finish;             // the finish's version line, "" when the run ends before
  std::string after;              // the installed VERSION at the end
  std::vector<std::string> log;   // records that the log holds
};

void PrintTo(const Road &r, std::ostream *os) { *os << r.name; }

const std::string kMenu = runtext::kActionMenu, kUpgrading = "Do you want to proceed to upgrading?";
const std::string kQuestion = "Do you want to replace it with the older version?";
const std::string kUpgraded = "You have successfully completed updating";

std::vector<Road> screen_roads() {
  const std::string enter = term::kEnter;
  const std::string yes = term::kShiftTab + term::kEnter;
  return {
      {"install", "1.0.0", "", {enter, runtext::kExitKeys},
       {runtext::kConfirmInstall, runtext::kFinished},
       "Version to install: 1.0.0.", "Installed version: 1.0.0.", "1.0.0\n",
       {"This package's version: 1.0.0.\n"}},
      {"upgrade", "1.0.1", "1.0.0", {enter, enter, runtext::kExitKeys},
       {kMenu, kUpgrading, kUpgraded},
       "Upgrade from version 1.0.0 to 1.0.1.", "Upgraded from version 1.0.0 to 1.0.1.", "1.0.1\n",
       {"The installed copy's version: 1.0.0; this package's: 1.0.1: an upgrade.\n"}},
      {"upgrade over a copy without a version", "1.0.1", "-", {enter, enter, runtext::kExitKeys},
       {kMenu, kUpgrading, kUpgraded},
       "Upgrade from version unknown to 1.0.1.", "Upgraded from version unknown to 1.0.1.",
       "1.0.1\n",
       {"The installed copy's version: unknown; this package's: 1.0.1: they cannot be compared.\n"}},
      {"reinstall", "1.0.0", "1.0.0", {enter, enter, runtext::kExitKeys},
       {kMenu, kUpgrading, kUpgraded},
       "Reinstall: version 1.0.0 is installed already.", "Reinstalled version 1.0.0.",
       "1.0.0\n", {"The installed copy's version: 1.0.0; this package's: 1.0.0: a reinstall.\n"}},
      // Enter takes the question's default, No: nothing is changed.
      {"downgrade, the default taken", "1.0.0", "1.0.1", {enter, enter, enter},
       {kMenu, kUpgrading, kQuestion},
       "Downgrade from version 1.0.1 to the older version 1.0.0.", "", "1.0.1\n",
       {"The installed copy's version: 1.0.1; this package's: 1.0.0: a downgrade.\n",
        "The downgrade from 1.0.1 to 1.0.0 was declined.\n", "Exiting with code 0\n"}},
      {"downgrade, the question escaped", "1.0.0", "1.0.1", {enter, enter, term::kEscape},
       {kMenu, kUpgrading, kQuestion},
       "Downgrade from version 1.0.1 to the older version 1.0.0.", "", "1.0.1\n",
       {"The downgrade from 1.0.1 to 1.0.0 was declined.\n", "Exiting with code 0\n"}},
      {"downgrade, Yes", "1.0.0", "1.0.1", {enter, enter, yes, runtext::kExitKeys},
       {kMenu, kUpgrading, kQuestion, kUpgraded},
       "Downgrade from version 1.0.1 to the older version 1.0.0.",
       "Downgraded from version 1.0.1 to 1.0.0.", "1.0.0\n",
       {"The downgrade from 1.0.1 to 1.0.0 was confirmed.\n", "execCmd: ./install --install [0]\n"}},
      {"removal", "1.0.1", "1.0.0", {enter, enter, runtext::kExitKeys},
       {kMenu, runtext::kConfirmRemove, "You have successfully removed"},
       "Version to remove: 1.0.0.", "Removed version 1.0.0.", "",
       {"The installed copy's version: 1.0.0; this package's: unknown.\n"}},
  };
}

class VersionsOnTheScreens : public testing::TestWithParam<Road> {};

TEST_P(VersionsOnTheScreens, NamedAndAsked) {
  const Road &r = GetParam();
  Sandbox sb;
  place(sb, r.package, r.installed);
  term::Term t(sb.run({"CVN_PM_CHECK=0"}));
  ASSERT_TRUE(t.waitFor(runtext::kWelcome, 15000));
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitGone(runtext::kWelcome, 15000));
  ASSERT_EQ(r.keys.size(), r.waits.size());
  for (size_t i = 0; i < r.keys.size(); ++i) {
    ASSERT_TRUE(t.waitFor(r.waits[i], 15000)) << "step " << i;
    if (r.waits[i] == runtext::kConfirmInstall || r.waits[i] == kUpgrading ||
        r.waits[i] == runtext::kConfirmRemove) {
      EXPECT_TRUE(t.contains(r.confirmation)) << t.dump();
    }
    if (r.waits[i] == kQuestion) {
      EXPECT_TRUE(t.contains("The installed version " + r.installed + " is newer than this")) << t.dump();
      EXPECT_FALSE(script_ran(sb));
    }
    if (i + 1 == r.keys.size() && !r.finish.empty()) {
      EXPECT_TRUE(t.contains(r.finish)) << t.dump();
    }
    // The menu's Remove is one down.
    if (r.waits[i] == kMenu && std::string(r.name) == "removal") t.send(term::kDown);
    t.send(r.keys[i]);
    if (i + 1 < r.keys.size()) {
      ASSERT_TRUE(t.waitGone(r.waits[i], 15000)) << "step " << i;
    }
  }
  term::Exit e = t.waitExit(15000);
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(installed_now(sb), r.after);
  EXPECT_EQ(script_ran(sb), !r.finish.empty());
  std::vector<std::string> log = sb.logMessages();
  for (const std::string &want : r.log)
    EXPECT_NE(std::find(log.begin(), log.end(), want), log.end()) << want << sb.log();
}

INSTANTIATE_TEST_SUITE_P(Run, VersionsOnTheScreens, testing::ValuesIn(screen_roads()), CaseName());

// Without a terminal nobody can confirm a downgrade: it is refused with its
// own status and nothing changes; a reinstall and an upgrade go on, and
// the finish's text says which it was.
TEST(VersionsUnattended, ADowngradeRefusedAReinstallSaid) {
  struct Case {
    const char *name;
    std::string package, installed;
    int exit;
    std::string out, err;  // in standard output, in standard error
    std::string after;
  } cases[] = {
      {"downgrade", "1.0.0", "1.0.1", 65, "",
       "This package's version 1.0.0 is older than the installed version 1.0.1. A downgrade is "
       "not made unattended: run the installer on a terminal to confirm it.\n",
       "1.0.1\n"},
      {"reinstall", "1.0.0", "1.0.0", 0, "Reinstalled version 1.0.0.\n", "", "1.0.0\n"},
      {"upgrade", "1.0.1", "1.0.0~rc1", 0, "Upgraded from version 1.0.0~rc1 to 1.0.1.\n", "",
       "1.0.1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    place(sb, c.package, c.installed);
    Sandbox::Output r = sb.exec({sb.program()}, {"CVN_PM_CHECK=0"});
    EXPECT_EQ(r.status, c.exit) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(installed_now(sb), c.after);
    EXPECT_EQ(script_ran(sb), c.exit == 0);
    if (c.exit != 0) {
      std::vector<std::string> log = sb.logMessages();
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[log.size() - 2], "Error: " + c.err);
      EXPECT_EQ(log.back(), "Exiting with code 65\n");
    }
  }
}

// In text mode the downgrade question is asked on the terminal, No the
// default that Enter takes; "yes" downgrades.
TEST(VersionsInTextMode, TheDowngradeAskedNoTheDefault) {
  for (const char *answer : {"", "yes"}) {
    SCOPED_TRACE(std::string("answer \"") + answer + "\"");
    Sandbox sb;
    place(sb, "1.0.0", "1.0.1");
    term::Options o = sb.run({"TERM=dumb", "CVN_PM_CHECK=0"});
    o.rows = 100;  // every question stays on the terminal
    term::Term t(o);
    auto asked = [&](int n) {
      return t.waitUntil(
          [&] {
            int k = 0;
            for (const std::string &row : t.screen()) k += row.rfind("Choose 1-", 0) == 0 ? 1 : 0;
            return k >= n;
          },
          "question " + std::to_string(n), 15000);
    };
    // The welcome, the action list (Upgrade), the confirmation.
    for (int n = 1; n <= 3; ++n) {
      ASSERT_TRUE(asked(n));
      t.send("\r");
    }
    ASSERT_TRUE(asked(4));
    EXPECT_TRUE(t.contains(kQuestion)) << t.dump();
    EXPECT_TRUE(t.contains("Choose 1-2 [2]: ")) << t.dump();
    t.send(std::string(answer) + "\r");
    if (*answer != '\0') {
      ASSERT_TRUE(t.waitFor("Downgraded from version 1.0.1 to 1.0.0.", 15000));
      ASSERT_TRUE(asked(5));
      t.send("1\r");  // Exit
    }
    term::Exit e = t.waitExit(15000);
    ASSERT_TRUE(e.ended) << t.dump();
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(installed_now(sb), *answer != '\0' ? "1.0.0\n" : "1.0.1\n");
    EXPECT_EQ(script_ran(sb), *answer != '\0');
  }
}

}  // namespace

}  // namespace flow_versions_test
