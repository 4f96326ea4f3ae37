// A small file that root wrote for the installer to read (the install
// script's notice, a version file): read whole only when no one but root
// can have written it. It is opened without following a symbolic link and
// without waiting on a fifo, and must be a regular file of root's that
// group and others cannot write, of at most a given size; anything else is
// not read, and the reason says why in the log's words.
#ifndef CVN_ROOTFILE_H
#define CVN_ROOTFILE_H

#include <cstddef>
#include <string>

// True with the file's content in *content. False when it is not read:
// *why is then empty when there is no such file, else the reason ("it is a
// symbolic link", "it does not belong to root", "it is larger than N
// bytes", an error of the system).
bool read_roots_file(const char *path, size_t most, std::string *content, std::string *why);

#endif
