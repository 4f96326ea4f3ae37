// The arm64 guest of one road: qemu-system-aarch64's "virt" machine under
// TCG with the UEFI firmware of qemu-efi-aarch64, booting a throw-away
// overlay of the cached base disk (tests/vm/disk_arm64.sh) with the guest's
// own kernel and initrd, which QEMU hands to the firmware. No network
// device; the tools package on a disc in a SCSI CD drive. Two lines into
// the guest: the PL011 serial line (ttyAMA0) is the user's terminal, QEMU's
// standard input and output on the suite's terminal emulator (term.h), so
// that a road reads the screen as a user sees it and types on it; a virtio
// console (hvc0) on a socket is the observer's root shell, through which a
// road reads the guest's state without touching the user's screen.
//
// Every wait has a timeout. QEMU dies with the test process (parent-death
// signal, through setpriv); the destructor kills it by its pid and removes
// the run's directory (overlay, firmware variables, socket).
#ifndef CVN_VM_ARM64_GUEST_H
#define CVN_VM_ARM64_GUEST_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "term.h"

namespace vm64 {

// Why the arm64 roads cannot run here ("" when they can): no QEMU for
// aarch64, no firmware, no base disk, no tools disc.
std::string unavailable();

// The tools disc made for the roads (CVN_VM_ARM64_ISO) and the disc with
// the first-screen measure built for the guest (CVN_VM_ARM64_BENCH_ISO).
std::string disc();
std::string benchDisc();

struct Output {
  int status = -1;  // -1: no answer in time
  std::string out;
};

class Guest {
 public:
  // discs: the ISO images in the SCSI CD drives (/dev/sr0 the first).
  Guest(const std::string &name, const std::vector<std::string> &discs);
  ~Guest();
  Guest(const Guest &) = delete;
  Guest &operator=(const Guest &) = delete;

  // Starts QEMU and waits for the observer's shell and the root prompt on
  // the user's terminal. A boot that does not come in time (an emulator
  // stall) is cut and started again once, counted in resets().
  testing::AssertionResult boot(int timeout_ms);
  // After the guest rebooted itself: waits for a boot whose id is not
  // oldBootId, with the same one reset (unless the boot used it).
  testing::AssertionResult rebooted(const std::string &oldBootId, int timeout_ms);

  term::Term &screen() { return *term_; }
  void type(const std::string &line);  // a command line on the user's terminal
  testing::AssertionResult prompt(int timeout_ms);

  // A shell command on the observer's line (root's shell in the guest).
  Output run(const std::string &command, int timeout_ms = 120000);
  std::string bootId();

  // A phase of the road begins: prints the time since the start and the
  // time the previous one took.
  void phase(const std::string &what);
  const std::vector<std::pair<std::string, double>> &phases() const { return phases_; }
  int resets() const { return resets_; }

 private:
  testing::AssertionResult start();
  void stop();
  testing::AssertionResult waitBoot(int timeout_ms, const std::string &oldBootId);
  testing::AssertionResult connectObserver(int timeout_ms);
  testing::AssertionResult syncObserver(int timeout_ms);
  bool readObserver(const std::string &endRegex, int timeout_ms, std::string &got);

  using Clock = std::chrono::steady_clock;
  std::string name_, dir_;
  std::vector<std::string> discs_;
  std::unique_ptr<term::Term> term_;
  pid_t qemu_ = -1;
  int obs_ = -1;
  std::string obsBuf_;
  int syncs_ = 0, resets_ = 0;
  Clock::time_point start_ = Clock::now(), phaseStart_ = Clock::now();
  std::string phase_;
  std::vector<std::pair<std::string, double>> phases_;
};

}  // namespace vm64

#endif
