// The command runner: runs a shell command line, copies everything it writes
// on standard output into the log as it comes (in records cut at line ends,
// up to 4095 bytes each: records.cpp) and, when asked, into the caller's
// growing buffer,
// optionally keeps a progress thread running while the output lasts, and
// decodes how the command ended. Starting the command, reading its output
// and Ctrl-C are the ChildCommand's (child.cpp).
#include <pthread.h>
#include <sys/wait.h>

#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "process.h"

namespace {

// A stream that keeps failing without ever reaching its end would otherwise
// keep the runner reading for ever; errors between good reads do no harm.
constexpr int kMaxReadErrors = 100;
constexpr size_t kReadSize = 65536;

// The progress thread of one call. It is stopped for the cancel question,
// which the main thread draws, and started again after No.
struct Progress {
  void *(*routine)(void *) = nullptr;
  ProgressArg *arg = nullptr;
  pthread_t thread;
  bool running = false;
};

void progress_start(Progress *p) {
  p->arg->running.store(1);
  // The thread starts with every signal that ends or stops the run
  // blocked, so that their handlers, which write the records this thread
  // is gathering, always run on this thread and never beside it. A crash
  // of the thread's own (a fault in its drawing) cannot be blocked: its
  // handler may then write records twice, or one torn, as the process ends.
  sigset_t fatal, saved;
  signals_exit_set(&fatal);
  sigaddset(&fatal, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &fatal, &saved);
  int err = pthread_create(&p->thread, nullptr, p->routine, p->arg);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (err != 0)
    write_log("can't start thread: %s\n", strerror(err));
  else
    p->running = true;
}

void progress_stop(Progress *p) {
  p->arg->running.store(0);
  if (p->running) pthread_join(p->thread, nullptr);
  p->running = false;
}

void progress_pause(void *p) { progress_stop(static_cast<Progress *>(p)); }
void progress_resume(void *p) { progress_start(static_cast<Progress *>(p)); }

}  // namespace

int execCmd(const char *cmd) { return execCmd2(cmd, nullptr); }

int execCmd2(const char *cmd, char **out) { return execCmd3(cmd, out, nullptr, nullptr); }

int execCmd3(const char *cmd, char **out, void *(*progress)(void *), const char *message) {
  return execCmd4(cmd, out, progress, message, nullptr);
}

namespace {

// A cancel lets the group finish: the progress thread starts again with
// the waiting message.
void progress_waiting(void *p, const char *message) {
  Progress *thread = static_cast<Progress *>(p);
  snprintf(thread->arg->message, sizeof thread->arg->message, "%s", message);
  progress_start(thread);
}

// Starts cmd, logs its output and reads it into *out when out is set,
// with the progress thread when progress is set, and waits for it: the
// command's raw wait status, or -1 when it could not be started or waited
// for, every record logged with cmd named by name.
int run_command(const char *cmd, const char *name, char **out, void *(*progress)(void *),
                const char *message, const CancelWait *cancel) {
  ChildCommand child;
  child.cancel_wait = cancel;
  if (!child_start(&child, cmd)) {
    write_log("Error on popen(%s)\n", name);
    return -1;
  }
  OutputRecords records;
  child.records = &records;

  ProgressArg arg;
  arg.running.store(0);
  Progress thread;
  if (progress != nullptr) {
    const char *text = message != nullptr ? message : _("Please wait while downloading is in progress");
    snprintf(arg.message, sizeof arg.message, "%s", text);
    thread.routine = progress;
    thread.arg = &arg;
    progress_start(&thread);
    // Only a thread that did start is started again after the question.
    if (thread.running) {
      child.pause = progress_pause;
      child.resume = progress_resume;
      child.context = &thread;
      child.waiting = progress_waiting;
    }
  }

  // Reads take what the pipe holds, up to its default size: the records
  // are cut from them (records.cpp), and a command with much output costs
  // a sixteenth of the reads that blocks of 4095 bytes would.
  static thread_local char chunk[kReadSize];
  size_t total = 0;
  bool text_ended = false;  // a NUL byte ends the captured text
  int errors_in_a_row = 0;
  for (;;) {
    ssize_t n = child_read(&child, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      write_log("error in reading output of command %s\n", name);
      if (++errors_in_a_row >= kMaxReadErrors) break;
      continue;
    }
    errors_in_a_row = 0;
    // The log has every byte (child_read gave them to the records); the
    // capture is a text, which ends at the output's first NUL byte.
    if (out == nullptr || text_ended) continue;
    const char *nul = static_cast<const char *>(memchr(chunk, '\0', static_cast<size_t>(n)));
    size_t len = nul != nullptr ? static_cast<size_t>(nul - chunk) : static_cast<size_t>(n);
    text_ended = nul != nullptr;
    if (len == 0 && *out != nullptr && total != 0) continue;
    char *grown = static_cast<char *>(realloc(*out, total + len + 1));
    if (grown == nullptr) continue;  // keep what was captured so far, still terminated
    *out = grown;
    memcpy(grown + total, chunk, len);
    total += len;
    grown[total] = '\0';
  }

  if (progress != nullptr) progress_stop(&thread);

  int status = child_wait(&child);
  int code = child_exit_code(name, status);
  if (code >= 0) write_log("execCmd: %s [%d]\n", name, code);
  return status;
}

}  // namespace

int execCmd4(const char *cmd, char **out, void *(*progress)(void *), const char *message,
             const CancelWait *cancel) {
  int status = run_command(cmd, cmd, out, progress, message, cancel);
  // Its records are logged: only the code is taken from the status.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_for_status(const char *cmd, const char *name) {
  return run_command(cmd, name, nullptr, nullptr, nullptr, nullptr);
}
