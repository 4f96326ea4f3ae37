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
    {SysPath::InstallNotice, cvnpath::kInstallNotice},
    {SysPath::InstalledVersion, cvnpath::kInstalledVersion},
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

#if CVN_PATHS_TEST_SEAM
// The test program's copy (tests/support/path_seam.h): a test may put a root
// of its own in front of the paths, for as long as it holds the seam. The
// program and every other build are compiled without it.
namespace {
std::string seam_root;
bool seam_set = false;
std::string seam_paths[kCount];
}  // namespace

void path_seam_set(const char *dir) {
  seam_set = dir != nullptr;
  seam_root = dir != nullptr ? dir : "";
  for (size_t i = 0; i < kCount; ++i) seam_paths[i] = seam_root + kRaw[i].path;
}
#endif

const char *sys_path(SysPath which) {
#if CVN_PATHS_TEST_SEAM
  if (seam_set) return seam_paths[static_cast<int>(which)].c_str();
#endif
  static const Table table;
  return table.paths[static_cast<int>(which)].c_str();
}

std::string walk_top() {
#if CVN_SYSROOT_BESIDE_PACKAGE
  const std::string &r = root();
  return r.substr(0, r.rfind('/'));
#else
  return "/";
#endif
}

std::string sys_prefixed(const std::string &absolute) {
#if CVN_PATHS_TEST_SEAM
  if (seam_set) return seam_root + absolute;
#endif
  return root() + absolute;
}
