// Whether the package may run as root: before anything of it runs, every
// directory from / down to the package root, to the program and to each of
// the package's scripts, and each of those files, must belong to root and be
// writable by root alone, and no symbolic link on the way may lead out of
// the package. Another user who could change any of them could make the
// installer run what they like as root.
#ifndef CVN_TRUST_H
#define CVN_TRUST_H

#include <string>
#include <vector>

enum class TrustProblem {
  Owner,          // not root's
  Writable,       // writable by group or others
  LeavesPackage,  // a symbolic link that leads out of the package
  Unexamined,     // cannot be looked at (detail: why)
  Moved,          // the working directory is not the package root any more
  OpenForWriting, // another process may write it (detail: which)
};

struct TrustFinding {
  TrustProblem problem;
  std::string path;  // where it was found
  unsigned uid = 0;
  unsigned mode = 0;
  std::string detail;  // the link's target, why it cannot be examined, or who may write it
  long pid = 0;        // the process that may write it
};

// One absolute path walked as the kernel resolves it, symbolic links
// followed (at most 40). Every directory it passes at or below top, every
// link there and the entry it ends at must be root's and, links aside, not
// writable by group or others; a sticky directory of root's outside the
// package (such as /tmp) may be writable by others, who cannot rename or
// remove what root owns there. Once the walk has entered package (when not
// empty), it may not leave it again. A missing component ends the walk
// without a finding: nothing is there to run, and its directory was checked.
std::vector<TrustFinding> trust_walk(const std::string &path, const std::string &package,
                                     const std::string &top);
// A finding as the log records it (English), or as the error screen shows
// it (translated).
std::string trust_finding_text(const TrustFinding &f, bool translated);

// At start, before the first screen: the package root that start-up found
// (common/package.h) and the program (a canonical path) and every script of
// the package, and no other process may hold a script open for writing
// (probes/writers.h). On a finding nothing runs: each finding is logged and
// the run ends with an error that names them and says what fixes them, a
// fresh unpack as root into a new directory only root can write (exit code
// 1).
void trust_package(const char *program);
// Right before a script of the package runs, by its path relative to the
// package root (one of common/package.h's names): the same walk again, the
// working directory must still be the package root, and no other process
// may hold the script open for writing. Ends the run as above.
void trust_script(const char *relative);
// Before a removal, and before an upgrade runs the package's script, which
// reads the installed copy's lists: the installed copy's directory (its
// absolute path), every directory above it and everything in it (the
// manifest, the contents list and the journal, which say what the script
// deletes as root; the script; the installer's files) pass the same walk
// as the package, the directory itself not writable by others even when
// sticky, and no other process may hold its script or lists open for
// writing. No installed copy is no finding. On a finding nothing runs: each
// finding is logged ("Installed copy check: ...") and the run ends with an
// error that says what to do (exit code 1).
void trust_installed_copy(const char *dir);

#endif
