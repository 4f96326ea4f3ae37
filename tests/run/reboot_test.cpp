// A reboot that cannot be started: the reboot command missing, not
// executable, or a script whose interpreter is missing. The run must not
// end as if the guest were rebooting: the log gets the error after the
// reboot record, the user reads it as text on the terminal (the screen is
// closed by then), the terminal and the console level are back, and the
// status is 1.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "casename.h"
#include "flatscreen.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"
#include "terminal_modes.h"

namespace run_reboot_test {

namespace fs = std::filesystem;
using term::Term;
using namespace runtext;

namespace {

struct Case {
  const char *name;
  std::function<void(const std::string &reboot)> spoil;
  const char *reason;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class RebootFails : public testing::TestWithParam<Case> {};

TEST_P(RebootFails, TheErrorIsLoggedAndShownAndTheStatusIsOne) {
  const Case &c = GetParam();
  Sandbox sb;
  std::string reboot = sb.sysroot + "/sbin/reboot";
  c.spoil(reboot);
  Term t(sb.run({"CVN_PM_CHECK=0"}));
  ASSERT_TRUE(t.waitFor(kWelcome));
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(kConfirmInstall));
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(kFinished));
  t.send(term::kEnter);  // Reboot has the focus
  term::Exit e = t.waitExit();
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.code, 1);
  EXPECT_FALSE(sb.rebooted());

  std::string message = "The reboot could not be started (" +
                        fs::canonical(sb.sysroot).string() + "/sbin/reboot: " + c.reason +
                        "). Please restart the virtual machine yourself.";
  ASSERT_TRUE(t.waitUntil(
      [&] { return no_blanks(flat_screen(t)).find(no_blanks(message)) != std::string::npos; },
      message))
      << t.dump();
  // The text stands on the normal screen, after the full screen was left.
  EXPECT_FALSE(t.contains(kFinished)) << t.dump();
  EXPECT_TRUE(same_modes(fresh_pty_modes(), modes_of(t.master())));
  EXPECT_EQ(Sandbox::read(sb.printkFile()), "7 4 1 7\n");

  std::vector<std::string> log = sb.logMessages();
  ASSERT_GE(log.size(), 3u);
  std::vector<std::string> last(log.end() - 3, log.end());
  EXPECT_EQ(last, (std::vector<std::string>{"installer: reboot.\n", "Error: " + message + "\n",
                                            "Exiting with code 1\n"}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RebootFails,
    testing::Values(
        Case{"missing", [](const std::string &r) { fs::remove(r); }, "No such file or directory"},
        Case{"not executable",
             [](const std::string &r) { fs::permissions(r, fs::perms(0644)); },
             "Permission denied"},
        Case{"a script without its interpreter",
             [](const std::string &r) {
               Sandbox::write(r, "#!/nonexistent/sh\necho rebooted\n", 0755);
             },
             "No such file or directory"}),
    CaseName());

}  // namespace

}  // namespace run_reboot_test
