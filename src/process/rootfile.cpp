// Reading a small file that only root can have written (rootfile.h).
#include "rootfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Why a file opened as fd is not one that root alone can have written, or
// "".
std::string not_roots(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != 0) return "it does not belong to root";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others than root may write it";
  return "";
}

}  // namespace

bool read_roots_file(const char *path, size_t most, std::string *content, std::string *why) {
  content->clear();
  why->clear();
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) *why = errno == ELOOP ? "it is a symbolic link" : strerror(errno);
    return false;
  }
  *why = not_roots(fd);
  if (why->empty()) {
    // One byte past the bound tells a file that is too long (or grew after
    // fstat).
    std::vector<char> buf(most + 1);
    size_t got = 0;
    while (got < buf.size()) {
      ssize_t n = read(fd, buf.data() + got, buf.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (why->empty() && got > most) *why = "it is larger than " + std::to_string(most) + " bytes";
    if (why->empty()) content->assign(buf.data(), got);
  }
  close(fd);
  return why->empty();
}
