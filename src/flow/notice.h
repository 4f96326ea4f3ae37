// The install script's notice: what it knows stands between an install that
// succeeded and a kernel module the kernel will load (Secure Boot refuses a
// module that is unsigned, or signed with a key not yet enrolled). The
// script writes KEY=VALUE lines to a file under /run; the installer removes
// an earlier run's file before the script runs, reads it only after the
// script succeeded, uses nothing of it that it has not checked, and adds
// what the user is to do to the finish screen and the log.
#ifndef CVN_NOTICE_H
#define CVN_NOTICE_H

#include <string>

// What a notice asks of the user.
struct InstallNotice {
  enum Kind { None, EnrolKey, Unsigned } kind = None;
  // EnrolKey: what is left to enrol the key, as the script found it: its
  // import (mokutil --import, a reboot, the MOK manager), the MOK manager
  // alone (imported already), or mokutil to install before the import.
  enum Step { Import, Pending, NoMokutil } step = Import;
  std::string key;      // EnrolKey: the certificate for "mokutil --import"
  std::string problem;  // why the content is not used; empty when it is
};

// The notice's content checked: "secure-boot=enrol-key" with "key=" an
// absolute path of printable characters and "enrolment=" one of "import",
// "pending", "no-mokutil", or "secure-boot=unsigned"; other keys are
// ignored, a key given twice or a malformed line is a problem.
InstallNotice parse_install_notice(const std::string &content);

// Removes the notice of an earlier run, so that only this run's is read.
void install_notice_clear(void);
// Reads the notice after the install script succeeded: a regular file of
// root's that only root can write, opened without following a link, of at
// most 4096 bytes. What it asks of the user is logged and kept for the
// finish screen; a notice that is not used is logged with the reason.
void install_notice_read(void);
// The finish screen's paragraph of what to do; empty when nothing is asked.
std::string install_notice_text(void);

#endif
