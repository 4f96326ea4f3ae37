// The test program's seam for the system paths: its own copy of the paths
// (src/common/paths.cpp built with CVN_PATHS_TEST_SEAM, linked ahead of the
// installer's libraries) lets a test put a scratch root in front of every
// system path in-process, so that parsers and probes run on small fixtures
// without a kit process. The program and the kit driver keep the build's
// fixed root.
#ifndef CVN_TEST_PATH_SEAM_H
#define CVN_TEST_PATH_SEAM_H

#include "paths.h"

// Null gives the build's root back.
void path_seam_set(const char *dir);

// The scratch root in front of the paths while the guard lives.
class PathSeam {
 public:
  explicit PathSeam(const std::string &dir) { path_seam_set(dir.c_str()); }
  ~PathSeam() { path_seam_set(nullptr); }
  PathSeam(const PathSeam &) = delete;
  PathSeam &operator=(const PathSeam &) = delete;
};

#endif
