// The package manager's install: read from the installed copy's marker, and
// the refusal to upgrade or remove over it (managed.h).
#include "managed.h"

#include <cstdio>
#include <string>

#include "dialog.h"
#include "flow.h"
#include "process.h"
#include "rootfile.h"

namespace {

constexpr size_t kMaxMarker = 4096;

// The marker's name beside the installed copy's script.
std::string marker_path(void) { return installed_copy_dir() + "/package-manager"; }

// The manager as the log names it: never the file's own text.
const char *manager_name(PackageManager m) {
  switch (m) {
    case PackageManager::Apt: return "dpkg, apt";
    case PackageManager::Dnf: return "rpm, dnf";
    default: return "a package manager it does not name";
  }
}

}  // namespace

PackageManager parse_package_manager(const std::string &content) {
  static const std::string key = "manager=";
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (line.compare(0, key.size(), key) == 0) {
      std::string value = line.substr(key.size());
      if (value == "dpkg" || value == "apt") return PackageManager::Apt;
      if (value == "rpm" || value == "dnf") return PackageManager::Dnf;
      return PackageManager::Other;
    }
    start = end + 1;
  }
  return PackageManager::Other;
}

PackageManager package_manager_install(void) {
  std::string path = marker_path(), content, why;
  if (read_roots_file(path.c_str(), kMaxMarker, &content, &why)) return parse_package_manager(content);
  if (!why.empty())
    write_log("The package manager's marker %s is not read: %s; the installed copy counts as "
              "the tarball's.\n",
              path.c_str(), why.c_str());
  return PackageManager::None;
}

const char *package_manager_remove_command(PackageManager manager) {
  switch (manager) {
    case PackageManager::Apt: return "apt remove corvane-tools";
    case PackageManager::Dnf: return "dnf remove corvane-tools";
    default: return "";
  }
}

void refuse_over_package_manager(void) {
  PackageManager manager = package_manager_install();
  if (manager == PackageManager::None) return;
  const char *command = package_manager_remove_command(manager);
  std::string text;
  if (*command != '\0') {
    text = textfmt(_("Corvane Tools are installed on this system by its package manager, which "
                     "alone upgrades and removes them: this installer does neither.\n\nTo remove "
                     "them, run as root:\n%s\n\nTo upgrade them, install the newer package with "
                     "the package manager."),
                   command);
  } else {
    text = _("Corvane Tools are installed on this system by its package manager, which alone "
             "upgrades and removes them: this installer does neither.\n\nRemove or upgrade them "
             "with the package manager.");
  }
  write_log("The tools are installed by the package manager (%s): Upgrade and Remove are not "
            "offered; %s%s.\n",
            manager_name(manager), *command != '\0' ? "the command that removes them: " : "",
            *command != '\0' ? command : "they are removed with the package manager");
  // The error screen's window, under a title of its own: the text whole,
  // however long a translation makes it.
  if (innewt == 1) {
    baseDialog(_("Installed by the Package Manager"), text.c_str(), nullptr, nullptr, _(" Exit "),
               nullptr, 0);
  } else {
    // Standard error, as Error writes: the run ends with an error, and a
    // caller that keeps standard output (a fleet's script, a log file)
    // still sees why. Broken at blanks to the terminal's width.
    text_write(stderr, text + "\n");
  }
  insExit(1);
}
