// The versions of a run: their order, Debian's (a table of pairs, each
// also taken the other way round), and the version file, believed only as
// root's own regular file of a short version's characters.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "path_seam.h"
#include "process.h"
#include "sandbox.h"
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

}  // namespace

}  // namespace flow_versions_test
