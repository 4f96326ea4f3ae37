// The production tools package in real virtual machines: each road boots
// a fresh overlay of a cached Debian 12 disk in QEMU, mounts the tools disc
// in the guest, unpacks it as root and starts the installer on the serial
// console, reading the screen through the suite's terminal emulator; every
// check of the outcome reads the guest itself, through the observer's line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine.h"
#include "runtexts.h"
#include "screen_check.h"
#include "term.h"

namespace {

using runtext::kConfirmInstall;
using runtext::kFinished;
using runtext::kWelcome;
using vm::Firmware;
using vm::Machine;

const std::string kInstalledText = "You have successfully completed installing";
const std::string kRemovedText = "You have successfully removed";
const std::string kLog = "/var/log/corvane-tools-install.log";

// Under the emulator: a boot in about 30 s, an install in about 100 s; the
// limits leave room for a loaded machine.
const int kBootMs = 300000;
const int kInstallMs = 900000;

std::string disc() {
  const char *iso = getenv("CVN_VM_TOOLS_ISO");
  return iso != nullptr ? iso : "";
}

#define SKIP_UNLESS_RUNNABLE(firmware)                                             \
  do {                                                                             \
    std::string why = vm::unavailable(firmware);                                   \
    if (why.empty() && disc().empty()) why = "no tools disc (CVN_VM_TOOLS_ISO)";   \
    if (!why.empty()) GTEST_SKIP() << why;                                         \
  } while (0)

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The guest's files as "type path" lines, on the root file system, without
// what a running system changes by itself (the journal, systemd's state,
// the login records, the shell's history, the temporary directories): kept
// in the guest under NAME in /var/tmp, since the list is long for a serial
// line; compare() brings only the difference across.
const char *kListing =
    "find / -xdev \\( -path /var/log/journal -o -path /var/lib/systemd -o -path /tmp "
    "-o -path /var/tmp \\) -prune -o -printf '%y %p\\n' | "
    "grep -v -E ' /(var/log/(wtmp|btmp|lastlog)|root/\\.bash_history)$' | LC_ALL=C sort";

void list_files(Machine &m, const std::string &name) {
  vm::Output o = m.run(std::string(kListing) + " >/var/tmp/" + name + " && wc -l </var/tmp/" + name,
                       300000);
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_GT(atoi(o.out.c_str()), 1000) << "a listing of the guest's files this short: " << o.out;
}

// The lines of listing "after" that "before" lacks (+) and those it lost (-).
std::string compare(Machine &m, const std::string &before, const std::string &after) {
  vm::Output o = m.run("LC_ALL=C comm -3 /var/tmp/" + before + " /var/tmp/" + after +
                       " | sed -e 's/^\t/+ /' -e 't' -e 's/^/- /'");
  EXPECT_EQ(o.status, 0) << o.out;
  return o.out;
}

// The user's steps at the root prompt: the disc mounted, the package
// unpacked into root's home, the disc given back.
void unpack(Machine &m) {
  m.type("mount -r /dev/sr0 /mnt && tar -xzf /mnt/corvane-tools-*.tar.gz -C /root && umount /mnt");
  ASSERT_TRUE(m.prompt(120000));
  vm::Output o = m.run("ls -d /root/corvane-tools-*/installer/cvnguestinstall");
  ASSERT_EQ(o.status, 0) << "the package was not unpacked: " << o.out << "\n" << m.screen().dump();
}

void start_installer(Machine &m) {
  m.type("cd /root/corvane-tools-*/ && ./installer/cvnguestinstall");
}

// Waits for the text, or fails at once on an error screen that came instead.
testing::AssertionResult settles_on(term::Term &t, const std::string &text, int timeout_ms) {
  testing::AssertionResult came = t.waitUntil(
      [&] { return t.contains(text) || t.contains("An error occurred"); }, "\"" + text + "\"",
      timeout_ms);
  if (came && !t.contains(text))
    return testing::AssertionFailure() << "an error instead of \"" << text << "\"\n" << t.dump();
  return came;
}

// The module as the boot left it: loaded by systemd-modules-load from the
// package's modules-load.d entry, showing the package's version, and the
// service not failed.
void expect_loaded_at_boot(Machine &m) {
  vm::Output lsmod = m.run("lsmod | awk '$1 == \"corvane_tools\"'");
  EXPECT_NE(lsmod.out.find("corvane_tools"), std::string::npos) << "not loaded:\n" << lsmod.out;
  std::string version = trim(m.run("cat /usr/lib/corvane-tools/VERSION").out);
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(trim(m.run("cat /sys/kernel/corvane_tools/version").out), version);
  vm::Output tool = m.run("corvane-tools-version");
  EXPECT_EQ(tool.status, 0) << tool.out;
  EXPECT_NE(tool.out.find(version), std::string::npos) << tool.out;
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value systemd-modules-load.service").out),
            "success");
  vm::Output journal = m.run("journalctl -b -o cat -u systemd-modules-load.service");
  EXPECT_NE(journal.out.find("Inserted module 'corvane_tools'"), std::string::npos)
      << journal.out;
}

// The finish screen of a successful install or removal, read off the
// picture: its text in a centred window, Reboot and Exit below it, the
// focus on Reboot.
void expect_finish_screen(Machine &m, const std::string &text) {
  term::Term &t = m.screen();
  EXPECT_TRUE(in_centred_window(t, text));
  EXPECT_TRUE(button_below(t, text, "Reboot"));
  EXPECT_TRUE(button_below(t, text, "Exit"));
  EXPECT_TRUE(focus_on(t, "Reboot"));
}

// Install, the finish screen, Reboot (the real one), the module loaded at
// boot; then Remove, Reboot, and the module and every file of the tools gone.
TEST(VirtualMachine, InstallRebootRemoveReboot) {
  SKIP_UNLESS_RUNNABLE(Firmware::Direct);
  Machine m("install-remove", Firmware::Direct, {disc()});
  m.phase("boot to prompt");
  ASSERT_TRUE(m.boot(kBootMs));
  m.phase("unpack the disc");
  ASSERT_NO_FATAL_FAILURE(unpack(m));
  std::string printk = m.run("cat /proc/sys/kernel/printk").out;
  m.phase("file list before");
  ASSERT_NO_FATAL_FAILURE(list_files(m, "files-before"));

  m.phase("start to confirmation");
  start_installer(m);
  term::Term &t = m.screen();
  ASSERT_TRUE(t.waitFor(kWelcome, 120000));
  EXPECT_TRUE(in_centred_window(t, kWelcome));
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(kConfirmInstall, 60000));
  t.send(term::kEnter);
  m.phase("confirmation to finish");
  ASSERT_TRUE(settles_on(t, kInstalledText, kInstallMs));
  EXPECT_TRUE(t.contains(kFinished)) << t.dump();
  expect_finish_screen(m, kInstalledText);
  std::string boot = m.bootId();
  ASSERT_FALSE(boot.empty());
  m.phase("reboot to prompt");
  t.send(term::kEnter);
  ASSERT_TRUE(m.rebooted(boot, kBootMs));

  m.phase("checks after the install");
  expect_loaded_at_boot(m);
  vm::Output log = m.run("cat " + kLog);
  EXPECT_NE(log.out.find("execCmd: ./install --install [0]"), std::string::npos) << log.out;
  EXPECT_NE(log.out.find("installer: reboot."), std::string::npos) << log.out;
  EXPECT_EQ(m.run("cat /proc/sys/kernel/printk").out, printk);

  m.phase("start to removal");
  start_installer(m);
  ASSERT_TRUE(runtext::to_the_removal(t, 120000));
  m.phase("removal to finish");
  ASSERT_TRUE(settles_on(t, kRemovedText, kInstallMs));
  expect_finish_screen(m, kRemovedText);
  boot = m.bootId();
  m.phase("reboot to prompt (removed)");
  t.send(term::kEnter);
  ASSERT_TRUE(m.rebooted(boot, kBootMs));

  m.phase("checks after the removal");
  EXPECT_EQ(m.run("lsmod | awk '$1 == \"corvane_tools\"'").out, "");
  EXPECT_NE(m.run("test -e /sys/kernel/corvane_tools").status, 0);
  EXPECT_EQ(trim(m.run("systemctl show -p Result --value systemd-modules-load.service").out),
            "success");
  EXPECT_EQ(m.run("cat /proc/sys/kernel/printk").out, printk);
  log = m.run("cat " + kLog);
  EXPECT_NE(log.out.find("execCmd: /usr/lib/corvane-tools/install --remove [0]"),
            std::string::npos)
      << log.out;
  ASSERT_NO_FATAL_FAILURE(list_files(m, "files-after"));
  // The log stays by design (the removal's own record is in it).
  EXPECT_EQ(compare(m, "files-before", "files-after"), "+ f " + kLog + "\n")
      << "the guest's files after the removal differ";
  EXPECT_LE(m.resets(), 1);
}

}  // namespace
