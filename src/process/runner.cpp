// The command runner: runs a shell command line, copies everything it writes
// on standard output into the log (and, when asked, into the caller's growing
// buffer) block by block, optionally keeps a progress thread running while
// the output lasts, and decodes how the command ended.
#include <pthread.h>
#include <sys/wait.h>

#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "process.h"

namespace {

// A stream that keeps failing without ever reaching its end would otherwise
// keep the runner reading for ever.
constexpr int kMaxReadErrors = 100;

}  // namespace

int execCmd(const char *cmd) { return execCmd2(cmd, nullptr); }

int execCmd2(const char *cmd, char **out) { return execCmd3(cmd, out, nullptr, nullptr); }

int execCmd3(const char *cmd, char **out, void *(*progress)(void *), const char *message) {
  FILE *pipe = popen(cmd, "r");
  if (pipe == nullptr) {
    write_log("Error on popen(%s)\n", cmd);
    return -1;
  }

  ProgressArg arg;
  pthread_t thread;
  bool thread_started = false;
  if (progress != nullptr) {
    arg.running.store(1);
    const char *text = message != nullptr ? message : _("Please wait while downloading is in progress");
    snprintf(arg.message, sizeof arg.message, "%s", text);
    // The thread starts with SIGINT, SIGTERM and SIGHUP blocked, so that the
    // exit handler always runs on this thread and never beside it.
    sigset_t fatal, saved;
    sigemptyset(&fatal);
    sigaddset(&fatal, SIGINT);
    sigaddset(&fatal, SIGTERM);
    sigaddset(&fatal, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &fatal, &saved);
    int err = pthread_create(&thread, nullptr, progress, &arg);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (err != 0)
      write_log("can't start thread: %s\n", strerror(err));
    else
      thread_started = true;
  }

  char chunk[4096];
  size_t total = 0;
  int read_errors = 0;
  for (;;) {
    size_t n = fread(chunk, 1, sizeof chunk - 1, pipe);
    if (n > 0) {
      chunk[n] = '\0';
      size_t len = strlen(chunk);  // a NUL byte in the output ends the text
      if (out != nullptr) {
        total += len;
        char *grown = static_cast<char *>(realloc(*out, total + 1));
        if (grown != nullptr) {
          *out = grown;
          memcpy(grown + total - len, chunk, len);
          grown[total] = '\0';
        } else {
          total -= len;  // keep what was captured so far, still terminated
        }
      }
      write_log("%s", chunk);
    }
    if (feof(pipe)) break;
    if (ferror(pipe)) {
      write_log("error in reading output of command %s\n", cmd);
      clearerr(pipe);
      if (++read_errors >= kMaxReadErrors) break;
    }
  }

  arg.running.store(0);
  if (thread_started) pthread_join(thread, nullptr);

  int status = pclose(pipe);
  if (status == -1) {
    write_log("error in pclose(%s)\n", cmd);
    return -1;
  }
  if (WIFEXITED(status)) {
    write_log("execCmd: %s [%d]\n", cmd, WEXITSTATUS(status));
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    write_log("command %s got signal %d\n", cmd, WTERMSIG(status));
    return -1;
  }
  write_log("execCmd: %s\n", cmd);
  return -1;
}
