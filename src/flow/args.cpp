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

namespace {

// The catalogue beside the program's directory, as for the run, so that
// the answer speaks the user's language.
void bind_argument_catalogue(const char *argv0) {
  char *path = getProgPath(argv0);
  std::string resources = std::string(dirname(path)) + "/../resources";
  free(path);
  bind_catalogue(resources);
}

void usage(FILE *to) {
  fprintf(to,
          _("Usage: cvnguestinstall [--help | --version]\n\n"
            "Installs, upgrades or removes %s. Run it as root; it takes no options and finds\n"
            "the tools package from its own place. Without a terminal on standard input it\n"
            "runs unattended.\n\n"
            "  --help     show this text and exit\n"
            "  --version  show the version and exit\n"),
          CVN_PRODUCT);
}

}  // namespace

void handle_arguments(int argc, char **argv) {
  if (argc <= 1) return;
  bind_argument_catalogue(argv[0] != nullptr ? argv[0] : "");
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    usage(stdout);
    exit(0);
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf(_("%s Installer %s\n"), CVN_PRODUCT, cvn_version);
    exit(0);
  }
  usage(stderr);
  // EX_USAGE of sysexits.h: a code of its own, apart from the root check's 2.
  exit(64);
}
