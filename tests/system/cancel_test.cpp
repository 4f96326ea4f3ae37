// The download cut while dpkg unpacks, on a real Debian 12 with the
// production package: the terminal hung up, or Ctrl-C and Yes, while the
// real apt-get of the root has dpkg inside its transaction (gcc and make
// from apt's cache). The run ends as a cancel or by the hangup, and the
// root's package manager is whole: nothing for dpkg --audit, apt-get check
// passes, and a later apt-get works.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "guest.h"
#include "runtexts.h"
#include "term.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kWithHeaders = {"bookworm/headers", "bookworm/apt",
                                               "bookworm/base"};
const std::string kSpinner = "Please wait while downloading is in progress";
const std::string kWaiting = "Cancelling: waiting until the package manager";

// The roads' pid namespace's /proc, as the root has it mounted: its
// numbers are those that this process's calls take.
std::string proc_of(const Guest &g) { return g.root + "/proc"; }

// A small file of /proc, "" when its process has gone meanwhile.
std::string read_proc(const std::string &path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The fields of PROC/PID/stat after the command's name: state, ppid, ...
std::vector<std::string> stat_fields(const std::string &proc, const std::string &pid) {
  std::string text = read_proc(proc + "/" + pid + "/stat");
  std::vector<std::string> out;
  size_t at = text.rfind(')');
  if (at == std::string::npos) return out;
  std::string field;
  for (size_t i = at + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      out.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  return out;
}

// This process is the first of the roads' pid namespace: what a road's
// run leaves behind is adopted by it, as init adopts it on a guest. Its
// orphans that have ended are reaped here, as init does (never the
// terminal's own child, which the harness waits for).
void reap_orphans(const Guest &g, pid_t keep) {
  std::error_code ec;
  for (const fs::directory_entry &e : fs::directory_iterator(proc_of(g), ec)) {
    std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::vector<std::string> f = stat_fields(proc_of(g), name);
    if (f.size() < 2 || f[0] != "Z" || std::stol(f[1]) != getpid()) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid != keep) waitpid(pid, nullptr, WNOHANG);
  }
}

// The processes that run in the root (not zombies), as "pid comm" lines.
std::vector<std::string> root_processes(const Guest &g) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const fs::directory_entry &e : fs::directory_iterator(proc_of(g), ec)) {
    std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code lec;
    fs::path root = fs::read_symlink(e.path() / "root", lec);
    if (lec || root != fs::path(g.root)) continue;
    std::vector<std::string> f = stat_fields(proc_of(g), name);
    if (f.empty() || f[0] == "Z") continue;
    std::string c = read_proc(e.path() / "comm");
    if (!c.empty() && c.back() == '\n') c.pop_back();
    out.push_back(name + " " + c);
  }
  return out;
}

template <class Pred>
bool poll(const Guest &g, Pred pred, int timeout_ms, pid_t keep = -1) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    reap_orphans(g, keep);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether dpkg of the root unpacks (apt-get runs "dpkg --status-fd N
// --no-triggers --unpack ..."; the dpkg that apt asks for the architecture
// at its start is no transaction).
bool dpkg_unpacks(const Guest &g) {
  for (const std::string &p : root_processes(g)) {
    if (p.substr(p.find(' ') + 1) != "dpkg") continue;
    std::string cmdline = read_proc(proc_of(g) + "/" + p.substr(0, p.find(' ')) + "/cmdline");
    if (cmdline.find(std::string("\0--unpack\0", 10)) != std::string::npos) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string> &messages) {
  std::string all;
  for (const std::string &m : messages) all += m;
  return all;
}

bool has(const std::vector<std::string> &messages, const std::string &part) {
  return std::any_of(messages.begin(), messages.end(),
                     [&](const std::string &m) { return m.find(part) != std::string::npos; });
}

// Welcome, the confirmation and the download offer; then the download
// until dpkg of the root runs (apt-get has begun the transaction).
testing::AssertionResult to_dpkg(term::Term &t, const Guest &g) {
  testing::AssertionResult r = runtext::to_the_download(t, 60000);
  if (!r) return r;
  if (!(r = t.waitFor(kSpinner, 60000))) return r;
  if (!poll(g, [&] { return dpkg_unpacks(g); }, 600000, t.pid()))
    return testing::AssertionFailure() << "dpkg never unpacked\n" << g.log();
  return testing::AssertionSuccess();
}

// The root's package manager afterwards: every process of the run gone
// (a bounded wait), then dpkg and apt find nothing to repair, and a later
// install works from apt's cache.
void expect_package_manager_whole(const Guest &g) {
  EXPECT_TRUE(poll(g, [&] { return root_processes(g).empty(); }, 600000))
      << "still running in the root:\n"
      << [&] {
           std::string s;
           for (const std::string &p : root_processes(g)) s += p + "\n";
           return s;
         }();
  Guest::Result audit = g.sh("dpkg --audit");
  EXPECT_EQ(audit.status, 0) << audit.out;
  EXPECT_EQ(audit.out, "") << "dpkg --audit:\n" << audit.out;
  Guest::Result check = g.sh("apt-get check");
  EXPECT_EQ(check.status, 0) << check.out;
  Guest::Result later = g.sh("DEBIAN_FRONTEND=noninteractive apt-get install -y --no-download make");
  EXPECT_EQ(later.status, 0) << later.out;
  EXPECT_EQ(g.sh("make --version").status, 0);
}

TEST(Debian12, AHangupWhileDpkgUnpacksTheDownloadLeavesThePackageManagerWhole) {
  Guest g(kWithHeaders);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  ASSERT_NE(g.sh("command -v gcc || command -v make").status, 0) << "the kept root has gcc or make";
  {
    term::Term t(g.installer());
    ASSERT_TRUE(to_dpkg(t, g));
    // The terminal goes away, as when an SSH connection drops: the pty's
    // last master descriptor closes, the kernel hangs the terminal up.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null, 0);
    ASSERT_EQ(dup2(null, t.master()), t.master());
    close(null);
    std::string log;
    EXPECT_TRUE(poll(g, [&] { return (log = g.log()).find("Exiting with code") != std::string::npos; },
                     60000, t.pid()))
        << log;
    term::Exit e = t.waitExit(30000);
    EXPECT_TRUE(e.ended) << "status " << e.code << " signal " << e.signal;
  }
  expect_package_manager_whole(g);
  std::vector<std::string> log = g.logMessages();
  EXPECT_TRUE(has(log, "Received signal 1 (SIGHUP)")) << joined(log);
  EXPECT_TRUE(has(log, "Passed on to the running command's process group, which lets the package "
                       "manager finish what it is doing"))
      << joined(log);
  EXPECT_TRUE(has(log, "Exiting with code 129")) << joined(log);
  // pm.sh let the transaction end: the packages it was installing are.
  EXPECT_EQ(g.sh("dpkg-query -W -f '${Status}\\n' gcc make").out,
            "install ok installed\ninstall ok installed\n");
  EXPECT_FALSE(g.exists("/usr/lib/corvane-tools/install"));
}

TEST(Debian12, CtrlCAndYesWhileDpkgUnpacksTheDownloadWaitsForItAndLeavesThePackageManagerWhole) {
  Guest g(kWithHeaders);
  ASSERT_TRUE(g.ready());
  g.linkBuildTree();
  ASSERT_NE(g.sh("command -v gcc || command -v make").status, 0) << "the kept root has gcc or make";
  {
    term::Term t(g.installer());
    ASSERT_TRUE(to_dpkg(t, g));
    t.send("\x03");
    ASSERT_TRUE(t.waitFor(runtext::kSure, 30000));
    EXPECT_TRUE(t.contains("A cancel now waits until the package manager")) << t.dump();
    t.send(term::kShiftTab + term::kEnter);  // Yes
    // The waiting window, unless apt-get ended first: the wait itself is
    // shown by the log below, which the window only reports.
    (void)t.waitFor(kWaiting, 5000);
    term::Exit e;
    EXPECT_TRUE(poll(g, [&] { return (e = t.waitExit(100)).ended; }, 600000, t.pid())) << t.dump();
    EXPECT_EQ(e.code, 0) << "signal " << e.signal;
  }
  expect_package_manager_whole(g);
  std::vector<std::string> log = g.logMessages();
  const std::string &cmd = runtext::kDownload;
  EXPECT_TRUE(has(log, "Cancelled while " + cmd + " runs: SIGTERM to its process group"))
      << joined(log);
  EXPECT_TRUE(has(log, "Waiting up to 1800 s for the process group of " + cmd + " to end"))
      << joined(log);
  EXPECT_TRUE(has(log, "The process group of " + cmd + " has ended")) << joined(log);
  EXPECT_FALSE(has(log, "SIGKILL")) << joined(log);
  // The installer read pm.sh to its end: the transaction's last lines and
  // pm.sh's word on the signal it held.
  EXPECT_TRUE(has(log, "Setting up gcc ")) << joined(log);
  EXPECT_TRUE(has(log, "pm.sh: a signal came while the call ran: it was let finish; asking for "
                       "nothing more (exit 143)"))
      << joined(log);
  EXPECT_TRUE(has(log, "Exiting with code 0")) << joined(log);
  EXPECT_EQ(g.sh("dpkg-query -W -f '${Status}\\n' gcc make").out,
            "install ok installed\ninstall ok installed\n");
  EXPECT_FALSE(g.exists("/usr/lib/corvane-tools/install"));
}

}  // namespace
