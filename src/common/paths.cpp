// The root in front of the system paths, fixed by the build.
#include "paths.h"

#include <climits>
#include <cstdlib>
#include <iterator>
#include <string>

#if CVN_SYSROOT_BESIDE_PACKAGE
#include <unistd.h>
#endif

namespace {

#if CVN_SYSROOT_BESIDE_PACKAGE
// A sandbox program lies at <dir>/package/installer/<program>; its root is
// <dir>/sysroot. Found from the program file itself, never from input.
std::string beside_package_root() {
  char exe[PATH_MAX];
  ssize_t n = readlink(cvnpath::kSelfExe, exe, sizeof exe - 1);
  if (n <= 0) std::abort();  // a sandbox without a root must not fall back to "/"
  exe[n] = '\0';
  std::string p(exe);
  for (int up = 0; up < 3; ++up) {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) std::abort();
    p.resize(slash);
  }
  return p + "/sysroot";
}
#endif

const std::string &root() {
#if CVN_SYSROOT_BESIDE_PACKAGE
  static const std::string r = beside_package_root();
#else
  static const std::string r = CVN_SYSROOT;
#endif
  return r;
}

struct Raw {
  SysPath which;
  const char *path;
};

// One row a path, in the enum's order: the checks below fail the build when
// a path is added to one and not the other, or a row moves.
constexpr Raw kRaw[] = {
    {SysPath::Log, cvnpath::kLog},
    {SysPath::InstalledScript, cvnpath::kInstalledScript},
    {SysPath::Reboot, cvnpath::kReboot},
    {SysPath::Printk, cvnpath::kPrintk},
    {SysPath::Mounts, cvnpath::kMounts},
    {SysPath::LsbRelease, cvnpath::kLsbRelease},
    {SysPath::Cdrom, cvnpath::kCdrom},
    {SysPath::RunLock, cvnpath::kRunLock},
};
constexpr size_t kCount = static_cast<size_t>(SysPath::Count);
static_assert(std::size(kRaw) == kCount, "a row for every SysPath");

constexpr bool rows_in_enum_order() {
  for (size_t i = 0; i < kCount; ++i)
    if (static_cast<size_t>(kRaw[i].which) != i) return false;
  return true;
}
static_assert(rows_in_enum_order(), "the rows in the enum's order");

struct Table {
  std::string paths[kCount];
  Table() {
    for (size_t i = 0; i < kCount; ++i) paths[i] = root() + kRaw[i].path;
  }
};

}  // namespace

const char *sys_path(SysPath which) {
  static const Table table;
  return table.paths[static_cast<int>(which)].c_str();
}

std::string sys_prefixed(const std::string &absolute) { return root() + absolute; }
