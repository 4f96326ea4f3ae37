// QEMU for one road, its two serial lines and its phases (machine.h).
#include "machine.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace vm {
namespace {

const char *kQemu = "/usr/bin/qemu-system-x86_64";
const char *kQemuImg = "/usr/bin/qemu-img";
const char *kSetpriv = "/usr/bin/setpriv";
const char *kSecureCode = "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd";
const char *kMsVars = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";
const char *kCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";
const char *kVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";
// The arm64 guest's QEMU and its firmware as two flash devices: the code
// read-only, a copy of the variables' store per run.
const char *kQemuArm64 = "/usr/bin/qemu-system-aarch64";
const char *kArmCode = "/usr/share/AAVMF/AAVMF_CODE.fd";
const char *kArmVars = "/usr/share/AAVMF/AAVMF_VARS.fd";
// root's prompt in any directory: "root@cvnguest:~# " (the arm64 guest's
// host name is cvnguest64).
const std::regex kPrompt("root@cvnguest(64)?:[^ ]*# ?");

std::string env_or(const char *name, const std::string &fallback) {
  const char *v = getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

std::string disk_dir() { return env_or("CVN_VM_DIR", CVN_VM_DEFAULT_DIR); }

// A release's disks, kernel and discs (tests/vm/disk.sh DIR RELEASE).
std::string release_dir(const std::string &release) { return disk_dir() + "/" + release; }

std::string base_disk(Firmware f, const std::string &disk, const std::string &release) {
  if (f == Firmware::Arm64) return disk_dir() + "/arm64.qcow2";
  if (!disk.empty()) return release_dir(release) + "/" + disk + ".qcow2";
  switch (f) {
    case Firmware::SecureBoot: return release_dir(release) + "/sb.qcow2";
    case Firmware::Uefi: return release_dir(release) + "/efi.qcow2";
    case Firmware::Arm64:
    case Firmware::Direct: break;
  }
  return release_dir(release) + "/plain.qcow2";
}

bool executable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }
bool readable(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

// A host command without a terminal; its status (output discarded).
int host(const std::vector<std::string> &argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char *> a;
    for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A QEMU left running by an earlier run of the same road (its test process
// killed before its parent-death signal could work): ended by the pid its
// pid file names, once its command line shows it is that run's QEMU.
void end_stale(const std::string &dir) {
  std::ifstream in(dir + "/qemu.pid");
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 1) return;
  std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
  std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
  if (line.find(dir + "/disk.qcow2") != std::string::npos) kill(pid, SIGKILL);
}

// The arm64 guest's needs: its QEMU and firmware, its disk (stamp arm64.ok)
// and the kernel and initrd beside it.
std::string unavailable_arm64() {
  for (const char *tool : {kQemuArm64, kQemuImg, kSetpriv})
    if (!executable(tool)) return std::string("no ") + tool + " (./dev vm-test-arm64 installs it)";
  for (const char *f : {kArmCode, kArmVars})
    if (!readable(f)) return std::string("no UEFI firmware ") + f + " (package qemu-efi-aarch64)";
  if (!readable(disk_dir() + "/arm64.ok") || !readable(disk_dir() + "/arm64.vmlinuz"))
    return "no arm64 base disk in " + disk_dir() + " (./dev vm-test-arm64 makes it)";
  return "";
}

// QEMU's command line for the arm64 guest (after setpriv's): "virt" with a
// Cortex-A72 under TCG (with the x86 guests' 128 MiB translation cache, for
// the same reason: see Machine::start), the firmware, the two lines, the disk on
// virtio and the discs in SCSI CD drives (/dev/sr0 the first).
std::vector<std::string> arm64_command(const std::string &dir,
                                       const std::vector<std::string> &discs) {
  std::vector<std::string> a = {
      kQemuArm64, "-machine", "virt", "-cpu", "cortex-a72", "-accel", "tcg,thread=multi,tb-size=128",
      "-smp", env_or("CVN_VM_SMP", "4"), "-m", env_or("CVN_VM_MEMORY", "1536"),
      "-nic", "none", "-display", "none", "-monitor", "none", "-no-user-config", "-nodefaults",
      "-pidfile", dir + "/qemu.pid",
      "-drive", std::string("if=pflash,format=raw,unit=0,readonly=on,file=") + kArmCode,
      "-drive", "if=pflash,format=raw,unit=1,file=" + dir + "/vars.fd",
      "-chardev", "stdio,id=user,signal=off", "-serial", "chardev:user",
      "-device", "virtio-serial-pci",
      "-chardev", "socket,id=obs,path=" + dir + "/obs.sock,server=on,wait=off",
      "-device", "virtconsole,chardev=obs",
      "-drive", "file=" + dir + "/disk.qcow2,if=virtio,format=qcow2",
      "-device", "virtio-scsi-pci,id=scsi",
      "-kernel", disk_dir() + "/arm64.vmlinuz", "-initrd", disk_dir() + "/arm64.initrd",
      "-append", "root=LABEL=cvnroot ro console=ttyAMA0,115200"};
  for (size_t i = 0; i < discs.size(); ++i) {
    std::string id = "cd" + std::to_string(i);
    a.insert(a.end(), {"-drive", "file=" + discs[i] + ",if=none,id=" + id + ",media=cdrom,readonly=on",
                       "-device", "scsi-cd,drive=" + id + ",bus=scsi.0,scsi-id=" + std::to_string(i)});
  }
  return a;
}

}  // namespace

int limit_ms(int ms) {
  cpu_set_t set;
  int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return cores < 8 ? 3 * ms : ms;
}

std::string unavailable(Firmware firmware, const std::string &disk, const std::string &release) {
  if (firmware == Firmware::Arm64) return unavailable_arm64();
  for (const char *tool : {kQemu, kQemuImg, kSetpriv})
    if (!executable(tool)) return std::string("no ") + tool + " (./dev vm-test installs it)";
  if (!readable(release_dir(release) + "/disks.ok"))
    return "no " + release + " base disks in " + release_dir(release) + " (./dev vm-test makes them)";
  if (!readable(base_disk(firmware, disk, release)))
    return "no base disk " + base_disk(firmware, disk, release);
  if (firmware == Firmware::SecureBoot)
    for (const char *f : {kSecureCode, kMsVars})
      if (!readable(f)) return std::string("no Secure Boot firmware ") + f + " (package ovmf)";
  if (firmware == Firmware::Uefi)
    for (const char *f : {kCode, kVars})
      if (!readable(f)) return std::string("no UEFI firmware ") + f + " (package ovmf)";
  if (firmware == Firmware::Direct && !readable(release_dir(release) + "/plain.vmlinuz"))
    return "no guest kernel in " + release_dir(release);
  return "";
}

Machine::Machine(const std::string &name, Firmware firmware, const std::vector<std::string> &discs,
                 const std::string &disk, const std::string &release)
    : name_(name), base_(base_disk(firmware, disk, release)), release_(release),
      firmware_(firmware), discs_(discs) {
  accel_ = env_or("CVN_VM_ACCEL", "tcg");
  if (firmware == Firmware::Arm64) accel_ = "tcg";  // no KVM for another machine
  dir_ = disk_dir() + "/runs/" + name;
  end_stale(dir_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_, ec);
  if (host({kQemuImg, "create", "-q", "-f", "qcow2", "-b", base_, "-F", "qcow2",
            dir_ + "/disk.qcow2"}) != 0)
    ADD_FAILURE() << "qemu-img could not make the overlay of " << base_;
  if (firmware != Firmware::Direct) {
    const char *vars = firmware == Firmware::SecureBoot ? kMsVars
                       : firmware == Firmware::Arm64    ? kArmVars
                                                        : kVars;
    fs::copy_file(vars, dir_ + "/vars.fd", fs::copy_options::overwrite_existing, ec);
    if (ec) ADD_FAILURE() << "cannot copy " << vars << ": " << ec.message();
  }
  printf("vm[%s]: %s%s, %s\n", name_.c_str(),
         firmware == Firmware::Arm64 ? "" : ("Debian " + release_ + ", ").c_str(),
         accel_ == "kvm" ? "KVM" : "TCG (QEMU's emulator, no KVM for this guest here)",
         firmware == Firmware::SecureBoot ? "OVMF Secure Boot firmware"
         : firmware == Firmware::Uefi     ? "OVMF firmware without Secure Boot, GRUB"
         : firmware == Firmware::Arm64    ? "qemu-system-aarch64 -M virt, UEFI firmware (AAVMF)"
                                          : "direct kernel boot");
  fflush(stdout);
}

Machine::~Machine() {
  phase("end");
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
  // Each road's phases, for ./dev vm-test's table.
  std::string report = disk_dir() + "/report";
  fs::create_directories(report, ec);
  std::ofstream out(report + "/" + name_ + ".phases");
  out << "accel " << accel_ << "\nresets " << resets_ << "\n";
  for (const auto &[what, secs] : phases_) out << secs << " " << what << "\n";
}

testing::AssertionResult Machine::start() {
  if (firmware_ == Firmware::Arm64) {
    term::Options o;
    o.exe = kSetpriv;
    o.argv = {"setpriv", "--pdeathsig", "KILL", "--"};
    for (const std::string &arg : arm64_command(dir_, discs_)) o.argv.push_back(arg);
    term_ = std::make_unique<term::Term>(o);
    qemu_ = term_->pid();
    if (qemu_ <= 0) return testing::AssertionFailure() << "QEMU did not start";
    return connectObserver(10000);
  }
  std::vector<std::string> a = {"setpriv", "--pdeathsig", "KILL", "--", kQemu};
  const std::string smp = env_or("CVN_VM_SMP", "4");
  if (accel_ == "kvm")
    a.insert(a.end(), {"-accel", "kvm", "-cpu", "host"});
  else
    // A translation cache of 128 MiB, not QEMU's 1 GiB: after a guest's
    // reset the whole stale cache of a big one (an install's compiles) made
    // the next boot two to seven times slower here; a small one is flushed
    // as it fills.
    a.insert(a.end(), {"-accel", "tcg,thread=multi,tb-size=128"});
  const std::string nic = sshPort_ > 0 ? "user,model=virtio-net-pci,restrict=on,hostfwd=tcp:127.0.0.1:" +
                                              std::to_string(sshPort_) + "-:22"
                                        : "none";
  a.insert(a.end(), {"-smp", smp, "-m", env_or("CVN_VM_MEMORY", "1536"), "-nic", nic,
                     "-display", "none", "-monitor", "none", "-no-user-config", "-nodefaults",
                     "-chardev", "stdio,id=user,signal=off", "-serial", "chardev:user",
                     "-chardev", "socket,id=obs,path=" + dir_ + "/obs.sock,server=on,wait=off",
                     "-serial", "chardev:obs", "-pidfile", dir_ + "/qemu.pid",
                     "-drive", "file=" + dir_ + "/disk.qcow2,if=virtio,format=qcow2"});
  if (firmware_ == Firmware::SecureBoot) {
    a.insert(a.end(), {"-machine", "q35,smm=on", "-global",
                       "driver=cfi.pflash01,property=secure,value=on", "-drive",
                       std::string("if=pflash,format=raw,unit=0,readonly=on,file=") + kSecureCode,
                       "-drive", "if=pflash,format=raw,unit=1,file=" + dir_ + "/vars.fd"});
  } else if (firmware_ == Firmware::Uefi) {
    a.insert(a.end(), {"-machine", "q35", "-drive",
                       std::string("if=pflash,format=raw,unit=0,readonly=on,file=") + kCode,
                       "-drive", "if=pflash,format=raw,unit=1,file=" + dir_ + "/vars.fd"});
  } else {
    a.insert(a.end(), {"-machine", "q35", "-kernel", release_dir(release_) + "/plain.vmlinuz",
                       "-initrd", release_dir(release_) + "/plain.initrd", "-append",
                       "root=LABEL=cvnroot ro console=ttyS0,115200"});
  }
  for (size_t i = 0; i < discs_.size(); ++i)
    a.push_back("-drive"), a.push_back("file=" + discs_[i] + ",media=cdrom,readonly=on,index=" +
                                       std::to_string(2 + i));
  term::Options o;
  o.exe = kSetpriv;
  o.argv = a;
  term_ = std::make_unique<term::Term>(o);
  qemu_ = term_->pid();
  if (qemu_ <= 0) return testing::AssertionFailure() << "QEMU did not start";
  return connectObserver(10000);
}

void Machine::stop() {
  if (obs_ >= 0) close(obs_);
  obs_ = -1;
  obsBuf_.clear();
  if (qemu_ > 0) kill(qemu_, SIGKILL);  // by its pid; the terminal reaps it
  term_.reset();
  qemu_ = -1;
}

testing::AssertionResult Machine::connectObserver(int timeout_ms) {
  std::string path = dir_ + "/obs.sock";
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      obs_ = fd;
      return testing::AssertionSuccess();
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return testing::AssertionFailure() << "no observer socket " << path;
}

bool Machine::readObserver(const std::string &until, int timeout_ms, std::string &got) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::regex re(until);
  for (;;) {
    std::smatch m;
    if (std::regex_search(obsBuf_, m, re)) {
      got = obsBuf_.substr(0, static_cast<size_t>(m.position(0) + m.length(0)));
      obsBuf_.erase(0, got.size());
      return true;
    }
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0 || obs_ < 0) return false;
    pollfd p = {obs_, POLLIN, 0};
    // The user's terminal is read on as well, so that QEMU never blocks on it.
    if (poll(&p, 1, std::min(left, 100)) > 0) {
      char buf[4096];
      ssize_t n = read(obs_, buf, sizeof buf);
      if (n > 0)
        for (ssize_t i = 0; i < n; ++i)
          if (buf[i] != '\r') obsBuf_ += buf[i];
      if (n == 0) return false;
    }
    if (term_) term_->contains("");
  }
}

testing::AssertionResult Machine::syncObserver(int timeout_ms) {
  // A shell without line editing, so that with echo off nothing of what is
  // typed comes back; the quotes keep the typed line from matching.
  std::string tag = "SYNC" + std::to_string(++syncs_);
  std::string line = "\nstty -echo; set +o emacs +o vi 2>/dev/null; PS1=''; PS2=''; "
                     "export SYSTEMD_PAGER=cat PAGER=cat SYSTEMD_COLORS=0; echo S''" +
                     tag.substr(1) + "\n";
  if (obs_ < 0 || write(obs_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return testing::AssertionFailure() << "cannot write to the observer's line";
  std::string got;
  if (!readObserver(tag + "\n", timeout_ms, got))
    return testing::AssertionFailure() << "the observer's shell did not answer";
  obsBuf_.clear();
  return testing::AssertionSuccess();
}

Output Machine::run(const std::string &command, int timeout_ms) {
  Output o;
  obsBuf_.clear();
  std::string line = "{ " + command + "\n} </dev/null 2>&1; printf '\\n@END%d@\\n' $?\n";
  if (obs_ < 0 || write(obs_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return o;
  std::string got;
  if (!readObserver("\n@END[0-9]+@\n", timeout_ms, got)) {
    o.out = obsBuf_;
    return o;
  }
  size_t at = got.rfind("\n@END");
  o.status = atoi(got.c_str() + at + 5);
  o.out = got.substr(0, at);
  return o;
}

std::string Machine::bootId() {
  Output o = run("cat /proc/sys/kernel/random/boot_id", 10000);
  return o.status == 0 ? o.out : "";
}

void Machine::type(const std::string &line) { term_->send(line + "\r"); }

testing::AssertionResult Machine::command(const std::string &line, int timeout_ms) {
  type(line);
  // The prompt that follows the line, not the one it was typed at: the
  // line's end stands above the cursor's row.
  std::string tail = line.substr(line.size() > 20 ? line.size() - 20 : 0);
  return term_->waitUntil(
      [&] {
        auto [r, c] = term_->cursor();
        std::string row = term_->row(r);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        if (!std::regex_match(row, kPrompt) || c != static_cast<int>(row.size()) + 1) return false;
        // (A long line wraps: the rows above, joined, hold it whole.)
        std::string above;
        for (int i = 0; i < r; ++i) above += term_->row(i);
        return above.find(tail) != std::string::npos;
      },
      "the prompt after \"" + line + "\"", timeout_ms);
}

testing::AssertionResult Machine::prompt(int timeout_ms) {
  return term_->waitUntil(
      [&] {
        auto [r, c] = term_->cursor();
        std::string row = term_->row(r);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        return std::regex_match(row, kPrompt) && c == static_cast<int>(row.size()) + 1;
      },
      "the root prompt at the cursor", timeout_ms);
}

testing::AssertionResult Machine::waitBoot(int timeout_ms, const std::string &oldBootId) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  auto left = [&] {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
  };
  for (;;) {
    if (left() <= 0) return testing::AssertionFailure() << "no new boot's observer in time";
    if (kill(qemu_, 0) != 0) return testing::AssertionFailure() << "QEMU ended";
    // The emulator's stall (a virtual CPU that stops answering the others'
    // calls) shows on the console as the kernel's lockup or stall report,
    // whose call trace stays on the screen: no boot comes after it, so the
    // wait ends there. (A trace of anything else in a boot is no better.)
    for (const char *stall : {"BUG: soft lockup", "self-detected stall", "detected stalls on CPUs",
                              "Call Trace:"})
      if (term_->contains(stall))
        return testing::AssertionFailure() << "the guest's kernel stalled (\"" << stall << "\")";
    // A shutdown that waits for a unit to stop says so on the console, the
    // unit in the line ("A stop job is running for DESCRIPTION (3s / 1min
    // 30s)", or systemd 257's "Job UNIT/stop running (3s / 1min 30s)"); it
    // is noted once, for the road to check.
    static const std::regex kStopWait("(A stop job is running for .*|Job [^ ]+/stop running) \\(");
    for (int r = 0; r < term_->rows(); ++r) {
      std::string row = term_->row(r);
      std::smatch found;
      if (!std::regex_search(row, found, kStopWait)) continue;
      std::string unit = found[1];
      if (stopWaits_.find(unit) == std::string::npos) {
        stopWaits_ += unit + "\n";
        printf("vm[%s]: the shutdown waits: %s\n", name_.c_str(), unit.c_str());
        fflush(stdout);
      }
    }
    if (syncObserver(std::min(left(), 4000))) {
      std::string id = bootId();
      if (!id.empty() && id != oldBootId) break;
      // The old system still answers while it shuts down.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  }
  if (left() <= 0) return testing::AssertionFailure() << "no prompt in time";
  // Kernel messages may come after the prompt (modules that udev loads
  // late): the user presses Enter for a fresh one.
  testing::AssertionResult up = prompt(std::min(left(), 30000));
  if (!up) {
    term_->send("\r");
    up = prompt(std::max(left(), 1000));
  }
  if (up) {
    // Where the boot's time went (firmware, loader, kernel, user space), as
    // systemd counted it: a slow boot shows which part was slow.
    Output t = run("systemd-analyze time 2>&1 | head -n 1", 30000);
    while (!t.out.empty() && (t.out.back() == '\n' || t.out.back() == ' ')) t.out.pop_back();
    printf("vm[%s]: %s\n", name_.c_str(), t.out.c_str());
    fflush(stdout);
  }
  return up;
}

testing::AssertionResult Machine::boot(int timeout_ms) {
  testing::AssertionResult started = start();
  if (!started) return started;
  testing::AssertionResult up = waitBoot(timeout_ms, "");
  if (up) return up;
  printf("vm[%s]: the boot did not come in %d s (%s); the one reset\n%s\n", name_.c_str(),
         timeout_ms / 1000, up.message(), term_->dump().c_str());
  fflush(stdout);
  stop();
  ++resets_;
  if (!(started = start())) return started;
  return waitBoot(timeout_ms, "");
}

testing::AssertionResult Machine::rebooted(const std::string &oldBootId, int timeout_ms) {
  testing::AssertionResult up = waitBoot(timeout_ms, oldBootId);
  if (up || resets_ > 0) return up;
  printf("vm[%s]: the reboot did not come in %d s (%s); the one reset\n%s\n", name_.c_str(),
         timeout_ms / 1000, up.message(), term_->dump().c_str());
  fflush(stdout);
  stop();
  ++resets_;
  testing::AssertionResult started = start();
  if (!started) return started;
  return waitBoot(timeout_ms, oldBootId);
}

void Machine::keep(const std::string &path, const std::string &as) {
  Output o = run("cat " + path, 60000);
  std::string report = disk_dir() + "/report";
  std::error_code ec;
  fs::create_directories(report, ec);
  std::ofstream(report + "/" + name_ + "." + as) << o.out;
}

void Machine::phase(const std::string &what) {
  auto now = Clock::now();
  double took = std::chrono::duration<double>(now - phaseStart_).count();
  double total = std::chrono::duration<double>(now - start_).count();
  if (!phase_.empty()) {
    phases_.emplace_back(phase_, took);
    printf("vm[%s]: %7.1f s  %-40s %6.1f s\n", name_.c_str(), total, phase_.c_str(), took);
  }
  fflush(stdout);
  phase_ = what;
  phaseStart_ = now;
}

double Machine::seconds(const std::string &what) const {
  for (const auto &[p, s] : phases_)
    if (p == what) return s;
  return -1;
}

}  // namespace vm

namespace vm {

testing::AssertionResult Machine::powerOff(int timeout_ms) {
  if (!term_) return testing::AssertionFailure() << "no guest running";
  // The job itself, through systemd's own socket: `poweroff` asks logind
  // over D-Bus first, which a guest without D-Bus does not run. The
  // observer's shell may be stopped before it answers (no status: -1).
  Output o = run("systemctl --no-block start --job-mode=replace-irreversibly poweroff.target",
                 30000);
  if (o.status > 0) return testing::AssertionFailure() << "systemctl poweroff: " << o.out;
  term::Exit e = term_->waitExit(timeout_ms);
  if (!e.ended) return testing::AssertionFailure() << "QEMU did not end in time\n" << term_->dump();
  qemu_ = -1;  // reaped: its pid is no longer QEMU's to kill
  stop();
  return testing::AssertionSuccess();
}

}  // namespace vm
