// The owner walk on small trees: each case changes one thing of a package
// that is root's and writable by root alone, and names the one finding the
// walk must make (or none). The walk begins at the scratch directory, which
// stands in for "/".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "trust.h"

namespace trust_walk_test {

namespace {

// Giving files to this user id takes the right to chown, so the cases that do it pass only when
// the tests run as root.
constexpr uid_t kUser = 1000;

// One row of the table: a change to the good tree, the path to walk afterwards and the expected
// outcome. When found is false the loop reads neither problem nor where, so such rows leave them
// as {} and "".
struct Case {
  const char *name;
  std::function<void(const std::string &top)> change;  // top/pkg is the package
  // Also selects the package root: a path that starts with "/tmp/" means the package was moved to
  // top/tmp/pkg.
  const char *walked;                                  // below top
  bool found;
  TrustProblem problem;
  const char *where;  // below top
};

// Builds the tree in which the walk must find nothing, with a sibling directory outside the
// package for links to lead to. The directories' modes are set outright, top's own included,
// because the walk starts there and a loose umask would otherwise add findings.
void make_package(const std::string &top) {
  Sandbox::write(top + "/pkg/install", "#!/bin/sh\n", 0755);
  Sandbox::write(top + "/pkg/installer/pm.sh", "#!/bin/sh\n", 0755);
  Sandbox::write(top + "/outside/evil.sh", "#!/bin/sh\n", 0755);
  for (const char *d : {"", "/pkg", "/pkg/installer", "/outside"})
    chmod((top + d).c_str(), 0755);
}

// A failed assertion here returns from this helper alone; the calling case carries on with the
// failure recorded. Paths go to the shell unquoted, so top must hold no blanks or shell
// characters.
void sh(const std::string &command) { ASSERT_EQ(system(command.c_str()), 0) << command; }

TEST(TrustWalk, FindsWhatAnotherUserCouldChange) {
  const Case cases[] = {
      {"all root's", [](const std::string &) {}, "/pkg/installer/pm.sh", false, {}, ""},
      {"the script another user's",
       [](const std::string &t) { ASSERT_EQ(chown((t + "/pkg/install").c_str(), kUser, 0), 0); },
       "/pkg/install", true, TrustProblem::Owner, "/pkg/install"},
      {"a directory on the way another user's",
       [](const std::string &t) { ASSERT_EQ(chown((t + "/pkg").c_str(), kUser, kUser), 0); },
       "/pkg/installer/pm.sh", true, TrustProblem::Owner, "/pkg"},
      {"the package 0777", [](const std::string &t) { chmod((t + "/pkg").c_str(), 0777); },
       "/pkg/install", true, TrustProblem::Writable, "/pkg"},
      {"the script group-writable",
       [](const std::string &t) { chmod((t + "/pkg/install").c_str(), 0775); }, "/pkg/install",
       true, TrustProblem::Writable, "/pkg/install"},
      // Others cannot rename or remove root's entries of a sticky directory:
      // above the package it is fine, inside it they could add a script.
      {"a sticky directory above the package",
       [](const std::string &t) {
         sh("mkdir " + t + "/tmp && chmod 1777 " + t + "/tmp && mv " + t + "/pkg " + t + "/tmp/");
       },
       "/tmp/pkg/install", false, {}, ""},
      {"a sticky directory inside the package",
       [](const std::string &t) { chmod((t + "/pkg/installer").c_str(), 01777); },
       "/pkg/installer/pm.sh", true, TrustProblem::Writable, "/pkg/installer"},
      {"a link out of the package",
       [](const std::string &t) { sh("ln -sf " + t + "/outside/evil.sh " + t + "/pkg/install"); },
       "/pkg/install", true, TrustProblem::LeavesPackage, "/pkg/install"},
      {"a relative link out and back in",
       [](const std::string &t) {
         // From pkg/installer the target climbs to top, enters outside, and comes back to
         // pkg/installer. The end point lies inside the package, so checking just the resolved
         // path would miss the detour; the finding names the link.
         sh("ln -s ../../outside/../pkg/installer " + t + "/pkg/installer/up");
       },
       "/pkg/installer/up/pm.sh", true, TrustProblem::LeavesPackage, "/pkg/installer/up"},
      {"a link inside the package",
       [](const std::string &t) {
         sh("mv " + t + "/pkg/installer/pm.sh " + t + "/pkg/pm.sh && ln -s ../pm.sh " + t +
            "/pkg/installer/pm.sh");
       },
       "/pkg/installer/pm.sh", false, {}, ""},
      {"a link of another user's",
       [](const std::string &t) {
         sh("mv " + t + "/pkg/installer/pm.sh " + t + "/pkg/pm.sh && ln -s ../pm.sh " + t +
            "/pkg/installer/pm.sh");
         // lchown changes the link itself. A chown would follow it and give away pkg/pm.sh, and
         // the finding would no longer be at the link.
         ASSERT_EQ(lchown((t + "/pkg/installer/pm.sh").c_str(), kUser, kUser), 0);
       },
       "/pkg/installer/pm.sh", true, TrustProblem::Owner, "/pkg/installer/pm.sh"},
      {"a loop of links",
       [](const std::string &t) { sh("ln -s loop " + t + "/pkg/loop"); }, "/pkg/loop/x", true,
       TrustProblem::Unexamined, "/pkg/loop"},
      {"a missing script", [](const std::string &) {}, "/pkg/installer/check_selinux.sh", false,
       {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each row, so no change carries over into the next.
    TempDir top;
    make_package(top.path);
    c.change(top.path);
    std::string package = top.path + (std::string(c.walked).rfind("/tmp/", 0) == 0 ? "/tmp/pkg" : "/pkg");
    std::vector<TrustFinding> f = trust_walk(top.path + c.walked, package, top.path);
    if (!c.found) {
      // The message is built only when the check fails, that is when f has an element, so front()
      // is not called on an empty list.
      EXPECT_TRUE(f.empty()) << trust_finding_text(f.front(), false);
      continue;
    }
    // Exactly one finding: a second one for the same change fails too. Stopping here also keeps
    // f[0] below from reading an empty list, at the price of skipping the remaining rows.
    ASSERT_EQ(f.size(), 1u) << (f.empty() ? "nothing found" : trust_finding_text(f.back(), false));
    EXPECT_EQ(f[0].problem, c.problem) << trust_finding_text(f[0], false);
    EXPECT_EQ(f[0].path, top.path + c.where);
  }
}

}  // namespace

}  // namespace trust_walk_test
