// A guest root of one road: its overlay, mounts and stand-ins, and commands
// run chrooted in it.
#include "guest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "logrecords.h"

namespace fs = std::filesystem;

namespace {

// Given as a full path because execve searches no PATH.
const char *kChroot = "/usr/sbin/chroot";

// An empty value counts as unset. The failure is recorded but does not stop the test, so a caller
// has to check for the "" it gets back, as the Guest constructor does.
std::string env_or_fail(const char *name) {
  const char *v = getenv(name);
  if (v == nullptr || *v == '\0') {
    ADD_FAILURE() << name << " is not set: run the system tests through ./dev system-test";
    return "";
  }
  return v;
}

// A file that cannot be opened gives "", the same as an empty one.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Follows the shell's convention: exit 3 gives 3, and an end by SIGKILL (9) gives 137.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The plain environment of a root shell, as after "su -" on a guest.
std::vector<std::string> root_env() {
  return {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root",
          "LANG=C.UTF-8", "TZ=UTC"};
}

// Builds the null-terminated array that execve takes. The pointers lead into this object's own
// strings, so the strings must not change afterwards and the object must outlive the execve call.
struct CArgs {
  std::vector<std::string> strings;
  std::vector<char *> ptrs;
  explicit CArgs(std::vector<std::string> s) : strings(std::move(s)) {
    for (std::string &x : strings) ptrs.push_back(x.data());
    ptrs.push_back(nullptr);
  }
  char **get() { return ptrs.data(); }
};

// Names the scratch directory after the running test. Parameterized tests have slashes in their
// names, which would otherwise make nested directories.
std::string test_name() {
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info == nullptr ? "guest"
                                     : std::string(info->test_suite_name()) + "." + info->name();
  for (char &c : name)
    if (c == '/') c = '_';
  return name;
}

}  // namespace

const char *Guest::kStart = "cd /root/corvane-tools-*/ && ./installer/cvnguestinstall";

std::string roots_dir() { return env_or_fail("CVN_SYSTEM_ROOTS"); }
std::string tarball() { return env_or_fail("CVN_SYSTEM_TARBALL"); }

bool Guest::mount(const std::string &source, const std::string &target, const char *type,
                  unsigned long flags, const std::string &data) {
  // An empty data string is passed as a null pointer, meaning no options.
  if (::mount(source.c_str(), target.c_str(), type, flags,
              data.empty() ? nullptr : data.c_str()) != 0) {
    ADD_FAILURE() << "mount " << source << " on " << target << ": " << strerror(errno);
    return false;
  }
  // A remount alters a mount that is already in the list; recording it again would make the
  // destructor unmount the target twice.
  if ((flags & MS_REMOUNT) == 0) mounts_.push_back(target);
  return true;
}

// Each early return leaves ready_ false, so a test has to check ready() first. The destructor
// still runs and undoes whatever was mounted by then. Two guests alive in one test need different
// names, since the second would otherwise delete the first one's directory.
Guest::Guest(const std::vector<std::string> &layers, bool withPackage, const std::string &name) {
  std::string roots = roots_dir(), package = tarball();
  if (roots.empty() || package.empty()) return;
  dir = std::string(CVN_SYSTEM_RUNS_DIR) + "/" + test_name() + (name.empty() ? "" : "." + name);
  root = dir + "/root";
  fs::remove_all(dir);
  for (const char *d : {"upper", "work", "root"}) fs::create_directories(dir + "/" + d);
  std::string lower;
  for (const std::string &l : layers) {
    if (!fs::exists(roots + "/" + l + ".ok")) {
      ADD_FAILURE() << "the root layer " << l << " is not ready (tests/system/roots.sh)";
      return;
    }
    // Overlayfs takes its lower directories topmost first, the order in which the layers are
    // given: {"a", "b"} becomes "<roots>/a:<roots>/b".
    lower += (lower.empty() ? "" : ":") + roots + "/" + l;
  }
  if (!mount("overlay", root, "overlay", 0,
             "lowerdir=" + lower + ",upperdir=" + dir + "/upper,workdir=" + dir + "/work"))
    return;
  // The mount points are the root's own directories, never links that could
  // lead a mount out of it.
  for (const char *d : {"/proc", "/sys", "/dev/pts"}) {
    struct stat st;
    // lstat does not follow a link, so even a link to a directory fails this test.
    if (lstat((root + d).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      ADD_FAILURE() << "the root's " << d << " is not a directory";
      return;
    }
  }
  // This must exist before the mounts below, as it is the source of a bind.
  write_file(dir + "/printk", "7 4 1 7\n");
  // The order matters. /proc/sys is first bound onto itself to become a mount of its own, so that
  // the remount makes only it read-only and not all of /proc. The printk file is bound after that,
  // as a separate mount which stays writable.
  if (!mount("proc", root + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC) ||
      !mount(root + "/proc/sys", root + "/proc/sys", nullptr, MS_BIND | MS_REC) ||
      !mount("", root + "/proc/sys", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY) ||
      !mount(dir + "/printk", root + "/proc/sys/kernel/printk", nullptr, MS_BIND) ||
      !mount("sysfs", root + "/sys", "sysfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC) ||
      !mount("/dev/pts", root + "/dev/pts", nullptr, MS_BIND))
    return;

  Result r = sh(
      "cat > /sbin/reboot && chmod 755 /sbin/reboot && : > /root/reboot-calls",
      "#!/bin/sh\n# The system tests' stand-in: records the call, reboots nothing.\n"
      "echo \"reboot $*\" >> /root/reboot-calls\n");
  if (r.status != 0) {
    ADD_FAILURE() << "the reboot stand-in: " << r.out;
    return;
  }
  if (!withPackage) {
    ready_ = true;
    return;
  }
  std::string file = fs::path(package).filename();
  // The archive goes in through standard input too, so the write happens inside the chroot. Its
  // file name stands unquoted in the script and must hold no character special to the shell.
  r = sh("cat > /root/" + file + " && cd /root && tar -xzf " + file, slurp(package));
  if (r.status != 0) {
    ADD_FAILURE() << "copying and unpacking the tools package: " << r.out;
    return;
  }
  ready_ = true;
}

Guest::~Guest() {
  // Last mounted goes first, as the later mounts lie inside the earlier ones. All must be gone
  // before remove_all, which would otherwise descend into the root's /proc and the host's
  // /dev/pts.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  // A failed road's root stays for a look, until the road runs again.
  if (!testing::Test::HasFailure() && !dir.empty()) fs::remove_all(dir);
}

namespace {

// Runs the program in a session of its own (no controlling terminal) with
// standard input from the file and the output collected.
Guest::Result run(const char *exe, std::vector<std::string> args, std::vector<std::string> vars,
                  const std::string &in_file, const std::string &cwd) {
  Guest::Result result;
  int out[2];
  // Close-on-exec drops the original pipe ends in the program; the copies that dup2 makes do not
  // carry the flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  CArgs argv(std::move(args));
  CArgs env(std::move(vars));
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int in = open(in_file.c_str(), O_RDONLY);
    // As in a shell, 126 says the program could not be started properly and 127 that the exec
    // failed. _exit keeps the child from running the test process's exit handlers or flushing its
    // buffers a second time.
    if (in < 0 || (!cwd.empty() && chdir(cwd.c_str()) != 0)) _exit(126);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    execve(exe, argv.get(), env.get());
    _exit(127);
  }
  // While the parent held this end, the loop below would never see the end of the output.
  close(out[1]);
  char buf[65536];
  ssize_t n;
  // Reads to the end before waiting, because a program that fills the pipe would block and never
  // exit. The end comes once every holder of the write end has closed it, so a background process
  // that keeps the output open holds this up too.
  while ((n = ::read(out[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.out.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = decode(status);
  return result;
}

}  // namespace

Guest::Result Guest::sh(const std::string &script, const std::string &input) const {
  // Each call overwrites this one file, so calls on the same guest must not overlap.
  std::string in_file = dir + "/stdin";
  write_file(in_file, input);
  return run(kChroot, {"chroot", root, "/bin/sh", "-c", script}, root_env(), in_file, "");
}

Guest::Result host(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                   const std::string &cwd) {
  // The first argument is also the program's path, so it must be a real path and not a bare
  // command name.
  std::string exe = argv.at(0);
  return run(exe.c_str(), argv, env, "/dev/null", cwd);
}

std::string Guest::read(const std::string &path) const {
  // The path stands in single quotes and so must not contain one. A missing file and an empty one
  // both give "".
  Result r = sh("cat -- '" + path + "' 2>/dev/null");
  return r.status == 0 ? r.out : "";
}

bool Guest::exists(const std::string &path) const {
  // test -e follows links and fails on a dangling one; test -L makes that count as existing too.
  return sh("test -e '" + path + "' || test -L '" + path + "'").status == 0;
}

// Only describes the run; the caller starts it by handing the options to a term::Term.
term::Options Guest::installer(const std::vector<std::string> &env) const {
  term::Options o;
  o.exe = kChroot;
  o.argv = {"chroot", root, "/bin/sh", "-c", kStart};
  o.env = {"HOME=/root", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
  o.env.insert(o.env.end(), env.begin(), env.end());
  return o;
}

std::set<std::string> Guest::files() const {
  // Gives lines such as "f /etc/passwd" or "d /root". -xdev keeps find out of what is mounted on
  // /proc, /sys and /dev/pts.
  Result r = sh("find / -xdev -printf '%y %p\\n'");
  std::set<std::string> out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) out.insert(line);
  return out;
}

std::vector<std::string> Guest::logMessages() const { return split_log(log()); }

// Reads the bound file from the host's side, so it shows what was written to
// /proc/sys/kernel/printk in the root.
std::string Guest::printk() const { return slurp(dir + "/printk"); }

// A chroot shares the machine's kernel, so this equals uname -r run in the root.
std::string Guest::release() {
  struct utsname u;
  uname(&u);
  return u.release;
}

// The -n of ln replaces an existing build link instead of making a new link inside the directory
// it points to.
void Guest::linkBuildTree() const {
  // The module directory of an installed kernel has depmod's index already.
  Result r = sh("set -e; tree=$(ls -d /usr/src/linux-headers-*-amd64 | head -1); "
                "mkdir -p /lib/modules/$(uname -r); ln -sfn \"$tree\" /lib/modules/$(uname -r)/build; "
                "depmod -a $(uname -r)");
  EXPECT_EQ(r.status, 0) << r.out;
}

std::string Guest::packageDir() const {
  Result r = sh("cd /root/corvane-tools-*/ && pwd");
  std::string d = r.out;
  while (!d.empty() && d.back() == '\n') d.pop_back();
  return d;
}

Beside::Beside(const Guest &g, const std::vector<std::string> &args) {
  int in[2], out[2];
  // If this fails, pid stays -1: wait() then returns -1 and the destructor kills nothing.
  // Close-on-exec also keeps later children of the tests from inheriting these ends and holding
  // the program's input open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> all = {"chroot", g.root};
  all.insert(all.end(), args.begin(), args.end());
  CArgs argv(all);
  CArgs env(root_env());
  pid = fork();
  if (pid == 0) {
    setsid();
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    execve(kChroot, argv.get(), env.get());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  from_ = out[0];
  // Non-blocking, so that a read in waitOutput cannot hang past its deadline.
  fcntl(from_, F_SETFL, fcntl(from_, F_GETFL) | O_NONBLOCK);
}

Beside::~Beside() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    wait();
  }
  if (in_ >= 0) close(in_);
  if (from_ >= 0) close(from_);
}

bool Beside::waitOutput(const std::string &text, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // out keeps everything read so far, so text that arrived during an earlier call matches at once.
  while (out.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    struct pollfd p = {from_, POLLIN, 0};
    // Short waits of 50 ms let the deadline be checked again even when the program stays silent.
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(from_, buf, sizeof buf);
    if (n == 0) return out.find(text) != std::string::npos;
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void Beside::write(const std::string &text) {
  if (::write(in_, text.data(), text.size()) < 0) ADD_FAILURE() << "write: " << strerror(errno);
}

int Beside::wait() {
  if (pid <= 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Marks the program as reaped, so the destructor does not signal a process id that may since
  // belong to another process.
  pid = -1;
  return decode(status);
}

std::string sh_word(const std::string &s) {
  std::string q = "'";
  // A quote inside closes the word, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Guest::Result as_user(const Guest &g, const std::string &script, const std::string &input) {
  // --reset-env sets HOME from the passwd entry of uid 1000, which is what makes the bare cd go to
  // that user's home. The script is quoted as one word because root's shell parses the command
  // line first.
  return g.sh("setpriv --reuid=1000 --regid=1000 --clear-groups --reset-env sh -c " +
                  sh_word("cd && " + script),
              input);
}

// One-sided: {a, b} minus {b, c} is {a}. Finding both added and removed files takes two calls with
// the arguments swapped.
std::set<std::string> minus(const std::set<std::string> &a, const std::set<std::string> &b) {
  std::set<std::string> out;
  for (const std::string &x : a)
    if (!b.count(x)) out.insert(x);
  return out;
}

std::string lines(const std::set<std::string> &s) {
  std::string out;
  for (const std::string &x : s) out += x + "\n";
  return out;
}
