// Runs without a usable terminal: no controlling terminal with standard
// input from /dev/null, a pty on the standard descriptors that is not the
// controlling terminal, and that pty on standard input alone (or with
// standard error). The installer must not open the screen (nor let the
// terminal library end the process) and must say why in the log. Without a
// terminal on standard input it says on standard output that it runs
// unattended and goes through the whole run with the text fallbacks'
// answers: install, or upgrade an installed copy, and never reboot. With the
// pty on standard input and output it asks there (on standard error when
// only that is the pty), and the answers typed as each question shows
// (Enter for the defaults, then Exit) take the same road. With the pty on
// standard input alone no question could be seen: the run is unattended,
// says so on standard error, and the keys typed blind answer nothing. The
// installed copy's own program, unattended, can neither upgrade (it holds
// no payload) nor remove unasked: it ends with 1, says what to run instead
// and runs nothing. The terminal types that cannot drive the screen are
// asked on the terminal too (text_mode_test).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "casename.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace run_no_terminal_test {

namespace fs = std::filesystem;
using namespace runtext;

namespace {

enum class How {
  NoTerminal,       // a new session, standard input /dev/null
  PtyNotControlling,  // standard input and output on a pty, but no controlling terminal
  PtyInputOnly,     // standard input alone on it, standard output into a file
  PtyInputAndErrors,  // standard input and error on it, standard output into a file
};

struct Case {
  const char *name;
  How how;
  bool installed;    // an installed copy is there: the run upgrades
  std::string why;   // the reason the log gives
  bool from_copy = false;  // the program run is the installed copy's own
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }


struct Result {
  int status = -1;
  std::string out;  // what the text fallbacks printed
  std::string err;  // standard error
};

int count_of(const std::string &in, const std::string &text) {
  int n = 0;
  for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
  return n;
}

// Standard input on a pty's slave, and standard output or error when
// on_pty names it (0: neither), the others to files, in a session of its
// own that never takes the pty as its terminal.
Result run_on_pty_without_ctty(const Sandbox &sb, int on_pty) {
  Result r;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
  std::string out = sb.dir + "/pty.stdout", err = sb.dir + "/pty.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, slave, 0);
  for (int fd : {1, 2}) {
    if (fd == on_pty)
      posix_spawn_file_actions_adddup2(&fa, slave, fd);
    else
      posix_spawn_file_actions_addopen(&fa, fd, (fd == 1 ? out : err).c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addclose(&fa, master);
  posix_spawn_file_actions_addclose(&fa, slave);
  posix_spawn_file_actions_addchdir_np(&fa, sb.package.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<std::string> env = {"LANG=C.UTF-8", "TZ=UTC", "TERM=xterm",
                                  "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
                                  "CVN_TEST_SYSROOT=" + sb.sysroot};
  std::vector<char *> cenv;
  for (std::string &e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::string exe = sb.program();
  char *argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv, cenv.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  close(slave);
  if (spawned == 0) {
    // Enter on the welcome, the confirmation and the download offer, then
    // Exit (1) on the finish screen, whose default is Reboot: each typed
    // once its question's prompt stands on the pty. Without questions there
    // they are typed blind at the start, Enter for Reboot too.
    std::vector<std::string> answers = {"\r", "\r", "\r", "1\r"};
    if (on_pty == 0) {
      const char blind[] = "\r\r\r\r";
      if (write(master, blind, sizeof blind - 1) != static_cast<ssize_t>(sizeof blind - 1))
        return r;
      answers.clear();
    }
    size_t typed = 0;
    std::string shown;  // what the pty showed
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      struct pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0) shown.append(buf, static_cast<size_t>(n));
      }
      if (typed < answers.size() && count_of(shown, "Choose 1-2 [") > static_cast<int>(typed)) {
        const std::string &a = answers[typed++];
        if (write(master, a.data(), a.size()) != static_cast<ssize_t>(a.size())) break;
      }
      ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = on_pty == 1 ? shown : Sandbox::read(out);
    r.err = on_pty == 2 ? shown : Sandbox::read(err);
  }
  close(master);
  return r;
}

Result run(const Sandbox &sb, const Case &c) {
  Result r;
  switch (c.how) {
    case How::NoTerminal: {
      Sandbox::Output o = sb.exec({sb.program()}, {"TERM=xterm"});
      r.status = o.status;
      r.out = o.out;
      r.err = o.err;
      break;
    }
    case How::PtyNotControlling:
      r = run_on_pty_without_ctty(sb, 1);
      break;
    case How::PtyInputOnly:
      r = run_on_pty_without_ctty(sb, 0);
      break;
    case How::PtyInputAndErrors:
      r = run_on_pty_without_ctty(sb, 2);
      break;
  }
  return r;
}

class NoUsableTerminal : public testing::TestWithParam<Case> {};

TEST_P(NoUsableTerminal, RunsUnattendedToTheEndAndSaysWhy) {
  const Case &c = GetParam();
  Sandbox sb;
  if (c.installed) Sandbox::write(sb.marker(), "#!/bin/sh\nexit 0\n", 0755);
  if (c.from_copy) {
    // The installed copy's directory is the package itself, reached through
    // a link: only the canonical paths tell that the program is the copy's.
    const fs::path installed = fs::path(sb.marker()).parent_path();
    fs::remove_all(installed);
    fs::create_directories(installed.parent_path());
    fs::create_symlink(sb.package, installed);
  }
  Result r = run(sb, c);
  EXPECT_EQ(r.status, c.from_copy ? 1 : 0);
  const char *done = c.installed ? "You have successfully completed updating"
                                 : "You have successfully completed installing";
  // The finish text stands where the questions were asked, else on
  // standard output.
  const std::string &asked_on = c.how == How::PtyInputAndErrors ? r.err : r.out;
  EXPECT_EQ(asked_on.find(done) != std::string::npos, !c.from_copy) << asked_on;

  std::vector<std::string> log = sb.logMessages();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log[0].find("Installer started."), std::string::npos) << log[0];
  log.erase(log.begin());
  const std::string notice =
      "Corvane Tools Installer: standard input is not a terminal, so the run goes on unattended "
      "with the fixed answers: it installs (or upgrades the installed copy), downloads missing "
      "components and does not reboot.\n";
  const std::string unseen =
      "Corvane Tools Installer: standard input is a terminal, but the questions cannot be shown "
      "on it, so the run goes on unattended with the fixed answers: it installs (or upgrades the "
      "installed copy), downloads missing components and does not reboot.\n";
  // Said first, before any text of the run: on standard output without a
  // terminal, on standard error when standard output is not the one there
  // is. Nothing else on standard error (no message of the terminal
  // library's).
  EXPECT_EQ(r.out.rfind(notice, 0) == 0, c.how == How::NoTerminal) << r.out;
  const std::string copy_refused =
      "this is the installed copy of Corvane Tools: run the installer of a package to install or "
      "upgrade, or run this one on a terminal to remove";
  if (c.how != How::PtyInputAndErrors) {
    EXPECT_EQ(r.err, (c.how == How::PtyInputOnly ? unseen : "") +
                         (c.from_copy ? copy_refused + "\n" : ""));
  }
  std::string mode;
  switch (c.how) {
    case How::NoTerminal:
      mode = "Text mode: standard input is not a terminal, the run goes on unattended.\n";
      break;
    case How::PtyNotControlling:
      mode = "Text mode: the questions are asked on the terminal.\n";
      break;
    case How::PtyInputAndErrors:
      mode = "Text mode: standard output is not the terminal of standard input, /dev/tty: No such "
             "device or address; the questions are asked on that terminal, through standard "
             "error.\n";
      break;
    case How::PtyInputOnly:
      mode = "Text mode: standard input is a terminal, but no question could be seen there "
             "(standard output is not the terminal of standard input, /dev/tty: No such device or "
             "address); the run goes on unattended.\n";
      break;
  }
  // The answers' own records are text_mode_test's; here only the road.
  std::erase_if(log, [](const std::string &m) { return m.rfind("Text mode: \"", 0) == 0; });
  std::vector<std::string> want = {
      "The full screen cannot be opened: " + c.why + ". The run goes on in text mode.\n",
      mode,
      "sample pm: checking gcc, make and kernel sources\n",
      "execCmd: " + kCheck + " [1]\n",
      "sample pm: download run 1\nsample pm: download status 0\n",
      "execCmd: " + kDownload + " [0]\n",
      "sample install: installing Corvane Tools\nsample install: kernel modules built and "
      "installed\n",
      "execCmd: ./install --install [0]\n",
  };
  // The copy's own program ends at the action's choice: no script ran.
  if (c.from_copy) {
    want.resize(2);
    want.push_back("Error: " + copy_refused + "\n");
    want.push_back("Exiting with code 1\n");
  }
  EXPECT_EQ(log, want);
  // The console level was never lowered, and the fallback's answer is no
  // reboot.
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");
  EXPECT_FALSE(sb.rebooted());
}

INSTANTIATE_TEST_SUITE_P(
    Start, NoUsableTerminal,
    testing::Values(
        Case{"no controlling terminal, input from /dev/null", How::NoTerminal, false,
             "standard input is not a terminal"},
        Case{"no controlling terminal, an installed copy", How::NoTerminal, true,
             "standard input is not a terminal"},
        Case{"a pty on input and output that is not the controlling terminal",
             How::PtyNotControlling, false,
             "there is no controlling terminal (/dev/tty: No such device or address)"},
        Case{"that pty on input alone, output into a file", How::PtyInputOnly, false,
             "standard output is not a terminal"},
        Case{"that pty on input and errors, output into a file", How::PtyInputAndErrors, false,
             "standard output is not a terminal"},
        Case{"no controlling terminal, run from the installed copy", How::NoTerminal, false,
             "standard input is not a terminal", true},
        Case{"that pty on input alone, run from the installed copy", How::PtyInputOnly, false,
             "standard output is not a terminal", true}),
    CaseName());

}  // namespace

}  // namespace run_no_terminal_test
