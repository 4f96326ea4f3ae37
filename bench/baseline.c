/* The baselines in plain C: a popen loop with nothing in it but the
   protocol itself, so that what the installer's runners cost beyond it
   shows as a ratio. */
#include "baseline.h"

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* The log's open as the protocol has it: relative to the log's directory,
   opened once; no link followed, no blocking on a FIFO (a regular file
   ignores the flag), a regular file of this process's user or nothing. */
static int open_log(int dir, const char *name) {
  int fd = openat(dir, name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                  0600);
  if (fd < 0) return -1;
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_UID, &sx) != 0 ||
      !S_ISREG(sx.stx_mode) || sx.stx_uid != geteuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

int baseline_copy_to_log(const char *cmd, const char *log_path) {
  char dir_path[4096];
  snprintf(dir_path, sizeof dir_path, "%s", log_path);
  char *slash = strrchr(dir_path, '/');
  if (slash == NULL || slash == dir_path) return -1;
  *slash = '\0';
  int dir = open(dir_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  FILE *pipe = popen(cmd, "r");
  if (pipe == NULL) {
    close(dir);
    return -1;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk - 1, pipe)) > 0) {
    int fd = open_log(dir, slash + 1);
    if (fd < 0) continue;
    if (write(fd, chunk, n) < 0) {
      /* a lost block is the log's loss, as in the installer */
    }
    close(fd);
  }
  close(dir);
  return pclose(pipe);
}

int baseline_pipe_drop(const char *cmd) {
  FILE *pipe = popen(cmd, "r");
  if (pipe == NULL) return -1;
  int fd = fileno(pipe);
  fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  static char block[65536];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return pclose(pipe);
}

int baseline_read_progress(const char *cmd) {
  FILE *pipe = popen(cmd, "r");
  if (pipe == NULL) return -1;
  char line[4096], text[4096];
  int percent = 0;
  while (fgets(line, sizeof line, pipe) != NULL) {
    int value;
    if (line[0] == '[' && sscanf(line, "[%3i%%] %4095[^\n]", &value, text) >= 1) percent = value;
  }
  int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status)) return -1;
  return percent + 1000 * WEXITSTATUS(status);
}
