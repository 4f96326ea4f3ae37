// What kind of file a path names. The answers are inverted, as the shell's:
// 0 means "yes", 1 "no" (also when the path cannot be examined).
#include <sys/stat.h>

#include "process.h"

int check_file(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 0 : 1;
}

int check_file_symlink(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ? 0 : 1;
}

int check_directory(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : 1;
}
