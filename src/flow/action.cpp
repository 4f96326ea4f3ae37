// The action of the run: whether a copy is installed, the Upgrade/Remove
// choice, the actions' names for progress texts, and running the package's
// install script under a status window.
#include "flow.h"

const char *get_action_name(int code) {
  switch (code) {
    case ACTION_INSTALL: return "installing";
    case ACTION_UPGRADE: return "upgrading";
    case ACTION_REMOVE:
    case ACTION_UNINSTALL: return "removing";
    case ACTION_DOWNLOAD: return "downloading";
    default: return "unknown";
  }
}
