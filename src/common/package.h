// The package that the run comes from: its root directory, which start-up
// finds from the program's own file and makes the working directory, and the
// package's scripts that the run starts from there. A script is started by
// its name relative to the root ("./installer/pm.sh check_guest_tools"):
// the log shows each command line as the shell ran it, and the install
// script finds its package by its $0. Right before each script the owner
// check (probes/trust.h) makes sure that the working directory is the root
// still.
#ifndef CVN_PACKAGE_H
#define CVN_PACKAGE_H

#include <string>

// The package's scripts that the run starts, by their names relative to
// the root.
namespace cvnpkg {
inline constexpr char kInstallScript[] = "install";
inline constexpr char kPmScript[] = "installer/pm.sh";
inline constexpr char kSelinuxScript[] = "installer/check_selinux.sh";
inline constexpr char kDiskSpaceScript[] = "installer/check_disk_space.sh";
}  // namespace cvnpkg

// Start-up's, once it has found the root: its canonical path.
void package_root_set(const std::string &dir);
// The root that start-up found. Without start-up (a routine of the library
// called on its own) the working directory stands for it, as the scripts'
// relative names take it.
std::string package_root(void);
// A file of the package by its full path: the root, then the relative name.
std::string package_file(const char *relative);
// The command line that starts a script of the package from the root: "./"
// and its relative name, then args after a blank (none when args is empty).
std::string package_command(const char *script, const char *args);

#endif
