// Who else holds a file open for writing. A file that is root's and
// writable by root alone today may still be written through a descriptor
// that another user opened while it was theirs (before a chown, before a
// chmod): the owner walk cannot see such a descriptor, the kernel's process
// table can. Every process but this one is looked at: each descriptor that
// is the same file (device and inode, so another name of it, a hard link,
// is found too) and was opened for writing (write-only or read-write,
// appending included) is one finding, and so is a shared mapping of it
// that may be written (what a descriptor leaves when it is mapped and then
// closed).
#ifndef CVN_WRITERS_H
#define CVN_WRITERS_H

#include <sys/types.h>

#include <string>
#include <vector>

struct WriterFinding {
  pid_t pid = 0;
  std::string command;  // the process's name as the kernel has it ("sh")
  int fd = -1;  // -1: a shared writable mapping, not a descriptor
  std::string path;  // the file it holds, as the caller named it
};

// The processes that hold path open for writing, in the order the process
// table lists them; none when path cannot be looked at (nothing there to
// run) or the process table cannot be read. A process that ends while it
// is read, or whose descriptors cannot be read, is passed over.
std::vector<WriterFinding> open_for_writing(const std::string &path);
// The same for several files at once, the process table read once: each
// finding names its file.
std::vector<WriterFinding> open_for_writing(const std::vector<std::string> &paths);

#endif
