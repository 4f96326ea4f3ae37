// Probes that an installer runs before it builds or installs anything: make
// and gcc, the running kernel's headers, the machine name, 32-bit support,
// the LSB release file, the package's SELinux and disk-space scripts, and the
// archive packages an installation needs. Their senses differ one by one:
// some give 1 when the thing is there, others 0, as each one states.
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog.h"
#include "package.h"
#include "paths.h"
#include "probes.h"
#include "process.h"
#include "trust.h"

namespace {

// The machine names the tools are built for.
const char *const kSupportedMachines[] = {"x86_64", "i386", "i486", "i586", "i686"};

// The first 32-bit ELF C library in the dynamic linker's cache decides.
constexpr char kIa32Probe[] =
    "PATH=/sbin:/usr/sbin${PATH:+:$PATH}; "
    "file -L `ldconfig -p | grep \"/libc\\.so\" | sed -e 's/^.* => //'` 2>/dev/null"
    " | grep -q 'ELF 32-bit'";

// The release put in for the one %s of a path template. Plain replacement:
// neither the release nor the root ever becomes part of a format.
std::string fill_template(const char *tmpl, const char *release) {
  std::string path(tmpl);
  size_t at = path.find("%s");
  if (at != std::string::npos) path.replace(at, 2, release);
  return sys_prefixed(path);
}

bool uname_of(struct utsname *u) { return uname(u) == 0; }

}  // namespace

int machine_is_x86_64(const char *machine) {
  return machine != nullptr && strcmp(machine, "x86_64") == 0 ? 1 : 0;
}

int machine_supported(const char *machine) {
  if (machine == nullptr) return 0;
  for (const char *m : kSupportedMachines)
    if (strcmp(machine, m) == 0) return 1;
  return 0;
}

int check_make(void) { return execCmd("type make 2>&1") == 0 ? 1 : 0; }

int check_gcc(void) { return execCmd("type gcc 2>&1") == 0 ? 1 : 0; }

int kernel_sources_present(const char *release) {
  for (const char *tmpl :
       {cvnpath::kKernelHeader1, cvnpath::kKernelHeader2, cvnpath::kKernelHeader3}) {
    std::string path = fill_template(tmpl, release);
    // Built in a 4096-byte buffer: an over-long path is cut, still logged
    // and tried (and then missed).
    if (path.size() >= 4096) path.resize(4095);
    write_log("check kernel %s\n", path.c_str());
    if (check_file(path.c_str()) == 0) return 1;
    write_log("check kernel %s not found\n", path.c_str());
  }
  return 0;
}

int check_kernel_sources(void) {
  struct utsname u;
  return uname_of(&u) ? kernel_sources_present(u.release) : 0;
}

int arch_x86_64(void) {
  struct utsname u;
  return uname_of(&u) ? machine_is_x86_64(u.machine) : 0;
}

// 1 when the running kernel's machine is one the tools are built for, 0 when
// it is not, -1 when the machine name cannot be read.
int check_sup_arch(void) {
  struct utsname u;
  return uname_of(&u) ? machine_supported(u.machine) : -1;
}

int check_ia32_support(void) { return execCmd(kIa32Probe); }

int check_debian_x64(void) {
  if (check_file(sys_path(SysPath::LsbRelease)) != 0) return 1;
  struct utsname u;
  if (!uname_of(&u)) return 1;
  return machine_is_x86_64(u.machine) ? 0 : 1;
}

int check_selinux(void) {
  trust_script(cvnpkg::kSelinuxScript);
  return execCmd(package_command(cvnpkg::kSelinuxScript, "2>&1").c_str()) == 0 ? 1 : 0;
}

int check_disk_space(char *message, size_t size) {
  trust_script(cvnpkg::kDiskSpaceScript);
  char *out = nullptr;
  int status = execCmd2(package_command(cvnpkg::kDiskSpaceScript, "2>&1").c_str(), &out);
  if (status == 2 && size > 0) {
    // The fallback stays untranslated, unlike the probe's other texts.
    const char *text =
        out != nullptr && out[0] != '\0' ? out : "There is not enough space on the disk.";
    snprintf(message, size, "%s", text);
  }
  free(out);
  if (status == 0) return 0;
  return status == 2 ? 1 : -1;
}

int check_archive_packages(const char **list) {
  bool found = false;
  std::string report;
  for (; *list != nullptr; ++list) {
    errno = 0;
    if (check_file(*list) == 0) {
      found = true;
      continue;
    }
    // A path that exists but is no regular file leaves no error of its own.
    int err = errno;
    const char *why = err != 0                     ? strerror(err)
                      : check_directory(*list) == 0 ? strerror(EISDIR)
                                                    : _("not a regular file");
    if (report.size() + strlen(*list) + 50 <= kTextMax)
      report = textfmt(_("%s\nfile '%s': %s"), report.c_str(), *list, why);
  }
  if (report.empty()) return 1;
  if (!found) Error(1, _("An error occurred when checking archives: %s"), report.c_str());
  return scrChoise(_("Warning"), report.c_str(), 1, 0);
}
