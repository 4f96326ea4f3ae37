// The root in front of the system paths, fixed by the build.
#include "paths.h"

#include <climits>
#include <cstdlib>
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

struct Table {
  std::string paths[8];
  Table() {
    const char *raw[] = {cvnpath::kLog,        cvnpath::kInstalledScript, cvnpath::kReboot,
                         cvnpath::kPrintk,     cvnpath::kMounts,          cvnpath::kLsbRelease,
                         cvnpath::kCdrom,      cvnpath::kRunLock};
    for (int i = 0; i < 8; ++i) paths[i] = root() + raw[i];
  }
};

}  // namespace

const char *sys_path(SysPath which) {
  static const Table table;
  return table.paths[static_cast<int>(which)].c_str();
}

std::string sys_prefixed(const std::string &absolute) { return root() + absolute; }
