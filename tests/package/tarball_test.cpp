// The tools package as users get it: the tarball that "./dev package"
// writes from the production build. "./dev test" builds it before the suite
// and names it in CVN_TEST_TOOLS_PACKAGE; run on their own (plain ctest),
// these tests are skipped. The tarball is unpacked into a scratch directory
// and only inspected: its program is a production build, which no test may
// run. Its catalogues are tried with this sandbox build's program instead.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <memory>
#include <string>

#include "sandbox.h"
#include "term.h"

namespace package_tarball_test {

namespace fs = std::filesystem;

namespace {

std::string tarball() {
  const char *t = getenv("CVN_TEST_TOOLS_PACKAGE");
  return t != nullptr ? t : "";
}

// The tarball unpacked into a scratch directory, removed again at the end.
class Unpacked : public testing::Test {
 protected:
  void SetUp() override {
    if (tarball().empty())
      GTEST_SKIP() << "CVN_TEST_TOOLS_PACKAGE is not set: ./dev test builds the tools package "
                      "and runs these tests";
    ASSERT_TRUE(fs::is_regular_file(tarball())) << tarball();
    scratch_ = std::make_unique<TempDir>();
    std::string cmd = "tar -xzf '" + tarball() + "' -C '" + scratch_->path + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::vector<fs::path> top{fs::directory_iterator(scratch_->path), fs::directory_iterator()};
    ASSERT_EQ(top.size(), 1u) << "the tarball holds one directory";
    root_ = top[0].string();
  }

  std::unique_ptr<TempDir> scratch_;
  std::string root_;
};

std::vector<std::string> linguas() {
  std::istringstream in(Sandbox::read(source_dir() + "/po/LINGUAS"));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line.substr(0, line.find('#')));
    for (std::string w; words >> w;) out.push_back(w);
  }
  return out;
}

// The permission bits in octal ("0755"), "none" when the path is missing.
std::string mode_of(const fs::path &path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "none";
  char text[8];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

TEST_F(Unpacked, EveryFileInPlaceWithItsMode) {
  std::string name = fs::path(tarball()).filename().string();
  EXPECT_EQ(fs::path(root_).filename().string() + ".tar.gz", name);

  // Each file with its mode and the file it must be a copy of ("" for the
  // program, which is checked on its own).
  struct File {
    std::string mode;
    std::string from;
  };
  std::string src = source_dir();
  std::map<std::string, File> want = {
      {"installer/cvnguestinstall", {"0755", ""}},
      {"installer/pm.sh", {"0755", src + "/pkgscripts/pm.sh"}},
      {"installer/check_selinux.sh", {"0755", src + "/pkgscripts/check_selinux.sh"}},
      {"installer/check_disk_space.sh", {"0755", src + "/pkgscripts/check_disk_space.sh"}},
      {"install", {"0755", src + "/pkgscripts/install"}},
      {"LICENSE", {"0644", src + "/pkgscripts/LICENSE"}},
      {"README", {"0644", src + "/pkgscripts/README"}},
      {"VERSION", {"0644", ""}},
  };
  // The install script's parts, as its "part NAME" lines name them.
  std::istringstream driver(Sandbox::read(src + "/pkgscripts/install"));
  for (std::string line; std::getline(driver, line);) {
    if (line.rfind("part ", 0) != 0) continue;
    std::string part = line.substr(5, line.find(' ', 5) - 5) + ".sh";
    want["installer/" + part] = {"0755", src + "/pkgscripts/" + part};
  }
  // The payload and the module sources, file for file; programs under bin/.
  for (const char *tree : {"payload", "modules"}) {
    for (const auto &e : fs::recursive_directory_iterator(src + "/pkgscripts/" + tree)) {
      if (!e.is_regular_file()) continue;
      std::string rel = fs::relative(e.path(), src + "/pkgscripts").string();
      bool program = e.path().parent_path().filename() == "bin";
      want[rel] = {program ? "0755" : "0644", e.path().string()};
    }
  }
  for (const std::string &lang : linguas()) {
    std::string mo = "resources/" + lang + "/LC_MESSAGES/install.mo";
    want[mo] = {"0644", build_dir() + "/package/" + mo};
  }

  std::set<std::string> files;
  for (const auto &e : fs::recursive_directory_iterator(root_)) {
    std::string rel = fs::relative(e.path(), root_).string();
    if (e.is_directory() && !e.is_symlink()) {
      EXPECT_EQ(mode_of(e.path()), "0755") << rel;
    } else {
      files.insert(rel);
    }
  }
  std::set<std::string> expected;
  for (const auto &[rel, f] : want) expected.insert(rel);
  EXPECT_EQ(files, expected);

  for (const auto &[rel, f] : want) {
    SCOPED_TRACE(rel);
    std::string path = root_ + "/" + rel;
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(mode_of(path), f.mode);
    if (!f.from.empty()) {
      EXPECT_TRUE(Sandbox::read(path) == Sandbox::read(f.from)) << "not a copy of " << f.from;
    }
  }
  EXPECT_EQ(Sandbox::read(root_ + "/VERSION"), CVN_TEST_VERSION "\n");
  // Nothing of the sample package, the tests' stand-ins, ships.
  for (const auto &e : fs::recursive_directory_iterator(src + "/sample-package")) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), src + "/sample-package").string();
    EXPECT_FALSE(fs::exists(root_ + "/" + rel) &&
                 Sandbox::read(root_ + "/" + rel) == Sandbox::read(e.path()))
        << rel << " is the sample package's";
  }
}

// The program's constant data, as printable runs of four or more bytes.
std::vector<std::string> rodata_strings(const std::string &program, const std::string &scratch) {
  std::string out = scratch + "/rodata";
  std::string cmd =
      "objcopy -O binary --only-section=.rodata '" + program + "' '" + out + "' 2>/dev/null";
  if (system(cmd.c_str()) != 0) return {};
  std::string data = Sandbox::read(out);
  std::vector<std::string> strs;
  std::string run;
  for (char c : data + '\0') {
    if (c >= 0x20 && c < 0x7f) {
      run += c;
    } else {
      if (run.size() >= 4) strs.push_back(run);
      run.clear();
    }
  }
  return strs;
}

// Inspected only: what a guest needs to start it (cmake/check_portable.sh).
TEST_F(Unpacked, TheProgramNeedsNothingOfTheGuestButTheKernel) {
  Sandbox sb;
  Sandbox::Output o = sb.exec({source_dir() + "/cmake/check_portable.sh",
                               root_ + "/installer/cvnguestinstall"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("is statically linked"), std::string::npos) << o.out;
}

TEST_F(Unpacked, TheProgramIsTheProductionBuild) {
  std::vector<std::string> strs = rodata_strings(root_ + "/installer/cvnguestinstall", scratch_->path);
  ASSERT_FALSE(strs.empty()) << "no constant data read";
  std::set<std::string> all(strs.begin(), strs.end());
  for (const char *path : {"/var/log/corvane-tools-install.log", "/usr/lib/corvane-tools/install",
                           "/sbin/reboot", "/proc/sys/kernel/printk", "/proc/mounts",
                           "/etc/lsb-release", "/mnt/cdrom", "/run/corvane-tools-install.lock",
                           "/run/corvane-tools-install.notice"})
    EXPECT_EQ(all.count(path), 1u) << "lacks the system path " << path;
  // "/proc/self/exe" is no trace: the program finds its own file through it,
  // and the static C library holds it itself.
  for (const std::string &trace : {std::string("sysroot"), source_dir(), build_dir()})
    for (const std::string &s : strs)
      EXPECT_EQ(s.find(trace), std::string::npos) << "holds a sandbox trace: " << s;
}

// This build's program in a sandbox whose catalogues are the tarball's.
TEST_F(Unpacked, ItsCataloguesLoad) {
  const std::map<std::string, std::string> titles = {
      {"de", "Installationsprogramm für Corvane Tools"},
      {"fr", "Programme d'installation de Corvane Tools"},
      {"ru", "Программа установки Corvane Tools"},
  };
  for (const std::string &lang : linguas()) {
    SCOPED_TRACE(lang);
    ASSERT_EQ(titles.count(lang), 1u) << "a title to look for in this language";
    Sandbox sb;
    fs::remove_all(sb.package + "/resources");
    fs::copy(root_ + "/resources", sb.package + "/resources", fs::copy_options::recursive);
    term::Term t(sb.run({"LANGUAGE=" + lang}));
    EXPECT_TRUE(t.waitFor("┤ " + titles.at(lang) + " ├"));
  }
}

}  // namespace

}  // namespace package_tarball_test
