// The aarch64 tools package in a real arm64 virtual machine: a fresh overlay
// of the cached Debian 12 arm64 disk booted in qemu-system-aarch64 ("virt",
// UEFI firmware, TCG), the tools disc mounted in the guest, unpacked as root
// and the installer started on the serial console, its screen read through
// the suite's terminal emulator; every check of the outcome reads the guest
// itself, through the observer's line. Then the program's start measured in
// the guest against the guest's own whiptail. The guest is vm::Machine's
// arm64 kind (machine.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
using vm::expect_finish_screen;
using vm::kInstalledText;
using vm::kLog;
using vm::kRemovedText;
using vm::list_files;
using vm::start_installer;
using vm::trim;


// Under the emulator an arm64 guest is several times slower than an x86_64
// one: a boot in about two minutes, the module's build and depmod in about
// five. The limits leave room for a loaded machine.
const int kBootMs = 900000;
const int kInstallMs = 1800000;

std::string env(const char *name) {
  const char *v = getenv(name);
  return v != nullptr ? v : "";
}

// The tools disc made for the roads and the disc with the first-screen
// measure built for the guest.
std::string disc() { return env("CVN_VM_ARM64_ISO"); }
std::string bench_disc() { return env("CVN_VM_ARM64_BENCH_ISO"); }

// CVN_VM_ARM64_SKIP: the reason why the caller does not run the road
// (./dev test, whose time budget the road exceeds).
#define SKIP_UNLESS_RUNNABLE()                                                \
  do {                                                                        \
    std::string why = env("CVN_VM_ARM64_SKIP");                               \
    if (why.empty()) why = vm::unavailable(Firmware::Arm64);                  \
    if (why.empty() && disc().empty()) why = "no aarch64 tools disc (CVN_VM_ARM64_ISO)"; \
    if (!why.empty()) GTEST_SKIP() << why;                                    \
  } while (0)

// The user's steps at the root prompt: the disc mounted, the aarch64
// package unpacked into root's home, the disc given back.
// (The line ends by printing its status, so that the wait is for the
// command's end and not for the prompt that stood before its echo came.)
void unpack(Machine &g) {
  g.type("mount -r /dev/sr0 /mnt && tar -xzf /mnt/corvane-tools-*-linux-aarch64.tar.gz -C /root"
         " && umount /mnt; echo unpack''ed $?");
  ASSERT_TRUE(g.screen().waitFor("unpacked 0", 300000));
  ASSERT_TRUE(g.prompt(60000));
  vm::Output o = g.run("ls -d /root/corvane-tools-*-linux-aarch64/installer/cvnguestinstall");
  ASSERT_EQ(o.status, 0) << "the package was not unpacked: " << o.out << "\n" << g.screen().dump();
}

// Each check's line in the test's output, for the road's record.
void say(const std::string &check, bool ok, const std::string &detail = "") {
  printf("vm-arm64 check: %-58s %s%s\n", check.c_str(), ok ? "ok" : "FAILED",
         detail.empty() ? "" : ("  (" + detail + ")").c_str());
  fflush(stdout);
}

// Install, the finish screen, Reboot (the real one), the module loaded at
// boot; then Remove, Reboot, and the module and every file of the tools gone.
TEST(Arm64VirtualMachine, InstallRebootRemoveReboot) {
  SKIP_UNLESS_RUNNABLE();
  Machine g("install-remove", Firmware::Arm64, {disc()});
  g.phase("boot to prompt");
  ASSERT_TRUE(g.boot(kBootMs));
  std::string machine = trim(g.run("uname -m").out), release = trim(g.run("uname -r").out);
  say("the guest is arm64 (uname -m)", machine == "aarch64", machine + ", Linux " + release);
  EXPECT_EQ(machine, "aarch64");
  vm::Output efi = g.run("test -d /sys/firmware/efi");
  say("booted through UEFI (/sys/firmware/efi)", efi.status == 0);
  EXPECT_EQ(efi.status, 0);

  g.phase("unpack the disc");
  ASSERT_NO_FATAL_FAILURE(unpack(g));
  vm::Output prog = g.run("od -An -tx1 -j18 -N2 /root/corvane-tools-*/installer/cvnguestinstall");
  // e_machine 183 (0xb7): EM_AARCH64.
  say("the package's program is an aarch64 ELF (e_machine)", trim(prog.out) == "b7 00",
      trim(prog.out));
  EXPECT_EQ(trim(prog.out), "b7 00");
  std::string printk = console_levels(g);
  g.phase("file list before");
  ASSERT_NO_FATAL_FAILURE(list_files(g, "files-before", 600000));

  g.phase("start to confirmation");
  start_installer(g);
  term::Term &t = g.screen();
  ASSERT_TRUE(t.waitFor(kWelcome, 300000));
  bool centred = in_centred_window(t, kWelcome);
  say("welcome screen in a centred window", centred);
  EXPECT_TRUE(centred);
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(kConfirmInstall, 120000));
  t.send(term::kEnter);
  g.phase("confirmation to finish");
  ASSERT_TRUE(settles_on(t, kInstalledText, kInstallMs));
  say("install finished: \"" + kInstalledText + "\"", true);
  EXPECT_TRUE(t.contains(kFinished)) << t.dump();
  expect_finish_screen(g, kInstalledText);
  vm::Output built = g.run("modinfo -F vermagic /lib/modules/$(uname -r)/extra/corvane_tools.ko");
  say("module built for the guest's release", built.out.find(release) == 0, trim(built.out));
  EXPECT_EQ(built.out.find(release), 0u) << built.out;
  std::string boot = g.bootId();
  ASSERT_FALSE(boot.empty());
  g.phase("reboot to prompt");
  t.send(term::kEnter);
  ASSERT_TRUE(g.rebooted(boot, kBootMs));
  say("real reboot: a new boot id", true);

  g.phase("checks after the install");
  vm::Output lsmod = g.run("lsmod | awk '$1 == \"corvane_tools\"'");
  bool loaded = lsmod.out.find("corvane_tools") != std::string::npos;
  say("module loaded at boot (lsmod)", loaded);
  EXPECT_TRUE(loaded) << lsmod.out;
  std::string version = trim(g.run("cat /usr/lib/corvane-tools/VERSION").out);
  std::string shown = trim(g.run("cat /sys/kernel/corvane_tools/version").out);
  say("the module shows the package's version", !version.empty() && shown == version,
      shown);
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(shown, version);
  // Who loaded it: the package's boot unit, which stands where a
  // modules-load.d entry would; neither it nor systemd-modules-load failed.
  std::string state =
      trim(g.run("systemctl show -p ActiveState --value corvane-tools-module.service").out);
  std::string result =
      trim(g.run("systemctl show -p Result --value corvane-tools-module.service").out);
  std::string modulesLoad =
      trim(g.run("systemctl show -p Result --value systemd-modules-load.service").out);
  vm::Output journal = g.run("journalctl -b -o cat --no-pager -u corvane-tools-module.service");
  bool said = journal.out.find("is not loaded") == std::string::npos;
  say("the boot unit loaded it (corvane-tools-module.service)",
      state == "active" && result == "success" && modulesLoad == "success" && said,
      state + ", Result " + result + "; systemd-modules-load " + modulesLoad);
  EXPECT_EQ(state, "active");
  EXPECT_EQ(result, "success");
  EXPECT_EQ(modulesLoad, "success");
  EXPECT_TRUE(said) << journal.out;
  vm::Output tool = g.run("corvane-tools-version");
  say("corvane-tools-version runs", tool.status == 0, trim(tool.out));
  EXPECT_EQ(tool.status, 0) << tool.out;
  vm::Output log = g.run("cat " + kLog);
  EXPECT_NE(log.out.find("execCmd: ./install --install [0]"), std::string::npos) << log.out;
  EXPECT_NE(log.out.find("installer: reboot."), std::string::npos) << log.out;
  std::string printkAfter = console_levels(g);
  say("console level as before", printkAfter == printk, trim(printkAfter));
  EXPECT_EQ(printkAfter, printk);

  g.phase("start to removal");
  start_installer(g);
  ASSERT_TRUE(runtext::to_the_removal(t, 300000));
  g.phase("removal to finish");
  ASSERT_TRUE(settles_on(t, kRemovedText, kInstallMs));
  say("removal finished: \"" + kRemovedText + "\"", true);
  expect_finish_screen(g, kRemovedText);
  boot = g.bootId();
  g.phase("reboot to prompt (removed)");
  t.send(term::kEnter);
  ASSERT_TRUE(g.rebooted(boot, kBootMs));

  g.phase("checks after the removal");
  std::string gone = g.run("lsmod | awk '$1 == \"corvane_tools\"'").out;
  say("module not loaded after the removal's reboot", gone.empty());
  EXPECT_EQ(gone, "");
  EXPECT_NE(g.run("test -e /sys/kernel/corvane_tools").status, 0);
  EXPECT_EQ(console_levels(g), printk);
  log = g.run("cat " + kLog);
  EXPECT_NE(log.out.find("execCmd: /usr/lib/corvane-tools/install --remove [0]"),
            std::string::npos)
      << log.out;
  g.keep(kLog, "install.log");
  ASSERT_NO_FATAL_FAILURE(list_files(g, "files-after", 600000));
  // The log stays by design (the removal's own record is in it).
  std::string diff = compare(g, "files-before", "files-after");
  say("the guest's files as before the install (but the log)", diff == "+ f " + kLog + "\n");
  EXPECT_EQ(diff, "+ f " + kLog + "\n") << "the guest's files after the removal differ";
  EXPECT_LE(g.resets(), 1);
}

// The program's start on arm64 against the guest's whiptail: the
// first-screen protocol of ./dev bench, run inside the guest by a measure
// built for it (the second disc), on the installer as the user unpacked it.
// The figures go to the test's output and to first-screen.figures in the
// disk directory's report; the installer must show its screen every time, and
// no sooner or later than within a bound of whiptail's time that only a
// fault in the start would cross.
TEST(Arm64VirtualMachine, FirstScreenAgainstWhiptail) {
  SKIP_UNLESS_RUNNABLE();
  if (bench_disc().empty()) GTEST_SKIP() << "no first-screen measure disc (CVN_VM_ARM64_BENCH_ISO)";
  Machine g("first-screen", Firmware::Arm64, {disc(), bench_disc()});
  g.phase("boot to prompt");
  ASSERT_TRUE(g.boot(kBootMs));
  g.phase("unpack the disc");
  ASSERT_NO_FATAL_FAILURE(unpack(g));
  std::string printk = console_levels(g);
  const char *env = getenv("CVN_VM_ARM64_PAIRS");
  std::string pairs = env != nullptr && atoi(env) > 0 ? env : "11";
  g.phase("first screen, " + pairs + " pairs");
  vm::Output m = g.run(
      "mkdir -p /media/bench && mount -r /dev/sr1 /media/bench && timeout 1500 "
      "/media/bench/cvnfirstscreen " + pairs +
          " /root/corvane-tools-*-linux-aarch64/installer/cvnguestinstall >/root/first-screen;"
          " s=$?; cat /root/first-screen; umount /media/bench; (exit $s)",
      1800000);
  g.phase("checks");
  printf("%s\n", m.out.c_str());
  ASSERT_EQ(m.status, 0) << m.out;
  EXPECT_NE(m.out.find("pairs " + pairs + " of " + pairs), std::string::npos) << m.out;
  double ms = 0, wms = 0, ratio = 0;
  size_t at = m.out.find("first-screen installer ");
  ASSERT_NE(at, std::string::npos) << m.out;
  ASSERT_EQ(sscanf(m.out.c_str() + at, "first-screen installer %lf ms whiptail %lf ms ratio %lf", &ms,
                   &wms, &ratio),
            3)
      << m.out;
  char figures[96];
  snprintf(figures, sizeof figures, "%.1f ms vs %.1f ms, ratio %.2f", ms, wms, ratio);
  say("first screen on arm64: installer vs whiptail", ratio > 0, figures);
  // The installer is linked static and reads no shared library, whiptail
  // loads newt, S-Lang and the C library: a ratio far above one is a fault.
  EXPECT_LE(ratio, 2.0) << m.out;
  EXPECT_EQ(console_levels(g), printk);
  g.keep("/root/first-screen", "figures");
}

}  // namespace
