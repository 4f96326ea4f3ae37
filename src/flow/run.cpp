// The entry point's own pieces: the program path and the start-up before the
// screen opens, the header, the welcome and finish screens of the run, and
// the root check.
#include <libgen.h>
#include <locale.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog.h"
#include "flow.h"
#include "paths.h"
#include "process.h"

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

void startup_prepare(const char *argv0) {
  prog_name = argv0;
  if (strchr(argv0, '/') == nullptr) {
    if (char *found = find_on_search_path(argv0)) {
      prog_path = getProgPath(found);
      free(found);
    }
  }
  if (prog_path == nullptr) prog_path = getProgPath(prog_name);
  char *dir_copy = strdup(prog_path);
  prog_dir = dirname(dir_copy);

  if (prog_dir != nullptr && chdir(prog_dir) != 0) {
    // The run goes on from wherever it is; its scripts will be missing.
  }
  if (chdir("..") != 0) {
  }

  setlocale(LC_ALL, "");
  std::string resources = textfmt("%s/../resources", prog_dir != nullptr ? prog_dir : ".");
  bindtextdomain(CVN_TEXT_DOMAIN, resources.c_str());
  bind_textdomain_codeset(CVN_TEXT_DOMAIN, "UTF-8");
  textdomain(CVN_TEXT_DOMAIN);

  if (log_path == nullptr) log_path = sys_path(SysPath::Log);
  write_log("\n\n%s %s Installer started.\n", CVN_PRODUCT, cvn_version);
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

std::string removed_title() { return textfmt(_("%s Installation Completed"), CVN_PRODUCT); }
std::string removed_text() {
  return textfmt(_("Congratulations!\n\nYou have successfully removed %s.\n\nPlease restart "
                   "your virtual machine.\n"),
                 CVN_PRODUCT_LINUX);
}

}  // namespace

int show_finish_screen(int code, int offerReboot, int rebootFocused) {
  std::string title, text;
  switch (code) {
    case ACTION_UPGRADE:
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
  return scrFinished(title.c_str(), text.c_str(), offerReboot, rebootFocused);
}

int show_remove_finish_screen(int *removeSettings, int offerReboot, int rebootFocused) {
  std::string label = textfmt(_("Also remove the settings stored by %s"), CVN_PRODUCT);
  return scrFinishedWithCheckBox(removed_title().c_str(), removed_text().c_str(), label.c_str(),
                                 removeSettings, offerReboot, rebootFocused);
}

int check_root(const char *progName) {
  if (getuid() == 0) return 0;
  fprintf(stderr, _("%s can be run only as root\n"), progName);
  insExit(2);
}
