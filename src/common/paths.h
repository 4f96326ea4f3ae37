// Every absolute system path of the installer, in one place.
//
// The build puts a root in front of each of them: empty in the production
// build, CVN_SYSROOT when that is set, or, in a sandbox build made with
// CVN_SYSROOT_BESIDE_PACKAGE, the directory "sysroot" beside the package
// root that holds the running program. Nothing at run time chooses the root
// otherwise: no variable, option or file can redirect these paths.
#ifndef CVN_PATHS_H
#define CVN_PATHS_H

#include <string>

namespace cvnpath {
inline constexpr char kLog[] = "/var/log/corvane-tools-install.log";
inline constexpr char kInstalledScript[] = "/usr/lib/corvane-tools/install";
inline constexpr char kReboot[] = "/sbin/reboot";
inline constexpr char kPrintk[] = "/proc/sys/kernel/printk";
inline constexpr char kMounts[] = "/proc/mounts";
inline constexpr char kLsbRelease[] = "/etc/lsb-release";
inline constexpr char kKernelHeader1[] = "/lib/modules/%s/build/include/linux/version.h";
inline constexpr char kKernelHeader2[] =
    "/lib/modules/%s/build/include/generated/uapi/linux/version.h";
inline constexpr char kKernelHeader3[] = "/usr/src/linux-%s/include/linux/version.h";
inline constexpr char kCdrom[] = "/mnt/cdrom";
// Held locked for the whole run, so that one installer runs at a time.
inline constexpr char kRunLock[] = "/run/corvane-tools-install.lock";
// What the install script asks of the user after it succeeded (Secure Boot).
inline constexpr char kInstallNotice[] = "/run/corvane-tools-install.notice";
// The installed copy's version, one line, as the install script places it.
inline constexpr char kInstalledVersion[] = "/usr/lib/corvane-tools/VERSION";
}  // namespace cvnpath

enum class SysPath {
  Log,
  InstalledScript,
  Reboot,
  Printk,
  Mounts,
  LsbRelease,
  Cdrom,
  RunLock,
  InstallNotice,
  InstalledVersion,
  Count,  // how many there are: not a path
};

// Device paths that name the process's own devices, never prefixed: a
// sandbox has no devices of its own.
namespace cvnpath {
inline constexpr char kDevTty[] = "/dev/tty";
inline constexpr char kDevNull[] = "/dev/null";
// The running program's own file, as the kernel knows it.
inline constexpr char kSelfExe[] = "/proc/self/exe";
// The kernel's table of processes (probes/writers.h): the machine's own
// processes, which a sandbox shares.
inline constexpr char kProc[] = "/proc";
}  // namespace cvnpath

// The system shell that runs the command lines, as popen runs them: the
// machine's own in a sandbox too, never prefixed.
namespace cvnpath {
inline constexpr char kShell[] = "/bin/sh";
}  // namespace cvnpath

// Where the walk that checks the package's owners begins (probes/trust.h):
// "/", or in a sandbox build the sandbox's own directory (the parent of its
// root), which stands in for "/" there.
std::string walk_top();

// The full path of one of the fixed system paths; static storage.
const char *sys_path(SysPath which);
// The root in front of an absolute path built from one of the templates.
std::string sys_prefixed(const std::string &absolute);

#endif
