// The command line. The installer takes no options: it finds everything
// from its own place. An argument is refused before anything is done (no
// log record, no screen, no script), so that an unattended run started by
// mistake with an option does not install; --help and --version answer.
#include <libgen.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "flow.h"
#include "paths.h"

namespace {

// The catalogue beside the program's directory, as for the run, so that
// the answer speaks the user's language.
void bind_argument_catalogue(const char *argv0) {
  char *path = getProgPath(argv0);
  std::string resources = std::string(dirname(path)) + "/../resources";
  free(path);
  bind_catalogue(resources);
}

const char *usage_line(void) { return _("Usage: cvnguestinstall [--help | --version]\n"); }

// Every line within 80 columns, in every language of the catalogue: the
// help is read on consoles of that width.
void help(void) {
  fputs(usage_line(), stdout);
  printf(_("\n"
           "Installs, upgrades or removes %s. Run it as root from the unpacked\n"
           "tools package: it finds the package from its own place, so any working\n"
           "directory will do. On a terminal it asks on its screens, or in text mode\n"
           "when the terminal cannot show them. Without a terminal on standard input\n"
           "it runs unattended: it installs or upgrades, downloads the missing build\n"
           "prerequisites, and never downgrades or reboots.\n"),
         CVN_PRODUCT);
  fputs(_("\n"
          "Options:\n"
          "  --help     show this text and exit\n"
          "  --version  show the version and exit\n"
          "Any other argument is refused with status 64, and nothing is done.\n"),
        stdout);
  fputs(_("\n"
          "Exit status:\n"
          "  0      done, or cancelled or declined by the user\n"
          "  1      an error; the screen (or the output) and the log say which\n"
          "  2      not run as root\n"
          "  64     a wrong command line\n"
          "  65     a downgrade refused unattended: run it on a terminal to confirm it\n"
          "  75     the package manager stayed busy: run it again later\n"
          "  128+N  ended by signal N\n"),
        stdout);
  printf(_("\nEvery run is logged in %s.\n"), sys_path(SysPath::Log));
}

// The argument that is not understood is named, and the usage follows; the
// whole help is one option away.
[[noreturn]] void refuse(const char *argument) {
  fprintf(stderr, _("cvnguestinstall: unexpected argument \"%s\"\n"), argument);
  fputs(usage_line(), stderr);
  fputs(_("Run \"cvnguestinstall --help\" for its options, exit codes and log.\n"), stderr);
  // EX_USAGE of sysexits.h: a code of its own, apart from the root check's 2.
  exit(64);
}

}  // namespace

void handle_arguments(int argc, char **argv) {
  if (argc <= 1) return;
  bind_argument_catalogue(argv[0] != nullptr ? argv[0] : "");
  bool known = strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "--version") == 0;
  if (!known) refuse(argv[1]);
  if (argc > 2) refuse(argv[2]);
  if (strcmp(argv[1], "--help") == 0) {
    help();
    exit(0);
  }
  printf(_("%s Installer %s\n"), CVN_PRODUCT, cvn_version);
  exit(0);
}
