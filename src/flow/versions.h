// The versions of a run: this package's (VERSION in the package root) and
// the installed copy's, read so that no other user's file is believed, and
// compared as Debian compares versions, so that the confirmation and the
// finish can say whether the action installs, upgrades, reinstalls or
// downgrades.
#ifndef CVN_VERSIONS_H
#define CVN_VERSIONS_H

#include <string>

// Debian's order of two versions without epochs: <0, 0 or >0 as a sorts
// before, with or after b. Each is cut at its last "-" into the upstream
// version and the revision, compared in that order; within each, runs of
// non-digits compare character by character ("~" before everything, the
// end next, letters before the other characters) and runs of digits
// numerically.
int version_compare(const char *a, const char *b);

// The version in the file: a regular file of root's that neither its group
// nor others may write, opened without following a symbolic link, of at
// most kMaxVersion bytes and of the characters 0-9 A-Z a-z . + ~ - alone
// (one line end may follow). "" when it is not that; why goes to the log.
constexpr int kMaxVersion = 48;
std::string version_read(const char *path);

// This package's version (VERSION in the package root, the working
// directory) and the installed copy's; "" when unknown.
std::string package_version(void);
std::string installed_version(void);

// How the package stands to the installed copy.
enum class VersionStep {
  Unknown,    // one of the two is unknown: nothing can be said
  Newer,      // an upgrade
  Same,       // a reinstall
  Older,      // a downgrade
};
VersionStep version_step(const std::string &installed, const std::string &package);

// A version for a text: itself, or the translation of "unknown".
std::string version_shown(const std::string &version);

// The installed copy's version before the action, as the confirmation read
// it, for the finish screen; "" when none was read (no copy, or unknown).
void version_note_replaced(const std::string &version);
const std::string &version_replaced(void);

#endif
