// QEMU's arm64 "virt" machine for one road, its two lines and its phases
// (guest.h).
#include "guest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace vm64 {
namespace {

const char *kQemu = "/usr/bin/qemu-system-aarch64";
const char *kQemuImg = "/usr/bin/qemu-img";
const char *kSetpriv = "/usr/bin/setpriv";
// qemu-efi-aarch64's firmware as two flash devices: the code read-only,
// a copy of the variables' store per run.
const char *kCode = "/usr/share/AAVMF/AAVMF_CODE.fd";
const char *kVars = "/usr/share/AAVMF/AAVMF_VARS.fd";
// Held without the blank that follows it on the screen, because prompt() trims the row's trailing
// blanks before comparing.
const std::string kPrompt = "root@cvnguest64:~#";

// A variable set to the empty string counts as unset and gives the fallback.
std::string env_or(const char *name, const std::string &fallback) {
  const char *v = getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

std::string disk_dir() { return env_or("CVN_VM_ARM64_DIR", CVN_VM_ARM64_DEFAULT_DIR); }

bool readable(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

// Runs argv[0] by its path, with no shell and no PATH search, and discards its output. The result
// is the exit status, 127 if the exec failed, 128 plus the signal if one ended it (137 for
// SIGKILL), or -1 if the fork or the wait failed.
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
    // _exit and not exit: the child must not run the test program's exit handlers or flush its
    // copy of the stdio buffers.
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A QEMU left by an earlier run of the same road whose test process was
// killed before the parent-death signal could act: ended by the pid its pid
// file names, once its command line shows it is that run's.
void end_stale(const std::string &dir) {
  std::ifstream in(dir + "/qemu.pid");
  pid_t pid = 0;
  // A missing or empty pid file ends here. Zero and negative numbers must not reach kill(), which
  // would take them for process groups.
  if (!(in >> pid) || pid <= 1) return;
  std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
  std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
  // The pid may have been reused by another process since, so the overlay's path has to stand in
  // the command line before the kill.
  if (line.find(dir + "/disk.qcow2") != std::string::npos) kill(pid, SIGKILL);
}

// Zero or negative once the deadline is reached; callers test for <= 0 before they use the value
// as a timeout.
int ms_left(std::chrono::steady_clock::time_point deadline) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count());
}

}  // namespace

std::string disc() { return env_or("CVN_VM_ARM64_ISO", ""); }
// unavailable() does not ask for this disc, so a road that needs it has to test for the empty
// string itself.
std::string benchDisc() { return env_or("CVN_VM_ARM64_BENCH_ISO", ""); }

// Gives the first thing found lacking as a reason to print, or the empty string when the roads can
// run.
std::string unavailable() {
  for (const char *tool : {kQemu, kQemuImg, kSetpriv})
    if (access(tool, X_OK) != 0) return std::string("no ") + tool + " (./dev vm-test-arm64 installs it)";
  for (const char *f : {kCode, kVars})
    if (!readable(f)) return std::string("no UEFI firmware ") + f + " (package qemu-efi-aarch64)";
  if (!readable(disk_dir() + "/arm64.ok"))
    return "no arm64 base disk in " + disk_dir() + " (./dev vm-test-arm64 makes it)";
  if (disc().empty()) return "no aarch64 tools disc (CVN_VM_ARM64_ISO)";
  return "";
}

Guest::Guest(const std::string &name, const std::vector<std::string> &discs)
    : name_(name), discs_(discs) {
  dir_ = disk_dir() + "/runs/" + name;
  // Before the directory is removed: the pid file that names the old QEMU lies in it.
  end_stale(dir_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_, ec);
  // The overlay takes the guest's writes, so arm64.qcow2 stays unchanged and serves as the base
  // for the next run.
  if (host({kQemuImg, "create", "-q", "-f", "qcow2", "-b", disk_dir() + "/arm64.qcow2", "-F",
            "qcow2", dir_ + "/disk.qcow2"}) != 0)
    ADD_FAILURE() << "qemu-img could not make the overlay of " << disk_dir() << "/arm64.qcow2";
  fs::copy_file(kVars, dir_ + "/vars.fd", fs::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "cannot copy " << kVars << ": " << ec.message();
  printf("vm-arm64[%s]: qemu-system-aarch64 -M virt, TCG (QEMU's emulator), UEFI firmware\n",
         name_.c_str());
  fflush(stdout);
}

Guest::~Guest() {
  // Closes the phase still running, so that its time is printed too.
  phase("end");
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Starts QEMU on the run's overlay and variable store, which stop() leaves in place, so a second
// start() boots the same disk again. QEMU's stdio is the guest's serial port, the user's line; the
// virtio console behind obs.sock is the observer's. With signal=off a Ctrl-C typed on the user's
// line goes to the guest and does not end QEMU.
testing::AssertionResult Guest::start() {
  std::vector<std::string> a = {
      "setpriv", "--pdeathsig", "KILL", "--", kQemu,
      "-machine", "virt", "-cpu", env_or("CVN_VM_ARM64_CPU", "cortex-a72"),
      "-accel", "tcg,thread=multi", "-smp", env_or("CVN_VM_SMP", "4"),
      "-m", env_or("CVN_VM_MEMORY", "1536"), "-nic", "none", "-display", "none",
      "-monitor", "none", "-no-user-config", "-nodefaults", "-pidfile", dir_ + "/qemu.pid",
      "-drive", std::string("if=pflash,format=raw,unit=0,readonly=on,file=") + kCode,
      "-drive", "if=pflash,format=raw,unit=1,file=" + dir_ + "/vars.fd",
      "-chardev", "stdio,id=user,signal=off", "-serial", "chardev:user",
      "-device", "virtio-serial-pci",
      "-chardev", "socket,id=obs,path=" + dir_ + "/obs.sock,server=on,wait=off",
      "-device", "virtconsole,chardev=obs",
      "-drive", "file=" + dir_ + "/disk.qcow2,if=virtio,format=qcow2",
      "-device", "virtio-scsi-pci,id=scsi",
      "-kernel", disk_dir() + "/arm64.vmlinuz", "-initrd", disk_dir() + "/arm64.initrd",
      "-append", "root=LABEL=cvnroot ro console=ttyAMA0,115200"};
  for (size_t i = 0; i < discs_.size(); ++i) {
    // The first disc becomes drive cd0 at SCSI id 0, the second cd1 at id 1, so the order of
    // discs_ fixes their addresses in the guest.
    std::string id = "cd" + std::to_string(i);
    a.insert(a.end(), {"-drive", "file=" + discs_[i] + ",if=none,id=" + id + ",media=cdrom,readonly=on",
                       "-device", "scsi-cd,drive=" + id + ",bus=scsi.0,scsi-id=" + std::to_string(i)});
  }
  term::Options o;
  o.exe = kSetpriv;
  o.argv = a;
  term_ = std::make_unique<term::Term>(o);
  qemu_ = term_->pid();
  if (qemu_ <= 0) return testing::AssertionFailure() << "QEMU did not start";
  return connectObserver(10000);
}

void Guest::stop() {
  if (obs_ >= 0) close(obs_);
  obs_ = -1;
  // Text of the ended boot must not answer a question put to the next one.
  obsBuf_.clear();
  // setpriv has become QEMU (it execs it): the terminal's child is QEMU.
  if (qemu_ > 0) kill(qemu_, SIGKILL);
  term_.reset();
  qemu_ = -1;
}

// Tries again every 100 ms, with a new socket each time, because QEMU creates obs.sock some time
// after its process has started.
testing::AssertionResult Guest::connectObserver(int timeout_ms) {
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

// Gives the text up to and including the first match and keeps what follows it in obsBuf_. On
// failure the unmatched text stays there too, where run() picks it up.
bool Guest::readObserver(const std::string &endRegex, int timeout_ms, std::string &got) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::regex re(endRegex);
  for (;;) {
    std::smatch m;
    // Searched before the clock is looked at, so an answer already received counts even with no
    // time left.
    if (std::regex_search(obsBuf_, m, re)) {
      got = obsBuf_.substr(0, static_cast<size_t>(m.position(0) + m.length(0)));
      obsBuf_.erase(0, got.size());
      return true;
    }
    int left = ms_left(deadline);
    if (left <= 0 || obs_ < 0) return false;
    pollfd p = {obs_, POLLIN, 0};
    // Waits at most 100 ms at a time, so that the terminal below is drained even while the
    // observer is silent.
    if (poll(&p, 1, std::min(left, 100)) > 0) {
      char buf[4096];
      ssize_t n = read(obs_, buf, sizeof buf);
      if (n == 0) return false;
      // The guest's tty sends \r\n for a newline; without the \r the patterns can be written with
      // a plain \n.
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != '\r') obsBuf_ += buf[i];
    }
    // The user's terminal is drained too, so that QEMU never blocks on it.
    if (term_) term_->contains("");
  }
}

testing::AssertionResult Guest::syncObserver(int timeout_ms) {
  // No echo and no prompt: what comes back is the commands' output only.
  // The quotes keep the typed line, should it echo, from matching.
  std::string tag = "SYNC" + std::to_string(++syncs_);
  // For SYNC3 the line typed holds S''YNC3 and the shell prints SYNC3. The number rises with each
  // call, so a late answer to an earlier one does not match. The newline in front ends any
  // half-typed line.
  std::string line = "\nstty -echo; PS1=''; PS2=''; echo S''" + tag.substr(1) + "\n";
  if (obs_ < 0 || write(obs_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return testing::AssertionFailure() << "cannot write to the observer's line";
  std::string got;
  if (!readObserver(tag + "\n", timeout_ms, got))
    return testing::AssertionFailure() << "the observer's shell did not answer";
  obsBuf_.clear();
  return testing::AssertionSuccess();
}

Output Guest::run(const std::string &command, int timeout_ms) {
  Output o;
  obsBuf_.clear();
  // The closing brace has its own line, so a comment at the end of the command cannot swallow it.
  // Input from /dev/null keeps the command from eating lines meant for the shell. The braces start
  // no subshell: a cd or a variable lasts into the next run().
  std::string line = "{ " + command + "\n} </dev/null 2>&1; printf '\\n@END%d@\\n' $?\n";
  if (obs_ < 0 || write(obs_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return o;
  std::string got;
  if (!readObserver("\n@END[0-9]+@\n", timeout_ms, got)) {
    // On a timeout the output so far is handed back, and status keeps the value Output starts
    // with.
    o.out = obsBuf_;
    return o;
  }
  // "echo hi" gives "hi\n\n@END0@\n": out becomes "hi\n", and the status is read 5 characters on,
  // behind "\n@END". The newline printed before the marker is not part of out, so output without a
  // final newline comes back unaltered.
  size_t at = got.rfind("\n@END");
  o.status = atoi(got.c_str() + at + 5);
  o.out = got.substr(0, at);
  return o;
}

// The kernel draws a new id at each boot, which is how waitBoot() tells the new system from the
// old. Empty if the command failed or timed out.
std::string Guest::bootId() {
  Output o = run("cat /proc/sys/kernel/random/boot_id", 20000);
  return o.status == 0 ? o.out : "";
}

// Ends the line with \r, as the Enter key does, and does not wait for any effect.
void Guest::type(const std::string &line) { term_->send(line + "\r"); }

testing::AssertionResult Guest::prompt(int timeout_ms) {
  return term_->waitUntil(
      [&] {
        auto [r, c] = term_->cursor();
        std::string row = term_->row(r);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        // The prompt has 18 characters and a blank after it, so the cursor must be in column 19,
        // counted from 0. A prompt with something typed behind it, or one further up the screen,
        // does not count.
        return row == kPrompt && c == static_cast<int>(kPrompt.size()) + 1;
      },
      "the root prompt at the cursor", timeout_ms);
}

// Waits first for an observer's shell whose boot id differs from oldBootId, then for the prompt on
// the user's line. An empty oldBootId accepts any boot.
testing::AssertionResult Guest::waitBoot(int timeout_ms, const std::string &oldBootId) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (ms_left(deadline) <= 0) return testing::AssertionFailure() << "no new boot's observer in time";
    if (kill(qemu_, 0) != 0) return testing::AssertionFailure() << "QEMU ended";
    // Capped at 4 s a try: a line written before the shell is up may be lost, so it has to be sent
    // again.
    if (syncObserver(std::min(ms_left(deadline), 4000))) {
      std::string id = bootId();
      if (!id.empty() && id != oldBootId) break;
      // The old system still answers while it shuts down.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  }
  // The user's line: a fresh line makes agetty's autologin shell show its
  // prompt at the cursor, whatever the firmware and the kernel left there.
  int left = ms_left(deadline);
  if (left <= 0) return testing::AssertionFailure() << "no prompt in time";
  if (prompt(std::min(left, 30000))) return testing::AssertionSuccess();
  term_->send("\r");
  // At least one second, even past the deadline, for the shell to answer the key just sent.
  return prompt(std::max(ms_left(deadline), 1000));
}

// The second attempt gets the full timeout again, so a failing boot can take about twice
// timeout_ms. Its reset is counted in resets_, which leaves none for rebooted().
testing::AssertionResult Guest::boot(int timeout_ms) {
  testing::AssertionResult started = start();
  if (!started) return started;
  testing::AssertionResult up = waitBoot(timeout_ms, "");
  if (up) return up;
  printf("vm-arm64[%s]: the boot did not come in %d s (%s); the one reset\n%s\n", name_.c_str(),
         timeout_ms / 1000, up.message(), term_->dump().c_str());
  stop();
  ++resets_;
  if (!(started = start())) return started;
  return waitBoot(timeout_ms, "");
}

// The caller reads oldBootId with bootId() before it asks for the reboot. It still fits after the
// reset, since that boot has a new id as well.
testing::AssertionResult Guest::rebooted(const std::string &oldBootId, int timeout_ms) {
  testing::AssertionResult up = waitBoot(timeout_ms, oldBootId);
  if (up || resets_ > 0) return up;
  printf("vm-arm64[%s]: the reboot did not come in %d s (%s); the one reset\n%s\n",
         name_.c_str(), timeout_ms / 1000, up.message(), term_->dump().c_str());
  stop();
  ++resets_;
  testing::AssertionResult started = start();
  if (!started) return started;
  return waitBoot(timeout_ms, oldBootId);
}

// Ends the running phase and begins the next. With phase("install") at 40 s and phase("end") at
// 100 s, the second call records "install" with 60 s and prints it beside the total of 100 s.
// While phase_ is empty there is nothing to record.
void Guest::phase(const std::string &what) {
  auto now = Clock::now();
  double took = std::chrono::duration<double>(now - phaseStart_).count();
  double total = std::chrono::duration<double>(now - start_).count();
  if (!phase_.empty()) {
    phases_.emplace_back(phase_, took);
    printf("vm-arm64[%s]: %7.1f s  %-40s %6.1f s\n", name_.c_str(), total, phase_.c_str(), took);
  }
  fflush(stdout);
  phase_ = what;
  phaseStart_ = now;
}

}  // namespace vm64
