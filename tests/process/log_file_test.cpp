// The log's path planted with what a root installer must not write through
// (a link, a dangling link, a FIFO, a file of another user), a log that
// stops taking records in the middle of the run (replaced by a directory, a
// full disk), and a fresh log under umask 000. The run must go on without
// hanging, leave the link's target alone, say once, on the finish or the
// error screen, that the log cannot be used or is incomplete, and keep the
// scripts' error output off the screen all the same.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "casename.h"
#include "flatscreen.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace process_log_file_test {

namespace fs = std::filesystem;
using term::Term;
using namespace runtext;

namespace {

// An install script with output on both streams; `spoil` runs between them.
std::string install_script(const std::string &spoil, int exit) {
  return "#!/bin/sh\n"
         "log=\"$CVN_TEST_SYSROOT/var/log/corvane-tools-install.log\"\n"
         "echo 'fixture install: first line'\n" +
         spoil +
         "\n"
         "echo 'fixture install: error output' >&2\n"
         "echo 'fixture install: last line'\n" +
         Sandbox::kPlacesItsCopy + "exit " +
         std::to_string(exit) + "\n";
}

// The runner logs the first line while the script goes on: its record may
// make the log again between the removal and the mkdir, so the script tries
// until a directory stands there.
const std::string kLogToDirectory =
    "until [ -d \"$log\" ]; do rm -f \"$log\"; mkdir \"$log\" 2>/dev/null; done";

enum class Log { Unusable, Incomplete, Whole };

struct Case {
  const char *name;
  std::function<void(const Sandbox &)> plant;  // what stands at the log's path
  std::string spoil;                           // what the install script does to the log
  int exit;                                    // the install script's status
  Log log;
  std::string reason;        // in the screen's note
  bool in_tmpfs = false;     // the log's directory a small tmpfs of its own
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class LogFile : public testing::TestWithParam<Case> {};

TEST_P(LogFile, TheRunGoesOnAndTheScreenSaysWhatTheLogLacks) {
  const Case &c = GetParam();
  Sandbox sb;
  std::string target = sb.dir + "/target";
  Sandbox::write(target, "untouched\n");
  Sandbox::write(sb.package + "/install", install_script(c.spoil, c.exit), 0755);
  if (c.plant) c.plant(sb);

  if (c.in_tmpfs && system("unshare --mount --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "no private mount namespace here";
  term::Options o = sb.run({"CVN_PM_CHECK=0"});
  if (c.in_tmpfs) {
    // A private mount namespace: the tmpfs exists for this run alone.
    o.exe = "/usr/bin/unshare";
    o.argv = {o.exe, "--mount", "--propagation", "private", "/bin/sh", "-c",
              "mount -t tmpfs -o size=16k,mode=0755 tmpfs \"$0\" && exec \"$1\"",
              sb.sysroot + "/var/log", sb.program()};
  } else {
    // umask 000: a log made now must still be the owner's alone.
    o.exe = "/bin/sh";
    o.argv = {o.exe, "-c", "umask 000 && exec \"$0\"", sb.program()};
  }
  Term t(o);
  bool fails = c.exit != 0;
  ASSERT_TRUE(t.waitFor(kWelcome)) << t.dump();
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(kConfirmInstall)) << t.dump();
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(fails ? kInstallError : kFinished, 15000)) << t.dump();

  std::string screen = flat_screen(t);
  // The note is a paragraph of the window's text, above its buttons.
  auto note = t.find("The log");
  auto first = t.find(fails ? "An error occurred" : "Congratulations!");
  auto button = t.find(" Exit ", note.first);
  if (c.log != Log::Whole) {
    EXPECT_GT(note.first, first.first) << t.dump();
    EXPECT_EQ(note.second, first.second) << t.dump();
    EXPECT_GT(button.first, note.first) << t.dump();
  }
  EXPECT_EQ(screen.find("fixture install: error output"), std::string::npos) << t.dump();
  std::string path = fs::canonical(sb.sysroot).string() + "/var/log/corvane-tools-install.log";
  std::string unusable = "The log " + path + " cannot be used (" + c.reason +
                         "): nothing of this run could be recorded.";
  std::string incomplete = "The log " + path + " is incomplete (" + c.reason +
                           "). Records that could not be written:";
  std::string sent_to_log = "Please go to " + path + " for more information.";
  std::string s = no_blanks(screen);
  EXPECT_EQ(s.find(no_blanks(unusable)) != std::string::npos, c.log == Log::Unusable) << t.dump();
  EXPECT_EQ(s.find(no_blanks(incomplete)) != std::string::npos, c.log == Log::Incomplete)
      << t.dump();
  // The error screen sends the user to a log that holds something.
  if (fails) {
    EXPECT_EQ(s.find(no_blanks(sent_to_log)) != std::string::npos, c.log != Log::Unusable)
        << t.dump();
  }

  t.send(fails ? term::kEnter : kExitKeys);
  term::Exit e = t.waitExit();
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.code, fails ? 1 : 0);
  EXPECT_EQ(Sandbox::read(target), "untouched\n");
  EXPECT_FALSE(fs::exists(sb.dir + "/nowhere"));

  struct stat st;
  if (c.log == Log::Whole) {
    ASSERT_EQ(lstat(sb.logFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string log = sb.log();
    EXPECT_NE(log.find("fixture install: error output"), std::string::npos) << log;
    EXPECT_NE(log.find("execCmd: ./install --install [0]\n"), std::string::npos) << log;
  }
}

void link_log(const Sandbox &sb, const std::string &to) {
  fs::create_symlink(to, sb.logFile());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LogFile,
    testing::Values(
        Case{"a fresh log under umask 000", nullptr, "", 0, Log::Whole, ""},
        Case{"a link to another file",
             [](const Sandbox &sb) { link_log(sb, sb.dir + "/target"); }, "", 0, Log::Unusable,
             "it is a symbolic link"},
        Case{"a dangling link, the install failing",
             [](const Sandbox &sb) { link_log(sb, sb.dir + "/nowhere"); }, "", 1, Log::Unusable,
             "it is a symbolic link"},
        Case{"a FIFO", [](const Sandbox &sb) { ASSERT_EQ(mkfifo(sb.logFile().c_str(), 0600), 0); },
             "", 0, Log::Unusable, "No such device or address"},
        Case{"a file of another user",
             [](const Sandbox &sb) {
               Sandbox::write(sb.logFile(), "");
               ASSERT_EQ(chown(sb.logFile().c_str(), 65534, 65534), 0);
             },
             "", 1, Log::Unusable, "it is not owned by root"},
        Case{"replaced by a directory during the install", nullptr, kLogToDirectory, 0,
             Log::Incomplete, "Is a directory"},
        Case{"replaced by a directory, the install failing", nullptr, kLogToDirectory, 1,
             Log::Incomplete, "Is a directory"},
        Case{"a full disk", nullptr,
             "head -c 65536 /dev/zero | tr '\\0' 'z'; echo", 0, Log::Incomplete,
             "No space left on device", true}),
    CaseName());

}  // namespace

}  // namespace process_log_file_test
