// The per-test sandbox: a package copy and a system root in a scratch
// directory that is removed again when the test ends.
#include "sandbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Builds a package copy and a system root in a fresh directory, then runs programs against them.
// The constructor lays everything out before a test starts anything; run and kitRun only prepare
// options for a pty, while exec spawns a command itself and waits for it. The ways of running
// share baseEnv, which points the program at this sysroot. Results come back through files under
// dir, which the readers open anew on each call, so they show the state at that moment.
extern char **environ;

// Kept in statics: built from the literals where they are used, GCC 12's
// -Warray-bounds misreads the appends to them.
std::string build_dir() {
  static const std::string dir = CVN_TEST_BUILD_DIR;
  return dir;
}
std::string source_dir() {
  static const std::string dir = CVN_TEST_SOURCE_DIR;
  return dir;
}

namespace {

std::string new_scratch_dir(const std::string &parent = "") {
  std::string scratch = parent;
  if (scratch.empty()) scratch = build_dir() + "/scratch";
  fs::create_directories(scratch);
  std::string tmpl = scratch + "/sbXXXXXX";
  // mkdtemp replaces the six X's in the string's own buffer, so tmpl then holds the name of the
  // new directory.
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

}  // namespace

TempDir::TempDir(const std::string &parent) : path(new_scratch_dir(parent)) {}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(path, ec);
}

Sandbox::Sandbox(const std::string &printk, const std::string &parent) {
  dir = new_scratch_dir(parent);
  package = dir + "/package";
  sysroot = dir + "/sysroot";

  fs::copy(build_dir() + "/package", package, fs::copy_options::recursive);
  // Laid over the built package, so a sample script replaces a built file of the same name. The
  // kit driver goes in afterwards, as its target directory comes with these copies.
  fs::copy(source_dir() + "/sample-package", package,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::copy_file(build_dir() + "/tests/cvnkit", kit());

  fs::create_directories(sysroot + "/var/log");
  fs::create_directories(sysroot + "/usr/lib");
  fs::create_directories(sysroot + "/proc/sys/kernel");
  fs::create_directories(sysroot + "/sbin");
  fs::create_directories(sysroot + "/run");
  write(printkFile(), printk);
  write(sysroot + "/sbin/reboot",
        "#!/bin/sh\n# Stands in for the real reboot: it only says it would reboot.\n"
        "echo \"reboot stand-in: the guest would reboot now\"\n"
        "echo rebooted >> \"$(dirname \"$0\")/../reboot-called\"\n",
        0755);
  // Root's and writable by root alone, whatever the builder's umask: the
  // installer runs nothing of a package that others could change.
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (!e.is_symlink())
      fs::permissions(e.path(), fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
}

Sandbox::~Sandbox() {
  // The variable's presence is what counts: even an empty value keeps the directory.
  if (getenv("CVN_KEEP_SANDBOX") == nullptr) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

// Comparing the name together with its "=" keeps "id" from matching a line "idx=4". The first
// matching line wins, and a value may be empty, which is why absence has a text of its own.
std::string Sandbox::kitValue(const std::string &name) const {
  std::istringstream in(kitResult());
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
  return "<absent>";
}

Sandbox::Output Sandbox::kitText(const std::vector<std::string> &args,
                                 const std::vector<std::string> &env) const {
  // The result goes to the same kit.out that kitRun names, so kitResult and kitValue serve both
  // ways of running, and a later run's result takes the place of an earlier one.
  std::vector<std::string> argv = {kit(), "--text", "--out", dir + "/kit.out"};
  argv.insert(argv.end(), args.begin(), args.end());
  return exec(argv, env);
}

bool Sandbox::rebooted() const { return fs::exists(sysroot + "/reboot-called"); }

// A file that can't be opened reads as an empty string, so a caller can't tell it from an empty
// file.
std::string Sandbox::read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Sandbox::write(const std::string &path, const std::string &content, int mode) {
  fs::create_directories(fs::path(path).parent_path());
  {
    // The inner block closes the stream, and so flushes it, before the mode is set. The chmod
    // gives the exact mode, which the umask would otherwise have cut down.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::vector<std::string> Sandbox::logMessages() const { return join_output(split_log(log())); }

std::vector<std::string> Sandbox::baseEnv(const std::vector<std::string> &env) const {
  std::vector<std::string> all = {"CVN_TEST_SYSROOT=" + sysroot};
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

term::Options Sandbox::run(const std::vector<std::string> &env) const {
  term::Options o;
  o.exe = program();
  o.env = baseEnv(env);
  o.cwd = dir;
  return o;
}

term::Options Sandbox::kitRun(const std::vector<std::string> &kitArgs,
                              const std::vector<std::string> &env) const {
  term::Options o;
  o.exe = kit();
  o.argv = {kit(), "--out", dir + "/kit.out"};
  o.argv.insert(o.argv.end(), kitArgs.begin(), kitArgs.end());
  o.env = baseEnv(env);
  o.cwd = dir;
  return o;
}

Sandbox::Output Sandbox::exec(const std::vector<std::string> &argv,
                              const std::vector<std::string> &env) const {
  Output result;
  // Files rather than pipes take the output, so the parent can simply wait: a command that writes
  // a lot never blocks on a full pipe.
  std::string outFile = dir + "/exec.stdout", errFile = dir + "/exec.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, package.c_str());

  // The child gets this fixed environment and the sandbox's variables, nothing inherited from the
  // test program, so locale and time zone don't depend on the machine.
  std::vector<std::string> envs = {"LANG=C.UTF-8", "TZ=UTC",
                                   "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"};
  for (const std::string &e : baseEnv(env)) envs.push_back(e);
  std::vector<std::string> args = argv;
  std::vector<char *> cargv, cenv;
  // The pointers lead into args and envs, so each is collected once its vector is complete;
  // growing a vector later could move its strings.
  for (std::string &a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (std::string &e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  // A new session: no controlling terminal, as in an unattended run.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  if (posix_spawn(&pid, args[0].c_str(), &fa, &attr, cargv.data(), cenv.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit code of 3 stays 3, and an end by SIGTERM (15) gives 143. If the spawn fails, status
    // keeps its initial -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  result.out = read(outFile);
  result.err = read(errFile);
  return result;
}
