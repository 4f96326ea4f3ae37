// The prerequisite check before the action: the Upgrade/Remove choice of an
// installed system, the confirmation, and, unless the tools are removed, the
// package-manager script's check of gcc, make and the kernel sources, with
// the offer to download what is missing while a spinner turns.
#include <errno.h>
#include <limits.h>
#include <slang.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dialog.h"
#include "flow.h"
#include "process.h"
#include "progress.h"
#include "trust.h"

namespace {

constexpr int kBusy = 123;
constexpr int kNoPackageManager = 124;
constexpr int kMaxDownloads = 5;  // the Retry question is asked at most 4 times

enum { kGcc = 1, kMake = 2, kKernelSources = 4 };

constexpr char kPmScript[] = "./installer/pm.sh";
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
  char cwd[PATH_MAX];
  std::string path = getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/installer/pm.sh"
                                                         : std::string(kPmScript);
  struct stat st;
  if (stat(kPmScript, &st) != 0 && errno == ENOENT)
    Error(1, _("The Corvane Tools package is damaged: %s is missing. Please unpack the package "
               "again and rerun the installer."),
          path.c_str());
  if (stat(kPmScript, &st) != 0 || !S_ISREG(st.st_mode) || access(kPmScript, X_OK) != 0)
    Error(1, _("The Corvane Tools package is damaged: %s cannot be run. Please unpack the package "
               "again and rerun the installer."),
          path.c_str());
}

void confirm_action(void) {
  std::string text;
  switch (action) {
    case ACTION_REMOVE:
      text = _("You are about to start removing Corvane Tools. Please save your data and close all "
               "running applications as X Server restart is possible, which may cause data "
               "loss.\n\nDo you want to proceed to removing?");
      break;
    case ACTION_UPGRADE:
      text = _("You are about to start upgrading Corvane Tools. Please save your data and close all "
               "running applications as X Server restart is possible, which may cause data "
               "loss.\n\nDo you want to proceed to upgrading?");
      break;
    default:
      text = _("You are about to start installing Corvane Tools. Please save your data and close "
               "all running applications as X Server restart is possible, which may cause data "
               "loss.\n\nDo you want to proceed to installing?");
      break;
  }
  if (scrChoise(_("Warning"), text.c_str(), 1, 0) == 0) insExit(0);
}

}  // namespace

void check_restrictions(void) {
  if (get_installed()) action = ask_action(0, 0);
  confirm_action();
  if (action == ACTION_REMOVE) return;

  trust_script("installer/pm.sh");
  int checked = execCmd("./installer/pm.sh check_guest_tools 2>&1");
  if (checked == 0) return;
  check_package_script(checked);

  if (scrChoise(_("Required GNU/Linux Components Missing"),
                _("Some components needed for Corvane Tools installation are missing in your "
                  "system. Do you want to download these components automatically?"),
                1, 0) == 0)
    insExit(0);

  int status = 0;
  for (int attempt = 0;; ++attempt) {
    trust_script("installer/pm.sh");
    const CancelWait cancel = {
        kDownloadCancelWaitMs,
        _("A cancel now waits until the package manager has finished what it is doing."),
        _("Cancelling: waiting until the package manager has finished what it is doing")};
    status = execCmd4("./installer/pm.sh download_guest_tools 2>&1", nullptr, progress_func, nullptr,
                      &cancel);
    if (status == 0) break;
    check_package_script(status);
    if (status == kBusy) {
      if (attempt == kMaxDownloads - 1) break;
      if (scrChoiseRetry(_("Error"),
                         "Another instance of package manager is already running. Please, stop "
                         "it and restart Corvane Tools installation.",
                         1) == 0)
        insExit(0);
      continue;
    }
    if (status == kNoPackageManager)
      Error(1, _("Installer cannot detect package manager on your system. Please install gcc, make "
                 "and kernel headers manually and rerun Corvane Tools installer."));
    break;
  }
  if (status == 0) return;
  if (status == kBusy) status = kGcc | kMake | kKernelSources;

  std::string details = textfmt(_("%s%s%sInstall these components and try again."),
                                (status & kGcc) != 0 ? "- gcc\n" : "",
                                (status & kMake) != 0 ? "- make\n" : "",
                                (status & kKernelSources) != 0 ? "- kernel sources\n" : "");
  Error(1,
        _("An error occurred when downloading required components for Corvane Tools "
          "installation.\n%s"),
        details.c_str());
}

namespace {

// newt repaints on a resize only inside a running form, and never resizes
// the terminal library's buffers: while the spinner turns nothing would
// take a new size in. Between two frames, with no window of the spinner's
// on the stack, the screen is laid out again at the terminal's size: the
// buffers resized, the root cleared, the header and the help line drawn
// where the new size puts them.
void take_new_size(void) {
  struct winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
  int cols = 0, rows = 0;
  newtGetScreenSize(&cols, &rows);
  if (ws.ws_col == cols && ws.ws_row == rows) return;
  SLtt_get_screen_size();
  SLsmg_reinit_smg();
  newtCls();
  newtDrawRootText(0, 0, header_text().c_str());
  newtRedrawHelpLine();
  newtRefresh();
}

}  // namespace

void *progress_func(void *arg) {
  if (innewt == 0) return nullptr;
  const ProgressArg *progress = static_cast<const ProgressArg *>(arg);
  char spinner = '|';
  do {
    take_new_size();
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
