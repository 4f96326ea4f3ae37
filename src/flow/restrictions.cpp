// The prerequisite check before the action: the Upgrade/Remove choice of an
// installed system (none over the package manager's install), the confirmation (naming the versions, and asking once
// more before a downgrade), and, unless the tools are removed, the
// package-manager script's check of gcc, make and the kernel sources, with
// the offer to download what is missing while a spinner turns, retried
// while another program holds the package manager's lock.
#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dialog.h"
#include "flow.h"
#include "managed.h"
#include "package.h"
#include "process.h"
#include "progress.h"
#include "trust.h"
#include "versions.h"

namespace {

constexpr int kBusy = 123;
constexpr int kNoPackageManager = 124;
constexpr int kMaxDownloads = 5;  // the Retry question is asked at most 4 times
// Unattended, nobody answers the Retry question: before each new try the
// run waits as long as a user would before pressing Retry, longer each time,
// 130 s in all. A second is CVN_BUSY_WAIT_MS_PER_S ms (src/CMakeLists.txt).
constexpr int kBusyWaits[kMaxDownloads - 1] = {10, 20, 40, 60};
// The run's own statuses, after sysexits.h: the package manager stayed
// busy (EX_TEMPFAIL); a downgrade that nobody could confirm (EX_DATAERR).
constexpr int kExitBusy = 75;
constexpr int kExitDowngrade = 65;

enum { kGcc = 1, kMake = 2, kKernelSources = 4 };

// A cancel of the download lets pm.sh end the package manager's transaction
// whole (dpkg's or rpm's, cut midway, leaves the package database needing a
// repair): it is waited for that long, which is well above pm.sh's own
// limits of a call.
constexpr int kDownloadCancelWaitMs = 30 * 60 * 1000;
// The shell's statuses for a command it cannot find and one it cannot run.
constexpr int kShellNotFound = 127;
constexpr int kShellCannotRun = 126;

// A status of 126 or 127 is also a bit mask that pm.sh may give; only when
// the script itself is missing or cannot be run is the package damaged, and
// then no component is to blame: the error names the package's file
// instead of listing gcc, make and the kernel sources.
void check_package_script(int status) {
  if (status != kShellNotFound && status != kShellCannotRun) return;
  // Looked at by the name that the shell was given, from the package root.
  const char *script = cvnpkg::kPmScript;
  std::string path = package_file(script);
  struct stat st;
  if (stat(script, &st) != 0 && errno == ENOENT)
    Error(1, _("The Corvane Tools package is damaged: %s is missing. Please unpack the package "
               "again and rerun the installer."),
          path.c_str());
  if (stat(script, &st) != 0 || !S_ISREG(st.st_mode) || access(script, X_OK) != 0)
    Error(1, _("The Corvane Tools package is damaged: %s cannot be run. Please unpack the package "
               "again and rerun the installer."),
          path.c_str());
}

// No full screen and no terminal to ask on: every question takes its
// fixed answer at once.
bool unattended(void) { return innewt == 0 && text_interactive == 0; }

// The confirmation's first line, naming the versions: the package's for an
// install, both for an upgrade (a reinstall and a downgrade said so), the
// installed copy's for a removal; "" when every version it would name is
// unknown.
std::string versions_line(const std::string &installed, const std::string &package) {
  switch (action) {
    case ACTION_REMOVE:
      return installed.empty() ? "" : textfmt(_("Version to remove: %s."), installed.c_str());
    case ACTION_UPGRADE:
      switch (version_step(installed, package)) {
        case VersionStep::Same:
          return textfmt(_("Reinstall: version %s is installed already."), package.c_str());
        case VersionStep::Older:
          return textfmt(_("Downgrade from version %s to the older version %s."), installed.c_str(),
                         package.c_str());
        default:
          if (installed.empty() && package.empty()) return "";
          return textfmt(_("Upgrade from version %s to %s."), version_shown(installed).c_str(),
                         version_shown(package).c_str());
      }
    default:
      return package.empty() ? "" : textfmt(_("Version to install: %s."), package.c_str());
  }
}

void log_versions(const std::string &installed, const std::string &package) {
  const char *p = package.empty() ? "unknown" : package.c_str();
  const char *i = installed.empty() ? "unknown" : installed.c_str();
  if (action == ACTION_INSTALL) {
    if (!package.empty()) write_log("This package's version: %s.\n", p);
    return;
  }
  if (installed.empty() && package.empty()) return;
  const char *step = "";
  if (action == ACTION_UPGRADE) {
    switch (version_step(installed, package)) {
      case VersionStep::Newer: step = ": an upgrade"; break;
      case VersionStep::Same: step = ": a reinstall"; break;
      case VersionStep::Older: step = ": a downgrade"; break;
      case VersionStep::Unknown: step = ": they cannot be compared"; break;
    }
  }
  write_log("The installed copy's version: %s; this package's: %s%s.\n", i, p, step);
}

// An older package over a newer copy: asked, No the default (Escape is
// No too); refused when nobody can be asked.
void confirm_downgrade(const std::string &installed, const std::string &package) {
  if (unattended())
    Error(kExitDowngrade,
          _("This package's version %s is older than the installed version %s. A downgrade is "
            "not made unattended: run the installer on a terminal to confirm it."),
          package.c_str(), installed.c_str());
  std::string text = textfmt(_("The installed version %s is newer than this package's version "
                               "%s.\n\nDo you want to replace it with the older version?"),
                             installed.c_str(), package.c_str());
  bool yes;
  if (innewt != 0) {
    yes = base_dialog_declining(_("Downgrade"), text.c_str(), nullptr, nullptr, _(" Yes "),
                                _(" No "), 1) == 0;
  } else {
    const char *choices[] = {_(" Yes "), _(" No ")};
    yes = text_ask(_("Downgrade"), text.c_str(), choices, 2, 1, 1) == 0;
  }
  if (!yes) {
    write_log("The downgrade from %s to %s was declined.\n", installed.c_str(), package.c_str());
    insExit(0);
  }
  write_log("The downgrade from %s to %s was confirmed.\n", installed.c_str(), package.c_str());
}

void confirm_action(void) {
  std::string installed = action != ACTION_INSTALL ? installed_version() : "";
  std::string package = action != ACTION_REMOVE ? package_version() : "";
  version_note_replaced(installed);
  log_versions(installed, package);
  std::string text = versions_line(installed, package);
  if (!text.empty()) text += "\n\n";
  switch (action) {
    case ACTION_REMOVE:
      text += _("You are about to start removing Corvane Tools. Please save your data and close all "
                "running applications as X Server restart is possible, which may cause data "
                "loss.\n\nDo you want to proceed to removing?");
      break;
    case ACTION_UPGRADE:
      text += _("You are about to start upgrading Corvane Tools. Please save your data and close all "
                "running applications as X Server restart is possible, which may cause data "
                "loss.\n\nDo you want to proceed to upgrading?");
      break;
    default:
      text += _("You are about to start installing Corvane Tools. Please save your data and close "
                "all running applications as X Server restart is possible, which may cause data "
                "loss.\n\nDo you want to proceed to installing?");
      break;
  }
  if (scrChoise(_("Warning"), text.c_str(), 1, 0) == 0) insExit(0);
  if (action == ACTION_UPGRADE && version_step(installed, package) == VersionStep::Older)
    confirm_downgrade(installed, package);
}

// The wait before the next try of a busy download, said in the log and on
// standard output (unattended, the only place a watcher sees).
void wait_for_the_lock(int seconds, int nextTry) {
  write_log("The package manager is busy: waiting %d s before try %d of %d\n", seconds, nextTry,
            kMaxDownloads);
  text_write(stdout, textfmt(_("The package manager is busy: waiting %d s before try %d of %d.\n"),
                             seconds, nextTry, kMaxDownloads));
  fflush(stdout);
  long ms = static_cast<long>(seconds) * CVN_BUSY_WAIT_MS_PER_S;
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

void check_restrictions(void) {
  if (get_installed()) {
    // Before anything is asked or downloaded for it: an installed copy
    // whose lists another user could change is neither removed nor
    // upgraded (and checked again right before its lists are read).
    trust_installed_copy(installed_copy_dir().c_str());
    // The package manager's install is its own to upgrade and remove.
    refuse_over_package_manager();
    action = ask_action(0, 0);
  }
  confirm_action();
  if (action == ACTION_REMOVE) return;

  trust_script(cvnpkg::kPmScript);
  int checked = execCmd(package_command(cvnpkg::kPmScript, "check_guest_tools 2>&1").c_str());
  if (checked == 0) return;
  check_package_script(checked);

  if (scrChoise(_("Required GNU/Linux Components Missing"),
                _("Some components needed for Corvane Tools installation are missing in your "
                  "system. Do you want to download these components automatically?"),
                1, 0) == 0)
    insExit(0);

  int status = 0;
  for (int attempt = 0;; ++attempt) {
    trust_script(cvnpkg::kPmScript);
    const CancelWait cancel = {
        kDownloadCancelWaitMs,
        _("A cancel now waits until the package manager has finished what it is doing."),
        _("Cancelling: waiting until the package manager has finished what it is doing")};
    status = execCmd4(package_command(cvnpkg::kPmScript, "download_guest_tools 2>&1").c_str(),
                      nullptr, progress_func, nullptr, &cancel);
    if (status == 0) break;
    check_package_script(status);
    if (status == kBusy) {
      if (attempt == kMaxDownloads - 1) break;
      if (scrChoiseRetry(_("Error"),
                         "Another instance of package manager is already running. Please, stop "
                         "it and restart Corvane Tools installation.",
                         1) == 0)
        insExit(0);
      if (unattended()) wait_for_the_lock(kBusyWaits[attempt], attempt + 2);
      continue;
    }
    if (status == kNoPackageManager)
      Error(1, _("Installer cannot detect package manager on your system. Please install gcc, make "
                 "and kernel headers manually and rerun Corvane Tools installer."));
    break;
  }
  if (status == 0) return;
  // Busy at the last try: the components were never looked at, so none is
  // named as missing.
  if (status == kBusy)
    Error(kExitBusy,
          _("The package manager is still busy after %d tries: another program (an automatic "
            "update, say) holds its lock. Please wait until it has finished, then run the "
            "Corvane Tools installer again."),
          kMaxDownloads);

  // Only what the check found missing can still be missing: its mask
  // bounds the download's (a status of -1 has every bit set). A check that
  // gave no mask leaves the download's as it is.
  int missing = status;
  if (checked >= 1 && checked <= (kGcc | kMake | kKernelSources)) missing &= checked;
  // gcc and make by their programs' names, the kernel sources in the run's
  // words.
  std::string details = textfmt(_("%s%s%sInstall these components and try again."),
                                (missing & kGcc) != 0 ? "- gcc\n" : "",
                                (missing & kMake) != 0 ? "- make\n" : "",
                                (missing & kKernelSources) != 0 ? _("- kernel sources\n") : "");
  Error(1,
        _("An error occurred when downloading required components for Corvane Tools "
          "installation.\n%s"),
        details.c_str());
}

void *progress_func(void *arg) {
  if (innewt == 0) return nullptr;
  const ProgressArg *progress = static_cast<const ProgressArg *>(arg);
  char spinner = '|';
  do {
    // Between two frames, with no window of the spinner's on the stack:
    // nothing else would take a new size of the terminal in meanwhile.
    kit_take_new_size();
    switch (spinner) {
      case '|': spinner = '/'; break;
      case '/': spinner = '-'; break;
      case '-': spinner = '\\'; break;
      case '\\': spinner = '|'; break;
      default: spinner = '!'; break;
    }
    char frame[2] = {spinner, '\0'};
    winStatus(50, 5, nullptr, _("%s %s"), progress->message, frame);
    usleep(200000);
    winStatusStop();
  } while (progress->running.load() != 0);
  return nullptr;
}
