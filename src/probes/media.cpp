// Routines for an installer that may run from a mounted disc: the device and file-system type of a mount in the
// kernel's mount table, whether a path lies on ISO 9660 or on a file system
// other than the local disk types, unmounting the disc, and setting a
// KEY=value parameter in a configuration file.
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "paths.h"
#include "probes.h"
#include "process.h"

namespace {

constexpr char kDevNull[] = "/dev/null";

// Where text occurs in one line of the mount table: right before a blank,
// somewhere in the rest of the line after the device field and its blank.
// The occurrence is searched for, not compared field by field, and only the
// first one counts. Null when the line does not match.
const char *mount_match(const char *line, const char *text) {
  const char *blank = strchr(line, ' ');
  if (blank == nullptr) return nullptr;
  const char *hit = strstr(blank + 1, text);
  if (hit == nullptr) return nullptr;
  const char *after = hit + strlen(text);
  return *after == ' ' ? after : nullptr;
}

// The answer of the first line of the mount table that gives one.
char *scan_mounts(const char *text, char *(*answer)(const char *line, const char *text)) {
  FILE *table = fopen(sys_path(SysPath::Mounts), "r");
  if (table == nullptr) return nullptr;
  char line[4096];
  char *found = nullptr;
  while (found == nullptr && fgets(line, sizeof line - 1, table) != nullptr)
    found = answer(line, text);
  fclose(table);
  return found;
}

bool statfs_type(const char *path, long *type) {
  struct statfs s;
  if (statfs(path, &s) != 0) {
    write_log("Can't statfs: %s %s.\n", strerror(errno), path);
    return false;
  }
  *type = static_cast<long>(s.f_type);
  return true;
}

}  // namespace

char *mount_line_device(const char *line, const char *text) {
  if (mount_match(line, text) == nullptr) return nullptr;
  return strndup(line, static_cast<size_t>(strchr(line, ' ') - line));
}

char *mount_line_fs_type(const char *line, const char *text) {
  const char *after = mount_match(line, text);
  if (after == nullptr) return nullptr;
  const char *field = after + 1;
  const char *end = strchr(field, ' ');
  if (end == nullptr) return nullptr;
  return strndup(field, static_cast<size_t>(end - field));
}

char *get_cd_dev(const char *text) { return scan_mounts(text, mount_line_device); }

char *get_fs_type(const char *text) { return scan_mounts(text, mount_line_fs_type); }

int is_isofs(const char *path) {
  long type;
  return statfs_type(path, &type) && type == ISOFS_SUPER_MAGIC ? 1 : 0;
}

int is_nonlocal(const char *path) {
  long type;
  if (!statfs_type(path, &type)) return 0;
  switch (type) {
    case EXT2_SUPER_MAGIC:  // ext3 and ext4 share it
    case REISERFS_SUPER_MAGIC:
    case GFS2_MAGIC:
      return 0;
    default:
      return 1;
  }
}

// The caller's command is run as given; the mount point is one word, and a
// relative one gets "./" in front so that it cannot pass for an option.
// The command runs as the runners run theirs (run_for_status): what the
// shell itself reports (a syntax error) and what a compound command writes
// before the last step reaches the log, stamped, while the screen is open;
// the last step's own output, the unmount's, goes to /dev/null.
int do_umount(const char *command, const char *path) {
  char *mpoint = get_cd_mpoint(path);
  std::string where = mpoint != nullptr ? mpoint : sys_path(SysPath::Cdrom);
  free(mpoint);
  if (!where.empty() && where[0] != '/') where = "./" + where;
  std::string cmd = std::string(command) + " " + shell_quote(where) + " >" + kDevNull + " 2>&1";
  return run_for_status(cmd.c_str(), cmd.c_str());
}

namespace {

// The key and the value reach the shell's tools through the environment
// only, never as program text or patterns: awk compares plain substrings
// (in the C locale, byte by byte) and printf prints them with "%s". The file
// is read through redirections, so that no file name is taken for an awk
// assignment or an option. A line is the key's when it begins with the key
// followed by a blank or "=".
constexpr char kKeyLineTest[] =
    "k = ENVIRON[\"CVN_KEY\"]; n = length(k); c = substr($0, n + 1, 1); "
    "is_key = substr($0, 1, n) == k && c != \"\" && index(\" \\t=\", c) > 0";

std::string set_param_script(const char *file, const char *key, const char *value) {
  const std::string awk_has = std::string("LC_ALL=C awk '{ ") + kKeyLineTest +
                              "; if (is_key) { found = 1; exit } } END { exit !found }'";
  const std::string awk_rewrite =
      std::string("LC_ALL=C awk '{ ") + kKeyLineTest +
      "; if (is_key) print k \"=\" ENVIRON[\"CVN_VALUE\"]; else print }'";
  std::string s;
  s += "export CVN_KEY=" + shell_quote(key) + " CVN_VALUE=" + shell_quote(value) + "; ";
  s += "f=" + shell_quote(file) + "; ";
  s += "if " + awk_has + " 2>/dev/null <\"$f\"; then ";
  // The copy keeps mode, owner and times; the file is replaced only when
  // the copy has been written in full.
  s += "cp -p -- \"$f\" \"$f.tmp\" && " + awk_rewrite +
       " <\"$f\" >\"$f.tmp\" && mv -f -- \"$f.tmp\" \"$f\"; ";
  s += "else ";
  // A last line without its newline gets one before the new line. The last
  // byte is counted as a line break or not, never read into a shell word,
  // which would lose a NUL byte; a file that cannot be read counts as
  // ending with a break, since it is not known to lack one.
  s += "{ if [ -s \"$f\" ] && "
       "[ \"$({ tail -c 1 <\"$f\" || echo; } 2>/dev/null | wc -l)\" -eq 0 ]; then echo; fi; "
       "printf '%s=%s\\n' \"$CVN_KEY\" \"$CVN_VALUE\"; } >>\"$f\"; ";
  s += "fi";
  return "( " + s + " ) >" + kDevNull;
}

}  // namespace

// The log names the file and the key, not the script, nor the value, which
// may be a secret of the configuration.
int set_param(const char *file, const char *key, const char *value) {
  std::string name = "set_param " + shell_quote(file) + " " + shell_quote(key);
  return run_for_status(set_param_script(file, key, value).c_str(), name.c_str());
}
