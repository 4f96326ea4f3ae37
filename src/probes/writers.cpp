// Finding the writers of a file through the process table (writers.h):
// every descriptor of every other process is looked at with stat (which
// follows the descriptor's link to the open file, whatever its name now),
// and the one that is the file has its open flags read from fdinfo.
//
// The table is read only for a file that the kernel says may have a
// writer. It grants a read lease on a file only while no open file of it,
// in any process, may write it; a shared writable mapping holds such an
// open file until it is unmapped, so it keeps the lease off too. When the
// lease is granted the walk could find nothing for that file, and the
// walk, which reads every process's descriptors and maps, is most of the
// time from the program's start to its first screen. When it is refused
// (a writer, or this process's own descriptor, which the walk then passes
// over; leases turned off; a file system without them) the walk decides,
// as before.
#include "writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "paths.h"

namespace {

// A name of the process table that is a number (a process, or a descriptor).
bool number(const char *name, long *value) {
  if (*name == '\0') return false;
  char *end = nullptr;
  long v = strtol(name, &end, 10);
  if (*end != '\0' || v < 0) return false;
  *value = v;
  return true;
}

// A descriptor closed with the scope.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
};

// A lease given up is told to its holder with SIGIO, whose default ends
// the process: another process that opens a file for writing in the
// moment that the lease is held would end the program. Ignored while the
// leases are taken, and as before afterwards.
class SigioIgnored {
 public:
  SigioIgnored() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    kept_ = sigaction(SIGIO, &ignore, &old_) == 0;
  }
  ~SigioIgnored() {
    if (kept_) sigaction(SIGIO, &old_, nullptr);
  }
  SigioIgnored(const SigioIgnored &) = delete;
  SigioIgnored &operator=(const SigioIgnored &) = delete;

 private:
  struct sigaction old_ = {};
  bool kept_ = false;
};

// Whether the kernel grants a read lease on the file that named (an
// O_PATH descriptor) is: then no open file of it may write it, here or
// anywhere. The lease goes with the descriptor that holds it, closed at
// once. That is opened for reading through named, which is the regular
// file that was checked, so that a name changed in between (to a FIFO, a
// device) is never opened; nothing of the file is read.
bool no_writer(int named, const struct stat &file) {
  if (!S_ISREG(file.st_mode)) return false;
  char self[64];
  snprintf(self, sizeof self, "%s/self/fd/%d", cvnpath::kProc, named);
  Fd opened(open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  return opened.fd >= 0 && fcntl(opened.fd, F_SETLEASE, F_RDLCK) == 0;
}

// A small file of the process table read whole into buf (NUL-terminated);
// false when it cannot be read.
bool read_small(int dir, const char *name, char *buf, size_t size) {
  Fd in(openat(dir, name, O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return false;
  size_t have = 0;
  while (have + 1 < size) {
    ssize_t n = read(in.fd, buf + have, size - 1 - have);
    if (n < 0) return false;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  buf[have] = '\0';
  return true;
}

// The descriptor's open flags as fdinfo gives them (octal); false when
// they cannot be read.
bool open_flags(int proc_pid, long fd, long *flags) {
  char name[64], info[1024];
  snprintf(name, sizeof name, "fdinfo/%ld", fd);
  if (!read_small(proc_pid, name, info, sizeof info)) return false;
  for (const char *line = info; *line != '\0';) {
    if (strncmp(line, "flags:", 6) == 0) {
      char *end = nullptr;
      long v = strtol(line + 6, &end, 8);
      if (end == line + 6) return false;
      *flags = v;
      return true;
    }
    const char *next = strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return false;
}

std::string command_of(int proc_pid) {
  char name[64];
  if (!read_small(proc_pid, "comm", name, sizeof name)) return "?";
  name[strcspn(name, "\n")] = '\0';
  return name[0] == '\0' ? std::string("?") : std::string(name);
}

// The file of the list that (dev, ino) is, or -1.
long which(dev_t dev, ino_t ino, const std::vector<struct stat> &files) {
  for (size_t i = 0; i < files.size(); ++i)
    if (dev == files[i].st_dev && ino == files[i].st_ino) return static_cast<long>(i);
  return -1;
}

// One line of maps, "start-end perms offset major:minor inode path", perms
// such as "rw-s": the file of the list that it maps shared and writable,
// or -1. A mapping is rarely both, so the perms are looked at before the
// rest is parsed.
long mapped_for_writing(const char *line, const char *end, const std::vector<struct stat> &files) {
  const char *perms = static_cast<const char *>(memchr(line, ' ', static_cast<size_t>(end - line)));
  if (perms == nullptr || end - perms < 5) return -1;
  ++perms;
  if (perms[1] != 'w' || perms[3] != 's') return -1;
  std::string copy(line, end);
  unsigned major = 0, minor = 0;
  unsigned long long inode = 0;
  if (sscanf(copy.c_str(), "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) != 3) return -1;
  return which(makedev(major, minor), static_cast<ino_t>(inode), files);
}

// The files of the list that the process maps shared and writable, each
// once, in the list's order. buf is the caller's, kept from one process
// to the next; maps is read in as few reads as it fills.
std::vector<size_t> mapped_files(int proc_pid, const std::vector<struct stat> &files,
                                 std::string *buf) {
  std::vector<size_t> out;
  Fd in(openat(proc_pid, "maps", O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return out;
  std::vector<bool> mapped(files.size(), false);
  auto look_at = [&](const char *line, const char *end) {
    long i = mapped_for_writing(line, end, files);
    if (i >= 0) mapped[static_cast<size_t>(i)] = true;
  };
  size_t have = 0;  // bytes of buf that are a line not yet ended
  for (;;) {
    if (buf->size() - have < 16384) buf->resize(buf->size() * 2);
    ssize_t n = read(in.fd, buf->data() + have, buf->size() - have);
    if (n < 0) break;
    if (n == 0) {
      if (have > 0) look_at(buf->data(), buf->data() + have);  // a last line without its end
      break;
    }
    const char *line = buf->data(), *end = buf->data() + have + n;
    while (const void *nl = memchr(line, '\n', static_cast<size_t>(end - line))) {
      look_at(line, static_cast<const char *>(nl));
      line = static_cast<const char *>(nl) + 1;
    }
    have = static_cast<size_t>(end - line);
    memmove(buf->data(), line, have);
  }
  for (size_t i = 0; i < files.size(); ++i)
    if (mapped[i]) out.push_back(i);
  return out;
}

}  // namespace

std::vector<WriterFinding> open_for_writing(const std::vector<std::string> &paths) {
  std::vector<WriterFinding> out;
  // The files that are there and may have a writer; the process table is
  // read once for all of them.
  std::vector<std::string> names;
  std::vector<struct stat> files;
  {
    SigioIgnored quiet;
    for (const std::string &path : paths) {
      struct stat file;
      Fd named(open(path.c_str(), O_PATH | O_CLOEXEC));
      if (named.fd < 0 || fstat(named.fd, &file) != 0 || no_writer(named.fd, file)) continue;
      names.push_back(path);
      files.push_back(file);
    }
  }
  if (files.empty()) return out;
  DIR *table = opendir(cvnpath::kProc);
  if (table == nullptr) return out;
  const long self = static_cast<long>(getpid());
  std::string maps(65536, '\0');
  while (struct dirent *p = readdir(table)) {
    long pid = 0;
    if (!number(p->d_name, &pid) || pid == self) continue;
    // Every name of the process is taken from its own directory: one
    // look-up of the process, not one a file.
    Fd dir(openat(dirfd(table), p->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) continue;
    int fd_dir = openat(dir.fd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *fds = fd_dir < 0 ? nullptr : fdopendir(fd_dir);
    if (fds == nullptr) {
      if (fd_dir >= 0) close(fd_dir);
      continue;
    }
    while (struct dirent *f = readdir(fds)) {
      long fd = 0;
      if (!number(f->d_name, &fd)) continue;
      struct stat st;
      if (fstatat(dirfd(fds), f->d_name, &st, 0) != 0) continue;
      long i = which(st.st_dev, st.st_ino, files);
      if (i < 0) continue;
      long flags = 0;
      if (!open_flags(dir.fd, fd, &flags)) continue;
      if ((flags & O_ACCMODE) != O_WRONLY && (flags & O_ACCMODE) != O_RDWR) continue;
      out.push_back({static_cast<pid_t>(pid), command_of(dir.fd), static_cast<int>(fd),
                     names[static_cast<size_t>(i)]});
    }
    closedir(fds);
    for (size_t i : mapped_files(dir.fd, files, &maps))
      out.push_back({static_cast<pid_t>(pid), command_of(dir.fd), -1, names[i]});
  }
  closedir(table);
  return out;
}

std::vector<WriterFinding> open_for_writing(const std::string &path) {
  return open_for_writing(std::vector<std::string>{path});
}
