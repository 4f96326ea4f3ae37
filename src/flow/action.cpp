// The action of the run: whether a copy is installed, the Upgrade/Remove
// choice, the actions' names for progress texts, and running the package's
// install script under a status window.
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "dialog.h"
#include "flow.h"
#include "notice.h"
#include "package.h"
#include "paths.h"
#include "process.h"
#include "progress.h"
#include "trust.h"

// The installed copy's directory: the installed marker's.
std::string installed_copy_dir(void) {
  std::string dir = sys_path(SysPath::InstalledScript);
  dir.resize(dir.rfind('/'));
  return dir;
}

int get_installed(void) { return check_file(sys_path(SysPath::InstalledScript)) == 0 ? 1 : 0; }

namespace {

// Whether this program is the installed copy's own: its package root is
// the directory of the installed marker, both taken canonically, so that a
// link to either finds the same. The installed copy holds no payload, so an
// upgrade from it can only fail.
bool run_from_installed_copy() {
  char root[PATH_MAX], installed[PATH_MAX];
  return realpath(package_root().c_str(), root) != nullptr &&
         realpath(installed_copy_dir().c_str(), installed) != nullptr &&
         std::string(root) == installed;
}

}  // namespace

int ask_action(int forceUpgrade, int forceRemove) {
  // The values are menu choices, not action codes.
  static const ChoiceItem menu[] = {{"Upgrade", 1}, {"Remove", 2}, {nullptr, 0}};
  static const ChoiceItem remove_only[] = {{"Remove", 2}, {nullptr, 0}};
  int choice;
  if (forceUpgrade == 0 && forceRemove == 0) {
    if (run_from_installed_copy()) {
      // With nobody to ask, the list's only entry is not taken either (a
      // removal is never made unattended): the run ends here, before
      // anything is run, as after the list's Cancel, but as an error that
      // says what to run instead.
      if (innewt == 0 && text_interactive == 0)
        Error(1,
              _("this is the installed copy of %s: run the installer of a package to install or "
                "upgrade, or run this one on a terminal to remove"),
              CVN_PRODUCT);
      std::string text = textfmt(_("This is the installed copy of %s: it can only remove the tools. "
                                   "An upgrade needs a newer package: run the installer of that "
                                   "package."),
                                 CVN_PRODUCT);
      text += "\n\n";
      text += _("Please select action to perform: ");
      // A menu that offers no upgrade is not titled as one.
      choice = scrSelectAction(_("Remove components"), text.c_str(), remove_only, 0);
    } else {
      choice = scrSelectAction(_("Upgrade components"), _("Please select action to perform: "), menu, 0);
    }
    if (choice <= 0) insExit(0);
  } else {
    choice = forceUpgrade != 0 ? 1 : 2;
  }
  if (choice == 1) return ACTION_UPGRADE;
  if (choice == 2) return ACTION_REMOVE;
  write_log("inside error: action %i\n", choice);
  insExit(0);
}

int install_full(void) {
  winStatus(50, 5, nullptr, _("Please wait while %s is in progress"), get_action_name(action));
  run_installation();
  winStatusStop();
  return 1;
}

namespace {

// The install script failed: the error screen sends the user to the log,
// and says what of this run the log lacks, or, when nothing of it could be
// written, only why.
[[noreturn]] void action_failed(bool removing) {
  std::string notice = log_notice();
  std::string text;
  if (!notice.empty() && log_written_count() == 0) {
    text = removing ? _("An error occurred when removing Corvane Tools.")
                    : _("An error occurred when installing Corvane Tools.");
  } else {
    text = removing ? textfmt(_("An error occurred when removing Corvane Tools. Please go to %s "
                                "for more information."),
                              log_path)
                    : textfmt(_("An error occurred when installing Corvane Tools. Please go to %s "
                                "for more information."),
                              log_path);
  }
  if (!notice.empty()) text += "\n\n" + notice;
  Error(1, "%s", text.c_str());
}

// A file's whole contents, or false when it cannot be read.
bool read_whole(const char *path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The script's status alone is not the action's result: an emptied or
// truncated script, or one that ends early with 0, says nothing of what is
// on the system. The install script places a copy of itself at the marker
// last of all and the removal takes the marker away, so the marker tells
// what the script really did: after an install or upgrade it must be this
// package's script byte for byte, after a removal it must be gone.
bool install_took_place(void) {
  const char *marker = sys_path(SysPath::InstalledScript);
  std::string ours, placed;
  if (!read_whole(cvnpkg::kInstallScript, &ours)) {
    write_log("The install script ended with 0, but it can no longer be read to compare it with %s\n", marker);
    return false;
  }
  if (!read_whole(marker, &placed)) {
    write_log("The install script ended with 0, but it did not install its copy at %s\n", marker);
    return false;
  }
  if (placed != ours) {
    write_log("The install script ended with 0, but %s is not this package's install script\n", marker);
    return false;
  }
  return true;
}

bool removal_took_place(void) {
  if (!get_installed()) return true;
  write_log("The removal ended with 0, but the installed copy %s is still there\n",
            sys_path(SysPath::InstalledScript));
  return false;
}

}  // namespace

int run_installation(void) {
  std::string cmd;
  int status;
  if (action == ACTION_REMOVE) {
    // The installed copy's own script, one shell word whatever the root.
    cmd = textfmt("%s --remove", shell_word(sys_path(SysPath::InstalledScript)).c_str());
    trust_installed_copy(installed_copy_dir().c_str());
    status = execCmd(cmd.c_str());
    if (status != 0 || !removal_took_place()) action_failed(true);
  } else {
    // Only this run's notice is read, and only once the script succeeded.
    install_notice_clear();
    trust_script(cvnpkg::kInstallScript);
    // An upgrade's script reads the installed copy's lists.
    trust_installed_copy(installed_copy_dir().c_str());
    status = execCmd(package_command(cvnpkg::kInstallScript, "--install").c_str());
    if (status != 0 || !install_took_place()) action_failed(false);
    install_notice_read();
  }
  return 0;
}
