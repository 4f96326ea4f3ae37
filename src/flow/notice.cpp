// The install script's notice about Secure Boot: removed before the script
// runs, read and checked after it succeeded, and turned into what the
// finish screen and the log tell the user to do.
#include "notice.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common.h"
#include "paths.h"
#include "process.h"
#include "rootfile.h"

namespace {

constexpr size_t kMaxNotice = 4096;
// Compared with the path's length in bytes: a key of exactly 1024 still passes, one of 1025 is a
// problem.
constexpr size_t kMaxKeyPath = 1024;

// Empty means there is nothing to tell the user. Both the clearing and the reading empty it first,
// so a notice that is refused leaves no older text behind.
std::string paragraph;  // this run's, once read

// The bytes are taken unsigned, so those from 0x80 up exceed 0x7e instead of comparing as
// negative. Tab and carriage return fail too, so a value on a line ended by CR LF is refused; an
// empty value passes.
bool printable(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

bool key_name(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// The kind stays None, so a caller has to look at the problem text to tell a refused notice from
// one that asks nothing.
InstallNotice problem(const std::string &why) {
  InstallNotice n;
  n.problem = why;
  return n;
}

// The key goes through shell_word because the user is to copy the command into a shell: a path
// with a blank must stay one argument.
std::string text_for(const InstallNotice &n) {
  switch (n.kind) {
    case InstallNotice::EnrolKey:
      switch (n.step) {
        case InstallNotice::Import:
          return textfmt(_("Secure Boot is on: the module loads only once its key is enrolled. Run "
                           "\"mokutil --import %s\" and choose a one-time password, reboot, choose "
                           "\"Enroll MOK\" in the blue MOK manager screen, and type that password."),
                         shell_word(n.key).c_str());
        case InstallNotice::Pending:
          return textfmt(_("Secure Boot is on: the module's key %s waits to be enrolled: reboot, "
                           "choose \"Enroll MOK\" in the blue MOK manager screen, and type the "
                           "password given to mokutil."),
                         shell_word(n.key).c_str());
        case InstallNotice::NoMokutil:
          return textfmt(_("Secure Boot is on: the module loads only once its key is enrolled. "
                           "Install mokutil (the distribution's package), then run \"mokutil "
                           "--import %s\" and choose a one-time password, reboot, choose \"Enroll "
                           "MOK\" in the blue MOK manager screen, and type that password."),
                         shell_word(n.key).c_str());
      }
      break;
    case InstallNotice::Unsigned:
      return _("Secure Boot is on and the module is not signed, so the kernel will not load it. "
               "Install dkms and openssl (they make a key and sign the module with it), then run "
               "this installer again: it says which key to enrol.");
    case InstallNotice::None:
      break;
  }
  return "";
}

}  // namespace

InstallNotice parse_install_notice(const std::string &content) {
  std::string secure_boot, key, enrolment;
  bool have_secure_boot = false, have_key = false, have_enrolment = false;
  size_t start = 0;
  // A last line without a newline still counts. Empty content skips the loop and ends below as "no
  // secure-boot line".
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    // Moved on before the blank-line test, whose continue would otherwise repeat the same line for
    // ever.
    start = end + 1;
    if (line.empty()) continue;
    // The first "=" divides the line, so "key=/a=b" gives the name "key" and the value "/a=b";
    // "=x" has an empty name and is malformed.
    size_t eq = line.find('=');
    if (eq == std::string::npos || !key_name(line.substr(0, eq)))
      return problem("a line that is not KEY=VALUE");
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    // Checked before the name is looked at, so even a key that is otherwise ignored can make the
    // notice a problem. The value itself stays out of this reason, which goes to the log.
    if (!printable(value)) return problem("the value of " + name + " is not printable text");
    if (name == "secure-boot") {
      // A flag records the presence, not the value's being non-empty, so a second line is caught
      // even after an empty "secure-boot=".
      if (have_secure_boot) return problem("secure-boot is given twice");
      have_secure_boot = true;
      secure_boot = value;
    } else if (name == "key") {
      if (have_key) return problem("key is given twice");
      have_key = true;
      key = value;
    } else if (name == "enrolment") {
      if (have_enrolment) return problem("enrolment is given twice");
      have_enrolment = true;
      enrolment = value;
    }
  }
  InstallNotice n;
  // Judged only after the whole content is read, so the lines may come in any order.
  if (!have_secure_boot) return problem("no secure-boot line");
  // A key or enrolment line given beside "unsigned" is not examined further.
  if (secure_boot == "unsigned") {
    n.kind = InstallNotice::Unsigned;
  } else if (secure_boot == "enrol-key") {
    if (!have_key) return problem("secure-boot=enrol-key without a key");
    if (key.empty() || key[0] != '/' || key.size() > kMaxKeyPath)
      return problem("the key is not an absolute path");
    if (!have_enrolment) return problem("secure-boot=enrol-key without an enrolment step");
    if (enrolment == "import")
      n.step = InstallNotice::Import;
    else if (enrolment == "pending")
      n.step = InstallNotice::Pending;
    else if (enrolment == "no-mokutil")
      n.step = InstallNotice::NoMokutil;
    else
      return problem("enrolment=" + enrolment + " is not known");
    n.kind = InstallNotice::EnrolKey;
    n.key = key;
  } else {
    return problem("secure-boot=" + secure_boot + " is not known");
  }
  return n;
}

// Called before the script starts. A file that is not there is no failure; any other error is
// logged and the run goes on.
void install_notice_clear(void) {
  paragraph.clear();
  const char *path = sys_path(SysPath::InstallNotice);
  if (unlink(path) != 0 && errno != ENOENT)
    write_log("The notice of an earlier run, %s, cannot be removed (%s).\n", path, strerror(errno));
}

void install_notice_read(void) {
  paragraph.clear();
  const char *path = sys_path(SysPath::InstallNotice);
  std::string why, content;
  // False with an empty reason means there is no notice, which is passed over without a log
  // record; false with a reason falls through to be logged below.
  if (!read_roots_file(path, kMaxNotice, &content, &why) && why.empty()) return;
  if (why.empty()) {
    InstallNotice n = parse_install_notice(content);
    // One variable carries the reader's reason or the parser's, so both kinds of refusal share the
    // record below.
    why = n.problem;
    if (why.empty()) paragraph = text_for(n);
  }
  if (!why.empty()) {
    write_log("The install script's notice %s is not used: %s.\n", path, why.c_str());
    return;
  }
  // Passed as an argument and not as the format, since the key's path may hold a "%".
  if (!paragraph.empty()) write_log("%s\n", paragraph.c_str());
}

std::string install_notice_text(void) { return paragraph; }
