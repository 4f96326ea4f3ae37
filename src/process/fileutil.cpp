// Small file routines of the installer library: searches for a file or a
// directory in the directories above a path (falling back to the mount point
// of the disc that holds it), that mount point itself, an anonymous temporary file, a text file read
// into one string with every line's leading blanks removed, exchanging two
// descriptors, and file operations that run standard tools through execCmd.
//
// Every path that goes into a command line is one shell word in the standard
// single-quote form, and is placed after "--" (or given a "./" prefix) so
// that a name beginning with "-" is never taken for an option.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "leave.h"
#include "process.h"

namespace {

constexpr char kTempTemplate[] = "/tmp/qxinstall.XXXXXX";
constexpr char kCp[] = "/bin/cp";
constexpr char kRm[] = "/bin/rm";
constexpr char kDevNull[] = "/dev/null";

// Work-buffer sizes of the searches, terminator included. A candidate that
// would not fit is passed over rather than cut short, so that a shortened
// path never names a different file.
constexpr size_t kDirSearchMax = 1024;
constexpr size_t kFileSearchMax = 4096;

char *dup_string(const std::string &s) { return strdup(s.c_str()); }

// Tries name in each directory above path, nearest first; accept() decides
// what kind of file counts.
template <typename Accept>
char *search_up(const char *path, const char *name, size_t limit, Accept accept) {
  std::string dir(path);
  for (;;) {
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return nullptr;
    dir.resize(slash);
    std::string candidate = dir + "/" + name;
    if (candidate.size() >= limit) continue;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && accept(st)) return dup_string(candidate);
  }
}

}  // namespace

char *find_dir_up(const char *path, const char *name) {
  if (path == nullptr) return nullptr;
  return search_up(path, name, kDirSearchMax,
                   [](const struct stat &st) { return S_ISDIR(st.st_mode); });
}

char *find_file_up(const char *path, const char *name) {
  return search_up(path, name, kFileSearchMax,
                   [](const struct stat &st) { return S_ISREG(st.st_mode); });
}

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

char *get_filename(const char *path, const char *name) {
  if (char *found = find_file_up(path, name)) return found;
  char *mpoint = get_cd_mpoint(path);
  if (mpoint == nullptr) return nullptr;
  std::string candidate = std::string(mpoint) + "/" + name;
  free(mpoint);
  if (candidate.size() >= kFileSearchMax) return nullptr;
  struct stat st;
  if (stat(candidate.c_str(), &st) != 0) return nullptr;
  return dup_string(candidate);
}

FILE *openTemp(void) {
  char name[sizeof kTempTemplate];
  memcpy(name, kTempTemplate, sizeof kTempTemplate);
  int fd = mkstemp(name);
  if (fd < 0) leave_with_error(1, _("The temporary file '%s' could not be created: %s"), name, strerror(errno));
  FILE *stream = fdopen(fd, "w+");
  if (stream == nullptr) {
    int err = errno;
    close(fd);
    unlink(name);
    leave_with_error(1, _("The temporary file '%s' could not be created: %s"), name, strerror(err));
  }
  // Without a name the file lives exactly as long as the stream.
  unlink(name);
  return stream;
}

char *readTrimmedLines(FILE *stream) {
  rewind(stream);
  std::string result;
  result.reserve(4096);
  char *line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, stream) != -1) {
    const char *rest = line;
    while (isblank(static_cast<unsigned char>(*rest))) ++rest;
    result += rest;
    result += '\n';
  }
  free(line);
  return dup_string(result);
}

int swapfd(int a, int b) {
  int spare = dup(a);
  dup2(b, a);
  dup2(spare, b);
  return close(spare);
}

namespace {

// A relative path that begins with "-" would be read as an option by tools
// that take no "--"; with "./" in front it names the same file.
std::string operand(const char *path) {
  std::string p(path);
  if (!p.empty() && p[0] != '/') p = "./" + p;
  return shell_quote(p);
}

int run(const std::string &cmd) { return execCmd(cmd.c_str()); }

}  // namespace

// The directory gets the "./" prefix too: for cd a lone "-" is the previous
// directory, and a relative name would be looked up through CDPATH.
// The extraction runs only once the change of directory has worked, so that
// a directory that cannot be entered never gets its archive unpacked into
// the current one. tar also reads a colon before the first "/" as a remote
// host: the "./" prefix of a relative archive keeps it a local file.
int untar(const char *archive, const char *directory) {
  return run("cd " + operand(directory) + " && tar -zxf " + operand(archive) + " 2>" +
             kDevNull);
}

int copy_file(const char *source, const char *target) {
  return run(std::string(kCp) + " -f -- " + shell_quote(source) + " " + shell_quote(target));
}

int makedir(const char *path) { return run("mkdir -p -- " + shell_quote(path)); }

int removedir(const char *path) {
  return run(std::string(kRm) + " -rf -- " + shell_quote(path));
}

int remove_directory(const char *path) { return removedir(path); }

int copy_files_array(const char **list, const char *target) {
  for (; *list != nullptr; ++list) {
    if (check_file(*list) != 0) continue;
    if (run(std::string(kCp) + " -- " + shell_quote(*list) + " " + shell_quote(target)) != 0)
      return 1;
  }
  return 0;
}
