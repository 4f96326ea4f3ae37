// A runner's command: the shell command line started as "sh -c CMD" with
// standard input from /dev/null (a script that reads it must not take the
// user's keys from the raw terminal, nor wait for them), in a session and
// process group of its own, without the installer's controlling terminal
// (so that a cancel reaches everything it started) and with its
// standard output on a pipe that only the runner holds.
//
// The output is read as it comes: each read returns what the pipe holds, up
// to the caller's size, as soon as anything is there. The output ends at the
// pipe's end of file, or once the command itself has ended and what was in
// the pipe at that moment has been read: a daemon that the command started
// and that keeps the pipe open must not keep the runner waiting.
//
// While the full screen is open the terminal is watched as well: Ctrl-C
// (key 3; the screen's terminal sends no signal for it) asks the kit's
// cancel question. Yes ends the command's whole group, SIGTERM first and
// SIGKILL after a grace period, logs it and ends the run with the cancel
// code; No goes on. Every other key is dropped: while a command runs, no key
// has a meaning.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "leave.h"
#include "paths.h"
#include "process.h"

extern char **environ;

volatile sig_atomic_t child_group_running = 0;

namespace {

// How often the command's own end is looked for while its output stays open
// or keeps coming from something else.
constexpr int kExitCheckMs = 100;
// What a group that was sent SIGTERM gets before SIGKILL.
constexpr int kTermGraceMs = 3000;

long now_ms(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Whether the command has ended, without reaping it: its zombie keeps the
// group's number from being reused until the runner waits for it. A child
// that cannot be waited for (reaped behind the runner's back) counts as
// ended.
bool has_ended(const ChildCommand *c) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  if (waitid(P_PID, static_cast<id_t>(c->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno != EINTR;
  return info.si_pid != 0;
}

void note_end(ChildCommand *c) {
  c->ended = true;
  int left = 0;
  c->left = ioctl(c->out, FIONREAD, &left) == 0 && left > 0 ? static_cast<size_t>(left) : 0;
}

// A descriptor above standard input, output and error, so that the child's
// redirections cannot overwrite it.
int above_stdio(int fd) {
  if (fd > STDERR_FILENO) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

// The child's wait status, blocking; -1 when it cannot be waited for.
int reap(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

void log_status(const char *cmd, int status) {
  int code = child_exit_code(cmd, status);
  if (code >= 0) write_log("execCmd: %s [%d]\n", cmd, code);
}

// Yes to the cancel question: the whole group goes, then the run.
[[noreturn]] void end_group_and_exit(ChildCommand *c) {
  write_log("Cancelled while %s runs: SIGTERM to its process group\n", c->cmd);
  // A stopped member would not see SIGTERM until continued.
  kill(-c->pid, SIGTERM);
  kill(-c->pid, SIGCONT);
  child_close(c);  // writers left get EPIPE instead of blocking on a full pipe
  long deadline = now_ms(CLOCK_MONOTONIC) + kTermGraceMs;
  int status = -1;
  bool reaped = false;
  for (;;) {
    if (!reaped) {
      pid_t r = waitpid(c->pid, &status, WNOHANG);
      if (r == c->pid || (r < 0 && errno != EINTR)) reaped = true;
    }
    // Once the command itself is reaped, the group lasts as long as one of
    // its members does.
    if (reaped && kill(-c->pid, 0) != 0 && errno == ESRCH) break;
    if (now_ms(CLOCK_MONOTONIC) >= deadline) {
      write_log("The process group of %s still runs: SIGKILL\n", c->cmd);
      kill(-c->pid, SIGKILL);
      if (!reaped) status = reap(c->pid);
      // SIGKILL cannot be held off: the members are gone within moments
      // (their zombies reaped by init), and the run ends after them.
      for (int i = 0; i < 100 && kill(-c->pid, 0) == 0; ++i) usleep(10000);
      break;
    }
    usleep(20000);
  }
  log_status(c->cmd, status);
  leave_run(0);
}

// Reads what the terminal holds; asks the cancel question on Ctrl-C.
void take_keys(ChildCommand *c) {
  char keys[64];
  ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
  if (n <= 0) {
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) c->keys = false;  // the terminal is gone
    return;
  }
  if (memchr(keys, 3, static_cast<size_t>(n)) == nullptr) return;
  if (c->pause != nullptr) c->pause(c->context);
  if (confirm_cancel() != 0) end_group_and_exit(c);
  if (c->resume != nullptr) c->resume(c->context);
}

}  // namespace

bool child_start(ChildCommand *c, const char *cmd) {
  c->cmd = cmd;
  c->pid = -1;
  c->out = -1;
  c->ended = false;
  c->left = 0;
  c->keys = full_screen_up() != 0 && isatty(STDIN_FILENO) != 0;
  c->last_check_ms = now_ms(CLOCK_MONOTONIC_COARSE);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  int rd = above_stdio(fds[0]);
  int wr = above_stdio(fds[1]);
  if (rd < 0 || wr < 0) {
    int saved = errno;
    if (rd >= 0) close(rd);
    if (wr >= 0) close(wr);
    errno = saved;
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, cvnpath::kDevNull, O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, wr, STDOUT_FILENO);
  posix_spawnattr_init(&attr);
  // A session of its own, without a controlling terminal: nothing the
  // command opens as /dev/tty reaches the screen or reads the keys, and no
  // terminal mode (tostop) can stop it. Its process group is its own as
  // well (the session's number), so that a cancel and the signals the
  // installer passes on still reach everything it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char arg0[] = "sh", arg1[] = "-c";
  char *argv[] = {arg0, arg1, const_cast<char *>(cmd), nullptr};
  pid_t pid = -1;
  int err = posix_spawn(&pid, cvnpath::kShell, &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(wr);
  if (err != 0) {
    close(rd);
    errno = err;
    return false;
  }
  fcntl(rd, F_SETFL, fcntl(rd, F_GETFL) | O_NONBLOCK);
  c->pid = pid;
  c->out = rd;
  child_group_running = pid;
  return true;
}

ssize_t child_read(ChildCommand *c, char *buf, size_t size) {
  for (;;) {
    if (c->out < 0) return 0;
    size_t want = size;
    if (c->ended) {
      if (c->left == 0) return 0;
      if (want > c->left) want = c->left;
    } else {
      // Output that keeps coming from something the command left behind
      // must not hide the command's own end.
      long now = now_ms(CLOCK_MONOTONIC_COARSE);
      if (now - c->last_check_ms >= kExitCheckMs) {
        c->last_check_ms = now;
        if (has_ended(c)) {
          note_end(c);
          continue;
        }
      }
    }
    ssize_t n = read(c->out, buf, want);
    if (n > 0) {
      if (c->ended) c->left -= static_cast<size_t>(n);
      return n;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;
    if (c->ended) return 0;  // what was there is read

    struct pollfd fds[2] = {{c->out, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int ready = poll(fds, c->keys ? 2 : 1, kExitCheckMs);
    if (ready < 0) continue;  // EINTR: look again
    if (c->keys && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) take_keys(c);
    if (ready == 0) {
      c->last_check_ms = now_ms(CLOCK_MONOTONIC_COARSE);
      if (has_ended(c)) note_end(c);
    }
  }
}

void child_close(ChildCommand *c) {
  if (c->out >= 0) close(c->out);
  c->out = -1;
}

namespace {

int wait_for_end(ChildCommand *c) {
  // Whatever drew beside the reading has been stopped for good by now.
  c->pause = nullptr;
  c->resume = nullptr;
  // Without the screen nothing but the command's end is waited for.
  if (!c->keys) return reap(c->pid);
  // With it, Ctrl-C still asks while a command that closed its output runs
  // on. Most commands have ended by now, or do so within moments.
  int pause_ms = 1;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(c->pid, &status, WNOHANG);
    if (r == c->pid) return status;
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    struct pollfd key = {STDIN_FILENO, POLLIN, 0};
    if (poll(&key, 1, pause_ms) > 0) {
      take_keys(c);
      if (!c->keys) return reap(c->pid);
    }
    if (pause_ms < kExitCheckMs) pause_ms *= 2;
  }
}

}  // namespace

int child_wait(ChildCommand *c) {
  child_close(c);
  int status = wait_for_end(c);
  child_group_running = 0;
  return status;
}

int child_exit_code(const char *cmd, int status) {
  if (status == -1) {
    write_log("error in pclose(%s)\n", cmd);
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) write_log("command %s got signal %d\n", cmd, WTERMSIG(status));
  return -1;
}
