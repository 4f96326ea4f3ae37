// A virtual machine for one road: QEMU booting a throw-away overlay of a
// cached base disk of a Debian release (tests/vm/disk.sh, a directory of
// disks per release), with no network device, the tools
// package on a disc in its CD drive, and two serial lines. The first is the
// user's terminal: QEMU's standard input and output on the suite's own
// terminal emulator (term.h), so that a road reads the guest's screen as a
// user sees it and types on it. The second is the observer's: a root shell
// on a socket through which a road reads the guest's state (files, lsmod,
// the journal) without touching the user's screen.
//
// Every wait has a timeout. QEMU is started with a pid file and dies with
// the test process (parent-death signal); the destructor kills it by its pid
// and removes the run's directory (the overlay, the firmware's variables,
// the sockets), so nothing of a run outlives it but the cached base.
#ifndef CVN_VM_MACHINE_H
#define CVN_VM_MACHINE_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "term.h"

namespace vm {

enum class Firmware {
  Direct,      // the guest's own kernel and initrd loaded by QEMU (plain.qcow2)
  SecureBoot,  // OVMF's Secure Boot firmware with Microsoft's keys (sb.qcow2)
  Uefi,        // OVMF without Secure Boot, GRUB booting the disk's newest
               // kernel (efi.qcow2, or sb.qcow2 for a guest with dkms)
  Arm64,       // an arm64 guest: qemu-system-aarch64's "virt" machine, always
               // under the emulator, with qemu-efi-aarch64's UEFI firmware
               // booting the guest's own kernel and initrd (arm64.qcow2 of
               // tests/vm/disk_arm64.sh); the user's line is the PL011
               // serial line (ttyAMA0), the observer's a virtio console (hvc0)
};

// The release of a road's guest unless the road names another: Debian 13.
// The disks of a release are in the disks' directory's RELEASE/.
inline const std::string kDefaultRelease = "trixie";

// A wait's limit for this machine: the emulator is several times slower
// where few cores run its virtual CPUs (fewer than 8 here: three times).
int limit_ms(int ms);

// Why the roads cannot run on this machine ("" when they can): no QEMU, no
// base disks, no firmware.
// disk: the base disk's name in the disks' directory ("" the firmware's
// own: plain, sb for Secure Boot, efi for Uefi; "bare" the plain system
// without gcc and make), of the Debian release (bookworm, trixie).
std::string unavailable(Firmware firmware, const std::string &disk = "",
                        const std::string &release = kDefaultRelease);

// The command and its output on the observer's line.
struct Output {
  int status = -1;  // -1: no answer in time
  std::string out;
};

class Machine {
 public:
  // name: the road's, for its run directory and its phase lines. discs: the
  // ISO images in the CD drives, the tools package's first. release: the
  // guest's Debian release (the arm64 guest has a disk of its own).
  Machine(const std::string &name, Firmware firmware, const std::vector<std::string> &discs,
          const std::string &disk = "", const std::string &release = kDefaultRelease);
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Starts QEMU and waits for the root prompt on the user's terminal and
  // the observer's shell; a boot that does not come in time (an emulator
  // stall) is cut and started again once, counted in resets().
  testing::AssertionResult boot(int timeout_ms);
  // After the guest itself rebooted (the installer's Reboot): waits for a
  // boot whose id is not oldBootId, its observer and its prompt, with the
  // same one reset (unless the boot used it). Every boot's observer login
  // is answered (synced) before the road goes on, so that no serial getty
  // stands idle until the next shutdown, where Debian 13's systemd can
  // wait 90 s to stop one.
  // The stop jobs that a shutdown waited for, as systemd's console line
  // named them ("A stop job is running for …", or systemd 257's "Job
  // UNIT/stop running …"), one a line; "" for none.
  const std::string &stopWaits() const { return stopWaits_; }
  testing::AssertionResult rebooted(const std::string &oldBootId, int timeout_ms);

  term::Term &screen() { return *term_; }
  // Types a command line on the user's terminal.
  void type(const std::string &line);
  // Types a command line and waits for the prompt after it.
  testing::AssertionResult command(const std::string &line, int timeout_ms);
  // Waits for the shell's prompt at the cursor on the user's terminal.
  testing::AssertionResult prompt(int timeout_ms);

  // Runs a shell command on the observer's line (a root shell of the guest).
  Output run(const std::string &command, int timeout_ms = 120000);
  std::string bootId();

  // A phase of the road begins: prints the time since the start and the
  // time the previous phase took.
  void phase(const std::string &what);
  double seconds(const std::string &phase) const;  // how long a phase took (-1 unknown)
  // Keeps a file of the guest (the installer's log) beside the road's phases
  // in the report directory, for the profile of the install's own time.
  void keep(const std::string &path, const std::string &as);
  // Powers the guest off from the observer's line and waits for QEMU to
  // end; the overlay stays, for the next boot() of the same disk.
  testing::AssertionResult powerOff(int timeout_ms);
  // The discs in the CD drives from the next boot() on.
  void insert(const std::vector<std::string> &discs) { discs_ = discs; }
  int resets() const { return resets_; }
  const std::string &accel() const { return accel_; }
  // Before boot(): a network device on QEMU's user network, restricted to
  // the one forward of 127.0.0.1:PORT on the host to the guest's port 22
  // (the guest reaches nothing else); without it, no network device.
  void forward_ssh(int port) { sshPort_ = port; }

 private:
  testing::AssertionResult start();
  void stop();
  testing::AssertionResult connectObserver(int timeout_ms);
  testing::AssertionResult syncObserver(int timeout_ms);
  testing::AssertionResult waitBoot(int timeout_ms, const std::string &oldBootId);
  bool readObserver(const std::string &until, int timeout_ms, std::string &got);

  std::string name_, dir_, accel_, base_, release_;
  Firmware firmware_;
  std::vector<std::string> discs_;
  std::unique_ptr<term::Term> term_;
  pid_t qemu_ = -1;
  int obs_ = -1;
  std::string obsBuf_;
  int syncs_ = 0;
  int resets_ = 0;
  std::string stopWaits_;
  int sshPort_ = 0;
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_ = Clock::now(), phaseStart_ = Clock::now();
  std::string phase_;
  std::vector<std::pair<std::string, double>> phases_;
};

}  // namespace vm

#endif
