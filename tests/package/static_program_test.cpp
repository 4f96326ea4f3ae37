// The program as it ships is linked static, with its own C library, newt and
// S-Lang. These tests run this build's program (linked the same way) in a
// root that holds nothing of the build machine's: no shared library, no
// gconv modules, only what a guest of each family keeps where it keeps it
// (the terminal description, the compiled locale). It must find the guest's
// terminfo, load the locale named by the environment, and show its
// catalogue's UTF-8 texts without any charset-conversion module, and never
// load the guest's modules (built for another C library) even in a locale
// whose charset has one.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "casename.h"
#include "sandbox.h"
#include "term.h"

namespace package_static_program_test {

namespace fs = std::filesystem;

namespace {

// The root: <sandbox>/root, holding the sandbox's package and sysroot as
// /box/package and /box/sysroot, beside each other where the sandbox build
// looks for them. The process gets a private mount namespace for the
// root's /proc (the sandbox build finds its root through /proc/self/exe)
// and is then shut in.
std::string root_of(const Sandbox &sb) { return sb.dir + "/root"; }

term::Options in_root(const Sandbox &sb, const std::vector<std::string> &env) {
  const std::string root = root_of(sb);
  fs::create_directories(root + "/box");
  fs::rename(sb.package, root + "/box/package");
  fs::rename(sb.sysroot, root + "/box/sysroot");
  fs::create_directories(root + "/proc");
  fs::create_directories(root + "/dev");
  EXPECT_EQ(mknod((root + "/dev/tty").c_str(), S_IFCHR | 0666, makedev(5, 0)), 0);
  EXPECT_EQ(mknod((root + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  term::Options o;
  o.exe = "/usr/bin/unshare";
  o.argv = {o.exe, "--mount", "--propagation", "private", "/bin/sh", "-c",
            "mount -t proc proc \"$0/proc\" && "
            "exec chroot \"$0\" /box/package/installer/cvnguestinstall",
            root};
  o.env = env;
  return o;
}

void copy_into(const Sandbox &sb, const std::string &from, const std::string &to) {
  const std::string target = root_of(sb) + to;
  fs::create_directories(fs::path(target).parent_path());
  fs::copy(from, target, fs::copy_options::recursive);
}

// Whether the program names a program interpreter (is dynamically linked):
// the sanitizer builds link it so.
bool has_interpreter(const std::string &program) {
  std::ifstream in(program, std::ios::binary);
  Elf64_Ehdr eh{};
  if (!in.read(reinterpret_cast<char *>(&eh), sizeof eh)) return true;
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph{};
    in.seekg(static_cast<std::streamoff>(eh.e_phoff + i * sizeof ph));
    if (!in.read(reinterpret_cast<char *>(&ph), sizeof ph)) return true;
    if (ph.p_type == PT_INTERP) return true;
  }
  return false;
}

struct Guest {
  const char *what;
  const char *terminfo;  // where this family keeps the terminal's description
  const char *term;
  bool locale;           // the compiled C.UTF-8 locale is there
  const char *language;  // LANGUAGE, "" for none
  const char *title;     // the welcome window's title
  const char *corner;    // the frame's top left corner as the screen shows it
};

void PrintTo(const Guest &g, std::ostream *os) { *os << g.what; }

class StaticProgram : public testing::TestWithParam<Guest> {};

TEST_P(StaticProgram, FindsTerminfoLocaleAndCatalogue) {
  const Guest &g = GetParam();
  Sandbox sb;
  if (has_interpreter(sb.program())) GTEST_SKIP() << "this build links the program dynamically";
  copy_into(sb, std::string("/lib/terminfo/x/") + g.term,
            std::string(g.terminfo) + "/x/" + g.term);
  if (g.locale) copy_into(sb, "/usr/lib/locale/C.utf8", "/usr/lib/locale/C.utf8");
  std::vector<std::string> env = {std::string("TERM=") + g.term};
  if (*g.language) env.push_back(std::string("LANGUAGE=") + g.language);
  ASSERT_FALSE(fs::exists(root_of(sb) + "/usr/lib/x86_64-linux-gnu"));

  term::Term t(in_root(sb, env));
  ASSERT_TRUE(t.waitFor(std::string("┤ ") + g.title + " ├")) << t.dump();
  // The whole window: its corners, and the help line at the bottom row.
  auto [r, c] = t.find(g.corner);
  ASSERT_GE(r, 1) << t.dump();
  int bottom = r + 1;
  while (bottom < t.rows() && t.cells(bottom, c, 1) == "│") ++bottom;
  EXPECT_GT(bottom, r + 3) << t.dump();
  EXPECT_EQ(t.cells(bottom, c, 1), "└") << t.dump();
  EXPECT_NE(t.row(r).find("┐"), std::string::npos) << t.dump();
  EXPECT_NE(t.row(t.rows() - 1).find("<Tab>"), std::string::npos) << t.dump();
  EXPECT_NE(t.row(0).find("Corvane Tools"), std::string::npos) << t.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Guests, StaticProgram,
    testing::Values(
        Guest{"Debian: /lib/terminfo, German", "/lib/terminfo", "xterm", true, "de",
              "Installationsprogramm für Corvane Tools", "┌"},
        Guest{"Red Hat: /usr/share/terminfo, the 32-bit number format, Russian",
              "/usr/share/terminfo", "xterm-256color", true, "ru",
              "Программа установки Corvane Tools", "┌"},
        Guest{"SUSE: /usr/share/terminfo, French", "/usr/share/terminfo", "xterm", true, "fr",
              "Programme d'installation de Corvane Tools", "┌"},
        Guest{"the administrator's /etc/terminfo", "/etc/terminfo", "xterm", true, "",
              "Corvane Tools Installer", "┌"},
        // Without the locale the C library stays in the C locale: English,
        // and a frame of the terminal's line-drawing set, drawn all the same.
        Guest{"no compiled locale", "/usr/share/terminfo", "xterm", false, "de",
              "Corvane Tools Installer", "┌"}),
    [](const testing::TestParamInfo<Guest> &info) {
      // The part before a colon names the guest.
      std::string what = info.param.what;
      return case_name(what.substr(0, what.find(':')));
    });

// A locale of another charset: ISO-8859-1 has no conversion built into the
// C library, which would load the root's gconv module for it. The module
// here traps when it is loaded: the program must show its window all the
// same (in English, whose texts are ASCII).
TEST(StaticProgram, LoadsNoCharsetModuleOfTheGuest) {
  Sandbox sb;
  if (has_interpreter(sb.program())) GTEST_SKIP() << "this build links the program dynamically";
  const std::string gconv = "/usr/lib/x86_64-linux-gnu/gconv";
  if (!fs::exists(gconv + "/gconv-modules.cache")) GTEST_SKIP() << "no " << gconv;
  const std::string root = root_of(sb);
  copy_into(sb, "/lib/terminfo/x/xterm", "/usr/share/terminfo/x/xterm");
  copy_into(sb, gconv + "/gconv-modules.cache", gconv + "/gconv-modules.cache");
  fs::create_directories(root + "/usr/lib/locale");
  std::string cmd = "localedef -i de_DE -f ISO-8859-1 '" + root +
                    "/usr/lib/locale/de_DE.ISO-8859-1' >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd << " (the i18n sources come with Debian's locales)";
  Sandbox::write(sb.dir + "/trap.c",
                 "__attribute__((constructor)) static void trap(void) { __builtin_trap(); }\n");
  cmd = "cc -shared -nostdlib -fPIC -o '" + root + gconv + "/ISO8859-1.so' '" + sb.dir + "/trap.c'";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

  term::Term t(in_root(sb, {"TERM=xterm", "LANG=de_DE.ISO-8859-1", "LANGUAGE=en"}));
  ASSERT_TRUE(t.waitFor("Corvane Tools Installer")) << t.dump();
  EXPECT_TRUE(t.waitFor("Cancel")) << t.dump();
  term::Exit e = t.waitExit(300);
  EXPECT_FALSE(e.ended) << "the program ended, signal " << e.signal;
}

// newt looks for libfribidi in Debian's multiarch directories when it
// draws its first string; loading it would bring the guest's libc.so.6 into
// the static program beside its own C library. The libraries here trap when
// they are loaded: the program must draw its window all the same.
TEST(StaticProgram, LoadsNoSharedLibraryOfTheGuest) {
  Sandbox sb;
  if (has_interpreter(sb.program())) GTEST_SKIP() << "this build links the program dynamically";
  const std::string root = root_of(sb);
  copy_into(sb, "/lib/terminfo/x/xterm", "/lib/terminfo/x/xterm");
  copy_into(sb, "/usr/lib/locale/C.utf8", "/usr/lib/locale/C.utf8");
  Sandbox::write(sb.dir + "/trap.c",
                 "__attribute__((constructor)) static void trap(void) { __builtin_trap(); }\n");
  for (const char *dir : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu"}) {
    fs::create_directories(root + dir);
    std::string cmd = "cc -shared -nostdlib -fPIC -o '" + root + dir + "/libfribidi.so.0' '" +
                      sb.dir + "/trap.c'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }

  term::Term t(in_root(sb, {"TERM=xterm", "LANG=C.UTF-8"}));
  ASSERT_TRUE(t.waitFor("┤ Corvane Tools Installer ├")) << t.dump();
  EXPECT_TRUE(t.waitFor("Welcome to Corvane Tools Installer!")) << t.dump();
  EXPECT_NE(t.row(0).find("Corvane Tools"), std::string::npos) << t.dump();
  term::Exit e = t.waitExit(300);
  EXPECT_FALSE(e.ended) << "the program ended, signal " << e.signal;
}

}  // namespace

}  // namespace package_static_program_test
