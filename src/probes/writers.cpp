// Finding the writers of a file through the process table (writers.h):
// every descriptor of every other process is looked at with stat (which
// follows the descriptor's link to the open file, whatever its name now),
// and the one that is the file has its open flags read from fdinfo.
#include "writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>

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

// The descriptor's open flags as fdinfo gives them (octal); false when
// they cannot be read.
bool open_flags(const std::string &fdinfo, long *flags) {
  std::ifstream in(fdinfo);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "flags:") != 0) continue;
    char *end = nullptr;
    long v = strtol(line.c_str() + 6, &end, 8);
    if (end == line.c_str() + 6) return false;
    *flags = v;
    return true;
  }
  return false;
}

std::string command_of(const std::string &proc_pid) {
  std::ifstream in(proc_pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? std::string("?") : name;
}

// The files of the list that the process maps shared and writable: a
// mapping's line in maps is "start-end perms offset major:minor inode
// path", perms such as "rw-s". Each file once, in the list's order.
std::vector<size_t> mapped_for_writing(const std::string &proc_pid,
                                       const std::vector<struct stat> &files) {
  std::vector<bool> mapped(files.size(), false);
  std::ifstream in(proc_pid + "/maps");
  std::string line;
  while (std::getline(in, line)) {
    char perms[8] = "";
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (sscanf(line.c_str(), "%*s %7s %*s %x:%x %llu", perms, &major, &minor, &inode) != 4)
      continue;
    if (perms[1] != 'w' || perms[3] != 's') continue;
    for (size_t i = 0; i < files.size(); ++i)
      if (inode == files[i].st_ino && makedev(major, minor) == files[i].st_dev) mapped[i] = true;
  }
  std::vector<size_t> out;
  for (size_t i = 0; i < files.size(); ++i)
    if (mapped[i]) out.push_back(i);
  return out;
}

// The file of the list that st is, or -1.
long which(const struct stat &st, const std::vector<struct stat> &files) {
  for (size_t i = 0; i < files.size(); ++i)
    if (st.st_dev == files[i].st_dev && st.st_ino == files[i].st_ino) return static_cast<long>(i);
  return -1;
}

}  // namespace

std::vector<WriterFinding> open_for_writing(const std::vector<std::string> &paths) {
  std::vector<WriterFinding> out;
  // The files that are there; the process table is read once for all.
  std::vector<std::string> names;
  std::vector<struct stat> files;
  for (const std::string &path : paths) {
    struct stat file;
    if (stat(path.c_str(), &file) != 0) continue;
    names.push_back(path);
    files.push_back(file);
  }
  if (files.empty()) return out;
  const std::string proc = cvnpath::kProc;
  DIR *table = opendir(proc.c_str());
  if (table == nullptr) return out;
  const long self = static_cast<long>(getpid());
  while (struct dirent *p = readdir(table)) {
    long pid = 0;
    if (!number(p->d_name, &pid) || pid == self) continue;
    const std::string dir = proc + "/" + p->d_name;
    DIR *fds = opendir((dir + "/fd").c_str());
    if (fds == nullptr) continue;
    while (struct dirent *f = readdir(fds)) {
      long fd = 0;
      if (!number(f->d_name, &fd)) continue;
      struct stat st;
      if (stat((dir + "/fd/" + f->d_name).c_str(), &st) != 0) continue;
      long i = which(st, files);
      if (i < 0) continue;
      long flags = 0;
      if (!open_flags(dir + "/fdinfo/" + f->d_name, &flags)) continue;
      if ((flags & O_ACCMODE) != O_WRONLY && (flags & O_ACCMODE) != O_RDWR) continue;
      out.push_back({static_cast<pid_t>(pid), command_of(dir), static_cast<int>(fd),
                     names[static_cast<size_t>(i)]});
    }
    closedir(fds);
    for (size_t i : mapped_for_writing(dir, files))
      out.push_back({static_cast<pid_t>(pid), command_of(dir), -1, names[i]});
  }
  closedir(table);
  return out;
}

std::vector<WriterFinding> open_for_writing(const std::string &path) {
  return open_for_writing(std::vector<std::string>{path});
}
