// The toolchain and platform probes: machine names; kernel headers and the
// LSB release file under a scratch root (in-process, through the path seam);
// the package's SELinux and disk-space scripts (or stand-ins for them) as the
// probes read them.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "logfile.h"
#include "path_seam.h"
#include "probe_support.h"
#include "probes.h"
#include "process.h"
#include "sandbox.h"

namespace probes_toolchain_test {

namespace fs = std::filesystem;

namespace {

std::string host_machine() {
  struct utsname u;
  return uname(&u) == 0 ? u.machine : "";
}

std::string host_release() {
  struct utsname u;
  return uname(&u) == 0 ? u.release : "";
}

}  // namespace

TEST(MachineName, ComparedWhole) {
  struct Case {
    const char *name;
    int x86_64, supported;
  } cases[] = {
      {"x86_64", 1, 1},  {"i686", 0, 1},     {"i386", 0, 1},      {"x86_64x", 0, 0},
      {"x86_6", 0, 0},   {"X86_64", 0, 0},   {"x86_64 ", 0, 0},   {"i686-pae", 0, 0},
      {"aarch64", 0, 0}, {"", 0, 0},         {nullptr, 0, 0},
  };
  for (const Case &c : cases) {
    const char *shown = c.name ? c.name : "(null)";
    EXPECT_EQ(machine_is_x86_64(c.name), c.x86_64) << shown;
    EXPECT_EQ(machine_supported(c.name), c.supported) << shown;
  }
  // The host's own name goes through the same comparisons.
  EXPECT_EQ(arch_x86_64(), host_machine() == "x86_64" ? 1 : 0);
  EXPECT_EQ(check_sup_arch(), machine_supported(host_machine().c_str()));
}

// make and gcc through the shell's own lookup, and the 32-bit library probe,
// on this machine; none of them touches a system file.
TEST(HostProbes, AgreeWithTheShell) {
  EXPECT_EQ(check_make(), system("command -v make >/dev/null 2>&1") == 0 ? 1 : 0);
  EXPECT_EQ(check_gcc(), system("command -v gcc >/dev/null 2>&1") == 0 ? 1 : 0);
  int ia32 = check_ia32_support();
  EXPECT_TRUE(ia32 == 0 || ia32 == 1) << ia32;
}

// The kernel-header search, in-process on a scratch root: each header path
// is logged before it is tried, and "not found" after a miss.
class KernelSources : public LogFileTest {
 protected:
  // The search's log records that name a header.
  std::vector<std::string> checks() const {
    std::vector<std::string> out;
    for (const std::string &m : records())
      if (m.rfind("check kernel ", 0) == 0) out.push_back(m);
    return out;
  }
};

TEST_F(KernelSources, TriesTheThreeTemplatesInOrder) {
  const std::string host = host_release();
  ASSERT_FALSE(host.empty());
  // "ROOT" and "REL" stand for the scratch root and the running release.
  const std::string h1 = "ROOT/lib/modules/REL/build/include/linux/version.h";
  const std::string h2 = "ROOT/lib/modules/REL/build/include/generated/uapi/linux/version.h";
  const std::string h3 = "ROOT/usr/src/linux-REL/include/linux/version.h";
  struct Case {
    const char *what;
    std::string header;  // the file that exists, or a directory when dir
    bool dir;
    int result;
    std::vector<std::string> log;
  } cases[] = {
      {"under template 0", h1, false, 1, {h1}},
      {"under template 1", h2, false, 1, {h1, h1 + " not found", h2}},
      {"under template 2", h3, false, 1, {h1, h1 + " not found", h2, h2 + " not found", h3}},
      {"none (a directory under template 0 does not count)", h1, true, 0,
       {h1, h1 + " not found", h2, h2 + " not found", h3, h3 + " not found"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    PathSeam seam(root.path);
    Sandbox::write(file_, "");
    auto fill = [&](std::string s) {
      s.replace(s.find("REL"), 3, host);
      s.replace(s.find("ROOT"), 4, root.path);
      return s;
    };
    if (c.dir)
      fs::create_directories(fill(c.header));
    else
      Sandbox::write(fill(c.header), "#define LINUX_VERSION_CODE 1\n");
    EXPECT_EQ(check_kernel_sources(), c.result);
    std::vector<std::string> want;
    for (const std::string &line : c.log) want.push_back("check kernel " + fill(line) + "\n");
    EXPECT_EQ(checks(), want);
  }
}

// A release long enough to push every path past the 4096-byte buffer: each
// is cut to 4095 bytes, logged and missed.
TEST_F(KernelSources, PathsPastTheBufferAreCutLoggedAndMissed) {
  TempDir root;
  PathSeam seam(root.path);
  const std::string huge(4100, 'r');
  EXPECT_EQ(kernel_sources_present(huge.c_str()), 0);
  std::vector<std::string> want;
  for (const char *dir : {"/lib/modules/", "/lib/modules/", "/usr/src/linux-"}) {
    const std::string cut = (root.path + dir + huge).substr(0, 4095);
    want.push_back("check kernel " + cut + "\n");
    want.push_back("check kernel " + cut + " not found\n");
  }
  EXPECT_EQ(checks(), want);
}

TEST(DebianX64, NeedsTheReleaseFileAndTheMachine) {
  const int on_x86_64 = host_machine() == "x86_64" ? 0 : 1;
  struct Case {
    const char *what;
    int kind;  // 0 none, 1 regular file, 2 directory
    int want;
  } cases[] = {{"no file", 0, 1}, {"a regular file", 1, on_x86_64}, {"a directory", 2, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    PathSeam seam(root.path);
    const std::string lsb = root.path + "/etc/lsb-release";
    if (c.kind == 1) Sandbox::write(lsb, "DISTRIB_ID=Debian\n");
    if (c.kind == 2) fs::create_directories(lsb);
    EXPECT_EQ(check_debian_x64(), c.want);
  }
}

// A scratch package root as the working directory while the guard lives:
// the probes run their scripts by the path relative to it, as the program
// does from the package root it enters.
class PackageRootDir {
 public:
  PackageRootDir() : old_(fs::current_path()) { fs::current_path(root_.path); }
  ~PackageRootDir() { fs::current_path(old_); }
  PackageRootDir(const PackageRootDir &) = delete;
  PackageRootDir &operator=(const PackageRootDir &) = delete;
  // Puts a stand-in script with these commands at installer/NAME.
  void script(const char *name, const std::string &body) const {
    Sandbox::write(root_.path + "/installer/" + name, "#!/bin/sh\n" + body + "\n", 0755);
  }

 private:
  fs::path old_;
  TempDir root_;
};

const char kNoSpace[] = "There is not enough space on the disk.";

// The disk-space probe as it reads its script's status and output; a
// stand-in takes the script's place. The message buffer starts as "seed".
TEST(DiskSpace, ReadsTheScriptsStatus) {
  struct Case {
    const char *what;
    const char *body;  // the stand-in's commands
    int size;
    int result;
    const char *message;
  } cases[] = {
      {"enough", "echo fine; exit 0", 64, 0, "seed"},
      {"short, explained", "printf 'only 5 MB free on /usr'; exit 2", 64, 1,
       "only 5 MB free on /usr"},
      {"short, explanation cut", "printf 'only 5 MB free on /usr'; exit 2", 8, 1, "only 5 "},
      {"short, error output too", "echo 'on /usr' >&2; exit 2", 64, 1, "on /usr\n"},
      {"short, silent", "exit 2", 64, 1, kNoSpace},
      {"short, silent, cut", "exit 2", 10, 1, "There is "},
      {"short, one byte", "exit 2", 1, 1, ""},
      {"failed", "echo broken; exit 1", 64, -1, "seed"},
      {"other status", "exit 3", 64, -1, "seed"},
      {"killed", "kill -9 $$", 64, -1, "seed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PackageRootDir root;
    root.script("check_disk_space.sh", c.body);
    // Room past the size the probe is given, so that writing beyond it shows.
    std::vector<char> buffer(static_cast<size_t>(c.size) + 8, 'X');
    snprintf(buffer.data(), buffer.size(), "seed");
    EXPECT_EQ(check_disk_space(buffer.data(), static_cast<size_t>(c.size)), c.result);
    EXPECT_EQ(std::string(buffer.data()), c.message);
  }
}

// The fallback message stays untranslated in a translated run (the kit binds
// the package's catalogues, as the program does).
TEST(DiskSpace, SilentScriptInAGermanRunGivesTheEnglishFallback) {
  Sandbox sb;
  Sandbox::write(sb.package + "/installer/check_disk_space.sh", "#!/bin/sh\nexit 2\n", 0755);
  kit_text(sb, {"check_disk_space", "64"}, {"LANGUAGE=de"});
  EXPECT_EQ(kit_value(sb, "result"), "1");
  EXPECT_EQ(kit_value(sb, "message"), kNoSpace);
}

TEST(Selinux, OnlyStatusZeroCounts) {
  struct Case {
    const char *body;  // the stand-in script's commands
    int result;
  } cases[] = {{"echo not active; exit 0", 1},
               {"echo enforcing; exit 1", 0},
               {"exit 3", 0},
               {"kill -9 $$", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    PackageRootDir root;
    root.script("check_selinux.sh", c.body);
    EXPECT_EQ(check_selinux(), c.result);
  }
}

// Without a screen: an empty list or every archive there goes on; none there
// ends the run with the report.
TEST(ArchivePackages, WithoutScreen) {
  Sandbox sb;
  std::string a = sb.dir + "/a.tgz", b = sb.dir + "/missing b.tgz", c = sb.dir + "/gone.tgz";
  Sandbox::write(a, "archive");
  kit_text(sb, {"check_archive_packages"});
  EXPECT_EQ(kit_value(sb, "result"), "1");
  kit_text(sb, {"check_archive_packages", a, a});
  EXPECT_EQ(kit_value(sb, "result"), "1");

  fs::remove(sb.dir + "/kit.out");
  Sandbox::Output o = kit_text(sb, {"check_archive_packages", b, sb.dir, c});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(kit_value(sb, "result"), "<absent>");
  const std::string report = "\nfile '" + b + "': No such file or directory" + "\nfile '" +
                             sb.dir + "': Is a directory" + "\nfile '" + c +
                             "': No such file or directory";
  const std::string message = "An error occurred when checking archives: " + report;
  EXPECT_EQ(o.err, message + "\n");
  EXPECT_EQ(log_with(sb, "Error: "), std::vector<std::string>{"Error: " + message + "\n"});
}

// Some archives missing: the Warning screen shows the report and Next goes on.
// The paths are relative to the package root, where the kit runs.
TEST(ArchivePackages, SomeMissingAsks) {
  Sandbox sb;
  term::Term t(sb.kitRun({"check_archive_packages", "missing.tgz", "LICENSE", "installer"}));
  ASSERT_TRUE(t.waitFor("file 'missing.tgz': No such file or directory"));
  EXPECT_TRUE(t.contains("file 'installer': Is a directory"));
  auto first = t.find("file 'missing.tgz'");
  EXPECT_EQ(t.find("file 'installer'").first, first.first + 1) << t.dump();
  EXPECT_TRUE(t.contains("Warning"));
  EXPECT_TRUE(t.contains("Next >"));
  t.send(term::kEnter);
  term::Exit e = t.waitExit();
  EXPECT_TRUE(e.ended);
  EXPECT_EQ(kit_value(sb, "result"), "1");
}

}  // namespace probes_toolchain_test
