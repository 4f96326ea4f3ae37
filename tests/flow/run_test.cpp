// The run from the welcome screen to the finish screen, driven on a pty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <vector>

#include "sandbox.h"
#include "term.h"

namespace flow_run_test {

namespace fs = std::filesystem;
using term::Term;

namespace {

const char kWelcomeTitle[] = "Corvane Tools Installer";

}  // namespace

TEST(Run, WelcomeScreenShowsItsTitleAndText) {
  Sandbox sb;
  Term t(sb.run());
  ASSERT_TRUE(t.waitFor("Welcome to Corvane Tools Installer!"));
  EXPECT_TRUE(t.contains(kWelcomeTitle));
  for (const char *line : {"Information on installing Corvane Tools is available in",
                           "Click \"Next\" to start the installation process.",
                           "Click \"Cancel\" at any moment to stop installing."})
    EXPECT_TRUE(t.contains(line)) << line << "\n" << t.dump();
  EXPECT_TRUE(t.contains("Next >"));
  EXPECT_TRUE(t.contains("Cancel"));
}

namespace {

// An empty log yields an empty string, so the caller's comparison fails with a message where
// back() would be undefined.
std::string last(const std::vector<std::string> &v) { return v.empty() ? "" : v.back(); }

// On Linux the master side reports the settings shared with the program's side of the pty, so they
// can still be read after the program has ended. Line input and echo must both be on again; a
// failed query counts as not given back.
bool terminal_given_back(const Term &t) {
  struct termios tio;
  if (tcgetattr(t.master(), &tio) != 0) return false;
  return (tio.c_lflag & ICANON) != 0 && (tio.c_lflag & ECHO) != 0;
}

}  // namespace

// Asks the question twice in one run: No must return to a working welcome screen, and Yes must end
// the program with the log closed, the console level restored and the terminal usable.
TEST(Run, CancelConfirmedEndsWithZeroAndNoTakesItBack) {
  Sandbox sb;
  Term t(sb.run());
  ASSERT_TRUE(t.waitFor("Welcome to Corvane Tools Installer!"));
  t.send(term::kTab + term::kEnter);
  ASSERT_TRUE(t.waitFor("Are you sure you want to cancel?"));
  t.send(term::kEnter);  // " No "
  // The question has to be gone before the next Enter; otherwise the later wait could match the
  // old picture of it.
  ASSERT_TRUE(t.waitGone("Are you sure you want to cancel?"));
  EXPECT_TRUE(t.contains("Welcome to Corvane Tools Installer!"));
  t.send(term::kEnter);  // Cancel still has the focus
  ASSERT_TRUE(t.waitFor("Are you sure you want to cancel?"));
  t.send(term::kShiftTab + term::kEnter);  // " Yes "
  term::Exit e = t.waitExit();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(last(sb.logMessages()), "Exiting with code 0\n");
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");
  EXPECT_TRUE(terminal_given_back(t));
}

TEST(Run, FinishScreenExitOrReboot) {
  // The finish screen starts on Reboot, so a bare Enter chooses it and Shift-Tab moves to Exit
  // first.
  struct Case {
    std::string key;
    bool reboot;
  } cases[] = {{term::kEnter, true}, {term::kShiftTab + term::kEnter, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reboot ? "Reboot" : "Exit");
    Sandbox sb;
    // The check reports everything present, so no download offer comes between the confirmation
    // and the finish screen.
    Term t(sb.run({"CVN_PM_CHECK=0"}));
    ASSERT_TRUE(t.waitFor("Welcome to Corvane Tools Installer!"));
    // The console level is already lowered from 7 to 3 when the welcome screen shows; after the
    // end the same file must read 7 again.
    EXPECT_EQ(Sandbox::read(sb.printkFile()), "3 4 1 7\n");
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor("Do you want to proceed to installing?"));
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitFor("Corvane Tools Installation Completed"));
    EXPECT_TRUE(t.contains("You have successfully completed installing Corvane Tools"));
    EXPECT_TRUE(t.contains(" Exit "));
    auto reboot = t.find("Reboot", 2);
    EXPECT_EQ(t.cursor().first, reboot.first) << t.dump();  // Reboot has the focus
    t.send(c.key);
    term::Exit e = t.waitExit();
    EXPECT_EQ(e.code, 0);
    EXPECT_TRUE(terminal_given_back(t));
    EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");
    auto log = sb.logMessages();
    // The log record and the sandbox's own sign of a reboot must both agree with the button
    // pressed.
    bool logged = std::find(log.begin(), log.end(), "installer: reboot.\n") != log.end();
    EXPECT_EQ(logged, c.reboot);
    EXPECT_EQ(sb.rebooted(), c.reboot);
    // A normal end logs no exit record.
    for (const std::string &m : log) EXPECT_EQ(m.find("Exiting with code"), std::string::npos);
  }
}

TEST(Run, FirstRecordStandsAfterTheTimeOnItsOwnLine) {
  Sandbox sb;
  // Text put there before the start shows that the installer appends to an existing log and keeps
  // what it held.
  Sandbox::write(sb.logFile(), "an earlier run\n");
  Term t(sb.run({"TZ=UTC"}));
  ASSERT_TRUE(t.waitFor("Welcome to Corvane Tools Installer!"));
  std::string log = sb.log();
  // TZ=UTC pins the offset to +0000, and \S+ lets the version vary. The blank after the time and
  // the empty line belong to the expected format.
  std::regex first(R"(an earlier run\n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+0000: \n\nCorvane Tools \S+ Installer started\.\n)");
  EXPECT_TRUE(std::regex_search(log, first)) << log;
}

namespace {

// A catalogue for German with one translated key, compiled into the
// sandbox's package.
void add_test_catalogue(const Sandbox &sb) {
  std::string po = sb.dir + "/test.po";
  // The entry with the empty msgid is the catalogue's header, which tells gettext the character
  // set. The other turns the title into "Corvane Tools Installationsprogramm" once %s is filled
  // in.
  Sandbox::write(po,
                 "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                 "msgid \"%s Installer\"\nmsgstr \"%s Installationsprogramm\"\n");
  std::string dir = sb.package + "/resources/de/LC_MESSAGES";
  std::filesystem::create_directories(dir);
  // Needs msgfmt on the search path. A failure here returns only from this helper, and the calling
  // test goes on without the catalogue.
  ASSERT_EQ(system(("msgfmt -o " + dir + "/install.mo " + po).c_str()), 0);
}

// Reads Linux's /proc link, so the process must still be running; read_symlink throws if the entry
// is gone.
std::string cwd_of(pid_t pid) {
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd").string();
}

}  // namespace

// Starts the program in two ways where argv[0] does not lead straight to the package: through a
// link in another directory, and as a bare name without one. The German title shows that the
// catalogue was found, the working directory that the root was.
TEST(Run, PackageRootAndCatalogueFollowTheRealProgramFile) {
  struct Case {
    const char *how;
  } cases[] = {{"symlink"}, {"search path"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.how);
    Sandbox sb;
    add_test_catalogue(sb);
    term::Options o = sb.run({"LANGUAGE=de"});
    if (std::string(c.how) == "symlink") {
      std::filesystem::create_directories(sb.dir + "/elsewhere");
      std::filesystem::create_symlink(sb.program(), sb.dir + "/elsewhere/cvn");
      o.exe = sb.dir + "/elsewhere/cvn";
      o.argv = {o.exe};
    } else {
      o.argv = {"cvnguestinstall"};
      o.env.push_back("PATH=/usr/bin:/bin:" + sb.package + "/installer");
    }
    // Starting outside the package makes the last check meaningful: the program must have changed
    // to the package root itself.
    o.cwd = sb.dir;
    Term t(o);
    ASSERT_TRUE(t.waitFor("Corvane Tools Installationsprogramm"));
    EXPECT_EQ(cwd_of(t.pid()), std::filesystem::canonical(sb.package).string());
  }
}

}  // namespace flow_run_test
