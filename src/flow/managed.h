// An install made by the guest's package manager (the .deb or the .rpm):
// its files are dpkg's or rpm's, which alone upgrade and remove them. Such
// an install leaves, beside the installed copy's script, the file
// package-manager ("manager=dpkg" or "manager=rpm", and the command that
// removes it). The installer neither upgrades nor removes over it: where it
// would offer Upgrade and Remove it says so, names the manager's command and
// ends the run.
#ifndef CVN_MANAGED_H
#define CVN_MANAGED_H

#include <string>

enum class PackageManager {
  None,   // no package manager's install
  Apt,    // the .deb (manager=dpkg)
  Dnf,    // the .rpm (manager=rpm)
  Other,  // a marker that names neither
};

// The manager that a marker's content names: its first "manager=" line,
// "dpkg" or "apt" for Apt, "rpm" or "dnf" for Dnf; anything else (no such
// line included) is Other. Nothing else of the text is used.
PackageManager parse_package_manager(const std::string &content);

// The package manager's install, from the installed copy's package-manager
// file: read only as a regular file of root's that group and others cannot
// write, opened without following a link, of at most 4096 bytes. None when
// there is no such file; one that cannot be read so is logged with the
// reason and counts as none (another user's file, or one in a copy that
// another user could change, has ended the run in the installed copy's
// check before this is asked).
PackageManager package_manager_install(void);

// The command that removes the tools, from a fixed set: "apt remove
// corvane-tools", "dnf remove corvane-tools", or "" for None and Other.
const char *package_manager_remove_command(PackageManager manager);

// With a package manager's install: one message box (on a terminal), or the
// same text on standard error (text mode, unattended), says that the
// package manager alone upgrades and removes the tools and names its
// command; the text is logged and the run ends with status 1, nothing
// asked, run or changed. Without one it returns.
void refuse_over_package_manager(void);

#endif
