/* The baselines in plain C: a popen loop with nothing in it but the
   protocol itself, so that what the installer's runners cost beyond it
   shows as a ratio. */
#include "baseline.h"

#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* The log's open as the protocol has it: no link followed, no blocking on a
   FIFO (cleared again), a regular file of this process's user or nothing. */
static int open_log(const char *log_path) {
  int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                0600);
  if (fd < 0) return -1;
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_UID, &sx) != 0 ||
      !S_ISREG(sx.stx_mode) || sx.stx_uid != geteuid() || fcntl(fd, F_SETFL, O_APPEND) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int baseline_copy_to_log(const char *cmd, const char *log_path) {
  FILE *pipe = popen(cmd, "r");
  if (pipe == NULL) return -1;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk - 1, pipe)) > 0) {
    int fd = open_log(log_path);
    if (fd < 0) continue;
    if (write(fd, chunk, n) < 0) {
      /* a lost block is the log's loss, as in the installer */
    }
    close(fd);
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
