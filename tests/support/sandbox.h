// A scratch tools package and system root for one test: the built program
// (and the kit driver) copied into <dir>/package with the sample package's
// scripts, and <dir>/sysroot holding the log, the printk file, the installed
// marker's directory and a reboot stand-in. A sandbox build finds its system
// paths under that sysroot, so tests never share a file and never reach the
// machine's own.
#ifndef CVN_TEST_SANDBOX_H
#define CVN_TEST_SANDBOX_H

#include "logrecords.h"

#include <string>
#include <vector>

#include "term.h"

class Sandbox {
 public:
  // Under the build's scratch directory, or under parent (a path of fixed
  // length, for screens that show the sandbox's paths).
  explicit Sandbox(const std::string &printk = "7 4 1 7\n", const std::string &parent = "");
  ~Sandbox();
  Sandbox(const Sandbox &) = delete;
  Sandbox &operator=(const Sandbox &) = delete;

  std::string dir, package, sysroot;

  std::string program() const { return package + "/installer/cvnguestinstall"; }
  std::string kit() const { return package + "/installer/cvnkit"; }
  std::string logFile() const { return sysroot + "/var/log/corvane-tools-install.log"; }
  std::string printkFile() const { return sysroot + "/proc/sys/kernel/printk"; }
  std::string marker() const { return sysroot + "/usr/lib/corvane-tools/install"; }
  // A shell line for a stand-in install script whose install is to count
  // as done: the package's script places a copy of itself at the marker
  // last, and the installer takes only that copy as a finished install.
  static constexpr const char *kPlacesItsCopy =
      "mkdir -p \"$CVN_TEST_SYSROOT/usr/lib/corvane-tools\" && "
      "cp \"$0\" \"$CVN_TEST_SYSROOT/usr/lib/corvane-tools/install\"\n";
  bool rebooted() const;

  // The log's messages in order, each without its time prefix, a
  // command's output (logged in several records) joined into one message.
  std::vector<std::string> logMessages() const;
  std::string log() const { return read(logFile()); }

  // Options to run the installer (or, with kitArgs, the kit driver) on a pty.
  term::Options run(const std::vector<std::string> &env = {}) const;
  term::Options kitRun(const std::vector<std::string> &kitArgs,
                       const std::vector<std::string> &env = {}) const;
  // The kit driver's result file: "result=N" and "name=value" lines.
  std::string kitResult() const { return read(dir + "/kit.out"); }
  // One value of it by name; "<absent>" when it is not there.
  std::string kitValue(const std::string &name) const;

  // Runs a command without a terminal (stdin /dev/null), in the package
  // root, with the sandbox's variables; stdout and stderr captured.
  struct Output {
    int status = -1;  // exit code, or 128 + signal
    std::string out, err;
  };
  Output exec(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) const;
  // Runs "cvnkit --text --out DIR/kit.out ARGS..." as exec does: a kit
  // routine's text fallback, its values in the result file.
  Output kitText(const std::vector<std::string> &args,
                 const std::vector<std::string> &env = {}) const;

  static std::string read(const std::string &path);
  static void write(const std::string &path, const std::string &content, int mode = 0644);

 private:
  std::vector<std::string> baseEnv(const std::vector<std::string> &env) const;
};

// A scratch directory of a test's own, removed at the end: under the build,
// or under the given parent (another file system, say).
struct TempDir {
  std::string path;
  explicit TempDir(const std::string &parent = "");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
};

// Where the build and the sources are.
std::string build_dir();
std::string source_dir();

#endif
