// Routines for an installer that may run from a mounted disc: the mount point
// that holds a path, the device and file-system type of a mount in the
// kernel's mount table, whether a path lies on ISO 9660 or on a file system
// other than the local disk types, unmounting the disc, and setting a
// KEY=value parameter in a configuration file.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "paths.h"
#include "probes.h"
#include "process.h"

char *get_cd_mpoint(const char *path) {
  std::string copy(path);
  struct stat st;
  if (stat(copy.c_str(), &st) != 0) return nullptr;
  const dev_t device = st.st_dev;
  bool at_root = false;
  // The walk looks at the path's text only: each step drops the last
  // component, until the device changes; the step before is the mount point.
  for (;;) {
    size_t slash = copy.rfind('/');
    if (slash == std::string::npos) return nullptr;
    std::string shorter;
    if (slash == 0) {
      if (at_root) return nullptr;
      at_root = true;
      shorter = "/";
    } else {
      shorter = copy.substr(0, slash);
    }
    if (stat(shorter.c_str(), &st) != 0) return nullptr;
    if (st.st_dev != device) return strdup(copy.c_str());
    copy = shorter;
  }
}
