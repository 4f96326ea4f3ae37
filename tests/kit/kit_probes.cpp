// Kit driver entries for the system probes and the media routines that read
// system paths (the kernel headers, the LSB release file, the mount table,
// the default disc mount point) or run the package's scripts, so that tests
// reach them only inside a sandbox.
#include <cstdlib>
#include <string>
#include <vector>

#include "kit.h"
#include "probes.h"

namespace {

// Out-values are one line each in the result file.
std::string one_line(const char *s) {
  if (s == nullptr) return "(null)";
  std::string out;
  for (const char *p = s; *p != '\0'; ++p) {
    if (*p == '\n')
      out += "\\n";
    else if (*p == '\\')
      out += "\\\\";
    else
      out += *p;
  }
  return out;
}

int out_string(KitCall &call, const char *name, char *value) {
  call.out(name, one_line(value));
  int found = value != nullptr ? 1 : 0;
  free(value);
  return found;
}

}  // namespace

KIT_ROUTINE(check_make, "") { return check_make(); }
KIT_ROUTINE(check_gcc, "") { return check_gcc(); }
KIT_ROUTINE(check_kernel_sources, "") { return check_kernel_sources(); }
KIT_ROUTINE(arch_x86_64, "") { return arch_x86_64(); }
KIT_ROUTINE(check_sup_arch, "") { return check_sup_arch(); }
KIT_ROUTINE(check_ia32_support, "") { return check_ia32_support(); }
KIT_ROUTINE(check_debian_x64, "") { return check_debian_x64(); }
KIT_ROUTINE(check_selinux, "") { return check_selinux(); }

KIT_ROUTINE(check_disk_space, "SIZE  (the buffer starts as \"seed\")") {
  std::vector<char> buffer(static_cast<size_t>(call.num(0)) + 8, 'X');
  snprintf(buffer.data(), buffer.size(), "seed");
  int r = check_disk_space(buffer.data(), static_cast<size_t>(call.num(0)));
  call.out("message", one_line(buffer.data()));
  return r;
}

KIT_ROUTINE(check_archive_packages, "[PATHS...]") {
  std::vector<const char *> list;
  for (size_t i = 0; i < call.count(); ++i) list.push_back(call.str(i));
  list.push_back(nullptr);
  return check_archive_packages(list.data());
}

KIT_ROUTINE(get_cd_dev, "TEXT") { return out_string(call, "dev", get_cd_dev(call.str(0))); }
KIT_ROUTINE(get_fs_type, "TEXT") { return out_string(call, "type", get_fs_type(call.str(0))); }

KIT_ROUTINE(do_umount, "COMMAND PATH") { return do_umount(call.str(0), call.str(1)); }
KIT_ROUTINE(set_param, "FILE KEY VALUE") { return set_param(call.str(0), call.str(1), call.str(2)); }
