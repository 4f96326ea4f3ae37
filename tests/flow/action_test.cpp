// The action of the run: an installed copy is found by its marker, the user
// picks Upgrade or Remove, and the install script runs under the status
// window; its failure ends the run with the dialog that names the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "casename.h"
#include "flow.h"
#include "path_seam.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace flow_action_test {

namespace fs = std::filesystem;
using term::Term;
using namespace runtext;

namespace {

const std::string kMenu = "Please select action to perform:";

// Puts a byte-for-byte copy of the package's own install script at the marker, so the installed
// copy counts as this package's. The copy throws when a file already stands there, so call it once
// on a fresh sandbox.
void install_marker(const Sandbox &sb) {
  fs::create_directories(fs::path(sb.marker()).parent_path());
  fs::copy_file(sb.package + "/install", sb.marker());
}

// What is installed before the run: this package's copy, an older one's
// (another script at the marker), or nothing.
enum class Before { ThisCopy, OlderCopy, Nothing };

// In-process on a scratch root, through the path seam.
TEST(Installed, OnlyARegularFileAtTheMarkerCounts) {
  // Links are followed: one that leads to a regular file counts as installed (1), one that leads
  // nowhere does not (0), and neither does a directory of the right name.
  struct Case {
    const char *kind;
    int installed;
  } cases[] = {{"missing", 0}, {"directory", 0}, {"dangling link", 0}, {"link to a file", 1}, {"file", 1}};
  // Each kind gets a new scratch root, so what one round places at the marker cannot be found by
  // the next.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir root;
    PathSeam seam(root.path);
    const std::string marker = root.path + "/usr/lib/corvane-tools/install";
    // The parent directory exists for every kind, so "missing", which matches none of the branches
    // below, tests an absent marker and not an absent path.
    fs::create_directories(fs::path(marker).parent_path());
    std::string k = c.kind;
    if (k == "directory") fs::create_directory(marker);
    if (k == "dangling link") fs::create_symlink(root.path + "/gone", marker);
    if (k == "link to a file") {
      Sandbox::write(root.path + "/real-install", "#!/bin/sh\n", 0755);
      fs::create_symlink(root.path + "/real-install", marker);
    }
    if (k == "file") Sandbox::write(marker, "#!/bin/sh\n", 0755);
    EXPECT_EQ(get_installed(), c.installed);
  }
}

// One complete run of the installer: what stands on the disk before it, the keys that drive it,
// and the log, exit status and marker it must leave. The rows fill the fields by position, so a
// new field belongs at the end with a default, as `before` has.
struct Road {
  const char *name;
  std::vector<std::string> env;
  std::vector<std::pair<std::string, std::string>> steps;  // wait for, then press
  std::string finish_title;                                 // or the error's text
  std::vector<std::string> log;                             // after the start line
  // The installer's own exit status, not the script's: a script that ends with 3 still makes this
  // 1.
  int exit;
  bool installed_after;
  Before before = Before::ThisCopy;
};

// Lets GoogleTest name the row in a failure message instead of dumping the bytes of the struct.
void PrintTo(const Road &r, std::ostream *os) { *os << r.name; }

// The parameterized tests run in the suite "Run/Action", so the plain TESTs below can use the name
// Action without clashing with this fixture.
class Action : public testing::TestWithParam<Road> {};

// Plays one row: sets up the marker, answers each screen only once its text is there, then
// compares the whole log, the exit status and the marker with the row.
TEST_P(Action, Road) {
  const Road &r = GetParam();
  Sandbox sb;
  if (r.before != Before::Nothing) install_marker(sb);
  // The older copy is this package's script with one comment line added: it behaves the same when
  // run, but its bytes differ, which is enough to tell it from this package's.
  if (r.before == Before::OlderCopy)
    Sandbox::write(sb.marker(), Sandbox::read(sb.marker()) + "# an older version\n", 0755);
  std::vector<std::string> log;
  for (const std::string &m : r.log) {
    std::string s = m;
    // The table is built before any sandbox exists, so its records hold $MARKER and $LOG, replaced
    // here by this run's paths. 7 and 4 are the lengths of those two words. The search restarts
    // from the front each time, so it ends only because the paths do not hold the words
    // themselves.
    for (size_t at; (at = s.find("$MARKER")) != std::string::npos;) s.replace(at, 7, sb.marker());
    for (size_t at; (at = s.find("$LOG")) != std::string::npos;) s.replace(at, 4, sb.logFile());
    log.push_back(s);
  }
  Term t(sb.run(r.env));
  for (const auto &[wait, keys] : r.steps) {
    ASSERT_TRUE(t.waitFor(wait));
    t.send(keys);
  }
  ASSERT_TRUE(t.waitFor(r.finish_title)) << r.finish_title;
  t.send(term::kF12);
  term::Exit e = t.waitExit();
  EXPECT_EQ(e.code, r.exit);
  std::vector<std::string> got = sb.logMessages();
  got.erase(got.begin());  // the start line
  ASSERT_FALSE(got.empty());
  // This record follows the start line in every row, so it is checked and dropped here and the
  // rows list only what comes after it.
  EXPECT_EQ(got.front(), runtext::kConsoleLowered);
  got.erase(got.begin());
  // The whole list is compared, so an extra, missing or reordered record fails the row, for
  // instance a command run after Cancel.
  EXPECT_EQ(got, log);
  EXPECT_EQ(fs::exists(sb.marker()), r.installed_after);
}

// The records of a successful upgrade: the check, then the install.
const std::vector<std::string> kUpgradeLog = {kCheckOut, "execCmd: " + kCheck + " [0]\n",
                                              kInstallOut, "execCmd: " + kInstall + " [0]\n"};

// The script's result and the run's are separate. With CVN_INSTALL_EXIT=3 the record ends in [3]
// and the installer exits with 1. With CVN_INSTALL_SIGNAL=TERM a "got signal 15" record takes the
// place of the execCmd one, and the run fails although the marker is already gone. Rows with
// Before::Nothing meet no menu: the welcome leads straight to the install question.
INSTANTIATE_TEST_SUITE_P(
    Run, Action,
    testing::Values(
        Road{"Remove",
             {},
             {{kWelcome, term::kEnter}, {kMenu, term::kDown + term::kEnter},
              {"Do you want to proceed to removing?", term::kEnter}},
             "You have successfully removed Corvane Tools for Linux.",
             {"sample install: removing Corvane Tools\nsample install: removed\n",
              "execCmd: $MARKER --remove [0]\n"},
             0,
             false},
        Road{"Upgrade",
             {"CVN_PM_CHECK=0"},
             {{kWelcome, term::kEnter}, {kMenu, term::kEnter},
              {"Do you want to proceed to upgrading?", term::kEnter}},
             "Corvane Tools Updating Completed",
             kUpgradeLog,
             0,
             true},
        Road{"F12 on the menu takes the highlighted entry",
             {"CVN_PM_CHECK=0"},
             {{kWelcome, term::kEnter}, {kMenu, term::kF12},
              {"Do you want to proceed to upgrading?", term::kEnter}},
             "Corvane Tools Updating Completed",
             kUpgradeLog,
             0,
             true},
        Road{"Cancel on the menu, confirmed",
             {},
             {{kWelcome, term::kEnter}, {kMenu, term::kTab + term::kTab + term::kEnter},
              {"Are you sure you want to cancel?", term::kShiftTab + term::kEnter}},
             "",
             {"Exiting with code 0\n"},
             0,
             true},
        Road{"a failing upgrade names the log",
             {"CVN_PM_CHECK=0", "CVN_INSTALL_EXIT=3"},
             {{kWelcome, term::kEnter}, {kMenu, term::kEnter},
              {"Do you want to proceed to upgrading?", term::kEnter}},
             "An error occurred when installing Corvane Tools.",
             {kCheckOut, "execCmd: " + kCheck + " [0]\n", kInstallOut,
              "execCmd: " + kInstall + " [3]\n",
              "Error: An error occurred when installing Corvane Tools. Please go to $LOG for more "
              "information.\n",
              "Exiting with code 1\n"},
             1,
             true},
        Road{"a failing removal names the log",
             {"CVN_INSTALL_SIGNAL=TERM"},
             {{kWelcome, term::kEnter}, {kMenu, term::kDown + term::kEnter},
              {"Do you want to proceed to removing?", term::kEnter}},
             "An error occurred when removing Corvane Tools.",
             {"sample install: removing Corvane Tools\nsample install: removed\n",
              "command $MARKER --remove got signal 15\n",
              "Error: An error occurred when removing Corvane Tools. Please go to $LOG for more "
              "information.\n",
              "Exiting with code 1\n"},
             1,
             false},
        // A script's 0 is not enough: the marker must say the action took place.
        Road{"a removal that leaves the installed copy is no success",
             {"CVN_INSTALL_NOTHING=1"},
             {{kWelcome, term::kEnter}, {kMenu, term::kDown + term::kEnter},
              {"Do you want to proceed to removing?", term::kEnter}},
             "An error occurred when removing Corvane Tools.",
             {"execCmd: $MARKER --remove [0]\n",
              "The removal ended with 0, but the installed copy $MARKER is still there\n",
              "Error: An error occurred when removing Corvane Tools. Please go to $LOG for more "
              "information.\n",
              "Exiting with code 1\n"},
             1,
             true},
        Road{"an install that places no copy is no success",
             {"CVN_PM_CHECK=0", "CVN_INSTALL_NOTHING=1"},
             {{kWelcome, term::kEnter}, {"Do you want to proceed to installing?", term::kEnter}},
             "An error occurred when installing Corvane Tools.",
             {kCheckOut, "execCmd: " + kCheck + " [0]\n", "execCmd: " + kInstall + " [0]\n",
              "The install script ended with 0, but it did not install its copy at $MARKER\n",
              "Error: An error occurred when installing Corvane Tools. Please go to $LOG for more "
              "information.\n",
              "Exiting with code 1\n"},
             1,
             false,
             Before::Nothing},
        Road{"an upgrade that leaves the older copy is no success",
             {"CVN_PM_CHECK=0", "CVN_INSTALL_NOTHING=1"},
             {{kWelcome, term::kEnter}, {kMenu, term::kEnter},
              {"Do you want to proceed to upgrading?", term::kEnter}},
             "An error occurred when installing Corvane Tools.",
             {kCheckOut, "execCmd: " + kCheck + " [0]\n", "execCmd: " + kInstall + " [0]\n",
              "The install script ended with 0, but $MARKER is not this package's install script\n",
              "Error: An error occurred when installing Corvane Tools. Please go to $LOG for more "
              "information.\n",
              "Exiting with code 1\n"},
             1,
             true,
             Before::OlderCopy}),
    CaseName());

// Run from the installed copy (its directory reached here through a link,
// so only a canonical comparison finds it), the menu holds Remove alone and
// says where an upgrade comes from; Remove goes on as from a package.
TEST(Action, TheInstalledCopyOffersOnlyRemove) {
  Sandbox sb;
  const fs::path installed = fs::path(sb.marker()).parent_path();
  // The link can only be made where nothing stands, so the directory itself goes first, and then
  // its parent is made sure of.
  fs::remove_all(installed);
  fs::create_directories(installed.parent_path());
  fs::create_symlink(sb.package, installed);
  // The check follows the link, so it proves that the marker's path really reaches the package's
  // script before the run relies on it.
  ASSERT_TRUE(fs::is_regular_file(sb.marker()));
  Term t(sb.run({"CVN_INSTALL_DELAY=1"}));
  ASSERT_TRUE(t.waitFor(kWelcome));
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(kMenu));
  EXPECT_TRUE(t.contains("An upgrade needs a newer package")) << t.dump();
  // The list's entries: rows whose whole content inside the box is one label.
  std::vector<std::string> entries;
  for (const std::string &row : t.screen()) {
    // The bar takes several bytes in UTF-8, hence strlen rather than 1. In "│  Remove  │" the bars
    // start at bytes 0 and 13, which leaves 13 - 0 - 3 = 10 bytes, trimmed to "Remove". A row with
    // a single bar gives close == open and is skipped.
    size_t open = row.find("│"), close = row.rfind("│");
    if (open == std::string::npos || close <= open) continue;
    std::string inner = row.substr(open + strlen("│"), close - open - strlen("│"));
    size_t first = inner.find_first_not_of(' '), last = inner.find_last_not_of(' ');
    if (first == std::string::npos) continue;
    inner = inner.substr(first, last - first + 1);
    // Only an exact label counts, so the sentence about where an upgrade comes from is not taken
    // for an entry.
    if (inner == "Upgrade" || inner == "Remove") entries.push_back(inner);
  }
  EXPECT_EQ(entries, std::vector<std::string>{"Remove"}) << t.dump();
  // No Down is needed here, unlike in the Remove rows above, because Remove is the list's only
  // entry.
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(kConfirmRemove)) << t.dump();
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor("You have successfully removed Corvane Tools for Linux.", 15000));
  t.send(term::kF12);
  EXPECT_EQ(t.waitExit().code, 0);
  // Here the log is only searched for the removal's record, which must name the marker's path and
  // not the package directory the link leads to.
  std::vector<std::string> log = sb.logMessages();
  EXPECT_NE(std::find(log.begin(), log.end(), "execCmd: " + sb.marker() + " --remove [0]\n"),
            log.end())
      << testing::PrintToString(log);
}

// No marker is placed, so the run is a first install. The delay holds the script long enough for
// the status text to be seen on the screen.
TEST(Action, TheStatusWindowStaysUpWhileTheScriptRuns) {
  Sandbox sb;
  Term t(sb.run({"CVN_PM_CHECK=0", "CVN_INSTALL_DELAY=2"}));
  ASSERT_TRUE(t.waitFor(kWelcome));
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor("Do you want to proceed to installing?"));
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor("Please wait while installing is in progress"));
  ASSERT_TRUE(t.waitFor("Corvane Tools Installation Completed"));
  // Checked only once the finish screen is up: by then the status window must have been taken
  // down, not left showing behind it.
  EXPECT_FALSE(t.contains("Please wait while")) << t.dump();
  t.send(term::kF12);
  EXPECT_EQ(t.waitExit().code, 0);
}

}  // namespace

}  // namespace flow_action_test
