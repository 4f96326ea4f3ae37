// The package root that start-up found, and the names that the run gives the
// package's files from it (package.h).
#include "package.h"

#include <unistd.h>

#include <climits>

namespace {
std::string root_found;
}  // namespace

void package_root_set(const std::string &dir) { root_found = dir; }

std::string package_root(void) {
  if (!root_found.empty()) return root_found;
  char here[PATH_MAX];
  return getcwd(here, sizeof here) != nullptr ? std::string(here) : std::string(".");
}

std::string package_file(const char *relative) {
  std::string root = package_root();
  return root == "/" ? root + relative : root + "/" + relative;
}

std::string package_command(const char *script, const char *args) {
  std::string cmd = std::string("./") + script;
  if (*args != '\0') cmd += std::string(" ") + args;
  return cmd;
}
