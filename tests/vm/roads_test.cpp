// The production tools package in real virtual machines: each road boots
// a fresh overlay of a cached Debian disk in QEMU (Debian 13's, and for the
// roads where the release's own versions matter Debian 12's too, a row
// each: the road is the same, its kernel, GCC, dkms and systemd are the
// release's), mounts the tools disc
// in the guest, unpacks it as root and starts the installer on the serial
// console, reading the screen through the suite's terminal emulator; every
// check of the outcome reads the guest itself, through the observer's line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine.h"
#include "runtexts.h"
#include "screen_check.h"
#include "steps.h"
#include "term.h"

namespace {

using runtext::kConfirmInstall;
using runtext::kFinished;
using runtext::kWelcome;
using vm::Firmware;
using vm::Machine;
using vm::compare;
using vm::console_levels;
using vm::exit_to_prompt;
using vm::expect_finish_screen;
using vm::kInstalledText;
using vm::kLog;
using vm::kRemovedText;
using vm::kUpgradedText;
using vm::list_files;
using vm::start_installer;
using vm::trim;


// Under the emulator: a boot in about 30 s, an install in about 100 s; the
// limits leave room for a loaded machine.
const int kBootMs = vm::limit_ms(300000);
const int kInstallMs = vm::limit_ms(900000);

std::string disc() {
  const char *iso = getenv("CVN_VM_TOOLS_ISO");
  return iso != nullptr ? iso : "";
}

// A road that ./dev test leaves out for time, run by ./dev vm-test --all.
#define SKIP_UNLESS_ALL()                                                              \
  do {                                                                                 \
    const char *all = getenv("CVN_VM_ALL");                                            \
    if (all == nullptr || std::string(all) != "1")                                     \
      GTEST_SKIP() << "left out of ./dev test and ./dev vm-test for time: ./dev vm-test --all"; \
  } while (0)

#define SKIP_UNLESS_RUNNABLE(firmware) SKIP_UNLESS_RUNNABLE_ON(firmware, vm::kDefaultRelease)
#define SKIP_UNLESS_RUNNABLE_ON(firmware, release)                                 \
  do {                                                                             \
    std::string why = vm::unavailable(firmware, "", release);                      \
    if (why.empty() && disc().empty()) why = "no tools disc (CVN_VM_TOOLS_ISO)";   \
    if (!why.empty()) GTEST_SKIP() << why;                                         \
  } while (0)

// The roads run on every release of the table, Debian 13 first: the Debian
// 12 row is left to ./dev vm-test --all for time (its road is the same).
const char *const kReleases[] = {"trixie", "bookworm"};
#define SKIP_UNLESS_DEFAULT_OR_ALL(release)                                       \
  do {                                                                            \
    if ((release) != vm::kDefaultRelease) SKIP_UNLESS_ALL();                      \
  } while (0)
std::string release_name(const testing::TestParamInfo<const char *> &i) { return i.param; }
// The road's name for its run and report: the Debian 12 row's with the
// release after it.
std::string road(const std::string &name, const std::string &release) {
  return release == vm::kDefaultRelease ? name : name + "-" + release;
}
// A disc that tests/vm/disk.sh made beside the release's disks.
std::string release_disc(const std::string &release, const std::string &iso) {
  const char *dir = getenv("CVN_VM_DIR");
  return dir != nullptr ? std::string(dir) + "/" + release + "/" + iso : "";
}

// A group of checks done: one line in the road's output, "ok" when none of
// the checks since the group before failed.
void checked(const std::string &what) {
  static const testing::TestInfo *last = nullptr;
  static int seen = 0;
  const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
  if (test != last) last = test, seen = 0;  // a program that runs more than one road
  const testing::TestResult *result = test->result();
  bool failed = false;
  for (int i = seen; i < result->total_part_count(); ++i)
    failed = failed || result->GetTestPartResult(i).failed();
  seen = result->total_part_count();
  printf("vm[%s]: checked %s: %s\n", test->name(), failed ? "FAILED" : "ok", what.c_str());
  fflush(stdout);
}

// The user's steps at the root prompt: the disc mounted, the package
// unpacked into root's home, the disc given back.
void unpack(Machine &m) {
  ASSERT_TRUE(m.command(
      "mount -r /dev/sr0 /mnt && tar -xzf /mnt/corvane-tools-*.tar.gz -C /root && umount /mnt",
      120000));
  vm::Output o = m.run("ls -d /root/corvane-tools-*/installer/cvnguestinstall");
  ASSERT_EQ(o.status, 0) << "the package was not unpacked: " << o.out << "\n" << m.screen().dump();
}

// The module as the boot left it: loaded by the package's boot unit, which
// stands where a modules-load.d entry would (after systemd-modules-load),
// showing the package's version; neither unit failed.
void expect_loaded_at_boot(Machine &m) {
  vm::Output loaded = m.run("awk '$1 == \"corvane_tools\"' /proc/modules");
  EXPECT_NE(loaded.out.find("corvane_tools"), std::string::npos) << "not loaded:\n" << loaded.out;
  std::string version = trim(m.run("cat /usr/lib/corvane-tools/VERSION").out);
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(trim(m.run("cat /sys/kernel/corvane_tools/version").out), version);
  vm::Output tool = m.run("corvane-tools-version");
  EXPECT_EQ(tool.status, 0) << tool.out;
  EXPECT_NE(tool.out.find(version), std::string::npos) << tool.out;
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value systemd-modules-load.service").out),
            "success");
  EXPECT_EQ(trim(m.run("systemctl show -p ActiveState --value corvane-tools-module.service").out),
            "active");
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value corvane-tools-module.service").out),
            "success");
  vm::Output journal = m.run("journalctl -b -o cat -u corvane-tools-module.service");
  EXPECT_EQ(journal.out.find("is not loaded"), std::string::npos) << journal.out;
  checked("the module loaded at boot (/proc/modules), /sys/kernel/corvane_tools/version and "
          "corvane-tools-version the package's version, systemd-modules-load and "
          "corvane-tools-module.service succeeded, the unit's journal without a refusal");
}

// How often the log's text holds the line (whole, with or without its
// record's time stamp).
int lines_of(const std::string &log, const std::string &line) {
  int n = 0;
  size_t at = 0;
  while ((at = log.find(line, at)) != std::string::npos) {
    bool starts = at == 0 || log[at - 1] == '\n' || log.compare(at < 2 ? 0 : at - 2, 2, ": ") == 0;
    bool ends = at + line.size() == log.size() || log[at + line.size()] == '\n';
    if (starts && ends) ++n;
    at += line.size();
  }
  return n;
}

// Stand-ins first on root's search path that write each call of make (but
// a sub-make's) and of depmod to /root/calls, then run the real program:
// what dkms runs is seen too.
void count_calls(Machine &m) {
  vm::Output o = m.run(
      "printf '#!/bin/sh\\n[ -n \"$MAKELEVEL\" ] || echo \"make $*\" >>/root/calls\\n"
      "exec /usr/bin/make \"$@\"\\n' >/usr/local/bin/make && "
      "printf '#!/bin/sh\\necho \"depmod $*\" >>/root/calls\\nexec /usr/sbin/depmod \"$@\"\\n' "
      ">/usr/local/sbin/depmod && chmod 755 /usr/local/bin/make /usr/local/sbin/depmod && "
      ": >/root/calls");
  ASSERT_EQ(o.status, 0) << o.out;
}

// The install's work on the module, from its log and count_calls' list:
// built once and indexed once for the running kernel, by the scratch
// build's make or by DKMS alone (which leaves depmod to the script), and
// no "Broken pipe" from the programs it ran.
void expect_one_build_and_index(Machine &m, const std::string &log, bool dkms) {
  const std::string rel = trim(m.run("uname -r").out);
  vm::Output calls = m.run("cat /root/calls");
  int builds = 0, indexes = 0;
  size_t at = 0;
  for (std::string call; at < calls.out.size(); at += call.size() + 1) {
    call = calls.out.substr(at, calls.out.find('\n', at) - at);
    bool modules = call.size() > 8 && call.compare(call.size() - 8, 8, " modules") == 0;
    if (call.rfind("make ", 0) == 0 && modules &&
        (call.find(" KERNELRELEASE=" + rel + " ") != std::string::npos ||
         call.find(" -C /lib/modules/" + rel + "/build ") != std::string::npos))
      ++builds;
    if (call.rfind("depmod ", 0) == 0 && (call + " ").find(" -a " + rel + " ") != std::string::npos)
      ++indexes;
  }
  EXPECT_EQ(builds, 1) << calls.out;
  EXPECT_EQ(indexes, 1) << calls.out;
  const std::string version = trim(m.run("cat /usr/lib/corvane-tools/VERSION").out);
  int make = 0;
  for (size_t at = 0; (at = log.find("install: + make -C ", at)) != std::string::npos; ++at) ++make;
  int build = lines_of(log, "install: + dkms build -m corvane_tools -v " + version + " -k " + rel);
  EXPECT_EQ(make + build, 1) << "scratch builds " << make << ", DKMS builds " << build << "\n" << log;
  EXPECT_EQ(build, dkms ? 1 : 0) << log;
  EXPECT_EQ(lines_of(log, "install: + depmod -a " + rel), 1) << log;
  if (dkms) {
    EXPECT_EQ(lines_of(log, "install: + dkms install -m corvane_tools -v " + version + " -k " + rel +
                                " --force --no-depmod"),
              1)
        << log;
  }
  EXPECT_EQ(log.find("Broken pipe"), std::string::npos) << log;
  checked(std::string("the module built once for ") + rel +
          (dkms ? " (by DKMS, with --no-depmod)" : " (in the scratch directory)") +
          " and depmod run once for it (the log, make's and depmod's calls), no \"Broken pipe\"");
}

// Install, the finish screen, Reboot (the real one), the module loaded at
// boot; then Remove, Reboot, and the module and every file of the tools gone.
// The release of the guest is the parameter.
class ReleaseRoad : public testing::TestWithParam<const char *> {};

TEST_P(ReleaseRoad, InstallRebootRemoveReboot) {
  const std::string release = GetParam();
  SKIP_UNLESS_DEFAULT_OR_ALL(release);
  SKIP_UNLESS_RUNNABLE_ON(Firmware::Direct, release);
  Machine m(road("install-remove", release), Firmware::Direct, {disc()}, "", release);
  m.phase("boot to prompt");
  ASSERT_TRUE(m.boot(kBootMs));
  m.phase("unpack the disc");
  ASSERT_NO_FATAL_FAILURE(unpack(m));
  std::string printk = console_levels(m);
  ASSERT_NO_FATAL_FAILURE(count_calls(m));
  m.phase("file list before");
  ASSERT_NO_FATAL_FAILURE(list_files(m, "files-before", 300000));

  m.phase("start to confirmation");
  start_installer(m);
  ASSERT_TRUE(m.screen().waitFor(kWelcome, 120000));
  EXPECT_TRUE(in_centred_window(m.screen(), kWelcome));
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.screen().waitFor(kConfirmInstall, 60000));
  m.screen().send(term::kEnter);
  m.phase("confirmation to finish");
  ASSERT_TRUE(settles_on(m.screen(), kInstalledText, kInstallMs));
  EXPECT_TRUE(m.screen().contains(kFinished)) << m.screen().dump();
  expect_finish_screen(m, kInstalledText);
  std::string boot = m.bootId();
  ASSERT_FALSE(boot.empty());
  checked("the finish screen: its text in a centred window, Reboot and Exit below, focus on Reboot");
  m.phase("reboot to prompt");
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.rebooted(boot, kBootMs));

  m.phase("checks after the install");
  expect_loaded_at_boot(m);
  vm::Output log = m.run("cat " + kLog);
  EXPECT_NE(log.out.find("execCmd: ./install --install [0]"), std::string::npos) << log.out;
  EXPECT_NE(log.out.find("installer: reboot."), std::string::npos) << log.out;
  expect_one_build_and_index(m, log.out, false);
  EXPECT_EQ(console_levels(m), printk);
  checked("the log's records of the install and the reboot; /proc/sys/kernel/printk as before");

  m.phase("start to removal");
  start_installer(m);
  ASSERT_TRUE(runtext::to_the_removal(m.screen(), 120000));
  m.phase("removal to finish");
  ASSERT_TRUE(settles_on(m.screen(), kRemovedText, kInstallMs));
  expect_finish_screen(m, kRemovedText);
  boot = m.bootId();
  m.phase("reboot to prompt (removed)");
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.rebooted(boot, kBootMs));

  m.phase("checks after the removal");
  EXPECT_EQ(m.run("awk '$1 == \"corvane_tools\"' /proc/modules").out, "");
  EXPECT_NE(m.run("test -e /sys/kernel/corvane_tools").status, 0);
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value systemd-modules-load.service").out),
            "success");
  EXPECT_EQ(console_levels(m), printk);
  log = m.run("cat " + kLog);
  EXPECT_NE(log.out.find("execCmd: /usr/lib/corvane-tools/install --remove [0]"),
            std::string::npos)
      << log.out;
  m.keep(kLog, "install.log");
  ASSERT_NO_FATAL_FAILURE(list_files(m, "files-after", 300000));
  // The log stays by design (the removal's own record is in it).
  EXPECT_EQ(compare(m, "files-before", "files-after"), "+ f " + kLog + "\n")
      << "the guest's files after the removal differ";
  checked("after the removal and the reboot: the module gone, systemd-modules-load succeeded, "
          "printk as before, the removal's record, the guest's files as before but the log");
  EXPECT_EQ(m.stopWaits(), "") << "a shutdown of the road waited for units to stop";
  checked("neither reboot's shutdown waited for a unit to stop");
  EXPECT_LE(m.resets(), 1);
}

}  // namespace

namespace {

const std::string kMokPassword = "cvn-enrol-1";

// The key the run said to enrol: "mokutil --import KEY" in the installer's
// log, as the user reads it there.
std::string key_to_enrol(Machine &m) {
  vm::Output o = m.run("sed -n 's/.*mokutil --import \\([^ \"]*\\).*/\\1/p' " + kLog +
                       " | tail -n 1");
  return trim(o.out);
}

// The MOK manager that shim starts at the boot after "mokutil --import": a
// key within its ten seconds, then "Enroll MOK" (the second entry of its
// menu), "Continue" (after "View key 0"), "Yes" (after "No"), the password
// and "Reboot" (the first entry), each screen read before its keys, as a
// user on the serial console does. (Its screens are the firmware's, drawn
// with ASCII frames: the picture check of the installer's windows is off
// while they show.) Called at once after "reboot" is typed, before the
// firmware draws.
testing::AssertionResult enrol_in_the_mok_manager(Machine &m) {
  term::Term &t = m.screen();
  t.checkPictures(false);
  // The firmware's console is taller than Linux's 24 rows (its menus stand
  // on the last ones); Linux's getty sets the line to 24 again after it.
  t.resize(30, 80);
  struct Step {
    std::vector<std::string> wait;  // every one on the screen first
    std::string keys;
    int timeout_ms;
  };
  const std::string down = term::kDown;
  const Step steps[] = {
      {{"any key to perform MOK management"}, " ", kBootMs},
      {{"Continue boot", "Enroll MOK"}, down + term::kEnter, 60000},
      {{"View key 0", "Continue"}, down + term::kEnter, 60000},
      {{"Enroll the key", "No", "Yes"}, down + term::kEnter, 60000},
      {{"Password"}, kMokPassword + "\r", 60000},
      {{"Reboot"}, term::kEnter, 60000},
  };
  for (const Step &step : steps) {
    testing::AssertionResult shown = t.waitUntil(
        [&] {
          for (const std::string &w : step.wait)
            if (!t.contains(w)) return false;
          return true;
        },
        "\"" + step.wait.front() + "\" (the MOK manager)", step.timeout_ms);
    if (!shown) return shown;
    // The MOK manager empties its input when a screen opens: the keys go
    // once it has stood still for a moment, then one by one.
    t.waitUntil([] { return false; }, "", 1500);
    for (size_t i = 0; i < step.keys.size();) {
      size_t n = step.keys[i] == '\x1b' ? 3 : 1;
      t.send(step.keys.substr(i, n));
      i += n;
      t.waitUntil([] { return false; }, "", 300);
    }
  }
  t.resize(24, 80);
  t.checkPictures(true);
  return testing::AssertionSuccess();
}

// The enrolment as a user makes it: "mokutil --import KEY" at the prompt
// with the road's password twice, "reboot", the MOK manager's screens,
// and the boot after them to the prompt. The checks after it are the
// road's.
testing::AssertionResult import_and_enrol(Machine &m, const std::string &key) {
  m.phase("import the key");
  m.type("mokutil --import " + key);
  testing::AssertionResult asked = m.screen().waitFor("input password:", 60000);
  if (!asked) return asked;
  m.screen().send(kMokPassword + "\r");
  asked = m.screen().waitFor("input password again:", 30000);
  if (!asked) return asked;
  m.screen().send(kMokPassword + "\r");
  testing::AssertionResult back = m.prompt(60000);
  if (!back) return back;
  const std::string boot = m.bootId();
  m.phase("reboot to the MOK manager, enrolment");
  m.type("reboot");
  testing::AssertionResult enrolled = enrol_in_the_mok_manager(m);
  if (!enrolled) return enrolled;
  m.phase("enrolment to prompt");
  return m.rebooted(boot, kBootMs);
}

// Secure Boot with Microsoft's keys and Debian's signed shim, GRUB and
// kernel: the install signs the module with DKMS's machine owner key and
// says what to do; until the key is enrolled the kernel refuses the module
// and the boot does not fail on it; the key enrolled through the MOK manager
// on the serial console, the module loads at the next boot.
TEST(VirtualMachine, SecureBootModuleLoadsOnceItsKeyIsEnrolled) {
  SKIP_UNLESS_RUNNABLE(Firmware::SecureBoot);
  Machine m("secure-boot", Firmware::SecureBoot, {disc()});
  m.phase("boot to prompt");
  ASSERT_TRUE(m.boot(kBootMs));
  vm::Output sb = m.run("mokutil --sb-state");
  ASSERT_NE(sb.out.find("SecureBoot enabled"), std::string::npos) << sb.out;
  m.phase("unpack the disc");
  ASSERT_NO_FATAL_FAILURE(unpack(m));
  std::string levels = console_levels(m);
  ASSERT_NO_FATAL_FAILURE(count_calls(m));

  m.phase("start to confirmation");
  start_installer(m);
  ASSERT_TRUE(m.screen().waitFor(kWelcome, 120000));
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.screen().waitFor(kConfirmInstall, 60000));
  m.screen().send(term::kEnter);
  m.phase("confirmation to finish");
  ASSERT_TRUE(settles_on(m.screen(), kInstalledText, kInstallMs));
  // What the user must still do is on the finish screen, and in the notice
  // the install script leaves for the installer.
  EXPECT_TRUE(m.screen().contains("mokutil --import")) << "the finish screen does not say what to do\n"
                                              << m.screen().dump();
  EXPECT_TRUE(m.screen().contains("Enroll MOK")) << m.screen().dump();
  vm::Output notice = m.run("cat /run/corvane-tools-install.notice");
  EXPECT_NE(notice.out.find("secure-boot=enrol-key"), std::string::npos) << notice.out;
  EXPECT_NE(notice.out.find("enrolment=import"), std::string::npos) << notice.out;
  std::string key = key_to_enrol(m);
  ASSERT_FALSE(key.empty()) << "the log names no key to enrol:\n" << m.run("cat " + kLog).out;
  EXPECT_NE(notice.out.find("key=" + key), std::string::npos) << notice.out;
  vm::Output signer = m.run("modinfo -F signer corvane_tools");
  EXPECT_EQ(signer.status, 0) << signer.out;
  EXPECT_FALSE(trim(signer.out).empty()) << "the module is not signed";
  checked("SecureBoot enabled; the finish screen says mokutil --import and Enroll MOK; the "
          "notice file names the key the log names; the module signed");

  // Exit rather than Reboot: the console level left by the installer shows
  // before a reboot sets it anew (the Reboot button is another road's).
  ASSERT_NO_FATAL_FAILURE(exit_to_prompt(m, levels));
  checked("after Exit: /proc/sys/kernel/printk as before the installer started");

  std::string boot = m.bootId();
  m.phase("reboot to prompt (key not enrolled)");
  m.type("reboot");
  ASSERT_TRUE(m.rebooted(boot, kBootMs));
  m.phase("checks before the enrolment");
  EXPECT_EQ(m.run("awk '$1 == \"corvane_tools\"' /proc/modules").out, "");
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value systemd-modules-load.service").out),
            "success")
      << m.run("journalctl -b -o short -t systemd-modules-load").out;
  // The boot unit tried, was refused, said so in the journal, and did not
  // fail; the kernel's word is in its log.
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value corvane-tools-module.service").out),
            "success");
  vm::Output unit = m.run("journalctl -b -o cat -u corvane-tools-module.service");
  EXPECT_NE(unit.out.find("Key was rejected by service"), std::string::npos) << unit.out;
  EXPECT_NE(unit.out.find("the kernel module corvane_tools is not loaded"), std::string::npos)
      << unit.out;
  // DKMS signed it: the words for a signed module whose key is not enrolled.
  EXPECT_NE(unit.out.find("the key it is signed with must be enrolled first"), std::string::npos)
      << unit.out;
  EXPECT_EQ(unit.out.find("It is not signed"), std::string::npos) << unit.out;
  vm::Output refused = m.run("modprobe corvane_tools");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.out.find("Key was rejected by service"), std::string::npos) << refused.out;
  vm::Output kernel = m.run("dmesg | grep -i -E 'module.*(key|sign).*reject|reject.*module'");
  EXPECT_EQ(kernel.status, 0) << "the kernel's log does not say it refused the module";
  vm::Output log = m.run("cat " + kLog);
  EXPECT_NE(log.out.find("mokutil --import " + key), std::string::npos) << log.out;
  expect_one_build_and_index(m, log.out, true);
  checked("before the enrolment: the module not loaded, refused (\"Key was rejected by "
          "service\" from the unit and modprobe, dmesg), the unit's words those for a signed "
          "module, systemd-modules-load and the unit succeeded, the log says mokutil --import");

  ASSERT_TRUE(import_and_enrol(m, key));

  m.phase("checks after the enrolment");
  m.keep(kLog, "install.log");
  vm::Output test = m.run("mokutil --test-key " + key);
  EXPECT_NE(test.out.find("is already enrolled"), std::string::npos) << test.out;
  checked("the key enrolled through the MOK manager (mokutil --test-key)");
  expect_loaded_at_boot(m);
  EXPECT_LE(m.resets(), 1);
}

}  // namespace

namespace {

std::string newer_disc() {
  const char *iso = getenv("CVN_VM_NEWER_ISO");
  return iso != nullptr ? iso : "";
}

// The package installed from the first disc and the guest rebooted, a
// setting changed by the administrator, then the newer package of the
// second disc, whose boot unit differs: Upgrade keeps the changed setting
// and writes the new default beside it as .new, and the running systemd
// reads the changed unit again (no "changed on disk" warning); after the
// reboot the module of the newer version is loaded.
TEST(VirtualMachine, UpgradeFromANewerDiscKeepsAChangedSetting) {
  SKIP_UNLESS_ALL();
  SKIP_UNLESS_RUNNABLE(Firmware::Direct);
  if (newer_disc().empty()) GTEST_SKIP() << "no newer tools disc (CVN_VM_NEWER_ISO)";
  Machine m("upgrade", Firmware::Direct, {disc(), newer_disc()});
  m.phase("boot to prompt");
  ASSERT_TRUE(m.boot(kBootMs));
  m.phase("unpack the disc");
  ASSERT_NO_FATAL_FAILURE(unpack(m));
  std::string levels = console_levels(m);
  m.phase("start to confirmation");
  start_installer(m);
  ASSERT_TRUE(m.screen().waitFor(kWelcome, 120000));
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.screen().waitFor(kConfirmInstall, 60000));
  m.screen().send(term::kEnter);
  m.phase("confirmation to finish");
  ASSERT_TRUE(settles_on(m.screen(), kInstalledText, kInstallMs));
  ASSERT_NO_FATAL_FAILURE(exit_to_prompt(m, levels));
  checked("after Exit: /proc/sys/kernel/printk as before the installer started");
  // Booted with the installed copy, as a user's guest is by the time of an
  // upgrade: the running systemd has the boot unit loaded, and would warn
  // of its change on disk.
  m.phase("reboot to prompt (the installed copy)");
  std::string first = m.bootId();
  m.type("reboot");
  ASSERT_TRUE(m.rebooted(first, kBootMs));
  ASSERT_EQ(trim(m.run("systemctl show -p LoadState --value corvane-tools-module.service").out),
            "loaded");

  m.phase("the administrator's change, the second disc");
  const std::string setting = "/etc/corvane-tools/tools.conf";
  ASSERT_EQ(m.run("echo 'log_level=debug' >> " + setting).status, 0);
  std::string changed = m.run("cat " + setting).out;
  ASSERT_TRUE(m.command("mount -r /dev/sr1 /mnt && mkdir -p /root/newer && "
                        "tar -xzf /mnt/corvane-tools-*.tar.gz -C /root/newer && umount /mnt",
                        120000));
  std::string version = trim(m.run("cat /root/newer/corvane-tools-*/VERSION").out);
  std::string shipped = m.run("cat /root/newer/corvane-tools-*/payload" + setting).out;
  ASSERT_NE(version, trim(m.run("cat /usr/lib/corvane-tools/VERSION").out));

  m.phase("start to upgrade");
  m.type("cd /root/newer/corvane-tools-*/ && ./installer/cvnguestinstall");
  ASSERT_TRUE(m.screen().waitFor(kWelcome, 120000));
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.screen().waitFor(runtext::kActionMenu, 60000));
  EXPECT_TRUE(in_centred_window(m.screen(), runtext::kActionMenu));
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.screen().waitFor("Do you want to proceed to upgrading?", 60000));
  m.screen().send(term::kEnter);
  m.phase("upgrade to finish");
  ASSERT_TRUE(settles_on(m.screen(), kUpgradedText, kInstallMs));
  expect_finish_screen(m, kUpgradedText);
  // The newer package's boot unit differs (the disc's recipe changes it):
  // the running systemd must have read it again, not warn that it changed.
  const std::string unit = "/usr/lib/systemd/system/corvane-tools-module.service";
  EXPECT_EQ(m.run("cmp " + unit + " /root/newer/corvane-tools-*/payload" + unit).status, 0)
      << "the upgrade did not install the newer unit";
  EXPECT_NE(m.run("cat " + unit).out.find("changed in " + version), std::string::npos)
      << "the newer disc's unit is not a changed one";
  vm::Output status = m.run("systemctl status --no-pager corvane-tools-module.service 2>&1");
  EXPECT_EQ(status.out.find("changed on disk"), std::string::npos) << status.out;
  EXPECT_EQ(trim(m.run("systemctl show -p NeedDaemonReload --value corvane-tools-module.service").out),
            "no");
  vm::Output journal = m.run("journalctl -b --no-pager 2>&1 | grep -F 'changed on disk'");
  EXPECT_EQ(journal.out, "") << journal.out;
  EXPECT_NE(m.run("cat " + kLog).out.find("systemd reloaded the changed units"), std::string::npos)
      << "the log does not say that systemd reloaded the units";
  checked("after the upgrade, before the reboot: the changed unit in place, and neither "
          "systemctl status nor the journal says it changed on disk (systemd reloaded it)");
  std::string boot = m.bootId();
  m.phase("reboot to prompt");
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.rebooted(boot, kBootMs));

  m.phase("checks after the upgrade");
  m.keep(kLog, "install.log");
  EXPECT_EQ(m.run("cat " + setting).out, changed) << "the upgrade overwrote the changed setting";
  EXPECT_EQ(m.run("cat " + setting + ".new").out, shipped) << "no .new with the new default";
  EXPECT_NE(m.run("cat " + kLog).out.find(setting + ".new"), std::string::npos)
      << "the log does not say where the new default went";
  EXPECT_EQ(trim(m.run("cat /usr/lib/corvane-tools/VERSION").out), version);
  EXPECT_EQ(trim(m.run("cat /sys/kernel/corvane_tools/version").out), version);
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value systemd-modules-load.service").out),
            "success");
  checked("the changed setting kept, the new default as .new and named in the log, the newer "
          "version installed and its module loaded, systemd-modules-load succeeded");
  EXPECT_LE(m.resets(), 1);
}

}  // namespace

namespace {

const std::string kSpinner = "Please wait while downloading is in progress";

// gcc and make not on the guest; a local repository that holds them on a
// second disc, set up as the guest's one apt source (as an offline mirror
// is): the installer offers the download, the guest's real apt-get fetches
// them from the disc under the spinner, the check runs again, the install
// ends, and the module is built. The release of the guest (its apt, which
// the download drives) is the parameter.
TEST_P(ReleaseRoad, MissingPrerequisitesComeFromALocalRepositoryDisc) {
  const std::string debian = GetParam();
  SKIP_UNLESS_ALL();
  SKIP_UNLESS_RUNNABLE_ON(Firmware::Direct, debian);
  if (!vm::unavailable(Firmware::Direct, "bare", debian).empty())
    GTEST_SKIP() << vm::unavailable(Firmware::Direct, "bare", debian);
  Machine m(road("prerequisites", debian), Firmware::Direct,
            {disc(), release_disc(debian, "repo.iso")}, "bare", debian);
  m.phase("boot to prompt");
  ASSERT_TRUE(m.boot(kBootMs));
  ASSERT_NE(m.run("command -v gcc || command -v make").status, 0) << "the bare disk has gcc or make";
  m.phase("the repository disc as apt's source");
  ASSERT_TRUE(m.command("mkdir -p /media/repo && mount -r /dev/sr1 /media/repo && "
                        "echo 'deb [trusted=yes] file:/media/repo ./' "
                        ">/etc/apt/sources.list",
                        120000));
  m.phase("unpack the disc");
  ASSERT_NO_FATAL_FAILURE(unpack(m));
  std::string levels = console_levels(m);
  m.phase("start to the offer");
  start_installer(m);
  ASSERT_TRUE(m.screen().waitFor(kWelcome, 120000));
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.screen().waitFor(kConfirmInstall, 60000));
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.screen().waitFor(runtext::kOffer, kInstallMs));
  EXPECT_TRUE(m.screen().contains("Required GNU/Linux Components Missing")) << m.screen().dump();
  EXPECT_TRUE(in_centred_window(m.screen(), runtext::kOffer));
  m.phase("download and install to finish");
  m.screen().send(term::kEnter);
  EXPECT_TRUE(m.screen().waitFor(kSpinner, 120000));
  ASSERT_TRUE(settles_on(m.screen(), kInstalledText, kInstallMs));
  expect_finish_screen(m, kInstalledText);

  m.phase("checks");
  ASSERT_NO_FATAL_FAILURE(exit_to_prompt(m, levels));
  m.keep(kLog, "install.log");
  EXPECT_EQ(m.run("dpkg-query -W -f='${Status}\\n' gcc make").out,
            "install ok installed\ninstall ok installed\n");
  vm::Output log = m.run("cat " + kLog);
  EXPECT_NE(log.out.find("execCmd: ./installer/pm.sh download_guest_tools 2>&1 [0]"),
            std::string::npos)
      << log.out;
  EXPECT_NE(log.out.find("execCmd: ./install --install [0]"), std::string::npos) << log.out;
  vm::Output ko = m.run("modinfo -F version corvane_tools");
  EXPECT_EQ(ko.status, 0) << ko.out;
  checked("gcc and make installed by the guest's apt from the disc, the log's records of the "
          "download and the install, the module built and installed; after Exit, "
          "/proc/sys/kernel/printk as before the installer started");
  EXPECT_LE(m.resets(), 1);
}

}  // namespace

namespace {

// The flavour of Debian's kernel that the kernel disc holds (tests/vm/disk.sh).
const std::string kFlavour = "cloud-amd64";

std::string kernel_disc(const std::string &release = vm::kDefaultRelease) {
  return release_disc(release, "kernel.iso");
}

// The user's kernel update at the root prompt: the kernel disc as apt's one
// source, another flavour's kernel and its headers installed (the output to
// a file, apt's status on the screen). Returns the new kernel's release, as
// the link /vmlinuz that the next boot follows names it.
std::string update_kernel(Machine &m) {
  EXPECT_TRUE(m.command("mkdir -p /media/kernel && mount -r /dev/sr1 /media/kernel && "
                        "echo 'deb [trusted=yes] file:/media/kernel ./' >/etc/apt/sources.list && "
                        "{ apt-get -q update && apt-get -q -y --no-install-recommends install "
                        "linux-image-" + kFlavour + " linux-headers-" + kFlavour +
                            "; } >/root/kernel-update.log 2>&1; echo \"apt-get: $?\"",
                        kInstallMs));
  EXPECT_TRUE(m.screen().contains("apt-get: 0"))
      << m.run("tail -n 30 /root/kernel-update.log").out;
  std::string release = trim(m.run("readlink /vmlinuz | sed 's|.*/vmlinuz-||'").out);
  EXPECT_NE(release.find(kFlavour), std::string::npos)
      << "the next boot's kernel is not the new one: " << release;
  return release;
}

// The install through the screens up to its finish, then Exit to the prompt
// (the console level as before).
void install_and_exit(Machine &m) {
  std::string levels = console_levels(m);
  start_installer(m);
  ASSERT_TRUE(m.screen().waitFor(kWelcome, 120000));
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.screen().waitFor(kConfirmInstall, 60000));
  m.screen().send(term::kEnter);
  ASSERT_TRUE(settles_on(m.screen(), kInstalledText, kInstallMs));
  ASSERT_NO_FATAL_FAILURE(exit_to_prompt(m, levels));
  checked("after Exit: /proc/sys/kernel/printk as before the installer started");
}

// The module loaded now is the one built for the running kernel RELEASE.
void expect_module_of(Machine &m, const std::string &release) {
  EXPECT_EQ(trim(m.run("uname -r").out), release);
  expect_loaded_at_boot(m);
  vm::Output file = m.run("modinfo -F filename corvane_tools");
  EXPECT_EQ(file.out.rfind("/lib/modules/" + release + "/", 0), 0u) << file.out;
  vm::Output magic = m.run("modinfo -F vermagic corvane_tools");
  EXPECT_EQ(magic.out.rfind(release + " ", 0), 0u) << magic.out;
  checked("running " + release + ", the module loaded from its tree (modinfo's filename and "
          "vermagic)");
}

// A guest with dkms: the install registers the module with DKMS; a kernel
// of another flavour installed from a disc afterwards gets it built by DKMS
// during the kernel's install, and after the reboot into that kernel the
// module is loaded from that kernel's tree. The release of the guest (its
// dkms, its kernels) is the parameter.
TEST_P(ReleaseRoad, KernelUpdateWithDkmsGetsTheModuleBuiltByDkms) {
  const std::string debian = GetParam();
  SKIP_UNLESS_ALL();
  SKIP_UNLESS_RUNNABLE_ON(Firmware::Uefi, debian);
  if (!vm::unavailable(Firmware::Uefi, "sb", debian).empty())
    GTEST_SKIP() << vm::unavailable(Firmware::Uefi, "sb", debian);
  Machine m(road("kernel-dkms", debian), Firmware::Uefi, {disc(), kernel_disc(debian)}, "sb",
            debian);
  m.phase("boot to prompt");
  ASSERT_TRUE(m.boot(kBootMs));
  ASSERT_EQ(m.run("command -v dkms").status, 0) << "no dkms on the guest";
  std::string old = trim(m.run("uname -r").out);
  m.phase("unpack the disc");
  ASSERT_NO_FATAL_FAILURE(unpack(m));
  m.phase("install to finish");
  ASSERT_NO_FATAL_FAILURE(install_and_exit(m));
  std::string version = trim(m.run("cat /usr/lib/corvane-tools/VERSION").out);
  vm::Output status = m.run("dkms status corvane_tools");
  EXPECT_NE(status.out.find("corvane_tools/" + version + ", " + old), std::string::npos) << status.out;

  m.phase("kernel update from the disc");
  std::string release = update_kernel(m);
  ASSERT_FALSE(release.empty());
  m.phase("checks before the reboot");
  status = m.run("dkms status corvane_tools");
  EXPECT_NE(status.out.find("corvane_tools/" + version + ", " + release + ", x86_64: installed"),
            std::string::npos)
      << "DKMS did not build the module for " << release << ":\n"
      << status.out << m.run("tail -n 40 /root/kernel-update.log").out;
  EXPECT_EQ(m.run("ls /lib/modules/" + release + "/updates/dkms/corvane_tools.ko*").status, 0);
  checked("DKMS built and installed the module for " + release + " during the kernel's install");

  std::string boot = m.bootId();
  m.phase("reboot to prompt (new kernel)");
  m.type("reboot");
  ASSERT_TRUE(m.rebooted(boot, kBootMs));
  m.phase("checks after the reboot");
  m.keep("/root/kernel-update.log", "kernel-update.log");
  expect_module_of(m, release);
  EXPECT_LE(m.resets(), 1);
}

// A guest without dkms: the install's log says the module is built for the
// running kernel only and what to do after a kernel update; after the update
// and the reboot into the new kernel the module is not there (and the boot
// does not fail on it); the installer run again (Upgrade) builds it for the
// new kernel, and after its Reboot the module is loaded.
TEST(VirtualMachine, KernelUpdateWithoutDkmsNeedsTheInstallerAgain) {
  SKIP_UNLESS_ALL();
  SKIP_UNLESS_RUNNABLE(Firmware::Uefi);
  Machine m("kernel-no-dkms", Firmware::Uefi, {disc(), kernel_disc()});
  m.phase("boot to prompt");
  ASSERT_TRUE(m.boot(kBootMs));
  ASSERT_NE(m.run("command -v dkms").status, 0) << "dkms on the guest";
  std::string old = trim(m.run("uname -r").out);
  m.phase("unpack the disc");
  ASSERT_NO_FATAL_FAILURE(unpack(m));
  m.phase("install to finish");
  ASSERT_NO_FATAL_FAILURE(install_and_exit(m));
  vm::Output log = m.run("cat " + kLog);
  EXPECT_NE(log.out.find("the kernel modules are built for Linux " + old +
                         " only: after a kernel update"),
            std::string::npos)
      << log.out;
  EXPECT_NE(log.out.find("run this installer again"), std::string::npos) << log.out;
  checked("the installer's log notes that the module is built for " + old +
          " only and to run the installer again after a kernel update");

  m.phase("kernel update from the disc");
  std::string release = update_kernel(m);
  ASSERT_FALSE(release.empty());
  std::string boot = m.bootId();
  m.phase("reboot to prompt (new kernel)");
  m.type("reboot");
  ASSERT_TRUE(m.rebooted(boot, kBootMs));
  m.phase("checks in the new kernel");
  EXPECT_EQ(trim(m.run("uname -r").out), release);
  EXPECT_EQ(m.run("awk '$1 == \"corvane_tools\"' /proc/modules").out, "");
  EXPECT_NE(m.run("modinfo -F filename corvane_tools").status, 0)
      << "a module for the new kernel before the installer ran again";
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value corvane-tools-module.service").out),
            "success");
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value systemd-modules-load.service").out),
            "success");
  checked("in " + release + " before the installer ran again: no module, the boot unit and "
          "systemd-modules-load succeeded");

  m.phase("the installer again to finish");
  start_installer(m);
  ASSERT_TRUE(m.screen().waitFor(kWelcome, 120000));
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.screen().waitFor(runtext::kActionMenu, 60000));
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.screen().waitFor("Do you want to proceed to upgrading?", 60000));
  m.screen().send(term::kEnter);
  ASSERT_TRUE(settles_on(m.screen(), kUpgradedText, kInstallMs));
  expect_finish_screen(m, kUpgradedText);
  EXPECT_EQ(m.run("ls /lib/modules/" + release + "/extra/corvane_tools.ko*").status, 0);
  checked("the installer run again (Upgrade) built and installed the module for " + release);
  boot = m.bootId();
  m.phase("reboot to prompt");
  m.screen().send(term::kEnter);
  ASSERT_TRUE(m.rebooted(boot, kBootMs));
  m.phase("checks after the reboot");
  m.keep(kLog, "install.log");
  expect_module_of(m, release);
  EXPECT_LE(m.resets(), 1);
}

INSTANTIATE_TEST_SUITE_P(Debian, ReleaseRoad, testing::ValuesIn(kReleases), release_name);

}  // namespace

// ---- The .deb from its signed repository ------------------------------------
// The roads of the native package: the repository that ./dev package --repo
// makes, on a disc (tests/vm/repo_discs.sh), added as README's fleet section
// says (the keyring, a .sources with Signed-By) as this offline guest's one
// apt source; apt installs, upgrades, removes and purges the tools, DKMS
// builds the module. On sb.qcow2, the disk with dkms (under OVMF without
// Secure Boot, or with it).
namespace {

const std::string kAptGet =
    "DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Options::=--force-confdef "
    "-o Dpkg::Options::=--force-confold";
const std::string kSettings = "/etc/corvane-tools/tools.conf";
const std::string kDkmsCert = "/var/lib/dkms/mok.pub";

std::string env_path(const char *name) {
  const char *v = getenv(name);
  return v != nullptr ? v : "";
}

#define SKIP_UNLESS_DEB_ROADS(firmware)                                                 \
  do {                                                                                  \
    std::string why = vm::unavailable(firmware, "sb");                                  \
    if (why.empty() && env_path("CVN_VM_DEB_REPO_ISO").empty())                         \
      why = "no repository disc (CVN_VM_DEB_REPO_ISO, tests/vm/repo_discs.sh)";         \
    if (!why.empty()) GTEST_SKIP() << why;                                              \
  } while (0)

// The repository disc in DEVICE mounted on /media/corvane, its keyring and
// source file installed as a guest adds them, and the guest's own source
// list (the Debian archive, which this guest cannot reach) emptied. The
// disk's build left /usr/sbin/policy-rc.d, which kept services from
// starting in its chroot and would keep the postinst from starting the
// unit: an installed system has none.
void add_repository(Machine &m, const std::string &device) {
  ASSERT_EQ(m.run("rm -f /usr/sbin/policy-rc.d").status, 0);
  ASSERT_TRUE(m.command("mkdir -p /media/corvane && mount -r " + device + " /media/corvane && "
                        "install -m 0644 /media/corvane/corvane-tools-archive-keyring.gpg "
                        "/usr/share/keyrings/ && install -m 0644 "
                        "/media/corvane/corvane-tools.sources /etc/apt/sources.list.d/ && "
                        ": >/etc/apt/sources.list",
                        60000));
  vm::Output src = m.run("cat /etc/apt/sources.list.d/corvane-tools.sources");
  ASSERT_NE(src.out.find("Signed-By: /usr/share/keyrings/corvane-tools-archive-keyring.gpg"),
            std::string::npos)
      << src.out;
}

// apt-get update, then apt-get ARGS, typed at the root prompt as an
// administrator runs them (keeping a changed setting, as unattended
// upgrades do); the output in /var/tmp/NAME.log (outside the file lists)
// and kept in the report. Returns the output.
std::string apt(Machine &m, const std::string &args, const std::string &name) {
  EXPECT_TRUE(m.command("{ apt-get -q update && " + kAptGet + " " + args + "; } >/var/tmp/" +
                            name + ".log 2>&1; echo \"" + name + ": $?\"",
                        kInstallMs));
  std::string out = m.run("cat /var/tmp/" + name + ".log").out;
  EXPECT_TRUE(m.screen().contains(name + ": 0")) << "apt-get " << args << " failed:\n" << out;
  EXPECT_EQ(out.find("NO_PUBKEY"), std::string::npos) << out;
  m.keep("/var/tmp/" + name + ".log", name + ".log");
  return out;
}

std::string dkms_status(Machine &m) { return m.run("dkms status corvane_tools").out; }

// No unit failed in this boot.
void expect_no_failed_unit(Machine &m) {
  vm::Output failed = m.run("systemctl list-units --failed --no-legend --plain");
  EXPECT_EQ(failed.status, 0) << failed.out;
  EXPECT_EQ(trim(failed.out), "") << "failed units";
}

// The lines of a file-list comparison that are not the package managers'
// own records (dpkg's and apt's state, caches and logs, changed by every
// run) nor DKMS's key pair, which DKMS makes for every module it signs,
// and which stays enrolled for them.
std::string outside_bookkeeping(const std::string &diff) {
  static const char *kOwn[] = {"/var/lib/dpkg/", "/var/lib/apt/", "/var/cache/apt/",
                               "/var/cache/debconf/", "/var/log/apt/", "/var/log/dpkg.log",
                               "/var/lib/dkms/mok.key", "/var/lib/dkms/mok.pub"};
  std::string out, line;
  for (size_t at = 0; at < diff.size();) {
    size_t end = diff.find('\n', at);
    if (end == std::string::npos) end = diff.size();
    line = diff.substr(at, end - at);
    at = end + 1;
    size_t path = line.find(" /");
    if (path == std::string::npos) continue;
    std::string p = line.substr(line.find('/', path));
    bool own = false;
    for (const char *o : kOwn) own = own || p.rfind(o, 0) == 0;
    if (!own) out += line + "\n";
  }
  return out;
}

// apt installs the .deb from the signed repository disc; DKMS builds the
// module, the postinst loads it, and after a real reboot the boot unit
// does; the newer package from the second disc keeps a changed setting
// with the new default as .dpkg-dist and its module loads after the
// reboot; apt remove, then apt purge: the guest's files as before the
// install, and the next boot without the module and without a failed unit.
TEST(VirtualMachine, DebFromTheSignedRepositoryInstallsUpgradesRemovesAndPurges) {
  SKIP_UNLESS_ALL();
  SKIP_UNLESS_DEB_ROADS(Firmware::Uefi);
  Machine m("deb-install", Firmware::Uefi,
            {env_path("CVN_VM_DEB_REPO_ISO"), env_path("CVN_VM_DEB_NEWER_ISO")}, "sb");
  m.phase("boot to prompt");
  ASSERT_TRUE(m.boot(kBootMs));
  ASSERT_EQ(m.run("command -v dkms").status, 0) << "no dkms on the guest";
  const std::string rel = trim(m.run("uname -r").out);
  m.phase("the repository disc as apt's source");
  ASSERT_NO_FATAL_FAILURE(add_repository(m, "/dev/sr0"));
  const std::string v = trim(
      m.run("dpkg-deb -f /media/corvane/apt/pool/main/corvane-tools_*_amd64.deb Version").out);
  ASSERT_FALSE(v.empty());
  m.phase("file list before");
  ASSERT_NO_FATAL_FAILURE(list_files(m, "files-before", 300000));

  m.phase("apt install");
  std::string out = apt(m, "install corvane-tools", "apt-install");
  EXPECT_NE(out.find("corvane-tools: installed the kernel module corvane_tools " + v +
                     " for Linux " + rel + " through DKMS"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("corvane-tools: Corvane Tools " + v + " is installed"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("mokutil"), std::string::npos) << "Secure Boot advice without Secure Boot";
  EXPECT_NE(dkms_status(m).find("corvane_tools/" + v + ", " + rel + ", x86_64: installed"),
            std::string::npos)
      << dkms_status(m);
  EXPECT_EQ(trim(m.run("cat /sys/kernel/corvane_tools/version").out), v)
      << "the postinst did not load the module";
  EXPECT_NE(m.run("cat " + kLog).out.find("corvane-tools (dpkg postinst): installed the kernel "
                                          "module corvane_tools " + v),
            std::string::npos);
  checked("apt install from the signed repository: DKMS built and installed the module for " +
          rel + ", the postinst started the unit and the module is loaded, apt's output and "
          "the log say so");
  std::string boot = m.bootId();
  m.phase("reboot to prompt");
  m.type("reboot");
  ASSERT_TRUE(m.rebooted(boot, kBootMs));
  m.phase("checks after the reboot");
  expect_loaded_at_boot(m);
  expect_no_failed_unit(m);
  checked("no failed unit");

  m.phase("the administrator's change, the newer disc, apt upgrade");
  ASSERT_EQ(m.run("echo 'log_level=debug' >> " + kSettings).status, 0);
  const std::string changed = m.run("cat " + kSettings).out;
  // (The reboot unmounted the first disc: the newer one goes in its place.)
  vm::Output swap = m.run("mount -r /dev/sr1 /media/corvane && ls /media/corvane/apt/pool/main");
  ASSERT_EQ(swap.status, 0) << swap.out;
  const std::string nv = v + ".1";
  const std::string shipped =
      m.run("dpkg-deb --fsys-tarfile /media/corvane/apt/pool/main/corvane-tools_" + nv +
            "_amd64.deb | tar -xOf - ./etc/corvane-tools/tools.conf")
          .out;
  ASSERT_NE(shipped.find("retries=5"), std::string::npos) << shipped;
  out = apt(m, "upgrade", "apt-upgrade");
  EXPECT_EQ(m.run("dpkg-query -W -f='${Version}' corvane-tools").out, nv);
  EXPECT_EQ(m.run("cat " + kSettings).out, changed) << "the upgrade overwrote the changed setting";
  EXPECT_EQ(m.run("cat " + kSettings + ".dpkg-dist").out, shipped)
      << "no .dpkg-dist with the new default";
  std::string st = dkms_status(m);
  EXPECT_NE(st.find("corvane_tools/" + nv + ", " + rel + ", x86_64: installed"), std::string::npos)
      << st;
  EXPECT_EQ(st.find("corvane_tools/" + v + ","), std::string::npos) << "the old version stays:\n"
                                                                    << st;
  EXPECT_NE(m.run("test -e /usr/src/corvane_tools-" + v).status, 0);
  checked("apt upgrade to " + nv + ": the changed setting kept, the new default as .dpkg-dist, "
          "DKMS holds the new version alone");
  boot = m.bootId();
  m.phase("reboot to prompt (upgraded)");
  m.type("reboot");
  ASSERT_TRUE(m.rebooted(boot, kBootMs));
  m.phase("checks after the upgrade's reboot");
  expect_loaded_at_boot(m);
  EXPECT_EQ(trim(m.run("cat /sys/kernel/corvane_tools/version").out), nv);
  expect_no_failed_unit(m);
  checked("the newer module loaded at boot, no failed unit");

  m.phase("apt remove, apt purge");
  ASSERT_EQ(m.run("mount -r /dev/sr1 /media/corvane").status, 0);
  out = apt(m, "remove corvane-tools", "apt-remove");
  EXPECT_EQ(dkms_status(m), "");
  EXPECT_NE(m.run("test -e /usr/lib/corvane-tools").status, 0);
  EXPECT_NE(m.run("ls /lib/modules/" + rel + "/updates/dkms/corvane_tools.ko*").status, 0);
  EXPECT_EQ(m.run("test -f " + kSettings).status, 0) << "remove took the settings";
  EXPECT_EQ(trim(m.run("systemctl show -p ActiveState --value corvane-tools-module.service").out),
            "inactive")
      << "the prerm did not stop the unit";
  out = apt(m, "purge corvane-tools", "apt-purge");
  EXPECT_NE(m.run("test -e /etc/corvane-tools").status, 0);
  EXPECT_NE(m.run("test -e " + kLog).status, 0) << "purge left the log";
  ASSERT_NO_FATAL_FAILURE(list_files(m, "files-after", 300000));
  EXPECT_EQ(outside_bookkeeping(compare(m, "files-before", "files-after")), "")
      << "the guest's files after the purge differ";
  expect_no_failed_unit(m);
  checked("apt remove: DKMS's registration and the modules gone, the unit stopped, the setting "
          "kept; apt purge: the guest's files as before the install (but dpkg's and apt's "
          "records and DKMS's key), no failed unit");
  boot = m.bootId();
  m.phase("reboot to prompt (purged)");
  m.type("reboot");
  ASSERT_TRUE(m.rebooted(boot, kBootMs));
  m.phase("checks after the purge's reboot");
  EXPECT_EQ(m.run("awk '$1 == \"corvane_tools\"' /proc/modules").out, "");
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value systemd-modules-load.service").out),
            "success");
  expect_no_failed_unit(m);
  checked("after the purge's reboot: no module, no failed unit");
  EXPECT_LE(m.resets(), 1);
}

// A tarball install (its ./install), then apt install of the .deb: the
// package takes it over (the copy's own removal first, said in apt's
// output), every file of the tools has one owner, the changed setting is
// back; then a kernel update from the kernel disc: DKMS builds the module
// for the new kernel, and after the reboot into it the module is loaded
// from that kernel's tree.
TEST(VirtualMachine, DebTakesOverATarballInstallAndDkmsBuildsForAKernelUpdate) {
  SKIP_UNLESS_ALL();
  SKIP_UNLESS_DEB_ROADS(Firmware::Uefi);
  SKIP_UNLESS_RUNNABLE(Firmware::Uefi);
  Machine m("deb-kernel", Firmware::Uefi, {env_path("CVN_VM_DEB_REPO_ISO"), kernel_disc(), disc()},
            "sb");
  m.phase("boot to prompt");
  ASSERT_TRUE(m.boot(kBootMs));
  const std::string rel = trim(m.run("uname -r").out);
  m.phase("the tarball's install");
  ASSERT_TRUE(m.command("mkdir -p /media/tools && mount -r /dev/sr2 /media/tools && "
                        "tar -xzf /media/tools/corvane-tools-*.tar.gz -C /root && umount "
                        "/media/tools && (cd /root/corvane-tools-*/ && ./install --install) "
                        ">/var/tmp/tarball-install.log 2>&1; echo \"install: $?\"",
                        kInstallMs));
  ASSERT_TRUE(m.screen().contains("install: 0"))
      << m.run("tail -n 30 /var/tmp/tarball-install.log").out;
  ASSERT_EQ(m.run("test -f /usr/lib/corvane-tools/manifest").status, 0);
  ASSERT_EQ(m.run("echo 'log_level=debug' >> " + kSettings).status, 0);
  const std::string changed = m.run("cat " + kSettings).out;
  const std::string shipped =
      m.run("cat /root/corvane-tools-*/payload/etc/corvane-tools/tools.conf").out;

  m.phase("apt install over it");
  ASSERT_NO_FATAL_FAILURE(add_repository(m, "/dev/sr0"));
  std::string out = apt(m, "install corvane-tools", "apt-takeover");
  EXPECT_NE(out.find("installed from the tarball, is under /usr/lib/corvane-tools: this package "
                     "takes it over"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("corvane-tools:   install: Corvane Tools is removed"), std::string::npos)
      << out;
  EXPECT_NE(m.run("test -e /usr/lib/corvane-tools/manifest").status, 0);
  EXPECT_EQ(m.run("cat " + kSettings).out, changed) << "the changed setting was not put back";
  EXPECT_EQ(m.run("cat " + kSettings + ".dpkg-dist").out, shipped);
  // One owner for every file of the tools, as dpkg -S names it.
  vm::Output owners = m.run(
      "find /etc/corvane-tools /usr/lib/corvane-tools /usr/src/corvane_tools-* "
      "/usr/bin/corvane-tools-* /usr/lib/systemd/system/corvane-tools-module.service "
      "/usr/lib/systemd/system/sysinit.target.d/corvane-tools.conf -type f ! -name '*.dpkg-dist' | "
      "sort | while read -r f; do o=$(dpkg -S \"$f\" 2>/dev/null) || o=\"none: $f\"; "
      "echo \"$o\"; done >/var/tmp/owners; grep -v '^corvane-tools: /' /var/tmp/owners; "
      "echo \"files: $(wc -l </var/tmp/owners)\"");
  size_t files = owners.out.rfind("files: ");
  ASSERT_NE(files, std::string::npos) << owners.out;
  EXPECT_EQ(owners.out.substr(0, files), "")
      << "files of the tools that dpkg does not give to corvane-tools alone";
  EXPECT_GT(atoi(owners.out.c_str() + files + 7), 20) << owners.out;
  std::string st = dkms_status(m);
  EXPECT_NE(st.find("corvane_tools/"), std::string::npos) << st;
  EXPECT_EQ(st.find("corvane_tools/"), st.rfind("corvane_tools/")) << "two registrations:\n" << st;
  EXPECT_NE(st.find(", " + rel + ", x86_64: installed"), std::string::npos) << st;
  checked("the .deb over the tarball install: its removal ran first (apt's output), every file "
          "of the tools is corvane-tools' alone (dpkg -S), one DKMS registration, the changed "
          "setting back with the package's default as .dpkg-dist");
  // The tarball's installer and its ./install on this guest find the
  // package's install: both refuse, name the manager's command and change
  // nothing of the tools.
  const std::string sums =
      "find /etc/corvane-tools /usr/lib/corvane-tools /usr/src/corvane_tools-* -type f "
      "-exec sha256sum {} + | sort";
  const std::string before = m.run(sums).out;
  vm::Output unattended = m.run(
      "cd /root/corvane-tools-*/ && setsid -w ./installer/cvnguestinstall </dev/null 2>&1; "
      "echo \"status: $?\"");
  EXPECT_NE(unattended.out.find("apt remove corvane-tools"), std::string::npos) << unattended.out;
  EXPECT_NE(unattended.out.find("status: 1"), std::string::npos) << unattended.out;
  vm::Output script = m.run("cd /root/corvane-tools-*/ && ./install --install 2>&1; "
                            "echo \"status: $?\"");
  EXPECT_NE(script.out.find("apt remove corvane-tools"), std::string::npos) << script.out;
  EXPECT_NE(script.out.find("status: 3"), std::string::npos) << script.out;
  EXPECT_EQ(m.run(sums).out, before) << "the refusals changed the tools' files";
  checked("over the .deb the tarball's installer (unattended, status 1) and its ./install "
          "(status 3) refuse, naming apt remove corvane-tools, and change nothing");

  m.phase("kernel update from the disc");
  const std::string release = update_kernel(m);
  ASSERT_FALSE(release.empty());
  st = dkms_status(m);
  EXPECT_NE(st.find(", " + release + ", x86_64: installed"), std::string::npos)
      << "DKMS did not build the module for " << release << ":\n"
      << st << m.run("tail -n 40 /root/kernel-update.log").out;
  checked("DKMS built and installed the module for " + release + " during the kernel's install");
  std::string boot = m.bootId();
  m.phase("reboot to prompt (new kernel)");
  m.type("reboot");
  ASSERT_TRUE(m.rebooted(boot, kBootMs));
  m.phase("checks after the reboot");
  m.keep("/root/kernel-update.log", "kernel-update.log");
  expect_module_of(m, release);
  expect_no_failed_unit(m);
  checked("no failed unit");
  EXPECT_LE(m.resets(), 1);
}

// Secure Boot on: apt install of the .deb has DKMS build and sign the
// module; apt's output and the log say what to do (DKMS's key, mokutil
// --import, the MOK manager's Enroll MOK); after the reboot the kernel
// refuses the module and no unit fails; the key enrolled through the MOK
// manager, the module loads at the next boot.
TEST(VirtualMachine, DebUnderSecureBootSaysToEnrolDkmsKeyAndLoadsOnceItIs) {
  SKIP_UNLESS_ALL();
  SKIP_UNLESS_DEB_ROADS(Firmware::SecureBoot);
  Machine m("deb-secure-boot", Firmware::SecureBoot, {env_path("CVN_VM_DEB_REPO_ISO")}, "sb");
  m.phase("boot to prompt");
  ASSERT_TRUE(m.boot(kBootMs));
  vm::Output sb = m.run("mokutil --sb-state");
  ASSERT_NE(sb.out.find("SecureBoot enabled"), std::string::npos) << sb.out;
  m.phase("apt install");
  ASSERT_NO_FATAL_FAILURE(add_repository(m, "/dev/sr0"));
  std::string out = apt(m, "install corvane-tools", "apt-install-sb");
  std::string log = m.run("cat " + kLog).out;
  for (const std::string &advice :
       {std::string("Secure Boot is on: the kernel loads the module corvane_tools only once "
                    "DKMS's key"),
        "mokutil --import " + kDkmsCert, std::string("\"Enroll MOK\"")}) {
    EXPECT_NE(out.find(advice), std::string::npos) << "apt's output lacks " << advice << ":\n"
                                                   << out;
    EXPECT_NE(log.find(advice), std::string::npos) << "the log lacks " << advice << ":\n" << log;
  }
  vm::Output signer = m.run("modinfo -F signer corvane_tools");
  EXPECT_EQ(signer.status, 0) << signer.out;
  EXPECT_FALSE(trim(signer.out).empty()) << "DKMS did not sign the module";
  EXPECT_EQ(m.run("awk '$1 == \"corvane_tools\"' /proc/modules").out, "");
  expect_no_failed_unit(m);
  checked("SecureBoot enabled; apt's output and the log say DKMS's key, mokutil --import and "
          "Enroll MOK; the module signed, not loaded; no failed unit");

  std::string boot = m.bootId();
  m.phase("reboot to prompt (key not enrolled)");
  m.type("reboot");
  ASSERT_TRUE(m.rebooted(boot, kBootMs));
  m.phase("checks before the enrolment");
  EXPECT_EQ(m.run("awk '$1 == \"corvane_tools\"' /proc/modules").out, "");
  vm::Output unit = m.run("journalctl -b -o cat -u corvane-tools-module.service");
  EXPECT_NE(unit.out.find("Key was rejected by service"), std::string::npos) << unit.out;
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value corvane-tools-module.service").out),
            "success");
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value systemd-modules-load.service").out),
            "success");
  expect_no_failed_unit(m);
  checked("at boot the module refused (\"Key was rejected by service\"), the unit and "
          "systemd-modules-load succeeded, no failed unit");

  ASSERT_TRUE(import_and_enrol(m, kDkmsCert));
  m.phase("checks after the enrolment");
  vm::Output test = m.run("mokutil --test-key " + kDkmsCert);
  EXPECT_NE(test.out.find("is already enrolled"), std::string::npos) << test.out;
  expect_loaded_at_boot(m);
  expect_no_failed_unit(m);
  checked("DKMS's key enrolled through the MOK manager, the module loaded at boot, no failed unit");
}

}  // namespace

namespace {

std::string cloud_init_disc() {
  const char *iso = getenv("CVN_VM_CLOUD_INIT_ISO");
  return iso != nullptr ? iso : "";
}

std::string seed_disc() {
  const char *iso = getenv("CVN_VM_SEED_ISO");
  return iso != nullptr ? iso : "";
}

// cloud-init's result once it has ended: `cloud-init status --long` and
// its status. Debian 12's `status --wait` ends at the first stage that
// failed, while the later ones may still run: the final stage's own mark
// (boot-finished) is waited for too.
vm::Output cloud_init_result(Machine &m) {
  return m.run("cloud-init status --wait >/dev/null 2>&1; timeout " +
                   std::to_string(kInstallMs / 1000) +
                   " sh -c 'until [ -e /var/lib/cloud/instance/boot-finished ]; do sleep 1; done'; "
                   "cloud-init status --long",
               kInstallMs + 60000);
}

// cloud-init's words in the road's output, for the reader of its log.
void print_result(const std::string &what, const vm::Output &result) {
  printf("vm[first-boot]: %s: cloud-init status --long (status %d):\n%s\n", what.c_str(),
         result.status, trim(result.out).c_str());
  fflush(stdout);
}

// The image made as an image builder makes one: the base disk gets
// cloud-init from a package disc (its apt's one source for the while) and
// is cleaned for a first boot (`cloud-init clean --logs`), the examples of
// contrib/cloud-init pass cloud-init's own schema check; then the guest
// boots with the NoCloud seed (contrib/cloud-init/tools-disc) and the tools
// disc, and at the end of that first boot cloud-init says done, the tools
// are installed by their installer run unattended and the module is loaded,
// no unit failed. Cleaned again and booted with the seed alone (no tools
// disc), the same user-data ends in cloud-init's error.
TEST(VirtualMachine, FirstBootInstallsTheToolsThroughCloudInit) {
  SKIP_UNLESS_ALL();
  // cloud-init's disc is planned against Debian 12's tree and fetched from
  // the host's Debian 12 archive: the road's guest is Debian 12.
  SKIP_UNLESS_RUNNABLE_ON(Firmware::Direct, "bookworm");
  if (cloud_init_disc().empty() || seed_disc().empty())
    GTEST_SKIP() << "no cloud-init disc or seed disc (CVN_VM_CLOUD_INIT_ISO, CVN_VM_SEED_ISO)";
  Machine m("first-boot", Firmware::Direct, {cloud_init_disc()}, "", "bookworm");
  m.phase("boot to prompt (the image)");
  ASSERT_TRUE(m.boot(kBootMs));
  ASSERT_NE(m.run("command -v cloud-init").status, 0) << "cloud-init on the base disk";

  m.phase("cloud-init from its disc");
  ASSERT_TRUE(m.command(
      "mkdir -p /media/cloud-init && mount -r /dev/sr0 /media/cloud-init && "
      "cp -p /etc/apt/sources.list /root/sources.list && "
      "echo 'deb [trusted=yes] file:/media/cloud-init ./' >/etc/apt/sources.list && "
      "{ apt-get -q update && DEBIAN_FRONTEND=noninteractive apt-get -q -y "
      "--no-install-recommends install cloud-init; } >/root/cloud-init-install.log 2>&1; "
      "s=$?; cp -p /root/sources.list /etc/apt/sources.list; echo \"apt-get: $s\"",
      kInstallMs));
  ASSERT_TRUE(m.screen().contains("apt-get: 0"))
      << m.run("tail -n 30 /root/cloud-init-install.log").out;
  vm::Output version = m.run("cloud-init --version");
  EXPECT_EQ(version.status, 0) << version.out;
  for (const char *example : {"tools-disc", "apt-repository"}) {
    vm::Output schema = m.run(std::string("cloud-init schema --config-file "
                                          "/media/cloud-init/examples/") + example + "/user-data");
    EXPECT_EQ(schema.status, 0) << schema.out;
    EXPECT_NE(schema.out.find("Valid cloud-config"), std::string::npos) << schema.out;
  }
  checked(trim(version.out) + " installed; contrib/cloud-init's two user-data valid by its "
          "schema check");
  // The image's locale: cloud-init sets en_US.UTF-8 unless told otherwise,
  // and Debian's locale-gen makes only the locales /etc/locale.gen lists.
  // The user's console is the harness's: cloud-init's output (the
  // installer's among it) goes to its log alone, so that the console shows
  // the prompt the harness waits for at the end of the boot.
  ASSERT_EQ(m.run("sed -i 's/^# *en_US.UTF-8 UTF-8$/en_US.UTF-8 UTF-8/' /etc/locale.gen && "
                  "grep -qx 'en_US.UTF-8 UTF-8' /etc/locale.gen && "
                  "printf 'output: {all: \">> /var/log/cloud-init-output.log\"}\\n' "
                  ">/etc/cloud/cloud.cfg.d/90-road-console.cfg && umount /media/cloud-init && "
                  "cloud-init clean --logs").status,
            0);
  m.phase("power off");
  ASSERT_TRUE(m.powerOff(kBootMs));

  m.phase("first boot: the seed and the tools disc");
  m.insert({disc(), seed_disc()});
  ASSERT_TRUE(m.boot(kBootMs));
  m.phase("cloud-init status --wait");
  vm::Output result = cloud_init_result(m);
  print_result("the seed and the tools disc", result);
  m.phase("checks after the first boot");
  m.keep("/var/log/cloud-init-output.log", "cloud-init-output.log");
  m.keep(kLog, "install.log");
  EXPECT_EQ(result.status, 0) << result.out << m.run("tail -n 40 /var/log/cloud-init-output.log").out;
  EXPECT_NE(result.out.find("status: done"), std::string::npos) << result.out;
  vm::Output source = m.run("cloud-init query platform");
  EXPECT_EQ(trim(source.out), "nocloud") << source.out;
  checked("cloud-init status: done (status 0), the datasource NoCloud");
  std::string tools = trim(m.run("cat /usr/lib/corvane-tools/VERSION").out);
  EXPECT_FALSE(tools.empty());
  vm::Output tool = m.run("corvane-tools-version");
  EXPECT_EQ(tool.status, 0) << tool.out;
  EXPECT_NE(tool.out.find(tools), std::string::npos) << tool.out;
  vm::Output log = m.run("cat " + kLog);
  EXPECT_NE(log.out.find("standard input is not a terminal, the run goes on unattended"),
            std::string::npos)
      << log.out;
  EXPECT_NE(log.out.find("execCmd: ./install --install [0]"), std::string::npos) << log.out;
  EXPECT_EQ(log.out.find("installer: reboot."), std::string::npos) << log.out;
  vm::Output said = m.run("cat /var/log/cloud-init-output.log");
  EXPECT_NE(said.out.find("corvane-tools first boot: installed"), std::string::npos) << said.out;
  checked("the tools installed: corvane-tools-version " + tools + ", the log's records of the "
          "unattended run and the install, no reboot; cloud-init's output log says installed");
  vm::Output loaded = m.run("awk '$1 == \"corvane_tools\"' /proc/modules");
  EXPECT_NE(loaded.out.find("corvane_tools"), std::string::npos) << "not loaded:\n" << loaded.out;
  EXPECT_EQ(trim(m.run("cat /sys/kernel/corvane_tools/version").out), tools);
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value corvane-tools-module.service").out),
            "success");
  vm::Output failed = m.run("systemctl list-units --failed --plain --no-legend");
  EXPECT_EQ(trim(failed.out), "") << failed.out;
  checked("the module loaded in the first boot (/proc/modules, /sys/kernel/corvane_tools/version), "
          "its unit succeeded, no failed unit");

  m.phase("again without the tools disc");
  ASSERT_EQ(m.run("cloud-init clean --logs").status, 0);
  ASSERT_TRUE(m.powerOff(kBootMs));
  m.insert({seed_disc()});
  ASSERT_TRUE(m.boot(kBootMs));
  m.phase("cloud-init status --wait (no tools disc)");
  result = cloud_init_result(m);
  print_result("the seed alone", result);
  m.phase("checks after the failed first boot");
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_NE(result.out.find("status: error"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("runcmd"), std::string::npos) << result.out;
  said = m.run("cat /var/log/cloud-init-output.log");
  EXPECT_NE(said.out.find("no disc in a CD drive holds corvane-tools-"), std::string::npos)
      << said.out;
  checked("without the tools disc: cloud-init status: error (status 1), --long names runcmd, "
          "the output log says no disc holds the package");
  EXPECT_LE(m.resets(), 1);
}

}  // namespace
