// The package manager's install (a .deb's or an .rpm's): its marker beside
// the installed copy's script names the manager, and the run offers neither
// Upgrade nor Remove over it. On the screen one message box names the
// manager's command and the run ends; in text mode and unattended the same
// text stands on standard error, as an error's does; it is logged; no
// script runs. The command
// comes from a fixed set, never from the marker's text; a marker that
// cannot be read as root's counts as none, and another user's ends the run
// in the installed copy's check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "casename.h"
#include "managed.h"
#include "path_seam.h"
#include "process.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace flow_managed_test {

namespace fs = std::filesystem;
using namespace runtext;

namespace {

TEST(PackageManagerMarker, OnlyTheFirstManagerLineChoosesFromTheFixedSet) {
  struct Case {
    const char *content;
    PackageManager manager;
    const char *command;
  } cases[] = {
      {"manager=dpkg\nremove=apt remove corvane-tools\n", PackageManager::Apt,
       "apt remove corvane-tools"},
      {"manager=rpm\nremove=dnf remove corvane-tools\n", PackageManager::Dnf,
       "dnf remove corvane-tools"},
      {"remove=x\nmanager=apt", PackageManager::Apt, "apt remove corvane-tools"},
      {"manager=dnf\n", PackageManager::Dnf, "dnf remove corvane-tools"},
      // The remove= line is never shown: an unknown manager gets the
      // generic text, whatever it says.
      {"manager=zypper\nremove=rm -rf /\n", PackageManager::Other, ""},
      {"manager=dpkg \n", PackageManager::Other, ""},
      {"manager=rpm\nmanager=dpkg\n", PackageManager::Dnf, "dnf remove corvane-tools"},
      {" manager=dpkg\n", PackageManager::Other, ""},
      {"", PackageManager::Other, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.content);
    PackageManager m = parse_package_manager(c.content);
    EXPECT_EQ(m, c.manager);
    EXPECT_STREQ(package_manager_remove_command(m), c.command);
  }
}

// Through the path seam: the marker as root's regular file, or nothing.
TEST(PackageManagerMarker, IsReadOnlyAsRootsOwnFile) {
  struct Case {
    const char *name;
    PackageManager manager;
    std::string log;  // after "The package manager's marker <path> is not read: "
  } cases[] = {
      {"none", PackageManager::None, ""},
      {"the .deb's", PackageManager::Apt, ""},
      {"a symbolic link to the .deb's", PackageManager::None, "it is a symbolic link"},
      {"a fifo", PackageManager::None, "it is not a regular file"},
      {"larger than 4096 bytes", PackageManager::None, "it is larger than 4096 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    PathSeam seam(root.path);
    const std::string file = root.path + "/usr/lib/corvane-tools/package-manager";
    fs::create_directories(fs::path(file).parent_path());
    const std::string deb = "manager=dpkg\nremove=apt remove corvane-tools\n";
    std::string k = c.name;
    if (k == "the .deb's") Sandbox::write(file, deb);
    if (k == "a symbolic link to the .deb's") {
      Sandbox::write(root.path + "/usr/lib/corvane-tools/real", deb);
      fs::create_symlink("real", file);
    }
    if (k == "a fifo") {
      ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
    }
    if (k == "larger than 4096 bytes") Sandbox::write(file, deb + std::string(4096, '#'));
    const std::string log = root.path + "/log";
    log_path = log.c_str();
    PackageManager got = package_manager_install();
    log_path = nullptr;
    EXPECT_EQ(got, c.manager);
    std::string record = fs::exists(log) ? Sandbox::read(log) : "";
    if (size_t at = record.find(": "); at != std::string::npos) record = record.substr(at + 2);
    EXPECT_EQ(record, c.log.empty() ? ""
                                    : "The package manager's marker " + file + " is not read: " +
                                          c.log + "; the installed copy counts as the tarball's.\n");
  }
}

// ---- Whole runs over a package manager's install ------------------------------

enum class How { Screen, TextMode, Unattended };

struct Road {
  const char *name;
  How how;
  std::string marker;  // the package-manager file's content
  std::string command;  // named on the screen and in the log, "" for the generic text
};

void PrintTo(const Road &r, std::ostream *os) { *os << r.name; }

const std::string kTitle = "Installed by the Package Manager";
const std::string kOpening = "Corvane Tools are installed on this system by its package manager";

// The installed copy as the package leaves it: its own script in the
// marker's place (it must not run) and the package-manager file.
void package_install(const Sandbox &sb, const std::string &marker) {
  Sandbox::write(sb.marker(), "#!/bin/sh\ntouch \"$CVN_TEST_SYSROOT/script-ran\"\nexit 1\n", 0755);
  Sandbox::write(sb.sysroot + "/usr/lib/corvane-tools/package-manager", marker);
  Sandbox::write(sb.sysroot + "/usr/lib/corvane-tools/VERSION", "1.0.0\n");
}

std::string joined(const std::vector<std::string> &rows) {
  std::string s;
  for (const std::string &r : rows) s += r + "\n";
  return s;
}

// The text with its line breaks and runs of blanks made single blanks, so
// that a text wrapped on the screen or the terminal compares with the
// original.
std::string flat(const std::string &text) {
  std::string out;
  for (char ch : text) {
    bool blank = ch == ' ' || ch == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : ch;
  }
  return out;
}

class OverAPackageInstall : public testing::TestWithParam<Road> {};

TEST_P(OverAPackageInstall, NeitherUpgradeNorRemoveIsOffered) {
  const Road &r = GetParam();
  Sandbox sb;
  package_install(sb, r.marker);
  const std::string text =
      r.command.empty()
          ? kOpening + ", which alone upgrades and removes them: this installer does neither. "
                       "Remove or upgrade them with the package manager."
          : kOpening + ", which alone upgrades and removes them: this installer does neither. "
                       "To remove them, run as root: " + r.command +
                " To upgrade them, install the newer package with the package manager.";
  int status = -1;
  std::string shown;
  if (r.how == How::Unattended) {
    Sandbox::Output o = sb.exec({sb.program()});
    status = o.status;
    shown = o.err;
    EXPECT_EQ(o.out.find(kOpening), std::string::npos) << o.out;
  } else {
    // 80 columns: the text mode breaks the text at its blanks, and a word
    // that the terminal cut would not be found.
    term::Term t(sb.run(r.how == How::TextMode ? std::vector<std::string>{"TERM=dumb"}
                                               : std::vector<std::string>{}));
    if (r.how == How::Screen) {
      ASSERT_TRUE(t.waitFor(kWelcome)) << t.dump();
      t.send(term::kEnter);
      // One box, titled, its only button Exit, over the root screen.
      ASSERT_TRUE(t.waitFor("┤ " + kTitle + " ├")) << t.dump();
      EXPECT_TRUE(t.rootRowsClear());
      EXPECT_TRUE(t.contains("│  Exit  │")) << t.dump();
      EXPECT_FALSE(t.contains(kActionMenu)) << t.dump();
      auto [top, left] = t.find("Corvane Tools are installed on this system");
      ASSERT_GE(top, 0) << t.dump();
      std::vector<std::string> rows;
      for (int row = top; row < t.rows(); ++row) {
        std::string line = t.cells(row, left, t.cols() - left);
        if (line.find("│  Exit  │") != std::string::npos) break;
        rows.push_back(line.substr(0, line.find("│")));  // up to the window's right edge
      }
      shown = joined(rows);
      t.send(term::kEnter);
    } else {
      ASSERT_TRUE(t.waitFor("Choose 1-2 [1]:")) << t.dump();
      t.send(term::kEnter);
      ASSERT_TRUE(t.waitFor("package manager.")) << t.dump();
      shown = joined(t.screen());
    }
    term::Exit e = t.waitExit();
    ASSERT_TRUE(e.ended) << t.dump();
    status = e.code;
  }
  EXPECT_EQ(status, 1);
  EXPECT_NE(flat(shown).find(text), std::string::npos) << shown;
  if (r.command.empty()) {
    EXPECT_EQ(shown.find("remove corvane-tools"), std::string::npos) << shown;
  }

  std::vector<std::string> log = sb.logMessages();
  const std::string refused =
      r.command.empty()
          ? "The tools are installed by the package manager (a package manager it does not "
            "name): Upgrade and Remove are not offered; they are removed with the package "
            "manager.\n"
          : "The tools are installed by the package manager (" +
                std::string(r.command[0] == 'a' ? "dpkg, apt" : "rpm, dnf") +
                "): Upgrade and Remove are not offered; the command that removes them: " +
                r.command + ".\n";
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], refused) << testing::PrintToString(log);
  EXPECT_EQ(log.back(), "Exiting with code 1\n");
  // Nothing ran: not the installed copy's script, not the check.
  EXPECT_FALSE(fs::exists(sb.sysroot + "/script-ran"));
  for (const std::string &m : log) EXPECT_EQ(m.rfind("execCmd", 0), std::string::npos) << m;
  EXPECT_TRUE(fs::exists(sb.marker()));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OverAPackageInstall,
    testing::Values(
        Road{"the .deb's on the screen", How::Screen, "manager=dpkg\nremove=apt remove corvane-tools\n",
            "apt remove corvane-tools"},
        Road{"the .rpm's on the screen", How::Screen, "manager=rpm\nremove=dnf remove corvane-tools\n",
            "dnf remove corvane-tools"},
        Road{"an unknown manager on the screen: the generic text", How::Screen,
            "manager=pacman\nremove=pacman -R corvane-tools\n", ""},
        Road{"the .deb's in text mode", How::TextMode, "manager=dpkg\nremove=apt remove corvane-tools\n",
            "apt remove corvane-tools"},
        Road{"the .rpm's unattended", How::Unattended, "manager=rpm\nremove=dnf remove corvane-tools\n",
            "dnf remove corvane-tools"}),
    CaseName());

// A marker that another user owns is not believed, nor is the copy: the
// installed copy's check refuses before anything is asked; nothing runs.
TEST(OverAPackageInstall, AnotherUsersMarkerEndsTheRunInTheCopysCheck) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another owner need root to make";
  Sandbox sb;
  package_install(sb, "manager=dpkg\n");
  const std::string file = sb.sysroot + "/usr/lib/corvane-tools/package-manager";
  ASSERT_EQ(chown(file.c_str(), 1000, 1000), 0);
  Sandbox::Output o = sb.exec({sb.program()});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE((o.out + o.err).find("The installer removes or upgrades nothing"), std::string::npos)
      << o.out << o.err;
  EXPECT_EQ(o.out.find(kOpening), std::string::npos) << o.out;
  std::vector<std::string> log = sb.logMessages();
  std::string canonical = fs::canonical(file).string();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "Installed copy check: " + canonical +
                          " belongs to the user with id 1000, not to root\n"),
            log.end())
      << testing::PrintToString(log);
  EXPECT_FALSE(fs::exists(sb.sysroot + "/script-ran"));
}

// A marker that is not a regular file of root's (here a link inside the
// copy) counts as none: the Upgrade/Remove choice is there, and the log
// says why.
TEST(OverAPackageInstall, AMarkerThatIsALinkCountsAsNone) {
  Sandbox sb;
  package_install(sb, "manager=dpkg\n");
  const std::string dir = sb.sysroot + "/usr/lib/corvane-tools";
  fs::rename(dir + "/package-manager", dir + "/package-manager.real");
  fs::create_symlink("package-manager.real", dir + "/package-manager");
  term::Term t(sb.run());
  ASSERT_TRUE(t.waitFor(kWelcome)) << t.dump();
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(kActionMenu)) << t.dump();
  t.send(term::kTab + term::kTab + term::kEnter);
  ASSERT_TRUE(t.waitFor(kSure)) << t.dump();
  t.send(term::kShiftTab + term::kEnter);
  EXPECT_EQ(t.waitExit().code, 0);
  std::vector<std::string> log = sb.logMessages();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "The package manager's marker " + dir +
                          "/package-manager is not read: it is a symbolic link; the installed "
                          "copy counts as the tarball's.\n"),
            log.end())
      << testing::PrintToString(log);
}

}  // namespace

}  // namespace flow_managed_test
