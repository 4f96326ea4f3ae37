// The package's scripts misbehaving, end to end: a script that is not
// executable, missing, or a directory; output of 64 MiB; a line of
// megabytes without a line break; invalid UTF-8 and terminal escape
// sequences on standard output and standard error; an end by each signal
// that ends a process; a script that closes its output early and keeps
// running. In every case the installer shows the right screen, the log
// holds the output and the status record, nothing crashes, and the
// terminal's modes and the console level come back.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "casename.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"
#include "terminal_modes.h"

namespace run_bad_package_test {

namespace fs = std::filesystem;
using term::Term;
using namespace runtext;

namespace {


constexpr size_t k64MiB = 64u << 20;

// The log's messages without their time stamps, without std::regex, which
// is far too slow for a log of 64 MiB.
std::vector<std::string> messages(const std::string &log) {
  auto stamp_at = [&](size_t i) {
    if (i + 26 > log.size()) return false;
    static const char shape[] = "dddd-dd-ddTdd:dd:dd+dddd: ";
    for (size_t k = 0; k < 26; ++k) {
      char want = shape[k], c = log[i + k];
      if (want == 'd' ? !isdigit(static_cast<unsigned char>(c))
                      : want == '+' ? c != '+' && c != '-' : c != want)
        return false;
    }
    return true;
  };
  std::vector<size_t> starts;
  for (size_t i = 0; i + 26 <= log.size(); ++i)
    if (log[i + 10] == 'T' && log[i + 25] == ' ' && stamp_at(i)) starts.push_back(i);
  std::vector<std::string> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t from = starts[k] + 26, to = k + 1 < starts.size() ? starts[k + 1] : log.size();
    out.push_back(log.substr(from, to - from));
  }
  return out;
}

std::string install_error(const Sandbox &sb) {
  return "Error: An error occurred when installing Corvane Tools. Please go to " +
         fs::canonical(sb.sysroot).string() +
         "/var/log/corvane-tools-install.log for more information.\n";
}

struct Step {
  std::string wait;
  std::string keys;
};

struct Case {
  std::string name;
  std::vector<std::string> env;
  std::function<void(const Sandbox &)> setup;  // puts the misbehaving script in place
  std::vector<Step> steps;                     // the last one's screen is checked
  std::vector<std::string> shown, not_shown;   // on that screen
  // The records after the start line; the errors record needs the sandbox.
  std::function<std::vector<std::string>(const Sandbox &)> log;
  int exit;
  std::string left_behind = "";  // a file in the sysroot that the script made before that screen
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Step> to_install(const std::string &end, const std::string &keys) {
  return {{kWelcome, term::kEnter}, {kConfirmInstall, term::kEnter}, {end, keys}};
}

std::vector<Step> to_download(const std::string &end, const std::string &keys) {
  return {{kWelcome, term::kEnter}, {kConfirmInstall, term::kEnter}, {kOffer, term::kEnter}, {end, keys}};
}

void script(const Sandbox &sb, const std::string &path, const std::string &body, int mode = 0755) {
  std::string head = "#!/bin/sh\n";
  if (path == "install") head += Sandbox::kPlacesItsCopy;
  Sandbox::write(sb.package + "/" + path, head + body, mode);
}

// The install script replaced, for a run whose check finds everything.
Case install_case(const std::string &name, std::function<void(const Sandbox &)> setup,
                  std::vector<std::string> shown, std::vector<std::string> not_shown,
                  std::function<std::vector<std::string>(const Sandbox &)> log, int exit) {
  bool fails = exit != 0;
  return {name,
          {"CVN_PM_CHECK=0"},
          setup,
          to_install(fails ? kInstallError : kFinished, fails ? term::kEnter : kExitKeys),
          shown,
          not_shown,
          log,
          exit};
}

std::vector<std::string> check_ok() { return {kCheckOut, "execCmd: " + kCheck + " [0]\n"}; }

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The shell's own complaint is the command's standard error, which the log
// takes in a record of its own while the screen is open.
Case not_runnable(const std::string &name, std::function<void(const Sandbox &)> setup,
                  const std::string &complaint, int status) {
  return install_case(
      name, setup, {kInstallError, " Exit "}, {complaint},
      [=](const Sandbox &sb) {
        return std::vector<std::string>{kCheckOut, "execCmd: " + kCheck + " [0]\n", complaint + "\n",
                                        "execCmd: " + kInstall + " [" + std::to_string(status) + "]\n",
                                        install_error(sb), "Exiting with code 1\n"};
      },
      1);
}

struct Sig {
  int number;
  const char *name;
};

// Every signal whose default action ends the process (not those that are
// ignored or stop it), real-time ones at both ends included.
const Sig kEndingSignals[] = {
    {SIGHUP, "HUP"},     {SIGINT, "INT"},       {SIGQUIT, "QUIT"},   {SIGILL, "ILL"},
    {SIGTRAP, "TRAP"},   {SIGABRT, "ABRT"},     {SIGBUS, "BUS"},     {SIGFPE, "FPE"},
    {SIGKILL, "KILL"},   {SIGUSR1, "USR1"},     {SIGSEGV, "SEGV"},   {SIGUSR2, "USR2"},
    {SIGPIPE, "PIPE"},   {SIGALRM, "ALRM"},     {SIGTERM, "TERM"},   {SIGSTKFLT, "STKFLT"},
    {SIGXCPU, "XCPU"},   {SIGXFSZ, "XFSZ"},     {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"},
    {SIGIO, "IO"},       {SIGPWR, "PWR"},       {SIGSYS, "SYS"},     {34, "RTMIN"},
    {64, "RTMAX"},
};

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back(not_runnable(
      "install not executable",
      [](const Sandbox &sb) { fs::permissions(sb.package + "/install", fs::perms(0644)); },
      "sh: 1: ./install: Permission denied", 126));
  out.push_back(not_runnable(
      "install missing", [](const Sandbox &sb) { fs::remove(sb.package + "/install"); },
      "sh: 1: ./install: not found", 127));
  out.push_back(not_runnable(
      "install a directory",
      [](const Sandbox &sb) {
        fs::remove(sb.package + "/install");
        fs::create_directories(sb.package + "/install");
      },
      "sh: 1: ./install: Permission denied", 126));

  // The shell's 126 for a pm.sh that cannot be run names the damaged
  // package, not the components whose bits 126 has.
  const std::string pm_denied = "sh: 1: ./installer/pm.sh: Permission denied\n";
  out.push_back({"pm.sh a directory",
                 {},
                 [](const Sandbox &sb) {
                   fs::remove(sb.package + "/installer/pm.sh");
                   fs::create_directories(sb.package + "/installer/pm.sh");
                 },
                 to_install(kDamaged, term::kEnter),
                 {kDamaged},
                 {"- make", "- kernel sources", kOffer},
                 [=](const Sandbox &sb) {
                   return std::vector<std::string>{
                       pm_denied, "execCmd: " + kCheck + " [126]\n",
                       "Error: " + kDamaged + ": " + fs::canonical(sb.package).string() +
                           "/installer/pm.sh cannot be run. Please unpack the package again and "
                           "rerun the installer.\n",
                       "Exiting with code 1\n"};
                 },
                 1});

  // The spinner turns while 64 MiB go through the runner into the log.
  out.push_back({"64 MiB of download output",
                 {"CVN_PM_DOWNLOAD=0", "CVN_PM_OUTPUT=" + std::to_string(k64MiB)},
                 nullptr,
                 to_download(kFinished, kExitKeys),
                 {},
                 {"yyyy"},
                 [](const Sandbox &) {
                   return std::vector<std::string>{
                       kCheckOut, "execCmd: " + kCheck + " [1]\n",
                       "sample pm: download run 1\n" + std::string(k64MiB, 'y') +
                           "sample pm: download status 0\n",
                       "execCmd: " + kDownload + " [0]\n", kInstallOut,
                       "execCmd: " + kInstall + " [0]\n"};
                 },
                 0});

  const size_t long_line = 3u << 20;
  out.push_back(install_case(
      "a line of 3 MiB without a line break",
      [=](const Sandbox &sb) {
        script(sb, "install",
               "head -c " + std::to_string(long_line) + " /dev/zero | tr '\\0' x\n");
      },
      {kFinished}, {"xxxx"},
      [=](const Sandbox &) {
        return check_ok() + std::vector<std::string>{std::string(long_line, 'x'),
                                                     "execCmd: " + kInstall + " [0]\n"};
      },
      0));

  const std::string bad_utf8 = "bad UTF-8: \xff\xfe\xc0\xaf \xed\xa0\x80 \xe2\x82 end\n";
  // In the log the bytes that would drive a terminal are written "\xHH".
  const std::string escapes =
      R"(\x1b[2J\x1b[H\x1b]0;TITLE-SET\x07\x1b[?1049l\x1b[31mESCAPED-RED\x1b[0m\x1b[?25h)" "\n";
  const std::string err_escapes = R"(\x1b[21;5HSTDERR-ESCAPE\x1b[2K\x1b[?1049l)" "\n";
  out.push_back(install_case(
      "invalid UTF-8 and escape sequences on standard output and error",
      [=](const Sandbox &sb) {
        script(sb, "install",
               "printf '\\033[21;5HSTDERR-ESCAPE\\033[2K\\033[?1049l\\n' >&2\n"
               "sleep 0.2\n"
               "printf 'bad UTF-8: \\377\\376\\300\\257 \\355\\240\\200 \\342\\202 end\\n'\n"
               "printf '\\033[2J\\033[H\\033]0;TITLE-SET\\007\\033[?1049l\\033[31mESCAPED-RED"
               "\\033[0m\\033[?25h\\n'\n"
               "sleep 0.3\n");
      },
      // The header and the help line stand as the screen drew them.
      {kFinished, "Corvane Tools Installer. Copyright", "<Tab> to switch between elements"},
      {"ESCAPED-RED", "STDERR-ESCAPE", "TITLE-SET"},
      [=](const Sandbox &) {
        // Standard error's record, written first, then standard output's
        // (joined here as one command's output).
        return std::vector<std::string>{kCheckOut, "execCmd: " + kCheck + " [0]\n",
                                        err_escapes + bad_utf8 + escapes,
                                        "execCmd: " + kInstall + " [0]\n"};
      },
      0));

  for (const Sig &s : kEndingSignals) {
    std::string n = std::to_string(s.number);
    out.push_back(install_case(
        std::string("the install ended by SIG") + s.name,
        [=](const Sandbox &sb) {
          // The shell that runs the command line dies of it, then the
          // script: the installer sees the signal, not a code.
          script(sb, "install", "echo \"ending by signal " + n + "\"\nkill -" + n + " $PPID\nkill -" +
                                    n + " $$\nsleep 5\n");
        },
        {kInstallError}, {},
        [=](const Sandbox &sb) {
          return check_ok() + std::vector<std::string>{"ending by signal " + n + "\n",
                                                       "command " + kInstall + " got signal " + n + "\n",
                                                       install_error(sb), "Exiting with code 1\n"};
        },
        1));
  }

  out.push_back(install_case(
      "the install closes its output and runs on",
      [](const Sandbox &sb) {
        script(sb, "install",
               "echo 'closing my output'\nexec >&- 2>&-\nsleep 1.5\n"
               "touch \"$CVN_TEST_SYSROOT/ran-on\"\n");
      },
      {kFinished}, {},
      [](const Sandbox &) {
        return check_ok() + std::vector<std::string>{"closing my output\n",
                                                     "execCmd: " + kInstall + " [0]\n"};
      },
      0));
  out.back().left_behind = "ran-on";  // it was waited for

  out.push_back({"the download closes its output and runs on",
                 {},
                 [](const Sandbox &sb) {
                   script(sb, "installer/pm.sh",
                          "case \"$1\" in\n"
                          "  check_guest_tools) echo 'own pm: missing'; exit 1 ;;\n"
                          "  download_guest_tools) echo 'own pm: closing'; exec >&- 2>&-; "
                          "sleep 1.5; touch \"$CVN_TEST_SYSROOT/ran-on\"; exit 0 ;;\n"
                          "esac\n");
                 },
                 to_download(kFinished, kExitKeys),
                 {},
                 {"Please wait while downloading"},
                 [](const Sandbox &) {
                   return std::vector<std::string>{
                       "own pm: missing\n", "execCmd: " + kCheck + " [1]\n", "own pm: closing\n",
                       "execCmd: " + kDownload + " [0]\n", kInstallOut,
                       "execCmd: " + kInstall + " [0]\n"};
                 },
                 0,
                 "ran-on"});
  return out;
}

class BadPackage : public testing::TestWithParam<Case> {};

TEST_P(BadPackage, RightScreenFullLogTerminalAndConsoleBack) {
  const Case &c = GetParam();
  // Signals such as SIGSEGV would have the dying shell write a core file.
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  Sandbox sb;
  if (c.setup) c.setup(sb);
  Term t(sb.run(c.env));
  ASSERT_TRUE(through_all_but_last(t, c.steps, 20000));
  const Step &end = c.steps.back();
  ASSERT_TRUE(t.waitFor(end.wait, 30000));
  if (!c.left_behind.empty()) {
    EXPECT_TRUE(fs::exists(sb.sysroot + "/" + c.left_behind));
  }
  for (const std::string &s : c.shown) EXPECT_TRUE(t.contains(s)) << s << "\n" << t.dump();
  for (const std::string &s : c.not_shown) EXPECT_FALSE(t.contains(s)) << s << "\n" << t.dump();
  t.send(end.keys);
  term::Exit e = t.waitExit(15000);
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.signal, 0);
  EXPECT_EQ(e.code, c.exit);
  EXPECT_TRUE(same_modes(fresh_pty_modes(), modes_of(t.master())));
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");

  // The runner logs output as it comes, one record per read: a command's
  // output records are joined again into one.
  std::vector<std::string> log = join_output(messages(sb.log()));
  ASSERT_FALSE(log.empty());
  log.erase(log.begin());  // the start line
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), runtext::kConsoleLowered);
  log.erase(log.begin());
  std::vector<std::string> want = c.log(sb);
  ASSERT_EQ(log.size(), want.size()) << testing::PrintToString(log);
  for (size_t i = 0; i < want.size(); ++i) {
    if (log[i] == want[i]) continue;
    ADD_FAILURE() << "record " << i << " differs: "
                  << testing::PrintToString(log[i].substr(0, 300)) << " ("
                  << log[i].size() << " bytes), wanted "
                  << testing::PrintToString(want[i].substr(0, 300)) << " (" << want[i].size()
                  << " bytes)";
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, BadPackage, testing::ValuesIn(cases()), CaseName());

}  // namespace

}  // namespace run_bad_package_test
