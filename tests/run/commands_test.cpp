// The package's scripts misbehaving the way real ones do, end to end on a
// pty: a script that reads standard input, one that never ends (Ctrl-C must
// reach it), one that leaves a daemon holding its output open, output that
// comes slowly, and a resize of the terminal while the download's spinner
// turns. Each kind runs on the run's three commands where it matters: the
// prerequisite check (no window), the download (the spinner's thread draws)
// and the install script (the status window).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "casename.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"
#include "terminal_modes.h"

namespace run_commands_test {

namespace fs = std::filesystem;
using term::Term;
using namespace runtext;

namespace {

enum class Road { Check, Download, Install };

const char *road_name(Road r) {
  switch (r) {
    case Road::Check: return "check";
    case Road::Download: return "download";
    case Road::Install: return "install";
  }
  return "";
}

// The command line that runs the fixture on that road, as the log names it.
const std::string &road_command(Road r) {
  return r == Road::Check ? kCheck : r == Road::Download ? kDownload : kInstall;
}

// The window that stands while the fixture runs ("" for the check).
std::string road_window(Road r) {
  switch (r) {
    case Road::Check: return "";
    case Road::Download: return "Please wait while downloading is in progress";
    case Road::Install: return "Please wait while installing is in progress";
  }
  return "";
}

// Puts the fixture's body in place as the script that the road runs; the
// others answer so that the run reaches it. "$root" is the sandbox's root.
void place(const Sandbox &sb, Road road, const std::string &body) {
  const std::string head = "#!/bin/sh\nroot=\"$CVN_TEST_SYSROOT\"\n";
  switch (road) {
    case Road::Check:
      Sandbox::write(sb.package + "/installer/pm.sh",
                     head + "case \"$1\" in\n  check_guest_tools)\n" + body + "\n    ;;\n  *) exit 99 ;;\nesac\n",
                     0755);
      break;
    case Road::Download:
      Sandbox::write(sb.package + "/installer/pm.sh",
                     head + "case \"$1\" in\n  check_guest_tools) echo 'own pm: missing'; exit 1 ;;\n"
                            "  download_guest_tools)\n" + body + "\n    ;;\nesac\n",
                     0755);
      break;
    case Road::Install:
      Sandbox::write(sb.package + "/install", head + Sandbox::kPlacesItsCopy + body + "\n", 0755);
      break;
  }
}

// Starts the run and answers the screens up to the road's command.
std::unique_ptr<Term> start(const Sandbox &sb, Road road) {
  auto t = std::make_unique<Term>(sb.run(road == Road::Install ? std::vector<std::string>{"CVN_PM_CHECK=0"}
                                                              : std::vector<std::string>{}));
  for (const std::string *w : {&kWelcome, &kConfirmInstall}) {
    EXPECT_TRUE(t->waitFor(*w));
    t->send(term::kEnter);
  }
  if (road == Road::Download) {
    EXPECT_TRUE(t->waitFor(kOffer));
    t->send(term::kEnter);
  }
  return t;
}

bool wait_file(const std::string &path, int timeout_ms = 8000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

pid_t pid_in(const std::string &path) {
  std::ifstream in(path);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// Alive and not a zombie waiting for its parent.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// Keeps the test's own processes from outliving it.
struct Reaper {
  std::vector<std::string> pid_files;
  ~Reaper() {
    for (const std::string &f : pid_files) {
      pid_t pid = pid_in(f);
      if (pid > 1) kill(pid, SIGKILL);
    }
  }
};

std::string joined(const std::vector<std::string> &records) {
  std::string all;
  for (const std::string &r : records) all += r;
  return all;
}

// ---- Standard input ---------------------------------------------------------

class StandardInput : public testing::TestWithParam<Road> {};

// The script would read the user's keys from the raw terminal and wait for
// them for ever; from /dev/null it reads nothing at once.
TEST_P(StandardInput, IsDevNullSoTheUsersKeysNeverReachTheScript) {
  Road road = GetParam();
  Sandbox sb;
  place(sb, road,
        "echo \"stdin: $(readlink /proc/$$/fd/0)\"\n"
        "touch \"$root/started\"\n"
        "got=$(head -c 5)\n"
        "echo \"read: [$got]\"\n"
        "exit 0");
  auto t = start(sb, road);
  ASSERT_TRUE(wait_file(sb.sysroot + "/started"));
  t->send("typed");
  ASSERT_TRUE(t->waitFor(kFinished, 8000));
  std::string log = joined(sb.logMessages());
  EXPECT_NE(log.find("stdin: /dev/null\n"), std::string::npos) << log;
  EXPECT_NE(log.find("read: []\n"), std::string::npos) << log;
  EXPECT_NE(log.find("execCmd: " + road_command(road) + " [0]\n"), std::string::npos) << log;
  t->send(kExitKeys);
  EXPECT_EQ(t->waitExit().code, 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, StandardInput,
                         testing::Values(Road::Check, Road::Download, Road::Install),
                         [](const testing::TestParamInfo<Road> &i) { return road_name(i.param); });

// ---- Ctrl-C -------------------------------------------------------------------

struct CancelCase {
  Road road;
  bool yes;
  bool ignores_term;  // the script and its child ignore SIGTERM: SIGKILL ends them
                     // (the download's: it is waited for, and let go)
};

void PrintTo(const CancelCase &c, std::ostream *os) {
  *os << road_name(c.road) << (c.yes ? " yes" : " no") << (c.ignores_term ? " ignoring TERM" : "");
}

class CtrlC : public testing::TestWithParam<CancelCase> {};

// The cancel question over the window, drawn whole: the Warning frame with
// the question and both buttons, the focus on " No ".
testing::AssertionResult cancel_question(Term &t) {
  auto q = t.find(kSure);
  if (q.first < 0) return testing::AssertionFailure() << "no question\n" << t.dump();
  auto title = t.find("Warning");
  auto yes = t.find("│  Yes  │"), no = t.find("│  No  │");
  if (title.first < 0 || title.first >= q.first || yes.first < 0 || no.first != yes.first ||
      no.second <= yes.second)
    return testing::AssertionFailure() << "not the cancel dialog\n" << t.dump();
  // The frame's four corners: on the title's row, and below the buttons'.
  auto tl = t.find("┌", title.first), tr = t.find("┐", title.first);
  int bottom = -1;
  for (int r = yes.first + 2; r < t.rows() && bottom < 0; ++r)
    if (tl.first == title.first && t.cells(r, tl.second, 1) == "└") bottom = r;
  if (tl.first != title.first || tr.first != title.first || bottom < 0 ||
      t.cells(bottom, tr.second, 1) != "┘")
    return testing::AssertionFailure() << "the dialog's frame is not whole\n" << t.dump();
  auto cur = t.cursor();
  if (cur.first != no.first || cur.second < no.second || cur.second > no.second + 7)
    return testing::AssertionFailure() << "the focus is not on No\n" << t.dump();
  return testing::AssertionSuccess();
}

TEST_P(CtrlC, AsksAndYesEndsTheWholeGroupNoGoesOn) {
  const CancelCase &c = GetParam();
  Sandbox sb;
  Reaper reaper{{sb.sysroot + "/script", sb.sysroot + "/child"}};
  place(sb, c.road,
        std::string(c.ignores_term ? "trap '' TERM\n" : "") +
            "echo $$ > \"$root/script\"\n"
            "sleep 300 &\n"
            "echo $! > \"$root/child\"\n"
            "echo 'running until let go'\n"
            "touch \"$root/started\"\n"
            "while [ ! -e \"$root/go\" ]; do sleep 0.05; done\n"
            "kill -KILL $!\n"
            "echo 'let go'\n"
            "exit 0");
  auto t = start(sb, c.road);
  ASSERT_TRUE(wait_file(sb.sysroot + "/started"));
  std::string window = road_window(c.road);
  if (!window.empty()) {
    ASSERT_TRUE(t->waitFor(window));
  }
  pid_t script = pid_in(sb.sysroot + "/script"), child = pid_in(sb.sysroot + "/child");
  ASSERT_GT(script, 1);
  ASSERT_GT(child, 1);

  t->send("\x03");
  ASSERT_TRUE(t->waitFor(kSure, 5000));
  ASSERT_TRUE(cancel_question(*t));
  // The download's question says that a cancel waits for the package
  // manager; the others' do not.
  EXPECT_EQ(t->contains("A cancel now waits until the package manager"),
            c.road == Road::Download)
      << t->dump();

  if (!c.yes) {
    t->send(term::kEnter);
    ASSERT_TRUE(t->waitGone(kSure));
    if (!window.empty()) {
      // The window that stood under the question is whole again.
      EXPECT_TRUE(t->waitFor(window)) << t->dump();
      auto at = t->find(window);
      EXPECT_EQ(t->cells(at.first - 2, at.second - 2, 1), "┌") << t->dump();
      EXPECT_EQ(t->cells(at.first + 4, at.second - 2, 1), "└") << t->dump();
    }
    EXPECT_FALSE(t->contains("Warning")) << t->dump();
    EXPECT_TRUE(alive(script));
    EXPECT_TRUE(alive(child));
    Sandbox::write(sb.sysroot + "/go", "");
    ASSERT_TRUE(t->waitFor(kFinished, 10000));
    t->send(kExitKeys);
    term::Exit e = t->waitExit();
    EXPECT_EQ(e.code, 0);
    std::string log = joined(sb.logMessages());
    EXPECT_EQ(log.find("Cancel"), std::string::npos) << log;
    EXPECT_NE(log.find("execCmd: " + road_command(c.road) + " [0]\n"), std::string::npos) << log;
    return;
  }

  auto asked = std::chrono::steady_clock::now();
  t->send(term::kShiftTab + term::kEnter);  // Yes
  const std::string &cmd = road_command(c.road);
  if (c.road == Road::Download && c.ignores_term) {
    // Waited for past the others' grace, under a window that says so,
    // until it ends by itself; its output is still logged.
    EXPECT_TRUE(t->waitFor("Cancelling: waiting until the package manager", 5000)) << t->dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    EXPECT_TRUE(alive(script));
    EXPECT_TRUE(t->contains("Cancelling: waiting until the package manager")) << t->dump();
    Sandbox::write(sb.sysroot + "/go", "");
    term::Exit e = t->waitExit(10000);
    ASSERT_TRUE(e.ended) << t->dump();
    EXPECT_EQ(e.code, 0);
    EXPECT_FALSE(alive(script));
    EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");
    std::vector<std::string> log = sb.logMessages();
    std::string all = joined(log);
    EXPECT_EQ(all.find("SIGKILL"), std::string::npos) << all;
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[log.size() - 5], "Waiting up to 1800 s for the process group of " + cmd +
                                       " to end: the package manager is let finish what it is "
                                       "doing\n");
    EXPECT_EQ(log[log.size() - 4], "let go\n") << all;
    EXPECT_EQ(log[log.size() - 3].rfind("The process group of " + cmd + " has ended, ", 0), 0u) << all;
    // (the shell of the command line dies of the SIGTERM; its script, let
    // finish, ends by itself)
    EXPECT_EQ(log[log.size() - 2], "command " + cmd + " got signal 15\n");
    EXPECT_EQ(log.back(), "Exiting with code 0\n");
    return;
  }
  term::Exit e = t->waitExit(10000);
  auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(e.ended) << t->dump();
  EXPECT_EQ(e.signal, 0);
  EXPECT_EQ(e.code, 0);
  if (c.ignores_term) {
    EXPECT_GE(took, std::chrono::milliseconds(2500));
  } else if (c.road == Road::Download) {
    // No grace that a SIGKILL ends here (the log below has none): the run
    // ends with the group, after the waiting window has come and gone.
    EXPECT_LT(took, std::chrono::milliseconds(10000));
  } else {
    EXPECT_LT(took, std::chrono::milliseconds(2500));
  }
  EXPECT_FALSE(alive(script));
  EXPECT_FALSE(alive(child));
  EXPECT_TRUE(same_modes(fresh_pty_modes(), modes_of(t->master())));
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");

  std::vector<std::string> log = sb.logMessages();
  ASSERT_GE(log.size(), 3u);
  std::vector<std::string> tail = {"Cancelled while " + cmd + " runs: SIGTERM to its process group\n"};
  if (c.road == Road::Download) {
    tail.push_back("Waiting up to 1800 s for the process group of " + cmd +
                   " to end: the package manager is let finish what it is doing\n");
    tail.push_back("The process group of " + cmd + " has ended, ");
  }
  if (c.ignores_term) tail.push_back("The process group of " + cmd + " still runs: SIGKILL\n");
  // The shell that runs the command line dies of the SIGTERM in either case.
  tail.push_back("command " + cmd + " got signal " + std::to_string(SIGTERM) + "\n");
  tail.push_back("Exiting with code 0\n");
  ASSERT_GE(log.size(), tail.size());
  std::vector<std::string> last(log.end() - static_cast<long>(tail.size()), log.end());
  // (how long the download's group took to end is the time's)
  if (c.road == Road::Download && last[2].rfind(tail[2], 0) == 0) last[2] = tail[2];
  EXPECT_EQ(last, tail);
}

INSTANTIATE_TEST_SUITE_P(Commands, CtrlC,
                         testing::Values(CancelCase{Road::Check, true, false},
                                         CancelCase{Road::Download, true, false},
                                         CancelCase{Road::Install, true, false},
                                         CancelCase{Road::Install, true, true},
                                         CancelCase{Road::Download, true, true},
                                         CancelCase{Road::Download, false, false},
                                         CancelCase{Road::Install, false, false}),
                         [](const testing::TestParamInfo<CancelCase> &i) {
                           return std::string(road_name(i.param.road)) + (i.param.yes ? "_yes" : "_no") +
                                  (i.param.ignores_term ? "_ignoring_TERM" : "");
                         });

// ---- A daemon that keeps the output open ------------------------------------

struct DaemonCase {
  Road road;
  int status;
  std::string next;  // the screen that follows at once
};

void PrintTo(const DaemonCase &c, std::ostream *os) { *os << road_name(c.road) << " " << c.status; }

class Daemon : public testing::TestWithParam<DaemonCase> {};

TEST_P(Daemon, KeepsNoOneWaitingAndTheStatusIsLoggedAtOnce) {
  const DaemonCase &c = GetParam();
  Sandbox sb;
  Reaper reaper{{sb.sysroot + "/daemon"}};
  place(sb, c.road,
        "echo 'before the daemon'\n"
        "sleep 30 &\n"
        "echo $! > \"$root/daemon\"\n"
        "echo 'after the daemon'\n"
        "exit " + std::to_string(c.status));
  auto t = start(sb, c.road);
  ASSERT_TRUE(t->waitFor(c.next, 6000));
  std::string log = joined(sb.logMessages());
  EXPECT_NE(log.find("before the daemon\nafter the daemon\nexecCmd: " + road_command(c.road) + " [" +
                     std::to_string(c.status) + "]\n"),
            std::string::npos)
      << log;
  // The daemon itself runs on: only the runner stopped waiting for it.
  EXPECT_TRUE(alive(pid_in(sb.sysroot + "/daemon")));
}

INSTANTIATE_TEST_SUITE_P(Commands, Daemon,
                         testing::Values(DaemonCase{Road::Check, 0, kFinished},
                                         DaemonCase{Road::Check, 1, kOffer},
                                         DaemonCase{Road::Download, 0, kFinished},
                                         DaemonCase{Road::Download, 3, kDownloadError},
                                         DaemonCase{Road::Install, 0, kFinished},
                                         DaemonCase{Road::Install, 3, kInstallError}),
                         [](const testing::TestParamInfo<DaemonCase> &i) {
                           return std::string(road_name(i.param.road)) + "_" + std::to_string(i.param.status);
                         });

// ---- Output as it comes -------------------------------------------------------

struct ComingCase {
  std::string name;
  Road road;
  std::string first;   // printf text written before the pause
  std::string first_bytes;
  std::string rest;    // and after it
  std::string rest_bytes;
};

void PrintTo(const ComingCase &c, std::ostream *os) { *os << c.name; }

class AsItComes : public testing::TestWithParam<ComingCase> {};

TEST_P(AsItComes, OutputIsInTheLogWhileTheScriptStillRunsEveryByteInOrder) {
  const ComingCase &c = GetParam();
  Sandbox sb;
  place(sb, c.road,
        "printf '" + c.first + "'\n"
        "touch \"$root/started\"\n"
        "while [ ! -e \"$root/go\" ]; do sleep 0.05; done\n"
        "printf '" + c.rest + "'\n"
        "exit 0");
  auto t = start(sb, c.road);
  ASSERT_TRUE(wait_file(sb.sysroot + "/started"));
  // Two lines and a pause: in the log within moments, the script waiting.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  auto logged = [&] { return joined(split_log(sb.log())).find(c.first_bytes) != std::string::npos; };
  while (!logged() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(logged()) << joined(sb.logMessages());
  Sandbox::write(sb.sysroot + "/go", "");
  ASSERT_TRUE(t->waitFor(kFinished, 10000));

  // The output's records lie between the record before the command and its
  // status: no more than 4095 bytes each, every byte in order, the pause
  // between two of them.
  std::vector<std::string> log = split_log(sb.log());
  const std::string status = "execCmd: " + road_command(c.road) + " [0]\n";
  size_t end = 0;
  while (end < log.size() && log[end] != status) ++end;
  ASSERT_LT(end, log.size()) << joined(log);
  std::string want = c.first_bytes + c.rest_bytes;
  std::string got;
  size_t begin = end, boundary = std::string::npos;
  while (begin > 0 && got.size() < want.size()) {
    --begin;
    EXPECT_LE(log[begin].size(), 4095u);
    got = log[begin] + got;
    if (got.size() == c.rest_bytes.size()) boundary = begin;
  }
  EXPECT_EQ(got, want);
  EXPECT_NE(boundary, std::string::npos) << "no record ends where the pause was";
  t->send(kExitKeys);
  EXPECT_EQ(t->waitExit().code, 0);
}

std::vector<ComingCase> coming_cases() {
  std::vector<ComingCase> out;
  for (Road r : {Road::Check, Road::Download, Road::Install})
    out.push_back({std::string("two lines and a piece on the ") + road_name(r), r,
                   "first line\\nsecond line\\nno line break yet", "first line\nsecond line\nno line break yet",
                   " and the rest\\n", " and the rest\n"});
  // 10000 bytes at once, then one more after the pause.
  out.push_back({"a burst of 10000 bytes", Road::Install, "%10000s", std::string(10000, ' '), "x\\n", "x\n"});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Commands, AsItComes, testing::ValuesIn(coming_cases()),
                         [](const testing::TestParamInfo<ComingCase> &i) { return case_name(i.param.name); });

// ---- A resize while the spinner turns ------------------------------------------

struct Size {
  int rows, cols;
  int top, left;  // where the spinner window's inside starts at that size
};

// The spinner window's inside at the terminal's first size, 80 x 24.
constexpr int kTop80x24 = 9, kLeft80x24 = 15;

class SpinnerResize : public testing::TestWithParam<Size> {};

const std::string kWaiting = "Please wait while downloading is in progress ";

// The download's picture at this size: the header on the first row, the help
// line on the last, the spinner's 50 x 5 window with its inside at top, left
// and its frame whole, and nothing else on the screen.
testing::AssertionResult spinner_picture(Term &t, int top, int left) {
  const int rows = t.rows(), cols = t.cols();
  if (t.row(0).rfind("Corvane Tools Installer. Copyright", 0) != 0)
    return testing::AssertionFailure() << "no header on row 0\n" << t.dump();
  if (t.row(rows - 1).find("<Tab> to switch between elements") == std::string::npos)
    return testing::AssertionFailure() << "no help line on the last row\n" << t.dump();
  if (t.cells(top - 1, left - 1, 1) != "┌" || t.cells(top - 1, left + 50, 1) != "┐" ||
      t.cells(top + 5, left - 1, 1) != "└" || t.cells(top + 5, left + 50, 1) != "┘")
    return testing::AssertionFailure() << "the window's frame is not centred at row " << top - 1
                                       << ", column " << left - 1 << "\n"
                                       << t.dump();
  if (t.find(kWaiting).first != top + 1)
    return testing::AssertionFailure() << "the message is not inside the window\n" << t.dump();
  int corners = 0;
  for (int r = 0; r < rows; ++r)
    for (const char *corner : {"┌", "┐", "└", "┘"})
      for (size_t at = t.row(r).find(corner); at != std::string::npos; at = t.row(r).find(corner, at + 1))
        ++corners;
  if (corners != 4) return testing::AssertionFailure() << "stray frames\n" << t.dump();
  // Outside the header, the help line, the window and its shadow: blank.
  for (int r = 1; r < rows - 1; ++r) {
    std::string line = t.row(r);
    bool in_window = r >= top - 1 && r <= top + 6;
    std::string outside = in_window ? t.cells(r, 0, left - 1) + t.cells(r, left + 52, cols) : line;
    if (outside.find_first_not_of(' ') != std::string::npos)
      return testing::AssertionFailure() << "row " << r << " holds stray text\n" << t.dump();
  }
  return testing::AssertionSuccess();
}

TEST_P(SpinnerResize, TheWindowTakesTheNewSizeAndRedraws) {
  Size size = GetParam();
  Sandbox sb;
  // The download lasts until the test has seen the spinner turn at the new size.
  Term t(sb.run({"CVN_PM_DOWNLOAD=0", "CVN_PM_UNTIL=go"}));
  ASSERT_TRUE(to_the_download(t));
  ASSERT_TRUE(t.waitFor(kWaiting));
  ASSERT_TRUE(t.waitUntil([&] { return static_cast<bool>(spinner_picture(t, kTop80x24, kLeft80x24)); },
                          "the spinner at 80 x 24"))
      << spinner_picture(t, kTop80x24, kLeft80x24).message();
  t.resize(size.rows, size.cols);
  ASSERT_TRUE(t.waitUntil([&] { return static_cast<bool>(spinner_picture(t, size.top, size.left)); },
                          "the spinner redrawn at the new size", 3000))
      << spinner_picture(t, size.top, size.left).message();
  // And it keeps turning there.
  auto at = t.find(kWaiting);
  std::string frame = t.cells(at.first, at.second + static_cast<int>(kWaiting.size()), 1);
  EXPECT_TRUE(t.waitUntil(
      [&] {
        auto now = t.find(kWaiting);
        return now == at && t.cells(at.first, at.second + static_cast<int>(kWaiting.size()), 1) != frame;
      },
      "the next frame", 2000));
  std::ofstream(sb.sysroot + "/go").put('\n');

  // The screens after it are laid out at the new size too, and the end
  // gives the terminal back as it was. The finish window is wider than 60
  // columns: there the terminal is too small for it, and says so until it
  // has grown again.
  if (size.cols < 64) {
    ASSERT_TRUE(t.waitFor("too small for", 15000));
    t.resize(24, 80);
    size = {24, 80, 0, 0};
  }
  ASSERT_TRUE(t.waitFor(kFinished, 15000));
  EXPECT_NE(t.row(size.rows - 1).find("<Tab> to switch between elements"), std::string::npos) << t.dump();
  auto title = t.find(kFinished);
  auto left = t.find("┌", title.first), right = t.find("┐", title.first);
  // Centred: as many columns left of the frame as right of it, give or take
  // one.
  ASSERT_EQ(left.first, title.first) << t.dump();
  ASSERT_EQ(right.first, title.first) << t.dump();
  EXPECT_LE(std::abs(left.second - (size.cols - 1 - right.second)), 1) << t.dump();
  t.send(kExitKeys);
  term::Exit e = t.waitExit();
  EXPECT_EQ(e.code, 0);
  EXPECT_TRUE(same_modes(fresh_pty_modes(), modes_of(t.master())));
}

INSTANTIATE_TEST_SUITE_P(Commands, SpinnerResize,
                         testing::Values(Size{30, 100, 12, 25}, Size{20, 60, 7, 5}, Size{40, 132, 17, 41}),
                         [](const testing::TestParamInfo<Size> &i) {
                           return std::to_string(i.param.cols) + "x" + std::to_string(i.param.rows);
                         });

}  // namespace

}  // namespace run_commands_test
