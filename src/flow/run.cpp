// The entry point's own pieces: the program path and the start-up before the
// screen opens, the run lock, the header, the welcome and finish screens of
// the run, the reboot, and the root check.
#include <fcntl.h>
#include <libgen.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog.h"
#include "flow.h"
#include "notice.h"
#include "package.h"
#include "paths.h"
#include "process.h"
#include "trust.h"
#include "versions.h"

int action = ACTION_INSTALL;

namespace {

const char *prog_name = nullptr;
char *prog_path = nullptr;
const char *prog_dir = nullptr;

// A bare name (no "/") was found by the shell on the search path, not in the
// working directory: look it up the same way so that the package root is the
// real program file's. Null when the search path has no such program.
char *find_on_search_path(const char *name) {
  const char *path = getenv("PATH");
  if (path == nullptr || *name == '\0') return nullptr;
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry means the working directory, as for the shell.
    std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(".");
    candidate += '/';
    candidate += name;
    if (check_file(candidate.c_str()) == 0 && access(candidate.c_str(), X_OK) == 0)
      return strdup(candidate.c_str());
    start = end + 1;
  }
  return nullptr;
}

}  // namespace

char *getProgPath(const char *path) {
  char resolved[4096];
  if (realpath(path, resolved) != nullptr) return strdup(resolved);
  return strdup(path);
}

namespace {

// The program's own file, canonical, or null when it cannot be found (then
// *missing is the name that names no file). The kernel's word comes first:
// argv[0] is whatever the caller chose, and a name that names no file used
// to make the caller's working directory the package root. Only without
// /proc is the name it was started by looked up, as the shell found it.
char *find_own_file(const char *argv0, std::string *missing) {
  char exe[4096];
  ssize_t n = readlink(cvnpath::kSelfExe, exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    // A program file removed after the start is marked so by the kernel.
    static const char kDeleted[] = " (deleted)";
    size_t len = static_cast<size_t>(n), mark = sizeof kDeleted - 1;
    struct stat st;
    if (len > mark && strcmp(exe + len - mark, kDeleted) == 0 && lstat(exe, &st) != 0) {
      exe[len - mark] = '\0';
      *missing = exe;
      return nullptr;
    }
    return strdup(exe);
  }
  std::string found;
  const char *name = argv0;
  if (strchr(argv0, '/') == nullptr) {
    if (char *f = find_on_search_path(argv0)) {
      found = f;
      free(f);
      name = found.c_str();
    }
  }
  char resolved[4096];
  if (*name == '\0' || realpath(name, resolved) == nullptr || check_file(resolved) != 0) {
    *missing = argv0;
    return nullptr;
  }
  return strdup(resolved);
}

// The parent of a canonical directory path.
std::string parent_of(const std::string &dir) {
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return "..";
  return slash == 0 ? std::string("/") : dir.substr(0, slash);
}

int run_lock_fd = -1;

}  // namespace

void startup_prepare(const char *argv0) {
  prog_name = argv0;
  std::string missing;
  int enter_errno = 0;
  prog_path = find_own_file(argv0, &missing);
  if (prog_path != nullptr) {
    char *dir_copy = strdup(prog_path);
    prog_dir = dirname(dir_copy);
    package_root_set(parent_of(prog_dir));
    if (chdir(package_root().c_str()) != 0) enter_errno = errno;
  }

  // Until the package has passed its owner check, its catalogue may be
  // another user's: every text shown before (the errors below, text mode's
  // start, the header) is the original's, and the header is drawn again in
  // the catalogue's words once the check passed (check_package).
  catalogue_distrust();
  bind_catalogue(textfmt("%s/../resources", prog_dir != nullptr ? prog_dir : "."));

  // Root is checked before anything is recorded, shown or run: another user
  // would walk every screen only to fail on the log and the install script.
  // The message is the original's too, the package being unchecked; nothing
  // is logged (the log is root's).
  check_root(prog_name);

  if (log_path == nullptr) log_path = sys_path(SysPath::Log);
  write_log("\n\n%s %s Installer started.\n", CVN_PRODUCT, cvn_version);

  // Every script of the run is found from the package root: a run from
  // anywhere else would start whatever lies there under the same names.
  if (prog_path == nullptr)
    Error(1, _("The installer cannot find its own package: %s names no file."), missing.c_str());
  if (enter_errno != 0)
    Error(1, _("The installer cannot enter its package root %s: %s."), package_root().c_str(),
          strerror(enter_errno));
}

void check_package(void) {
  trust_package(prog_path);
  catalogue_trust();
  if (screen_is_up() != 0) show_header();
}

void take_run_lock(void) {
  const char *path = sys_path(SysPath::RunLock);
  // The descriptor is closed on exec: no script inherits the lock, and it
  // ends with this process however the process ends.
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  int err = errno;
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
    err = EINVAL;
  }
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno;
    close(fd);
    fd = -1;
    if (err == EWOULDBLOCK)
      Error(1, _("Another %s installer is running on this system. Please wait until it has "
                 "ended."),
            CVN_PRODUCT);
  }
  if (fd < 0) {
    // A guard, not a condition of the run: the lock's directory may be
    // missing in a bare root.
    write_log("The run lock %s cannot be taken (%s). The run goes on without it.\n", path,
              err == EINVAL ? "not a regular file" : strerror(err));
    return;
  }
  run_lock_fd = fd;
}

void reboot_guest(void) {
  write_log("installer: reboot.\n");
  const char *cmd = sys_path(SysPath::Reboot);
  execl(cmd, cmd, static_cast<char *>(nullptr));
  // The screen is closed already: the user reads it as text.
  std::string message =
      textfmt(_("The reboot could not be started (%s: %s). Please restart the virtual machine "
                "yourself."),
              cmd, strerror(errno));
  write_log("Error: %s\n", message.c_str());
  fprintf(stderr, "%s\n", message.c_str());
  insExit(1);
}

std::string log_notice(void) {
  int failed = log_failed_count();
  if (failed == 0) return "";
  const char *why = log_failure_reason();
  if (log_written_count() == 0)
    return textfmt(_("The log %s cannot be used (%s): nothing of this run could be recorded."),
                   log_path, why);
  return textfmt(_("The log %s is incomplete (%s). Records that could not be written: %d."),
                 log_path, why, failed);
}

std::string header_text(void) {
  return textfmt(_("%s Installer. %s"), CVN_PRODUCT, _("Copyright (C) 2026 Corvane. All rights reserved."));
}

void show_header(void) { addNewtHeader(header_text().c_str()); }

void show_welcome_screen(void) {
  std::string title = textfmt(_("%s Installer"), CVN_PRODUCT);
  std::string text = textfmt(
      _("Welcome to %s Installer!\n\nInformation on installing %s is available in the "
        "installation guide supplied with this package. You can consult this document for "
        "assistance before continuing.\n\nClick \"Next\" to start the installation process.\n"
        "Click \"Cancel\" at any moment to stop installing."),
      CVN_PRODUCT, CVN_PRODUCT);
  if (scrChoise(title.c_str(), text.c_str(), 1, 0) == 0) insExit(0);
}

namespace {

std::string removed_title() { return textfmt(_("%s Removal Completed"), CVN_PRODUCT); }
std::string removed_text() {
  return textfmt(_("Congratulations!\n\nYou have successfully removed %s.\n\nPlease restart "
                   "your virtual machine.\n"),
                 CVN_PRODUCT_LINUX);
}

// The finish's line naming the versions: the one installed now (read
// again, as the install script left it) and the one it replaced, or the one
// removed; "" when every version it would name is unknown.
std::string finish_versions_line(int code) {
  const std::string &before = version_replaced();
  if (code == ACTION_REMOVE)
    return before.empty() ? "" : textfmt(_("Removed version %s."), before.c_str());
  std::string now = installed_version();
  if (code != ACTION_UPGRADE)
    return now.empty() ? "" : textfmt(_("Installed version: %s."), now.c_str());
  switch (version_step(before, now)) {
    case VersionStep::Same:
      return textfmt(_("Reinstalled version %s."), now.c_str());
    case VersionStep::Older:
      return textfmt(_("Downgraded from version %s to %s."), before.c_str(), now.c_str());
    default:
      if (before.empty() && now.empty()) return "";
      return textfmt(_("Upgraded from version %s to %s."), version_shown(before).c_str(),
                     version_shown(now).c_str());
  }
}

}  // namespace

int show_finish_screen(int code, int offerReboot, int rebootFocused) {
  std::string title, text;
  switch (code) {
    case ACTION_UPGRADE:
      // These two keys are the ones that catalogues made for this screen
      // carry: a key reworded leaves their translation unused.
      title = textfmt(_("%s Updating Completed"), CVN_PRODUCT);
      text = textfmt(_("Congratulations!\n\nYou have successfully completed updating %s.\n"),
                     CVN_PRODUCT_LINUX);
      break;
    case ACTION_REMOVE:
      title = removed_title();
      text = removed_text();
      break;
    default:
      title = textfmt(_("%s Installation Completed"), CVN_PRODUCT);
      text = textfmt(_("Congratulations!\n\nYou have successfully completed installing %s.\n\n"
                       "Please restart your virtual machine. \n"),
                     CVN_PRODUCT_LINUX);
      break;
  }
  std::string versions = finish_versions_line(code);
  if (!versions.empty()) text += "\n" + versions + "\n";
  // What the install script says is left to do (Secure Boot's key) comes
  // after the text: the install did succeed, but the module will not load.
  std::string todo = install_notice_text();
  if (!todo.empty()) text += "\n" + todo + "\n";
  std::string notice = log_notice();
  if (!notice.empty()) text += "\n" + notice + "\n";
  return scrFinished(title.c_str(), text.c_str(), offerReboot, rebootFocused);
}

int show_remove_finish_screen(int *removeSettings, int offerReboot, int rebootFocused) {
  std::string label = textfmt(_("Also remove the settings stored by %s"), CVN_PRODUCT);
  std::string text = removed_text(), notice = log_notice();
  if (!notice.empty()) text += "\n" + notice + "\n";
  return scrFinishedWithCheckBox(removed_title().c_str(), text.c_str(), label.c_str(),
                                 removeSettings, offerReboot, rebootFocused);
}

int check_root(const char *progName) {
  if (getuid() == 0) return 0;
  fprintf(stderr, _("%s can be run only as root\n"), progName);
  insExit(2);
}
