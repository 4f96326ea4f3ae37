// A guest for one road: a Debian root made by tests/system/roots.sh, mounted
// as an overlay of its kept layers with a scratch upper directory of the
// road's own, so that nothing a road does reaches the kept root or another
// road. In it: /proc (this pid namespace's), /sys read-only, the host's
// /dev/pts (where the harness's terminal lives), /proc/sys read-only with a
// stand-in file bound over /proc/sys/kernel/printk, a stand-in /sbin/reboot
// that records its call, and the tools package copied to /root and unpacked
// there as a user would.
//
// Everything the road does in the root runs chrooted (sh), so that no
// absolute link inside the root can lead a write to the machine's own files.
#ifndef CVN_SYSTEM_GUEST_H
#define CVN_SYSTEM_GUEST_H

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "term.h"

class Guest {
 public:
  // layers: upper first, e.g. {"bookworm/headers", "bookworm/apt", "bookworm/base"}.
  // Without the package, /root holds no tools package (a fleet tool brings it).
  explicit Guest(const std::vector<std::string> &layers, bool withPackage = true,
                 const std::string &name = "");
  ~Guest();
  Guest(const Guest &) = delete;
  Guest &operator=(const Guest &) = delete;

  bool ready() const { return ready_; }
  std::string root;  // the mounted root, as the host sees it
  std::string dir;   // the road's scratch directory (upper, work, stand-ins)

  struct Result {
    int status = -1;  // exit code, or 128 + signal
    std::string out;  // standard output and error together
  };
  // Runs a shell script chrooted, without a terminal (a session of its own,
  // standard input from the given text), with a plain root environment.
  Result sh(const std::string &script, const std::string &input = "") const;
  std::string read(const std::string &path) const;  // a file of the root ("" if none)
  bool exists(const std::string &path) const;

  // The production installer on a pty, started as a user does.
  term::Options installer(const std::vector<std::string> &env = {}) const;
  static const char *kStart;  // the user's command line

  // The root's files as "type path" lines (one file system: the root's own).
  std::set<std::string> files() const;
  // The installer's log, cut into its messages (time prefixes taken off).
  std::vector<std::string> logMessages() const;
  std::string log() const { return read("/var/log/corvane-tools-install.log"); }
  std::string rebootCalls() const { return read("/root/reboot-calls"); }
  std::string printk() const;  // the stand-in's content

  // The running kernel's release, and its build tree made the Debian kernel
  // headers' tree of the root (what the administrator of a custom kernel does),
  // with depmod's index as an installed kernel has it.
  static std::string release();
  void linkBuildTree() const;

  // The package's directory in the root ("/root/corvane-tools-…").
  std::string packageDir() const;

 private:
  std::vector<std::string> mounts_;  // to undo, last first
  bool ready_ = false;
  bool mount(const std::string &source, const std::string &target, const char *type,
             unsigned long flags, const std::string &data = "");
};

// A program started chrooted in a guest that runs beside the installer
// (apt-get holding the package database's lock), with its standard input
// and output on pipes.
class Beside {
 public:
  Beside(const Guest &g, const std::vector<std::string> &argv);
  ~Beside();
  Beside(const Beside &) = delete;
  Beside &operator=(const Beside &) = delete;
  // Reads its output until the text came (true) or it ended or time ran out.
  bool waitOutput(const std::string &text, int timeout_ms);
  void write(const std::string &text);
  int wait();  // its status (128 + signal when a signal ended it)
  pid_t pid = -1;
  std::string out;

 private:
  int in_ = -1, from_ = -1;
};

// One shell word in the standard single-quote form.
std::string sh_word(const std::string &s);
// A script run in the guest as its ordinary user, uid 1000 (made by the
// road), from that user's home, with a plain environment.
Guest::Result as_user(const Guest &g, const std::string &script, const std::string &input = "");

// Runs a program of the host (not chrooted), without a terminal, with the
// given environment and working directory; output and error together.
Guest::Result host(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                   const std::string &cwd);

// Where the kept roots and the tools package are (./dev system-test says).
std::string roots_dir();
std::string tarball();

// What a holds that b does not (of two files() lists), and a list as its
// lines, for a failure's message.
std::set<std::string> minus(const std::set<std::string> &a, const std::set<std::string> &b);
std::string lines(const std::set<std::string> &s);

#endif
